// What the command table reads of an editor: the block where the selection
// starts (in either direction), the selected tasks, a table at the extent
// only, the reference at the caret and the undo history's steps.

#include "desktop_documents/command_facts.h"

#include <gtest/gtest.h>

#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::documents {
namespace {

namespace tk = vardle::testkit;
namespace ed = vardle::editor;

std::string factId(int n) { return tk::numberedId(600 + n); }

Json factsNote() {
  const Json text =
      Json::array({tk::textRun("Siehe "), tk::referenceRun({.id = factId(90), .targetId = factId(91)})});
  return tk::smallDocument(
      tk::numberedId(60), {factId(1), factId(2), factId(3), factId(10)},
      {tk::paragraphBlock(factId(1), "Eins"),
       tk::blockWithRuns(factId(2), "task", tk::taskAttrs({}), Json::array({tk::textRun(" Koffer ")})),
       tk::blockWithRuns(factId(3), "paragraph", Json::object(), text),
       tk::blockWithRuns(factId(10), "table", Json::object(), Json::array(), {factId(11)}),
       tk::blockWithRuns(factId(11), "table_row", Json::object(), Json::array(), {factId(12)}),
       tk::blockWithRuns(factId(12), "table_cell", Json::object(), Json::array(), {factId(13)}),
       tk::paragraphBlock(factId(13), "Zelle")});
}

TEST(CommandFacts, ReadTheSelectionsStartTasksTableReferenceAndUndoSteps) {
  DocumentEditor editor(factsNote());
  EXPECT_FALSE(commandFactsOf(editor).selection.has_value());

  // Backwards from the task to the first paragraph: B is the first paragraph.
  editor.engine().select(ed::DocSelection{{factId(2), 3}, {factId(1), 1}});
  home::EditorFacts facts = commandFactsOf(editor);
  EXPECT_EQ(facts.caretBlockId, factId(1));
  EXPECT_EQ(facts.caretBlockType, std::optional<std::string>("paragraph"));
  EXPECT_EQ(facts.selectedTaskIds, std::vector<std::string>{factId(2)});
  EXPECT_FALSE(facts.extentInTable);
  EXPECT_FALSE(facts.canUndo);

  editor.engine().select(ed::DocSelection::collapsed({factId(2), 2}));
  facts = commandFactsOf(editor);
  EXPECT_EQ(facts.caretBlockType, std::optional<std::string>("task"));
  EXPECT_EQ(facts.caretText, " Koffer ");

  // Only the extent counts for a table.
  editor.engine().select(ed::DocSelection{{factId(13), 0}, {factId(3), 0}});
  EXPECT_FALSE(commandFactsOf(editor).extentInTable);
  editor.engine().select(ed::DocSelection{{factId(3), 0}, {factId(13), 2}});
  EXPECT_TRUE(commandFactsOf(editor).extentInTable);

  editor.engine().select(ed::DocSelection::collapsed({factId(3), 6}));
  EXPECT_EQ(commandFactsOf(editor).referenceTarget, factId(91));
  editor.engine().select(ed::DocSelection::collapsed({factId(1), 2}));
  EXPECT_EQ(commandFactsOf(editor).referenceTarget, std::nullopt);

  ed::insertText(editor.engine(), u"!");
  facts = commandFactsOf(editor);
  EXPECT_TRUE(facts.canUndo);
  EXPECT_FALSE(facts.canRedo);
  editor.controller().run([](ed::EditorEngine& engine) { return engine.undo(); });
  facts = commandFactsOf(editor);
  EXPECT_FALSE(facts.canUndo);
  EXPECT_TRUE(facts.canRedo);
}

// A selection over a whole long document reads every fifth block as a task.
TEST(CommandFacts, ASelectionAcrossTenThousandBlocks) {
  std::vector<std::string> ids;
  std::vector<Json> blocks;
  for (int n = 0; n < 10000; ++n) {
    ids.push_back(tk::numberedId(100000 + n));
    blocks.push_back(n % 5 == 0 ? tk::blockWithRuns(ids.back(), "task", tk::taskAttrs({}),
                                                    Json::array({tk::textRun("Aufgabe")}))
                                : tk::paragraphBlock(ids.back(), "Absatz"));
  }
  DocumentEditor editor(tk::smallDocument(tk::numberedId(61), ids, blocks));
  editor.engine().select(ed::DocSelection{{ids.back(), 6}, {ids.front(), 0}});
  const home::EditorFacts facts = commandFactsOf(editor);
  EXPECT_EQ(facts.caretBlockId, ids.front());
  EXPECT_EQ(facts.selectedTaskIds.size(), 2000u);
  EXPECT_EQ(facts.selectedTaskIds.front(), ids.front());
  EXPECT_FALSE(facts.extentInTable);
}

// The asset an attachment or image block at the caret offers: only a well
// formed block that is not protected, with an asset map.
TEST(CommandFacts, TheCaretAssetNeedsAWellFormedAttachmentOrImage) {
  const Json asset = Json::object({{"hash", std::string(64, 'a')}, {"length", 12}, {"name", "plan.pdf"}});
  struct Case {
    const char* name;
    Json block;
    bool offered;
  };
  const std::string id = factId(40);
  const Case cases[] = {
      {"an attachment", tk::blockWithRuns(id, "attachment", Json::object({{"asset", asset}}), Json::array()),
       true},
      {"an image with its text",
       tk::blockWithRuns(id, "image", Json::object({{"asset", asset}, {"alt", "Plan"}}), Json::array()),
       true},
      {"an image without its text (protected)",
       tk::blockWithRuns(id, "image", Json::object({{"asset", asset}}), Json::array()), false},
      {"an asset that is no map",
       tk::blockWithRuns(id, "attachment", Json::object({{"asset", "plan.pdf"}}), Json::array()), false},
      {"an asset without its hash",
       tk::blockWithRuns(id, "attachment", Json::object({{"asset", Json::object({{"name", "x"}})}}),
                         Json::array()),
       false},
      {"a paragraph", tk::paragraphBlock(id, "Plan"), false},
  };
  for (const Case& c : cases) {
    DocumentEditor editor(tk::smallDocument(tk::numberedId(62), {factId(1), id},
                                            {tk::paragraphBlock(factId(1), "Eins"), c.block}));
    editor.engine().select(ed::DocSelection::collapsed({id, 0}));
    const home::EditorFacts facts = commandFactsOf(editor);
    EXPECT_EQ(facts.caretHasAsset, c.offered) << c.name;
    const Json* found = caretAsset(editor.engine().document(), *facts.selection);
    EXPECT_EQ(found != nullptr, c.offered) << c.name;
    if (found) EXPECT_EQ(*found, asset) << c.name;
    // From the paragraph before it, across to the block: the start is the paragraph.
    EXPECT_EQ(caretAsset(editor.engine().document(), ed::DocSelection{{id, 0}, {factId(1), 1}}), nullptr)
        << c.name;
  }
  EXPECT_EQ(assetAt(nullptr), nullptr);
}

// A reminder list counts only the reminders the removal picker offers: maps
// with an id; entries that are no maps (or lack the id) are passed over.
TEST(CommandFacts, RemindersThatAreNoMapsDoNotCount) {
  const Json good = Json::object({{"id", "r1"}, {"at", "2026-03-10T09:00:00.000Z"}});
  struct Case {
    const char* name;
    Json reminders;
    bool counted;
  };
  const Case cases[] = {
      {"one reminder", Json::array({good}), true},
      {"junk before a reminder", Json::array({Json("morgen"), 7, Json(), good}), true},
      {"only junk", Json::array({Json("morgen"), 7, Json::array({good})}), false},
      {"a map without an id", Json::array({Json::object({{"at", "2026-03-10T09:00:00.000Z"}})}), false},
      {"no list", Json("r1"), false},
      {"empty", Json::array(), false},
  };
  for (const Case& c : cases) {
    tk::TaskFields fields;
    fields.reminders = c.reminders;
    const std::string task = factId(50);
    DocumentEditor editor(tk::smallDocument(
        tk::numberedId(63), {task},
        {tk::blockWithRuns(task, "task", tk::taskAttrs(fields), Json::array({tk::textRun("Anrufen")}))}));
    editor.engine().select(ed::DocSelection::collapsed({task, 0}));
    EXPECT_EQ(commandFactsOf(editor).caretTaskHasReminders, c.counted) << c.name;
  }
}

}  // namespace
}  // namespace qavro::documents
