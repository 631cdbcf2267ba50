/*
 * Checks which blocks an editor reports as changed since its last draft, which joins it records as
 * merges, and how its state is put back together, then what opening decides about a draft. The
 * editor tests make real edits through the engine and then read the editor's bookkeeping, so the
 * order of the calls matters. The decision test needs no editor: it compares a draft's content and
 * base heads with the current head.
 */
#include "desktop_documents/document_editor.h"

#include <gtest/gtest.h>

#include "desktop_documents/recovery_decision.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::documents {
namespace {

using vardle::testkit::numberedId;
using vardle::testkit::paragraphBlock;
namespace ed = vardle::editor;

const std::string kDoc = numberedId(1);
const std::string kA = numberedId(101);
const std::string kB = numberedId(102);
const std::string kC = numberedId(103);

// The offsets in the tests rest on these texts: "Alpha" and "Gamma" have 5 characters, "Beta" has
// 4.
Json note() {
  return vardle::testkit::smallDocument(
      kDoc, {kA, kB, kC},
      {paragraphBlock(kA, "Alpha"), paragraphBlock(kB, "Beta"), paragraphBlock(kC, "Gamma")});
}

void at(DocumentEditor& editor, const std::string& block, std::int64_t offset) {
  editor.engine().select(ed::DocSelection::collapsed({block, offset}));
}

TEST(DocumentEditor, JournalChangesNameTheChangedBlocksOnlyOnTopOfAKnownBase) {
  DocumentEditor editor(note());
  EXPECT_EQ(editor.journalChanges(), nullptr);  // the first draft is complete
  editor.journalTaken();
  EXPECT_EQ(editor.journalChanges(), nullptr);  // no base written yet
  // Taking a draft is not enough to get a list of changes; null turns into an empty list only once
  // a base is set for the taken state.
  editor.setJournalBase(1, editor.journalTakenAt());
  ASSERT_NE(editor.journalChanges(), nullptr);
  EXPECT_TRUE(editor.journalChanges()->empty());

  at(editor, kC, 5);
  ed::insertText(editor.engine(), u"!");
  at(editor, kA, 0);
  ed::setBlockType(editor.engine(), "heading");
  // Offset 6 is the end of "Gamma!", one past the first insertion.
  at(editor, kC, 6);
  ed::insertText(editor.engine(), u"?");
  ASSERT_NE(editor.journalChanges(), nullptr);
  // C comes first although A precedes it in the document: ids stand in the order of first change,
  // and the second edit of C adds no duplicate.
  EXPECT_EQ(editor.journalChanges()->ids(), (std::vector<std::string>{kC, kA}));

  // A structural edit makes the next draft complete, until it is taken.
  ed::splitBlock(editor.engine());
  EXPECT_EQ(editor.journalChanges(), nullptr);
  editor.journalTaken();
  ASSERT_NE(editor.journalChanges(), nullptr);
  EXPECT_TRUE(editor.journalChanges()->empty());

  editor.journalLost();
  EXPECT_EQ(editor.journalChanges(), nullptr);
  EXPECT_FALSE(editor.journalBase().has_value());
}

TEST(DocumentEditor, AJoinIsRememberedAsAMergeAndOtherRemovalsAreNot) {
  DocumentEditor editor(note());
  at(editor, kB, 2);
  ed::splitBlock(editor.engine());  // a split
  at(editor, kA, 5);
  ed::deleteForward(editor.engine());  // joins the paragraph "Be" into A
  ASSERT_EQ(editor.blockMerges().entries().size(), 1u);
  // The pair names the block that vanished first, then the one that took its text.
  EXPECT_EQ(editor.blockMerges().entries().front(), std::make_pair(kB, kA));

  // Deleting a whole selected paragraph drops its text: no merge.
  editor.engine().select(ed::DocSelection{{kC, 0}, {kC, 5}});
  ed::replaceText(editor.engine(), ed::DocSelection{{kC, 0}, {kC, 5}}, u"");
  EXPECT_EQ(editor.blockMerges().entries().size(), 1u);

  editor.blockMerges().removePublished({{kB, kA}});
  EXPECT_TRUE(editor.blockMerges().entries().empty());
}

TEST(DocumentEditor, TheCurrentStateOfAnUnchangedEditorIsTheStoredAggregate) {
  const Json state = note();
  DocumentEditor editor(state);
  EXPECT_EQ(editor.currentState(), state);
  // The source holds no blocks, so currentState has to put them back to equal the stored
  // aggregate.
  EXPECT_EQ(editor.source()["data"].find("blocksById"), nullptr);
  // The order lists A but no such block is supplied, so construction throws.
  EXPECT_THROW(DocumentEditor(vardle::testkit::smallDocument(kDoc, {kA}, {})), vardle::FormatError);
}

// --- What opening does with a recovery draft ---------------------------------------

TEST(RecoveryDecision, FollowsTheTableOfDraftContentAndBase) {
  const Json head = note();
  Json changed = head;
  {
    Json data = changed["data"];
    data.mutableObject().set("title", Json("Anders"));
    changed.mutableObject().set("data", std::move(data));
  }
  Json sameButLater = head;
  sameButLater.mutableObject().set("updatedAt", Json("2031-01-01T00:00:00.000Z"));
  // The names run against the sort order: h2 sorts before h1, so the last check fails if
  // sortedHeads keeps its input order.
  const std::string h1(64, 'b'), h2(64, 'a');
  struct Case {
    std::optional<vardle::RecoveryDraft> draft;
    std::vector<std::string> heads;
    RecoveryDecision expected;
  };
  // Equal content outranks the base: the second case clears a draft on h2 although the head is h1,
  // while changed content on that same base asks.
  const std::vector<Case> cases = {
      {std::nullopt, {h1}, RecoveryDecision::openHead},
      {vardle::RecoveryDraft{sameButLater, {h2}}, {h1}, RecoveryDecision::clearDraft},
      {vardle::RecoveryDraft{changed, {h1}}, {h1}, RecoveryDecision::openDraft},
      {vardle::RecoveryDraft{changed, {h1, h2}}, {h2, h1}, RecoveryDecision::openDraft},  // order-free
      {vardle::RecoveryDraft{changed, {h2}}, {h1}, RecoveryDecision::askUser},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decideRecovery(c.draft, head, c.heads), c.expected);
  EXPECT_EQ(sortedHeads({h1, h2}), Json::array({Json(h2), Json(h1)}));
}

}  // namespace
}  // namespace qavro::documents
