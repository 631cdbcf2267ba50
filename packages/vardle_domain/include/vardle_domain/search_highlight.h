#pragma once

// The highlight convention of search excerpts: U+E000 opens and U+E001
// closes a matched stretch; "…" (U+2026) marks text the full-text snippet
// cut off. Each marker is one UTF-16 code unit. Pure; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace vardle::search_highlight {

inline constexpr char kMatchOpen[] = "\xEE\x80\x80";   // U+E000
inline constexpr char kMatchClose[] = "\xEE\x80\x81";  // U+E001
inline constexpr char kSnippetCut[] = "\xE2\x80\xA6";  // U+2026

struct ExcerptPart {
  bool match = false;
  std::string text;
  friend bool operator==(const ExcerptPart&, const ExcerptPart&) = default;
};

// Splits a marked excerpt into plain and matched pieces, in text order. An
// opening marker without a closing one marks the rest of the excerpt; a
// closing marker without an opening one stays in the plain text; an empty
// marked stretch adds no part. An empty excerpt gives no part.
std::vector<ExcerptPart> excerptParts(std::string_view excerpt);

}  // namespace vardle::search_highlight
