#pragma once

// Embedding vectors of passages and queries: what the semantic index stores
// and searches by. An embedder gives one vector of D 32-bit floats per text,
// of unit length (or all zero), in input order.

#include <string>
#include <string_view>
#include <vector>

namespace vardle::semantic {

// Names the model, its int8 quantisation and the pooling; the vector store
// records it and starts afresh when it changes.
inline constexpr std::string_view kEmbeddingModelId = "multilingual-e5-small/qint8/mean-pool/v1";

using EmbeddingVector = std::vector<float>;

class TextEmbedder {
 public:
  virtual ~TextEmbedder() = default;
  // One vector per text, in input order; the empty list runs nothing.
  virtual std::vector<EmbeddingVector> embedPassages(const std::vector<std::string>& texts) = 0;
  virtual EmbeddingVector embedQuery(std::string_view text) = 0;
};

namespace text_embedder {

// Scales the vector in place to unit length: with s the sum of the squares
// of its components (in double precision), every component becomes
// component × (1 / √s) rounded to a float. The zero vector stays as it is.
void normalizeVector(EmbeddingVector& vector);

}  // namespace text_embedder
}  // namespace vardle::semantic
