#pragma once

// Recognising the names and aliases of terms in block text.
//
// A term (a glossary entry of the vault) has a name and any number of
// aliases, each optionally limited to projects and topics. Each of them is an
// `AliasDefinition`; an `AliasMatcher` built from the vault's list finds their
// mentions in the text of a block, and `mentionEligibleText` gives the text
// that may hold mentions (code, link texts, reference labels and path-like
// tokens masked).
//
// Text is UTF-16; every offset counts code units. A surrogate pair is one
// code point; a lone surrogate stands for itself and is no word character.
//
// Words: a word starts with a letter or digit (Unicode categories L and N) and
// continues with letters, digits, combining marks (category M) and the
// underscore. Code points beyond ASCII are classified through ICU and
// remembered per calling thread (see word_characters.h); everything here may
// be called from any thread, and an `AliasMatcher` may serve any number of
// threads at once once built.
//
// Lower-casing is the domain's (`vardle::text::lowerCase`, the Unicode default
// full mapping), applied to each side in isolation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::alias_mentions {

// Failure texts (FormatError).
// A run of an unknown kind, a text run without a `marks` object, or a block
// whose runs are not a list of run objects with text pieces.
inline constexpr char kUnsupportedIndexedRun[] = "Unsupported indexed run";
// Stored definitions of another shape than the list of eight-value tuples.
inline constexpr char kMalformedAliasDefinitions[] = "Malformed alias definitions";

// A set of ids: sorted ascending by UTF-16 code units, without repeats.
using IdSet = std::vector<std::string>;

// One name or alias of a term. Immutable once built.
class AliasDefinition {
 public:
  struct Fields {
    std::string termId;
    // The alias's id; the term's id for the definition of its own name.
    std::string id;
    // The name or alias as written (UTF-8).
    std::string text;
    // Case-sensitive match ("exact" policy); always false for a name.
    bool exact = false;
    // The term's scope; empty means unrestricted. Any order, repeats allowed.
    std::vector<std::string> termProjectIds;
    std::vector<std::string> termTopicIds;
    // The alias's own scope; empty for the term's name.
    std::vector<std::string> aliasProjectIds;
    std::vector<std::string> aliasTopicIds;
  };

  explicit AliasDefinition(Fields fields);

  const std::string& termId() const noexcept { return termId_; }
  const std::string& id() const noexcept { return id_; }
  const std::string& text() const noexcept { return text_; }
  bool exact() const noexcept { return exact_; }
  const IdSet& termProjectIds() const noexcept { return termProjectIds_; }
  const IdSet& termTopicIds() const noexcept { return termTopicIds_; }
  const IdSet& aliasProjectIds() const noexcept { return aliasProjectIds_; }
  const IdSet& aliasTopicIds() const noexcept { return aliasTopicIds_; }

  // True when any of the four scope sets is not empty.
  bool scoped() const noexcept;

  // Whether the definition applies to a document in these projects and
  // topics (any order): each scope set that is not empty must share an id
  // with the document's projects (the two project sets) or topics (the two
  // topic sets).
  bool appliesTo(const std::vector<std::string>& projectIds, const std::vector<std::string>& topicIds) const;

  friend bool operator==(const AliasDefinition&, const AliasDefinition&) = default;

 private:
  std::string termId_;
  std::string id_;
  std::string text_;
  bool exact_ = false;
  IdSet termProjectIds_;
  IdSet termTopicIds_;
  IdSet aliasProjectIds_;
  IdSet aliasTopicIds_;
};

// The stored form of a definition list (compact JSON): an array with one
// element per definition, in list order, each the eight values termId, id,
// text, exact, termProjectIds, termTopicIds, aliasProjectIds, aliasTopicIds
// (the id sets as arrays in their sorted order), so that equal lists always
// give equal text. FormatError from the JSON writer for text that JSON cannot
// hold (a lone surrogate).
std::string encodeAliasDefinitions(const std::vector<AliasDefinition>& definitions);

// The definition list of the stored form. Fails with FormatError: the strict
// JSON reader's messages for malformed text, kMalformedAliasDefinitions when
// the top level is not an array, an element is not an array of exactly eight
// values, or a value has the wrong type (the ids and the text strings, exact
// a boolean, the four sets arrays of strings).
std::vector<AliasDefinition> decodeAliasDefinitions(std::string_view jsonText);

// A word of a text as offsets (end exclusive).
struct WordSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const WordSpan&, const WordSpan&) = default;
};

// The words of a text, left to right, produced as they are iterated. The
// text must outlive the range.
class AliasWords {
 public:
  class Iterator {
   public:
    using value_type = WordSpan;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    const WordSpan& operator*() const noexcept { return word_; }
    const WordSpan* operator->() const noexcept { return &word_; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
      return a.atEnd_ == b.atEnd_ && (a.atEnd_ || a.word_ == b.word_);
    }

   private:
    friend class AliasWords;
    explicit Iterator(std::u16string_view text) : text_(text) { ++*this; }
    std::u16string_view text_;
    std::size_t next_ = 0;
    WordSpan word_;
    bool atEnd_ = true;
  };

  explicit AliasWords(std::u16string_view text) noexcept : text_(text) {}
  Iterator begin() const { return Iterator(text_); }
  Iterator end() const { return Iterator(); }

 private:
  std::u16string_view text_;
};

inline AliasWords aliasWords(std::u16string_view text) { return AliasWords(text); }

// The block's visible text with every unit that must not yield mentions
// replaced, position for position, by U+FFFC: the whole text of a "code"
// block; in other blocks inline-code text runs, link texts ("external_link"
// runs) and reference labels; and then every maximal run of non-white-space
// units that holds a "/" or "\" followed by a further non-white-space unit
// (paths, such as src/api/README.md). The result has the length of the
// visible text: "text" and "external_link" runs give their `text`, a
// "reference" run its `label` when `labelMode` is "custom" and the label is a
// string, else its `fallbackLabel`. The masking runs in one pass, in time
// linear in the text and in constant stack.
//
// FormatError kUnsupportedIndexedRun for a run of another kind, a "text" run
// without a `marks` object, a block that is no object or has no list of run
// objects in `runs`, or a piece that is not a string.
std::u16string mentionEligibleText(const Json& block);

// One recognised mention.
struct AliasMention {
  std::string termId;
  // The `id` of the definition that matched.
  std::string aliasId;
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  // More than one term claims this span.
  bool ambiguous = false;
  friend bool operator==(const AliasMention&, const AliasMention&) = default;
};

// Finds mentions of a definition list in text. Built once; read only after.
class AliasMatcher {
 public:
  // Indexes the definitions by the first word of their text, lower-cased.
  // A definition whose text has no word is left out.
  explicit AliasMatcher(std::vector<AliasDefinition> definitions);
  ~AliasMatcher();
  AliasMatcher(AliasMatcher&&) noexcept;
  AliasMatcher& operator=(AliasMatcher&&) noexcept;

  const std::vector<AliasDefinition>& definitions() const noexcept;

  // The mentions in `text` for a document in these projects and topics,
  // sorted by start, then term id (UTF-16 order). A definition matches from
  // `start` to `end` (= start + its text's length) when the text there,
  // lower-cased, equals its text lower-cased (or, when `exact`, the text
  // itself), it applies to the document, neither offset falls inside a
  // surrogate pair, the code point before `start` is no word character and
  // none of "/", "\", ".", "@", and the code point at `end` is no word
  // character and none of "/", "\", "@", and when it is "." the code point
  // after it is no word character. Of the matches at one start only the
  // longest ones count, scoped definitions over unscoped ones; each term
  // left is reported once (its first definition in list order), all of them
  // `ambiguous` when there are several terms. Matches at different starts
  // may overlap. Never fails.
  std::vector<AliasMention> recognize(std::u16string_view text, const std::vector<std::string>& projectIds,
                                      const std::vector<std::string>& topicIds) const;

 private:
  struct Index;
  std::unique_ptr<const Index> index_;
};

}  // namespace vardle::alias_mentions
