// The merge dialog over two variants of a note: a text edited on both
// sides, a task whose own text starts from its plain text, and a deletion
// against an edit that must be chosen before anything can be published;
// then variants no sound editor writes: thousands of blocks, a block cycle
// and a child that is missing.

#include "desktop_conflicts/compose_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "desktop_ui/buttons.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::conflicts {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// Fixed ids, because the dialog's widgets are named after block ids and the tests look them up by
// those names.
const std::string kMerged = tk::numberedId(901);
const std::string kText = tk::numberedId(902);
const std::string kTask = tk::numberedId(903);

// The ids, the title and the task text stay the same in each call, so two variants differ just in
// the paragraph text, the task priority or the deletion, depending on the arguments.
Json mergeVariant(const std::string& text, const std::string& priority, bool trashed) {
  tk::TaskFields fields;
  fields.priority = priority;
  Json task =
      tk::blockWithRuns(kTask, "task", tk::taskAttrs(fields), Json::array({tk::textRun("Milch kaufen")}), {});
  Json state = tk::smallDocument(kMerged, {kText, kTask}, {tk::paragraphBlock(kText, text), task}, "Einkauf");
  if (trashed) state.mutableObject().set("deletedAt", Json("2026-03-04T05:06:07.000Z"));
  return state;
}

// A note of `count` paragraphs "<word> <n>", ids from 20000 on.
Json longVariant(int count, const std::string& word = "Absatz") {
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  for (int i = 0; i < count; ++i) {
    // longVariant(3) makes the blocks 20000 to 20002 with the texts "Absatz 0" to "Absatz 2"; the
    // id minus 20000 is the position.
    roots.push_back(tk::numberedId(20000 + i));
    blocks.push_back(tk::paragraphBlock(roots.back(), word + " " + std::to_string(i)));
  }
  return tk::smallDocument(kMerged, roots, blocks, "Lang");
}

// Replaces the runs of one block. The new block is set back into its map, the map into data and
// data into the state; leaving out one step would lose the edit.
Json withBlockText(Json state, const std::string& id, const std::string& text) {
  Json data = state["data"];
  Json blocks = data["blocksById"];
  Json block = blocks[id];
  block.mutableObject().set("runs", Json::array({tk::textRun(text)}));
  blocks.mutableObject().set(id, block);
  data.mutableObject().set("blocksById", blocks);
  state.mutableObject().set("data", data);
  return state;
}

// Sets the child list without checking it, so a test can build a cycle or name a block that does
// not exist.
Json withChildren(Json state, const std::string& id, std::vector<std::string> children) {
  Json data = state["data"];
  Json blocks = data["blocksById"];
  Json block = blocks[id];
  Json list = Json::array();
  for (const std::string& child : children)
    list.mutableArray().push_back(Json(child));
  block.mutableObject().set("children", list);
  blocks.mutableObject().set(id, block);
  data.mutableObject().set("blocksById", blocks);
  state.mutableObject().set("data", data);
  return state;
}

// Shared steps for the merge dialog tests: finding widgets by object name, choosing values, and
// collecting the failures the dialog reports.
class ComposeDialogTest : public ui::testing::UiTest {
 protected:
  std::vector<std::string> failures;
  // The callback writes into this fixture, so it must not be called after the test has ended. It
  // notes exceptions derived from std::exception; others pass through.
  std::function<void(std::exception_ptr)> record() {
    return [this](std::exception_ptr failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        failures.push_back(e.what());
      }
    };
  }
  template <typename W = QWidget>
  W* find(const QString& key) {
    // Gives null when no widget has the name, so callers check the result before they use it.
    return window().findChild<W*>(key);
  }
  // How many block groups the dialog has made so far.
  int blockGroups() {
    // Counts the selects of blocks alone; those for the structure and for fields such as deletedAt
    // have other name prefixes.
    int groups = 0;
    for (const ui::MSelect* select : window().findChildren<ui::MSelect*>())
      groups += select->objectName().startsWith("compose-block-") ? 1 : 0;
    return groups;
  }
  // In these tests 0 and 1 stand for the first and second variant, and -3 for a text of one's own.
  // The ASSERT leaves this helper only, so the calling test goes on after a missing select.
  void pick(const QString& key, int value) {
    auto* select = find<ui::MSelect>(key);
    ASSERT_NE(select, nullptr) << key.toStdString();
    // Emits the signal directly instead of opening the menu, so the test covers the dialog's
    // reaction and not the select's popup.
    Q_EMIT select->chosen(value);
    settle();
  }
};

TEST_F(ComposeDialogTest, EveryDifferenceIsChosenBeforeTheMergeIsPublished) {
  // Three differences to settle: the paragraph text, the task's priority and the deletion.
  const std::vector<Json> variants{mergeVariant("Brot", "none", false),
                                   mergeVariant("Brötchen", "high", true)};
  const auto answer = askComposedState(&window(), variants, std::nullopt, record());
  settle();
  auto* apply = find<ui::MButton>("compose-apply");
  ASSERT_NE(apply, nullptr);
  // Nothing has been chosen yet, so publishing must be blocked.
  EXPECT_FALSE(apply->isEnabled());
  ASSERT_NE(find("compose-field-deletedAt"), nullptr) << "the deletion is a row of its own";
  pick("compose-block-" + QString::fromStdString(kText), 1);
  pick("compose-block-" + QString::fromStdString(kTask), -3);
  auto* own = find<ui::MTextField>("compose-custom-block:" + QString::fromStdString(kTask));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->text(), "Milch kaufen") << "the plain text of the runs, no status prefix";
  EXPECT_FALSE(apply->isEnabled()) << "the deletion is not chosen yet";
  // Takes the first variant, which has no deletedAt. This was the last open choice, so the button
  // becomes enabled.
  pick("compose-field-deletedAt", 0);
  EXPECT_TRUE(apply->isEnabled());
  QTest::mouseClick(apply, Qt::LeftButton);
  settle();
  EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front());
  ASSERT_TRUE(answer.ready());
  ASSERT_TRUE(answer.get().has_value());
  const Json merged = *answer.get();
  EXPECT_TRUE(merged["deletedAt"].isNull()) << "variant 1 kept it live";
  // The paragraph was picked from the second variant; the task keeps the text that its own field
  // started with, as the test does not edit it.
  EXPECT_EQ(merged["data"]["blocksById"][kText]["runs"][0]["text"], Json("Brötchen"));
  EXPECT_EQ(merged["data"]["blocksById"][kTask]["runs"][0]["text"], Json("Milch kaufen"));
  EXPECT_TRUE(failures.empty());
}

TEST_F(ComposeDialogTest, CancellingGivesNothing) {
  const std::vector<Json> variants{mergeVariant("Brot", "none", false),
                                   mergeVariant("Brötchen", "none", false)};
  // Runs without a failure callback, since no merge is attempted here.
  const auto answer = askComposedState(&window(), variants, variants.front(), {});
  settle();
  auto* cancel = find<ui::MButton>("compose-cancel");
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  settle();
  // Both checks are needed: a cancelled dialog has answered, but without a value, while an open
  // one has not answered at all.
  ASSERT_TRUE(answer.ready());
  EXPECT_FALSE(answer.get().has_value());
}

// Variants that differ only in the order of their blocks: nothing to choose,
// and the result takes the chosen structure variant's order.
TEST_F(ComposeDialogTest, OnlyTheOrderDiffersSoTheMergeCanBePublishedAtOnce) {
  Json first = mergeVariant("Brot", "none", false);
  Json second = first;
  Json data = second["data"];
  // The blocks themselves are untouched and just the order of the root ids is swapped, so no block
  // needs a choice.
  data.mutableObject().set("rootBlockIds", Json::array({kTask, kText}));
  second.mutableObject().set("data", data);
  const auto answer = askComposedState(&window(), {first, second}, std::nullopt, {});
  settle();
  auto* apply = find<ui::MButton>("compose-apply");
  ASSERT_NE(apply, nullptr);
  // Checked before the structure is picked, which shows that the order has a default and does not
  // hold up publishing.
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_EQ(find("compose-block-" + QString::fromStdString(kText)), nullptr);
  pick("compose-structure", 1);
  QTest::mouseClick(apply, Qt::LeftButton);
  settle();
  ASSERT_TRUE(answer.ready());
  ASSERT_TRUE(answer.get().has_value());
  EXPECT_EQ((*answer.get())["data"]["rootBlockIds"], Json::array({kTask, kText}));
}

// Two variants of 5,000 blocks where one edits three and the other drops
// one: only those four are groups, and the merge keeps the dropped block.
TEST_F(ComposeDialogTest, FiveThousandBlocksShowOnlyTheBlocksThatDiffer) {
  const Json first = longVariant(5000);
  Json second = first;
  // The first, a middle and the last block, so the differences are spread over the whole length of
  // the document.
  for (const int n : {0, 2500, 4999})
    second = withBlockText(second, tk::numberedId(20000 + n), "Geändert " + std::to_string(n));
  Json data = second["data"];
  Json roots = Json::array();
  // Drops block 1000, with the id 21000, from the root list and below from the block map too, so
  // that the second variant stays consistent in itself.
  for (const Json& id : data["rootBlockIds"].asArray())
    if (id.asString() != tk::numberedId(21000)) roots.mutableArray().push_back(id);
  Json blocks = data["blocksById"];
  blocks.mutableObject().erase(tk::numberedId(21000));
  data.mutableObject().set("rootBlockIds", roots);
  data.mutableObject().set("blocksById", blocks);
  second.mutableObject().set("data", data);

  const auto answer = askComposedState(&window(), {first, second}, first, record());
  settle();
  // Three edited blocks and one dropped block; the other 4,996 are equal and get no group.
  EXPECT_EQ(blockGroups(), 4);
  for (const int n : {0, 2500, 4999})
    pick("compose-block-" + QString::fromStdString(tk::numberedId(20000 + n)), 1);
  auto* apply = find<ui::MButton>("compose-apply");
  ASSERT_NE(apply, nullptr);
  ASSERT_TRUE(apply->isEnabled()) << "the dropped block needs no choice";
  QTest::mouseClick(apply, Qt::LeftButton);
  settle();
  EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front());
  ASSERT_TRUE(answer.ready());
  ASSERT_TRUE(answer.get().has_value());
  const Json& merged = (*answer.get())["data"];
  // All 5,000 roots remain, because the dropped block was left without a choice and is kept. Its
  // text is still "Absatz 1000", while block 2500, with the id 22500, has the edited text.
  EXPECT_EQ(merged["rootBlockIds"].asArray().size(), 5000u);
  EXPECT_EQ(merged["blocksById"][tk::numberedId(22500)]["runs"][0]["text"], Json("Geändert 2500"));
  EXPECT_EQ(merged["blocksById"][tk::numberedId(21000)]["runs"][0]["text"], Json("Absatz 1000"));
}

// Every one of 5,000 blocks differs: the dialog makes the groups of its first
// screen, more as the list scrolls, and Tab walks on into the groups made
// later; the merge still asks for every block.
TEST_F(ComposeDialogTest, TheGroupsOfALongMergeAreMadeAsTheListScrolls) {
  // Keyboard focus and scrolling need a window that is really shown.
  showWindow();
  const auto answer =
      askComposedState(&window(), {longVariant(5000), longVariant(5000, "Anders")}, std::nullopt, record());
  settle();
  const int atFirst = blockGroups();
  // The exact number depends on the size of the window, so the test just asks for some groups and
  // far fewer than 5,000.
  EXPECT_GT(atFirst, 0);
  EXPECT_LT(atFirst, 50);
  auto blockKey = [](int n) { return "compose-block-" + QString::fromStdString(tk::numberedId(20000 + n)); };

  // Positions count from 0, so this is the last group that exists so far and the next Tab has to
  // reach one that is made later.
  auto* last = find<ui::MSelect>(blockKey(atFirst - 1));
  ASSERT_NE(last, nullptr);
  last->setFocus(Qt::TabFocusReason);
  settle();
  // With 10 groups at first, the focus starts at position 9 and ten Tabs lead to 19, so at least
  // 20 groups must exist by then. Settling after each key lets the next groups appear before the
  // next Tab.
  for (int i = 0; i < atFirst; ++i) {
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
  }
  EXPECT_EQ(QApplication::focusWidget(), find(blockKey(2 * atFirst - 1)))
      << "Tab stays in the groups' order; at " << QApplication::focusWidget()->objectName().toStdString()
      << " after " << atFirst;
  EXPECT_GE(blockGroups(), 2 * atFirst);

  // Picks out the dialog's list as the scroll area that contains the structure select, since the
  // window may hold other scroll areas.
  QScrollArea* list = nullptr;
  for (QScrollArea* area : window().findChildren<QScrollArea*>())
    if (area->isAncestorOf(find("compose-structure"))) list = area;
  ASSERT_NE(list, nullptr);
  const int before = blockGroups();
  // A jump to the end has to make more groups, but not all of them at once.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  settle();
  EXPECT_GT(blockGroups(), before);
  EXPECT_LT(blockGroups(), 5000);
  // One choice out of 5,000 must not enable the button, even though most of the open blocks have
  // no widget yet.
  pick(blockKey(0), 1);
  EXPECT_FALSE(find<ui::MButton>("compose-apply")->isEnabled())
      << "the blocks not made yet still need a choice";
  EXPECT_FALSE(answer.ready());
}

// A variant whose blocks hold each other as children, or name a child it
// lacks: the dialog still opens over the sound variant; a merge that would
// keep the broken tree is refused with the failure and the dialog stays.
TEST_F(ComposeDialogTest, ABlockCycleOrAMissingChildInOneVariantIsRefusedNotHung) {
  const std::string a = tk::numberedId(20000), b = tk::numberedId(20001);
  // The changed text makes block a differ from the broken variants, so it gets a select, and the
  // final check can tell which variant it came from.
  const Json sound = withBlockText(longVariant(3), a, "Anfang");
  struct Case {
    const char* name;
    Json broken;
  };
  // In the first case a and b are each other's child; in the second, a names the id 29999, while
  // the variant holds just 20000 to 20002.
  const std::vector<Case> cases{
      {"cycle", withChildren(withChildren(longVariant(3), a, {b}), b, {a})},
      {"missing child", withChildren(longVariant(3), a, {tk::numberedId(29999)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list belongs to the fixture and would otherwise carry the failures of the first case
    // into the second.
    failures.clear();
    const auto answer = askComposedState(&window(), {sound, c.broken}, std::nullopt, record());
    settle();
    auto* apply = find<ui::MButton>("compose-apply");
    ASSERT_NE(apply, nullptr);
    pick("compose-block-" + QString::fromStdString(a), 0);
    // Takes the sound text for block a but the broken variant's tree, so the refusal can be traced
    // to the structure alone.
    pick("compose-structure", 1);
    // The button is enabled because all choices are made; the structure is refused when the merge
    // is attempted.
    ASSERT_TRUE(apply->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    settle();
    EXPECT_FALSE(failures.empty()) << "the broken structure is refused";
    EXPECT_FALSE(answer.ready()) << "the dialog stays open";
    // Switching to the sound structure in the same dialog must be enough to publish, which shows
    // that the refusal kept the other choices.
    pick("compose-structure", 0);
    QTest::mouseClick(apply, Qt::LeftButton);
    settle();
    ASSERT_TRUE(answer.ready());
    ASSERT_TRUE(answer.get().has_value());
    EXPECT_EQ((*answer.get())["data"]["blocksById"][a]["runs"][0]["text"], Json("Anfang"));
    EXPECT_EQ((*answer.get())["data"]["rootBlockIds"].asArray().size(), 3u);
  }
}

}  // namespace
}  // namespace qavro::conflicts
