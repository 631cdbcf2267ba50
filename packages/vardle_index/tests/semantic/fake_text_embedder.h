#pragma once

// A text embedder for tests: every text gives the same vector every time (a
// hash of the text spread over the dimensions, then made unit length), the
// calls and texts are counted, and a hook may run inside each call (to block
// it, cancel a run or fail).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_index/semantic/text_embedder.h"

namespace vardle::semantic::testing {

inline EmbeddingVector fakeVectorOf(std::string_view text, int dimensions) {
  EmbeddingVector vector(static_cast<std::size_t>(dimensions));
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : text)
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  for (auto& component : vector) {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 29;
    component = static_cast<float>(static_cast<double>(hash % 2001) / 1000.0 - 1.0);
  }
  text_embedder::normalizeVector(vector);
  return vector;
}

class FakeTextEmbedder final : public TextEmbedder {
 public:
  explicit FakeTextEmbedder(int dimensions = 8) : dimensions_(dimensions) {}

  std::vector<EmbeddingVector> embedPassages(const std::vector<std::string>& texts) override {
    if (texts.empty()) return {};
    record(texts.size());
    if (onCall) onCall();
    std::vector<EmbeddingVector> vectors;
    for (const auto& text : texts)
      vectors.push_back(fakeVectorOf(text, dimensions_));
    return vectors;
  }
  EmbeddingVector embedQuery(std::string_view text) override {
    record(0);
    return fakeVectorOf(text, dimensions_);
  }

  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t passages() const {
    std::lock_guard lock(mutex_);
    return passages_;
  }

  // Runs inside every passage call, before the vectors are made.
  std::function<void()> onCall;

 private:
  void record(std::size_t passages) {
    std::lock_guard lock(mutex_);
    ++calls_;
    passages_ += passages;
  }

  int dimensions_;
  mutable std::mutex mutex_;
  std::size_t calls_ = 0;
  std::size_t passages_ = 0;
};

// Hands one fake embedder to each worker that opens a model: the calls of
// all of them are counted in `fake`, which outlives them.
class SharedFakeTextEmbedder final : public TextEmbedder {
 public:
  explicit SharedFakeTextEmbedder(FakeTextEmbedder& fake) : fake_(fake) {}
  std::vector<EmbeddingVector> embedPassages(const std::vector<std::string>& texts) override {
    return fake_.embedPassages(texts);
  }
  EmbeddingVector embedQuery(std::string_view text) override { return fake_.embedQuery(text); }

 private:
  FakeTextEmbedder& fake_;
};

}  // namespace vardle::semantic::testing
