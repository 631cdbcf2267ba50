// The conflicts section's list: the explanation without conflicts, one row
// per entry with its label or "Ohne Titel", and rows that do nothing while
// the window is busy.

#include "desktop_conflicts/conflicts_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_ui/list.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::conflicts {
namespace {

class ConflictsViewTest : public ui::testing::UiTest {
 protected:
  // The window is shown before the view exists, so the view is added to a window that is already
  // visible.
  void SetUp() override {
    UiTest::SetUp();
    showWindow();
    auto* layout = new QVBoxLayout(&window());
    // The window is the view's parent and owns it; the callback notes the ids in the order the
    // rows hand them over.
    view = new ConflictsView([this](const std::string& id) { inspected.push_back(id); }, &window());
    layout->addWidget(view);
    settle();
  }

  ConflictsView* view = nullptr;
  std::vector<std::string> inspected;
};

TEST_F(ConflictsViewTest, RowsInspectTheirObjectUnlessTheWindowIsBusy) {
  view->present({}, false);
  settle();
  auto* empty = view->findChild<QLabel*>("conflicts-empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->text().startsWith("Keine Konflikte."));
  view->present({{"a", std::string("Plan"), 2}, {"b", std::nullopt, 3}}, true);
  settle();
  EXPECT_EQ(view->findChild<QLabel*>("conflicts-empty"), nullptr);
  auto* first = view->findChild<ui::MListRow*>("conflict-a");
  ASSERT_NE(first, nullptr);
  // Hiding and showing again brings about a fresh show, the moment at which the focus is set.
  view->hide();
  view->show();
  settle();
  EXPECT_TRUE(first->hasFocus()) << "the first row takes the focus when the section is shown";
  QTest::mouseClick(first, Qt::LeftButton);
  EXPECT_TRUE(inspected.empty()) << "busy: the rows do nothing";
  // The same entries come again with busy off. The rows are then looked up anew by name, as
  // `first` need not survive a new list.
  view->present({{"a", std::string("Plan"), 2}, {"b", std::nullopt, 3}}, false);
  settle();
  auto* second = view->findChild<ui::MListRow*>("conflict-b");
  ASSERT_NE(second, nullptr);
  QTest::mouseClick(second, Qt::LeftButton);
  // Return must act like a click. The expected order is that of the two inputs, b before a, not
  // that of the list.
  QTest::keyClick(view->findChild<ui::MListRow*>("conflict-a"), Qt::Key_Return);
  EXPECT_EQ(inspected, (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace qavro::conflicts
