#pragma once

// Cuts of indexed text that never split a surrogate pair: a bound that falls
// between the two halves of a pair moves outward by one unit, so an excerpt
// holds the whole character. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "vardle_domain/utf16.h"

namespace vardle::search_index {

// True when `offset` lies between the halves of a pair of `units`.
inline bool splitsSurrogatePair(std::u16string_view units, std::size_t offset) {
  return offset > 0 && offset < units.size() && utf16::isHighSurrogate(units[offset - 1]) &&
         utf16::isLowSurrogate(units[offset]);
}

// The text of `units` from `before` units ahead of `start` to `after` units
// past `end`, each bound clamped to the text and moved outward off a pair.
inline std::string occurrenceExcerpt(std::u16string_view units, std::size_t start, std::size_t end,
                                     std::size_t before = 45, std::size_t after = 75) {
  std::size_t from = start > before ? start - before : 0;
  std::size_t to = std::min(units.size(), end + after);
  from = std::min(from, units.size());
  if (splitsSurrogatePair(units, from)) --from;
  if (splitsSurrogatePair(units, to)) ++to;
  if (to < from) to = from;
  return utf16::toUtf8(units.substr(from, to - from));
}

// The first `codePoints` code points of `text` (a pair counts once, a lone
// surrogate once); all of it when shorter.
inline std::string codePointPrefix(const std::string& text, std::size_t codePoints) {
  const std::u16string units = utf16::fromUtf8(text);
  std::size_t taken = 0;
  std::size_t offset = 0;
  while (offset < units.size() && taken < codePoints) {
    offset += (utf16::isHighSurrogate(units[offset]) && offset + 1 < units.size() &&
               utf16::isLowSurrogate(units[offset + 1]))
                  ? 2
                  : 1;
    ++taken;
  }
  if (offset == units.size()) return text;
  return utf16::toUtf8(std::u16string_view(units).substr(0, offset));
}

// `text` cut to at most `limit` UTF-16 units, one more when the cut would
// split a pair.
inline std::string utf16CutAtMost(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;  // bytes bound units from above
  const std::u16string units = utf16::fromUtf8(text);
  if (units.size() <= limit) return text;
  std::size_t to = limit;
  if (splitsSurrogatePair(units, to)) ++to;
  return utf16::toUtf8(std::u16string_view(units).substr(0, to));
}

}  // namespace vardle::search_index
