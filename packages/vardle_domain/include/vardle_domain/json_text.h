#pragma once

// Plain (non-canonical) JSON text: the compact form for per-device files and
// messages, and the pretty form with a two-space indent for files meant to be
// read by people. Numbers and strings are written exactly as the canonical
// writer writes them; only member order and white space differ.

#include <string>

#include "vardle_domain/json.h"

namespace vardle::json_text {

// Members in insertion order, no white space.
std::string compact(const Json& value);

// Every member and element on a line of its own, two spaces per level, ": "
// after keys, `[]` and `{}` for empty containers, no final newline.
std::string pretty(const Json& value);

}  // namespace vardle::json_text
