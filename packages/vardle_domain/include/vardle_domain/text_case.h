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
// many short texts into one reused buffer. ASCII text is mapped without the
// Unicode tables (the result is the same).
void appendLowerCase(std::u16string& out, std::u16string_view units);

}  // namespace vardle::text
