// The commands' type-ahead picker: filtering by label or detail, selection
// that stops at the ends, Enter, extra buttons and cancelling.

#include <gtest/gtest.h>

#include <QLineEdit>

#include "desktop_home/pick_one.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::home {
namespace {

class PickOneTest : public ui::testing::UiTest {
 protected:
  PickOneTest() { showWindow(); }

  void open(std::vector<PickButton<std::string>> buttons = {}) {
    // The outer optional says whether the picker has answered at all, the inner one holds the
    // chosen value or none after cancelling. Each call makes a new one, so an answer from an
    // earlier picker cannot show up in this one.
    answer = std::make_shared<std::optional<std::optional<std::string>>>();
    auto result = pickValue<std::string>(&window(), "Person wählen",
                                         {{"Person", "Anna Berg", "p-anna"},
                                          {"Person", "Bruno Care", "p-bruno"},
                                          {"Projekt", "Umzug", "pr-umzug"}},
                                         std::move(buttons));
    result.whenReady([result, answer = answer] { *answer = result.get(); });
    settle();
  }
  QLineEdit* field() { return qobject_cast<QLineEdit*>(byKey<ui::MTextField>("pick-query")->editor()); }
  void type(const QString& text) {
    field()->setText(text);
    Q_EMIT field()->textEdited(text);
    flush();
  }
  // Counts the rows that exist as widgets, which in a long list can be fewer than the matching
  // entries. The name prefix leaves out list rows that do not belong to the picker.
  int rowCount() {
    int count = 0;
    for (ui::MListRow* row : window().findChildren<ui::MListRow*>())
      count += row->objectName().startsWith("pick-") ? 1 : 0;
    return count;
  }
  // Gives an empty string when no row is selected; a row without a selected state counts as not
  // selected.
  QString selectedTitle() {
    for (ui::MListRow* row : window().findChildren<ui::MListRow*>())
      if (row->selected().value_or(false)) return row->accessibleName();
    return {};
  }

  std::shared_ptr<std::optional<std::optional<std::string>>> answer;
};

TEST(PickMatches, LabelOrDetailInAnyCaseWithoutTheBlanks) {
  const std::vector<PickEntry> entries{{"Person", "Anna Berg"}, {"Projekt", "Umzug"}};
  // The leading blanks are dropped and case is ignored, so "pers" fits the detail "Person" but not
  // "Projekt". The result holds indexes into `entries`, not the entries themselves.
  EXPECT_EQ(pickMatches(entries, "   pers"), std::vector<std::size_t>{0}) << "found by its detail alone";
  EXPECT_EQ(pickMatches(entries, "UMZ"), std::vector<std::size_t>{1});
  EXPECT_EQ(pickMatches(entries, ""), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(pickMatches(entries, QString(5000, 'z')).empty());
}

TEST_F(PickOneTest, TheSelectionStopsAtTheEndsAndEnterTakesIt) {
  open();
  EXPECT_EQ(rowCount(), 3);
  key(field(), Qt::Key_Up);
  EXPECT_EQ(selectedTitle(), "Anna Berg") << "no wrap at the first entry";
  // With three entries the selection goes from index 0 to 1 to 2, and the third key leaves it at
  // 2.
  key(field(), Qt::Key_Down);
  key(field(), Qt::Key_Down);
  key(field(), Qt::Key_Down);
  EXPECT_EQ(selectedTitle(), "Umzug") << "no wrap at the last entry";
  // Both "Person" entries stay and the selection returns from "Umzug" to the first of them. One
  // step down is then Bruno, whose value Enter delivers.
  type("  person");
  EXPECT_EQ(rowCount(), 2);
  EXPECT_EQ(selectedTitle(), "Anna Berg") << "typing selects the first entry";
  key(field(), Qt::Key_Down);
  key(field(), Qt::Key_Return);
  settle();
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, std::optional<std::string>("p-bruno"));
}

TEST_F(PickOneTest, NothingFoundKeepsItOpenAndCancellingAnswersNone) {
  open();
  type("xyz");
  EXPECT_EQ(rowCount(), 0);
  EXPECT_TRUE(byKey<QWidget>("pick-none")->isVisible());
  // Enter with no entry to take must not count as an answer, so the outer optional stays empty
  // until the cancel button fills it with none.
  key(field(), Qt::Key_Return);
  settle();
  EXPECT_FALSE(answer->has_value()) << "still open";
  click(byKey<ui::MButton>("pick-cancel"));
  settle();
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, std::nullopt);
}

TEST_F(PickOneTest, AnExtraButtonAnswersItsValue) {
  // The button carries its object name, its label and its value. That value need not belong to an
  // entry: "all" is not in the list.
  open({{QString("pick-everyone"), "Alle", "all"}});
  click(byKey<ui::MButton>("pick-everyone"));
  settle();
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, std::optional<std::string>("all"));
}

// 20,000 people: rows are built a page at a time, yet every entry stays
// reachable with the keys, and the filter keeps matching the whole list.
TEST_F(PickOneTest, ALongListBuildsItsRowsAsTheSelectionMovesDown) {
  std::vector<PickItem<std::string>> people;
  for (int i = 0; i < 20000; ++i)
    people.push_back({"", "Person " + QString::number(i), "p" + std::to_string(i)});
  answer = std::make_shared<std::optional<std::optional<std::string>>>();
  auto result = pickValue<std::string>(&window(), "Person", std::move(people));
  result.whenReady([result, answer = answer] { *answer = result.get(); });
  settle();
  const int firstPage = rowCount();
  EXPECT_GT(firstPage, 5);
  EXPECT_LT(firstPage, 100) << "not a row per entry";
  // Sixty steps from index 0 end at index 60, the 61st entry, so more than 60 rows must have been
  // built by then.
  for (int i = 0; i < 60; ++i)
    key(field(), Qt::Key_Down);
  EXPECT_EQ(selectedTitle(), "Person 60");
  EXPECT_GT(rowCount(), 60);
  type("person 19999");
  EXPECT_EQ(rowCount(), 1);
  // The blank and digits must follow "person" directly, so "Person 11999" does not match. The
  // matches keep the list's order: 1999 comes first, and one step down is 19990, the value
  // expected below.
  type("PERSON 1999");
  EXPECT_EQ(rowCount(), 11) << "1999 and 19990 to 19999";
  key(field(), Qt::Key_Down);
  key(field(), Qt::Key_Return);
  settle();
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, std::optional<std::string>("p19990"));
}

TEST(PickMatches, RightToLeftMarksAndLongLabelsAreMatchedAsText) {
  const std::vector<PickEntry> entries{{"", QString::fromUtf8("\u200fשלום עולם")},
                                       {"", QString(1000, 'a') + "Ende"},
                                       {"", ""},
                                       {"   ", "   "}};
  // The label begins with an invisible right-to-left mark; the query without it still matches,
  // because it may start anywhere in the text.
  EXPECT_EQ(pickMatches(entries, QString::fromUtf8("שלום")), std::vector<std::size_t>{0});
  // The query spans the last "a" of the long run and the "Ende" after it, so a match at the far
  // end of a label counts.
  EXPECT_EQ(pickMatches(entries, "aende"), std::vector<std::size_t>{1});
  // A query of blanks becomes empty, and an empty query keeps even the entries that have no text
  // of their own.
  EXPECT_EQ(pickMatches(entries, " "), (std::vector<std::size_t>{0, 1, 2, 3})) << "a blank query keeps all";
}

}  // namespace
}  // namespace qavro::home
