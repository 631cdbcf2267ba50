/*
 * Scales a vector in place to Euclidean length 1, summing in double to limit rounding error: (3,
 * 4) becomes (0.6, 0.8).
 */
#include "vardle_index/semantic/text_embedder.h"

#include <cmath>

namespace vardle::semantic::text_embedder {

void normalizeVector(EmbeddingVector& vector) {
  double sum = 0;
  for (const float component : vector)
    sum += static_cast<double>(component) * static_cast<double>(component);
  // An all-zero vector has no direction and stays as it is.
  if (sum == 0) return;
  const double scale = 1 / std::sqrt(sum);
  for (float& component : vector)
    component = static_cast<float>(static_cast<double>(component) * scale);
}

}  // namespace vardle::semantic::text_embedder
