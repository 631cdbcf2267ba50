// The trash list: its rows, their keys and buttons, and the empty text.

#include "desktop_frame/trash_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "desktop_ui/buttons.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::frame {
namespace {

// Shows a trash view in a test window and checks the empty text, the keyed rows and which buttons
// can run their callbacks. The fixture builds the view with the test's callbacks; the test then
// calls present with new data, and flush before it looks up widgets by key.
class TrashViewTest : public ui::testing::UiTest {
 protected:
  TrashView& make(TrashView::Actions actions) {
    auto* layout = new QVBoxLayout(&window());
    // The window is the view's Qt parent and deletes it, so the raw pointer needs no cleanup here.
    view = new TrashView(std::move(actions), &window());
    layout->addWidget(view);
    showWindow();
    return *view;
  }
  TrashView* view = nullptr;
};

TEST_F(TrashViewTest, RowsRunTheirCallbacksWithTheIdAndRestoreWaitsWhileBlocked) {
  std::vector<std::string> ran;
  auto& trash = make({{}, [&](const std::string& id) { ran.push_back("restore " + id); }});
  trash.present({}, false, false);
  flush();
  ASSERT_TRUE(byKey<QLabel>("trash-empty"));
  EXPECT_EQ(byKey<QLabel>("trash-empty")->text(), "Der Papierkorb ist leer.");

  // The second row has an empty text and no time, yet its restore button must still work by id.
  const std::vector<TrashRow> rows{{"doc-1", "Protokoll", "2025-03-05T09:07:41Z"},
                                   {"doc-2", "", std::nullopt}};
  trash.present(rows, false, true);
  flush();
  EXPECT_FALSE(window().findChild<QLabel*>("trash-empty"));
  ASSERT_TRUE(byKey<QWidget>("trash-doc-1"));
  EXPECT_FALSE(byKey<ui::MButton>("trash-restore-doc-1")->isEnabled()) << "the vault is read-only";
  // Same rows with only the last flag changed, so that flag alone accounts for the enabled button.
  trash.present(rows, false, false);
  flush();
  auto* restore = byKey<ui::MButton>("trash-restore-doc-2");
  ASSERT_TRUE(restore && restore->isEnabled());
  click(restore);
  EXPECT_EQ(ran, (std::vector<std::string>{"restore doc-2"}));
  // Without a history callback "Verlauf" is disabled.
  for (auto* button : byKey<QWidget>("trash-doc-1")->findChildren<ui::MButton*>()) {
    if (button->label() == "Verlauf") {
      EXPECT_FALSE(button->isEnabled());
    }
  }
}

TEST(TrashRows, NoTrashGivesNoRows) { EXPECT_TRUE(trashRows(nullptr, nullptr).empty()); }

}  // namespace
}  // namespace qavro::frame
