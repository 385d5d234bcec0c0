#include "identifier/fingerprint/Codebook.h"

#include "identifier/fingerprint/CodebookData.h"

#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SONIQA_CODEBOOK_SIMD 1
#endif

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

// The squared distances of the segment to all code vectors. The vector forms below compute several
// code vectors side by side, one per lane, each lane with exactly the scalar sequence of operations
// (difference in double, square, add in dimension order, no fused multiply-add), so that the
// distances are bit for bit those of squaredDistance: the client and the service must agree on them.
void allDistancesScalar(const float* segment, const float* book, double* out) {
  for (int i = 0; i < kCodeVectors; ++i) out[i] = squaredDistance(segment, book + i * kCodeDimensions);
}

#ifdef SONIQA_CODEBOOK_SIMD
void allDistancesSse2(const float* segment, const float* book, double* out) {
  for (int i = 0; i < kCodeVectors; i += 4) {
    const float* r0 = book + i * kCodeDimensions;
    __m128d sum01 = _mm_setzero_pd(), sum23 = _mm_setzero_pd();
    for (int j = 0; j < kCodeDimensions; j += 4) {
      __m128 x[4] = {_mm_loadu_ps(r0 + j), _mm_loadu_ps(r0 + kCodeDimensions + j),
                     _mm_loadu_ps(r0 + 2 * kCodeDimensions + j), _mm_loadu_ps(r0 + 3 * kCodeDimensions + j)};
      _MM_TRANSPOSE4_PS(x[0], x[1], x[2], x[3]);  // x[t]: dimension j + t of the four vectors
      for (int t = 0; t < 4; ++t) {
        const __m128d s = _mm_set1_pd(double(segment[j + t]));
        const __m128d d01 = _mm_sub_pd(s, _mm_cvtps_pd(x[t]));
        const __m128d d23 = _mm_sub_pd(s, _mm_cvtps_pd(_mm_movehl_ps(x[t], x[t])));
        sum01 = _mm_add_pd(sum01, _mm_mul_pd(d01, d01));
        sum23 = _mm_add_pd(sum23, _mm_mul_pd(d23, d23));
      }
    }
    _mm_storeu_pd(out + i, sum01);
    _mm_storeu_pd(out + i + 2, sum23);
  }
}

// AVX without FMA on purpose: a fused multiply-add would round differently from the scalar form.
__attribute__((target("avx"))) void allDistancesAvx(const float* segment, const float* book, double* out) {
  for (int i = 0; i < kCodeVectors; i += 8) {
    const float* r0 = book + i * kCodeDimensions;
    __m256d sumA = _mm256_setzero_pd(), sumB = _mm256_setzero_pd();
    for (int j = 0; j < kCodeDimensions; j += 4) {
      __m128 a[4], b[4];
      for (int k = 0; k < 4; ++k) {
        a[k] = _mm_loadu_ps(r0 + k * kCodeDimensions + j);
        b[k] = _mm_loadu_ps(r0 + (k + 4) * kCodeDimensions + j);
      }
      _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
      _MM_TRANSPOSE4_PS(b[0], b[1], b[2], b[3]);
      for (int t = 0; t < 4; ++t) {
        const __m256d s = _mm256_set1_pd(double(segment[j + t]));
        const __m256d dA = _mm256_sub_pd(s, _mm256_cvtps_pd(a[t]));
        const __m256d dB = _mm256_sub_pd(s, _mm256_cvtps_pd(b[t]));
        sumA = _mm256_add_pd(sumA, _mm256_mul_pd(dA, dA));
        sumB = _mm256_add_pd(sumB, _mm256_mul_pd(dB, dB));
      }
    }
    _mm256_storeu_pd(out + i, sumA);
    _mm256_storeu_pd(out + i + 4, sumB);
  }
}

// The shipped codebooks laid out for the vector forms: for each group of 8 code vectors, dimension
// after dimension, the 8 values side by side (no transposing while searching), already widened to
// double (no conversion while searching; the widening is exact).
struct Interleaved {
  alignas(64) double values[kCodebookFloats];
  explicit Interleaved(const float* book) {
    for (int i = 0; i < kCodeVectors; ++i)
      for (int j = 0; j < kCodeDimensions; ++j)
        values[(i / 8) * 8 * kCodeDimensions + j * 8 + i % 8] = book[i * kCodeDimensions + j];
  }
};

const Interleaved* interleavedOf(const float* book) {
  static const Interleaved books[2] = {Interleaved(kCodebookData0), Interleaved(kCodebookData1)};
  if (book == kCodebookData0) return &books[0];
  if (book == kCodebookData1) return &books[1];
  return nullptr;
}

__attribute__((target("avx"))) void interleavedDistancesAvx(const float* segment, const Interleaved& book, double* out) {
  for (int g = 0; g < kCodeVectors / 8; g += 2) {
    const double* a = book.values + g * 8 * kCodeDimensions;
    const double* b = a + 8 * kCodeDimensions;
    __m256d sum[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    for (int j = 0; j < kCodeDimensions; ++j) {
      const __m256d s = _mm256_set1_pd(double(segment[j]));
      const __m256d d[4] = {_mm256_sub_pd(s, _mm256_load_pd(a + j * 8)),
                            _mm256_sub_pd(s, _mm256_load_pd(a + j * 8 + 4)),
                            _mm256_sub_pd(s, _mm256_load_pd(b + j * 8)),
                            _mm256_sub_pd(s, _mm256_load_pd(b + j * 8 + 4))};
      for (int k = 0; k < 4; ++k) sum[k] = _mm256_add_pd(sum[k], _mm256_mul_pd(d[k], d[k]));
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_pd(out + g * 8 + 4 * k, sum[k]);
  }
}

// The same with eight lanes: four groups of 8 code vectors side by side. The library is built with
// contraction off, so the multiply and add below stay two roundings, as in the scalar form.
__attribute__((target("avx512f"))) void interleavedDistancesAvx512(const float* segment, const Interleaved& book,
                                                                   double* out) {
  constexpr int kGroups = 4;
  for (int g = 0; g < kCodeVectors / 8; g += kGroups) {
    const double* group = book.values + g * 8 * kCodeDimensions;
    __m512d sum[kGroups];
    for (int k = 0; k < kGroups; ++k) sum[k] = _mm512_setzero_pd();
    for (int j = 0; j < kCodeDimensions; ++j) {
      const __m512d s = _mm512_set1_pd(double(segment[j]));
      for (int k = 0; k < kGroups; ++k) {
        const __m512d d = _mm512_sub_pd(s, _mm512_load_pd(group + k * 8 * kCodeDimensions + j * 8));
        sum[k] = _mm512_add_pd(sum[k], _mm512_mul_pd(d, d));
      }
    }
    for (int k = 0; k < kGroups; ++k) _mm512_storeu_pd(out + (g + k) * 8, sum[k]);
  }
}
#endif

}  // namespace

std::vector<DistanceForm> distanceFormsOfThisMachine() {
  std::vector<DistanceForm> forms = {DistanceForm::Plain};
#ifdef SONIQA_CODEBOOK_SIMD
  forms.push_back(DistanceForm::Sse2);
  if (__builtin_cpu_supports("avx")) forms.insert(forms.end(), {DistanceForm::Avx, DistanceForm::InterleavedAvx});
  if (__builtin_cpu_supports("avx512f")) forms.push_back(DistanceForm::InterleavedAvx512);
#endif
  return forms;
}

bool computeDistances(DistanceForm form, const float* segment, const float* book, double* out) {
  switch (form) {
    case DistanceForm::Plain:
      allDistancesScalar(segment, book, out);
      return true;
#ifdef SONIQA_CODEBOOK_SIMD
    case DistanceForm::Sse2:
      allDistancesSse2(segment, book, out);
      return true;
    case DistanceForm::Avx:
      allDistancesAvx(segment, book, out);
      return true;
    case DistanceForm::InterleavedAvx:
    case DistanceForm::InterleavedAvx512:
      if (const Interleaved* interleaved = interleavedOf(book)) {
        if (form == DistanceForm::InterleavedAvx512) interleavedDistancesAvx512(segment, *interleaved, out);
        else interleavedDistancesAvx(segment, *interleaved, out);
        return true;
      }
      return false;
#endif
    default:
      return false;
  }
}

void nearestCodes(const float* segment, const float* book, int m, uint8_t* outCodes, double* outDistances) {
  if (m < 1) return;
  // The fastest form this machine has, and the fastest for any book (the interleaved forms hold
  // the shipped books only).
  static const std::vector<DistanceForm> forms = distanceFormsOfThisMachine();
  static const DistanceForm fastest = forms.back();
  static const bool interleaved = fastest == DistanceForm::InterleavedAvx512 || fastest == DistanceForm::InterleavedAvx;
  static const DistanceForm fastestForAnyBook = interleaved ? DistanceForm::Avx : fastest;
  double distances[kCodeVectors];
  if (!computeDistances(fastest, segment, book, distances))
    computeDistances(fastestForAnyBook, segment, book, distances);
  for (int p = 0; p < m; ++p) {
    outCodes[p] = 0;
    outDistances[p] = std::numeric_limits<double>::max();
  }
  for (int i = 0; i < kCodeVectors; ++i) {
    // Most candidates are farther than the m-th kept one: skip them without the insertion's walk.
    if (!(distances[i] < outDistances[m - 1])) continue;
    insertCandidate(distances[i], i, m, outCodes, outDistances);
  }
}


void quantiseAnchor(const float* segments, int m, uint8_t* codes, double* distances) {
  for (int q = 0; q < 4; ++q) {
    nearestCodes(segments + q * kCodeDimensions, codebook(q == 0 ? 0 : 1), m, codes + q * m, distances + q * m);
  }
}

}  // namespace soniqa
