#pragma once

// Case mapping of text, the same on every machine whatever its locale.

#include <string>
#include <string_view>

namespace vardle::text {

// The Unicode default full lower-case mapping of UTF-8 text (so the result
// may be longer: "İ" becomes "i̇", and a final capital sigma becomes "ς").
// Lone surrogates in their generalised form stay as they are.
std::string lowerCase(std::string_view utf8);

}  // namespace vardle::text
