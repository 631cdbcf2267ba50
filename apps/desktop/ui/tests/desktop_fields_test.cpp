/*
 * Drives the date, time and zone fields and the pickers behind them through clicks and key events
 * on a real window. A field shows the value its owner gave it; a click runs a picker, and a choice
 * comes back as a signal rather than as a change the date field makes to itself. The picker tests
 * keep the completion callback's argument in a local and read it after settle(). Widgets are found
 * by object name, so those names are part of what is checked.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_i18n/date_format.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

// Gives each test a window with a column layout and a fixed date style, so that expected texts
// such as 07.03.2026 do not depend on the machine's locale.
class DesktopFieldsTest : public testing::UiTest {
 protected:
  DesktopFieldsTest() {
    layout_ = new QVBoxLayout(&window());
    i18n::setCurrentDateStyle(i18n::DateStyle::dotted);
  }
  // The date style outlives the fixture, so it goes back to automatic here; left dotted, it would
  // carry over into later tests in the same process.
  ~DesktopFieldsTest() override { i18n::setCurrentDateStyle(i18n::DateStyle::automatic); }
  // Owned by the window it was constructed on, so the fixture does not delete it.
  QVBoxLayout* layout_;
};

TEST_F(DesktopFieldsTest, DateFieldShowsTheDateAndReportsOnlyAChoice) {
  auto* empty = new DesktopDateField(std::nullopt, false);
  auto* set = new DesktopDateField(QDate(2026, 3, 7), false);
  auto* locked = new DesktopDateField(QDate(2026, 3, 7), true);
  for (auto* f : {empty, set, locked})
    layout_->addWidget(f);
  showWindow();
  EXPECT_EQ(empty->label(), QStringLiteral("Datum wählen"));
  EXPECT_EQ(set->label(), QStringLiteral("07.03.2026"));
  EXPECT_EQ(set->kind(), MButtonKind::secondary);
  EXPECT_FALSE(locked->isEnabled());

  std::vector<std::optional<QDate>> asked;
  // Starts empty, which stands for a dismissed picker. The lambda reads it by reference, so the
  // assignment further down turns the next click into a choice.
  std::optional<QDate> answer;
  // The locked field gets a picker too, so a click that got through would add a third entry to
  // asked.
  for (auto* f : {empty, set, locked})
    f->setPicker([&](QWidget*, std::optional<QDate> initial, std::function<void(std::optional<QDate>)> done) {
      asked.push_back(initial);
      done(answer);
    });
  QSignalSpy chosen(set, &DesktopDateField::dateChosen);
  click(set);
  EXPECT_EQ(chosen.count(), 0) << "dismissed: nothing";
  answer = QDate(2026, 4, 1);
  click(set);
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.front().front().toDate(), QDate(2026, 4, 1));
  EXPECT_EQ(set->date(), QDate(2026, 3, 7)) << "the owner sets the value";
  click(locked);
  EXPECT_EQ(asked.size(), 2u) << "read-only opens nothing";
}

TEST_F(DesktopFieldsTest, TimeFieldTextAndTheRealPicker) {
  EXPECT_EQ(formatTimeOfDay(QTime(9, 5)), QStringLiteral("09:05"));
  // Midnight is a valid time and must not read as no time.
  EXPECT_EQ(formatTimeOfDay(QTime(0, 0)), QStringLiteral("00:00"));
  auto* field = new DesktopTimeField(QTime(9, 5), false);
  layout_->addWidget(field);
  showWindow();
  EXPECT_EQ(field->label(), QStringLiteral("09:05"));
  QSignalSpy chosen(field, &DesktopTimeField::timeChosen);
  click(field);
  flush();
  auto* route = window().findChild<DialogRoute*>();
  ASSERT_NE(route, nullptr);
  route->reject();
  settle();
  EXPECT_EQ(chosen.count(), 0) << "a dismissed picker changes nothing";
  click(field);
  flush();
  // The second click opened a new dialog, so its inputs are looked up now. They start from the
  // field's 09:05, split into two zero-padded texts.
  auto* hour = window().findChild<MTextField*>("time-picker-hour");
  auto* minute = window().findChild<MTextField*>("time-picker-minute");
  ASSERT_NE(hour, nullptr);
  ASSERT_NE(minute, nullptr);
  EXPECT_EQ(hour->text(), "09");
  EXPECT_EQ(minute->text(), "05");
  // Out of range: refused with its text, the dialog stays open.
  hour->setText("24");
  click(window().findChild<MButton*>("time-picker-apply"));
  flush();
  auto* error = window().findChild<QLabel*>("time-picker-error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), "Uhrzeit zwischen 00:00 und 23:59 eingeben.");
  // The refused 24:05 must not have reached the signal, so the count of one below belongs to 14:30
  // alone.
  EXPECT_EQ(chosen.count(), 0);
  hour->setText("14");
  minute->setText("30");
  // Return inside the minute input applies the dialog, with no click on the apply button.
  key(minute->editor(), Qt::Key_Return);
  settle();
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.front().front().toTime(), QTime(14, 30));
}

// A month step keeps the day of the month but cuts it to the target month's last day; a day step
// is plain calendar arithmetic.
TEST(DesktopPickers, MovingTheDateCarriesAndClampsTheDay) {
  struct Case {
    QDate from;
    int days, months;
    QDate to;
  };
  // 31 January plus one month ends on 28 February in 2025 and on the 29th in the leap year 2024;
  // one month back from 31 March clamps the same way. 31 December plus one day and 15 December
  // plus one month both cross into the next year.
  for (const Case& c : {Case{{2025, 1, 31}, 0, 1, {2025, 2, 28}}, Case{{2024, 1, 31}, 0, 1, {2024, 2, 29}},
                        Case{{2025, 3, 31}, 0, -1, {2025, 2, 28}}, Case{{2025, 12, 31}, 1, 0, {2026, 1, 1}},
                        Case{{2025, 3, 3}, -7, 0, {2025, 2, 24}}, Case{{2025, 12, 15}, 0, 1, {2026, 1, 15}}})
    EXPECT_EQ(movedDate(c.from, c.days, c.months), c.to) << c.from.toString(Qt::ISODate).toStdString();
  // A leading plus, surrounding spaces and single digits are accepted.
  EXPECT_EQ(parsedTimeOfDay("+7", " 5 "), QTime(7, 5));
  // Hours stop at 23 and minutes at 59, so 24:00 and 12:60 are refused rather than rolled over. A
  // minus sign or a letter gives no time either.
  for (const auto& [h, m] : {std::pair{"24", "00"}, {"12", "60"}, {"-1", "0"}, {"a", "1"}, {"", "1"}})
    EXPECT_EQ(parsedTimeOfDay(h, m), std::nullopt) << h << ":" << m;
}

TEST_F(DesktopFieldsTest, TheDatePickersKeysMoveTheSelectionAndEnterTakesItFromTheGridOnly) {
  // The outer optional tells whether the callback ran at all, the inner one whether it brought a
  // date.
  std::optional<std::optional<QDate>> answer;
  showWindow();
  pickDesktopDate(&window(), QDate(2025, 1, 31), [&](std::optional<QDate> date) { answer = date; });
  settle();
  auto* grid = window().findChild<QWidget*>("date-picker");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), grid) << "the grid takes the focus";
  EXPECT_EQ(window().findChild<QLabel*>("date-picker-month")->text(), "Januar 2025");
  // Every day's number fits its button: none is elided to "…".
  for (int day = 1; day <= 31; ++day) {
    auto* button = window().findChild<MButton*>(QStringLiteral("date-picker-day-%1").arg(day));
    ASSERT_NE(button, nullptr) << day;
    EXPECT_GE(button->width(), button->sizeHint().width()) << day;
  }
  key(grid, Qt::Key_PageDown);
  EXPECT_EQ(window().findChild<QLabel*>("date-picker-month")->text(), "Februar 2025");
  auto* day28 = window().findChild<MButton*>("date-picker-day-28");
  ASSERT_NE(day28, nullptr);
  EXPECT_EQ(day28->kind(), MButtonKind::primary) << "31 January plus a month is 28 February";
  // Right goes to 1 March and Up goes back a week to 22 February, so the two keys cross the month
  // boundary in both directions.
  key(grid, Qt::Key_Right);
  key(grid, Qt::Key_Up);
  auto* day5 = window().findChild<MButton*>("date-picker-day-5");
  ASSERT_NE(day5, nullptr);
  EXPECT_EQ(day5->kind(), MButtonKind::plain);
  key(grid, Qt::Key_Return);
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, QDate(2025, 2, 22)) << "28 February, +1 day, -7 days";

  // With a day button focused, Enter presses that button: the grid does not take it.
  answer.reset();
  // Starts on the 10th and focuses the 3rd, so the answer shows who handled Enter: the grid would
  // have returned 10 March.
  pickDesktopDate(&window(), QDate(2025, 3, 10), [&](std::optional<QDate> date) { answer = date; });
  settle();
  auto* day3 = window().findChild<MButton*>("date-picker-day-3");
  ASSERT_NE(day3, nullptr);
  day3->setFocus();
  key(day3, Qt::Key_Return);
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, QDate(2025, 3, 3));
}

// Fixed zone list shared by the zone tests. Its order matters, because matches are expected in
// list order and are picked by row.
const std::vector<std::string>& zones() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> z = {"America/New_York", "Asia/Tokyo",    "Europe/Berlin",
                                  "Europe/Busingen",  "Europe/London", "Europe/Paris"};
    // Three-digit suffixes from 100 to 119 keep text order equal to number order, and all twenty
    // names match zone1, enough to need scrolling.
    for (int i = 0; i < 20; ++i)
      z.push_back("Test/Zone" + std::to_string(100 + i));
    return z;
  }();
  return list;
}

TEST_F(DesktopFieldsTest, ZoneOptionsMatchSubstringsInAnyCase) {
  using Z = MeetingZoneField;
  EXPECT_EQ(Z::options(zones(), "Europe/Berlin", false, "ber"), std::vector<QString>{"Europe/Berlin"});
  // Spaces around the query are dropped and case is ignored, so this searches for europe/b.
  EXPECT_EQ(Z::options(zones(), "Europe/Berlin", false, " EUROPE/B "),
            (std::vector<QString>{"Europe/Berlin", "Europe/Busingen"}));
  // Text equal to the current zone offers nothing, so a field at rest has no list to show for its
  // own value.
  EXPECT_TRUE(Z::options(zones(), "Europe/Berlin", false, "Europe/Berlin").empty()) << "the current zone";
  EXPECT_TRUE(Z::options(zones(), "Europe/Berlin", false, "   ").empty());
  EXPECT_TRUE(Z::options(zones(), "Europe/Berlin", true, "ber").empty()) << "read-only";
  // A row is 34 px high and at most seven show: three rows give 3 * 34 = 102, while twenty are cut
  // to 7 * 34 = 238.
  EXPECT_EQ(Z::listHeight(3), 102);
  EXPECT_EQ(Z::listHeight(20), 238);
  EXPECT_EQ(Z::listHeight(1), 34);
}

TEST_F(DesktopFieldsTest, ZoneFieldListsAndSelectsWithKeys) {
  auto* field = new MeetingZoneField("Europe/Berlin", false, zones());
  layout_->addWidget(field);
  layout_->addStretch();
  showWindow();
  QSignalSpy chosen(field, &MeetingZoneField::zoneChosen);
  field->editor()->setFocus();
  EXPECT_EQ(field->list(), nullptr);
  EXPECT_EQ(field->editor()->text(), QStringLiteral("Europe/Berlin"));
  // The first typed character replaces the selection; without it zone1 would be inserted into the
  // text Europe/Berlin and match nothing.
  field->editor()->selectAll();
  QTest::keyClicks(field->editor(), "zone1");
  ASSERT_NE(field->list(), nullptr);
  EXPECT_EQ(field->list()->height(), 238) << "20 matches scroll in 7 rows";
  EXPECT_EQ(field->list()->width(), 300);
  EXPECT_EQ(chosen.count(), 0) << "typing alone chooses nothing";
  QTest::keyClick(field->editor(), Qt::Key_Down);
  QTest::keyClick(field->editor(), Qt::Key_Down);
  // The highlight begins on row 0, Zone100, so pressing Down twice lands on row 2, Zone102.
  EXPECT_EQ(field->highlighted(), 2);
  QTest::keyClick(field->editor(), Qt::Key_Return);
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.front().front().toString(), QStringLiteral("Test/Zone102"));
  EXPECT_EQ(field->list(), nullptr);

  field->editor()->clear();
  QTest::keyClicks(field->editor(), "paris");
  ASSERT_NE(field->list(), nullptr);
  EXPECT_EQ(field->list()->height(), 34);
  // The single match is one row of 34 px, so y = 17 hits its middle.
  QTest::mouseClick(field->list(), Qt::LeftButton, {}, QPoint(20, 17));
  ASSERT_EQ(chosen.count(), 2);
  EXPECT_EQ(chosen.back().front().toString(), QStringLiteral("Europe/Paris"));

  // The query ber would match Europe/Berlin in an editable field, so the absent list comes from
  // the read-only flag.
  auto* locked = new MeetingZoneField("Europe/Berlin", true, zones());
  layout_->addWidget(locked);
  flush();
  locked->editor()->setFocus();
  locked->editor()->selectAll();
  QTest::keyClicks(locked->editor(), "ber");
  EXPECT_EQ(locked->list(), nullptr);
}

TEST_F(DesktopFieldsTest, TheRangeDialogAppliesOnlyAnOrderedRangeAndClearsOnlyAnExistingOne) {
  showWindow();
  // One date is used up per click on a date field: the start gets 10 March, the end first gets 9
  // March and then 12 March. Another click would need another entry.
  std::vector<QDate> picks = {QDate(2025, 3, 10), QDate(2025, 3, 9), QDate(2025, 3, 12)};
  const auto picker = [&](QWidget*, std::optional<QDate>, std::function<void(std::optional<QDate>)> done) {
    const QDate next = picks.front();
    picks.erase(picks.begin());
    done(next);
  };
  std::optional<std::optional<DateRangeChoice>> answer;
  pickDesktopDateRange(
      &window(), std::nullopt, "Zeitraum", [&](std::optional<DateRangeChoice> c) { answer = c; }, picker);
  settle();
  EXPECT_FALSE(window().findChild<MButton*>("range-clear")) << "no range to clear";
  auto* apply = window().findChild<MButton*>("range-apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_FALSE(apply->isEnabled());
  click(window().findChild<DesktopDateField*>("range-start"));
  click(window().findChild<DesktopDateField*>("range-end"));
  EXPECT_FALSE(apply->isEnabled()) << "the end before the start";
  click(window().findChild<DesktopDateField*>("range-end"));
  ASSERT_TRUE(apply->isEnabled());
  click(apply);
  settle();
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  EXPECT_FALSE((*answer)->clear);
  EXPECT_EQ((*answer)->range, std::optional(std::pair(QDate(2025, 3, 10), QDate(2025, 3, 12))));

  // Emptied so that the first dialog's answer cannot satisfy the checks on the second.
  answer.reset();
  pickDesktopDateRange(
      &window(), std::pair(QDate(2025, 1, 1), QDate(2025, 1, 1)), "Zeitraum",
      [&](std::optional<DateRangeChoice> c) { answer = c; }, picker);
  settle();
  EXPECT_TRUE(window().findChild<MButton*>("range-apply")->isEnabled()) << "the same day is a range";
  // The clear button exists this time because a range was passed in. The picks are used up by now,
  // so no date field may be clicked in this dialog.
  click(window().findChild<MButton*>("range-clear"));
  settle();
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  // Clearing is reported as a choice with its flag set and no range, which keeps it distinct from
  // an absent choice.
  EXPECT_TRUE((*answer)->clear);
  EXPECT_FALSE((*answer)->range);
}

}  // namespace
}  // namespace qavro::ui
