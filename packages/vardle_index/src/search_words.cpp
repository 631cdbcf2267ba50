#include "vardle_index/search_words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

#include "vardle_domain/text_case.h"

namespace vardle::search_index {
namespace {

bool isAsciiWordText(std::string_view text) noexcept {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool isAsciiWordCharacter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isSearchWordCodePoint(UChar32 c) noexcept {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The replacement of each folded letter (all below U+0100), or 0.
constexpr std::array<char, 0x100> kFoldedLetters = [] {
  std::array<char, 0x100> table{};
  for (char16_t c : u"äàáâ")
    table[c] = 'a';
  for (char16_t c : u"öóòô")
    table[c] = 'o';
  for (char16_t c : u"üúùû")
    table[c] = 'u';
  for (char16_t c : u"éèêë")
    table[c] = 'e';
  for (char16_t c : u"íìîï")
    table[c] = 'i';
  table[u'ç'] = 'c';
  table[u'ñ'] = 'n';
  table[0] = 0;
  return table;
}();

// Calls `visit(begin, end)` for each search word of `text`, left to right.
template <typename Visit>
void forEachSearchWord(std::string_view text, Visit&& visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = int32_t(text.size());
  int32_t at = 0;
  int32_t wordBegin = -1;
  while (at < length) {
    const int32_t start = at;
    bool word;
    if (bytes[at] < 0x80) {
      word = isAsciiWordCharacter(char(bytes[at]));
      ++at;
    } else {
      UChar32 c;
      U8_NEXT(bytes, at, length, c);
      // Ill-formed bytes and lone surrogates come back negative: no letter.
      word = c >= 0 && isSearchWordCodePoint(c);
    }
    if (word && wordBegin < 0) wordBegin = start;
    if (!word && wordBegin >= 0) {
      visit(std::size_t(wordBegin), std::size_t(start));
      wordBegin = -1;
    }
  }
  if (wordBegin >= 0) visit(std::size_t(wordBegin), std::size_t(length));
}

// The lower-cased text: ASCII directly (in place of the object's own
// buffer for short texts, the usual title or name), everything else by the
// domain's case mapping.
class LoweredSearchText {
 public:
  explicit LoweredSearchText(std::string_view text) {
    if (!isAsciiWordText(text)) {
      heap_ = text::lowerCase(text);
      view_ = heap_;
      return;
    }
    char* out = text.size() <= inline_.size() ? inline_.data() : (heap_.resize(text.size()), heap_.data());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      out[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    view_ = std::string_view(out, text.size());
  }
  LoweredSearchText(const LoweredSearchText&) = delete;
  LoweredSearchText& operator=(const LoweredSearchText&) = delete;

  std::string_view view() const noexcept { return view_; }

 private:
  std::array<char, 256> inline_;
  std::string heap_;
  std::string_view view_;
};

// Calls `visit(word)` for each word of `words`, split at every single space.
template <typename Visit>
bool allSearchWords(std::string_view words, Visit&& visit) {
  std::size_t begin = 0;
  while (true) {
    const std::size_t space = words.find(' ', begin);
    const std::string_view word =
        words.substr(begin, space == std::string_view::npos ? std::string_view::npos : space - begin);
    if (!visit(word)) return false;
    if (space == std::string_view::npos) return true;
    begin = space + 1;
  }
}

// `text` with the folded letters replaced, into `out`.
void foldLettersInto(std::string_view word, std::string& out) {
  out.clear();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto length = int32_t(word.size());
  int32_t at = 0;
  while (at < length) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && c < 0x100 && kFoldedLetters[std::size_t(c)] != 0)
      out += kFoldedLetters[std::size_t(c)];
    else
      out.append(word.substr(std::size_t(start), std::size_t(at - start)));
  }
}

}  // namespace

std::string foldWord(std::string_view word) {
  std::string out;
  foldLettersInto(word, out);
  return out;
}

std::vector<WordSpan> searchWordSpans(std::string_view text) {
  std::vector<WordSpan> spans;
  forEachSearchWord(text, [&](std::size_t begin, std::size_t end) { spans.push_back({begin, end}); });
  return spans;
}

std::vector<std::string> foldSearchWords(std::string_view text) {
  const LoweredSearchText lower(text);
  const std::string_view view = lower.view();
  std::vector<std::string> words;
  forEachSearchWord(view, [&](std::size_t begin, std::size_t end) {
    words.push_back(foldWord(view.substr(begin, end - begin)));
  });
  return words;
}

bool hasSearchWords(std::optional<std::string_view> text, std::string_view words) {
  if (!text) return false;
  const LoweredSearchText lower(*text);
  // Folding replaces letters by letters one code point at a time, so the
  // folded text has the same search words, each folded. ASCII text folds to
  // itself.
  std::string foldedBuffer;
  std::string_view folded = lower.view();
  if (!isAsciiWordText(folded)) {
    foldLettersInto(folded, foldedBuffer);
    folded = foldedBuffer;
  }
  // Fast rejection: a word that is not even a substring is no search word.
  if (!allSearchWords(words,
                      [&](std::string_view word) { return folded.find(word) != std::string_view::npos; }))
    return false;
  return allSearchWords(words, [&](std::string_view word) {
    if (word.empty()) return false;
    bool found = false;
    forEachSearchWord(folded, [&](std::size_t begin, std::size_t end) {
      found = found || folded.substr(begin, end - begin) == word;
    });
    return found;
  });
}

}  // namespace vardle::search_index
