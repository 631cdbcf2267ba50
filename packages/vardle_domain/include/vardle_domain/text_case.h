#pragma once

// Case mapping of text, the same on every machine whatever its locale.

#include <string>
#include <string_view>

namespace vardle::text {

// The Unicode default full lower-case mapping of UTF-8 text (so the result
// may be longer: "İ" becomes "i̇", and a final capital sigma becomes "ς").
// Lone surrogates in their generalised form stay as they are.
std::string lowerCase(std::string_view utf8);

// The same mapping over UTF-16 code units; lone surrogates stay as they are.
std::u16string lowerCase(std::u16string_view units);

// Appends the lower-case mapping of `units` to `out`, for callers that map
// many short texts into one reused buffer. Text below U+0100 (ASCII and
// Latin-1) is mapped without the Unicode tables (the result is the same).
void appendLowerCase(std::u16string& out, std::u16string_view units);

// The Unicode default full upper-case mapping over UTF-16 code units ("ß"
// becomes "SS"); lone surrogates stay as they are.
std::u16string upperCase(std::u16string_view units);

// The mapping of one code unit below U+0100, where it is one to one: A-Z and
// U+00C0-U+00DE (but the multiplication sign U+00D7) move up by 0x20, all
// else stays. For scanners that lower-case as they go.
constexpr char16_t lowerCaseLatin1(char16_t unit) noexcept {
  return (unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7)
             ? static_cast<char16_t>(unit + 0x20)
             : unit;
}

}  // namespace vardle::text
