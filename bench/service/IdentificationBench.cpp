// Identification on real music: every track of the packaged game music is decoded once; four of every
// five are indexed (at the service's hop phases) and the fifth is kept out. From each track, excerpts
// of 10 seconds at random offsets get noise at several signal-to-noise ratios and go through the
// client's extractor; their anchors are then matched the way the server matches a session.
//
//   bench_identification [--index DIR] [--excerpts N] [--nearest M] [--min-score S] [--min-lead L]
//                        [--min-ratio R] [--stop-list N] [--max-hits N] [--max-votes N] [--workers N]
//                        [--phases P,P,..] [--seed N] [FOLDER...]
#include "identifier/fingerprint/Fingerprint.h"
#include "identifier/protocol/Datagram.h"
#include "service/DatagramHandler.h"
#include "service/Indexer.h"
#include "service/Matcher.h"
#include "service/SampleSource.h"

#include <arpa/inet.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace soniqa;
using namespace soniqa::service;
using Clock = std::chrono::steady_clock;

const char* const kDefaultFolders[] = {"/usr/share/games/wesnoth", "/usr/share/games/warzone2100",
                                       "/usr/share/scummvm/drascula", "/usr/share/hyperrogue",
                                       "/usr/share/planetblupi"};
constexpr double kExcerptSeconds = 10;
constexpr int kRate = 44100;

struct Condition {
  std::string name;
  bool pink;
  double snr;  // dB; infinite for clean
};

struct QueryAnchor {
  int frame;
  std::vector<uint8_t> codes;  // 4 x maxNearest
};

struct Query {
  size_t track;
  bool indexed;
  size_t condition;
  std::vector<QueryAnchor> anchors;
};

struct Options {
  std::string index = "/tmp/soniqa-bench-index";
  int excerpts = 3;
  int nearest = 2;
  std::vector<int> phases = defaultHopPhases();
  unsigned seed = 20261215;
  bool reuse = false;  // keep the index and the query anchors of the last run (same tracks and seed)
  bool sweep = false;  // also try a grid of decision thresholds on the same votes
  int workers = 2;     // matching threads for the throughput of the pool
  MatchSettings match;
  std::vector<std::string> folders;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the calling thread and of the whole process: the machine may be shared, and this is
// what the cores spend.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::vector<std::string> findTracks(const std::vector<std::string>& folders) {
  std::set<std::string> unique;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      auto ext = it->path().extension().string();
      if (ext != ".ogg" && ext != ".opus" && ext != ".mp3" && ext != ".flac") continue;
      auto real = std::filesystem::canonical(it->path(), ec);
      if (!ec) unique.insert(real.string());
    }
  }
  return {unique.begin(), unique.end()};
}

// White noise, or pink noise by Paul Kellet's filter, scaled to the given ratio to the excerpt's power.
void addNoise(std::vector<float>& x, const Condition& c, std::mt19937& random) {
  if (!std::isfinite(c.snr)) return;
  std::normal_distribution<double> gauss(0, 1);
  std::vector<double> noise(x.size());
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (auto& n : noise) {
    double w = gauss(random);
    if (!c.pink) {
      n = w;
      continue;
    }
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    n = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    b6 = w * 0.115926;
  }
  double signalPower = 0, noisePower = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    signalPower += double(x[i]) * x[i];
    noisePower += noise[i] * noise[i];
  }
  if (noisePower <= 0 || signalPower <= 0) return;
  double gain = std::sqrt(signalPower / noisePower / std::pow(10.0, c.snr / 10));
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(x[i] + gain * noise[i]);
}

struct AnchorCollector {
  std::vector<QueryAnchor>* anchors;
};

int collect(void* context, int m, const uint8_t* codes, const double*, int frameIndex) {
  static_cast<AnchorCollector*>(context)->anchors->push_back({frameIndex, std::vector<uint8_t>(codes, codes + 4 * m)});
  return 0;
}

std::vector<QueryAnchor> clientAnchors(const std::vector<float>& excerpt, int maxNearest) {
  std::vector<QueryAnchor> anchors;
  SampleSource source(excerpt.data(), excerpt.size());
  AnchorCollector collector{&anchors};
  FingerprintOptions options;
  options.nearest = maxNearest;
  extractFingerprint(source, &collector, collect, options);
  return anchors;
}

// Codes of the m nearest per segment out of the stored maxNearest.
std::vector<uint8_t> firstCodes(const QueryAnchor& a, int maxNearest, int m) {
  std::vector<uint8_t> out;
  for (int s = 0; s < 4; ++s)
    out.insert(out.end(), a.codes.begin() + s * maxNearest, a.codes.begin() + s * maxNearest + m);
  return out;
}

double audioSecondsAt(int frame) { return (frame + kAnchorCompleteFrames + 1) * double(kHopSize) / kRate; }

void saveQueries(const std::string& file, const std::vector<Query>& queries) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return;
  for (const Query& q : queries) {
    uint32_t head[4] = {uint32_t(q.track), uint32_t(q.indexed), uint32_t(q.condition), uint32_t(q.anchors.size())};
    std::fwrite(head, sizeof head, 1, out);
    for (const QueryAnchor& a : q.anchors) {
      int32_t frame = a.frame;
      uint32_t n = uint32_t(a.codes.size());
      std::fwrite(&frame, 4, 1, out);
      std::fwrite(&n, 4, 1, out);
      std::fwrite(a.codes.data(), 1, n, out);
    }
  }
  std::fclose(out);
}

bool loadQueries(const std::string& file, std::vector<Query>& queries) {
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return false;
  uint32_t head[4];
  while (std::fread(head, sizeof head, 1, in) == 1) {
    Query q{head[0], head[1] != 0, head[2], {}};
    for (uint32_t i = 0; i < head[3]; ++i) {
      int32_t frame = 0;
      uint32_t n = 0;
      if (std::fread(&frame, 4, 1, in) != 1 || std::fread(&n, 4, 1, in) != 1 || n > 4 * 255) break;
      QueryAnchor a{frame, std::vector<uint8_t>(n)};
      if (std::fread(a.codes.data(), 1, n, in) != n) break;
      q.anchors.push_back(std::move(a));
    }
    queries.push_back(std::move(q));
  }
  std::fclose(in);
  return !queries.empty();
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--index") o.index = next();
    else if (a == "--excerpts") o.excerpts = std::atoi(next());
    else if (a == "--nearest") o.nearest = std::atoi(next());
    else if (a == "--min-score") o.match.minScore = std::strtof(next(), nullptr);
    else if (a == "--min-lead") o.match.minLead = std::strtof(next(), nullptr);
    else if (a == "--min-anchors") o.match.minAnchors = std::atoi(next());
    else if (a == "--min-ratio") o.match.minRatio = std::strtof(next(), nullptr);
    else if (a == "--stop-list") o.match.stopListLimit = std::strtoul(next(), nullptr, 10);
    else if (a == "--workers") o.workers = std::max(1, std::atoi(next()));
    else if (a == "--max-hits") o.match.maxHitsPerAnchor = std::strtoul(next(), nullptr, 10);
    else if (a == "--max-votes") o.match.maxVoteEntries = std::strtoul(next(), nullptr, 10);
    else if (a == "--reuse") o.reuse = true;
    else if (a == "--sweep") o.sweep = true;
    else if (a == "--seed") o.seed = static_cast<unsigned>(std::strtoul(next(), nullptr, 10));
    else if (a == "--phases") {
      o.phases.clear();
      std::stringstream list(next());
      for (std::string item; std::getline(list, item, ',');) o.phases.push_back(std::atoi(item.c_str()));
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return false;
    } else {
      o.folders.push_back(a);
    }
  }
  if (o.folders.empty()) o.folders.assign(std::begin(kDefaultFolders), std::end(kDefaultFolders));
  return o.nearest >= 1 && o.nearest <= 3 && o.excerpts >= 1;
}

std::vector<uint8_t> codesDatagram(const uint8_t* token, int m, const std::vector<uint8_t>& codes, int frame) {
  std::vector<uint8_t> d(wire::codesDatagramSize(m), 0);
  d[0] = wire::kMagic0;
  d[1] = wire::kMagic1;
  d[2] = wire::kVersion;
  d[3] = wire::kCodes;
  std::copy_n(token, wire::kTokenSize, d.begin() + 4);
  wire::writeBigEndian16(d.data() + 10, static_cast<uint32_t>(frame) & 0xFFFF);
  d[12] = static_cast<uint8_t>(m);
  std::copy(codes.begin(), codes.end(), d.begin() + 13);
  return d;
}

// Opens one session per query through the real handler, sends every anchor as a codes datagram and
// measures the datagrams handled per second: with the matching on the calling thread (one core), and
// with the calling thread as the receiving thread and the matching in a pool of workers.
void measureThroughput(IndexStore& store, const std::vector<Query>& queries, const Options& o, int workers) {
  ServerSettings settings;
  settings.nearest = o.nearest;
  settings.match = o.match;
  settings.datagramsPerSecond = 1e12;
  settings.datagramBurst = 1e12;
  settings.unverifiedRepliesPerSecond = 1e12;
  settings.unverifiedReplyBurst = 1e12;
  settings.maxSessionsPerAddress = 1 << 20;
  settings.maxSessions = 1 << 20;
  settings.maxQueuedAnchors = size_t{1} << 30;
  settings.workers = workers;
  DatagramHandler handler(store, settings, {}, [](const sockaddr_in&, in_addr, const std::vector<uint8_t>&) {});
  sockaddr_in client{};
  client.sin_family = AF_INET;
  client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Every session's datagrams made first, then sent in the order anchors of concurrent queries arrive.
  std::vector<std::pair<sockaddr_in, std::vector<uint8_t>>> sends;
  std::vector<std::vector<std::pair<sockaddr_in, std::vector<uint8_t>>>> perQuery(queries.size());
  for (size_t q = 0; q < queries.size(); ++q) {
    client.sin_port = htons(static_cast<uint16_t>(1024 + q % 60000));
    const uint8_t hello[4] = {wire::kMagic0, wire::kMagic1, wire::kVersion, wire::kHello};
    auto reply = handler.handle(client, hello, 4, 1.0);
    reply[3] = wire::kSessionRequest;
    auto session = handler.handle(client, reply.data(), reply.size(), 1.0);
    if (session.size() != 16) continue;
    for (const auto& a : queries[q].anchors) {
      const int maxNearest = static_cast<int>(a.codes.size() / 4);
      perQuery[q].push_back({client, codesDatagram(session.data() + 4, o.nearest, firstCodes(a, maxNearest, o.nearest), a.frame)});
    }
  }
  for (size_t round = 0;; ++round) {
    bool any = false;
    for (auto& list : perQuery)
      if (round < list.size()) sends.push_back(list[round]), any = true;
    if (!any) break;
  }
  const auto start = Clock::now();
  const double threadStart = threadCpuSeconds(), processStart = processCpuSeconds();
  for (const auto& [from, d] : sends) handler.handle(from, d.data(), d.size(), 1.0);
  const double receiveCpu = threadCpuSeconds() - threadStart;
  handler.drain();
  const double wall = seconds(Clock::now() - start), cpu = processCpuSeconds() - processStart;
  if (workers == 0)
    std::printf("server, matching on the receiving thread: %zu codes datagrams in %.2f s: %.0f datagrams/s, "
                "%.0f per CPU second\n", sends.size(), wall, sends.size() / std::max(1e-9, wall), sends.size() / std::max(1e-9, cpu));
  else
    std::printf("server, matching in %d workers: %zu codes datagrams in %.2f s: %.0f datagrams/s, %.0f per CPU second "
                "of all threads; the receiving thread alone %.0f per CPU second\n",
                workers, sends.size(), wall, sends.size() / std::max(1e-9, wall), sends.size() / std::max(1e-9, cpu),
                sends.size() / std::max(1e-9, receiveCpu));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) {
    std::fprintf(stderr, "usage: bench_identification [--index DIR] [--excerpts N] [--nearest 1..3] [--min-score S] "
                         "[--min-lead L] [--min-ratio R] [--stop-list N] [--phases P,..] [--seed N] [FOLDER...]\n");
    return 2;
  }
  auto tracks = findTracks(o.folders);
  std::printf("%zu tracks\n", tracks.size());
  if (tracks.size() < 10) {
    std::fprintf(stderr, "too few tracks: install the game music packages (scripts/deps.sh bench)\n");
    return 1;
  }
  const std::vector<Condition> conditions = {
      {"clean", false, INFINITY}, {"white 20 dB", false, 20}, {"white 10 dB", false, 10}, {"white 5 dB", false, 5},
      {"pink 20 dB", true, 20},   {"pink 10 dB", true, 10},   {"pink 5 dB", true, 5}};
  const int maxNearest = 3;

  std::vector<Query> queries;
  const std::string queryFile = o.index + "/queries.bin";
  const bool reused = o.reuse && loadQueries(queryFile, queries);
  if (!reused) std::filesystem::remove_all(o.index);
  LmdbIndexStore store(o.index, LmdbIndexStore::Mode::ReadWrite);
  std::mt19937 random(o.seed);
  double indexedSeconds = 0, indexSeconds = 0;
  size_t indexedTracks = 0, shortTracks = 0;
  for (size_t t = 0; t < tracks.size() && !reused; ++t) {
    std::vector<float> samples;
    std::string error;
    if (decodeAudioFile(tracks[t], samples, error) != 0 || samples.size() < (kExcerptSeconds + 2) * kRate) {
      ++shortTracks;
      continue;
    }
    const bool indexed = t % 5 != 4;
    if (indexed) {
      auto start = Clock::now();
      SongRecord song;
      song.path = tracks[t];
      song.frameCount = static_cast<uint32_t>(samples.size() / kHopSize);
      readTags(tracks[t], song);
      store.addSong(song, referencePostings(samples, o.phases));
      indexSeconds += seconds(Clock::now() - start);
      indexedSeconds += samples.size() / double(kRate);
      ++indexedTracks;
    }
    const size_t excerptLength = static_cast<size_t>(kExcerptSeconds * kRate);
    std::uniform_int_distribution<size_t> offsetOf(0, samples.size() - excerptLength);
    for (int e = 0; e < o.excerpts; ++e) {
      size_t offset = offsetOf(random);
      for (size_t c = 0; c < conditions.size(); ++c) {
        std::vector<float> excerpt(samples.begin() + offset, samples.begin() + offset + excerptLength);
        addNoise(excerpt, conditions[c], random);
        queries.push_back({t, indexed, c, clientAnchors(excerpt, maxNearest)});
      }
    }
    std::fprintf(stderr, "\r%zu/%zu", t + 1, tracks.size());
  }
  std::fprintf(stderr, "\n");
  if (!reused) saveQueries(queryFile, queries);
  std::printf("%zu tracks too short or unreadable\n", shortTracks);
  SongCatalogue catalogue(store.songs());
  if (reused) indexedSeconds = catalogue.hours() * 3600, indexedTracks = catalogue.size();
  const double hours = indexedSeconds / 3600;
  std::printf("index: %zu tracks, %.2f hours, %.2f MB on disk = %.2f MB per hour; indexing %.0fx real time "
              "(decoding excluded, %zu phases)\n",
              indexedTracks, hours, store.sizeOnDisk() / 1e6, store.sizeOnDisk() / 1e6 / hours,
              indexedSeconds / std::max(indexSeconds, 1e-9), o.phases.size());

  {
    const std::string compacted = o.index + "-compact";
    std::filesystem::remove_all(compacted);
    store.compactInto(compacted);
    LmdbIndexStore copy(compacted, LmdbIndexStore::Mode::ReadOnly);
    std::printf("compacted index: %.2f MB = %.2f MB per hour\n", copy.sizeOnDisk() / 1e6, copy.sizeOnDisk() / 1e6 / hours);
  }
  std::fflush(stdout);
  std::map<std::string, uint32_t> idByPath;
  for (const auto& song : store.songs()) idByPath[song.path] = song.id;
  IndexStore::Reader reader(store);

  struct Tally {
    int queries = 0, right = 0, wrong = 0, answeredUnknown = 0, unknown = 0;
    std::vector<double> times;
  };
  std::vector<Tally> tallies(conditions.size());
  size_t anchors = 0;
  // For the sweep: after each anchor, the leading song, its score and the runner-up's.
  struct Step {
    uint32_t song;
    float best, second;
    int anchors;
    double at;
  };
  std::vector<std::vector<Step>> trajectories;
  MatchSettings open = o.match;
  open.minScore = 1e30f;
  auto matchStart = Clock::now();
  // warzone2100's menu.opus is the same recording as its menu_enhanced.opus: no stranger to the index.
  std::erase_if(queries, [&](const Query& q) {
    return !q.indexed && tracks[q.track].find("warzone2100/music/menu.opus") != std::string::npos;
  });
  for (const Query& q : queries) {
    if (o.sweep) {
      QueryMatcher all(open);
      trajectories.emplace_back();
      for (const QueryAnchor& a : q.anchors) {
        auto codes = firstCodes(a, maxNearest, o.nearest);
        all.addAnchor(reader, catalogue, o.nearest, codes.data(), a.frame);
        auto [best, second] = all.leaders();
        uint32_t song = 0;
        int agreeing = 0;
        if (auto d = all.leader()) song = d->songId, agreeing = d->anchors;
        trajectories.back().push_back({song, best, second, agreeing, audioSecondsAt(a.frame)});
      }
    }
    QueryMatcher matcher(o.match);
    Tally& tally = tallies[q.condition];
    std::optional<MatchDecision> decision;
    double answeredAt = 0;
    for (const QueryAnchor& a : q.anchors) {
      auto codes = firstCodes(a, maxNearest, o.nearest);
      matcher.addAnchor(reader, catalogue, o.nearest, codes.data(), a.frame);
      ++anchors;
      if ((decision = matcher.decision())) {
        answeredAt = audioSecondsAt(a.frame);
        break;
      }
    }
    if (q.indexed) {
      ++tally.queries;
      if (decision && decision->songId == idByPath[tracks[q.track]]) {
        ++tally.right;
        tally.times.push_back(answeredAt);
      } else if (decision) {
        ++tally.wrong;
      }
    } else {
      ++tally.unknown;
      if (decision) {
        ++tally.answeredUnknown;
        const SongRecord* named = catalogue.songById(decision->songId);
        std::printf("not indexed: %s named as %s (%.1f against %.1f)\n", tracks[q.track].c_str(),
                    named ? named->path.c_str() : "?", decision->score, decision->runnerUp);
      }
    }
  }
  std::printf("m = %d, min anchors %d, min score %.1f, lead %.1f, ratio %.1f, stop list %zu; %.1f anchors per query\n", o.nearest, o.match.minAnchors,
              o.match.minScore, o.match.minLead, o.match.minRatio, o.match.stopListLimit,
              anchors / double(std::max<size_t>(1, queries.size())));
  std::printf("%-12s %8s %8s %8s %14s %10s\n", "condition", "queries", "right", "wrong", "false unknown", "median s");
  for (size_t c = 0; c < conditions.size(); ++c) {
    Tally& t = tallies[c];
    std::sort(t.times.begin(), t.times.end());
    double median = t.times.empty() ? 0 : t.times[t.times.size() / 2];
    std::printf("%-12s %8d %7.1f%% %8d %7d of %-4d %10.2f\n", conditions[c].name.c_str(), t.queries,
                100.0 * t.right / std::max(1, t.queries), t.wrong, t.answeredUnknown, t.unknown, median);
  }
  std::printf("matching: %.0f anchors/s (all queries, one core)\n", anchors / seconds(Clock::now() - matchStart) * (o.sweep ? 2 : 1));
  if (o.sweep) {
    std::printf("\nsweep: score anchors ratio | right%% white 10, pink 10, white 5 | false answers for unknown songs (all conditions) | median s white 10\n");
    for (float score : {16.f, 20.f, 24.f, 28.f, 32.f, 40.f})
      for (int minAnchors : {2, 3, 4, 5})
        for (float ratio : {1.5f, 2.f, 2.5f, 3.f}) {
          int right[3] = {0, 0, 0}, total[3] = {0, 0, 0}, falseUnknown = 0, wrong = 0;
          std::vector<double> times;
          const size_t watched[3] = {2, 5, 3};
          for (size_t qi = 0; qi < queries.size(); ++qi) {
            const Query& q = queries[qi];
            const Step* hit = nullptr;
            for (const Step& st : trajectories[qi])
              if (st.best >= score && st.anchors >= minAnchors && st.best - st.second >= o.match.minLead &&
                  st.best >= ratio * st.second) {
                hit = &st;
                break;
              }
            if (!q.indexed) {
              falseUnknown += hit ? 1 : 0;
              continue;
            }
            if (hit && hit->song != idByPath[tracks[q.track]]) ++wrong;
            for (int k = 0; k < 3; ++k) {
              if (q.condition != watched[k]) continue;
              ++total[k];
              if (hit && hit->song == idByPath[tracks[q.track]]) {
                ++right[k];
                if (k == 0) times.push_back(hit->at);
              }
            }
          }
          std::sort(times.begin(), times.end());
          std::printf("%5.0f %5.0f %5.1f | %5.1f %5.1f %5.1f | %3d false, %3d wrong | %.2f\n", score, float(minAnchors), ratio,
                      100.0 * right[0] / std::max(1, total[0]), 100.0 * right[1] / std::max(1, total[1]),
                      100.0 * right[2] / std::max(1, total[2]), falseUnknown, wrong,
                      times.empty() ? 0 : times[times.size() / 2]);
        }
  }
  measureThroughput(store, queries, o, 0);
  measureThroughput(store, queries, o, o.workers);
  return 0;
}
