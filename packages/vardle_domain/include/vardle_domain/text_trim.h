#pragma once

// White space at the ends of user-typed names, titles and labels.
//
// The set is that of common string trimming: ASCII controls 9 to 13, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 and U+FEFF. Text is UTF-8; nothing here fails.

#include <cstddef>
#include <string_view>

namespace vardle::text {

// Bytes of the white-space character that starts `text`, or 0.
std::size_t leadingSpace(std::string_view text) noexcept;

// The text without white space at either end (a view into `text`).
std::string_view trimmed(std::string_view text) noexcept;

}  // namespace vardle::text
