/*
 * Checks where a caret may stand in a block's runs and how positions are resolved, compared and
 * put in order within a document. Caret stops are tested against Unicode's grapheme break data,
 * read from a file into BreakCase entries, and then on small examples with surrogate pairs,
 * combining marks and reference labels. The document tests add what depends on the tree: reading
 * order, and blocks that are missing or not attached to it. Offsets count UTF-16 units throughout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "editor_fixtures.h"
#include "vardle_editor_core/position.h"
#include "vardle_testkit/outside_test_data.h"

namespace vardle::editor {
namespace {

using testing::parseJson;
using testing::runs;

// Scans one offset beyond each end, so that a stop wrongly reported at -1 or past the length would
// appear in the list.
std::vector<std::int64_t> stopsOf(const RunList& list) {
  std::vector<std::int64_t> stops;
  for (std::int64_t offset = -1; offset <= runsLength(list) + 1; ++offset) {
    if (isCaretStop(list, offset)) stops.push_back(offset);
  }
  return stops;
}

struct BreakCase {
  std::u16string text;
  std::vector<std::int64_t> boundaries;  // UTF-16 offsets, both ends included
  std::string line;
};

// "÷ 0020 × 0308 ÷ # comment": code points with the break marks between them.
std::vector<BreakCase> readBreakCases(std::istream& in) {
  std::vector<BreakCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    // Cuts off the comment first, so lines that are blank or hold only a comment have no break
    // mark left and are skipped.
    const std::string rule = line.substr(0, line.find('#'));
    if (rule.find("\xC3\xB7") == std::string::npos) continue;
    BreakCase c;
    c.line = line;
    std::istringstream tokens(rule);
    std::string token;
    while (tokens >> token) {
      // The two byte strings are the UTF-8 forms of ÷ and ×. A ÷ records the length of the text so
      // far, so ÷ 0020 × 0308 ÷ gives the boundaries 0 and 2; a × adds nothing.
      if (token == "\xC3\xB7") {
        c.boundaries.push_back(static_cast<std::int64_t>(c.text.size()));
      } else if (token != "\xC3\x97") {
        const auto codePoint = static_cast<char32_t>(std::stoul(token, nullptr, 16));
        // Code points above FFFF become a surrogate pair and take two offsets: 1F600 leaves F600
        // after the subtraction, which splits into D83D and DE00.
        if (codePoint > 0xFFFF) {
          c.text.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
          c.text.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
        } else {
          c.text.push_back(static_cast<char16_t>(codePoint));
        }
      }
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(CaretStops, FollowUnicodeGraphemeBreakTests) {
  const std::filesystem::path path = testkit::unicodeData("auxiliary/GraphemeBreakTest.txt");
  QAVRO_REQUIRE_TEST_DATA(path);
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::string header;
  // Reading the header here also moves the stream on, so the cases are read from the second line.
  std::getline(file, header);
  // The test data must describe the Unicode version the break rules implement.
  EXPECT_NE(header.find(std::string("GraphemeBreakTest-") + U_UNICODE_VERSION), std::string::npos)
      << header << " against ICU's Unicode " << U_UNICODE_VERSION;
  const std::vector<BreakCase> cases = readBreakCases(file);
  // Without a minimum, a file that yielded no cases would let the loop below pass unnoticed.
  ASSERT_GT(cases.size(), 500u);
  for (const BreakCase& c : cases) {
    // The same text as one run and cut into one run per code unit: clusters
    // span run borders.
    Runs pieces;
    // Bold alternates from unit to unit, so neighbouring runs differ in their marks. The cut also
    // parts surrogate pairs, which must still count as one cluster.
    for (char16_t unit : c.text)
      pieces.push_back(textRun(std::u16string(1, unit), Marks{{"bold", Json(pieces.size() % 2 == 0)}}));
    EXPECT_EQ(stopsOf(freezeRuns({textRun(c.text)})), c.boundaries) << c.line;
    EXPECT_EQ(stopsOf(freezeRuns(pieces)), c.boundaries) << c.line;
  }
}

TEST(CaretStops, EmptyBlockHasOnlyZero) {
  const RunList empty;
  EXPECT_EQ(stopsOf(empty), (std::vector<std::int64_t>{0}));
  // With nowhere to go, stepping in either direction stays at 0.
  EXPECT_EQ(nextCaretStop(empty, 0), 0);
  EXPECT_EQ(previousCaretStop(empty, 0), 0);
}

TEST(CaretStops, SurrogatePairsAndCombiningMarksAreOneStep) {
  const RunList emoji = freezeRuns({textRun(u"a\U0001F600b")});
  EXPECT_FALSE(isCaretStop(emoji, 2));
  EXPECT_EQ(nextCaretStop(emoji, 1), 3);
  EXPECT_EQ(previousCaretStop(emoji, 3), 1);
  const RunList accent = freezeRuns({textRun(u"e\u0301x")});
  EXPECT_EQ(stopsOf(accent), (std::vector<std::int64_t>{0, 2, 3}));
  const RunList family = freezeRuns({textRun(u"\U0001F469\u200D\U0001F469\u200D\U0001F467!")});
  // Three pairs and two joiners make 2+1+2+1+2 = 8 units without a stop inside.
  EXPECT_EQ(stopsOf(family), (std::vector<std::int64_t>{0, 8, 9}));
}

TEST(CaretStops, NeverInsideAReferenceLabel) {
  const RunList list = freezeRuns(runs("ab|@Ann|c"));
  // The label covers 2..5, so 3 and 4 are no stops. Searching from there leads to the nearer end
  // in the given direction, and offsets outside the text are clamped to 0 or 6.
  EXPECT_EQ(stopsOf(list), (std::vector<std::int64_t>{0, 1, 2, 5, 6}));
  EXPECT_EQ(caretStopAtOrAfter(list, 3), 5);
  EXPECT_EQ(caretStopAtOrBefore(list, 4), 2);
  EXPECT_EQ(caretStopAtOrBefore(list, 99), 6);
  EXPECT_EQ(caretStopAtOrAfter(list, -4), 0);
  EXPECT_EQ(nextCaretStop(list, 2), 5);
  EXPECT_EQ(previousCaretStop(list, 5), 2);
  EXPECT_EQ(nextCaretStop(list, 6), 6);
}

TEST(Positions, TextForms) {
  const DocSelection selection{{"a", 1}, {"b", 2}};
  EXPECT_EQ(selection.anchor.toString(), "DocPosition(a, 1)");
  EXPECT_EQ(selection.toString(), "DocSelection(DocPosition(a, 1) \u2192 DocPosition(b, 2))");
  EXPECT_FALSE(selection.isCollapsed());
  EXPECT_TRUE(DocSelection::collapsed({"a", 1}).isCollapsed());
  // Equal selections must hash alike, or lookups in hashed containers would miss them.
  EXPECT_EQ(std::hash<DocSelection>{}(selection),
            std::hash<DocSelection>{}(DocSelection{{"a", 1}, {"b", 2}}));
}

class PositionsInADocument : public ::testing::Test {
 protected:
  // The reading order is a, c, b, as c is a child of a. Block o exists but is neither a root nor
  // anyone's child, so it lies outside the tree.
  EditorDocument document = EditorDocument::fromStateData(parseJson(R"({
    'rootBlockIds':['a','b'],
    'blocksById':{
      'a':{'id':'a','type':'paragraph','runs':[{'kind':'text','text':'hello','marks':{}}],'children':['c']},
      'c':{'id':'c','type':'paragraph','runs':[{'kind':'text','text':'x\u0301y','marks':{}}]},
      'b':{'id':'b','type':'paragraph'},
      'o':{'id':'o','type':'paragraph'}}})"));
};

TEST_F(PositionsInADocument, ResolveClampsOntoStopsAndDropsBlocksOutsideTheTree) {
  EXPECT_EQ(resolvePosition(document, {"a", 99}), (DocPosition{"a", 5}));
  EXPECT_EQ(resolvePosition(document, {"a", -3}), (DocPosition{"a", 0}));
  // Offset 1 falls between x and its combining accent, so it moves back to 0, not on to 2.
  EXPECT_EQ(resolvePosition(document, {"c", 1}), (DocPosition{"c", 0}));
  EXPECT_EQ(resolvePosition(document, {"o", 0}), std::nullopt);
  EXPECT_EQ(resolvePosition(document, {"gone", 0}), std::nullopt);
}

TEST_F(PositionsInADocument, ComparingAndOrderingFollowTheReadingOrder) {
  EXPECT_EQ(comparePositions(document, {"b", 0}, {"c", 3}), 1);
  EXPECT_EQ(comparePositions(document, {"c", 3}, {"b", 0}), -1);
  EXPECT_EQ(comparePositions(document, {"a", 4}, {"a", 2}), 1);
  // Equal positions compare as 0 even outside the tree; against a block in the tree, one outside
  // it sorts first.
  EXPECT_EQ(comparePositions(document, {"o", 9}, {"o", 9}), 0);
  EXPECT_EQ(comparePositions(document, {"o", 0}, {"a", 0}), -1);
  // The selection runs backwards, so its extent in a has to come out as the start.
  auto [start, end] = orderedRange(document, DocSelection{{"b", 0}, {"a", 2}});
  EXPECT_EQ(start, (DocPosition{"a", 2}));
  EXPECT_EQ(end, (DocPosition{"b", 0}));
  auto [first, second] = orderedRange(document, DocSelection::collapsed({"c", 1}));
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace vardle::editor
