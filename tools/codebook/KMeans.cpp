/*
 * Trains a codebook by k-means. Seeding picks k training vectors that tend to lie far apart, then
 * each round assigns every vector to its nearest centroid and moves each centroid to the mean of
 * its vectors. The rounds end when no vector changes cluster or the iteration limit is reached.
 * Chance enters only through the seeding, which draws from a generator made from the seed. Vectors
 * lie end to end in one flat array, vector i starting at i * kDimensions.
 */
#include "KMeans.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>

namespace codebook {

namespace {

double squaredDistance(const float* a, const float* b) {
  double sum = 0.0;
  for (int j = 0; j < kDimensions; ++j) {
    double d = double(a[j]) - double(b[j]);
    sum += d * d;
  }
  return sum;
}

void removeMean(float* v) {
  double sum = 0.0;
  for (int j = 0; j < kDimensions; ++j) sum += v[j];
  double mean = sum / kDimensions;
  for (int j = 0; j < kDimensions; ++j) v[j] = static_cast<float>(v[j] - mean);
}

std::vector<float> seedPlusPlus(const std::vector<float>& vectors, size_t n, int k, std::mt19937_64& random) {
  std::vector<float> centroids(size_t(k) * kDimensions);
  std::vector<double> nearest(n, std::numeric_limits<double>::max());
  size_t first = std::uniform_int_distribution<size_t>(0, n - 1)(random);
  std::copy_n(&vectors[first * kDimensions], kDimensions, &centroids[0]);
  for (int c = 1; c < k; ++c) {
    const float* last = &centroids[size_t(c - 1) * kDimensions];
    double total = 0.0;
    for (size_t i = 0; i < n; ++i) {
      // Comparing with the newest centroid is enough, as nearest already holds the minimum over
      // the earlier ones.
      nearest[i] = std::min(nearest[i], squaredDistance(&vectors[i * kDimensions], last));
      total += nearest[i];
    }
    // Draws a vector with a chance proportional to its squared distance: with distances 1, 0, 3
    // and target 2.5, the rest falls to 1.5, 1.5, then -1.5, so index 2 is chosen.
    double target = std::uniform_real_distribution<double>(0.0, total)(random);
    // Stands if rounding leaves target just above 0 after the last vector.
    size_t chosen = n - 1;
    for (size_t i = 0; i < n; ++i) {
      target -= nearest[i];
      if (target <= 0.0) {
        chosen = i;
        break;
      }
    }
    std::copy_n(&vectors[chosen * kDimensions], kDimensions, &centroids[size_t(c) * kDimensions]);
  }
  return centroids;
}

}  // namespace

KMeansResult trainKMeans(const std::vector<float>& vectors, int k, int maxIterations, uint64_t seed) {
  const size_t n = vectors.size() / kDimensions;
  if (n < size_t(k)) throw std::runtime_error("fewer training vectors than code vectors");
  std::mt19937_64 random(seed);
  KMeansResult result;
  result.centroids = seedPlusPlus(vectors, n, k, random);

  std::vector<int> assignment(n, -1);
  std::vector<double> distance(n);
  for (int iteration = 1; iteration <= maxIterations; ++iteration) {
    size_t changed = 0;
    double error = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const float* v = &vectors[i * kDimensions];
      int best = 0;
      double bestDistance = std::numeric_limits<double>::max();
      for (int c = 0; c < k; ++c) {
        double d = squaredDistance(v, &result.centroids[size_t(c) * kDimensions]);
        // The strict comparison gives a tie to the lowest index.
        if (d < bestDistance) {
          bestDistance = d;
          best = c;
        }
      }
      if (assignment[i] != best) ++changed;
      assignment[i] = best;
      distance[i] = bestDistance;
      error += bestDistance;
    }
    result.iterations = iteration;
    // Measured against the centroids as they were before they move below.
    result.meanSquaredError = error / double(n);
    std::fprintf(stderr, "  iteration %d: %zu changed, mean squared error %.5f\n", iteration, changed,
                 result.meanSquaredError);
    if (changed == 0) break;

    std::vector<double> sums(size_t(k) * kDimensions, 0.0);
    std::vector<size_t> counts(size_t(k), 0);
    for (size_t i = 0; i < n; ++i) {
      ++counts[size_t(assignment[i])];
      for (int j = 0; j < kDimensions; ++j) sums[size_t(assignment[i]) * kDimensions + j] += vectors[i * kDimensions + j];
    }
    for (int c = 0; c < k; ++c) {
      float* centroid = &result.centroids[size_t(c) * kDimensions];
      if (counts[size_t(c)] == 0) {
        auto farthest = size_t(std::max_element(distance.begin(), distance.end()) - distance.begin());
        std::copy_n(&vectors[farthest * kDimensions], kDimensions, centroid);
        // Zeroed so that a second empty cluster in this round takes a different vector.
        distance[farthest] = 0.0;
      } else {
        for (int j = 0; j < kDimensions; ++j) {
          centroid[j] = static_cast<float>(sums[size_t(c) * kDimensions + j] / double(counts[size_t(c)]));
        }
      }
      // Rounding to float can leave a small mean, which would otherwise stay in the centroid.
      removeMean(centroid);
    }
  }
  return result;
}

}  // namespace codebook
