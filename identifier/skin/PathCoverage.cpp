// Coverage: the toggles the walk left in each pixel's record, counted row by row into bytes.
#include "identifier/skin/PathRasterizer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace soniqa {

std::vector<CoverageForm> coverageFormsOfThisMachine() {
  std::vector<CoverageForm> forms{CoverageForm::Plain};
#if defined(__x86_64__)
  __builtin_cpu_init();  // this may run among the static initialisers
  if (__builtin_cpu_supports("avx2")) forms.push_back(CoverageForm::Avx2);
#endif
  return forms;
}

namespace {

// The sub-samples inside one pixel: the running state `s` (one bit per sub-scanline) XOR-ed with
// the record's words one after the other, the set bits of every state counted; `s` leaves as it
// stands after the pixel.
inline unsigned recordCoverage(const uint16_t* words, uint16_t& s) {
#if defined(__SSE2__)
  // prefix XOR of the 16 words in two vectors, then all bits counted at once
  __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 8));
  lo = _mm_xor_si128(lo, _mm_slli_si128(lo, 2));
  hi = _mm_xor_si128(hi, _mm_slli_si128(hi, 2));
  lo = _mm_xor_si128(lo, _mm_slli_si128(lo, 4));
  hi = _mm_xor_si128(hi, _mm_slli_si128(hi, 4));
  lo = _mm_xor_si128(lo, _mm_slli_si128(lo, 8));
  hi = _mm_xor_si128(hi, _mm_slli_si128(hi, 8));
  const __m128i loLast = _mm_shufflehi_epi16(lo, 0xFF);
  hi = _mm_xor_si128(hi, _mm_unpackhi_epi64(loLast, loLast));
  // the state after the pixel from the record alone, so that the next pixel need not wait for the
  // counting of this one
  const uint16_t before = s;
  s = uint16_t(before ^ _mm_extract_epi16(hi, 7));
  const __m128i start = _mm_set1_epi16(int16_t(before));
  lo = _mm_xor_si128(lo, start);
  hi = _mm_xor_si128(hi, start);
  const auto byteCounts = [](__m128i v) {
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m1));
    v = _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi16(v, 2), m2));
    return _mm_and_si128(_mm_add_epi8(v, _mm_srli_epi16(v, 4)), m4);
  };
  const __m128i sums = _mm_sad_epu8(_mm_add_epi8(byteCounts(lo), byteCounts(hi)), _mm_setzero_si128());
  return unsigned(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#else
  const auto& counts = bitCounts();
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i) {
    s ^= words[i];
    sum += counts[s];
  }
  return sum;
#endif
}

uint8_t coverageByte(unsigned sum) { return sum >= 256 ? 255 : uint8_t(sum); }

// Coverage of `count` neighbouring pixels that all have records (`cells` holds their numbers), the
// state `s` running through them; `out` gets a byte each, or nothing when null (only the state
// after them is wanted).
// The state is kept in a local: written through `out`, which may alias anything, it would go back
// to memory at every pixel and the next pixel would wait for it.
void recordRun(const uint16_t* words, const uint16_t* cells, int32_t count, uint16_t& state, uint8_t* out) {
  uint16_t s = state;
  for (int32_t i = 0; i < count; ++i) {
    const unsigned sum = recordCoverage(words + size_t(cells[i]) * 16, s);
    if (out) out[i] = coverageByte(sum);
  }
  state = s;
}

#if defined(__x86_64__)
// recordRun with a record's 16 words in one vector: half the instructions for the prefix XOR, and
// the bits counted by nibble look-ups.
__attribute__((target("avx2"))) void recordRunAvx2(const uint16_t* words, const uint16_t* cells, int32_t count,
                                                   uint16_t& state, uint8_t* out) {
  uint16_t s = state;
  const __m256i nibbleBits = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                              0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
  for (int32_t i = 0; i < count; ++i) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + size_t(cells[i]) * 16));
    // prefix XOR within each half, then the first half's last word into every word of the second
    v = _mm256_xor_si256(v, _mm256_slli_si256(v, 2));
    v = _mm256_xor_si256(v, _mm256_slli_si256(v, 4));
    v = _mm256_xor_si256(v, _mm256_slli_si256(v, 8));
    const __m256i last = _mm256_shufflehi_epi16(v, 0xFF);
    v = _mm256_xor_si256(v, _mm256_permute2x128_si256(_mm256_unpackhi_epi64(last, last), last, 0x08));
    const uint16_t before = s;
    s = uint16_t(before ^ _mm256_extract_epi16(v, 15));
    v = _mm256_xor_si256(v, _mm256_set1_epi16(int16_t(before)));
    const __m256i bits = _mm256_add_epi8(_mm256_shuffle_epi8(nibbleBits, _mm256_and_si256(v, lowNibbles)),
                                         _mm256_shuffle_epi8(nibbleBits, _mm256_and_si256(_mm256_srli_epi16(v, 4), lowNibbles)));
    const __m256i sums = _mm256_sad_epu8(bits, _mm256_setzero_si256());
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    if (out) out[i] = coverageByte(unsigned(_mm_cvtsi128_si32(_mm_add_epi64(pair, _mm_unpackhi_epi64(pair, pair)))));
  }
  state = s;
}
#endif

using RecordRunFunction = void (*)(const uint16_t*, const uint16_t*, int32_t, uint16_t&, uint8_t*);

RecordRunFunction recordRunOf(CoverageForm form) {
#if defined(__x86_64__)
  if (form == CoverageForm::Avx2) return recordRunAvx2;
#endif
  (void)form;
  return recordRun;
}

std::atomic<RecordRunFunction> countRecords{recordRunOf(coverageFormsOfThisMachine().back())};

}  // namespace

void useCoverageForm(CoverageForm form) { countRecords.store(recordRunOf(form), std::memory_order_relaxed); }

// Coverage of row y from x0 to x1 into out[0 .. x1 - x0). The running state starts at the row's
// first pixel with a record (before it nothing has crossed the row); past the last one it is
// constant, so the rest of the row inside the clip is all inside or all outside.
void PathRasterizer::coverageRow(int32_t y, int32_t x0, int32_t x1, uint8_t* out) {
  const RecordRunFunction count = countRecords.load(std::memory_order_relaxed);
  std::fill(out, out + (x1 - x0), uint8_t(0));
  if (y < clip_.y0 || y >= clip_.y1) return;
  const size_t row = size_t(y - clip_.y0);
  const int32_t first = rowFirst_[row], last = rowLast_[row];
  if (first > last) return;
  const uint16_t* cells = &cells_[row * size_t(cellStride_)] - clip_.x0;
  uint16_t s = 0;
  const int32_t end = std::min(last + 1, x1);
  for (int32_t x = first; x < end;) {
    int32_t next = x + 1;
    if (cells[x] != 0) {
      // a run of pixels with records; the ones left of x0 only carry the state on
      while (next < end && cells[next] != 0) ++next;
      if (x < x0) {
        const int32_t left = std::min(next, x0);
        count(words_.data(), cells + x, left - x, s, nullptr);
        x = left;
      }
      if (x < next) count(words_.data(), cells + x, next - x, s, out + (x - x0));
      x = next;
      continue;
    }
    // a run of pixels without records, found four at a time: all inside or all outside (the bytes
    // stay 0)
    for (uint64_t four; next + 4 <= end; next += 4) {
      std::memcpy(&four, cells + next, sizeof four);
      if (four != 0) break;
    }
    while (next < end && cells[next] == 0) ++next;
    if (s != 0) {
      const int32_t from = std::max(x, x0);
      if (from < next) std::fill(out + (from - x0), out + (next - x0), uint8_t(255));
    }
    x = next;
  }
  if (s != 0) {
    const int32_t from = std::max(x0, last + 1), to = std::min(x1, clip_.x1);
    if (from < to) std::fill(out + (from - x0), out + (to - x0), uint8_t(255));
  }
}

void PathRasterizer::toMask(Mask8& mask, const Rect& rect) {
  if (!mask.hasStorage()) return;
  const Rect r = rect.intersected(mask.rect());
  if (r.isEmpty()) return;
  if (contourOpen_) closeContour();
  for (int32_t y = r.y0; y < r.y1; ++y) coverageRow(y, r.x0, r.x1, mask.row8(y) + (r.x0 - mask.rect().x0));
}

void PathRasterizer::toBitmap(Bitmap32& bitmap, const Rect& rect, uint32_t colour) {
  if (!bitmap.hasStorage()) return;
  const Rect r = rect.intersected(bitmap.rect()).intersected(clip_);
  if (r.isEmpty()) return;
  if (contourOpen_) closeContour();
  std::vector<uint8_t> coverage(size_t(r.width()));
  for (int32_t y = r.y0; y < r.y1; ++y) {
    coverageRow(y, r.x0, r.x1, coverage.data());
    uint32_t* d = bitmap.row32(y) + (r.x0 - bitmap.rect().x0);
    for (int32_t i = 0; i < r.width(); ++i)
      if (coverage[size_t(i)] != 0) d[i] = over(d[i], tint(coverage[size_t(i)], colour));
  }
}

}  // namespace soniqa
