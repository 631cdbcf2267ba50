#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "terms/word_characters.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/alias_mentions.h"

namespace vardle::alias_mentions {
// The matcher's index types: named, since the index (a member of the
// public class) holds them.
namespace alias_matcher_parts {

struct AliasUnitsHash {
  using is_transparent = void;
  std::size_t operator()(std::u16string_view units) const noexcept {
    return std::hash<std::u16string_view>{}(units);
  }
};

template <typename Value>
using AliasUnitsMap = std::unordered_map<std::u16string, Value, AliasUnitsHash, std::equal_to<>>;

// The definitions whose first word stands at `offset` in a text of `length`
// units, by their text lower-cased; each list in definition order.
struct AliasSpanGroup {
  std::size_t offset = 0;
  std::size_t length = 0;
  AliasUnitsMap<std::vector<std::uint32_t>> byLoweredText;
};

// The lower-cased first words of the aliases, each with its span groups, in
// an open-addressing table of their hashes: a word of the text that no alias
// begins with (nearly every word) costs one hash and a probe or two in a
// table of 8-byte slots filled at most a quarter.
class AliasFirstWordTable {
 public:
  using Entry = std::pair<std::u16string, std::vector<AliasSpanGroup>>;

  explicit AliasFirstWordTable(std::vector<Entry> entries) : entries_(std::move(entries)) {
    std::size_t size = 16;
    while (size < entries_.size() * 4)
      size *= 2;
    mask_ = size - 1;
    slots_.assign(size, Slot{});
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      const std::uint64_t hash = mix(hashUnits(kHashSeed, entries_[i].first));
      std::size_t at = hash & mask_;
      while (slots_[at].entry != 0)
        at = (at + 1) & mask_;
      slots_[at] = {static_cast<std::uint32_t>(hash >> 32), i + 1};
    }
  }

  // The hash of a lower-cased word, fed unit by unit, so that a scanner can
  // hash a word as it lower-cases it.
  static constexpr std::uint64_t kHashSeed = 0xcbf29ce484222325ull;
  static std::uint64_t hashStep(std::uint64_t hash, char16_t unit) noexcept {
    return (hash ^ unit) * 0x100000001b3ull;
  }
  static std::uint64_t hashUnits(std::uint64_t hash, std::u16string_view units) noexcept {
    for (const char16_t unit : units)
      hash = hashStep(hash, unit);
    return hash;
  }

  // The groups of the word whose lower-cased form hashed to `hash` (from
  // kHashSeed on). `lowered()` gives that form; it is called only when a
  // slot's fingerprint matches, so a word no alias begins with is never
  // written out.
  template <typename Lowered>
  const std::vector<AliasSpanGroup>* find(std::uint64_t hash, Lowered&& lowered) const {
    const std::uint64_t mixed = mix(hash);
    const auto fingerprint = static_cast<std::uint32_t>(mixed >> 32);
    for (std::size_t at = mixed & mask_; slots_[at].entry != 0; at = (at + 1) & mask_) {
      const Slot slot = slots_[at];
      if (slot.fingerprint == fingerprint && entries_[slot.entry - 1].first == lowered())
        return &entries_[slot.entry - 1].second;
    }
    return nullptr;
  }

 private:
  struct Slot {
    std::uint32_t fingerprint = 0;
    std::uint32_t entry = 0;  // index + 1; 0 for an empty slot
  };

  // Spreads every bit of the hash over the slot index and the fingerprint.
  static std::uint64_t mix(std::uint64_t hash) noexcept {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash;
  }

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace alias_matcher_parts

namespace {

using alias_matcher_parts::AliasFirstWordTable;
using alias_matcher_parts::AliasSpanGroup;
using alias_matcher_parts::AliasUnitsHash;
using alias_matcher_parts::AliasUnitsMap;

// A definition that matched at `start`.
struct AliasCandidate {
  std::size_t start;
  std::size_t end;
  std::uint32_t definition;
};

bool stopsMentionBefore(char32_t codePoint) {
  return codePoint == u'/' || codePoint == u'\\' || codePoint == u'.' || codePoint == u'@' ||
         term_text::continuesWord(codePoint);
}

bool stopsMentionAfter(char32_t codePoint) {
  return codePoint == u'/' || codePoint == u'\\' || codePoint == u'@' || term_text::continuesWord(codePoint);
}

// The boundary rules of a mention from `start` to `end`.
bool mentionBoundariesHold(std::u16string_view text, std::size_t start, std::size_t end) {
  if (term_text::splitsPair(text, start) || term_text::splitsPair(text, end)) return false;
  if (start > 0 && stopsMentionBefore(term_text::codePointBefore(text, start))) return false;
  if (end < text.size()) {
    const term_text::CodePointAt after = term_text::codePointAt(text, end);
    if (stopsMentionAfter(after.value)) return false;
    const std::size_t next = end + after.units;
    if (after.value == u'.' && next < text.size() &&
        term_text::continuesWord(term_text::codePointAt(text, next).value))
      return false;
  }
  return true;
}

// The word lower-cased into `out`: unit by unit below U+0100 (nearly every
// word of German and English prose), else through the full mapping.
void lowerCaseWord(std::u16string_view word, std::u16string& out) {
  out.resize(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] >= 0x100) {
      out.clear();
      text::appendLowerCase(out, word);
      return;
    }
    out[i] = text::lowerCaseLatin1(word[i]);
  }
}

// The first word of a definition's text, as the text's words find it.
std::optional<WordSpan> firstAliasWord(std::u16string_view text) {
  AliasWords words(text);
  const auto first = words.begin();
  if (first == words.end()) return std::nullopt;
  return *first;
}

}  // namespace

struct AliasMatcher::Index {
  std::vector<AliasDefinition> definitions;
  // Each definition's text in UTF-16, for the exact comparison.
  std::vector<std::u16string> units;
  // While building only; `firstWords` holds them afterwards.
  AliasUnitsMap<std::vector<AliasSpanGroup>> byFirstWord;
  std::optional<AliasFirstWordTable> firstWords;

  void add(std::uint32_t definition) {
    const std::u16string_view text = units[definition];
    const std::optional<WordSpan> word = firstAliasWord(text);
    if (!word) return;
    std::vector<AliasSpanGroup>& groups =
        byFirstWord[text::lowerCase(text.substr(word->start, word->end - word->start))];
    auto group = std::find_if(groups.begin(), groups.end(), [&](const AliasSpanGroup& g) {
      return g.offset == word->start && g.length == text.size();
    });
    if (group == groups.end())
      group = groups.insert(groups.end(), AliasSpanGroup{word->start, text.size(), {}});
    group->byLoweredText[text::lowerCase(text)].push_back(definition);
  }

  void collect(std::u16string_view text, const std::vector<std::string>& projectIds,
               const std::vector<std::string>& topicIds, std::vector<AliasCandidate>& candidates) const;
};

void AliasMatcher::Index::collect(std::u16string_view text, const std::vector<std::string>& projectIds,
                                  const std::vector<std::string>& topicIds,
                                  std::vector<AliasCandidate>& candidates) const {
  std::u16string loweredWord;
  std::u16string loweredSpan;
  WordSpan word;
  for (std::size_t from = 0; term_text::nextWord(text, from, word.start, word.end); from = word.end) {
    const std::u16string_view wordUnits = text.substr(word.start, word.end - word.start);
    bool lowered = false;
    std::uint64_t hash = AliasFirstWordTable::kHashSeed;
    for (const char16_t unit : wordUnits) {
      if (unit >= 0x100) {
        lowerCaseWord(wordUnits, loweredWord);
        lowered = true;
        hash = AliasFirstWordTable::hashUnits(AliasFirstWordTable::kHashSeed, loweredWord);
        break;
      }
      hash = AliasFirstWordTable::hashStep(hash, text::lowerCaseLatin1(unit));
    }
    const auto loweredOnce = [&]() -> const std::u16string& {
      if (!lowered) lowerCaseWord(wordUnits, loweredWord);
      lowered = true;
      return loweredWord;
    };
    const std::vector<AliasSpanGroup>* groups = firstWords->find(hash, loweredOnce);
    if (groups == nullptr) continue;
    loweredOnce();
    for (const AliasSpanGroup& group : *groups) {
      if (group.offset > word.start) continue;
      const std::size_t start = word.start - group.offset;
      if (group.length > text.size() - start) continue;
      const std::size_t end = start + group.length;
      if (!mentionBoundariesHold(text, start, end)) continue;
      std::u16string_view lowered = loweredWord;
      if (group.offset != 0 || end != word.end) {
        loweredSpan.clear();
        text::appendLowerCase(loweredSpan, text.substr(start, group.length));
        lowered = loweredSpan;
      }
      const auto texts = group.byLoweredText.find(lowered);
      if (texts == group.byLoweredText.end()) continue;
      for (const std::uint32_t index : texts->second) {
        const AliasDefinition& definition = definitions[index];
        if (definition.exact() && text.substr(start, group.length) != units[index]) continue;
        if (!definition.appliesTo(projectIds, topicIds)) continue;
        candidates.push_back({start, end, index});
      }
    }
  }
}

AliasMatcher::AliasMatcher(std::vector<AliasDefinition> definitions) {
  auto index = std::make_unique<Index>();
  index->definitions = std::move(definitions);
  index->units.reserve(index->definitions.size());
  for (const AliasDefinition& definition : index->definitions)
    index->units.push_back(utf16::fromUtf8(definition.text()));
  for (std::uint32_t i = 0; i < index->definitions.size(); ++i)
    index->add(i);
  std::vector<AliasFirstWordTable::Entry> entries;
  entries.reserve(index->byFirstWord.size());
  for (auto& [word, groups] : index->byFirstWord)
    entries.emplace_back(word, std::move(groups));
  index->byFirstWord.clear();
  index->firstWords.emplace(std::move(entries));
  index_ = std::move(index);
}

AliasMatcher::~AliasMatcher() = default;
AliasMatcher::AliasMatcher(AliasMatcher&&) noexcept = default;
AliasMatcher& AliasMatcher::operator=(AliasMatcher&&) noexcept = default;

const std::vector<AliasDefinition>& AliasMatcher::definitions() const noexcept { return index_->definitions; }

std::vector<AliasMention> AliasMatcher::recognize(std::u16string_view text,
                                                  const std::vector<std::string>& projectIds,
                                                  const std::vector<std::string>& topicIds) const {
  std::vector<AliasCandidate> candidates;
  index_->collect(text, projectIds, topicIds, candidates);
  if (candidates.empty()) return {};
  // By start, the longest first, then in definition order.
  std::sort(candidates.begin(), candidates.end(), [](const AliasCandidate& a, const AliasCandidate& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.definition < b.definition;
  });

  const std::vector<AliasDefinition>& definitions = index_->definitions;
  std::vector<AliasMention> mentions;
  std::vector<std::uint32_t> kept;
  std::unordered_set<std::string_view> termsAtStart;
  for (std::size_t first = 0; first < candidates.size();) {
    std::size_t last = first;
    while (last < candidates.size() && candidates[last].start == candidates[first].start)
      ++last;
    kept.clear();
    bool anyScoped = false;
    for (std::size_t i = first; i < last && candidates[i].end == candidates[first].end; ++i) {
      kept.push_back(candidates[i].definition);
      anyScoped = anyScoped || definitions[candidates[i].definition].scoped();
    }
    if (anyScoped)
      kept.erase(std::remove_if(kept.begin(), kept.end(),
                                [&](std::uint32_t index) { return !definitions[index].scoped(); }),
                 kept.end());
    const std::size_t from = mentions.size();
    termsAtStart.clear();
    for (const std::uint32_t index : kept) {
      const AliasDefinition& definition = definitions[index];
      if (!termsAtStart.insert(definition.termId()).second) continue;
      mentions.push_back({.termId = definition.termId(),
                          .aliasId = definition.id(),
                          .start = static_cast<std::int64_t>(candidates[first].start),
                          .end = static_cast<std::int64_t>(candidates[first].end)});
    }
    const bool ambiguous = mentions.size() - from >= 2;
    for (std::size_t i = from; i < mentions.size(); ++i)
      mentions[i].ambiguous = ambiguous;
    first = last;
  }
  std::stable_sort(mentions.begin(), mentions.end(), [](const AliasMention& a, const AliasMention& b) {
    if (a.start != b.start) return a.start < b.start;
    return utf16::less(a.termId, b.termId);
  });
  return mentions;
}

}  // namespace vardle::alias_mentions
