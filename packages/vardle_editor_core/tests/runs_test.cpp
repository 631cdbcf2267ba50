/*
 * Checks the inline runs of a block: reading them from JSON and writing them back, joining
 * neighbours, and cutting or replacing parts of a run list. The helper runs() parses a short
 * notation and notation() writes it, with | between runs, * for bold, / for italic, @ for a
 * reference and ~ for a run without width. Offsets count UTF-16 units over the whole list. A
 * reference is as long as its label but cannot be cut.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_fixtures.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/runs.h"

namespace vardle::editor {
namespace {

using testing::notation;
using testing::parseJson;
using testing::runs;

TEST(RunJson, TextRunKeepsUnknownKeysAndDropsFalseMarks) {
  Json stored = parseJson(
      "{'kind':'text','text':'ab','marks':{'bold':true,'italic':false,'underline':null},'foo':[1]}");
  RunPtr run = Run::fromJson(stored);
  ASSERT_EQ(run->kind(), RunKind::text);
  // Marks that are false or null are dropped on reading, while the unknown key foo survives the
  // round trip.
  EXPECT_EQ(
      canonical::canonicalJson(run->toJson()),
      canonical::canonicalJson(parseJson("{'kind':'text','text':'ab','marks':{'bold':true},'foo':[1]}")));
}

TEST(RunJson, RunsThisModelDoesNotUnderstandStayOpaqueAndWhole) {
  // In turn these are a text without marks, a link without an address, an unknown kind and a
  // reference without a label. Reading them does not fail: they come back unchanged, show no text
  // and refuse even an empty slice.
  for (const char* text : {"{'kind':'text','text':'ab'}", "{'kind':'external_link','text':'x','marks':{}}",
                           "{'kind':'sticker','id':7}", "{'kind':'reference','marks':{}}"}) {
    Json stored = parseJson(text);
    RunPtr run = Run::fromJson(stored);
    EXPECT_EQ(run->kind(), RunKind::opaque) << text;
    EXPECT_TRUE(run->text().empty());
    EXPECT_TRUE(run->isAtomic());
    EXPECT_EQ(run->toJson(), stored);
    EXPECT_THROW(run->slice(0, 0), StateError);
  }
}

TEST(RunJson, ReferenceShowsCustomLabelOnlyInCustomMode) {
  struct Case {
    const char* json;
    std::u16string shown;
  };
  // The custom label needs both the custom mode and a label that is not null; otherwise the
  // fallback label is shown. The hidden label still has to survive in the stored JSON.
  const std::vector<Case> cases = {
      {"{'kind':'reference','fallbackLabel':'Doc','label':'Mine','labelMode':'custom','marks':{}}", u"Mine"},
      {"{'kind':'reference','fallbackLabel':'Doc','label':'Mine','labelMode':'target','marks':{}}", u"Doc"},
      {"{'kind':'reference','fallbackLabel':'Doc','label':null,'labelMode':'custom','marks':{}}", u"Doc"},
  };
  for (const Case& c : cases) {
    Json stored = parseJson(c.json);
    RunPtr run = Run::fromJson(stored);
    EXPECT_EQ(run->kind(), RunKind::reference);
    EXPECT_EQ(run->text(), c.shown) << c.json;
    EXPECT_EQ(run->toJson(), stored);
  }
  RunPtr run = Run::fromJson(parseJson(cases[0].json));
  EXPECT_THROW(run->slice(0, 1), StateError);
  EXPECT_THROW(run->join(*run), StateError);
  // New marks are normalised, so the false italic is not stored, and the other fields stay as they
  // were.
  RunPtr bold = run->withMarks(Marks{{"bold", Json(true)}, {"italic", Json(false)}});
  EXPECT_EQ(bold->toJson()["marks"], parseJson("{'bold':true}"));
  EXPECT_EQ(bold->toJson()["labelMode"], Json("custom"));
}

TEST(RunJoin, TextRunsDifferingOnlyInAnUnknownKeyStayApart) {
  Runs list = {Run::fromJson(parseJson("{'kind':'text','text':'a','marks':{},'x':1}")),
               Run::fromJson(parseJson("{'kind':'text','text':'b','marks':{},'x':2}")),
               Run::fromJson(parseJson("{'kind':'text','text':'c','marks':{},'x':2}"))};
  Runs normal = normalizeRuns(list);
  // b and c agree on x and join. Joining a with them would lose one of the two values of x.
  ASSERT_EQ(normal.size(), 2u);
  EXPECT_EQ(normal[1]->text(), u"bc");
}

TEST(RunJoin, LinksJoinOnlyWithTheSameAddress) {
  Runs normal = normalizeRuns({linkRun(u"a", "https://a.example"), linkRun(u"b", "https://a.example"),
                               linkRun(u"c", "https://c.example"), textRun(u"d")});
  ASSERT_EQ(normal.size(), 3u);
  EXPECT_EQ(normal[0]->text(), u"ab");
}

TEST(Marks, NormalisingAndComparing) {
  EXPECT_EQ(Json(normalizeMarks(Marks{{"bold", Json(true)}, {"italic", Json(false)}, {"underline", Json()}})),
            parseJson("{'bold':true}"));
  // A mark set to false counts as absent.
  EXPECT_TRUE(marksEqual(Marks{{"bold", Json(true)}}, Marks{{"bold", Json(true)}, {"italic", Json(false)}}));
  // The order of keys does not matter, and 1 equals 1.0.
  EXPECT_TRUE(marksEqual(Marks{{"a", Json(1)}, {"b", Json(2)}}, Marks{{"b", Json(2)}, {"a", Json(1.0)}}));
  EXPECT_FALSE(marksEqual(Marks{{"highlight", Json("green")}}, Marks{{"highlight", Json("yellow")}}));
}

// zeroWidthLeft decides which part receives a run without width that stands at the cut. Cutting
// ab|~|cd at 2 gives ab and ~|cd, or ab|~ and cd when the flag is set.
struct SplitCase {
  const char* runs;
  std::int64_t offset;
  bool zeroWidthLeft;
  const char* left;
  const char* right;
};

TEST(RunAlgebra, Split) {
  const std::vector<SplitCase> cases = {
      {"ab|cd", 2, false, "ab", "cd"},       {"ab|cd", 1, false, "a", "b|cd"},
      {"ab|cd", 0, false, "", "ab|cd"},      {"ab|cd", 4, false, "ab|cd", ""},
      {"ab|~|cd", 2, false, "ab", "~|cd"},   {"ab|~|cd", 2, true, "ab|~", "cd"},
      {"a|@Ref|b", 1, false, "a", "@Ref|b"}, {"a|@Ref|b", 4, false, "a|@Ref", "b"},
      {"*ab", 1, false, "*a", "*b"},
  };
  for (const SplitCase& c : cases) {
    auto [left, right] = splitRuns(runs(c.runs), c.offset, c.zeroWidthLeft);
    EXPECT_EQ(notation(left), c.left) << c.runs << " at " << c.offset;
    EXPECT_EQ(notation(right), c.right) << c.runs << " at " << c.offset;
  }
}

TEST(RunAlgebra, SplitRefusals) {
  // FAIL() is reached if nothing is thrown. The end of the text is still a valid cut, so for ab
  // the first refused offset is 3.
  try {
    splitRuns(runs("ab"), 3);
    FAIL();
  } catch (const RangeError& error) {
    EXPECT_STREQ(error.what(), "Offset 3 outside 0..2");
  }
  EXPECT_THROW(splitRuns(runs("ab"), -1), RangeError);
  try {
    // Ref covers 1 to 4. Offset 2 lies within the text but inside the reference, hence a different
    // error type from that for an offset out of range.
    splitRuns(runs("a|@Ref|b"), 2);
    FAIL();
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(), "Offset cuts through an atomic inline element");
  }
}

struct SliceCase {
  const char* runs;
  std::int64_t start, end;
  const char* slice;
};

TEST(RunAlgebra, Slice) {
  // A run without width is taken at the start of a range and left out at its end: ab|~|cd gives
  // ~|cd for 2 to 4 but ab for 0 to 2. An empty range takes nothing, even where an empty reference
  // stands at that spot.
  const std::vector<SliceCase> cases = {
      {"abc|*de", 1, 4, "bc|*d"}, {"abc", 1, 1, ""},   {"ab|~|cd", 2, 4, "~|cd"}, {"ab|~|cd", 0, 2, "ab"},
      {"a|@Ref|b", 1, 4, "@Ref"}, {"a|@|b", 1, 1, ""}, {"a|@|b", 0, 2, "a|@|b"},
  };
  for (const SliceCase& c : cases) {
    EXPECT_EQ(notation(sliceRuns(runs(c.runs), c.start, c.end)), c.slice) << c.runs;
  }
  try {
    sliceRuns(runs("abc"), 2, 1);
    FAIL();
  } catch (const RangeError& error) {
    EXPECT_STREQ(error.what(), "Invalid run range 2..1");
  }
}

struct ReplaceCase {
  const char* runs;
  std::int64_t start, end;
  const char* inserted;
  const char* result;
};

TEST(RunAlgebra, Replace) {
  // The result is normalised: a bold x joins its bold surroundings as *axb, while an italic x
  // splits them. An empty reference within the range is removed, as in a|@|b from 0 to 2, but one
  // at its end stays, as in ab|@ from 0 to 2.
  const std::vector<ReplaceCase> cases = {
      {"*ab", 1, 1, "*x", "*axb"},  {"*ab", 1, 1, "/x", "*a|/x|*b"}, {"ab|*cd", 0, 4, "", ""},
      {"a|@|b", 0, 2, "", ""},      {"ab|@", 0, 2, "", "@"},         {"ab|*cd", 1, 3, "x", "ax|*d"},
      {"ab", 2, 2, "|*c", "ab|*c"}, {"ab|~", 2, 2, "x", "abx"},
  };
  for (const ReplaceCase& c : cases) {
    EXPECT_EQ(notation(replaceRuns(runs(c.runs), c.start, c.end, runs(c.inserted))), c.result) << c.runs;
  }
  EXPECT_THROW(replaceRuns(runs("abc"), 2, 1, {}), RangeError);
}

TEST(RunAlgebra, Normalise) {
  // The ~ runs vanish and neighbours with equal marks join, but two references side by side stay
  // separate.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a|b|*c|*d|~|e", "ab|*cd|e"}, {"~|~", ""}, {"a|@R|@S|b", "a|@R|@S|b"}, {"*a|/b", "*a|/b"}};
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(notation(normalizeRuns(runs(input))), expected) << input;
}

TEST(RunAlgebra, MarksBefore) {
  struct Case {
    const char* runs;
    std::int64_t offset;
    const char* marks;
  };
  // The marks come from the character before the offset, so a|*b gives none at 1 and bold at 2. At
  // offset 0 there is no such character, and the first run with text supplies them, past a leading
  // ~.
  const std::vector<Case> cases = {
      {"~|*a", 0, "{'bold':true}"},    {"a|*b", 2, "{'bold':true}"}, {"a|*b", 1, "{}"}, {"", 0, "{}"},
      {"/a|*b", 0, "{'italic':true}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json(marksBefore(runs(c.runs), c.offset)), parseJson(c.marks)) << c.runs << " at " << c.offset;
  }
}

TEST(RunAlgebra, InsideAtomicRunOnlyStrictlyWithin) {
  const Runs list = runs("ab|@Ann|c");
  std::vector<bool> inside;
  for (std::int64_t offset = 0; offset <= 6; ++offset)
    inside.push_back(insideAtomicRun(list, offset));
  // Ann covers 2 to 5, so 3 and 4 are inside while both edges are not.
  EXPECT_EQ(inside, (std::vector<bool>{false, false, false, true, true, false, false}));
}

TEST(RunList, FrozenListKeepsItsJoinedText) {
  RunList list = freezeRuns(runs("ab|*cd"));
  EXPECT_EQ(list.text(), u"abcd");
  EXPECT_EQ(runsLength(list), 4);
  RunList one = freezeRuns(runs("xyz"));
  // Addresses are compared here: a list of one run hands out that run's own string instead of a
  // joined copy.
  EXPECT_EQ(&one.text(), &one[0]->text());
  EXPECT_TRUE(RunList().text().empty());
}

}  // namespace
}  // namespace vardle::editor
