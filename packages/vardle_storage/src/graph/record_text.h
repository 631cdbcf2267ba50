#pragma once

// Finding the parts of a record in its canonical text.
//
// A transaction read from canonical bytes (`json_reader::Reading::canonical`)
// holds the canonical text of every value inside it: that of a member's value
// is a stretch of the enclosing object's text. These helpers find such a
// stretch, so that the hashes of nested records (a revision, a snapshot
// state) are taken from the bytes read instead of writing the texts again.
//
// The text must be the canonical text of the value given with it (or, for
// `elements`, canonical JSON): other text can give a wrong stretch or none,
// but nothing outside the text is ever read. Pure functions.

#include <optional>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::record_text {

// The text of the value of member `key` of `object`, whose canonical text
// is `text`, or none when it has no such member or the text does not fit.
// The stretch is placed by the lengths of the other members' canonical
// texts, which are written, so this is for a large member among small ones:
// its own bytes are never looked at.
std::optional<std::string_view> member(std::string_view text, const JsonObject& object, std::string_view key);

// The texts of the elements of the array `array` (from "[" to "]"), in
// order, or none when the text is not as expected. Scans every byte.
std::optional<std::vector<std::string_view>> elements(std::string_view array);

}  // namespace vardle::record_text
