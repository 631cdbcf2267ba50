#pragma once

// The embedded contract schema: the JSON Schema (draft 2020-12) document that
// every stored aggregate and record is validated against. It is kept as the
// exact text the program carries, pretty-printed with a two-space indent and
// ending in a newline, so that it can be compared and diffed as a file.

#include <string_view>

namespace vardle::contract_schema {

// The schema document "urn:vardle:contracts:v1" as UTF-8 text.
std::string_view embeddedSchemaText() noexcept;

}  // namespace vardle::contract_schema
