/*
 * Holds the codebook tables and the searches over them to slow references written out in the
 * tests. A codebook is one flat run of floats, vector i starting at i * kCodeDimensions, and a
 * search fills m codes with their distances, nearest first. The tests go from the table's bytes,
 * through the search on shipped and handmade books, to the vector forms of the distance loop and
 * the quantising of a whole anchor. Distances are mostly compared exactly, so a change in the
 * order or precision of the arithmetic fails here even where the codes stay the same.
 */
#include "identifier/fingerprint/Codebook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace soniqa {
namespace {

// Marks a slot without a code: nearestCodes must leave it where it runs out of vectors, and the
// plain search below starts its list with it so that ordinary distances sort in front.
constexpr double kLargest = std::numeric_limits<double>::max();

// Squared Euclidean distance, with no root taken. Components are widened to double before the
// subtraction and the terms added from j = 0 upwards; floating-point sums depend on that order,
// and the exact comparisons below rely on it.
double distance(const float* a, const float* b) {
  double sum = 0;
  for (int j = 0; j < 64; ++j) sum += (double(a[j]) - b[j]) * (double(a[j]) - b[j]);
  return sum;
}

TEST(Codebooks, CompiledTableIsTheGeneratedFile) {
  std::ifstream file(LIRANO_SOURCE_DIR "/identifier/fingerprint/codebooks.bin", std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  // One book is 256 vectors of 64 four-byte floats, so 65536 bytes, and the file holds both back
  // to back. A file that cannot be opened gives an empty vector, which must stop the test here
  // before memcmp reads past its end.
  ASSERT_EQ(bytes.size(), 2u * 65536u);
  EXPECT_EQ(std::memcmp(bytes.data(), codebook(0), 65536), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 65536, codebook(1), 65536), 0);
}

TEST(Codebooks, CheckValuesAndZeroMeanVectors) {
  const float expected0[4] = {0.0531015173f, 0.272737771f, 0.518647492f, 0.115986787f};
  const float expected1[4] = {-0.258868694f, -0.0302720163f, -0.00275719026f, -0.85479641f};
  for (int j = 0; j < 4; ++j) {
    // Exact equality works because nine significant digits are enough to identify a float.
    EXPECT_EQ(codebook(0)[j], expected0[j]);
    EXPECT_EQ(codebook(1)[j], expected1[j]);
  }
  for (int which = 0; which < 2; ++which) {
    for (int i = 0; i < kCodeVectors; ++i) {
      const float* v = codebook(which) + i * kCodeDimensions;
      double sum = 0;
      for (int j = 0; j < kCodeDimensions; ++j) {
        ASSERT_TRUE(std::isfinite(v[j]));
        ASSERT_LT(std::fabs(v[j]), 4.0f);
        sum += v[j];
      }
      ASSERT_NEAR(sum / kCodeDimensions, 0.0, 1e-6) << which << ":" << i;
    }
  }
  // Catches both numbers leading to the same table, which the mean and range checks above would
  // let through.
  EXPECT_NE(std::memcmp(codebook(0), codebook(1), 65536), 0);
}

TEST(NearestCodes, ACodeVectorItselfComesFirstAtDistanceZero) {
  for (int which = 0; which < 2; ++which) {
    // The first, an inner and the last index, so that a loop ending one vector early or late
    // shows.
    for (int index : {0, 17, 255}) {
      const float* segment = codebook(which) + index * kCodeDimensions;
      uint8_t codes[3];
      double distances[3];
      nearestCodes(segment, codebook(which), 3, codes, distances);
      EXPECT_EQ(codes[0], index);
      EXPECT_EQ(distances[0], 0.0);
      EXPECT_LE(distances[1], distances[2]);
      EXPECT_EQ(distances[1], distance(segment, codebook(which) + codes[1] * kCodeDimensions));
      uint8_t single;
      double singleDistance;
      nearestCodes(segment, codebook(which), 1, &single, &singleDistance);
      EXPECT_EQ(single, index);
    }
  }
}

// A codebook whose vectors are all far from the zero segment, except some at chosen distances.
std::vector<float> farCodebook() { return std::vector<float>(size_t(kCodebookFloats), 10.0f); }
// Alternating signs keep the vector's mean at zero, and its squared distance to the zero segment
// is 64 * value * value whatever the sign of value: 16 for 0.5 and -0.5, 4 for 0.25, against 6400
// for the untouched vectors of 10.
void setVector(std::vector<float>& book, int index, float value) {
  for (int j = 0; j < kCodeDimensions; ++j) book[size_t(index) * kCodeDimensions + j] = (j % 2 ? value : -value);
}

TEST(NearestCodes, EqualDistancesListTheLowerIndexFirst) {
  auto book = farCodebook();
  setVector(book, 200, 0.5f);
  setVector(book, 9, -0.5f);  // same distance as 200
  setVector(book, 5, 0.5f);   // same again
  setVector(book, 100, 0.25f);
  std::vector<float> segment(kCodeDimensions, 0.0f);
  uint8_t codes[4];
  double distances[4];
  nearestCodes(segment.data(), book.data(), 4, codes, distances);
  EXPECT_EQ(std::vector<int>(codes, codes + 4), (std::vector<int>{100, 5, 9, 200}));
  EXPECT_EQ(distances[1], distances[3]);
  EXPECT_DOUBLE_EQ(distances[0], 64 * 0.0625);
}

TEST(NearestCodes, MoreThan256LeavesTheRestEmpty) {
  std::vector<float> segment(codebook(1) + 40 * kCodeDimensions, codebook(1) + 41 * kCodeDimensions);
  segment[0] += 0.01f;
  const int m = 300;
  // Prefilled with values that the checks on the tail reject, so slots 256 to 299 pass only if the
  // search writes them.
  std::vector<uint8_t> codes(m, 77);
  std::vector<double> distances(m, -1.0);
  nearestCodes(segment.data(), codebook(1), m, codes.data(), distances.data());
  std::vector<bool> seen(256, false);
  for (int p = 0; p < 256; ++p) {
    seen[codes[p]] = true;
    EXPECT_EQ(distances[p], distance(segment.data(), codebook(1) + codes[p] * kCodeDimensions));
    if (p > 0) EXPECT_LE(distances[p - 1], distances[p]);
  }
  // 256 slots holding 256 different codes means that each vector is listed exactly once.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
  EXPECT_EQ(codes[0], 40);
  for (int p = 256; p < m; ++p) {
    EXPECT_EQ(codes[p], 0);
    EXPECT_EQ(distances[p], kLargest);
  }
}

// The codes and distances, bit for bit, of the plain search: one distance after the other, each summed
// in dimension order, kept in a sorted list (what every client has computed).
TEST(NearestCodes, SameCodesAndDistancesAsThePlainSearch) {
  // A fixed seed repeats the same rounds on each run, so a round number in a failure message can
  // be reproduced.
  std::mt19937 random(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // The shipped codebooks, and one of the caller's own.
  std::vector<float> ownBook(kCodebookFloats);
  for (float& v : ownBook) v = normal(random);
  for (int round = 0; round < 600; ++round) {
    // Each book gets 200 of the 600 rounds. The cycles of 3 (book), 4 (kind of segment) and 5
    // (scale) share no factor, so every book meets every combination.
    const float* book = round % 3 == 2 ? ownBook.data() : codebook(round % 3);
    std::vector<float> segment(kCodeDimensions);
    // Random segments of several scales, and segments just beside a code vector (close calls).
    const float scale = round % 4 == 3 ? 1e-3f : 0.3f * (1 + round % 5);
    const float* near = round % 4 == 0 ? book + (round % 256) * kCodeDimensions : nullptr;
    for (int j = 0; j < kCodeDimensions; ++j) segment[j] = (near ? near[j] : 0.0f) + scale * normal(random);
    for (int m : {1, 2, 3, 7}) {
      std::vector<uint8_t> expectedCodes(m, 0), codes(m, 0);
      std::vector<double> expected(m, kLargest), got(m);
      for (int i = 0; i < kCodeVectors; ++i) {
        const double d = distance(segment.data(), book + i * kCodeDimensions);
        // Finds the first entry that is strictly farther than d. An equal one is passed over, and
        // since i rises, the lower index stays in front: with 4, 16, kLargest in the list, another
        // 16 goes to p = 2.
        int p = 0;
        while (p < m && !(d < expected[p])) ++p;
        if (p == m) continue;
        // Shifts from the back so that each entry is copied before it is overwritten; the last one
        // drops out.
        for (int q = m - 1; q > p; --q) expected[q] = expected[q - 1], expectedCodes[q] = expectedCodes[q - 1];
        expected[p] = d;
        expectedCodes[p] = static_cast<uint8_t>(i);
      }
      nearestCodes(segment.data(), book, m, codes.data(), got.data());
      ASSERT_EQ(codes, expectedCodes) << "round " << round << " m " << m;
      // Comparing bytes is stricter than ==, which would accept -0.0 for 0.0.
      for (int p = 0; p < m; ++p)
        ASSERT_EQ(std::memcmp(&got[p], &expected[p], sizeof(double)), 0) << "round " << round << " m " << m << " p " << p;
    }
  }
}

// Every vector form this machine has gives the plain form's distances bit for bit, on the shipped
// codebooks and (where the form takes any book) on one of the caller's own: segments at a code vector,
// just beside one, halfway between two, far out, tiny, zero, and with the extreme values of a segment.
TEST(CodebookDistances, EveryFormOfThisMachineGivesThePlainDistances) {
  std::mt19937 random(23);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> ownBook(kCodebookFloats);
  for (float& v : ownBook) v = normal(random);
  const std::vector<const float*> books = {codebook(0), codebook(1), ownBook.data()};
  std::vector<std::vector<float>> segments;
  for (const float* book : books) {
    const float* a = book + 7 * kCodeDimensions;
    const float* b = book + 201 * kCodeDimensions;
    std::vector<float> at(a, a + kCodeDimensions), beside = at, halfway(kCodeDimensions), far(kCodeDimensions),
        tiny(kCodeDimensions), extreme(kCodeDimensions);
    for (int j = 0; j < kCodeDimensions; ++j) {
      beside[j] += 1e-6f * normal(random);
      // Equally far from a and b but for rounding, so a difference in the last bit could change
      // which of them wins.
      halfway[j] = 0.5f * (a[j] + b[j]);
      far[j] = 40.0f * normal(random);
      tiny[j] = 1e-30f * normal(random);
      extreme[j] = j % 2 ? 3e4f : -3e4f;
    }
    // Seven segments for each of three books, and 50 random ones below, make 71. All of them are
    // run against all books, not just the one they were built from.
    segments.insert(segments.end(), {at, beside, halfway, far, tiny, extreme, std::vector<float>(kCodeDimensions, 0.0f)});
  }
  for (int r = 0; r < 50; ++r) {
    segments.emplace_back(kCodeDimensions);
    for (float& v : segments.back()) v = 0.3f * (1 + r % 5) * normal(random);
  }
  const std::vector<DistanceForm> forms = distanceFormsOfThisMachine();
  // Plain is the reference, so it has to be listed on every machine, and first.
  ASSERT_EQ(forms.front(), DistanceForm::Plain);
  for (DistanceForm form : forms) {
    for (size_t b = 0; b < books.size(); ++b) {
      for (size_t s = 0; s < segments.size(); ++s) {
        double expected[kCodeVectors], got[kCodeVectors];
        ASSERT_TRUE(computeDistances(DistanceForm::Plain, segments[s].data(), books[b], expected));
        const bool interleaved = form == DistanceForm::InterleavedAvx || form == DistanceForm::InterleavedAvx512;
        const bool took = computeDistances(form, segments[s].data(), books[b], got);
        // The interleaved forms must refuse the caller's own book (b == 2) by returning false, and
        // every other form must take all three books. Accepting a book or refusing it wrongly
        // fails here, before got is read.
        ASSERT_EQ(took, !interleaved || b < 2) << "form " << int(form) << " book " << b;
        if (!took) continue;
        ASSERT_EQ(std::memcmp(got, expected, sizeof got), 0) << "form " << int(form) << " book " << b << " segment " << s;
      }
    }
  }
}

// All four segments are the same vector, number 3 of codebook 1, so any difference in the results
// comes from the codebook used. Results lie segment by segment, m apart: with m = 2, segment 3
// starts at slot 6.
TEST(QuantiseAnchor, SegmentZeroUsesCodebookZeroAndTheOthersCodebookOne) {
  const float* vector3 = codebook(1) + 3 * kCodeDimensions;
  std::vector<float> segments;
  for (int s = 0; s < 4; ++s) segments.insert(segments.end(), vector3, vector3 + kCodeDimensions);
  const int m = 2;
  uint8_t codes[4 * m];
  double distances[4 * m];
  quantiseAnchor(segments.data(), m, codes, distances);
  uint8_t expected0[m];
  double expectedDistances0[m];
  nearestCodes(vector3, codebook(0), m, expected0, expectedDistances0);
  EXPECT_EQ(codes[0], expected0[0]);
  EXPECT_EQ(codes[1], expected0[1]);
  // Codebook 1 would have given exactly 0 here, so a positive distance shows that segment 0 was
  // not looked up there.
  EXPECT_GT(distances[0], 0.0);
  for (int s = 1; s < 4; ++s) {
    EXPECT_EQ(codes[s * m], 3);
    EXPECT_EQ(distances[s * m], 0.0);
  }
}

}  // namespace
}  // namespace soniqa
