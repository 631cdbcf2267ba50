#pragma once

// Base64 of RFC 4648 (the standard alphabet, "=" padding), read strictly.

#include <optional>
#include <string>
#include <string_view>

namespace vardle::base64 {

// The bytes the text encodes, or none when it is not canonical base64: a
// length that is not a multiple of four, a character outside the alphabet,
// padding anywhere but at the end (at most two "="), or bits left over
// after the last byte that are not zero. The empty text gives no bytes.
std::optional<std::string> decode(std::string_view text);

}  // namespace vardle::base64
