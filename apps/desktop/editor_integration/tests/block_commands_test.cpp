/*
 * Checks the editor commands for marks, block moves, block styles and inserted content, and the
 * texts offered for quick insertion. The command tests build a document from JSON, put an engine
 * and a controller over it, run a command through the controller and then read the document back.
 * A command takes its place from the controller's selection or from a selection passed in, and
 * answers with a BlockEdit that says whether it edited and may carry a message. The quick insert
 * tests fix the moment, the date style and the language first.
 */
#include "desktop_editor_integration/block_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "desktop_document_pane/slash_menu.h"
#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/local_clock.h"
#include "vardle_domain/errors.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/domain_builders.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;
using vardle::editor::DocPosition;
using vardle::editor::DocSelection;
using vardle::editor::EditorController;
using vardle::editor::EditorDocument;
using vardle::editor::EditorEngine;
namespace tk = vardle::testkit;

// Roots are given apart from the blocks because a nested block belongs in the block map but not
// among the roots: "n1" and "n2" are passed in blocks and reached through the children of "n".
Json blockDocument(const std::vector<Json>& blocks, const std::vector<std::string>& roots) {
  return Json::object({{"rootBlockIds", tk::idArray(roots)}, {"blocksById", tk::blockMap(blocks)}});
}

// An editor over "a" (plain "Hallo Welt"), "b" (bold "fett" and plain
// " dünn"), "d" (a divider), "x" (a block of a type this program does not
// know, so protected) and "n" holding the nested "n1" and "n2".
class BlockCommandsEditor : public ::testing::Test {
 protected:
  BlockCommandsEditor()
      : engine(EditorDocument::fromStateData(data()),
               vardle::editor::EngineSources{.newId = tk::countingIds()}),
        controller(engine) {}

  static Json data() {
    return blockDocument(
        {tk::paragraphBlock("a", "Hallo Welt"),
         tk::blockWithRuns(
             "b", "paragraph", Json::object(),
             Json::array({tk::textRun("fett", Json::object({{"bold", true}})), tk::textRun(" dünn")})),
         tk::blockWithRuns("d", "divider", Json::object(), Json::array()),
         tk::blockWithRuns("x", "mystery_widget", Json::object(), Json::array({tk::textRun("geheim")})),
         tk::paragraphBlock("n", "Eltern", {"n1", "n2"}), tk::paragraphBlock("n1", "Kind eins"),
         tk::paragraphBlock("n2", "Kind zwei")},
        {"a", "b", "d", "x", "n"});
  }

  Json state() const { return engine.document().toStateData(Json::object()); }
  Json runsOf(const std::string& block) const { return state()["blocksById"][block]["runs"]; }
  std::vector<std::string> roots() const { return engine.document().rootBlockIds(); }
  static DocSelection range(const std::string& block, std::int64_t from, std::int64_t to) {
    return DocSelection{DocPosition{block, from}, DocPosition{block, to}};
  }
  static DocSelection caret(const std::string& block, std::int64_t at = 0) {
    return DocSelection::collapsed(DocPosition{block, at});
  }
  // Whether every run of `block` carries `mark`.
  bool allMarked(const std::string& block, const std::string& mark) const {
    const Json runs = runsOf(block);
    // A block without runs would count as marked, as the loop then finds nothing to refuse. A run
    // whose marks are not an object counts as unmarked.
    for (const Json& run : runs.asArray())
      if (!run["marks"].isObject() || run["marks"].find(mark) == nullptr) return false;
    return true;
  }

  // Declared before the controller, which is built over it: members are initialised in this order
  // and destroyed in reverse, so the engine is there for the controller's whole life.
  EditorEngine engine;
  EditorController controller;
  FailureText describe = [](std::exception_ptr) { return std::string("kaputt"); };
};

// Two command names differ from the stored ones, "strikethrough" and "code". The others pass
// through as they are, even the unknown "sparkle" and the empty name, so an unknown name is not
// refused here.
TEST(BlockCommandNames, TheMarkNamesOfTheCommandsBecomeTheStoredMarks) {
  const std::vector<std::pair<const char*, const char*>> cases{{"bold", "bold"},
                                                               {"italic", "italic"},
                                                               {"underline", "underline"},
                                                               {"strikethrough", "strike"},
                                                               {"code", "inline_code"},
                                                               {"sparkle", "sparkle"},
                                                               {"", ""}};
  for (const auto& [given, stored] : cases)
    EXPECT_EQ(markNameOf(given), stored) << given;
}

// Compares the style table of the commands with that of the document pane. Both must give the same
// type and level for an id, so a style changed in one has to change in the other. The level is set
// for the three headings and stays empty otherwise.
TEST(BlockCommandNames, TheStyleTableIsThePanesAndKnowsNothingElse) {
  const std::vector<std::tuple<const char*, const char*, std::optional<std::int64_t>>> cases{
      {"paragraph", "paragraph", std::nullopt},
      {"heading1", "heading", 1},
      {"heading2", "heading", 2},
      {"heading3", "heading", 3},
      {"bulleted_list", "bullet_item", std::nullopt},
      {"numbered_list", "numbered_item", std::nullopt},
      {"todo_list", "task", std::nullopt},
      {"quote", "quote", std::nullopt},
      {"callout", "callout", std::nullopt},
      {"code_block", "code", std::nullopt}};
  for (const auto& [id, type, level] : cases) {
    const std::optional<BlockType> style = blockTypeOf(id);
    ASSERT_TRUE(style) << id;
    EXPECT_EQ(style->type, type) << id;
    EXPECT_EQ(style->level, level) << id;
    const std::optional<pane::BlockStyle> paneStyle = pane::blockStyleOf(id);
    ASSERT_TRUE(paneStyle) << id;
    EXPECT_EQ(paneStyle->type, style->type);
    EXPECT_EQ(paneStyle->level, style->level);
  }
  for (const char* outside : {"heading4", "Heading1", "", "divider", "table", "paragraph "}) {
    EXPECT_FALSE(blockTypeOf(outside)) << outside;
    EXPECT_FALSE(pane::blockStyleOf(outside)) << outside;
  }
}

// The selection survives the first toggle, so both marks land on "Hallo", which is then run 0. The
// command names must not turn up as marks, since the stored names differ.
TEST_F(BlockCommandsEditor, StrikethroughAndCodeToggleTheStoredStrikeAndInlineCodeMarks) {
  controller.select(range("a", 0, 5));
  EXPECT_TRUE(toggleSelectedMark(controller, "strikethrough", describe).edited);
  EXPECT_TRUE(toggleSelectedMark(controller, "code", describe).edited);
  const Json first = runsOf("a")[0];
  EXPECT_EQ(first["text"], Json("Hallo"));
  EXPECT_NE(first["marks"].find("strike"), nullptr);
  EXPECT_NE(first["marks"].find("inline_code"), nullptr);
  EXPECT_EQ(first["marks"].find("strikethrough"), nullptr);
  EXPECT_EQ(first["marks"].find("code"), nullptr);
}

TEST_F(BlockCommandsEditor, BoldOverAPartlyBoldSelectionMakesAllOfItBoldAndAgainNone) {
  // Offsets 0 to 9 cover both runs, "fett" with 4 characters and " dünn" with 5. As a part is not
  // bold, the first toggle adds the mark throughout; the second finds it throughout and removes
  // it.
  controller.select(range("b", 0, 9));
  EXPECT_TRUE(toggleSelectedMark(controller, "bold", describe).edited);
  EXPECT_TRUE(allMarked("b", "bold"));
  EXPECT_TRUE(toggleSelectedMark(controller, "bold", describe).edited);
  const Json runs = runsOf("b");
  for (const Json& run : runs.asArray())
    EXPECT_EQ(run["marks"].find("bold"), nullptr);
  // Each toggle is one undo step.
  engine.undo();
  EXPECT_TRUE(allMarked("b", "bold"));
}

TEST_F(BlockCommandsEditor, BoldAtACaretChangesNoTextButTheNextTypedTextIsBold) {
  controller.select(caret("a", 10));
  const Json before = state();
  const BlockEdit outcome = toggleSelectedMark(controller, "bold", describe);
  // The toggle is kept for the next input and not written into the document, so it does not count
  // as an edit.
  EXPECT_FALSE(outcome.edited);
  EXPECT_FALSE(outcome.message);
  EXPECT_EQ(state(), before);
  controller.run([](EditorEngine& e) { return vardle::editor::insertText(e, u"!"); });
  const Json runs = runsOf("a");
  EXPECT_EQ(runs[runs.asArray().size() - 1]["text"], Json("!"));
  EXPECT_NE(runs[runs.asArray().size() - 1]["marks"].find("bold"), nullptr);
}

// The mark stores a colour name, "yellow", rather than true. At a caret the command must not even
// leave an undo step, or the next undo would seem to do nothing.
TEST_F(BlockCommandsEditor, HighlightIsYellowOverARangeAndNothingAtACaret) {
  controller.select(caret("a", 2));
  const Json before = state();
  EXPECT_FALSE(toggleHighlight(controller, describe).edited);
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(engine.history().canUndo());
  controller.select(range("a", 0, 5));
  EXPECT_TRUE(toggleHighlight(controller, describe).edited);
  EXPECT_EQ(runsOf("a")[0]["marks"]["highlight"], Json("yellow"));
}

TEST_F(BlockCommandsEditor, MarksWithoutASelectionOrOnlyOverAProtectedBlockChangeNothing) {
  const Json before = state();
  EXPECT_FALSE(toggleSelectedMark(controller, "bold", describe).edited);
  controller.select(range("x", 0, 3));
  const BlockEdit protectedOnly = toggleSelectedMark(controller, "bold", describe);
  EXPECT_FALSE(protectedOnly.edited);
  EXPECT_EQ(state(), before);
}

TEST_F(BlockCommandsEditor, ASelectionAcrossAProtectedBlockMarksOnlyTheEditableText) {
  // Runs from "b" over the divider "d" and the protected "x" into "n". The runs of "x" are
  // compared with those of a freshly built document, so they must be untouched although the
  // command as a whole reports an edit.
  controller.select(DocSelection{DocPosition{"b", 0}, DocPosition{"n", 3}});
  EXPECT_TRUE(toggleSelectedMark(controller, "italic", describe).edited);
  EXPECT_TRUE(allMarked("b", "italic"));
  EXPECT_EQ(runsOf("x"),
            EditorDocument::fromStateData(data()).toStateData(Json::object())["blocksById"]["x"]["runs"]);
}

// Delta -1 swaps "b" with the sibling before it, giving b, a, d, x, n. The nested "n1" moves
// inside the children of "n", so the siblings are those under the block's own parent, not the
// roots.
TEST_F(BlockCommandsEditor, AMoveGoesOnePlaceAndOneUndoTakesItBack) {
  const BlockEdit up = moveSelectedBlock(controller, -1, caret("b"), describe);
  EXPECT_TRUE(up.edited);
  EXPECT_TRUE(up.focus);
  EXPECT_EQ(roots(), (std::vector<std::string>{"b", "a", "d", "x", "n"}));
  engine.undo();
  EXPECT_EQ(roots(), (std::vector<std::string>{"a", "b", "d", "x", "n"}));
  EXPECT_TRUE(moveSelectedBlock(controller, 1, caret("n1"), describe).edited);
  EXPECT_EQ(engine.document().childrenOf(std::string_view("n")), (std::vector<std::string>{"n2", "n1"}));
}

// Holds for root and nested lists: "n1" does not climb out of "n" and "n2" does not slip below it.
// Reaching an end is no failure, so there is no message and no empty undo step.
TEST_F(BlockCommandsEditor, TheFirstSiblingDoesNotMoveUpNorTheLastDown) {
  const Json before = state();
  for (const auto& [block, delta] :
       std::vector<std::pair<std::string, int>>{{"a", -1}, {"n", 1}, {"n1", -1}, {"n2", 1}}) {
    const BlockEdit outcome = moveSelectedBlock(controller, delta, caret(block), describe);
    EXPECT_FALSE(outcome.edited) << block;
    EXPECT_FALSE(outcome.message) << block;
  }
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(engine.history().canUndo());
}

TEST_F(BlockCommandsEditor, AMoveWithoutAnySelectionDoesNothing) {
  const BlockEdit outcome = moveSelectedBlock(controller, 1, std::nullopt, describe);
  EXPECT_FALSE(outcome.edited);
  EXPECT_FALSE(outcome.message);
}

TEST_F(BlockCommandsEditor, Heading2MakesAHeadingOfLevel2AndAnUnknownStyleDoesNothing) {
  const BlockEdit outcome = formatSelectedBlock(controller, "heading2", caret("a"), describe);
  EXPECT_TRUE(outcome.edited);
  EXPECT_TRUE(outcome.focus);
  EXPECT_EQ(state()["blocksById"]["a"]["type"], Json("heading"));
  EXPECT_EQ(state()["blocksById"]["a"]["attrs"]["level"], Json(2));
  const Json before = state();
  const BlockEdit unknown = formatSelectedBlock(controller, "heading7", caret("b"), describe);
  EXPECT_FALSE(unknown.edited);
  EXPECT_FALSE(unknown.focus);
  EXPECT_EQ(state(), before);
}

TEST_F(BlockCommandsEditor, AStyleOverAProtectedBlockLeavesItAsItIs) {
  const Json before = state()["blocksById"]["x"];
  formatSelectedBlock(controller, "quote", DocSelection{DocPosition{"b", 0}, DocPosition{"x", 2}}, describe);
  EXPECT_EQ(state()["blocksById"]["b"]["type"], Json("quote"));
  EXPECT_EQ(state()["blocksById"]["x"], before);
}

TEST_F(BlockCommandsEditor, TextReplacesExactlyTheGivenSelection) {
  // The controller's caret stands in "b" while the passed selection lies in "a", and the passed
  // one decides. Offsets 6 to 10 cover "Welt", which gives "Hallo Erde".
  controller.select(caret("b", 0));
  const BlockEdit outcome = insertTextAt(controller, "Erde", range("a", 6, 10));
  EXPECT_TRUE(outcome.edited);
  EXPECT_FALSE(outcome.message);
  EXPECT_EQ(runsOf("a")[0]["text"], Json("Hallo Erde"));
  engine.undo();
  EXPECT_EQ(runsOf("a")[0]["text"], Json("Hallo Welt"));
}

// A missing selection gets its own message; a divider, a protected block and an unknown block id
// share another. Empty text is no error: nothing happens and no message appears.
TEST_F(BlockCommandsEditor, TextGoesOnlyIntoATextBlockThatIsNotProtected) {
  const Json before = state();
  const std::vector<std::tuple<std::optional<DocSelection>, std::string, std::optional<std::string>>> cases{
      {std::nullopt, "x", "Zuerst die Einfügestelle im Text wählen."},
      {caret("d"), "x", "Das passt nur in einen Textblock."},
      {caret("x", 2), "x", "Das passt nur in einen Textblock."},
      {caret("gone"), "x", "Das passt nur in einen Textblock."},
      {caret("a", 3), "", std::nullopt},
  };
  for (const auto& [at, text, message] : cases) {
    const BlockEdit outcome = insertTextAt(controller, text, at);
    EXPECT_FALSE(outcome.edited);
    EXPECT_EQ(outcome.message, message);
  }
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(engine.history().canUndo());
}

TEST_F(BlockCommandsEditor, ATableAndADividerGoInAtTheSelection) {
  EXPECT_TRUE(insertDividerAt(controller, caret("a", 2)).edited);
  // The document starts with 5 roots. The test asks for at least 6 because it leaves open whether
  // the caret at offset 2 splits "a" into two blocks; the divider has to be the second root either
  // way.
  ASSERT_GE(roots().size(), 6u);
  EXPECT_EQ(state()["blocksById"][roots()[1]]["type"], Json("divider"));
  EXPECT_TRUE(insertTableAt(controller, caret("b", 1)).edited);
  bool table = false;
  for (const std::string& id : roots())
    table = table || state()["blocksById"][id]["type"] == Json("table");
  EXPECT_TRUE(table);
}

TEST_F(BlockCommandsEditor, TheBlockMenuKnowsTheEndsOfEachSiblingListAndTheRootBlocks) {
  struct Case {
    const char* block;
    bool up;
    bool down;
    bool root;
  };
  // "a" is the first root and cannot go up, "n" is the last and cannot go down. "n1" and "n2" are
  // the two ends of the children of "n" and no roots, while "b" has neighbours on both sides.
  for (const Case& c :
       {Case{"a", false, true, true}, Case{"b", true, true, true}, Case{"n", true, false, true},
        Case{"n1", false, true, false}, Case{"n2", true, false, false}}) {
    const std::optional<BlockActions> actions = blockActionsOf(engine.document(), c.block);
    ASSERT_TRUE(actions) << c.block;
    EXPECT_EQ(actions->canMoveUp, c.up) << c.block;
    EXPECT_EQ(actions->canMoveDown, c.down) << c.block;
    EXPECT_EQ(actions->root, c.root) << c.block;
  }
  EXPECT_FALSE(blockActionsOf(engine.document(), "gone"));
  std::vector<std::string> values;
  for (const BlockActionEntry& entry : blockActionEntries())
    values.push_back(entry.value);
  EXPECT_EQ(values, (std::vector<std::string>{"up", "down", "link", "extract", "", "heading1", "todo_list"}));
}

// Runs 24 moves on the editor and on a plain vector side by side. Whether a move edits is checked
// at each step, the full order of the 10,000 ids once at the end.
TEST(BlockCommandMoves, MovesAmongTenThousandSiblingsFollowAPlainListModel) {
  constexpr int kBlocks = 10'000;
  std::vector<Json> blocks;
  std::vector<std::string> ids;
  for (int i = 0; i < kBlocks; ++i) {
    ids.push_back("s" + std::to_string(i));
    blocks.push_back(tk::paragraphBlock(ids.back(), "Zeile " + std::to_string(i)));
  }
  EditorEngine engine(EditorDocument::fromStateData(blockDocument(blocks, ids)),
                      vardle::editor::EngineSources{.newId = tk::countingIds()});
  EditorController controller(engine);
  std::vector<std::string> model = ids;
  // The fixed seed gives the same sequence on each run, so a failure at a step can be repeated.
  std::mt19937 random(101);
  const FailureText describe = [](std::exception_ptr) { return std::string("?"); };
  for (int step = 0; step < 24; ++step) {
    std::size_t index = random() % kBlocks;
    // The first two steps force the first and the last sibling, which a random choice among 10,000
    // would hardly reach in 24 steps.
    if (step == 0) index = 0;
    if (step == 1) index = kBlocks - 1;
    const int delta = (random() % 2 == 0) ? -1 : 1;
    const bool moves = (delta < 0 && index > 0) || (delta > 0 && index + 1 < model.size());
    const BlockEdit outcome =
        moveSelectedBlock(controller, delta, DocSelection::collapsed(DocPosition{model[index], 0}), describe);
    EXPECT_EQ(outcome.edited, moves) << step;
    // index is unsigned, so adding -1 wraps around to index - 1, as 5 becomes 4. At index 0 it
    // would point far outside the vector, which the moves check rules out.
    if (moves) std::swap(model[index], model[index + delta]);
  }
  EXPECT_EQ(engine.document().rootBlockIds(), model);
}

// A line break becomes one space, and "\r\n" counts as one break, not two. The Unicode separators
// U+2028 and U+2029 count as breaks too; umlauts and dashes stay, and a title of 10,000 letters
// comes back uncut.
TEST(BlockCommandTitles, ATitleIsInsertedAsOneLine) {
  const std::vector<std::pair<std::string, std::string>> cases{{"Plan", "Plan"},
                                                               {"Plan\nB", "Plan B"},
                                                               {"Plan\r\nB", "Plan B"},
                                                               {"Plan\rB", "Plan B"},
                                                               {"Plan\u2028B", "Plan B"},
                                                               {"Plan\u2029B\nC", "Plan B C"},
                                                               {"Grüße – ok", "Grüße – ok"},
                                                               {"", ""}};
  for (const auto& [title, line] : cases)
    EXPECT_EQ(titleLineForInsert(title), line) << title;
  const std::string huge(10'000, 't');
  EXPECT_EQ(titleLineForInsert(huge), huge);
}

// Date style and language are shared settings outside the fixture. The initialisers save the
// current ones before the body changes them, and the destructor puts them back, so tests that run
// later do not inherit these.
class QuickInsertTexts : public ::testing::Test {
 protected:
  QuickInsertTexts() : style(i18n::currentDateStyle()), language(l10n::currentLanguage()) {
    i18n::setCurrentDateStyle(i18n::DateStyle::dotted);
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
  }
  ~QuickInsertTexts() override {
    i18n::setCurrentDateStyle(style);
    l10n::setCurrentLanguage(language);
  }
  // The Berlin reading of a UTC moment.
  static i18n::DateTime berlin(std::chrono::year_month_day day, int hour, int minute) {
    // Starts from UTC so that the zone rules supply the offset: 13:07 UTC on 5 March becomes 14:07
    // in Berlin, while in summer time it would be 15:07.
    const i18n::IanaZone zone = i18n::ianaZone("Europe/Berlin");
    return zone.toLocal(
        i18n::DateTime::utcAt(day, std::chrono::hours(hour), std::chrono::minutes(minute)).instant());
  }
  static std::map<std::string, std::string> textsOf(const std::vector<QuickInsertRow>& rows) {
    std::map<std::string, std::string> texts;
    for (const QuickInsertRow& row : rows)
      texts[row.key] = row.text;
    return texts;
  }

  i18n::DateStyle style;
  l10n::AppLanguage language;
};

TEST_F(QuickInsertTexts, TheTableForAFixedClockInBerlin) {
  using namespace std::chrono;
  // 5 March 2021 is a Friday. Its ISO week began on Monday 1 March, eight weeks after week 1 began
  // on 4 January, hence KW 9. Comparing whole maps also catches a row too many or too few.
  const auto texts = textsOf(quickInsertRows(berlin(2021y / March / 5d, 13, 7), "Wochenplan"));
  const std::map<std::string, std::string> expected{{"insert-date", "05.03.2021"},
                                                    {"insert-time", "14:07"},
                                                    {"insert-dateTime", "05.03.2021 14:07"},
                                                    {"insert-weekday", "Freitag, 05.03.2021"},
                                                    {"insert-tomorrow", "06.03.2021"},
                                                    {"insert-yesterday", "04.03.2021"},
                                                    {"insert-week", "KW 9"},
                                                    {"insert-timestamp", "2021-03-05T14:07:00+01:00"},
                                                    {"insert-documentTitle", "Wochenplan"}};
  EXPECT_EQ(texts, expected);
}

TEST_F(QuickInsertTexts, WeeksAtYearEndsAndOffsetsOnTheDaysOfTheClockChange) {
  using namespace std::chrono;
  struct Case {
    year_month_day day;
    int hour;
    int minute;
    const char* key;
    const char* text;
  };
  // Weeks follow ISO 8601: a week belongs to the year that holds its Thursday, so 3 January 2021
  // is still in week 53 and 30 December 2024 already in week 1. The clocks change at 01:00 UTC: in
  // March local time jumps from 01:30 to 03:30 between the two cases, in October both read 02:30
  // and differ in the offset alone.
  const std::vector<Case> cases{
      {2020y / December / 31d, 11, 0, "insert-week", "KW 53"},
      {2021y / January / 3d, 11, 0, "insert-week", "KW 53"},
      {2021y / January / 4d, 11, 0, "insert-week", "KW 1"},
      {2024y / December / 30d, 11, 0, "insert-week", "KW 1"},
      // 31 Dec 23:30 UTC is already New Year's Day in Berlin.
      {2020y / December / 31d, 23, 30, "insert-date", "01.01.2021"},
      {2021y / March / 28d, 0, 30, "insert-timestamp", "2021-03-28T01:30:00+01:00"},
      {2021y / March / 28d, 1, 30, "insert-timestamp", "2021-03-28T03:30:00+02:00"},
      {2021y / October / 31d, 0, 30, "insert-timestamp", "2021-10-31T02:30:00+02:00"},
      {2021y / October / 31d, 1, 30, "insert-timestamp", "2021-10-31T02:30:00+01:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(textsOf(quickInsertRows(berlin(c.day, c.hour, c.minute), ""))[c.key], c.text) << c.text;
}

TEST_F(QuickInsertTexts, TheTitleRowIsOfferedOnlyForATitledDocument) {
  using namespace std::chrono;
  const i18n::DateTime now = berlin(2021y / March / 5d, 9, 0);
  std::vector<std::string> keys;
  // Read from the rows directly, since textsOf would lose their order. An empty title drops the
  // title row and leaves eight.
  for (const QuickInsertRow& row : quickInsertRows(now, ""))
    keys.push_back(row.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"insert-date", "insert-time", "insert-dateTime", "insert-weekday",
                                            "insert-tomorrow", "insert-yesterday", "insert-week",
                                            "insert-timestamp"}));
  const std::vector<QuickInsertRow> titled = quickInsertRows(now, "Mein Titel");
  ASSERT_EQ(titled.size(), 9u);
  EXPECT_EQ(titled.back().key, "insert-documentTitle");
  EXPECT_EQ(titled.back().text, "Mein Titel");
}

TEST_F(QuickInsertTexts, TemplateFieldsKeepTheirBracesInEveryLanguage) {
  // This loop variable hides the fixture member of the same name, which still holds the language
  // to restore, so the destructor brings that back although the loop ends in English.
  for (l10n::AppLanguage language : {l10n::AppLanguage::de, l10n::AppLanguage::en}) {
    l10n::setCurrentLanguage(language);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const QuickInsertRow& row : templateFieldRows())
      fields.emplace_back(row.key, row.text);
    // The same German words are expected under English, so the fields must not be translated.
    EXPECT_EQ(fields,
              (std::vector<std::pair<std::string, std::string>>{{"placeholder-date", "{{Datum}}"},
                                                                {"placeholder-title", "{{Titel}}"},
                                                                {"placeholder-project", "{{Projekt}}"}}));
  }
}

}  // namespace
}  // namespace qavro::editor_integration
