#include "IdentificationCalibration.h"

#include "BenchAudio.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

namespace soniqa::bench {

using service::MatchSettings;
using service::SongCatalogue;
using service::SongRecord;

namespace {

// What a decision rule gives on the recorded steps, printed as the rest of a table row: right within
// 10 s per condition, wrong songs and the median seconds of clean excerpts, each indexed excerpt
// answered at its first step that `passes`.
template <typename Passes>
void printRuleResults(const std::vector<Query>& queries, const std::vector<std::vector<Step>>& steps,
                      const std::vector<uint32_t>& songOfTrack, size_t conditionCount, Passes passes) {
  std::vector<int> right(conditionCount), total(conditionCount);
  int wrong = 0;
  std::vector<double> times;
  for (size_t i = 0; i < queries.size(); ++i) {
    const Query& q = queries[i];
    if (q.kind != Indexed) continue;
    ++total[q.condition];
    const auto hit = std::find_if(steps[i].begin(), steps[i].end(), passes);
    if (hit == steps[i].end()) continue;
    if (hit->song != songOfTrack[q.track]) {
      ++wrong;
    } else if (hit->at <= 10.0) {
      ++right[q.condition];
      if (q.condition == 0) times.push_back(hit->at);
    }
  }
  std::sort(times.begin(), times.end());
  for (size_t c = 0; c < conditionCount; ++c) std::printf(" %5.1f", 100.0 * right[c] / std::max(1, total[c]));
  std::printf(" | %3d | %.2f\n", wrong, times.empty() ? 0.0 : times[times.size() / 2]);
}

// Calibration of the lower margin of windows whose agreeing anchors are most of those heard (the ways counted
// twice), the full margin held at the configured one: the negatives that came closest by it, and what
// an agreement margin just above the highest gives.
void calibrateAgreement(const std::vector<Query>& queries, const std::vector<std::vector<Step>>& steps,
                        const std::vector<uint32_t>& songOfTrack, const MatchSettings& base,
                        const std::vector<std::string>& tracks) {
  const auto conditions = benchConditions();
  const auto leads = [&](const Step& st) {
    return st.lead >= base.lead && st.share <= base.maxRunnerUpShare && st.anchors >= base.minAnchors;
  };
  std::vector<std::pair<float, size_t>> closest;
  for (size_t i = 0; i < queries.size(); ++i) {
    if (queries[i].kind == Indexed) continue;
    float worst = -1e9f;
    for (const Step& st : steps[i])
      if (leads(st)) worst = std::max(worst, st.excess - st.ways);
    closest.push_back({worst, i});
  }
  std::sort(closest.rbegin(), closest.rend());
  for (size_t k = 0; k < std::min<size_t>(3, closest.size()); ++k) {
    const Query& q = queries[closest[k].second];
    std::printf("closest negative by agreement: %.1f beyond the bar and the ways again, %s %s\n", closest[k].first,
                kKindNames[q.kind], q.kind == HeldOut ? tracks[q.track].c_str() : "");
  }
  const float worst = closest.empty() ? 0 : closest[0].first;
  std::printf("agreement margin (margin %.1f) | right within 10 s per condition | wrong | median s clean\n", base.margin);
  for (float agreement : {worst + 1.0f, worst + 4.0f, worst + 10.0f}) {
    std::printf("%6.1f |", agreement);
    printRuleResults(queries, steps, songOfTrack, conditions.size(), [&](const Step& st) {
      return leads(st) && st.excess >= std::min(base.margin, agreement + st.ways);
    });
  }
}

}  // namespace

// Calibration on the same votes: for each lead, the highest evidence beyond the bar that any excerpt
// with no answer expected reached (with that lead), and what a margin just above it would give alone
// (without the lower margin of windows that agree throughout, calibrated after it).
void sweep(const std::vector<Query>& queries, const std::vector<std::vector<Step>>& steps,
           const std::vector<uint32_t>& songOfTrack, const MatchSettings& base,
           const std::vector<std::string>& tracks, const SongCatalogue& catalogue) {
  const auto conditions = benchConditions();
  // The negatives that came closest (with the configured lead and share), to see what they are.
  std::vector<std::pair<float, size_t>> closest;
  for (size_t i = 0; i < queries.size(); ++i) {
    if (queries[i].kind == Indexed) continue;
    float worst = -1e9f;
    for (const Step& st : steps[i])
      if (st.lead >= base.lead && st.share <= base.maxRunnerUpShare && st.anchors >= base.minAnchors)
        worst = std::max(worst, st.excess);
    closest.push_back({worst, i});
  }
  std::sort(closest.rbegin(), closest.rend());
  for (size_t k = 0; k < std::min<size_t>(5, closest.size()); ++k) {
    const Query& q = queries[closest[k].second];
    const SongRecord* named = nullptr;
    for (const Step& st : steps[closest[k].second])
      if (st.excess == closest[k].first) named = catalogue.songById(st.song);
    std::printf("closest negative: %.1f beyond the bar, %s %s, taken for %s\n", closest[k].first, kKindNames[q.kind],
                q.kind == HeldOut ? tracks[q.track].c_str() : "", named ? named->path.c_str() : "?");
  }
  std::printf("\ncalibration: lead | highest excess of a negative | margin | right within 10 s per condition | "
              "wrong | median s clean\n");
  for (float lead : {0.f, 3.f, 6.f, 10.f, 15.f}) {
    float worst = -1e9f;
    for (size_t i = 0; i < queries.size(); ++i) {
      if (queries[i].kind == Indexed) continue;
      for (const Step& st : steps[i])
        if (st.lead >= lead && st.share <= base.maxRunnerUpShare && st.anchors >= base.minAnchors)
          worst = std::max(worst, st.excess);
    }
    for (float margin : {worst + 1.0f, worst + 4.0f}) {
      std::printf("%4.1f | %6.1f | %6.1f |", lead, worst, margin);
      printRuleResults(queries, steps, songOfTrack, conditions.size(), [&](const Step& st) {
        return st.excess >= margin && st.lead >= lead && st.share <= base.maxRunnerUpShare &&
               st.anchors >= base.minAnchors;
      });
    }
  }
  calibrateAgreement(queries, steps, songOfTrack, base, tracks);
  std::fflush(stdout);
}

void writeTrace(const std::string& file, const std::vector<Query>& queries, const std::vector<std::vector<Step>>& steps,
                const std::vector<uint32_t>& songOfTrack) {
  std::ofstream out(file);
  for (size_t i = 0; i < queries.size(); ++i) {
    const Query& q = queries[i];
    const uint32_t truth = q.kind == Indexed ? songOfTrack[q.track] : 0;
    for (const Step& st : steps[i])
      out << i << ' ' << q.kind << ' ' << q.condition << ' ' << truth << ' ' << st.at << ' ' << st.song << ' '
          << st.score << ' ' << st.bar << ' ' << st.shared << ' ' << st.sharedRunnerUp << ' ' << st.runnerUp << ' '
          << st.anchors << ' ' << st.queryAnchors << ' ' << st.ways << '\n';
  }
}


}  // namespace soniqa::bench
