#pragma once

// The program's word folding for search: how text is split into search
// words and how accents are folded. The spelling vocabulary of titles and
// names, queries and their typo correction, the in-place update and the SQL
// function `vd_has_words` all use it; the full-text tables tokenize by their
// own, wider rules, and the two stay apart.
//
// A search word is a maximal run of code points of the Unicode general
// categories L (letters) and N (numbers). Lower-casing is the domain's one
// case mapping (vardle::text::lowerCase: language-independent, full).
//
// Texts are program strings (UTF-8 with lone surrogates in their generalised
// form, vardle_domain/utf16.h); a lone surrogate or an ill-formed byte is no
// letter and so ends a word, exactly as its U+FFFD does once the text was
// converted for SQLite. The words returned are well-formed UTF-8.
//
// All functions are pure and safe from any thread. They throw only
// std::bad_alloc (and vardle::FormatError when the case mapping fails).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardle::search_index {

// The folded search words of `text` in text order, duplicates kept: the
// text lower-cased, split into search words, each folded by `foldWord`.
std::vector<std::string> foldSearchWords(std::string_view text);

// `word` with the 22 folded letters replaced (ä à á â → a, ö ó ò ô → o,
// ü ú ù û → u, é è ê ë → e, í ì î ï → i, ç → c, ñ → n); every other
// character, upper-case letters included, stays as it is.
std::string foldWord(std::string_view word);

// True when every word of `words` (split at each single space, literally:
// an empty word never matches) is one of the folded search words of `text`.
// An absent text has no words. The words are compared exactly as given;
// callers pass words folded by `foldSearchWords`, joined by single spaces.
// A text lacking a word as a substring of its lower-cased (and, when it is
// not pure ASCII, folded) form is turned away before it is split into words.
bool hasSearchWords(std::optional<std::string_view> text, std::string_view words);

// The start and end (byte offsets into `text`) of each search word, left to
// right: the pattern shared by the folding above and the tokenizer of person
// fields.
struct WordSpan {
  std::size_t begin;
  std::size_t end;
};
std::vector<WordSpan> searchWordSpans(std::string_view text);

}  // namespace vardle::search_index
