// The type-ahead document picker: narrowing, keys, clicks and cancelling.

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QTest>

#include "desktop_document_area/document_picker.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::document_area {
namespace {

const std::vector<PickerCandidate> kCandidates{
    {"a", "Projektplan"}, {"b", "Einkauf"}, {"c", "Plan B"}, {"d", "Ohne Titel"}};

// Results are indices into the candidate list, in its order, not ids. "  plan " is trimmed to
// "plan" and found in "Projektplan" and "Plan B", hence 0 and 2.
TEST(PickerMatches, TitlesContainingTheTrimmedQueryInAnyCaseInOrder) {
  struct Case {
    const char* query;
    std::vector<std::size_t> shown;
  };
  for (const Case& c : {Case{"", {0, 1, 2, 3}}, Case{"  plan ", {0, 2}}, Case{"EIN", {1}}, Case{"xyz", {}}})
    EXPECT_EQ(pickerMatches(kCandidates, c.query), c.shown) << c.query;
  std::vector<PickerCandidate> many;
  for (int i = 0; i < 80; ++i)
    many.push_back({std::to_string(i), "Notiz"});
  // All 80 titles match the empty query, so the size shows the cap and not the number of matches.
  EXPECT_EQ(pickerMatches(many, "").size(), kPickerRows);
}

class DocumentPickerTest : public ui::testing::UiTest {
 protected:
  // The result stays pending while the picker is open, so a test sends its keys or clicks first
  // and checks ready() before it calls get().
  device::AsyncResult<std::optional<std::string>> open() {
    showWindow();
    auto picked = pickDocumentId(&window(), "Dokument in zweiter Ansicht öffnen", kCandidates);
    settle();
    return picked;
  }
  QLineEdit* query() { return qobject_cast<QLineEdit*>(byKey<ui::MTextField>("supersede-query")->editor()); }
  // Ask only for a row that is still shown: findChild gives null for one that was narrowed away. A
  // row without a selection state counts as not selected.
  bool selected(const char* id) {
    return window().findChild<ui::MListRow*>(QString("supersede-") + id)->selected().value_or(false);
  }
};

TEST_F(DocumentPickerTest, TypingNarrowsArrowsMoveAndEnterPicks) {
  auto picked = open();
  ASSERT_NE(query(), nullptr);
  EXPECT_TRUE(query()->hasFocus());
  QTest::keyClicks(query(), "plan");
  flush();
  EXPECT_EQ(window().findChild<QWidget*>("supersede-b"), nullptr);
  // "plan" leaves rows a and c, and the first of them is highlighted without an arrow key.
  EXPECT_TRUE(selected("a"));
  QTest::keyClick(query(), Qt::Key_Down);
  EXPECT_TRUE(selected("c"));
  QTest::keyClick(query(), Qt::Key_Down);
  EXPECT_TRUE(selected("c")) << "the highlight stops at the last row";
  QTest::keyClick(query(), Qt::Key_Return);
  settle();
  ASSERT_TRUE(picked.ready());
  EXPECT_EQ(picked.get(), std::optional<std::string>("c"));
}

TEST_F(DocumentPickerTest, AClickPicksItsRowAndEscapeOrNoMatchPicksNothing) {
  auto clicked = open();
  click(window().findChild<QWidget*>("supersede-b"));
  settle();
  ASSERT_TRUE(clicked.ready());
  EXPECT_EQ(clicked.get(), std::optional<std::string>("b"));

  auto nothing = open();
  QTest::keyClicks(query(), "xyz");
  // No title contains "xyz", so Enter has no highlighted row to pick.
  QTest::keyClick(query(), Qt::Key_Return);
  settle();
  EXPECT_FALSE(nothing.ready()) << "Enter without a row keeps the picker open";
  QTest::keyClick(query(), Qt::Key_Escape);
  settle();
  ASSERT_TRUE(nothing.ready());
  EXPECT_EQ(nothing.get(), std::nullopt);
}

}  // namespace
}  // namespace qavro::document_area
