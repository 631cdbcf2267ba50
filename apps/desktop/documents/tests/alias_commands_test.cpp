/*
 * Drives alias expansion, heading navigation and caret queries against small in-memory documents.
 * A test builds its blocks as JSON, hands them to a fresh DocumentEditor, sets a selection if it
 * needs one, calls the function under test and then compares block text, runs, selection or
 * pending edits. Expansion works on the editor's engine, while the results are read back through
 * the editor, so both must show the same document. Offsets count UTF-16 code units, not bytes or
 * characters, and the numbers in the tests depend on that.
 */
#include "desktop_documents/alias_commands.h"

#include <gtest/gtest.h>

#include "desktop_documents/document_editor.h"
#include "desktop_documents/heading_navigation.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::documents::alias_tests {
namespace {

using vardle::testkit::blockWithRuns;
using vardle::testkit::numberedId;
using vardle::testkit::paragraphBlock;
namespace ed = vardle::editor;
namespace tk = vardle::testkit;

const std::string kDoc = numberedId(1);
const std::string kP = numberedId(101);
const std::string kQ = numberedId(102);
const std::string kTerm = numberedId(900);

Json runs(std::initializer_list<Json> list) { return Json::array(list); }
Json linkRun(std::string_view text) {
  return Json::object(
      {{"kind", "external_link"}, {"text", text}, {"url", "https://a.example"}, {"marks", Json::object()}});
}
Json bold() { return Json::object({{"bold", true}}); }

// The blocks passed in become the document's roots in the same order, so nested child blocks don't
// fit here. The id source returns the same id on each call, which lets a test predict the id of an
// inserted reference but leaves room for only one new id per editor.
std::unique_ptr<DocumentEditor> editorWith(const std::vector<Json>& blocks) {
  std::vector<std::string> roots;
  for (const Json& block : blocks)
    roots.push_back(block["id"].asString());
  return std::make_unique<DocumentEditor>(tk::smallDocument(kDoc, roots, blocks),
                                          ed::EngineSources{.newId = [] { return numberedId(777); }});
}

void caret(DocumentEditor& editor, const std::string& block, std::int64_t offset) {
  editor.setSelection(ed::DocSelection::collapsed({block, offset}));
}

// One row of the accept and refuse table: a block, a selection and whether
// "abk" expands to "Abkürzung".
struct ExpandCase {
  const char* name;
  Json block;
  // Equal anchor and extent mean a caret, with the trigger expected just before it; an anchor
  // greater than the extent is a backwards selection.
  std::int64_t anchor;
  std::int64_t extent;
  bool expands;
  const char* after;  // the block's text afterwards
};

// With a caret the trigger is looked for in the units before it: in "ä abk ü" the caret at 5 gives
// units 2 to 5, as "ä" is one unit though two bytes in UTF-8. The lone surrogate is also one unit,
// so its trigger spans 1 to 4, and it counts as a delimiter, not as a letter. Its literal is split
// because "ab" directly after \x80 would be read as more hex digits.
TEST(AliasCommands, ExpandOnlyADelimitedUniformPlainTrigger) {
  const ExpandCase cases[] = {
      {"caret after a trigger that starts a paragraph", paragraphBlock(kP, "abk"), 3, 3, true, "Abkürzung"},
      {"before a space and a non-ASCII letter", paragraphBlock(kP, "ä abk ü"), 5, 5, true, "ä Abkürzung ü"},
      {"after a letter", paragraphBlock(kP, "xabk"), 4, 4, false, "xabk"},
      {"after a digit", paragraphBlock(kP, "1abk"), 4, 4, false, "1abk"},
      {"after a slash", paragraphBlock(kP, "/abk"), 4, 4, false, "/abk"},
      {"after an at sign", paragraphBlock(kP, "@abk"), 4, 4, false, "@abk"},
      {"after a dot", paragraphBlock(kP, ".abk"), 4, 4, false, ".abk"},
      {"after an underscore", paragraphBlock(kP, "_abk"), 4, 4, false, "_abk"},
      {"before a letter", paragraphBlock(kP, "abkx"), 0, 3, false, "abkx"},
      {"other case", paragraphBlock(kP, "ABK"), 3, 3, false, "ABK"},
      {"caret too near the start", paragraphBlock(kP, "ab"), 2, 2, false, "ab"},
      {"selection covering exactly the trigger", paragraphBlock(kP, "x abk y"), 2, 5, true, "x Abkürzung y"},
      {"backwards selection of the trigger", paragraphBlock(kP, "x abk y"), 5, 2, true, "x Abkürzung y"},
      {"selection over other text", paragraphBlock(kP, "x abc y"), 2, 5, false, "x abc y"},
      {"code block", blockWithRuns(kP, "code", Json::object(), runs({tk::textRun("abk")})), 3, 3, false,
       "abk"},
      {"inline code",
       blockWithRuns(kP, "paragraph", Json::object(),
                     runs({tk::textRun("abk", Json::object({{"inline_code", true}}))})),
       3, 3, false, "abk"},
      {"inside a link", blockWithRuns(kP, "paragraph", Json::object(), runs({linkRun("abk")})), 3, 3, false,
       "abk"},
      {"mixed formatting",
       blockWithRuns(kP, "paragraph", Json::object(), runs({tk::textRun("a", bold()), tk::textRun("bk")})), 3,
       3, false, "abk"},
      {"after a lone low surrogate",
       paragraphBlock(kP,
                      "\xed\xb0\x80"
                      "abk"),
       4, 4, true,
       "\xed\xb0\x80"
       "Abkürzung"},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own editor, so neither text nor pending edits leak from one row into the
    // next.
    auto editor = editorWith({c.block});
    editor->setSelection(ed::DocSelection{{kP, c.anchor}, {kP, c.extent}});
    EXPECT_EQ(AliasCommands::expandAlias(editor->engine(), false, "Abkürzung", kTerm, u"abk"), c.expands);
    EXPECT_EQ(editor->document().block(kP).text(), vardle::utf16::fromUtf8(c.after));
    // Unchanged text is not enough for a refusal: it must not have queued an edit that merely
    // writes the same text.
    if (!c.expands) EXPECT_TRUE(editor->engine().unconfirmed().empty());
  }
}

TEST(AliasCommands, RefusesWithoutSelectionAcrossBlocksAndForEmptyTexts) {
  auto editor = editorWith({paragraphBlock(kP, "abk"), paragraphBlock(kQ, "abk")});
  EXPECT_FALSE(AliasCommands::expandAlias(editor->engine(), false, "Abkürzung", kTerm, u"abk"));
  editor->setSelection(ed::DocSelection{{kP, 0}, {kQ, 3}});
  EXPECT_FALSE(AliasCommands::expandAlias(editor->engine(), false, "Abkürzung", kTerm, u"abk"));
  // From here on the selection is one that would expand "abk", so each later refusal comes from
  // the label or trigger passed in.
  caret(*editor, kP, 3);
  EXPECT_FALSE(AliasCommands::expandAlias(editor->engine(), false, "", kTerm, u"abk"));
  EXPECT_FALSE(AliasCommands::expandAlias(editor->engine(), false, "Abkürzung", kTerm, u""));
  // A trigger longer than its block, and a lone surrogate that is not there.
  EXPECT_FALSE(AliasCommands::expandAlias(editor->engine(), false, "Abkürzung", kTerm, u"xxabk"));
  EXPECT_FALSE(AliasCommands::expandAlias(editor->engine(), false, "Abkürzung", kTerm, u"\xdc00"));
  // Checked once at the end, this covers all the refused calls above, since a pending edit from
  // one of them would still be listed.
  EXPECT_TRUE(editor->engine().unconfirmed().empty());
}

TEST(AliasCommands, NeverCutsASurrogatePairOrAReference) {
  // U+1F600 as a pair; the trigger is its low half followed by "bk".
  auto editor = editorWith({paragraphBlock(kP,
                                           "\xf0\x9f\x98\x80"
                                           "bk")});
  // The text is four units, D83D DE00 b k, so the last three equal the trigger unit for unit.
  // Replacing them would leave D83D without its partner, so a plain comparison of units can't
  // decide this case.
  caret(*editor, kP, 4);
  EXPECT_FALSE(AliasCommands::expandAlias(editor->engine(), false, "X", kTerm,
                                          u"\xde00"
                                          u"bk"));
  auto withReference = editorWith({blockWithRuns(
      kP, "paragraph", Json::object(),
      runs({tk::referenceRun({.id = numberedId(5), .targetId = kTerm, .fallbackLabel = "abk"})}))});
  // The reference's fallback label spells the trigger, so the refusal has to come from the kind of
  // run and not from the text.
  caret(*withReference, kP, 3);
  EXPECT_FALSE(AliasCommands::expandAlias(withReference->engine(), false, "X", kTerm, u"abk"));
}

TEST(AliasCommands, ARunOfAnUnknownKindInsideTheTriggerRefuses) {
  const Json unknown = Json::object({{"kind", "sparkle"}, {"text", "?"}, {"marks", Json::object()}});
  auto editor = editorWith(
      {blockWithRuns(kP, "paragraph", Json::object(), runs({tk::textRun("ab"), unknown, tk::textRun("k")}))});
  // The unknown run adds nothing to the block's text, so "ab" and "k" read as one trigger.
  // Replacing units 0 to 3 would silently drop the run between them.
  ASSERT_EQ(editor->document().block(kP).text(), u"abk");
  caret(*editor, kP, 3);
  EXPECT_FALSE(AliasCommands::expandAlias(editor->engine(), false, "Abkürzung", kTerm, u"abk"));
  EXPECT_EQ(editor->document().block(kP).runs().size(), 3u);
}

TEST(AliasCommands, UniformBoldCarriesToTheLabelAndAReferenceTakesTheAutomaticLabel) {
  auto editor =
      editorWith({blockWithRuns(kP, "paragraph", Json::object(), runs({tk::textRun("abk", bold())}))});
  caret(*editor, kP, 3);
  ASSERT_TRUE(AliasCommands::expandAlias(editor->engine(), false, "Abkürzung", kTerm, u"abk"));
  const ed::RunList& plain = editor->document().block(kP).runs();
  // The size is asserted first because the next line indexes the list.
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_TRUE(ed::marksEqual(plain[0]->marks(), bold().asObject()));

  auto linked = editorWith({paragraphBlock(kP, "siehe abk")});
  caret(*linked, kP, 9);
  // The second argument chooses the result: true inserts a reference to the term, false in the
  // calls above inserts the label as plain text.
  ASSERT_TRUE(AliasCommands::expandAlias(linked->engine(), true, "Abkürzung", kTerm, u"abk"));
  const ed::RunList& list = linked->document().block(kP).runs();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(list[1]->kind(), ed::RunKind::reference);
  const Json stored = list[1]->toJson();
  EXPECT_EQ(stored["targetId"].asString(), kTerm);
  EXPECT_EQ(stored["targetKind"].asString(), "term");
  EXPECT_EQ(stored["labelMode"].asString(), "automatic");
  // An automatic reference stores no label of its own; the expanded text is kept only as the
  // fallback label.
  EXPECT_TRUE(stored["label"].isNull());
  EXPECT_EQ(stored["fallbackLabel"].asString(), "Abkürzung");
  EXPECT_EQ(stored["id"].asString(), numberedId(777));
  EXPECT_EQ(linked->referenceTargetAt(), kTerm);  // the caret sits right after it
  // "siehe " takes 6 units and "Abkürzung" 9, so the caret moves from 9 to 15, the end of the new
  // reference.
  EXPECT_EQ(linked->selection(), ed::DocSelection::collapsed({kP, 6 + 9}));
}

TEST(AliasCommands, OneUndoRestoresTheTriggerASecondTheTypingBeforeIt) {
  auto editor = editorWith({paragraphBlock(kP, "")});
  caret(*editor, kP, 0);
  // The letters go in one at a time, yet a single undo removes all three below: typing merges into
  // one step, and the expansion must not merge into it.
  ed::insertText(editor->engine(), u"a");
  ed::insertText(editor->engine(), u"b");
  ed::insertText(editor->engine(), u"k");
  ASSERT_TRUE(AliasCommands::expandAlias(editor->engine(), false, "Abkürzung", kTerm, u"abk"));
  EXPECT_EQ(editor->document().block(kP).text(), u"Abkürzung");
  editor->engine().undo();
  EXPECT_EQ(editor->document().block(kP).text(), u"abk");
  editor->engine().undo();
  EXPECT_EQ(editor->document().block(kP).text(), u"");
}

Json heading(const std::string& id, std::string_view text) {
  return blockWithRuns(id, "heading", Json::object({{"level", 2}}), runs({tk::textRun(text)}));
}

TEST(HeadingNavigation, FindsTheNextAndPreviousHeadingInReadingOrder) {
  const std::string h1 = numberedId(201), p1 = numberedId(202), h2 = numberedId(203), p2 = numberedId(204);
  auto editor = editorWith(
      {heading(h1, "Eins"), paragraphBlock(p1, "x"), heading(h2, "Zwei"), paragraphBlock(p2, "y")});
  const ed::EditorDocument& doc = editor->document();
  using heading_navigation::adjacentHeading;
  // Without a starting block the search enters from the outer end: forward finds the first
  // heading, backward the last.
  EXPECT_EQ(adjacentHeading(doc, std::nullopt, true), h1);
  EXPECT_EQ(adjacentHeading(doc, std::nullopt, false), h2);
  EXPECT_EQ(adjacentHeading(doc, p1, true), h2);
  EXPECT_EQ(adjacentHeading(doc, p1, false), h1);
  // The search doesn't wrap around at either end, and the starting heading itself is not a result.
  EXPECT_EQ(adjacentHeading(doc, h2, true), std::nullopt);
  EXPECT_EQ(adjacentHeading(doc, h1, false), std::nullopt);
  // An id that is not in the document is treated like no starting block, so forward gives the
  // first heading.
  EXPECT_EQ(adjacentHeading(doc, std::string("nicht-da"), true), h1);
}

TEST(HeadingNavigation, AHeadingIsAHeadingWhateverItsLevelSays) {
  const std::string p1 = numberedId(211), h1 = numberedId(212), h2 = numberedId(213), h3 = numberedId(214);
  auto oddHeading = [](const std::string& id, Json level) {
    return blockWithRuns(id, "heading", Json::object({{"level", level}}), runs({tk::textRun("x")}));
  };
  // The levels are a string, a negative number and 10^18, which still fits in 64 bits. Stepping
  // through all three shows that the block type alone decides.
  auto editor = editorWith({paragraphBlock(p1, "x"), oddHeading(h1, Json("zwei")), oddHeading(h2, Json(-1)),
                            oddHeading(h3, Json(std::int64_t{1'000'000'000'000'000'000}))});
  using heading_navigation::adjacentHeading;
  EXPECT_EQ(adjacentHeading(editor->document(), p1, true), h1);
  EXPECT_EQ(adjacentHeading(editor->document(), h1, true), h2);
  EXPECT_EQ(adjacentHeading(editor->document(), h2, true), h3);
  EXPECT_EQ(adjacentHeading(editor->document(), h3, false), h2);
}

TEST(CaretQueries, StartBlockAndReferenceFollowTheSelection) {
  const std::string ref = numberedId(5);
  auto editor = editorWith(
      {blockWithRuns(
           kP, "paragraph", Json::object(),
           runs({tk::textRun("ab"), tk::referenceRun({.id = ref, .targetId = kTerm, .fallbackLabel = "Ziel"}),
                 tk::textRun("cd")})),
       paragraphBlock(kQ, "Beta")});
  EXPECT_EQ(editor->selection(), std::nullopt);
  EXPECT_EQ(editor->startOf(), std::nullopt);
  EXPECT_EQ(editor->blockAt(), nullptr);
  EXPECT_EQ(editor->referenceTargetAt(), std::nullopt);

  // The anchor is in the later block, so the start is the extent, kP at 1: document order decides,
  // not the direction of the selection.
  editor->setSelection(ed::DocSelection{{kQ, 2}, {kP, 1}});
  EXPECT_EQ(editor->startOf(), (ed::DocPosition{kP, 1}));
  ASSERT_NE(editor->blockAt(), nullptr);
  EXPECT_EQ(editor->blockAt()->id(), kP);
  EXPECT_EQ(editor->referenceTargetAt(), std::nullopt);
  // At the start of a reference that follows plain text, and right after it.
  EXPECT_EQ(editor->referenceTargetAt(ed::DocSelection::collapsed({kP, 2})), kTerm);
  EXPECT_EQ(editor->referenceTargetAt(ed::DocSelection::collapsed({kP, 6})), kTerm);
  EXPECT_EQ(editor->startOf(ed::DocSelection::collapsed({kQ, 3})), (ed::DocPosition{kQ, 3}));
  EXPECT_EQ(editor->blockAt(ed::DocSelection::collapsed({"gone", 0})), nullptr);
}

}  // namespace
}  // namespace qavro::documents::alias_tests
