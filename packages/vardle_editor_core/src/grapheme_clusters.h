#pragma once

// Grapheme cluster iterators of the root locale, for caret stops and word
// segments. Creating one loads ICU's rules, so callers keep one per thread;
// pointing it at a text is cheap.

#include <memory>

#include <unicode/brkiter.h>

namespace vardle::editor {

// The failure when ICU cannot load its cluster rules or cannot take a text.
inline constexpr char kClusterRulesUnavailable[] = "Grapheme cluster rules are unavailable";

// A new iterator; StateError kClusterRulesUnavailable when ICU cannot make
// one. Never null.
std::unique_ptr<icu::BreakIterator> newClusterIterator();

}  // namespace vardle::editor
