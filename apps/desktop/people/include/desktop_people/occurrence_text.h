#pragma once

// The texts of a passage list: a stored excerpt turned into a marked
// passage, and the marks taken out again. U+E000 opens and U+E001 closes a
// highlighted run (the marks of the search excerpts).
//
// An excerpt is the block's text from 45 units before a match to 75 after
// it, both clamped to the block; the offsets are those of the match in the
// block's text. All lengths count UTF-16 code units.
//
// `markedExcerpt`: every run of white space becomes one space. The match
// begins at min(start, 45) of the stored excerpt and is end − start units
// long; both ends are placed on the collapsed text through the map of the
// collapse, so white space before the match does not move the highlight.
// A reversed or empty match, or one beyond the excerpt, gives the collapsed
// text trimmed at both ends and without marks. An excerpt that begins inside
// its block (start > 45) loses a leading word fragment (the text up to its
// first space when that lies below index 20) and starts with "…"; a text
// after the match of 75 or more units is cut at its last space when that
// lies in its last 19 units and ends with "…". Marks already in the
// excerpt are replaced by U+FFFD, so that only the match is highlighted.
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace qavro::people::occurrence_list {

inline constexpr std::int64_t kExcerptBefore = 45;
inline constexpr std::int64_t kExcerptAfter = 75;

std::string markedExcerpt(std::string_view sourceExcerpt, std::int64_t startOffset, std::int64_t endOffset);
// `marked` without any U+E000 or U+E001.
std::string plainPassage(std::string_view marked);

}  // namespace qavro::people::occurrence_list
