#include "markdown_inline.h"

#include <optional>

#include "code_points.h"

namespace qavro::document_formats {

namespace {

using note_text::isLineTerminator;
using note_text::isSpace;
using note_text::isWord;
constexpr std::size_t kNone = std::u32string_view::npos;

// The first position at or after a query that satisfies a test. Queries
// come in non-decreasing order within a pass, so every position is tested
// at most once; an earlier query starts over.
template <typename Test>
class Cursor {
 public:
  Cursor(std::u32string_view text, Test test) : text_(text), test_(std::move(test)) {}

  std::size_t next(std::size_t from) {
    if (from < asked_) {
      found_ = kNone;
      scanned_ = from;
    }
    asked_ = from;
    if (found_ != kNone && found_ >= from) return found_;
    if (scanned_ < from) scanned_ = from;
    while (scanned_ < text_.size() && !test_(scanned_))
      ++scanned_;
    found_ = scanned_ < text_.size() ? scanned_ : kNone;
    if (found_ != kNone) scanned_ = found_ + 1;
    return found_;
  }

 private:
  std::u32string_view text_;
  Test test_;
  std::size_t asked_ = 0;
  std::size_t scanned_ = 0;
  std::size_t found_ = kNone;
};

auto charCursor(std::u32string_view text, char32_t c) {
  return Cursor(text, [text, c](std::size_t at) { return text[at] == c; });
}

// A match at a start: where it ends and what stands in its place.
struct Match {
  std::size_t end;
  std::u32string replacement;
};

// Replace-all over `text`: `at` is asked at every position holding
// `trigger`, left to right, and after a match from its end on.
template <typename At>
std::u32string replaceAll(std::u32string_view text, char32_t trigger, At&& at) {
  std::u32string out;
  bool changed = false;
  std::size_t copied = 0;
  std::size_t start = text.find(trigger);
  while (start != kNone) {
    std::optional<Match> match = at(start);
    if (!match) {
      start = text.find(trigger, start + 1);
      continue;
    }
    if (!changed) out.reserve(text.size());
    changed = true;
    out.append(text.substr(copied, start - copied));
    out.append(match->replacement);
    copied = match->end;
    start = text.find(trigger, copied);
  }
  if (!changed) return std::u32string(text);
  out.append(text.substr(copied));
  return out;
}

std::u32string slice(std::u32string_view text, std::size_t begin, std::size_t end) {
  return std::u32string(text.substr(begin, end - begin));
}

// `!\[([^\]]*)\]\([^)]*\)` → "[Bild: alt]" ("ohne Beschreibung" for no alt).
std::u32string images(std::u32string_view text) {
  auto bracket = charCursor(text, U']');
  auto paren = charCursor(text, U')');
  return replaceAll(text, U'!', [&](std::size_t s) -> std::optional<Match> {
    if (s + 1 >= text.size() || text[s + 1] != U'[') return std::nullopt;
    const std::size_t close = bracket.next(s + 2);
    if (close == kNone || close + 1 >= text.size() || text[close + 1] != U'(') return std::nullopt;
    const std::size_t end = paren.next(close + 2);
    if (end == kNone) return std::nullopt;
    std::u32string alt = close == s + 2 ? std::u32string(U"ohne Beschreibung") : slice(text, s + 2, close);
    return Match{end + 1, U"[Bild: " + alt + U"]"};
  });
}

// `\[([^\]]+)\]\(([^)\s]+)(?:\s+"[^"]*")?\)` → the text, and " (address)"
// when the address differs.
std::u32string links(std::u32string_view text) {
  auto bracket = charCursor(text, U']');
  Cursor addressEnd(text, [text](std::size_t at) { return text[at] == U')' || isSpace(text[at]); });
  auto quote = charCursor(text, U'"');
  // Starts that share their closing bracket share the rest of the match.
  std::size_t memoClose = kNone;
  std::optional<std::pair<std::size_t, std::size_t>> memo;  // address end, match end
  return replaceAll(text, U'[', [&](std::size_t s) -> std::optional<Match> {
    const std::size_t close = bracket.next(s + 1);
    if (close == kNone || close == s + 1) return std::nullopt;
    if (close != memoClose) {
      memoClose = close;
      memo.reset();
      const std::size_t address = close + 2;
      if (close + 1 < text.size() && text[close + 1] == U'(') {
        const std::size_t stop = addressEnd.next(address);
        if (stop != kNone && stop > address) {
          if (text[stop] == U')') {
            memo = std::pair(stop, stop + 1);
          } else {
            std::size_t q = stop;
            while (q < text.size() && isSpace(text[q]))
              ++q;
            if (q < text.size() && text[q] == U'"') {
              const std::size_t closing = quote.next(q + 1);
              if (closing != kNone && closing + 1 < text.size() && text[closing + 1] == U')')
                memo = std::pair(stop, closing + 2);
            }
          }
        }
      }
    }
    if (!memo) return std::nullopt;
    const std::u32string label = slice(text, s + 1, close);
    const std::u32string address = slice(text, close + 2, memo->first);
    return Match{memo->second, label == address ? address : label + U" (" + address + U")"};
  });
}

bool startsWith(std::u32string_view text, std::size_t at, std::u32string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

// `<(https?://[^>\s]+)>` → the address.
std::u32string automaticLinks(std::u32string_view text) {
  Cursor stop(text, [text](std::size_t at) { return text[at] == U'>' || isSpace(text[at]); });
  return replaceAll(text, U'<', [&](std::size_t s) -> std::optional<Match> {
    std::size_t from = kNone;
    if (startsWith(text, s + 1, U"http://")) from = s + 8;
    if (startsWith(text, s + 1, U"https://")) from = s + 9;
    if (from == kNone) return std::nullopt;
    const std::size_t end = stop.next(from);
    if (end == kNone || end == from || text[end] != U'>') return std::nullopt;
    return Match{end + 1, slice(text, s + 1, end)};
  });
}

// `\[\[([^\]]+)\]\]` → the inner text.
std::u32string wikiLinks(std::u32string_view text) {
  auto bracket = charCursor(text, U']');
  return replaceAll(text, U'[', [&](std::size_t s) -> std::optional<Match> {
    if (s + 1 >= text.size() || text[s + 1] != U'[') return std::nullopt;
    const std::size_t close = bracket.next(s + 2);
    if (close == kNone || close == s + 2 || close + 1 >= text.size() || text[close + 1] != U']')
      return std::nullopt;
    return Match{close + 2, slice(text, s + 2, close)};
  });
}

// `XX(.+?)XX` for a doubled marker character: the shortest content of at
// least one character on one line.
std::u32string doubledMarker(std::u32string_view text, char32_t marker) {
  Cursor pair(text, [text, marker](std::size_t at) {
    return text[at] == marker && at + 1 < text.size() && text[at + 1] == marker;
  });
  Cursor terminator(text, [text](std::size_t at) { return isLineTerminator(text[at]); });
  return replaceAll(text, marker, [&](std::size_t s) -> std::optional<Match> {
    if (s + 1 >= text.size() || text[s + 1] != marker) return std::nullopt;
    const std::size_t close = pair.next(s + 3);
    if (close == kNone) return std::nullopt;
    const std::size_t lineEnd = terminator.next(s + 2);
    if (lineEnd != kNone && lineEnd < close) return std::nullopt;
    return Match{close + 2, slice(text, s + 2, close)};
  });
}

// `(?<![\w*])\*(?!\s)(.+?)(?<!\s)\*(?!\w)` and the same with `_`.
std::u32string singleMarker(std::u32string_view text, char32_t marker) {
  Cursor closing(text, [text, marker](std::size_t at) {
    return text[at] == marker && at > 0 && !isSpace(text[at - 1]) &&
           (at + 1 >= text.size() || !isWord(text[at + 1]));
  });
  Cursor terminator(text, [text](std::size_t at) { return isLineTerminator(text[at]); });
  return replaceAll(text, marker, [&](std::size_t s) -> std::optional<Match> {
    if (s > 0 && (isWord(text[s - 1]) || text[s - 1] == marker)) return std::nullopt;
    if (s + 1 >= text.size() || isSpace(text[s + 1])) return std::nullopt;
    const std::size_t close = closing.next(s + 2);
    if (close == kNone) return std::nullopt;
    const std::size_t lineEnd = terminator.next(s + 1);
    if (lineEnd != kNone && lineEnd < close) return std::nullopt;
    return Match{close + 1, slice(text, s + 1, close)};
  });
}

// `` `([^`]+)` `` → the code's text.
std::u32string codeSpans(std::u32string_view text) {
  auto tick = charCursor(text, U'`');
  return replaceAll(text, U'`', [&](std::size_t s) -> std::optional<Match> {
    const std::size_t close = tick.next(s + 1);
    if (close == kNone || close == s + 1) return std::nullopt;
    return Match{close + 1, slice(text, s + 1, close)};
  });
}

// `<br\s*/?>` in any letter case → "\n".
std::u32string htmlBreaks(std::u32string_view text) {
  return replaceAll(text, U'<', [&](std::size_t s) -> std::optional<Match> {
    if (s + 2 >= text.size() || (text[s + 1] != U'b' && text[s + 1] != U'B') ||
        (text[s + 2] != U'r' && text[s + 2] != U'R'))
      return std::nullopt;
    std::size_t at = s + 3;
    while (at < text.size() && isSpace(text[at]))
      ++at;
    if (at < text.size() && text[at] == U'/') ++at;
    if (at >= text.size() || text[at] != U'>') return std::nullopt;
    return Match{at + 1, U"\n"};
  });
}

// Where an escaped character waits while the other passes run: beyond the
// Unicode range, so that no input holds it and no pass takes it for a
// marker, a bracket or white space.
constexpr char32_t kEscapedBase = 0x110000;

// `\\([\\`*_{}\[\]()#+\-.!|<>~=])` → the escaped character, kept out of
// the other passes: it can neither open nor close a link, a marker or a code
// span (as in CommonMark).
std::u32string protectedEscapes(std::u32string_view text) {
  static constexpr std::u32string_view kEscapable = U"\\`*_{}[]()#+-.!|<>~=";
  return replaceAll(text, U'\\', [&](std::size_t s) -> std::optional<Match> {
    if (s + 1 >= text.size() || kEscapable.find(text[s + 1]) == kNone) return std::nullopt;
    return Match{s + 2, std::u32string(1, kEscapedBase + text[s + 1])};
  });
}

std::u32string restoredEscapes(std::u32string text) {
  for (char32_t& unit : text)
    if (unit >= kEscapedBase && unit < kEscapedBase + 0x80) unit -= kEscapedBase;
  return text;
}

}  // namespace

std::u32string markdownInline(std::u32string_view input) {
  std::u32string text = protectedEscapes(input);
  text = images(text);
  text = links(text);
  text = automaticLinks(text);
  text = wikiLinks(text);
  text = doubledMarker(text, U'*');
  text = doubledMarker(text, U'_');
  text = singleMarker(text, U'*');
  text = singleMarker(text, U'_');
  text = doubledMarker(text, U'~');
  text = doubledMarker(text, U'=');
  text = codeSpans(text);
  text = htmlBreaks(text);
  return restoredEscapes(std::move(text));
}

}  // namespace qavro::document_formats
