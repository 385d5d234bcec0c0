// Vector quantisation of anchor segments against the two codebooks: codebook 0 for segment 0,
// codebook 1 for segments 1 to 3. The identification service reads the indices against the same
// tables, so the tables are part of the protocol.
#pragma once

#include <cstdint>
#include <vector>

namespace soniqa {

constexpr int kCodeVectors = 256;
constexpr int kCodeDimensions = 64;
constexpr int kCodebookFloats = kCodeVectors * kCodeDimensions;  // 16384 floats, 65536 bytes

// Codebook 0 or 1: value j of code vector i is element 64 * i + j.
const float* codebook(int which);

// Writes the m nearest code indices of segment (64 floats) and their squared distances, nearest first;
// equal distances keep the lower index first. Entries beyond the codebook's 256 vectors stay at code 0
// with the largest finite double as distance. m < 1 writes nothing.
void nearestCodes(const float* segment, const float* codebook, int m, uint8_t* outCodes, double* outDistances);

// The ways of computing the squared distances of a segment to all 256 code vectors, each giving the
// plain form's doubles bit for bit; nearestCodes takes the fastest the machine has. The interleaved
// forms hold the shipped codebooks only.
enum class DistanceForm { Plain, Sse2, Avx, InterleavedAvx, InterleavedAvx512 };
std::vector<DistanceForm> distanceFormsOfThisMachine();  // slowest first
// Writes the 256 distances in code order; false (nothing written) when the form cannot take the book.
bool computeDistances(DistanceForm form, const float* segment, const float* codebook, double* out);

// Quantises the 4 segments of an anchor (4 x 64 floats, segment after segment) into 4 x m codes and
// distances, segment after segment.
void quantiseAnchor(const float* segments, int m, uint8_t* codes, double* distances);

}  // namespace soniqa
