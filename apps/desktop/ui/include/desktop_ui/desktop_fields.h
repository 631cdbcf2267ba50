#pragma once

// Form fields for dates, times and meeting time zones.
//
// DesktopDateField and DesktopTimeField are secondary MButtons that show the
// value ("Datum wählen" without a date; times as 24-hour "09:05") and, when
// pressed, open the date or time picker dialog. A chosen value is reported
// through dateChosen / timeChosen; a dismissed picker reports nothing. The
// owner sets the new value (setDate / setTime). Read-only fields are
// disabled buttons and open nothing.
//
// MeetingZoneField is a search-as-you-type field over every zone name of the
// time-zone database: typing lists the names that contain the trimmed text
// in any letter case (nothing while the text is the current zone, blank or
// the field is read-only) in a list below the field, 300 px wide and 34 px
// per row (at most 7 rows, then it scrolls). Up and Down move the highlight,
// Enter or a click selects, which reports zoneChosen; typing alone never
// does. The text is taken from the zone only when the field is built.
//
// UI thread only.

#include <QDate>
#include <QTime>
#include <QWidget>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "desktop_ui/buttons.h"

class QLineEdit;

namespace qavro::ui {

class MTextField;

// The application's pickers: they open a dialog over `place`'s window and
// call `done` once with the chosen value, or with nothing when dismissed.
void pickDesktopDate(QWidget* place, std::optional<QDate> initial,
                     std::function<void(std::optional<QDate>)> done);
void pickDesktopTime(QWidget* place, QTime initial, std::function<void(std::optional<QTime>)> done);

// The date dialog ("Datum", key "date-picker") is a month grid, Monday first,
// with the selected day as the primary cell; arrows move the selection by a
// day or a week and Page Up/Down by a month (the day clamped to the month's
// last), wherever the focus lies in it; Enter, keypad Enter and Space take the
// selection only while the grid itself has the focus. The time dialog
// ("Uhrzeit") has the fields "time-picker-hour" and "time-picker-minute" and
// refuses anything but 00:00 to 23:59 with "Uhrzeit zwischen 00:00 und 23:59
// eingeben.".

// `from` moved by `months` (its day clamped to the target month's last) and
// then by `days`, with calendar carry.
QDate movedDate(QDate from, int days, int months = 0);
// Hour and minute read as whole numbers (sign and blanks allowed); none
// outside 0..23 and 0..59.
std::optional<QTime> parsedTimeOfDay(const QString& hour, const QString& minute);

// "09:05": hour and minute, two digits each.
QString formatTimeOfDay(QTime time);

class DesktopDateField final : public MButton {
  Q_OBJECT
 public:
  using Picker =
      std::function<void(QWidget*, std::optional<QDate>, std::function<void(std::optional<QDate>)>)>;
  DesktopDateField(std::optional<QDate> date, bool readOnly, QWidget* parent = nullptr);

  void setDate(std::optional<QDate> date);
  std::optional<QDate> date() const { return date_; }
  // Replaces the picker (tests); the default is pickDesktopDate.
  void setPicker(Picker picker) { picker_ = std::move(picker); }

 Q_SIGNALS:
  void dateChosen(QDate date);

 private:
  std::optional<QDate> date_;
  Picker picker_ = pickDesktopDate;
};

// The range dialog: "Von" and "Bis" date fields ("range-start",
// "range-end"); "Zurücksetzen" ("range-clear", only with a current range)
// answers `clear`, "Abbrechen" nothing, "Übernehmen" ("range-apply", usable
// only with both dates and the end not before the start) the range.
struct DateRangeChoice {
  bool clear = false;
  std::optional<std::pair<QDate, QDate>> range;
};
void pickDesktopDateRange(QWidget* place, std::optional<std::pair<QDate, QDate>> current,
                          const QString& title, std::function<void(std::optional<DateRangeChoice>)> done,
                          DesktopDateField::Picker datePicker = pickDesktopDate);

class DesktopTimeField final : public MButton {
  Q_OBJECT
 public:
  using Picker = std::function<void(QWidget*, QTime, std::function<void(std::optional<QTime>)>)>;
  DesktopTimeField(QTime time, bool readOnly, QWidget* parent = nullptr);

  void setTime(QTime time);
  QTime time() const { return time_; }
  void setPicker(Picker picker) { picker_ = std::move(picker); }

 Q_SIGNALS:
  void timeChosen(QTime time);

 private:
  QTime time_;
  Picker picker_ = pickDesktopTime;
};

class MeetingZoneField final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kListWidth = 300;
  static constexpr int kRowHeight = 34;
  static constexpr int kMaxRows = 7;

  // `zones` (all zone names, sorted) defaults to the database's list.
  MeetingZoneField(const QString& timeZone, bool readOnly, QWidget* parent = nullptr);
  MeetingZoneField(const QString& timeZone, bool readOnly, std::span<const std::string> zones,
                   QWidget* parent = nullptr);
  ~MeetingZoneField() override;

  // The names listed for `text`.
  static std::vector<QString> options(std::span<const std::string> zones, const QString& current,
                                      bool readOnly, const QString& text);
  // The list's height for `count` options: 34 per row, 34 to 238.
  static int listHeight(int count);

  QLineEdit* editor() const;
  // The option list (nullptr while closed) and its highlighted row.
  QWidget* list() const;
  int highlighted() const;

 Q_SIGNALS:
  void zoneChosen(const QString& zone);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh(const QString& text);
  void select(int row);
  void closeList();

  QString timeZone_;
  bool readOnly_;
  std::span<const std::string> zones_;
  MTextField* field_;
  class ZoneList* list_ = nullptr;
};

}  // namespace qavro::ui
