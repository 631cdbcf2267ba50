/*
 * Drives the dialog for choosing a reference through key presses, clicks and typed text in a test
 * window. It has two modes: a list of search results, and the blocks of a document picked there.
 * The fixture supplies the graph, link targets, recent documents and an index search whose answers
 * the tests give by hand. The dialog reports through one callback, with a choice or with
 * std::nullopt when dismissed; the fixture counts these calls, so a second answer would show.
 */
#include "desktop_editor_integration/reference_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vault_test_support.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

std::string dialogId(int n) { return tk::numberedId(n); }

// A vault of three notes ("Alpha" with a heading and a paragraph, "Beta",
// "Gamma") and a person "Alma"; the dialog's answers are recorded.
class ReferenceDialogTest : public ui::testing::UiTest {
 protected:
  // Notes have ids 1 to 3, their blocks 11, 12, 21 and 31, and the person 4. Graph and targets are
  // taken after the commit; a test that commits more must take both again before open().
  ReferenceDialogTest() {
    vault.commit({tk::smallDocument(dialogId(1), {dialogId(11), dialogId(12)},
                                    {tk::blockWithRuns(dialogId(11), "heading", Json::object({{"level", 1}}),
                                                       Json::array({tk::textRun("Kopf")})),
                                     tk::paragraphBlock(dialogId(12), "")},
                                    "Alpha"),
                  jobs::test::noteWithBlocks(dialogId(2), {dialogId(21)}, "Beta"),
                  jobs::test::noteWithBlocks(dialogId(3), {dialogId(31)}, "Gamma"), person()});
    graph = vault.graph();
    targets = collectLinkTargets(*graph, false);
  }
  static Json person() {
    Json state = tk::aggregate("person", 4);
    state.mutableObject().set("id", Json(dialogId(4)));
    return tk::withDataMember(std::move(state), "name", Json("Alma"));
  }

  void SetUp() override {
    UiTest::SetUp();
    showWindow();
  }

  // Reads withIndex and noRecent when called, so a test must set them before open(). Without
  // withIndex the dialog gets no index search at all.
  ReferenceDialogSources sources() {
    ReferenceDialogSources s;
    s.graph = graph;
    if (!noRecent) s.documentIds = {dialogId(1), dialogId(2), dialogId(3)};
    // The written return type matters: without it the lambda would return a copy of the list
    // instead of a reference to the member.
    s.targets = [this]() -> const std::vector<LinkTargetEntry>& { return targets; };
    if (withIndex)
      s.indexSearch = [this](const std::string& query, std::function<void(std::vector<SearchHit>)> done) {
        pending.push_back({query, std::move(done)});
      };
    // Recorded as target, "@" and owner; a whole document has no owner and gives its id followed
    // by a bare "@".
    s.preview = [this](QWidget*, const std::string& target, const std::optional<std::string>& owner) {
      previews.push_back(target + "@" + owner.value_or(""));
    };
    return s;
  }

  void open(bool asBlock = false) {
    showReferenceDialog(&window(), sources(), asBlock, [this](std::optional<ReferenceChoice> choice) {
      ++answers;
      answer = std::move(choice);
    });
    pass();
  }
  // Moves the time on by 400 ms for delayed work, then runs events and flushes three times, since
  // handling one event can post another.
  void pass() {
    advance(std::chrono::milliseconds(400));
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::processEvents();
      flush();
    }
  }
  template <typename W = QWidget>
  W* find(const std::string& key) {
    return window().findChild<W*>(QString::fromStdString(key));
  }
  // The dialog must be open. Press and release both go to the widget picked beforehand, even when
  // the press switches the mode, and pass() runs after both.
  void press(int keyCode, bool repeat = false) {
    // The field in search mode, the dialog itself in block mode.
    QWidget* target =
        find("link-blocks") ? find("link-picker") : find<ui::MTextField>("link-query")->editor();
    ASSERT_NE(target, nullptr);
    // Through the application, so that event filters see it as well.
    QKeyEvent down(QEvent::KeyPress, keyCode, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, keyCode, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(target, &up);
    pass();
  }
  // Adds to the text already in the field: "be" followed by "x" searches for "bex".
  void typeQuery(const QString& text) {
    auto* field = find<ui::MTextField>("link-query");
    ASSERT_NE(field, nullptr);
    field->editor()->setFocus();
    QTest::keyClicks(field->editor(), text);
    pass();
  }
  // The keys of the rows in the order shown and the highlighted one.
  std::vector<std::string> rowKeys() {
    std::vector<std::string> keys;
    for (auto* row : window().findChildren<ui::MListRow*>())
      if (row->objectName().startsWith("link-result-") || row->objectName().startsWith("link-target-"))
        keys.push_back(row->objectName().toStdString());
    return keys;
  }
  std::string highlighted() {
    for (auto* row : window().findChildren<ui::MListRow*>())
      if (row->selected().value_or(false)) return row->objectName().toStdString();
    return {};
  }
  std::string title() {
    auto* label = find<QLabel>("dialog-title");
    return label ? label->text().toStdString() : std::string();
  }
  // Rows for a whole object end in "-doc", also for a person; a hit on a block ends in the id of
  // the block.
  static std::string resultKey(int document) { return "link-result-" + dialogId(document) + "-doc"; }

  jobs::test::JobVault vault;
  std::shared_ptr<const vardle::VaultGraph> graph;
  std::vector<LinkTargetEntry> targets;
  bool withIndex = false;
  bool noRecent = false;
  std::vector<std::pair<std::string, std::function<void(std::vector<SearchHit>)>>> pending;
  std::vector<std::string> previews;
  int answers = 0;
  std::optional<ReferenceChoice> answer;
};

TEST_F(ReferenceDialogTest, RecentDocumentsOpenTheirBlocksAndTheWholeDocumentIsInserted) {
  open();
  ASSERT_NE(find("link-search"), nullptr);
  EXPECT_EQ(title(), l10n::tr("Internen Link einfügen"));
  ASSERT_NE(find<QLabel>("link-group-0"), nullptr);
  EXPECT_EQ(find<QLabel>("link-group-0")->text().toStdString(), "DOKUMENTE");
  EXPECT_EQ(rowKeys(), (std::vector<std::string>{resultKey(1), resultKey(2), resultKey(3)}));
  EXPECT_EQ(highlighted(), resultKey(1));
  // Enter on a document does not choose it yet but opens its blocks, with the whole document as
  // the first row.
  press(Qt::Key_Return);
  ASSERT_NE(find("link-blocks"), nullptr);
  EXPECT_EQ(title(), l10n::tr("Block auswählen"));
  EXPECT_EQ(rowKeys(), (std::vector<std::string>{"link-target-document", "link-target-" + dialogId(11),
                                                 "link-target-" + dialogId(12)}));
  EXPECT_EQ(highlighted(), "link-target-document");
  // → previews the highlighted row: the whole document.
  press(Qt::Key_Right);
  EXPECT_EQ(previews, (std::vector<std::string>{dialogId(1) + "@"}));
  press(Qt::Key_Return);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answer, (ReferenceChoice{dialogId(1), "document", "Alpha"}));
}

TEST_F(ReferenceDialogTest, ArrowsWrapAtBothEndsAndOnlyDownAndUpRepeat) {
  open();
  press(Qt::Key_Up);
  EXPECT_EQ(highlighted(), resultKey(3));
  press(Qt::Key_Down);
  EXPECT_EQ(highlighted(), resultKey(1));
  press(Qt::Key_Down, true);
  EXPECT_EQ(highlighted(), resultKey(2));
  // A repeated Enter chooses nothing.
  press(Qt::Key_Return, true);
  EXPECT_EQ(answers, 0);
  EXPECT_NE(find("link-search"), nullptr);
}

TEST_F(ReferenceDialogTest, BlockRowsChooseTheBlockAndBackShowsTheResultsAgain) {
  open();
  press(Qt::Key_Return);
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  EXPECT_EQ(highlighted(), "link-target-" + dialogId(12));
  press(Qt::Key_Right);
  EXPECT_EQ(previews, (std::vector<std::string>{dialogId(12) + "@" + dialogId(1)}));
  ASSERT_NE(find("link-back"), nullptr);
  click(find("link-back"));
  pass();
  ASSERT_NE(find("link-search"), nullptr);
  EXPECT_EQ(rowKeys().size(), 3u);
  // The highlight stays where it was, clamped to the list.
  EXPECT_EQ(highlighted(), resultKey(3));
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  press(Qt::Key_Return);
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  EXPECT_EQ(answer, (ReferenceChoice{dialogId(12), "paragraph", l10n::tr("Leerer Absatz")}));
}

// Escape answers once with std::nullopt. The web button answers with the kind "web" and neither id
// nor label, which leaves the address to the caller. The counter runs on over both dialogs, hence
// 2 at the end.
TEST_F(ReferenceDialogTest, AsABlockThereIsNoWebButtonAndTheWebChoiceHandsOver) {
  open(true);
  EXPECT_EQ(title(), l10n::tr("Als Referenz einfügen"));
  EXPECT_EQ(find("link-web-address"), nullptr);
  press(Qt::Key_Escape);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answer, std::nullopt);
  open();
  ASSERT_NE(find("link-web-address"), nullptr);
  click(find("link-web-address"));
  pass();
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(answer, (ReferenceChoice{"", "web", ""}));
}

TEST_F(ReferenceDialogTest, ANameHitOfAPersonIsInsertedWithItsKind) {
  open();
  typeQuery("alm");
  EXPECT_EQ(rowKeys(), (std::vector<std::string>{resultKey(4)}));
  ASSERT_NE(find<QLabel>("link-group-3"), nullptr);
  // A person has no blocks to choose from, so Enter answers at once, without the second step a
  // document has.
  press(Qt::Key_Return);
  EXPECT_EQ(answer, (ReferenceChoice{dialogId(4), "person", "Alma"}));
}

TEST_F(ReferenceDialogTest, OnlyTheLatestSearchIsShownAndAnswersAfterClosingAreDropped) {
  withIndex = true;
  open();
  typeQuery("be");
  // A spinner would stand only in an empty list: the recent hits stay.
  ASSERT_EQ(pending.size(), 2u);
  typeQuery("x");
  ASSERT_EQ(pending.size(), 3u);
  // The search for "bex" answers first, then the older one for "be".
  pending[2].second({});
  pass();
  EXPECT_TRUE(rowKeys().empty());
  ASSERT_NE(find<QLabel>("link-empty"), nullptr);
  EXPECT_EQ(find<QLabel>("link-empty")->text().toStdString(), l10n::tr("Keine Treffer"));
  pending[1].second({SearchHit{.documentId = dialogId(2), .title = "Beta", .documentType = "note"}});
  pass();
  EXPECT_TRUE(rowKeys().empty()) << "an overtaken search changes nothing";
  press(Qt::Key_Escape);
  EXPECT_EQ(answers, 1);
  pending[0].second({SearchHit{.documentId = dialogId(3), .title = "Gamma", .documentType = "note"}});
  pass();
  EXPECT_EQ(answers, 1);
}

TEST_F(ReferenceDialogTest, ASpinnerStandsInAnEmptyListUntilTheFirstSearchAnswers) {
  withIndex = true;
  noRecent = true;
  open();
  EXPECT_NE(find<QLabel>("link-empty"), nullptr) << "no recent documents";
  typeQuery("gam");
  EXPECT_NE(find("link-searching"), nullptr);
  EXPECT_EQ(answers, 0);
  // Enter does nothing while there are no rows.
  press(Qt::Key_Return);
  EXPECT_NE(find("link-search"), nullptr);
  // The index finds nothing, so the row for "Gamma" comes from the name targets; it appears only
  // once the search has answered.
  pending.back().second({});
  pass();
  EXPECT_EQ(find("link-searching"), nullptr);
  EXPECT_EQ(rowKeys(), (std::vector<std::string>{resultKey(3)}));
}

// The index hit for the whole note repeats the name hit and is shown once. The hit on block 11
// gets a row of its own in the text group, and block 99 is dropped because the note does not hold
// it.
TEST_F(ReferenceDialogTest, IndexHitsFollowTheNameHitsAndVanishedBlocksAreLeftOut) {
  withIndex = true;
  open();
  typeQuery("alpha");
  ASSERT_FALSE(pending.empty());
  pending.back().second(
      {SearchHit{.documentId = dialogId(1), .title = "Alpha", .documentType = "note"},
       SearchHit{
           .documentId = dialogId(1), .title = "Alpha", .documentType = "note", .blockId = dialogId(11)},
       SearchHit{
           .documentId = dialogId(1), .title = "Alpha", .documentType = "note", .blockId = dialogId(99)}});
  pass();
  EXPECT_EQ(rowKeys(),
            (std::vector<std::string>{resultKey(1), "link-result-" + dialogId(1) + "-" + dialogId(11)}));
  ASSERT_NE(find<QLabel>("link-group-6"), nullptr);
  EXPECT_EQ(find<QLabel>("link-group-6")->text().toStdString(), "TEXTTREFFER");
}

TEST_F(ReferenceDialogTest, ALongDocumentListsEveryBlockAndUpWrapsToTheLastOne) {
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  for (int n = 0; n < 500; ++n) {
    roots.push_back(dialogId(20000 + n));
    blocks.push_back(tk::paragraphBlock(roots.back(), "Absatz " + std::to_string(n)));
  }
  vault.commit({tk::smallDocument(dialogId(5), roots, blocks, "Lang")});
  // The dialog works on the graph and targets it is handed, so both are taken again to include the
  // new note.
  graph = vault.graph();
  targets = collectLinkTargets(*graph, false);
  open();
  typeQuery("lang");
  press(Qt::Key_Return);
  ASSERT_NE(find("link-blocks"), nullptr);
  // From the document row, the first of 501, one step up lands on the last block.
  press(Qt::Key_Up);
  EXPECT_EQ(highlighted(), "link-target-" + roots.back());
  press(Qt::Key_Down);
  EXPECT_EQ(highlighted(), "link-target-document");
  press(Qt::Key_Up);
  press(Qt::Key_Return);
  EXPECT_EQ(answer, (ReferenceChoice{roots.back(), "paragraph", "Absatz 499"}));
}

// The height is the window's less 130, held between 260 and 580: 500 gives 370, 390 and 710 just
// meet the bounds, 200 would give 70 and is raised to 260, and 2000 is cut to 580.
TEST(ReferenceDialogHeight, IsTheWindowLessItsMarginWithinBounds) {
  const std::pair<int, int> cases[] = {{200, 260}, {390, 260}, {500, 370}, {710, 580}, {2000, 580}};
  for (const auto& [window, height] : cases)
    EXPECT_EQ(referenceDialogHeight(window), height) << window;
}

}  // namespace
}  // namespace qavro::editor_integration
