/*
 * Finds word boundaries and whole words in a list of runs. segments flattens the runs into
 * clusters tagged as word, space or other, with offsets in UTF-16 units counted from the start of
 * the list. The public functions rebuild that list on each call and scan it for stretches of one
 * kind, which may cross from one run into the next.
 */
#include "vardle_editor_core/words.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>
#include <vector>

#include "grapheme_clusters.h"
#include "vardle_editor_core/position.h"
#include "white_space.h"

namespace vardle::editor {

namespace {

enum class Kind { word, space, other };

// Covers start up to but not including end.
struct WordSegment {
  std::int64_t start;
  std::int64_t end;
  Kind kind;
};

bool isWordCharacter(UChar32 c) {
  if (c == u'_') return true;
  const auto mask = U_MASK(u_charType(c));
  return (mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0;
}

Kind kindOf(std::u16string_view cluster) {
  bool allSpace = true;
  bool word = false;
  for (std::size_t i = 0; i < cluster.size();) {
    UChar32 c;
    // U16_NEXT moves i past a whole code point, two units for a surrogate pair, which is why the
    // loop header has no increment.
    U16_NEXT(cluster.data(), i, cluster.size(), c);
    allSpace = allSpace && isWhiteSpace(static_cast<char32_t>(c));
    // One word character is enough: a space carrying a combining accent is a single cluster of
    // kind word.
    word = word || isWordCharacter(c);
  }
  if (allSpace) return Kind::space;
  return word ? Kind::word : Kind::other;
}

icu::BreakIterator& wordClusterIterator() {
  // A break iterator holds its text and position, so each thread gets its own. Between calls it
  // still refers to the last run's text, so setText must come before any other use.
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = newClusterIterator();
  return *iterator;
}

std::vector<WordSegment> segments(const RunList& runs) {
  std::vector<WordSegment> out;
  std::int64_t p = 0;
  for (const RunPtr& run : runs) {
    const std::u16string& text = run->text();
    if (run->isAtomic()) {
      // An atomic run is a single segment, and as a word it joins the letters next to it.
      if (!text.empty()) out.push_back({p, p + static_cast<std::int64_t>(text.size()), Kind::word});
      p += static_cast<std::int64_t>(text.size());
      continue;
    }
    if (text.empty()) continue;
    icu::BreakIterator& iterator = wordClusterIterator();
    // This string aliases the run's buffer without copying, and false says that no terminator is
    // promised. Both must stay alive while the iterator walks.
    const icu::UnicodeString unicode(false, text.data(), static_cast<int32_t>(text.size()));
    iterator.setText(unicode);
    std::int32_t start = iterator.first();
    for (std::int32_t end = iterator.next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator.next()) {
      const std::u16string_view cluster(text.data() + start, static_cast<std::size_t>(end - start));
      out.push_back({p + start, p + end, kindOf(cluster)});
    }
    p += static_cast<std::int64_t>(text.size());
  }
  return out;
}

}  // namespace

// Passes over spaces before the offset, then over one stretch of a single kind: in "foo bar", 7
// gives 4 and 4 gives 0.
std::int64_t previousWordBoundary(const RunList& runs, std::int64_t offset) {
  const std::vector<WordSegment> all = segments(runs);
  auto i = static_cast<std::int64_t>(all.size()) - 1;
  while (i >= 0 && all[static_cast<std::size_t>(i)].end > offset)
    --i;
  if (i < 0) return 0;
  while (i >= 0 && all[static_cast<std::size_t>(i)].kind == Kind::space)
    --i;
  if (i < 0) return 0;
  const Kind kind = all[static_cast<std::size_t>(i)].kind;
  while (i >= 0 && all[static_cast<std::size_t>(i)].kind == kind)
    --i;
  const std::int64_t boundary = i < 0 ? 0 : all[static_cast<std::size_t>(i)].end;
  return caretStopAtOrBefore(runs, boundary);
}

// Stops at the end of a stretch, not at the start of the next: in "foo bar", 0 gives 3 and 3 gives
// 7.
std::int64_t nextWordBoundary(const RunList& runs, std::int64_t offset) {
  const std::vector<WordSegment> all = segments(runs);
  const std::size_t n = all.size();
  std::size_t i = 0;
  while (i < n && all[i].start < offset)
    ++i;
  if (i == n) return runsLength(runs);
  while (i < n && all[i].kind == Kind::space)
    ++i;
  if (i == n) return runsLength(runs);
  const Kind kind = all[i].kind;
  while (i < n && all[i].kind == kind)
    ++i;
  const std::int64_t boundary = i == n ? runsLength(runs) : all[i].start;
  return caretStopAtOrAfter(runs, boundary);
}

std::pair<std::int64_t, std::int64_t> wordAt(const RunList& runs, std::int64_t offset) {
  const std::vector<WordSegment> all = segments(runs);
  if (all.empty()) return {0, 0};
  // An offset at the very end lies in no segment and falls back to the last one: 7 in "foo bar"
  // gives {4, 7}.
  std::size_t i = all.size() - 1;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (all[k].start <= offset && offset < all[k].end) {
      i = k;
      break;
    }
  }
  // Punctuation is not grouped: offset 0 in "!!" gives {0, 1}.
  if (all[i].kind == Kind::other) return {all[i].start, all[i].end};
  std::size_t first = i;
  std::size_t last = i;
  while (first > 0 && all[first - 1].kind == all[i].kind)
    --first;
  while (last + 1 < all.size() && all[last + 1].kind == all[i].kind)
    ++last;
  return {all[first].start, all[last].end};
}

}  // namespace vardle::editor
