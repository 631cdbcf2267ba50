#pragma once

// Word-wise caret movement and double-click selection inside one text
// block, over its run list: a reference counts as one word, and results are
// caret stops.
//
// The text is cut into character clusters per run (a run border always
// separates them); a cluster is white space, a word character cluster (any
// letter, digit or mark, or "_") or other (punctuation, symbols, emoji). A
// word is a stretch of word clusters and references; a punctuation group a
// stretch of other clusters. Pure; each call segments the block anew.

#include <cstdint>
#include <utility>

#include "vardle_editor_core/runs.h"

namespace vardle::editor {

// The start of the word (or punctuation group) before the offset, skipping
// white space first.
std::int64_t previousWordBoundary(const RunList& runs, std::int64_t offset);
// The end of the word (or punctuation group) after the offset, skipping
// white space first.
std::int64_t nextWordBoundary(const RunList& runs, std::int64_t offset);
// The range a double click at the offset selects: the word or stretch of
// white space around it, or the one other cluster.
std::pair<std::int64_t, std::int64_t> wordAt(const RunList& runs, std::int64_t offset);

}  // namespace vardle::editor
