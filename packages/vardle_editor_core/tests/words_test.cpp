/*
 * Runs one table of run notations and offsets through the previous, next and whole-word lookups,
 * so the three answers are pinned together for each position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_fixtures.h"
#include "vardle_editor_core/words.h"

namespace vardle::editor {
namespace {

using testing::runs;

TEST(Words, BoundariesFromTheTable) {
  struct Case {
    const char* runs;
    // Offsets count UTF-16 units, not bytes or visible characters: each emoji below takes two, so
    // the first spans 2 to 4.
    std::int64_t offset;
    std::int64_t previous;
    std::int64_t next;
    // Half-open range; at the end of "hello world" (11) it is the word before, {6, 11}.
    std::pair<std::int64_t, std::int64_t> word;
  };
  const std::vector<Case> cases = {
      {"hello world", 11, 6, 11, {6, 11}},
      {"hello world", 6, 0, 11, {6, 11}},
      {"hello world", 0, 0, 5, {0, 5}},
      {"hello world", 5, 0, 11, {5, 6}},
      {"abc--def", 0, 0, 3, {0, 3}},
      {"abc--def", 3, 0, 5, {3, 4}},
      {"abc--def", 5, 3, 8, {5, 8}},
      {"a   b", 2, 0, 5, {1, 4}},
      {"a_b1 c", 0, 0, 4, {0, 4}},
      {"caf\x65\xcc\x81s x", 5, 0, 6, {0, 6}},
      {"ab|@Ann|cd x", 0, 0, 7, {0, 7}},
      {"ab|@Ann|cd x", 3, 0, 7, {0, 7}},
      {"x \xf0\x9f\x98\x80\xf0\x9f\x98\x80 y", 2, 0, 6, {2, 4}},
      {"", 0, 0, 0, {0, 0}},
      {"one two", 7, 4, 7, {4, 7}},
      {"*ab|cd", 0, 0, 4, {0, 4}},
  };
  for (const Case& c : cases) {
    // All cases share the same expectation lines, so the trace tells which row failed.
    SCOPED_TRACE(std::string(c.runs) + " @" + std::to_string(c.offset));
    const RunList list = freezeRuns(runs(c.runs));
    EXPECT_EQ(previousWordBoundary(list, c.offset), c.previous);
    EXPECT_EQ(nextWordBoundary(list, c.offset), c.next);
    EXPECT_EQ(wordAt(list, c.offset), c.word);
  }
}

}  // namespace
}  // namespace vardle::editor
