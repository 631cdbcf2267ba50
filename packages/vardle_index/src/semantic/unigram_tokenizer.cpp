/*
 * Turns text into token ids with a Unigram model read from tokenizer JSON. Loading checks the JSON
 * and fills the scores, the special ids, a byte trie of the pieces and an optional character map;
 * encoding only reads these. To encode, the text is normalised, split into words at "▁", and each
 * word is divided into the pieces with the highest total score. The segmentation relies on valid
 * UTF-8, so raw text has to pass through normalize first.
 */
#include "vardle_index/semantic/unigram_tokenizer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "vardle_domain/base64.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

namespace vardle::semantic {
namespace {

constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

[[noreturn]] void malformedTokenizer(std::string_view what) {
  throw FormatError("Malformed tokenizer: " + std::string(what));
}

// The caller must make sure that four bytes are present from `at` on.
std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

// One code point of UTF-8 at `at`, strictly: overlong forms, surrogates,
// values past U+10FFFF and cut sequences read as U+FFFD, consuming the
// longest prefix that could have begun a valid sequence (at least one byte).
std::pair<std::uint32_t, std::size_t> decodeCodePoint(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // 0xC0 and 0xC1 could only begin overlong forms. They fall to the last branch, as do stray
  // continuation bytes and leads above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which fits in two
    // bytes.
    if (lead == 0xE0) low = 0xA0;
    // After 0xED a second byte above 0x9F would give a surrogate, U+D800 to U+DFFF.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // The same two limits for four bytes: below 0x90 the value would fit in three bytes, and after
    // 0xF4 anything above 0x8F passes U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1};
  }
  const std::size_t available = bytes.size() - at;
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= available) return {kReplacementCharacter, i};
    const unsigned char next = byte(i);
    const unsigned char lowest = i == 1 ? low : 0x80;
    const unsigned char highest = i == 1 ? high : 0xBF;
    // The offending byte is not consumed: E2 41 yields one replacement of length 1, and 41 is then
    // read as a character of its own.
    if (next < lowest || next > highest) return {kReplacementCharacter, i};
    // Each continuation byte adds six bits: E2 96 81 goes from 0x2 to 0x96 to 0x2581.
    value = value << 6 | (next & 0x3F);
  }
  return {value, length};
}

// The bytes as valid UTF-8, malformed sequences replaced by U+FFFD.
std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto [codePoint, length] = decodeCodePoint(bytes, at);
    // A genuine U+FFFD in the input also takes this branch and comes out unchanged.
    if (codePoint == kReplacementCharacter)
      utf16::appendCodePoint(out, kReplacementCharacter);
    else
      out.append(bytes.substr(at, length));
    at += length;
  }
  return out;
}

// Byte length of the valid UTF-8 character that begins with `lead`.
std::size_t validCharacterLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

std::size_t codePointCount(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < bytes.size(); ++count)
    at += decodeCodePoint(bytes, at).second;
  return count;
}

// Calls `word` for each word of a normalised text, in order, until it
// returns false: spaces become "▁", a "▁" is put in front unless the text
// starts with one, and every "▁" starts a new word.
template <typename WordCall>
void forEachWord(std::string_view normalized, WordCall&& word) {
  // Without this return, empty text would still produce a lone "▁" as a word.
  if (normalized.empty()) return;
  std::string text;
  text.reserve(normalized.size() + normalized.size() / 2 + kWordStart.size());
  // "a b" becomes "▁a▁b" and is handed on as "▁a" and "▁b".
  if (normalized.substr(0, kWordStart.size()) != kWordStart) text = kWordStart;
  for (const char c : normalized) {
    if (c == ' ')
      text.append(kWordStart);
    else
      text.push_back(c);
  }
  // In valid UTF-8 the bytes of "▁" stand for nothing else.
  const std::string_view all(text);
  for (std::size_t start = 0; start < all.size();) {
    // The search begins behind the word's own marker; otherwise it would find that marker again
    // and the loop would not advance.
    std::size_t next = all.find(kWordStart, start + kWordStart.size());
    if (next == std::string_view::npos) next = all.size();
    if (!word(all.substr(start, next - start))) return;
    start = next;
  }
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// --- Character map ---------------------------------------------------------

CharsMap CharsMap::fromBytes(std::string_view bytes) {
  // The layout is a four-byte little-endian size of the trie in bytes, the trie units of four
  // bytes each, then the pool of replacement strings. A size of 8 means two units and a pool from
  // byte 12 on.
  if (bytes.size() < 4) throw FormatError("Malformed precompiled character map");
  const std::uint32_t trieBytes = littleEndian32(bytes, 0);
  // The size comes from the data. Subtracting 4 cannot wrap, because shorter input was rejected
  // above.
  if (trieBytes % 4 != 0 || trieBytes > bytes.size() - 4)
    throw FormatError("Malformed precompiled character map");
  CharsMap map;
  map.trie_.resize(trieBytes / 4);
  for (std::size_t i = 0; i < map.trie_.size(); ++i)
    map.trie_[i] = littleEndian32(bytes, 4 + 4 * i);
  map.pool_ = std::string(bytes.substr(4 + trieBytes));
  return map;
}

// The result is a view into pool_, valid only as long as the map is. An empty view can be a real
// replacement, one that deletes the matched text.
std::string_view CharsMap::replacement(std::size_t poolOffset) const {
  if (poolOffset >= pool_.size()) return {};
  const void* end = std::memchr(pool_.data() + poolOffset, '\0', pool_.size() - poolOffset);
  if (end == nullptr) return {};
  return std::string_view(pool_.data() + poolOffset,
                          static_cast<const char*>(end) - (pool_.data() + poolOffset));
}

// Walks a double-array trie from `position` and keeps the last leaf passed, which is the longest
// match. In each unit the low byte is the label, bit 8 says that a leaf exists, and the bits from
// 9 up encode the offset to the children.
std::optional<CharsMap::Match> CharsMap::longest(std::string_view bytes, std::size_t position) const {
  if (trie_.empty()) return std::nullopt;
  const auto offsetOf = [](std::uint32_t unit) -> std::size_t {
    // Bit 9 scales the offset by 256: unit 0xC00 gives 3, unit 0xE00 gives 768.
    return std::size_t{unit >> 10} << ((unit >> 9 & 1) * 8);
  };
  std::optional<Match> found;
  std::size_t node = offsetOf(trie_[0]);
  for (std::size_t i = position; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // A zero byte would leave `node` unchanged and step onto the leaf slot as if it were a child.
    if (c == 0) break;
    node ^= c;
    // Offsets come from the loaded data, so the index is checked after each step.
    if (node >= trie_.size()) break;
    const std::uint32_t unit = trie_[node];
    // The mask includes the top bit, so a unit with that bit set never passes for a labelled
    // child.
    if ((unit & 0x800000ffu) != c) break;
    node ^= offsetOf(unit);
    if (node >= trie_.size()) break;
    if (unit >> 8 & 1) {
      const std::size_t value = trie_[node] & 0x7fffffffu;
      // A leaf that points outside the pool, or at a string without its
      // terminating zero, is no leaf.
      if (value < pool_.size() && std::memchr(pool_.data() + value, '\0', pool_.size() - value) != nullptr)
        found = Match{value, i - position + 1};
    }
  }
  return found;
}

// Goes through the text once, left to right, taking the longest match at each position.
// Replacements are not mapped again.
std::string CharsMap::apply(std::string_view utf8) const {
  std::string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    if (const auto match = longest(utf8, at)) {
      out.append(replacement(match->poolOffset));
      at += match->length;
      continue;
    }
    // Text reaches this point before malformed bytes are replaced, so a character may be cut off
    // at the end; the minimum keeps the length inside the text.
    const std::size_t length =
        std::min(validCharacterLength(static_cast<unsigned char>(utf8[at])), utf8.size() - at);
    out.append(utf8.substr(at, length));
    at += length;
  }
  return out;
}

// --- Building --------------------------------------------------------------

namespace {

std::optional<CharsMap> precompiledCharsMap(const Json& tokenizer) {
  const Json* normalizer = tokenizer.find("normalizer");
  // No normalizer is a valid setup and leaves the tokenizer without a map; one of the wrong shape
  // is an error.
  if (normalizer == nullptr || normalizer->isNull()) return std::nullopt;
  if (!normalizer->isObject()) malformedTokenizer("normalizer");
  std::vector<const Json*> normalizers;
  const Json* type = normalizer->find("type");
  if (type != nullptr && type->isString() && type->asString() == "Sequence") {
    const Json* list = normalizer->find("normalizers");
    if (list == nullptr || !list->isArray()) malformedTokenizer("normalizers");
    for (const Json& entry : list->asArray())
      normalizers.push_back(&entry);
  } else {
    normalizers.push_back(normalizer);
  }
  std::optional<CharsMap> map;
  for (const Json* entry : normalizers) {
    if (!entry->isObject()) continue;
    const Json* entryType = entry->find("type");
    // Normalizers of other types are passed over without an error.
    if (entryType == nullptr || !entryType->isString() || entryType->asString() != "Precompiled") continue;
    const Json* charsMap = entry->find("precompiled_charsmap");
    if (charsMap == nullptr || !charsMap->isString()) malformedTokenizer("precompiled_charsmap is not text");
    const auto bytes = base64::decode(charsMap->asString());
    if (!bytes) malformedTokenizer("precompiled_charsmap is not base64");
    // If a sequence holds several such entries, the last one wins.
    map = CharsMap::fromBytes(*bytes);
  }
  return map;
}

// The first entry with this content decides. If its id is missing or not an integer, loading fails
// instead of falling back to the vocabulary.
std::optional<std::int64_t> addedTokenId(const Json& tokenizer, std::string_view content) {
  const Json* added = tokenizer.find("added_tokens");
  if (added == nullptr || !added->isArray()) return std::nullopt;
  for (const Json& entry : added->asArray()) {
    if (!entry.isObject()) continue;
    const Json* text = entry.find("content");
    if (text == nullptr || !text->isString() || text->asString() != content) continue;
    const Json* id = entry.find("id");
    if (id == nullptr || !id->isInt()) malformedTokenizer("added token id of " + std::string(content));
    return id->asInt();
  }
  return std::nullopt;
}

}  // namespace

UnigramTokenizer UnigramTokenizer::fromJson(const Json& tokenizer) {
  if (!tokenizer.isObject()) malformedTokenizer("not an object");
  const Json* model = tokenizer.find("model");
  if (model == nullptr || !model->isObject()) malformedTokenizer("model");
  const Json* type = model->find("type");
  if (type == nullptr || !type->isString() || type->asString() != "Unigram")
    throw FormatError("Only Unigram tokenizers are supported");

  UnigramTokenizer result;
  const Json* vocab = model->find("vocab");
  if (vocab == nullptr || !vocab->isArray()) malformedTokenizer("vocab");
  const JsonArray& entries = vocab->asArray();
  result.scores_.reserve(entries.size());
  // The keys are views into the strings of the JSON, which outlives this map.
  std::unordered_map<std::string_view, std::int64_t> pieceIds;
  pieceIds.reserve(entries.size());
  double lowestScore = 0;
  for (std::size_t id = 0; id < entries.size(); ++id) {
    const Json& entry = entries[id];
    // A piece's id is its position in the vocabulary, so a bad entry has to fail: skipping it
    // would shift the ids after it.
    if (!entry.isArray() || entry.size() != 2 || !entry[0].isString() || !entry[1].isNumber())
      malformedTokenizer("vocab entry " + std::to_string(id));
    const std::string& piece = entry[0].asString();
    const double score = entry[1].asNumber();
    // For a duplicate piece the later id wins. scores_ still gets an entry for both, which keeps
    // it indexable by id.
    pieceIds.insert_or_assign(piece, static_cast<std::int64_t>(id));
    result.scores_.push_back(score);
    result.maxPieceLength_ = std::max(result.maxPieceLength_, codePointCount(piece));
    if (id >= 4 && score < lowestScore) lowestScore = score;
  }
  // lowestScore is at most 0 and leaves out ids 0 to 3. If it is -13.5, an unknown character costs
  // -23.5, so paths made of known pieces are strongly preferred.
  result.unknownScore_ = lowestScore - 10;

  const Json* unknown = model->find("unk_id");
  if (unknown == nullptr || !unknown->isInt() || unknown->asInt() < 0 ||
      static_cast<std::uint64_t>(unknown->asInt()) >= entries.size())
    malformedTokenizer("unk_id");
  result.unknownId_ = unknown->asInt();

  result.charsMap_ = precompiledCharsMap(tokenizer);

  // An id from added_tokens goes before one from the vocabulary; the fallback serves only when
  // neither has the token.
  const auto specialId = [&](std::string_view token, std::int64_t fallback) {
    if (const auto added = addedTokenId(tokenizer, token)) return *added;
    if (const auto found = pieceIds.find(token); found != pieceIds.end()) return found->second;
    return fallback;
  };
  result.beginId_ = specialId("<s>", 0);
  result.endId_ = specialId("</s>", 2);
  result.paddingId_ = specialId("<pad>", 1);

  // The special pieces never match text; neither does a piece that is not
  // valid text, which no normalised word can hold.
  std::vector<std::pair<std::string, std::int64_t>> matchable;
  matchable.reserve(pieceIds.size());
  for (const auto& [piece, id] : pieceIds) {
    if (piece == "<s>" || piece == "</s>" || piece == "<pad>" || id == result.unknownId_ || piece.empty())
      continue;
    matchable.emplace_back(piece, id);
  }
  result.pieces_.build(matchable);
  return result;
}

void UnigramTokenizer::PieceTrie::build(const std::vector<std::pair<std::string, std::int64_t>>& pieces) {
  // Breadth first over the pieces sorted by bytes: the children of each
  // node are the distinct next bytes of the range of pieces below it.
  std::vector<std::pair<std::string_view, std::int64_t>> sorted(pieces.begin(), pieces.end());
  // string_view compares bytes as unsigned, so the labels below each node come out in ascending
  // unsigned order. The binary search in child() depends on that.
  std::sort(sorted.begin(), sorted.end());
  struct Range {
    std::size_t begin, end, depth;
  };
  // nodes_ and labels_ run in parallel, and ranges[i] belongs to node i. The pieces "a", "ab" and
  // "b" give root 0, "a" 1, "b" 2 and "ab" 3.
  nodes_.assign(1, Node{});
  labels_.assign(1, 0);
  std::vector<Range> ranges = {{0, sorted.size(), 0}};
  for (std::size_t node = 0; node < ranges.size(); ++node) {
    // Copied, not referenced, because the push_back below can reallocate `ranges`. For the same
    // reason nodes_[node] is indexed anew each time.
    auto [begin, end, depth] = ranges[node];
    // A piece that ends at this node sorts before its extensions, so it can only be first in the
    // range. Pieces must be distinct: a second copy would be read past its end below.
    if (begin < end && sorted[begin].first.size() == depth) nodes_[node].id = sorted[begin++].second;
    // The children are appended in one run from here, so a first index and a count are enough to
    // describe them.
    nodes_[node].firstChild = static_cast<std::int32_t>(nodes_.size());
    while (begin < end) {
      const char label = sorted[begin].first[depth];
      std::size_t next = begin;
      while (next < end && sorted[next].first[depth] == label)
        ++next;
      nodes_.push_back(Node{});
      labels_.push_back(static_cast<unsigned char>(label));
      ranges.push_back({begin, next, depth + 1});
      ++nodes_[node].childCount;
      begin = next;
    }
  }
  // Every lookup in a word starts at the root, which can have many children, so it gets a direct
  // table in place of a search.
  rootChildren_.assign(256, kNone);
  for (std::int32_t i = 0; i < nodes_[0].childCount; ++i)
    rootChildren_[labels_[static_cast<std::size_t>(nodes_[0].firstChild + i)]] = nodes_[0].firstChild + i;
}

// Returns the child's index, or kNone if no piece continues with this byte. The position found in
// labels_ is also the index in nodes_.
std::int32_t UnigramTokenizer::PieceTrie::child(std::int32_t node, unsigned char byte) const noexcept {
  if (node == 0) return rootChildren_[byte];
  const Node& parent = nodes_[static_cast<std::size_t>(node)];
  const unsigned char* first = labels_.data() + parent.firstChild;
  const unsigned char* last = first + parent.childCount;
  const unsigned char* found = std::lower_bound(first, last, byte);
  if (found == last || *found != byte) return kNone;
  return static_cast<std::int32_t>(found - labels_.data());
}

// --- Encoding --------------------------------------------------------------

std::string UnigramTokenizer::normalize(std::string_view utf8) const {
  // The repair to valid UTF-8 comes after the character map, so it also covers bytes that the
  // replacements bring in.
  const std::string valid = charsMap_ ? validUtf8(charsMap_->apply(utf8)) : validUtf8(utf8);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    // Spaces are collapsed after mapping, so spaces produced by the map count too. Each remaining
    // space later starts a word.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> UnigramTokenizer::words(std::string_view normalized) {
  std::vector<std::string> out;
  forEachWord(normalized, [&](std::string_view word) {
    out.emplace_back(word);
    return true;
  });
  return out;
}

// Buffers that encode reuses from word to word, so that their memory need not be allocated again
// each time.
struct UnigramTokenizer::Scratch {
  std::vector<std::size_t> offsets;  // byte offset of each code point
  // Indexed by code point boundary, 0 to n: the best total score of a split of the text before
  // that boundary.
  std::vector<double> best;
  // For the best split, where its last piece begins; `ids` holds that piece's id.
  std::vector<std::size_t> starts;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> path;
};

void UnigramTokenizer::segment(std::string_view word, std::vector<std::int64_t>& out) const {
  Scratch scratch;
  segmentInto(word, out, scratch);
}

// Finds the best split by dynamic programming from left to right and appends its ids to `out`,
// keeping what is there. With scores a = -2, b = -3 and ab = -4, the word "ab" reaches boundary 2
// with -4 through "ab"; "a" plus "b" gives -5 and loses.
void UnigramTokenizer::segmentInto(std::string_view word, std::vector<std::int64_t>& out,
                                   Scratch& scratch) const {
  // Code point i of the word begins at byte offsets[i].
  auto& offsets = scratch.offsets;
  offsets.clear();
  for (std::size_t at = 0; at < word.size(); ++at)
    if (!isContinuationByte(word[at])) offsets.push_back(at);
  const std::size_t n = offsets.size();
  if (n == 0) return;

  constexpr double kUnreached = -std::numeric_limits<double>::infinity();
  scratch.best.assign(n + 1, kUnreached);
  scratch.starts.assign(n + 1, 0);
  scratch.ids.assign(n + 1, 0);
  auto& best = scratch.best;
  best[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (best[i] == kUnreached) continue;
    // Every piece that starts here, in one walk of the trie; each ends on a
    // code point boundary, since pieces and words are both valid text.
    bool singleFound = false;
    std::int32_t node = 0;
    std::size_t end = i;
    for (std::size_t at = offsets[i]; at < word.size(); ++at) {
      node = pieces_.child(node, static_cast<unsigned char>(word[at]));
      if (node == PieceTrie::kNone) break;
      // Scores apply only at the end of a whole character; `end` counts code points while `at`
      // counts bytes.
      if (at + 1 < word.size() && isContinuationByte(word[at + 1])) continue;
      ++end;
      const std::int64_t id = pieces_.id(node);
      if (id < 0) continue;
      // Set even if the piece loses the comparison below: a character with a piece of its own is
      // never offered as unknown.
      if (end == i + 1) singleFound = true;
      const double candidate = best[i] + scores_[static_cast<std::size_t>(id)];
      // The strict comparison keeps the earlier candidate on a tie, the one whose last piece
      // starts further left.
      if (candidate > best[end]) {
        best[end] = candidate;
        scratch.starts[end] = i;
        scratch.ids[end] = id;
      }
    }
    // This step makes the next boundary reachable even where no piece covers the character.
    if (!singleFound) {
      const double candidate = best[i] + unknownScore_;
      if (candidate > best[i + 1]) {
        best[i + 1] = candidate;
        scratch.starts[i + 1] = i;
        scratch.ids[i + 1] = unknownId_;
      }
    }
  }

  auto& path = scratch.path;
  path.clear();
  // Follows the chosen pieces back from the end of the word. Each start lies before its end, so
  // the walk stops at 0, and the ids come out in reverse.
  for (std::size_t end = n; end > 0; end = scratch.starts[end])
    path.push_back(scratch.ids[end]);
  bool previousUnknown = false;
  for (auto id = path.rbegin(); id != path.rend(); ++id) {
    const bool unknown = *id == unknownId_;
    // Neighbouring unknown characters share one id. The flag starts afresh with each word, so
    // unknowns in two words stay separate.
    if (!(unknown && previousUnknown)) out.push_back(*id);
    previousUnknown = unknown;
  }
}

std::vector<std::int64_t> UnigramTokenizer::encode(std::string_view utf8) const {
  // Leaves one place for the end id; the begin id counts towards this number.
  constexpr std::size_t kBeforeEnd = kMaxTokenIds - 1;
  std::vector<std::int64_t> ids;
  ids.reserve(std::min<std::size_t>(utf8.size() / 2 + 2, kMaxTokenIds));
  ids.push_back(beginId_);
  Scratch scratch;
  // The normalised string is a temporary that lives until this call returns, so the word views
  // stay valid throughout.
  forEachWord(normalize(utf8), [&](std::string_view word) {
    segmentInto(word, ids, scratch);
    // Stops the splitting of long text once the room is used up.
    return ids.size() < kBeforeEnd;
  });
  // The last word may add several ids at once and overshoot, so the surplus is cut before the end
  // id is added.
  if (ids.size() > kBeforeEnd) ids.resize(kBeforeEnd);
  ids.push_back(endId_);
  return ids;
}

}  // namespace vardle::semantic
