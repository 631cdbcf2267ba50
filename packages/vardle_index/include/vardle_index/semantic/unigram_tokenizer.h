#pragma once

// The tokenizer of the embedding model: a unigram vocabulary with a
// SentencePiece precompiled character map, read from the model folder's
// "tokenizer.json".
//
// `encode` reproduces that tokenizer's pipeline: the character map, runs of
// spaces collapsed to one, words that each begin with "▁" (U+2581), the best
// scoring segmentation of every word into vocabulary pieces (a run of code
// points no piece covers becomes one unknown id), and the begin and end ids
// around at most 254 piece ids.
//
// Text comes in as UTF-8 (the project's strings; a lone surrogate in its
// generalised form counts as malformed and reads as U+FFFD). The tokenizer
// works on code points. An instance is immutable once built and may be used
// from any number of threads at once.
//
// The special pieces (the begin, end, padding and unknown tokens) are never
// matched inside a text: a text spelling "<s>" is segmented like any other.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::semantic {

inline constexpr std::size_t kMaxTokenIds = 256;

// A SentencePiece precompiled character map: a double-array trie over UTF-8
// bytes whose leaves point at replacement strings in a pool.
class CharsMap {
 public:
  // From the map's binary form: a 32-bit little-endian trie size T in bytes,
  // T/4 32-bit little-endian trie units, then the pool of zero-ended UTF-8
  // replacements. Throws FormatError "Malformed precompiled character map"
  // when the sizes do not fit the bytes.
  static CharsMap fromBytes(std::string_view bytes);

  // The text with every longest match replaced by its pool string; bytes
  // without a match are copied a UTF-8 character at a time. The result is
  // raw bytes, not yet checked as UTF-8.
  std::string apply(std::string_view utf8) const;

  struct Match {
    std::size_t poolOffset = 0;
    std::size_t length = 0;  // bytes of the input matched
  };
  // The longest match starting at `position`. A leaf whose pool offset lies
  // outside the pool, or whose string has no terminating zero there, counts
  // as no leaf, so a damaged map never reads past its bytes.
  std::optional<Match> longest(std::string_view bytes, std::size_t position) const;

 private:
  CharsMap() = default;
  std::string_view replacement(std::size_t poolOffset) const;

  std::vector<std::uint32_t> trie_;
  std::string pool_;
};

class UnigramTokenizer {
 public:
  // From a decoded "tokenizer.json". Throws FormatError: "Only Unigram
  // tokenizers are supported" for a model of another type, and "Malformed
  // tokenizer: …" for a missing or malformed `model`, `vocab` entry or
  // `unk_id` (also one outside the vocabulary), a `precompiled_charsmap`
  // that is not base64 text of a well-formed map, or an `added_tokens` entry
  // for a special token whose `id` is not an integer.
  static UnigramTokenizer fromJson(const Json& tokenizer);

  // At most 256 ids: the begin id, at most 254 piece ids, the end id. Never
  // fails.
  std::vector<std::int64_t> encode(std::string_view utf8) const;

  // The steps of `encode`, for tests. `normalize` gives valid UTF-8; every
  // word of `words` begins with "▁"; `segment` appends one word's ids.
  std::string normalize(std::string_view utf8) const;
  static std::vector<std::string> words(std::string_view normalized);
  void segment(std::string_view word, std::vector<std::int64_t>& out) const;

  std::int64_t beginId() const noexcept { return beginId_; }
  std::int64_t endId() const noexcept { return endId_; }
  std::int64_t paddingId() const noexcept { return paddingId_; }
  std::int64_t unknownId() const noexcept { return unknownId_; }
  double unknownScore() const noexcept { return unknownScore_; }
  std::size_t maxPieceLength() const noexcept { return maxPieceLength_; }
  std::size_t vocabularySize() const noexcept { return scores_.size(); }

 private:
  UnigramTokenizer() = default;
  // Segments one word into `out`, through the caller's scratch tables.
  struct Scratch;
  void segmentInto(std::string_view word, std::vector<std::int64_t>& out, Scratch& scratch) const;

  // The vocabulary as a byte trie, so that every piece starting at one
  // place of a word is found in one walk. The children of a node lie next to
  // each other, ordered by byte; the root's are indexed directly.
  class PieceTrie {
   public:
    void build(const std::vector<std::pair<std::string, std::int64_t>>& pieces);
    static constexpr std::int32_t kNone = -1;
    std::int32_t child(std::int32_t node, unsigned char byte) const noexcept;
    std::int64_t id(std::int32_t node) const noexcept { return nodes_[static_cast<std::size_t>(node)].id; }

   private:
    struct Node {
      std::int64_t id = -1;
      std::int32_t firstChild = 0;
      std::int32_t childCount = 0;
    };
    std::vector<Node> nodes_;
    std::vector<unsigned char> labels_;
    std::vector<std::int32_t> rootChildren_;
  };
  PieceTrie pieces_;
  std::vector<double> scores_;
  std::size_t maxPieceLength_ = 1;
  std::int64_t unknownId_ = 0;
  double unknownScore_ = 0;
  std::optional<CharsMap> charsMap_;
  std::int64_t beginId_ = 0;
  std::int64_t endId_ = 2;
  std::int64_t paddingId_ = 1;
};

}  // namespace vardle::semantic
