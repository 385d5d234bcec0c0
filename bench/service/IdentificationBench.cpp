// Identification on real music that the codebooks were not trained on. Every track of at least 40 s
// is decoded once; four of every five are indexed (at the service's hop phases), the fifth is kept out.
// From each track one excerpt of 30 s at a random offset (the song playing on after the click) is put
// through each condition of the table (noise, speed, MP3, telephone band) and the client's extractor;
// its anchors are then matched one after the other the way the server matches a session, and the time
// of the anchor that brought the answer is the audio the client had heard. Excerpts of the tracks kept
// out, of speech (espeak-ng) and of noise must get no answer.
//
// With --scale HOURS the same queries are matched again against the index grown to that many hours
// with distractor songs made from the indexed music's own anchors (see distractor()), held in memory.
//
//   bench_identification [--index DIR] [--reuse] [--nearest M] [--seed N] [--speech N] [--noise N]
//                        [--scale HOURS] [--small 0|1] [--sweep [--trace FILE]] [--throughput] [--phases P,P,..]
//                        [matcher settings: --song-rate 0|1,
//                        --rates N, --rate-step F, --tolerance N, --margin F, --agreement-margin F, --lead F, --per-anchor F,
//                        --min-evidence F, --min-anchors N, --warmup-weight F, --runner-up-share F, --cap-per-hour F, --max-hits N, --max-votes N,
//                        --leader-ranges N, --range-whole-song 0|1, --lead-by-all 0|1, --chance-per-key 0|1]
//                        [--workers N] [FOLDER...]
// FOLDERs default to the output of bench/service/fetch-music.sh.
#include "BenchAudio.h"
#include "IdentificationCalibration.h"

#include "identifier/fingerprint/Fingerprint.h"
#include "identifier/protocol/Datagram.h"
#include "service/DatagramHandler.h"
#include "service/Indexer.h"
#include "service/Matcher.h"
#include "service/SampleSource.h"

#include <arpa/inet.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace soniqa;
using namespace soniqa::service;
using namespace soniqa::bench;
using Clock = std::chrono::steady_clock;

constexpr double kExcerptSeconds = 30;
constexpr double kMinTrackSeconds = 40;
constexpr int kMaxNearest = 3;

// A reference song of the index with its anchors, phase by phase (for the distractors).
struct Reference {
  std::string path;
  uint32_t frameCount = 0;
  std::vector<std::vector<ReferenceAnchor>> phases;
  // The places it spans (its last frame's phases included).
  uint32_t places() const { return (frameCount + 1) * kPlacesPerFrame - 1; }
};

struct Options {
  std::string index = "/var/tmp/soniqa-bench-index";
  bool reuse = false;
  int workers = 2;  // matching threads for the throughput of the pool
  bool throughput = false;
  int queryStep = 1;  // match every n-th excerpt only (a quicker run; n prime to the 8 conditions)  // also the codes datagrams the server's handler takes per second
  bool smallIndex = true;   // match against the index of the benchmark's songs (--scale only: 0 to skip)
  bool sweep = false;  // also try a grid of decision thresholds on the same votes
  std::string trace;   // with --sweep: the leader after every anchor, written to this file (one per index size)
  int nearest = 2;
  int speech = 150;
  int noise = 60;
  double scaleHours = 0;
  std::vector<int> phases = defaultHopPhases();
  std::vector<int> phaseSubset;  // with --reuse: which of the stored phases to index (their numbers)
  unsigned seed = 20261215;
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

// Resident memory of the process now.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * double(sysconf(_SC_PAGESIZE));
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int collect(void* context, int m, const uint8_t* codes, const double*, int frameIndex) {
  static_cast<std::vector<QueryAnchor>*>(context)->push_back({frameIndex, std::vector<uint8_t>(codes, codes + 4 * m)});
  return 0;
}

std::vector<QueryAnchor> clientAnchors(const std::vector<float>& excerpt) {
  std::vector<QueryAnchor> anchors;
  SampleSource source(excerpt.data(), excerpt.size());
  FingerprintOptions options;
  options.nearest = kMaxNearest;
  extractFingerprint(source, &anchors, collect, options);
  return anchors;
}

// The m nearest codes per segment out of the stored kMaxNearest.
std::vector<uint8_t> firstCodes(const QueryAnchor& a, int m) {
  std::vector<uint8_t> out;
  for (int s = 0; s < 4; ++s)
    out.insert(out.end(), a.codes.begin() + s * kMaxNearest, a.codes.begin() + s * kMaxNearest + m);
  return out;
}

// Seconds of audio the client has heard when the anchor of this onset frame is complete.
double audioSecondsAt(int frame) { return (frame + kAnchorCompleteFrames + 1) * double(kHopSize) / kRate; }

// ---- files of one run, so that matching can be re-run on the same queries (--reuse)

template <typename T>
void put(std::ofstream& out, const T& v) {
  out.write(reinterpret_cast<const char*>(&v), sizeof v);
}
template <typename T>
bool get(std::ifstream& in, T& v) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&v), sizeof v));
}

// The run file keeps each phase's anchors at their whole frames; loading files them at their places
// again, by the phases given (the ones the run was made with).
void saveRun(const std::string& file, const std::vector<std::string>& tracks, const std::vector<Reference>& refs,
             const std::vector<Query>& queries) {
  std::ofstream out(file, std::ios::binary);
  put(out, uint32_t(tracks.size()));
  for (const auto& t : tracks) {
    put(out, uint32_t(t.size()));
    out.write(t.data(), std::streamsize(t.size()));
  }
  put(out, uint32_t(refs.size()));
  for (const auto& r : refs) {
    put(out, uint32_t(r.path.size()));
    out.write(r.path.data(), std::streamsize(r.path.size()));
    put(out, r.frameCount);
    put(out, uint32_t(r.phases.size()));
    for (auto p : r.phases) {
      for (ReferenceAnchor& a : p) a.place /= kPlacesPerFrame;
      put(out, uint32_t(p.size()));
      out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size() * sizeof(ReferenceAnchor)));
    }
  }
  put(out, uint32_t(queries.size()));
  for (const Query& q : queries) {
    put(out, q.track);
    put(out, q.kind);
    put(out, q.condition);
    put(out, uint32_t(q.anchors.size()));
    for (const QueryAnchor& a : q.anchors) {
      put(out, int32_t(a.frame));
      out.write(reinterpret_cast<const char*>(a.codes.data()), 4 * kMaxNearest);
    }
  }
}

bool loadRun(const std::string& file, const std::vector<int>& phases, std::vector<std::string>& tracks,
             std::vector<Reference>& refs, std::vector<Query>& queries) {
  std::ifstream in(file, std::ios::binary);
  uint32_t n = 0;
  if (!get(in, n)) return false;
  tracks.resize(n);
  for (auto& t : tracks) {
    uint32_t size = 0;
    get(in, size);
    t.resize(size);
    in.read(t.data(), size);
  }
  get(in, n);
  refs.resize(n);
  for (auto& r : refs) {
    uint32_t size = 0, phaseCount = 0;
    get(in, size);
    r.path.resize(size);
    in.read(r.path.data(), size);
    get(in, r.frameCount);
    get(in, phaseCount);
    r.phases.resize(phaseCount);
    for (size_t i = 0; i < r.phases.size(); ++i) {
      auto& p = r.phases[i];
      get(in, size);
      p.resize(size);
      in.read(reinterpret_cast<char*>(p.data()), std::streamsize(size * sizeof(ReferenceAnchor)));
      const int phase = i < phases.size() ? phases[i] : 0;
      for (ReferenceAnchor& a : p) a.place = referencePlace(a.place, phase);
    }
  }
  get(in, n);
  queries.resize(n);
  for (Query& q : queries) {
    uint32_t count = 0;
    get(in, q.track);
    get(in, q.kind);
    get(in, q.condition);
    get(in, count);
    q.anchors.resize(count);
    for (QueryAnchor& a : q.anchors) {
      int32_t frame = 0;
      get(in, frame);
      a.frame = frame;
      a.codes.resize(4 * kMaxNearest);
      in.read(reinterpret_cast<char*>(a.codes.data()), 4 * kMaxNearest);
    }
  }
  return static_cast<bool>(in) && !queries.empty();
}

// ---- the index in memory, for the scale run

class MemoryIndex final : public PostingReader {
 public:
  // postings: key << 32 | global frame, any order.
  explicit MemoryIndex(std::vector<uint64_t> postings) {
    std::sort(postings.begin(), postings.end());
    postings.erase(std::unique(postings.begin(), postings.end()), postings.end());
    frames_.reserve(postings.size());
    for (size_t i = 0; i < postings.size(); ++i) {
      const uint32_t key = static_cast<uint32_t>(postings[i] >> 32);
      if (keys_.empty() || keys_.back() != key) {
        keys_.push_back(key);
        starts_.push_back(i);
      }
      frames_.push_back(static_cast<uint32_t>(postings[i]));
    }
    starts_.push_back(postings.size());
  }
  PostingList postings(uint32_t key) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key) return {};
    size_t k = static_cast<size_t>(it - keys_.begin());
    return {frames_.data() + starts_[k], starts_[k + 1] - starts_[k]};
  }
  void refresh() override {}
  void counts(std::span<const uint32_t> keys, std::span<size_t> out) override {
    for (size_t i = 0; i < keys.size(); ++i) out[i] = postings(keys[i]).count;
  }
  void postings(std::span<const uint32_t> keys, std::span<PostingList> out) override {
    for (size_t i = 0; i < keys.size(); ++i) out[i] = postings(keys[i]);
  }
  size_t postingCount() const { return frames_.size(); }
  size_t keyCount() const { return keys_.size(); }

 private:
  std::vector<uint32_t> keys_;
  std::vector<size_t> starts_;
  std::vector<uint32_t> frames_;
};

void appendSong(std::vector<uint64_t>& all, std::vector<SongRecord>& songs, uint32_t& nextPlace,
                const std::string& path, uint32_t places, const std::vector<ReferenceAnchor>& anchors) {
  SongRecord song;
  song.id = static_cast<uint32_t>(songs.size() + 1);
  song.firstPlace = nextPlace;
  song.placeCount = places;
  song.path = path;
  for (const Posting& p : postingsOf(anchors))
    all.push_back(uint64_t(p.key) << 32 | (nextPlace + std::min(p.place, places)));
  nextPlace += places + 1;  // the store's spare place between songs
  songs.push_back(std::move(song));
}

// A distractor song of 2 to 6 minutes: blocks of about 8 s taken from random places of random indexed
// songs, at every phase; within a block, each anchor's segment s takes its code from the anchor s places
// later. So its codes, their mix of quiet and busy passages and their pairs come from the same music at
// the same places as real songs, but no real anchor is reproduced: it is a new song made of known
// material, like a remix, which is what makes a large catalogue hard.
std::vector<ReferenceAnchor> distractor(const std::vector<Reference>& refs, std::mt19937& random, uint32_t& places) {
  std::uniform_int_distribution<uint32_t> lengthOf(5000, 15000);
  std::uniform_int_distribution<size_t> songOf(0, refs.size() - 1);
  const uint32_t length = lengthOf(random);
  const uint32_t block = 344;
  std::vector<ReferenceAnchor> out;
  for (uint32_t at = 0; at + block <= length; at += block) {
    const Reference& r = refs[songOf(random)];
    if (r.frameCount <= block) continue;
    const uint32_t from = std::uniform_int_distribution<uint32_t>(0, r.frameCount - block)(random);
    for (const auto& phase : r.phases) {
      // Each anchor keeps its phase: the block moves by whole frames.
      const uint32_t fromPlace = from * kPlacesPerFrame, endPlace = (from + block) * kPlacesPerFrame;
      auto first = std::lower_bound(phase.begin(), phase.end(), fromPlace,
                                    [](const ReferenceAnchor& a, uint32_t f) { return a.place < f; });
      for (auto it = first; it != phase.end() && it->place < endPlace; ++it) {
        ReferenceAnchor a{at * kPlacesPerFrame + (it->place - fromPlace), {}};
        for (int s = 0; s < 4; ++s) {
          auto source = std::min(it + s, phase.end() - 1);
          a.codes[s] = source->codes[s];
        }
        out.push_back(a);
      }
    }
  }
  places = length * kPlacesPerFrame;
  return out;
}

// ---- matching and the table

struct Outcome {
  uint32_t song = 0;  // 0: no answer
  double at = 0;      // seconds of audio heard
  size_t keys = 0, postings = 0, anchors = 0;
  double busy = 0;   // CPU seconds of matching (the machine may be shared)
  size_t bytes = 0;  // the query's memory when it ended
};

// Counts the keys and postings the matcher reads.
class CountingReader final : public PostingReader {
 public:
  explicit CountingReader(PostingReader& inner) : inner_(inner) {}
  void refresh() override { inner_.refresh(); }
  void counts(std::span<const uint32_t> keys, std::span<size_t> out) override { inner_.counts(keys, out); }
  void postings(std::span<const uint32_t> keys, std::span<PostingList> out) override {
    inner_.postings(keys, out);
    keys_ += keys.size();
    for (const PostingList& l : out) postings_ += l.count;
  }
  void postingsWithin(uint32_t key, uint32_t low, uint32_t high, std::vector<uint32_t>& out) override {
    const size_t before = out.size();
    inner_.postingsWithin(key, low, high, out);
    ++keys_;
    postings_ += out.size() - before;
  }
  size_t keys_ = 0, postings_ = 0;

 private:
  PostingReader& inner_;
};

Outcome matchQuery(const Query& q, PostingReader& reader, const SongCatalogue& catalogue, const MatchSettings& settings,
                   int m, std::vector<Step>* steps = nullptr) {
  Outcome out;
  CountingReader counted(reader);
  QueryMatcher matcher(settings);
  const double start = threadCpuSeconds();
  for (const QueryAnchor& a : q.anchors) {
    auto codes = firstCodes(a, m);
    matcher.addAnchor(counted, catalogue, m, codes.data(), a.frame);
    ++out.anchors;
    if (steps) {
      // The lead and share that bind: by the lists read whole alone, or by all the evidence too.
      if (auto l = matcher.leader()) {
        float lead = l->shared - l->sharedRunnerUp, share = l->sharedRunnerUp / std::max(l->shared, 1e-6f);
        if (settings.leadByAllEvidence) {
          lead = std::min(lead, l->score - l->runnerUp);
          share = std::max(share, l->runnerUp / std::max(l->score, 1e-6f));
        }
        steps->push_back({l->songId, l->score - l->bar, lead, share, l->anchors, audioSecondsAt(a.frame), l->score,
                          l->bar, l->shared, l->sharedRunnerUp, l->runnerUp, static_cast<int>(matcher.anchors()), l->ways});
      }
      continue;
    }
    if (auto d = matcher.decision()) {
      out.song = d->songId;
      out.at = audioSecondsAt(a.frame);
      break;
    }
  }
  out.busy = threadCpuSeconds() - start;
  out.bytes = matcher.bytes();
  out.keys = counted.keys_;
  out.postings = counted.postings_;
  return out;
}

void report(const char* title, const std::vector<Query>& queries, const std::vector<Outcome>& outcomes,
            const std::vector<uint32_t>& songOfTrack, const std::vector<std::string>& tracks,
            const SongCatalogue& catalogue) {
  const auto conditions = benchConditions();
  std::printf("\n%s\n", title);
  std::printf("| condition | excerpts | right within 10 s | right within 30 s | wrong song | median s to a right answer |\n");
  std::printf("|---|---|---|---|---|---|\n");
  int allWrong = 0;
  for (size_t c = 0; c < conditions.size(); ++c) {
    int total = 0, right10 = 0, right30 = 0, wrong = 0;
    std::vector<double> times;
    for (size_t i = 0; i < queries.size(); ++i) {
      const Query& q = queries[i];
      if (q.kind != Indexed || q.condition != c) continue;
      ++total;
      const Outcome& o = outcomes[i];
      if (o.song == 0) continue;
      if (o.song == songOfTrack[q.track]) {
        ++right30;
        right10 += o.at <= 10.0;
        times.push_back(o.at);
      } else {
        ++wrong;
        const SongRecord* named = catalogue.songById(o.song);
        std::printf("  wrong: %s named as %s\n", tracks[q.track].c_str(), named ? named->path.c_str() : "?");
      }
    }
    allWrong += wrong;
    std::sort(times.begin(), times.end());
    std::printf("| %s | %d | %.1f %% | %.1f %% | %d | %.2f |\n", conditions[c].name.c_str(), total,
                100.0 * right10 / std::max(1, total), 100.0 * right30 / std::max(1, total), wrong,
                times.empty() ? 0.0 : times[times.size() / 2]);
  }
  int negatives = 0, answered = 0;
  for (uint32_t kind : {HeldOut, Speech, Noise}) {
    int n = 0, a = 0;
    for (size_t i = 0; i < queries.size(); ++i) {
      if (queries[i].kind != kind) continue;
      ++n;
      if (outcomes[i].song) {
        ++a;
        const SongRecord* named = catalogue.songById(outcomes[i].song);
        std::printf("  answered for %s excerpt %zu: %s\n", kKindNames[kind], i, named ? named->path.c_str() : "?");
      }
    }
    negatives += n;
    answered += a;
    std::printf("no answer expected, %s: %d excerpts, %d answered\n", kKindNames[kind], n, a);
  }
  size_t anchors = 0, keys = 0, postings = 0;
  double busy = 0;
  for (const Outcome& o : outcomes) anchors += o.anchors, keys += o.keys, postings += o.postings, busy += o.busy;
  std::printf("negatives: %d excerpts, %d answered; wrong songs named: %d\n", negatives, answered, allWrong);
  std::printf("matching: %zu anchors in %.2f CPU s (one thread): %.0f anchors/s, %.2f ms per query; %.1f keys and %.0f "
              "postings read per anchor, %.0f keys per query\n",
              anchors, busy, anchors / std::max(busy, 1e-9), 1000 * busy / std::max<size_t>(1, outcomes.size()),
              double(keys) / std::max<size_t>(1, anchors), double(postings) / std::max<size_t>(1, anchors),
              double(keys) / std::max<size_t>(1, outcomes.size()));
  size_t bytes = 0, mostBytes = 0;
  for (const Outcome& o : outcomes) bytes += o.bytes, mostBytes = std::max(mostBytes, o.bytes);
  std::printf("memory of a query when it ended: mean %.0f kB, max %.0f kB\n",
              bytes / 1e3 / std::max<size_t>(1, outcomes.size()), mostBytes / 1e3);
  std::fflush(stdout);
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--index") o.index = next();
    else if (a == "--reuse") o.reuse = true;
    else if (a == "--sweep") o.sweep = true;
    else if (a == "--trace") o.trace = next();
    else if (a == "--throughput") o.throughput = true;
    else if (a == "--query-step") o.queryStep = std::max(1, std::atoi(next()));
    else if (a == "--workers") o.workers = std::max(1, std::atoi(next()));
    else if (a == "--max-hits") o.match.maxHitsPerAnchor = std::strtoul(next(), nullptr, 10);
    else if (a == "--leader-ranges") o.match.rangeLeaders = std::atoi(next());
    else if (a == "--range-whole-song") o.match.rangeWholeSong = std::atoi(next()) != 0;
    else if (a == "--lead-by-all") o.match.leadByAllEvidence = std::atoi(next()) != 0;
    else if (a == "--chance-per-key") o.match.chancePerKey = std::atoi(next()) != 0;
    else if (a == "--max-votes") o.match.maxVoteEntries = std::strtoul(next(), nullptr, 10);
    else if (a == "--small") o.smallIndex = std::atoi(next()) != 0;
    else if (a == "--nearest") o.nearest = std::atoi(next());
    else if (a == "--speech") o.speech = std::atoi(next());
    else if (a == "--noise") o.noise = std::atoi(next());
    else if (a == "--scale") o.scaleHours = std::atof(next());
    else if (a == "--min-evidence") o.match.minEvidence = std::strtof(next(), nullptr);
    else if (a == "--per-anchor") o.match.perAnchor = std::strtof(next(), nullptr);
    else if (a == "--song-rate") o.match.perSongRate = std::atoi(next()) != 0;
    else if (a == "--rates") o.match.rateSteps = std::atoi(next());
    else if (a == "--rate-step") o.match.rateStep = std::strtof(next(), nullptr);
    else if (a == "--tolerance") o.match.tolerance = std::atoi(next());
    else if (a == "--margin") o.match.margin = std::strtof(next(), nullptr);
    else if (a == "--agreement-margin") o.match.agreementMargin = std::strtof(next(), nullptr);
    else if (a == "--lead") o.match.lead = std::strtof(next(), nullptr);
    else if (a == "--runner-up-share") o.match.maxRunnerUpShare = std::strtof(next(), nullptr);
    else if (a == "--min-anchors") o.match.minAnchors = std::atoi(next());
    else if (a == "--warmup-weight") o.match.warmupWeight = std::strtof(next(), nullptr);
    else if (a == "--cap-per-hour") o.match.maxPostingsPerHour = std::atof(next());
    else if (a == "--seed") o.seed = static_cast<unsigned>(std::strtoul(next(), nullptr, 10));
    else if (a == "--phase-subset") {
      std::stringstream list(next());
      for (std::string item; std::getline(list, item, ',');) o.phaseSubset.push_back(std::atoi(item.c_str()));
    } else if (a == "--phases") {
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
  return o.nearest >= 1 && o.nearest <= kMaxNearest;
}

// Text for the speech excerpts: any prose on the machine will do.
std::string proseFrom(std::mt19937& random) {
  static const std::string text = [] {
    std::ifstream in("/usr/share/common-licenses/GPL-3");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  if (text.size() < 2000) return "The quick brown fox jumps over the lazy dog. ";
  size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1000)(random);
  return text.substr(at, 900);
}

void makeQueries(const std::vector<std::string>& tracks, const Options& o, IndexStore& store,
                 std::vector<Reference>& refs, std::vector<Query>& queries, std::vector<bool>& usable) {
  std::mt19937 random(o.seed);
  const auto conditions = benchConditions();
  const size_t excerptLength = static_cast<size_t>(kExcerptSeconds * kRate);
  double indexedSeconds = 0, fingerprintSeconds = 0, storeSeconds = 0;
  size_t kept = 0;
  usable.assign(tracks.size(), false);
  for (size_t t = 0; t < tracks.size(); ++t) {
    std::vector<float> samples;
    std::string error;
    std::fprintf(stderr, "\r%zu/%zu", t + 1, tracks.size());
    if (decodeAudioFile(tracks[t], samples, error) != 0 || samples.size() < kMinTrackSeconds * kRate) continue;
    // warzone2100's menu.opus is the same recording as its menu_enhanced.opus: no stranger to the index.
    if (tracks[t].find("warzone2100/music/menu.opus") != std::string::npos) continue;
    usable[t] = true;
    const bool indexed = kept++ % 5 != 4;
    if (indexed) {
      Reference ref;
      ref.path = tracks[t];
      ref.frameCount = static_cast<uint32_t>(samples.size() / kHopSize);
      auto start = Clock::now();
      std::vector<ReferenceAnchor> all;
      for (int phase : o.phases) {
        ref.phases.push_back(referenceAnchors(samples, {phase}));
        all.insert(all.end(), ref.phases.back().begin(), ref.phases.back().end());
      }
      auto postings = postingsOf(all);
      auto middle = Clock::now();
      SongRecord song;
      song.path = tracks[t];
      song.placeCount = ref.places();  // as a run read back from its file has it
      readTags(tracks[t], song);
      store.addSong(song, std::move(postings));
      fingerprintSeconds += seconds(middle - start);
      storeSeconds += seconds(Clock::now() - middle);
      indexedSeconds += samples.size() / double(kRate);
      refs.push_back(std::move(ref));
    }
    const size_t offset = std::uniform_int_distribution<size_t>(0, samples.size() - size_t(excerptLength * 1.03))(random);
    for (size_t c = 0; c < conditions.size(); ++c) {
      std::vector<float> excerpt;
      if (!makeExcerpt(samples, offset, excerptLength, conditions[c], random, excerpt)) {
        std::fprintf(stderr, "\ncannot make the %s excerpt of %s\n", conditions[c].name.c_str(), tracks[t].c_str());
        continue;
      }
      queries.push_back({uint32_t(t), indexed ? Indexed : HeldOut, uint32_t(c), clientAnchors(excerpt)});
    }
  }
  std::fprintf(stderr, "\n");
  std::printf("indexing: %.2f h of audio; fingerprinting at %zu phases %.0fx real time, storing %.0fx, together "
              "%.0fx (decoding excluded)\n",
              indexedSeconds / 3600, o.phases.size(), indexedSeconds / std::max(fingerprintSeconds, 1e-9),
              indexedSeconds / std::max(storeSeconds, 1e-9),
              indexedSeconds / std::max(fingerprintSeconds + storeSeconds, 1e-9));

  const char* const voices[] = {"en", "en-us", "de", "fr", "es", "it", "pt", "nl", "pl", "sv"};
  for (int i = 0; i < o.speech; ++i) {
    std::vector<float> speech;
    const std::string voice = voices[i % std::size(voices)];
    if (!speak(voice, 130 + (i * 37) % 90, proseFrom(random), speech) || speech.empty()) {
      std::fprintf(stderr, "espeak-ng failed (install espeak-ng)\n");
      break;
    }
    speech.resize(excerptLength, 0.0f);
    // Every other one spoken in a noisy room.
    const Condition& c = conditions[i % 2 == 0 ? 0 : 2];
    if (c.change != Change::None) addNoise(speech, true, c.amount, random);
    queries.push_back({0, Speech, uint32_t(i % 2 == 0 ? 0 : 2), clientAnchors(speech)});
  }
  for (int i = 0; i < o.noise; ++i)
    queries.push_back({0, Noise, 0, clientAnchors(noiseExcerpt(i, excerptLength, random))});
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
      perQuery[q].push_back({client, codesDatagram(session.data() + 4, o.nearest, firstCodes(a, o.nearest), a.frame)});
    }
  }
  for (size_t round = 0;; ++round) {
    bool any = false;
    for (auto& list : perQuery)
      if (round < list.size()) sends.push_back(list[round]), any = true;
    if (!any) break;
  }
  const double residentBefore = residentBytes();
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
  std::printf("  memory of the %zu sessions left open at the end: %.0f MB resident, %.0f kB per session\n",
              handler.sessionCount(), (residentBytes() - residentBefore) / 1e6,
              (residentBytes() - residentBefore) / 1e3 / std::max<size_t>(1, handler.sessionCount()));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) {
    std::fprintf(stderr, "usage: bench_identification [--index DIR] [--reuse] [--nearest 1..3] [--seed N] "
                         "[--speech N] [--noise N] [--scale HOURS] [--phases P,..] FOLDER...\n");
    return 2;
  }
  std::vector<std::string> tracks;
  std::vector<Reference> refs;
  std::vector<Query> queries;
  const std::string runFile = o.index + "-run.bin";
  const bool reused = o.reuse && loadRun(runFile, o.phases, tracks, refs, queries);
  if (!reused) {
    if (o.folders.empty()) {
      std::fprintf(stderr, "give the music folders (bench/service/fetch-music.sh prints them)\n");
      return 2;
    }
    // The codebooks were trained on Wesnoth's music: it must not be part of the evaluation.
    tracks = findTracks(o.folders);
    std::erase_if(tracks, [](const std::string& t) { return t.find("/wesnoth/") != std::string::npos; });
  }
  std::filesystem::remove_all(o.index);
  LmdbIndexStore store(o.index, LmdbIndexStore::Mode::ReadWrite);
  std::vector<bool> usable;
  if (!reused) {
    makeQueries(tracks, o, store, refs, queries, usable);
    saveRun(runFile, tracks, refs, queries);
  } else {
    if (!o.phaseSubset.empty()) {
      // Fewer hop phases indexed: keep the chosen ones of those stored.
      for (Reference& r : refs) {
        std::vector<std::vector<ReferenceAnchor>> kept;
        for (int i : o.phaseSubset)
          if (i >= 0 && static_cast<size_t>(i) < r.phases.size()) kept.push_back(r.phases[i]);
        r.phases = std::move(kept);
      }
    }
    // The same reference anchors, filed anew: what is indexed may have changed since.
    double audio = 0, busy = 0;
    for (const Reference& r : refs) {
      std::vector<ReferenceAnchor> all;
      for (const auto& p : r.phases) all.insert(all.end(), p.begin(), p.end());
      SongRecord song;
      song.path = r.path;
      song.placeCount = r.places();
      readTags(r.path, song);
      auto start = Clock::now();
      store.addSong(song, postingsOf(all));
      busy += seconds(Clock::now() - start);
      audio += r.frameCount * double(kHopSize) / kRate;
    }
    std::printf("indexing again from the stored anchors: storing %.0fx real time\n", audio / std::max(busy, 1e-9));
  }
  if (o.queryStep > 1) {
    std::vector<Query> kept;
    for (size_t i = 0; i < queries.size(); i += o.queryStep) kept.push_back(std::move(queries[i]));
    queries = std::move(kept);
  }
  SongCatalogue catalogue(store.songs());
  const double hours = catalogue.hours();
  size_t heldOut = 0;
  for (const Query& q : queries) heldOut += q.kind == HeldOut && q.condition == 0;
  std::printf("music: %zu songs indexed (%.2f h), %zu kept out; %zu excerpts\n", catalogue.size(), hours, heldOut,
              queries.size());
  {
    const std::string compacted = o.index + "-compact";
    std::filesystem::remove_all(compacted);
    store.compactInto(compacted);
    LmdbIndexStore copy(compacted, LmdbIndexStore::Mode::ReadOnly);
    size_t postings = 0;
    for (const auto& r : refs)
      for (const auto& p : r.phases) postings += p.size() * kPostingsPerAnchor;
    std::printf("index: %.2f MB on disk, compacted %.2f MB = %.2f MB per hour; %.0f postings per hour (%.2f bytes "
                "each on disk)\n",
                store.sizeOnDisk() / 1e6, copy.sizeOnDisk() / 1e6, copy.sizeOnDisk() / 1e6 / hours, postings / hours,
                double(copy.sizeOnDisk()) / std::max<size_t>(1, postings));
  }

  std::map<std::string, uint32_t> idByPath;
  for (const auto& song : store.songs()) idByPath[song.path] = song.id;
  std::vector<uint32_t> songOfTrack(tracks.size(), 0);
  for (size_t t = 0; t < tracks.size(); ++t)
    if (auto it = idByPath.find(tracks[t]); it != idByPath.end()) songOfTrack[t] = it->second;

  const MatchSettings settings = o.match.scaledFor(hours);
  if (o.smallIndex) {
    IndexStore::Reader storeReader(store);
    PostingReader& lookup = storeReader.batch();
    std::vector<Outcome> outcomes;
    for (const Query& q : queries) outcomes.push_back(matchQuery(q, lookup, catalogue, settings, o.nearest));
    char title[200];
    std::snprintf(title, sizeof title, "index of %.1f h (LMDB), m = %d:", hours, o.nearest);
    report(title, queries, outcomes, songOfTrack, tracks, catalogue);
    if (o.sweep) {
      std::vector<std::vector<Step>> steps(queries.size());
      for (size_t i = 0; i < queries.size(); ++i) matchQuery(queries[i], lookup, catalogue, settings, o.nearest, &steps[i]);
      sweep(queries, steps, songOfTrack, settings, tracks, catalogue);
      if (!o.trace.empty()) writeTrace(o.trace + "-small.txt", queries, steps, songOfTrack);
    }
  }
  if (o.throughput) {
    measureThroughput(store, queries, o, 0);
    measureThroughput(store, queries, o, o.workers);
  }

  if (o.scaleHours > hours) {
    std::mt19937 random(o.seed + 1);
    std::vector<uint64_t> all;
    std::vector<SongRecord> songs;
    uint32_t nextFrame = 0;
    std::vector<uint32_t> scaledSongOf(tracks.size(), 0);
    std::map<std::string, uint32_t> scaledIdByPath;
    for (const Reference& r : refs) {
      std::vector<ReferenceAnchor> anchors;
      for (const auto& p : r.phases) anchors.insert(anchors.end(), p.begin(), p.end());
      appendSong(all, songs, nextFrame, r.path, r.places(), anchors);
      scaledIdByPath[r.path] = songs.back().id;
    }
    for (size_t t = 0; t < tracks.size(); ++t)
      if (auto it = scaledIdByPath.find(tracks[t]); it != scaledIdByPath.end()) scaledSongOf[t] = it->second;
    const double placeHours = double(kHopSize) / kPlacesPerFrame / kRate / 3600;
    auto start = Clock::now();
    while (nextFrame * placeHours < o.scaleHours) {
      uint32_t places = 0;
      auto anchors = distractor(refs, random, places);
      appendSong(all, songs, nextFrame, "distractor " + std::to_string(songs.size() + 1), places, anchors);
    }
    MemoryIndex index(std::move(all));
    SongCatalogue big(songs);
    std::printf("\nscale: %zu songs, %.0f h, %zu postings (%.0f per hour) under %zu keys: %.1f postings = %.0f bytes "
                "per posting list; built in memory in %.0f s\n",
                songs.size(), big.hours(), index.postingCount(), index.postingCount() / big.hours(), index.keyCount(),
                double(index.postingCount()) / index.keyCount(), 4.0 * index.postingCount() / index.keyCount(),
                seconds(Clock::now() - start));
    PostingReader& lookup = index;
    const MatchSettings scaled = o.match.scaledFor(big.hours());
    std::vector<Outcome> outcomes;
    for (const Query& q : queries) outcomes.push_back(matchQuery(q, lookup, big, scaled, o.nearest));
    char title[200];
    std::snprintf(title, sizeof title, "index of %.0f h (in memory: the indexed songs and distractors), m = %d:",
                  big.hours(), o.nearest);
    report(title, queries, outcomes, scaledSongOf, tracks, big);
    if (o.sweep) {
      std::vector<std::vector<Step>> steps(queries.size());
      for (size_t i = 0; i < queries.size(); ++i) matchQuery(queries[i], lookup, big, scaled, o.nearest, &steps[i]);
      sweep(queries, steps, scaledSongOf, scaled, tracks, big);
      if (!o.trace.empty()) writeTrace(o.trace + "-scale.txt", queries, steps, scaledSongOf);
    }
  }
  return 0;
}
