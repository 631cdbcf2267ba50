/*
 * Opens the place picker over a test window and answers it by clicking widgets found by their
 * keys. Each call to `pickEntityParent` gives a pending result; the test lets the window settle,
 * clicks, and then reads the result through `answer`. The cases keep apart the answers that carry
 * no place: the top level, a skip and a cancel.
 */
#include <gtest/gtest.h>

#include "desktop_document_list/parent_picker.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::document_list {
namespace {

class ParentPickerDialogTest : public ui::testing::UiTest {
 protected:
  PickerRequest request() {
    PickerRequest request;
    request.candidates = {"a", "b", "item", "child"};
    request.itemId = "item";
    request.itemName = "Haus";
    // Maps a child to its parent. Moving `item` under itself or under `child` would close a cycle,
    // so both are candidates here that the dialog must leave out.
    request.parents = {{"child", "item"}};
    request.kind = [](const std::string& id) {
      return id == "a" ? std::string("project") : std::string("topic");
    };
    request.name = [](const std::string& id) { return "Name " + id; };
    request.suggested = {"b"};
    return request;
  }
  // The outer optional is empty while the dialog is still unanswered, the inner one when it was
  // cancelled. Settling first lets the click take effect.
  std::optional<std::optional<PickResult>> answer(device::AsyncResult<std::optional<PickResult>> result) {
    settle();
    if (!result.ready()) return std::nullopt;
    return result.get();
  }
};

TEST_F(ParentPickerDialogTest, RowsCarryTheirKeysAndTheTopLevelAnswersNone) {
  showWindow();
  auto result = pickEntityParent(&window(), request());
  settle();
  EXPECT_NE(byKey("structure-move-query"), nullptr);
  EXPECT_NE(byKey("structure-pick-suggested-b"), nullptr);
  EXPECT_NE(byKey("structure-move-a"), nullptr);
  EXPECT_TRUE(window().findChildren<QWidget*>("structure-move-child").isEmpty()) << "the item's descendant";
  EXPECT_TRUE(window().findChildren<QWidget*>("structure-move-item").isEmpty()) << "the item itself";
  click(byKey("structure-move-top"));
  // The top level and a skip both come without an id; the second field alone tells them apart.
  EXPECT_EQ(answer(result), std::optional<std::optional<PickResult>>(PickResult{std::nullopt, false}));
}

TEST_F(ParentPickerDialogTest, SkipAndCancelAreToldApart) {
  showWindow();
  auto withSkip = request();
  withSkip.allowSkip = true;
  auto skipped = pickEntityParent(&window(), withSkip);
  settle();
  click(byKey("structure-pick-skip"));
  EXPECT_EQ(answer(skipped), std::optional<std::optional<PickResult>>(PickResult{std::nullopt, true}));
  auto cancelled = pickEntityParent(&window(), request());
  settle();
  click(byKey("structure-pick-cancel"));
  EXPECT_EQ(answer(cancelled), std::optional<std::optional<PickResult>>(std::optional<PickResult>()));
  auto chosen = pickEntityParent(&window(), request());
  settle();
  click(byKey("structure-move-a"));
  EXPECT_EQ(answer(chosen), std::optional<std::optional<PickResult>>(PickResult{std::string("a"), false}));
}

}  // namespace
}  // namespace qavro::document_list
