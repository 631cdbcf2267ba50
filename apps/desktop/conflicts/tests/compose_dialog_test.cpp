// The merge dialog over two variants of a note: a text edited on both
// sides, a task whose own text starts from its plain text, and a deletion
// against an edit that must be chosen before anything can be published.

#include "desktop_conflicts/compose_dialog.h"

#include <gtest/gtest.h>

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

const std::string kMerged = tk::numberedId(901);
const std::string kText = tk::numberedId(902);
const std::string kTask = tk::numberedId(903);

Json mergeVariant(const std::string& text, const std::string& priority, bool trashed) {
  tk::TaskFields fields;
  fields.priority = priority;
  Json task =
      tk::blockWithRuns(kTask, "task", tk::taskAttrs(fields), Json::array({tk::textRun("Milch kaufen")}), {});
  Json state = tk::smallDocument(kMerged, {kText, kTask}, {tk::paragraphBlock(kText, text), task}, "Einkauf");
  if (trashed) state.mutableObject().set("deletedAt", Json("2026-03-04T05:06:07.000Z"));
  return state;
}

class ComposeDialogTest : public ui::testing::UiTest {
 protected:
  template <typename W = QWidget>
  W* find(const QString& key) {
    return window().findChild<W*>(key);
  }
  void pick(const QString& key, int value) {
    auto* select = find<ui::MSelect>(key);
    ASSERT_NE(select, nullptr) << key.toStdString();
    Q_EMIT select->chosen(value);
    settle();
  }
};

TEST_F(ComposeDialogTest, EveryDifferenceIsChosenBeforeTheMergeIsPublished) {
  const std::vector<Json> variants{mergeVariant("Brot", "none", false),
                                   mergeVariant("Brötchen", "high", true)};
  std::vector<std::string> failures;
  const auto answer = askComposedState(&window(), variants, std::nullopt, [&](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      failures.push_back(e.what());
    }
  });
  settle();
  auto* apply = find<ui::MButton>("compose-apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_FALSE(apply->isEnabled());
  ASSERT_NE(find("compose-field-deletedAt"), nullptr) << "the deletion is a row of its own";
  pick("compose-block-" + QString::fromStdString(kText), 1);
  pick("compose-block-" + QString::fromStdString(kTask), -3);
  auto* own = find<ui::MTextField>("compose-custom-block:" + QString::fromStdString(kTask));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->text(), "Milch kaufen") << "the plain text of the runs, no status prefix";
  EXPECT_FALSE(apply->isEnabled()) << "the deletion is not chosen yet";
  pick("compose-field-deletedAt", 0);
  EXPECT_TRUE(apply->isEnabled());
  QTest::mouseClick(apply, Qt::LeftButton);
  settle();
  EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front());
  ASSERT_TRUE(answer.ready());
  ASSERT_TRUE(answer.get().has_value());
  const Json merged = *answer.get();
  EXPECT_TRUE(merged["deletedAt"].isNull()) << "variant 1 kept it live";
  EXPECT_EQ(merged["data"]["blocksById"][kText]["runs"][0]["text"], Json("Brötchen"));
  EXPECT_EQ(merged["data"]["blocksById"][kTask]["runs"][0]["text"], Json("Milch kaufen"));
  EXPECT_TRUE(failures.empty());
}

TEST_F(ComposeDialogTest, CancellingGivesNothing) {
  const std::vector<Json> variants{mergeVariant("Brot", "none", false),
                                   mergeVariant("Brötchen", "none", false)};
  const auto answer = askComposedState(&window(), variants, variants.front(), {});
  settle();
  auto* cancel = find<ui::MButton>("compose-cancel");
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  settle();
  ASSERT_TRUE(answer.ready());
  EXPECT_FALSE(answer.get().has_value());
}

// Variants that differ only in the order of their blocks: nothing to choose,
// and the result takes the chosen structure variant's order.
TEST_F(ComposeDialogTest, OnlyTheOrderDiffersSoTheMergeCanBePublishedAtOnce) {
  Json first = mergeVariant("Brot", "none", false);
  Json second = first;
  Json data = second["data"];
  data.mutableObject().set("rootBlockIds", Json::array({kTask, kText}));
  second.mutableObject().set("data", data);
  const auto answer = askComposedState(&window(), {first, second}, std::nullopt, {});
  settle();
  auto* apply = find<ui::MButton>("compose-apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_EQ(find("compose-block-" + QString::fromStdString(kText)), nullptr);
  pick("compose-structure", 1);
  QTest::mouseClick(apply, Qt::LeftButton);
  settle();
  ASSERT_TRUE(answer.ready());
  ASSERT_TRUE(answer.get().has_value());
  EXPECT_EQ((*answer.get())["data"]["rootBlockIds"], Json::array({kTask, kText}));
}

}  // namespace
}  // namespace qavro::conflicts
