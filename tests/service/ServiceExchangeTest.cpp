// Soniqa's identification against the real service on loopback: the web part tells where the UDP
// server is, the server matches the anchors of the query against an index of made-up songs.
#include "identifier/protocol/Identification.h"
#include "service/Indexer.h"
#include "service/SampleSource.h"
#include "service/UdpServer.h"
#include "service/WebServer.h"

#include "SyntheticSongs.h"
#include "TempDir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace soniqa::service {
namespace {

constexpr int kRate = 44100;

class ServiceExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testenv::TempDir;
    LmdbIndexStore store(dir_->str() + "/index", LmdbIndexStore::Mode::ReadWrite);
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SongRecord song;
      song.path = "/made-up/" + std::to_string(seed);
      song.title = "Title " + std::to_string(seed);
      song.artist = "Artist " + std::to_string(seed);
      auto samples = testsongs::makeSong(seed, 40);
      song.placeCount = placesOf(samples.size());
      store.addSong(song, referencePostings(samples, defaultHopPhases()));
    }
  }
  static void TearDownTestSuite() { delete dir_; }

  void start() {
    web_.reset();  // the servers read the store: they go first
    udp_.reset();
    store_ = std::make_unique<LmdbIndexStore>(dir_->str() + "/index", LmdbIndexStore::Mode::ReadOnly);
    udp_ = std::make_unique<UdpServer>(*store_, settings_);
    ASSERT_EQ(udp_->start("127.0.0.1", 0), 0);
    web_ = std::make_unique<WebServer>(*store_, "127.0.0.1");
    ASSERT_EQ(web_->start("127.0.0.1", 0), 0);
  }

  // Samples handed out at most `pace` times faster than real audio, as a sound card hands them out,
  // so that the matching workers answer while the query still listens.
  class PacedSource : public SampleSource {
   public:
    PacedSource(const std::vector<float>& samples, double pace)
        : SampleSource(samples.data(), samples.size()), pace_(pace), start_(std::chrono::steady_clock::now()) {}
    int read(int count, float* out) override {
      if (pace_ > 0) {
        const auto due = start_ + std::chrono::duration<double>((position() + count) / double(kRate) / pace_);
        std::this_thread::sleep_until(due);
      }
      return SampleSource::read(count, out);
    }

   private:
    double pace_;
    std::chrono::steady_clock::time_point start_;
  };

  // Identifies samples read as fast as they are produced (or paced); the query's clock counts the audio.
  IdentifyOutcome identify(const std::vector<float>& samples, double pace = 0) {
    PacedSource source(samples, pace);
    IdentifySettings settings;
    settings.web = WebHost{"127.0.0.1", web_->port()};
    settings.serverPort = udp_->port();
    settings.limits.receiveTimeoutMs = 200;
    settings.clock = [&source] { return static_cast<int64_t>(source.position() / kRate); };
    IdentifyOutcome outcome = identifySong(source, settings, nullptr);
    audioUsed_ = source.position() / double(kRate);
    return outcome;
  }

  static std::vector<float> excerpt(unsigned seed, double from, double seconds, double snr) {
    auto song = testsongs::makeSong(seed, from + seconds);
    std::vector<float> out(song.begin() + static_cast<long>(from * kRate), song.end());
    if (snr < 100) testsongs::addWhiteNoise(out, snr, seed * 7);
    return out;
  }

  static testenv::TempDir* dir_;
  ServerSettings settings_ = [] {
    ServerSettings s;
    s.workers = 2;
    return s;
  }();
  std::unique_ptr<IndexStore> store_;
  std::unique_ptr<UdpServer> udp_;
  std::unique_ptr<WebServer> web_;
  double audioUsed_ = 0;
};

testenv::TempDir* ServiceExchangeTest::dir_ = nullptr;

TEST_F(ServiceExchangeTest, NoisyExcerptOfAnIndexedSongIsNamed) {
  start();
  IdentifyOutcome outcome = identify(excerpt(2, 12.3, 15, 10), 4);
  ASSERT_EQ(outcome.result, kResultAnswered);
  StatusTexts texts = statusTextsFor(outcome);
  EXPECT_EQ(texts.line1, "Title 2");
  EXPECT_EQ(texts.line2, "Artist 2");
  udp_->stop();
  EXPECT_EQ(udp_->counters().sessionsOpened, 1u);
  EXPECT_EQ(udp_->counters().answers, 1u);
}

// Datagrams from 64 loopback addresses that never finish a handshake, as fast as one thread sends
// them: hellos, session requests with made-up cookies, codes for made-up sessions and bytes at random.
class Flood {
 public:
  explicit Flood(uint16_t port) : thread_([this, port] { run(port); }) {}
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  uint64_t sent() const { return sent_; }

 private:
  void run(uint16_t port) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> sockets;
    for (uint32_t i = 0; i < 64; ++i) {
      int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(0x7F010000u + i + 1);  // 127.1.0.x
      if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) sockets.push_back(s);
      else if (s >= 0) ::close(s);
    }
    std::mt19937 random(7);
    uint8_t d[64] = {0x53, 0x51, 1};
    for (uint64_t n = 0; !stop_ && !sockets.empty(); ++n) {
      size_t size = 4;
      for (auto& byte : d) byte = static_cast<uint8_t>(random());
      d[0] = 0x53, d[1] = 0x51, d[2] = 1;
      switch (n % 4) {
        case 0: d[3] = 0x01; size = 4; break;
        case 1: d[3] = 0x02; size = 10; break;
        case 2: d[3] = 0x11; d[12] = 2; size = 22; break;
        default: size = 1 + random() % 60; break;
      }
      ::sendto(sockets[n % sockets.size()], d, size, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
      ++sent_;
    }
    for (int s : sockets) ::close(s);
  }

  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

TEST_F(ServiceExchangeTest, RealClientIsAnsweredDuringAFlood) {
  // The shared rate of replies to strangers has its own test; here the flood must neither hold up
  // the real client nor leave anything behind in the server.
  settings_.unverifiedRepliesPerSecond = 1e9;
  settings_.unverifiedReplyBurst = 1e9;
  start();
  uint64_t flooded = 0;
  {
    Flood flood(udp_->port());
    while (flood.sent() < 1000) std::this_thread::yield();
    IdentifyOutcome outcome = identify(excerpt(3, 20, 15, 100), 4);
    flooded = flood.sent();
    ASSERT_EQ(outcome.result, kResultAnswered);
    EXPECT_EQ(statusTextsFor(outcome).line1, "Title 3");
  }
  udp_->stop();
  ServerCounters c = udp_->counters();
  EXPECT_GT(flooded, 1000u);
  EXPECT_EQ(c.sessionsOpened, 1u);
  EXPECT_EQ(c.answers, 1u);
  EXPECT_GT(c.dropped, 0u);
}

TEST_F(ServiceExchangeTest, ServerOnEveryAddressAnswersFromTheOneWrittenTo) {
  store_ = std::make_unique<LmdbIndexStore>(dir_->str() + "/index", LmdbIndexStore::Mode::ReadOnly);
  udp_ = std::make_unique<UdpServer>(*store_, settings_);
  ASSERT_EQ(udp_->start("0.0.0.0", 0), 0);
  // The client accepts replies only from the address it wrote to; 127.0.0.5 is not the address the
  // kernel would choose to reach 127.0.0.1 from.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  timeval wait{2, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(udp_->port());
  server.sin_addr.s_addr = htonl(0x7F000005u);
  const uint8_t hello[4] = {0x53, 0x51, 1, 0x01};
  ASSERT_EQ(::sendto(s, hello, sizeof hello, 0, reinterpret_cast<sockaddr*>(&server), sizeof server), 4);
  uint8_t reply[16];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ssize_t n = ::recvfrom(s, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &length);
  ::close(s);
  ASSERT_EQ(n, 10);
  EXPECT_EQ(reply[3], 0x81);
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7F000005u);
  EXPECT_EQ(ntohs(from.sin_port), udp_->port());
}

TEST_F(ServiceExchangeTest, SongNotInTheIndexIsNeverNamed) {
  start();
  // Read to its end, the excerpt closes the source: "Song not found".
  IdentifyOutcome outcome = identify(excerpt(99, 5, 20, 100));
  EXPECT_EQ(outcome.step, IdentifyStep::kQuery);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(statusTextsFor(outcome).line1, "Song not found");
  // Longer than the query's minute: the time limit ends it.
  outcome = identify(excerpt(98, 0, 70, 100));
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_GE(audioUsed_, 61.0);
  EXPECT_EQ(statusTextsFor(outcome).line1, "Song not found");
}

TEST_F(ServiceExchangeTest, SilenceIsReportedAsNoSignal) {
  start();
  IdentifyOutcome outcome = identify(std::vector<float>(10 * kRate, 0.0f));
  EXPECT_EQ(outcome.result, kResultNoSignal);
  EXPECT_EQ(statusTextsFor(outcome).line1, "Signal too weak");
  EXPECT_EQ(statusTextsFor(outcome).line2, "Check your microphone");
}

TEST_F(ServiceExchangeTest, RefusalsAndRejectionsShowTheirTexts) {
  struct Case {
    int minimumVersion;
    size_t maxSessions;
    int result;
    const char* line1;
    const char* line2;
  };
  for (const Case& c : {Case{2, 100, kResultVersionRejected, "Program too old", "Download new version"},
                        Case{1, 0, kResultRefused, "Server unreachable", "Click to try again"}}) {
    settings_.minimumVersion = c.minimumVersion;
    settings_.maxSessions = c.maxSessions;
    start();
    IdentifyOutcome outcome = identify(excerpt(1, 0, 8, 100));
    EXPECT_EQ(outcome.step, IdentifyStep::kSession);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(statusTextsFor(outcome).line1, c.line1);
    EXPECT_EQ(statusTextsFor(outcome).line2, c.line2);
  }
}

TEST_F(ServiceExchangeTest, NoWebHostMeansServerNotFound) {
  start();
  web_->stop();
  IdentifyOutcome outcome = identify(excerpt(1, 0, 8, 100));
  EXPECT_EQ(outcome.step, IdentifyStep::kLookup);
  EXPECT_EQ(statusTextsFor(outcome).line1, "Server not found");
  EXPECT_EQ(statusTextsFor(outcome).line2, "Click to try again");
}

}  // namespace
}  // namespace soniqa::service
