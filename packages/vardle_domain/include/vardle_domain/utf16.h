#pragma once

// UTF-16 code-unit helpers over the UTF-8 strings of `Json`.
//
// Text positions, lengths and orderings in vault data are counted in UTF-16
// code units. Strings are stored as UTF-8, where a lone surrogate appears in
// its three-byte generalised form (ED A0..BF xx).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vardle::utf16 {

// The halves of a surrogate pair.
constexpr bool isHighSurrogate(char16_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char16_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Number of UTF-16 code units of the text.
std::size_t length(std::string_view utf8) noexcept;

// Three-way comparison by UTF-16 code units (a proper prefix first). Equal to
// byte order except between characters above U+FFFF and U+E000..U+FFFF.
// Bytes that are not UTF-8 compare by the units `fromUtf8` makes of them,
// and texts of the same units by their bytes: one order for any bytes.
int compare(std::string_view a, std::string_view b) noexcept;
inline bool less(std::string_view a, std::string_view b) noexcept { return compare(a, b) < 0; }

// Conversions. `toUtf8` keeps lone surrogates in their generalised form.
std::u16string fromUtf8(std::string_view utf8);
std::string toUtf8(std::u16string_view units);

// Appends one code unit sequence for a code point (or a lone surrogate).
void appendCodePoint(std::string& out, std::uint32_t codePoint);

// True when the text holds no lone surrogate.
bool isWellFormed(std::string_view utf8) noexcept;

// Byte offset of the given UTF-16 offset (clamped to the end). An offset that
// falls between the two halves of a pair lands before the pair.
std::size_t byteOffset(std::string_view utf8, std::size_t unitOffset) noexcept;

// The text between two UTF-16 offsets.
std::string substring(std::string_view utf8, std::size_t unitBegin, std::size_t unitEnd);

// Code-point-safe cuts: the one place where text is shortened to a number of
// code units. A surrogate pair that the limit would split is dropped whole,
// so a cut never leaves a lone surrogate behind (the result may then be one
// unit shorter than the limit).
//
// `prefix`: the longest start of the text of at most `maxUnits` code units.
std::string_view prefix(std::string_view utf8, std::size_t maxUnits) noexcept;
// `suffix`: the longest end of the text of at most `maxUnits` code units.
std::string_view suffix(std::string_view utf8, std::size_t maxUnits) noexcept;
// The longest start and end of the text of at most `maxBytes` UTF-8 bytes
// that begin and end on code-point boundaries.
std::string_view prefixWithinBytes(std::string_view utf8, std::size_t maxBytes) noexcept;
std::string_view suffixWithinBytes(std::string_view utf8, std::size_t maxBytes) noexcept;
// `clip`: the text itself when it is at most `maxUnits` long, else its first
// `maxUnits` - 1 code units followed by "…" (U+2026). `maxUnits` is at least 1.
std::string clip(std::string_view utf8, std::size_t maxUnits);

}  // namespace vardle::utf16
