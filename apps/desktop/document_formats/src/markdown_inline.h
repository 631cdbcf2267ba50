#pragma once

// The inline syntax of Markdown removed from a block's text, pass by pass:
// backslash escapes first (an escaped character is literal and takes part
// in no later pass), then images, links, automatic links, wiki links, the
// seven markers (strong with asterisks and with underscores, emphasis with
// each, strike-through, highlight, code) and HTML line breaks.
//
// Each pass finds its matches left to right without overlaps over the text
// the previous pass left, as a replace-all of a regular expression would,
// with the same meaning (leftmost match, shortest content for the lazy
// markers, the look-arounds of the emphasis markers). It is a scanner, not
// a backtracking engine: every pass looks ahead through cursors that only
// move forward, so a line of a million unclosed markers costs linear time.

#include <string>
#include <string_view>

namespace qavro::document_formats {

std::u32string markdownInline(std::u32string_view text);

}  // namespace qavro::document_formats
