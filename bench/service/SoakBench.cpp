// The identification service under hostile traffic, on loopback, for a bounded time: one thread sends
// hellos from spoofed source addresses (raw IPv4 packets with random sources in 127.0.0.0/8; without
// the right to raw sockets, from 250 bound loopback addresses), session requests with made-up cookies,
// codes for made-up sessions and random bytes, as fast as it can; meanwhile the protocol client of
// Soniqa identifies excerpts of indexed songs one after the other, fed at the pace of real audio. Every
// 10 seconds a line with the process's memory (RSS) and the server's counters; at the end whether
// every real identification was answered, and with the right song.
//
//   bench_service_soak [--seconds N (600)] [--index DIR] [--tracks N (20)] [--pace X (1: real time)]
//                      [--workers N (2)] [--no-flood] [FOLDER...]
#include "BenchAudio.h"
#include "identifier/protocol/Datagram.h"
#include "identifier/protocol/Identification.h"
#include "service/Indexer.h"
#include "service/SampleSource.h"
#include "service/UdpServer.h"
#include "service/WebServer.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace soniqa;
using namespace soniqa::service;
using Clock = std::chrono::steady_clock;

// The one sample rate in this program: the pacing, the 30-second minimum, the excerpt length and
// the offsets printed in seconds all count samples at 44100 per second.
constexpr int kRate = 44100;

struct Options {
  double seconds = 600;
  std::string index = "/tmp/soniqa-soak-index";
  size_t tracks = 20;
  double pace = 1;
  int workers = 2;
  bool flood = true;
  std::vector<std::string> folders;
};

// Reads the kernel's VmRSS line, which counts in kB: atof skips the padding before the number and
// stops at the unit, so 51200 kB comes out as 50 MB. Returns 0 when the file or the line is not
// there.
double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Samples handed out no faster than real audio (times pace).
class PacedSource : public SampleSource {
 public:
  PacedSource(const float* samples, size_t count, double pace)
      : SampleSource(samples, count), pace_(pace), start_(Clock::now()) {}
  int read(int count, float* out) override {
    // The moment when the last of the requested samples would have been heard, counted from
    // construction. With 44100 samples already read, 4410 more wanted and a pace of 2, that is
    // 48510 / 44100 / 2 = 0.55 s. A reader that is behind this schedule does not sleep, so delays
    // elsewhere do not add up.
    const double due = (position() + count) / double(kRate) / pace_;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    if (due > elapsed) std::this_thread::sleep_for(std::chrono::duration<double>(due - elapsed));
    return SampleSource::read(count, out);
  }

 private:
  double pace_;
  Clock::time_point start_;
};

// The Internet checksum: a one's complement sum of big-endian 16-bit words, with carries folded
// back in. The bytes 45 00 00 1C give 0x4500 + 0x001C = 0x451C, inverted 0xBAE3. The result is in
// network order, ready to store. A checksum field inside the data must be zero while this runs.
uint16_t checksum(const void* data, size_t size) {
  uint32_t sum = 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i + 1 < size; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (size & 1) sum += uint32_t(p[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return htons(static_cast<uint16_t>(~sum));
}

// Runs on a thread of its own until the shared stop flag is set. The flag is held by reference and
// has to outlive the run; the port is in host order.
class Flood {
 public:
  Flood(uint16_t port, std::atomic<bool>& stop) : port_(port), stop_(stop) {}
  void run() {
    std::mt19937 random(20261215);
    uint8_t payload[64];
    // Builds datagram n in payload and returns how many of its bytes to send. Of eight in a row
    // four are hellos, one each a session request, codes and a bye, and one has a random length
    // from 1 to 60. A returned size must stay within 64, the room that payload and packet have for
    // it.
    auto fill = [&](uint64_t n) -> size_t {
      for (auto& b : payload) b = static_cast<uint8_t>(random());
      // Set for all kinds, so even the random ones, when long enough, carry the right magic and
      // version, and their fourth byte is left to chance.
      payload[0] = wire::kMagic0, payload[1] = wire::kMagic1, payload[2] = wire::kVersion;
      switch (n % 8) {
        case 0: case 1: case 2: case 3: payload[3] = wire::kHello; return 4;
        case 4: payload[3] = wire::kSessionRequest; return 10;
        case 5: payload[3] = wire::kCodes; payload[12] = 2; return wire::codesDatagramSize(2);
        case 6: payload[3] = wire::kBye; return 10;
        default: return 1 + random() % 60;  // anything
      }
    };
    // With IPPROTO_RAW the IP header is supplied by the sender, which is what lets the source
    // address be chosen freely. Without the privilege for it the call fails and the bound sockets
    // below take over.
    int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (raw >= 0) {
      raw_ = true;
      uint8_t packet[20 + 8 + 64];
      sockaddr_in to{};
      to.sin_family = AF_INET;
      // The port stays unset here: on a raw socket the destination port travels in the UDP header
      // built below.
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (uint64_t n = 0; !stop_; ++n) {
        const size_t size = fill(n);
        auto* ip = reinterpret_cast<iphdr*>(packet);
        auto* udp = reinterpret_cast<udphdr*>(packet + 20);
        // Both headers are cleared for each packet because the IP checksum is computed over its
        // own field, which would otherwise still hold the previous packet's value. The UDP
        // checksum stays zero, which in IPv4 means that none was computed.
        std::memset(packet, 0, 28);
        ip->version = 4;
        ip->ihl = 5;
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        // The 20 bytes of IP header, 8 of UDP header and the payload: a 4-byte hello makes 32 here
        // and 12 in the UDP length.
        ip->tot_len = htons(static_cast<uint16_t>(28 + size));
        // Any source in 127.0.0.0/8 but the real client's 127.0.0.1.
        uint32_t source = 0x7F000000u | (random() & 0xFFFFFFu);
        if (source == 0x7F000001u) source = 0x7F000002u;
        ip->saddr = htonl(source);
        ip->daddr = htonl(INADDR_LOOPBACK);
        ip->check = checksum(ip, 20);
        // Source ports from 1024 to 61023.
        udp->source = htons(static_cast<uint16_t>(1024 + random() % 60000));
        udp->dest = htons(port_);
        udp->len = htons(static_cast<uint16_t>(8 + size));
        std::memcpy(packet + 28, payload, size);
        // Counts what the kernel accepted for sending; a failed send is passed over without a
        // retry.
        if (::sendto(raw, packet, 28 + size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) ++sent;
      }
      ::close(raw);
      return;
    }
    std::vector<int> sockets;
    for (uint32_t i = 0; i < 250; ++i) {
      // Non-blocking, so that a full send buffer makes sendto fail at once and the loop gets back
      // to testing the stop flag.
      int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(0x7F020000u + i + 1);
      if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) sockets.push_back(s);
      else if (s >= 0) ::close(s);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Takes the sockets in turn. If no address could be bound the list is empty and the run ends
    // without sending, which also keeps the modulo from dividing by zero.
    for (uint64_t n = 0; !stop_ && !sockets.empty(); ++n) {
      const size_t size = fill(n);
      if (::sendto(sockets[n % sockets.size()], payload, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) ++sent;
    }
    for (int s : sockets) ::close(s);
  }

  std::atomic<uint64_t> sent{0};
  // Written by the flood's thread without synchronisation, so read it after that thread has been
  // joined.
  bool raw_ = false;

 private:
  uint16_t port_;
  std::atomic<bool>& stop_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the option's value. An option at the end of the line gets "0", which the limits
    // below turn into a pace of 0.1 or a single worker, while the seconds and tracks become 0.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--seconds") o.seconds = std::atof(next());
    else if (a == "--index") o.index = next();
    else if (a == "--tracks") o.tracks = std::strtoul(next(), nullptr, 10);
    else if (a == "--pace") o.pace = std::max(0.1, std::atof(next()));
    else if (a == "--workers") o.workers = std::max(1, std::atoi(next()));
    else if (a == "--no-flood") o.flood = false;
    else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: bench_service_soak [--seconds N] [--index DIR] [--tracks N] [--pace X] "
                           "[--workers N] [--no-flood] [FOLDER...]\n");
      return 2;
    } else {
      o.folders.push_back(a);
    }
  }
  if (o.folders.empty()) o.folders = {"/usr/share/games/wesnoth", "/usr/share/games/warzone2100"};

  // The songs: decoded once, indexed when the index does not hold them yet.
  auto paths = soniqa::bench::findTracks(o.folders);
  // A fixed seed: the same list of paths is shuffled the same way on each run, so a kept index is
  // asked for the same songs again.
  std::mt19937 random(7);
  std::shuffle(paths.begin(), paths.end(), random);
  struct Track {
    std::string path;
    std::vector<float> samples;
    std::string title;  // as the answer carries it
  };
  std::vector<Track> tracks;
  LmdbIndexStore store(o.index, LmdbIndexStore::Mode::ReadWrite);
  for (const auto& path : paths) {
    // Counts accepted songs, so files that fail to decode or are too short do not use up the
    // number asked for.
    if (tracks.size() >= o.tracks) break;
    Track t{path, {}, {}};
    std::string error;
    // At least 30 s are needed because the client cuts 20 s from a random place: this leaves 10 s
    // of play for the offset and keeps its modulo above zero.
    if (decodeAudioFile(path, t.samples, error) != 0 || t.samples.size() < 30 * kRate) continue;
    // A song found in the index from an earlier run is not added again, but its samples are
    // decoded all the same since the excerpts are cut from them.
    if (!store.hasPath(path)) {
      SongRecord song;
      song.path = path;
      song.placeCount = placesOf(t.samples.size());
      readTags(path, song);
      store.addSong(song, referencePostings(t.samples, defaultHopPhases()));
    }
    tracks.push_back(std::move(t));
    std::fprintf(stderr, "\r%zu songs ready", tracks.size());
  }
  std::fprintf(stderr, "\n");
  // The expected title is passed through the same composing and splitting as an answer, so that it
  // can be compared with field 2 of an outcome as it stands. This has to follow the indexing, as
  // the records are read back from the store.
  for (const auto& song : store.songs())
    for (auto& t : tracks)
      if (t.path == song.path) {
        std::string text = composeAnswerText(song);
        t.title = splitAnswerText(text.data(), text.size())[2];
      }
  // This also stops an empty list from reaching the client, which takes a random number modulo its
  // size.
  if (tracks.size() < 2) {
    std::fprintf(stderr, "too few tracks: install the game music packages (scripts/deps.sh bench)\n");
    return 1;
  }

  ServerSettings settings;
  settings.workers = o.workers;
  // Both servers work on the one store, which is declared before them and therefore outlives them.
  UdpServer udp(store, settings);
  WebServer web(store, "127.0.0.1");
  // Port 0 lets the system choose free ports, so port() is asked for them only after this has
  // succeeded.
  if (udp.start("127.0.0.1", 0) != 0 || web.start("127.0.0.1", 0) != 0) {
    std::fprintf(stderr, "cannot start the servers\n");
    return 1;
  }
  std::printf("%zu songs indexed, %.2f hours; server with %d workers; %s; %.0f s\n", store.songCount(),
              SongCatalogue(store.songs()).hours(), o.workers, o.flood ? "flood on" : "no flood", o.seconds);
  std::fflush(stdout);

  std::atomic<bool> stop{false};
  Flood flood(udp.port(), stop);
  std::thread flooder;
  if (o.flood) flooder = std::thread([&] { flood.run(); });

  // Written by the client's thread and read by the main thread for the progress lines, hence the
  // atomics. After an identification has ended, asked is the sum of the four outcomes.
  struct Tally {
    std::atomic<int> asked{0}, right{0}, wrong{0}, unanswered{0}, handshakeFailed{0};
    std::atomic<double> seconds{0};
  } tally;
  // The stop flag is tested between identifications, so joining this thread waits for the one
  // under way to finish.
  std::thread client([&] {
    std::mt19937 pick(11);
    while (!stop) {
      const Track& t = tracks[pick() % tracks.size()];
      const size_t length = 20 * kRate;
      size_t offset = pick() % (t.samples.size() - length);
      // An excerpt that the client hears (a sample above 0.1 in its first 4 s), as a user would click.
      auto loud = [&](size_t at) {
        // One sample above 0.2 in magnitude among the 4 * 44100 = 176400 from this offset is
        // enough. The range stays inside the song because the offset leaves 20 s after it.
        return std::any_of(t.samples.begin() + at, t.samples.begin() + at + 4 * kRate, [](float x) { return std::fabs(x) > 0.2f; });
      };
      // Gives up after 20 new offsets and uses the last one, however quiet, so a silent song
      // cannot hold up the loop.
      for (int tries = 0; tries < 20 && !loud(offset); ++tries) offset = pick() % (t.samples.size() - length);
      // Reads straight from the track's samples and starts its clock here, so it is made just
      // before the identification.
      PacedSource source(t.samples.data() + offset, length, o.pace);
      IdentifySettings s;
      s.web = WebHost{"127.0.0.1", web.port()};
      s.serverPort = udp.port();
      const auto start = Clock::now();
      IdentifyOutcome outcome = identifySong(source, s, nullptr);
      ++tally.asked;
      if (outcome.result == kResultAnswered && outcome.fields[2] == t.title) {
        ++tally.right;
        // A separate load and store, which is enough because this thread is the sum's one writer.
        // The time includes the paced listening, not just the server's work.
        tally.seconds = tally.seconds + std::chrono::duration<double>(Clock::now() - start).count();
      } else if (outcome.result == kResultAnswered) {
        ++tally.wrong;
      } else {
        // A failure at the query step means that the matching gave no answer; one at another step
        // is booked as a failed handshake.
        ++(outcome.step == IdentifyStep::kQuery ? tally.unanswered : tally.handshakeFailed);
        std::printf("  not answered: %s at %.0f s: step %d, result %d\n", t.path.c_str(), offset / double(kRate),
                    static_cast<int>(outcome.step), outcome.result);
      }
    }
  });

  const auto start = Clock::now();
  double firstRss = 0, peakRss = 0, lastRss = 0;
  uint64_t lastSent = 0;
  auto lastAt = start;
  std::printf("%6s %8s %12s %12s %12s %12s %9s %6s %6s\n", "s", "RSS MB", "flood/s", "received", "dropped",
              "hello-capped", "sessions", "right", "other");
  // Tested before each sleep of 10 s, so the run is rounded up: 25 s gives lines at about 10, 20
  // and 30 s.
  while (std::chrono::duration<double>(Clock::now() - start).count() < o.seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const auto now = Clock::now();
    const double rss = residentMegabytes();
    // Zero stands for not yet measured; the first reading, after 10 s, is the base to compare the
    // later ones with.
    if (firstRss == 0) firstRss = rss;
    peakRss = std::max(peakRss, rss);
    lastRss = rss;
    const uint64_t sent = flood.sent;
    ServerCounters c = udp.counters();
    std::printf("%6.0f %8.1f %12.0f %12llu %12llu %12llu %9zu %6d %6d\n",
                std::chrono::duration<double>(now - start).count(), rss,
                (sent - lastSent) / std::chrono::duration<double>(now - lastAt).count(), (unsigned long long)c.received,
                (unsigned long long)c.dropped, (unsigned long long)c.unverifiedCapped, udp.sessionCount(),
                tally.right.load(), tally.wrong + tally.unanswered + tally.handshakeFailed);
    std::fflush(stdout);
    // Kept so that the next line shows the rate over its own interval, divided by the time that
    // really passed instead of a nominal 10 s.
    lastSent = sent;
    lastAt = now;
  }
  // The order matters: the server has to keep running until the client's last identification is
  // over, or that one would count as a failure. The final counters are read once all of them have
  // stopped.
  stop = true;
  if (flooder.joinable()) flooder.join();
  client.join();
  udp.stop();
  ServerCounters c = udp.counters();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("flood: %llu datagrams in %.0f s = %.0f/s (%s)\n", (unsigned long long)flood.sent.load(), elapsed,
              flood.sent / elapsed, flood.raw_ ? "raw packets, random sources in 127.0.0.0/8" : "250 bound loopback addresses");
  std::printf("server: %llu received, %llu dropped, %llu hello replies over the shared rate, %llu throttled, "
              "%llu sessions opened, %llu overloaded, %llu answers\n",
              (unsigned long long)c.received, (unsigned long long)c.dropped, (unsigned long long)c.unverifiedCapped,
              (unsigned long long)c.throttled, (unsigned long long)c.sessionsOpened, (unsigned long long)c.overloaded,
              (unsigned long long)c.answers);
  std::printf("identifications: %d asked, %d right, %d wrong, %d without an answer from the matching, "
              "%d that found no server or session; mean %.2f s to a right answer\n",
              tally.asked.load(), tally.right.load(), tally.wrong.load(), tally.unanswered.load(),
              tally.handshakeFailed.load(), tally.seconds / std::max(1, tally.right.load()));
  std::printf("RSS: %.1f MB at 10 s, %.1f MB at the end, %.1f MB at most\n", firstRss, lastRss, peakRss);
  // The exit status is 0 when no identification went wrong or unanswered, so a script can use the
  // run as a test.
  return tally.wrong + tally.unanswered + tally.handshakeFailed == 0 ? 0 : 1;
}
