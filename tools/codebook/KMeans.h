// k-means over 64-value vectors, seeded by k-means++ from a fixed seed so that a training run can be
// repeated bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace codebook {

constexpr int kDimensions = 64;

struct KMeansResult {
  std::vector<float> centroids;  // k x 64
  int iterations = 0;
  double meanSquaredError = 0.0;
};

// vectors: n x 64 floats. Each centroid is kept at mean 0 over its 64 values, as the training vectors
// are. An empty cluster is moved to the vector that lies farthest from its own centroid.
KMeansResult trainKMeans(const std::vector<float>& vectors, int k, int maxIterations, uint64_t seed);

}  // namespace codebook
