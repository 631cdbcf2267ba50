/*
 * Tests filing blocks into another document: the plain functions and choice types first, then the
 * dialogs that collect the user's answer. The plain tests build a small vault or Json document and
 * check candidate lists, collection and block choices, and whether a filing shows up in both
 * documents. The dialog tests hand the same candidate and row types to a dialog in an offscreen
 * window, find its widgets by object name, and read the answer from the returned async result.
 * There pass() moves the clock on before checks that need a dialog to have opened or answered.
 */
#include "desktop_workflow/result_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui_testing/harness.h"
#include "desktop_workflow/result_targets.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "workflow_graphs.h"

namespace qavro::workflow {
namespace {

using test::document;
using test::entity;
using test::GraphBuilder;
using vardle::Json;
namespace tk = vardle::testkit;

Json titled(const std::string& id, const std::string& title) {
  return document(id, Json::object({{"title", title}}));
}

// The source "src", documents titled in mixed case, one in conflict, one
// deleted, and a project in conflict.
GraphBuilder targetVault() {
  GraphBuilder history;
  history.put(titled("src", "Quelle"));
  // Neither the order of insertion nor the ids give the expected list: ids would put d-u before
  // d-z, while the lower-cased titles put "zeta" before "über".
  history.put(titled("d-b", "beta"));
  history.put(titled("d-a", "Alpha"));
  history.put(titled("d-u", "Über"));
  history.put(titled("d-z", "Zeta"));
  history.put(titled("d-c", "Konflikt"));
  history.fork(titled("d-c", "Konflikt zwei"));
  Json gone = titled("d-x", "Weg");
  // The deletion mark sits at the top level of the state, beside "data", not inside it.
  gone.mutableObject().set("deletedAt", Json("2026-01-01T00:00:00.000000Z"));
  history.put(gone);
  history.put(entity("p-1", "project", "Eins"));
  history.put(entity("p-2", "project", "Zwei"));
  history.put(entity("p-x", "project", "X"));
  history.fork(entity("p-x", "project", "Y"));
  history.put(entity("t-1", "topic", "Lesen"));
  return history;
}

std::vector<std::string> idsOf(const std::vector<TargetCandidate>& candidates) {
  std::vector<std::string> ids;
  for (const TargetCandidate& candidate : candidates)
    ids.push_back(candidate.id);
  return ids;
}

TEST(ResultTargetsTest, CandidatesAreLiveSingleHeadDocumentsSortedByTheirLowerCasedTitle) {
  const auto graph = targetVault().graph();
  const std::vector<TargetCandidate> candidates = targetCandidates(*graph, "src");
  // "über" sorts after "zeta" by code unit; the source, the conflict and the
  // deleted document are never offered.
  EXPECT_EQ(idsOf(candidates), (std::vector<std::string>{"d-a", "d-b", "d-z", "d-u"}));
  // Case is ignored but the whole title has to agree: "BETA" finds d-b, while its beginning "bet"
  // finds nothing.
  ASSERT_NE(exactTitleMatch(candidates, "BETA"), nullptr);
  EXPECT_EQ(exactTitleMatch(candidates, "BETA")->id, "d-b");
  EXPECT_EQ(exactTitleMatch(candidates, "bet"), nullptr);
  // The query may match in the middle of a title: "ET" is found in "beta" and in "Zeta".
  EXPECT_EQ(matchingTargets(candidates, "ET").size(), 2u);
  EXPECT_EQ(collectionName(*graph, "p-1"), "Eins");
  // p-x exists but has two heads, so there is no single title to show. It gets the same text as an
  // id the graph does not know.
  EXPECT_EQ(collectionName(*graph, "p-x"), kCollectionUnavailable);
  EXPECT_EQ(collectionName(*graph, "missing"), kCollectionUnavailable);
}

TEST(ResultTargetsTest, AtMostThirtyDocumentsAreListed) {
  GraphBuilder history;
  // Starting at 100 keeps the numbers at three digits (100 to 144), so sorting the titles as text
  // gives the numeric order.
  for (int i = 0; i < 45; ++i)
    history.put(titled("d-" + std::to_string(100 + i), "Notiz " + std::to_string(100 + i)));
  const auto candidates = targetCandidates(*history.graph(), "none");
  ASSERT_EQ(candidates.size(), 45u);
  // An empty query matches every candidate. The cap is applied here and not while collecting: 45
  // candidates go in, the first kListedTargets come out.
  const auto shown = matchingTargets(candidates, "");
  ASSERT_EQ(shown.size(), kListedTargets);
  EXPECT_EQ(shown.front()->id, "d-100");
}

TEST(ResultTargetsTest, ThePrimaryProjectFollowsTheChosenOnes) {
  // The primary project is deliberately absent from projectIds. The choice takes it in behind the
  // listed ones, which gives p-2, p-1.
  const Json data = Json::object({{"projectIds", Json::array({"p-2"})},
                                  {"primaryProjectId", "p-1"},
                                  {"topicIds", Json::array({"t-1"})}});
  TargetChoice choice(data, false);
  EXPECT_EQ(choice.projects(), (std::vector<std::string>{"p-2", "p-1"}));
  EXPECT_EQ(choice.primary(), std::optional<std::string>("p-1"));
  choice.setProject("p-1", false);
  EXPECT_EQ(choice.primary(), std::optional<std::string>("p-2")) << "the first remaining chosen one";
  choice.setProject("p-2", false);
  EXPECT_FALSE(choice.primary());
  // With no project left, the first one ticked becomes the primary. Ticking p-0 afterwards does
  // not take that role from p-3, although p-0 sorts first.
  choice.setProject("p-3", true);
  choice.setProject("p-0", true);
  EXPECT_EQ(choice.primary(), std::optional<std::string>("p-3"));
  choice.setMarkDone(true);
  choice.setCopy(true);
  const ResultDestination destination = choice.destination(std::nullopt, "Titel");
  // The destination lists the projects sorted by id, so p-0 comes first although p-3 was chosen
  // before it. The primary is therefore carried separately and cannot be read from the position.
  EXPECT_EQ(destination.projectIds, (std::vector<std::string>{"p-0", "p-3"}));
  EXPECT_EQ(destination.primaryProjectId, std::optional<std::string>("p-3"));
  EXPECT_EQ(destination.topicIds, std::vector<std::string>{"t-1"});
  EXPECT_FALSE(destination.markDone) << "mark done is not offered here";
  EXPECT_TRUE(destination.copy);
  // The same data with the second argument true: now the mark set by the user reaches the
  // destination instead of being dropped.
  TargetChoice offered(data, true);
  offered.setMarkDone(true);
  EXPECT_TRUE(offered.destination("d-a", "Alpha").markDone);
}

TEST(ResultTargetsTest, ResultsAreTheTasksOtherChildrenAndTheParentTaskIsFoundByTheFirstId) {
  // Task t has the children a, s and b. As s is a task itself, it is no result, which leaves a and
  // b in child order.
  const Json blocks =
      Json::object({{"t", tk::blockWithRuns("t", "task", Json::object(), Json::array(), {"a", "s", "b"})},
                    {"a", tk::paragraphBlock("a", "  Eins ")},
                    {"s", tk::blockWithRuns("s", "task", Json::object(), Json::array(), {})},
                    {"b", tk::paragraphBlock("b", "")}});
  EXPECT_EQ(resultCandidates(blocks, "t"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parentTaskOf(blocks, "b"), std::optional<std::string>("t"));
  // t is the outermost block, so it has no parent task, even though it is a task itself.
  EXPECT_FALSE(parentTaskOf(blocks, "t"));
  // Labels are trimmed, so "  Eins " becomes "Eins". A block without text takes the label passed
  // in.
  EXPECT_EQ(blockLabel(blocks["a"], kEmptyResultLabel), "Eins");
  EXPECT_EQ(blockLabel(blocks["b"], kEmptyResultLabel), kEmptyResultLabel);
}

TEST(ResultTargetsTest, PublishedOnlyWhenBothDocumentsShowTheFiling) {
  GraphBuilder history;
  // The two documents are in the state after a move: "moved" is in the target and no longer in the
  // source, which holds just "keep".
  const Json source = tk::smallDocument("src", {"keep"}, {tk::paragraphBlock("keep", "Bleibt")}, "Quelle");
  const Json target = tk::smallDocument("tgt", {"moved"}, {tk::paragraphBlock("moved", "Weg")}, "Ziel");
  history.put(source);
  history.put(target);
  const auto graph = history.graph();
  struct Case {
    const char* name;
    FilingFootprint footprint;
    bool published;
  };
  // A footprint reads: source id, target id, the filed blocks of the source, the new blocks of the
  // target, and whether it was a copy. A move needs the filed blocks gone from the source, a copy
  // needs them still there, and both need at least one new block present in the target.
  const std::vector<Case> cases{
      {"a move", {"src", "tgt", {"moved"}, {"moved"}, false}, true},
      {"a copy expects the block in the source", {"src", "tgt", {"moved"}, {"moved"}, true}, false},
      {"a kept block", {"src", "tgt", {"keep"}, {"moved"}, true}, true},
      {"nothing new", {"src", "tgt", {"moved"}, {}, false}, false},
      {"new block missing", {"src", "tgt", {"moved"}, {"other"}, false}, false},
      {"no target", {"src", "gone", {"moved"}, {"moved"}, false}, false},
  };
  for (const Case& row : cases)
    EXPECT_EQ(resultIsPublished(graph.get(), row.footprint), row.published) << row.name;
  EXPECT_FALSE(resultIsPublished(nullptr, cases.front().footprint)) << "no vault";
  // With two heads the target has no single content to compare, so the move that counted as
  // published above no longer does.
  history.fork(target);
  EXPECT_FALSE(resultIsPublished(history.graph().get(), cases.front().footprint)) << "a target in conflict";
}

TEST(ResultTargetsTest, BlockRowsFollowTheDocumentAndTheChoiceNeverHoldsAnAncestorWithItsDescendant) {
  // The tree is a > a1 > a2 with b beside a, and a1 has no text. The rows come depth first: a, a1,
  // a2, b with depths 0, 1, 2, 0.
  const Json data =
      tk::smallDocument("d", {"a", "b"},
                        {tk::paragraphBlock("a", "A", {"a1"}), tk::paragraphBlock("a1", "", {"a2"}),
                         tk::paragraphBlock("a2", "A2"), tk::paragraphBlock("b", "B")})["data"];
  const std::vector<BlockRow> rows = blockRows(data, kEmptyBlockLabel);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], (BlockRow{"a1", 1, kEmptyBlockLabel}));
  EXPECT_EQ(rows[2].depth, 2);
  EXPECT_EQ(blockIndent(2), 28);
  // The indent stops growing at the cap, so deeply nested rows keep room for their text.
  EXPECT_EQ(blockIndent(9), kBlockIndentMax);
  BlockChoice choice(rows);
  // b is toggled first but listed last, because chosen() follows the rows and not the clicks.
  choice.toggle("b");
  choice.toggle("a");
  choice.toggle("a2");
  EXPECT_EQ(choice.chosen(), (std::vector<std::string>{"a2", "b"})) << "the descendant replaced its ancestor";
  // Replacement works in the other direction too: choosing the ancestor a drops its descendant a2.
  choice.toggle("a");
  EXPECT_EQ(choice.chosen(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(choice.overlaps("a2", "a"));
  EXPECT_FALSE(choice.overlaps("a2", "b"));
  // Toggling a chosen block takes it out and does not bring back a2, which it had replaced. Only b
  // remains.
  choice.toggle("a");
  EXPECT_EQ(choice.chosen(), std::vector<std::string>{"b"});
}

TEST(ResultTargetsTest, TwoThousandChosenBlocksStayQuick) {
  std::vector<BlockRow> rows;
  // Depths alternate 0, 1, 0, 1, so each even row is the parent of the odd row after it. That
  // makes 1000 pairs.
  for (int i = 0; i < 2000; ++i)
    rows.push_back({"b" + std::to_string(i), i % 2, "Absatz"});
  BlockChoice choice(rows);
  for (const BlockRow& row : rows)
    if (row.depth == 1) choice.toggle(row.id);
  EXPECT_EQ(choice.count(), 1000u);
  // Choosing b0 adds one and drops b1, so the count stays at 1000. The other 999 children have
  // other parents and are untouched.
  choice.toggle("b0");  // the parent of b1 only
  EXPECT_EQ(choice.count(), 1000u);
  EXPECT_FALSE(choice.isChosen("b1"));
}

// --- The dialogs, offscreen

class ResultDialogsTest : public ui::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    showWindow();
  }
  // Moves the clock on by 400 ms, so that a dialog or list that is opening or closing has settled
  // before it is checked.
  void pass() { advance(std::chrono::milliseconds(400)); }
  template <typename W = QWidget>
  W* find(const std::string& key) {
    // Gives null when no descendant has that name or when it is not a W. The tests use this to
    // show that a control is not offered.
    return window().findChild<W*>(QString::fromStdString(key));
  }
  TargetDialogInput input(bool markDone) {
    const auto graph = targetVault().graph();
    return TargetDialogInput{
        .rootBlocks = false,
        .candidates = targetCandidates(*graph, "src"),
        .collections = collectionRows({"p-1", "p-2"}, {"t-1"}, {"p-x"}, {}),
        .choice = TargetChoice(
            Json::object({{"projectIds", Json::array({"p-1"})}, {"primaryProjectId", "p-1"}}), markDone),
        .graph = graph,
    };
  }
  // The document rows in their order on screen.
  std::vector<std::string> listedTargets() {
    // Rows are ordered by their vertical position in the window, since the order of findChildren
    // says nothing about the layout. The query field shares the name prefix and has to be left
    // out; mid(15) cuts off "extract-target-", which is 15 characters long.
    std::vector<std::pair<int, std::string>> rows;
    for (QWidget* row : window().findChildren<QWidget*>())
      if (row->objectName().startsWith("extract-target-") && row->objectName() != "extract-target-query" &&
          row->isVisible())
        rows.emplace_back(row->mapTo(&window(), QPoint(0, 0)).y(), row->objectName().mid(15).toStdString());
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> ids;
    for (const auto& row : rows)
      ids.push_back(row.second);
    return ids;
  }
};

TEST_F(ResultDialogsTest, EnterTakesTheDocumentOfThatTitleAndNewNoteAlwaysMakesOne) {
  auto answer = showTargetDialog(&window(), input(true));
  pass();
  ASSERT_NE(find("extract-mark-done"), nullptr) << "offered for one task's results";
  EXPECT_EQ(listedTargets(), (std::vector<std::string>{"d-a", "d-b", "d-z", "d-u"}));
  auto* query = find<ui::MTextField>("extract-target-query");
  ASSERT_NE(query, nullptr);
  QTest::keyClicks(query->editor(), "ALPHA");
  flush();
  EXPECT_EQ(listedTargets(), std::vector<std::string>{"d-a"});
  // Return works here because the typed "ALPHA" equals a title apart from case.
  key(query->editor(), Qt::Key_Return);
  pass();
  ASSERT_TRUE(answer.ready());
  // ready() says that the dialog has answered, and the value inside may still be empty. Both are
  // checked before the answer is dereferenced.
  ASSERT_TRUE(answer.get());
  EXPECT_EQ(answer.get()->documentId, std::optional<std::string>("d-a"));
  EXPECT_EQ(answer.get()->title, "Alpha");

  answer = showTargetDialog(&window(), input(false));
  pass();
  EXPECT_EQ(find("extract-mark-done"), nullptr) << "not offered for other blocks";
  auto* create = find<ui::MButton>("extract-create-note");
  // Without a typed title there is nothing to name a new note, so the button stays disabled until
  // the query has text.
  EXPECT_FALSE(create->isEnabled());
  QTest::keyClicks(find<ui::MTextField>("extract-target-query")->editor(), "  Alpha ");
  flush();
  EXPECT_TRUE(create->isEnabled());
  click(create);
  pass();
  ASSERT_TRUE(answer.ready() && answer.get());
  EXPECT_FALSE(answer.get()->documentId) << "a new note even where a document has that title";
  EXPECT_EQ(answer.get()->title, "Alpha");
  EXPECT_EQ(answer.get()->projectIds, std::vector<std::string>{"p-1"});
}

TEST_F(ResultDialogsTest, TheCollectionListMovesThePrimaryAndNamesWhatItCannotRead) {
  auto answer = showTargetDialog(&window(), input(false));
  pass();
  auto* list = find("extract-collection-list");
  ASSERT_NE(list, nullptr);
  // The list already exists while collapsed, so being found does not mean being shown.
  EXPECT_FALSE(list->isVisible());
  click(find("extract-collections"));
  pass();
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->height(), 175) << "opened to its full height";
  EXPECT_EQ(find<ui::MCheckbox>("extract-project-p-x")->accessibleName(),
            QString::fromStdString(l10n::tr(kCollectionUnavailable)));
  // p-1 is still chosen and keeps the primary role, so p-2 merely offers to take it over.
  click(find<ui::MCheckbox>("extract-project-p-2"));
  pass();
  EXPECT_EQ(find<ui::MButton>("extract-primary-p-2")->label(),
            QString::fromStdString(l10n::tr("Als primär")));
  // Unticking the primary hands the role to the remaining chosen project, and the button of p-2
  // changes its label without being clicked.
  click(find<ui::MCheckbox>("extract-project-p-1"));
  pass();
  EXPECT_EQ(find<ui::MButton>("extract-primary-p-2")->label(), QString::fromStdString(l10n::tr("Primär ✓")));
  // Three clicks are on, off, on. An even number would end where it began and prove nothing.
  for (int tick = 0; tick < 3; ++tick)
    click(find("extract-copy-mode"));
  // Clicking a document row answers the dialog at once, with the collections and the copy mode as
  // they stand at that moment.
  click(find("extract-target-d-z"));
  pass();
  ASSERT_TRUE(answer.ready() && answer.get());
  EXPECT_EQ(answer.get()->documentId, std::optional<std::string>("d-z"));
  EXPECT_EQ(answer.get()->primaryProjectId, std::optional<std::string>("p-2"));
  EXPECT_TRUE(answer.get()->copy) << "ticked three times";
}

TEST_F(ResultDialogsTest, TheResultChooserNeedsOneTickedResult) {
  auto answer = showResultChooser(&window(), {{"a", "Eins"}, {"b", "Zwei"}});
  pass();
  auto* next = find<ui::MButton>("result-choice-next");
  // Both results start out ticked, so these two clicks clear them and leave nothing to go on with.
  // The third click ticks b again.
  click(find("result-choice-a"));
  click(find("result-choice-b"));
  EXPECT_FALSE(next->isEnabled());
  click(find("result-choice-b"));
  EXPECT_TRUE(next->isEnabled());
  click(next);
  pass();
  ASSERT_TRUE(answer.ready() && answer.get());
  EXPECT_EQ(*answer.get(), std::vector<std::string>{"b"});
}

TEST_F(ResultDialogsTest, TheBlockChooserCountsAndAnswersInDocumentOrder) {
  const std::vector<BlockRow> rows{{"a", 0, "A"}, {"a1", 1, "A1"}, {"b", 0, "B"}};
  auto answer = showBlockChooser(&window(), rows);
  pass();
  auto* next = find<ui::MButton>("extract-blocks-next");
  auto* count = find<QLabel>("extract-blocks-count");
  EXPECT_FALSE(next->isEnabled());
  EXPECT_EQ(count->text(), QString::fromStdString(l10n::tr("{0} ausgewählt", {std::int64_t{0}})));
  // Three clicks leave two blocks: a1 replaces its parent a, as in BlockChoice.
  click(find("extract-block-b"));
  click(find("extract-block-a"));
  click(find("extract-block-a1"));
  EXPECT_EQ(count->text(), QString::fromStdString(l10n::tr("{0} ausgewählt", {std::int64_t{2}})));
  EXPECT_TRUE(find("extract-block-a1")->property("selected").toBool());
  EXPECT_FALSE(find("extract-block-a")->property("selected").toBool());
  // The highlight is compared by pixels, so the repaint has to be finished first.
  pass();
  EXPECT_NE(pixel(find("extract-block-a1"), QPoint(3, 3)), pixel(find("extract-block-a"), QPoint(3, 3)))
      << "the chosen row is highlighted";
  click(next);
  pass();
  ASSERT_TRUE(answer.ready() && answer.get());
  // b was clicked before a1, but the answer follows the rows.
  EXPECT_EQ(*answer.get(), (std::vector<std::string>{"a1", "b"}));
}

}  // namespace
}  // namespace qavro::workflow
