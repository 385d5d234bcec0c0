#include "identifier/fingerprint/Codebook.h"

#include "identifier/fingerprint/CodebookData.h"

#include <limits>

namespace soniqa {

const float* codebook(int which) { return which == 0 ? kCodebookData0 : kCodebookData1; }

namespace {

double squaredDistance(const float* a, const float* b) {
  double sum = 0.0;
  for (int j = 0; j < kCodeDimensions; ++j) {
    double difference = double(a[j]) - double(b[j]);
    sum += difference * difference;
  }
  return sum;
}

// Inserts (distance, index) into the sorted list at the first place whose distance is strictly
// larger, so an equal distance lands after the one already kept (lower index first).
void insertCandidate(double distance, int index, int m, uint8_t* codes, double* distances) {
  int p = 0;
  while (p < m && !(distance < distances[p])) ++p;
  if (p == m) return;
  for (int q = m - 1; q > p; --q) {
    codes[q] = codes[q - 1];
    distances[q] = distances[q - 1];
  }
  distances[p] = distance;
  codes[p] = static_cast<uint8_t>(index);
}

}  // namespace

void nearestCodes(const float* segment, const float* book, int m, uint8_t* outCodes, double* outDistances) {
  if (m < 1) return;
  for (int p = 0; p < m; ++p) {
    outCodes[p] = 0;
    outDistances[p] = std::numeric_limits<double>::max();
  }
  for (int i = 0; i < kCodeVectors; ++i) {
    double d = squaredDistance(segment, book + i * kCodeDimensions);
    insertCandidate(d, i, m, outCodes, outDistances);
  }
}

void quantiseAnchor(const float* segments, int m, uint8_t* codes, double* distances) {
  for (int q = 0; q < 4; ++q) {
    nearestCodes(segments + q * kCodeDimensions, codebook(q == 0 ? 0 : 1), m, codes + q * m, distances + q * m);
  }
}

}  // namespace soniqa
