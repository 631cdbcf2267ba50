#pragma once

// The text embedder of the semantic index: the model folder's quantised
// embedding model run by ONNX Runtime (loaded from the same folder), its
// tokenizer, and mean pooling over each text's own tokens.
//
// Passages are embedded with the prefix "passage: ", queries with "query: ";
// passages go to the model in batches of 8 of similar length (shortest
// first), and come back in input order. Every vector has D = `hidden_size`
// components and unit length (or is all zero).
//
// An embedder is used on one thread at a time (the semantic worker's); the
// runtime runs each batch on 2 intra-op threads. Failures throw: the
// runtime's as StateError "ONNX Runtime: …" (see onnx_runtime.h), a
// malformed "config.json" as FormatError "The embedding model's config.json
// has no integer hidden_size", a malformed tokenizer as the tokenizer's
// FormatError, an output that is not [n, L, D] floats as StateError. No
// vector of a failed call is returned.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_index/semantic/text_embedder.h"
#include "vardle_index/semantic/unigram_tokenizer.h"

namespace qavro::semantic {

namespace ort {
class ModelSession;
}

struct ModelDescription {
  int dimensions = 0;
  std::string modelId;
};

class OnnxTextEmbedder final : public vardle::semantic::TextEmbedder {
 public:
  // A ready embedder, or none when one of the four files is missing. The
  // folder is made real before anything in it is read or loaded.
  static std::unique_ptr<OnnxTextEmbedder> tryOpen(const std::filesystem::path& folder);

  // The dimension from "config.json" and the model id; none without
  // "config.json". Throws FormatError for one without an integer
  // `hidden_size`.
  static std::optional<ModelDescription> describe(const std::filesystem::path& folder);

  ~OnnxTextEmbedder() override;

  std::vector<vardle::semantic::EmbeddingVector> embedPassages(
      const std::vector<std::string>& texts) override;
  vardle::semantic::EmbeddingVector embedQuery(std::string_view text) override;

  // Releases the session, then its options. Later calls throw StateError
  // "The embedding session is closed".
  void close() noexcept;

  int dimensions() const noexcept { return dimensions_; }
  const vardle::semantic::UnigramTokenizer& tokenizer() const noexcept { return tokenizer_; }

  // How many model runs this embedder made, and how many of the token
  // positions it sent were padding (for the benchmark's padding share).
  std::size_t runs() const noexcept { return runs_; }
  std::size_t paddedPositions() const noexcept { return paddedPositions_; }
  std::size_t totalPositions() const noexcept { return totalPositions_; }

  OnnxTextEmbedder(int dimensions, vardle::semantic::UnigramTokenizer tokenizer,
                   std::unique_ptr<ort::ModelSession> session);

 private:
  // One run of the model over the texts, each already prefixed.
  std::vector<vardle::semantic::EmbeddingVector> embedBatch(const std::vector<std::string>& texts);

  int dimensions_;
  vardle::semantic::UnigramTokenizer tokenizer_;
  std::unique_ptr<ort::ModelSession> session_;
  std::size_t runs_ = 0;
  std::size_t paddedPositions_ = 0;
  std::size_t totalPositions_ = 0;
};

}  // namespace qavro::semantic
