/*
 * Lets the user pick a date, a time, a date range or a time zone. The date and time buttons open a
 * modal dialog through showMDialog; the picked value travels as a QVariant through the route's
 * requestClose to the close callback, where answerWith turns it into an optional that is empty
 * after a cancel. A field does not store what was picked: it emits a signal, and the listener
 * writes the value back with setDate or setTime. The zone field works without a dialog: it filters
 * zone names while the user types and shows the matches in a list that it places in the window and
 * has to close itself.
 */
#include "desktop_ui/desktop_fields.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_i18n/meeting_time.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "shadow.h"

namespace qavro::ui {
namespace {

constexpr int kListRadius = 9;
constexpr int kRowPadX = 12;
constexpr int kRowRadius = 6;
constexpr int kZoneTextSize = 13;

// A missing date gives the prompt text; a real one is converted to a chrono date first, since that
// is what formatDate takes here.
QString dateText(std::optional<QDate> date) {
  if (!date) return text(l10n::tr("Datum wählen"));
  const std::chrono::year_month_day day{std::chrono::year(date->year()),
                                        std::chrono::month(static_cast<unsigned>(date->month())),
                                        std::chrono::day(static_cast<unsigned>(date->day()))};
  return text(i18n::formatDate(day));
}

// The chrono month and day constructors take unsigned and are explicit, hence the casts. Together
// with qdate this is the bridge between Qt dates and the i18n date functions.
std::chrono::year_month_day civil(QDate date) {
  return {std::chrono::year(date.year()), std::chrono::month(static_cast<unsigned>(date.month())),
          std::chrono::day(static_cast<unsigned>(date.day()))};
}

QDate qdate(std::chrono::year_month_day day) {
  return {static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
          static_cast<int>(static_cast<unsigned>(day.day()))};
}

// Today in the user's zone, read through the date code's clock seam (the
// zone the TZ setting names, as every other date of the program).
QDate today() {
  return qdate(i18n::localNow(*vardle::worker::systemClock(), i18n::systemLocalZone()).date());
}

// Index 0 holds January, so lookups use month() - 1.
const std::vector<QString>& monthNames() {
  // Built once, in the language of the first use.
  static const std::vector<QString> names = [] {
    std::vector<QString> list;
    for (const char* name : {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
                             "September", "Oktober", "November", "Dezember"})
      list.push_back(text(l10n::tr(name)));
    return list;
  }();
  return names;
}

// The button starts without a parent and is adopted when the dialog's layout takes it. It is also
// the context of its own connection, so the callback, which may hold references into the dialog,
// is dropped together with the button. A null key leaves the object name empty.
MButton* dialogButton(MButtonKind kind, const char* label, const char* key, std::function<void()> pressed) {
  auto* button = new MButton(kind, text(l10n::tr(label)));
  if (key) button->setObjectName(QString::fromLatin1(key));
  QObject::connect(button, &QAbstractButton::clicked, button, std::move(pressed));
  return button;
}

// The month grid of the date dialog: the focus area that takes the keys of
// everything inside it.
class DateGrid final : public QWidget {
 public:
  DateGrid(QDate initial, DialogRoute& route) : route_(route), selected_(initial) {
    setObjectName(QStringLiteral("date-picker"));
    setFocusPolicy(Qt::StrongFocus);
    // month_ stays on the first day of the shown month. fillGrid reads the weekday of the 1st from
    // it, and addMonths has no day to shorten.
    month_ = QDate(selected_.year(), selected_.month(), 1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("date-picker-month"));
    header->addWidget(heading_, 1);
    for (const int step : {-1, 1}) {
      auto* change = new MIconButton(MIcon::outlined(step < 0 ? "chevron_left" : "chevron_right"),
                                     text(l10n::tr(step < 0 ? "Vorheriger Monat" : "Nächster Monat")), this);
      change->setObjectName(step < 0 ? "date-picker-previous" : "date-picker-next");
      QObject::connect(change, &QAbstractButton::clicked, this, [this, step] { changeMonth(step); });
      // The grid sees the button's keys first, so arrows and page keys still move the selected day
      // while a header button has the focus.
      change->installEventFilter(this);
      header->addWidget(change);
    }
    column->addLayout(header);
    grid_ = new QGridLayout;
    grid_->setSpacing(2);
    // Monday is column 0, which matches the dayOfWeek() - 1 that fillGrid uses to place the first
    // day.
    int weekday = 0;
    for (const char* name : {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"}) {
      auto* label = new QLabel(text(l10n::tr(name)), this);
      label->setAlignment(Qt::AlignCenter);
      grid_->addWidget(label, 0, weekday++);
    }
    column->addLayout(grid_);
    auto* hint = new QLabel(
        text(l10n::tr("Pfeiltasten wählen den Tag, Bild auf/ab den Monat, Eingabe übernimmt.")), this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    fillGrid();
  }

  QDate selected() const { return selected_; }

 protected:
  // The grid takes the focus when the dialog opens.
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // A widget can be shown more than once; only the first show may take the focus, or a later one
    // would pull it from the control in use.
    if (focused_) return;
    focused_ = true;
    // Queued so that it runs after showMDialog, which gives the focus to the card right after
    // showing the route. Set directly, the focus would depend on that order.
    QMetaObject::invokeMethod(
        this, [this] { setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Keys that onKey does not use go to the base class, which ignores them, so that they travel
    // up to the dialog card. Escape reaches its handler this way.
    if (!onKey(*event, true)) QWidget::keyPressEvent(event);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    // Returning true swallows the key. Enter and Space on a focused button give false here,
    // because onGrid is false, and so still reach the button.
    return event->type() == QEvent::KeyPress && onKey(static_cast<QKeyEvent&>(*event), false);
  }

 private:
  // Shared key handling of the grid and the buttons inside it; onGrid tells which of them had the
  // key. The result says whether the key was used up.
  bool onKey(const QKeyEvent& event, bool onGrid) {
    switch (event.key()) {
      case Qt::Key_Left:
        return move(-1, 0);
      case Qt::Key_Right:
        return move(1, 0);
      case Qt::Key_Up:
        return move(-7, 0);
      case Qt::Key_Down:
        return move(7, 0);
      case Qt::Key_PageUp:
        return move(0, -1);
      case Qt::Key_PageDown:
        return move(0, 1);
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        // Only the grid itself takes Enter; a focused button presses itself.
        if (!onGrid) return false;
        // Closes with a QDate; pickDesktopDate checks for exactly this type when it reads the
        // result.
        route_.requestClose(selected_);
        return true;
      default:
        return false;
    }
  }

  // Moves from the selected day, not from the month on view, and brings the view back to it. With
  // 31 March selected and June on view, Left selects 30 March and shows March.
  bool move(int days, int months) {
    selected_ = movedDate(selected_, days, months);
    month_ = QDate(selected_.year(), selected_.month(), 1);
    fillGrid();
    return true;
  }

  void changeMonth(int step) {
    // Only the view changes. The selected day stays as it was and is highlighted again once its
    // month is shown.
    month_ = month_.addMonths(step);
    fillGrid();
  }

  // Rebuilds the heading and all 42 cells from month_ and selected_, so it has to run after either
  // of them changes.
  void fillGrid() {
    heading_->setText(monthNames()[month_.month() - 1] + " " + QString::number(month_.year()));
    // Read before any cell is hidden, because hiding a focused cell moves the focus elsewhere. If
    // a child had it, the grid takes it back at the end and the keys keep working.
    const bool hadFocus = focusWidget() != nullptr && isAncestorOf(focusWidget());
    // Later: a key may come from the event filter of the cell that goes.
    for (QWidget* cell : cells_) {
      // The old cells live on until the event loop deletes them. Without their names, a lookup by
      // object name finds the new cell of that day and not the old one.
      cell->setObjectName(QString());
      cell->hide();
      cell->deleteLater();
    }
    cells_.clear();
    // dayOfWeek counts Monday as 1. For a month that starts on a Wednesday (3) this gives 2
    // blanks, and row 0, column 2 becomes day 0 + 2 - 2 + 1 = 1.
    const int blanks = month_.dayOfWeek() - 1;
    const int days = month_.daysInMonth();
    // Six rows cover the worst case: a 31-day month that starts on a Sunday needs 6 + 31 = 37
    // cells, more than the 35 of five rows.
    for (int row = 0; row < 6; ++row)
      for (int column = 0; column < 7; ++column) {
        const int day = row * 7 + column - blanks + 1;
        QWidget* cell = nullptr;
        if (day >= 1 && day <= days) {
          const QDate date(month_.year(), month_.month(), day);
          auto* button = new MButton(date == selected_ ? MButtonKind::primary : MButtonKind::plain,
                                     QString::number(day), this);
          button->setObjectName(QStringLiteral("date-picker-day-%1").arg(day));
          button->setAccessibleName(text(
              l10n::tr("{0}. {1} {2}", {std::int64_t{day}, monthNames()[month_.month() - 1].toStdString(),
                                        std::int64_t{month_.year()}})));
          // A click closes the dialog with the date of the cell, captured by value; selected_
          // plays no part in it.
          QObject::connect(button, &QAbstractButton::clicked, this,
                           [this, date] { route_.requestClose(date); });
          button->installEventFilter(this);
          // A day's number is never elided: the column keeps the button's width.
          button->setMinimumWidth(button->sizeHint().width());
          cell = button;
        } else {
          // Blank cells hold their place, so a month that needs fewer rows still fills six and the
          // dialog does not change height while browsing.
          cell = new QWidget(this);
        }
        cell->setMinimumHeight(30);
        // Shifted by one because row 0 holds the weekday names.
        grid_->addWidget(cell, row + 1, column);
        cells_.push_back(cell);
      }
    if (hadFocus) setFocus();
  }

  // The route is the parent of the card that holds this grid, so it is there for as long as the
  // grid can be used.
  DialogRoute& route_;
  // The day that Enter takes. It can lie outside the month on view after the header buttons were
  // used.
  QDate selected_;
  QDate month_;
  QLabel* heading_ = nullptr;
  QGridLayout* grid_ = nullptr;
  // The day buttons and blanks now in the grid, kept so that the next fillGrid can remove them;
  // the weekday labels are not among them.
  std::vector<QWidget*> cells_;
  bool focused_ = false;
};

// The hour and minute fields of the time dialog.
class TimeFields final : public QWidget {
 public:
  // Both fields submit on Enter through submit(), just as the apply button does, so the values are
  // checked in one place.
  TimeFields(QTime initial, DialogRoute& route) : route_(route) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    const auto field = [&](const char* label, int value, const char* key, bool focus) {
      // Pads to two digits, so 7 is shown as 07. Only the hour field asks for the focus.
      auto* made = new MTextField({.text = QStringLiteral("%1").arg(value, 2, 10, QChar('0')),
                                   .hint = text(l10n::tr(label)),
                                   .label = text(l10n::tr(label)),
                                   .autofocus = focus,
                                   .onSubmitted = [this](const QString&) { submit(); },
                                   .maxLength = 2},
                                  this);
      made->setObjectName(QString::fromLatin1(key));
      return made;
    };
    hour_ = field("Stunde", initial.hour(), "time-picker-hour", true);
    minute_ = field("Minute", initial.minute(), "time-picker-minute", false);
    row->addWidget(hour_);
    row->addWidget(new QLabel(QStringLiteral(":"), this));
    row->addWidget(minute_);
    column->addLayout(row);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("time-picker-error"));
    QPalette palette = error_->palette();
    palette.setColor(QPalette::WindowText, MTokens::of(this).error());
    error_->setPalette(palette);
    // Hidden until submit() meets a value it cannot accept. Showing it makes the card taller,
    // which the route handles on its next layout request.
    error_->hide();
    column->addWidget(error_);
  }

  // Closes with a QTime when both fields form a valid time. Otherwise the dialog stays open with
  // the message, and the typed text is left alone.
  void submit() {
    if (const auto time = parsedTimeOfDay(hour_->text(), minute_->text())) {
      route_.requestClose(*time);
      return;
    }
    error_->setText(text(l10n::tr("Uhrzeit zwischen 00:00 und 23:59 eingeben.")));
    error_->show();
  }

 private:
  DialogRoute& route_;
  MTextField* hour_;
  MTextField* minute_;
  QLabel* error_;
};

// Turns the dialog's result into an optional. Cancelling closes with an invalid QVariant, whose
// type does not match Value, so done receives nullopt; a result of some other type counts as no
// answer too. An empty done is skipped.
template <typename Value>
void answerWith(const QVariant& result, const std::function<void(std::optional<Value>)>& done) {
  if (!done) return;
  done(result.typeId() == qMetaTypeId<Value>() ? std::optional<Value>(result.value<Value>()) : std::nullopt);
}

}  // namespace

// Both parts are padded to two digits: 7 hours and 5 minutes give 07:05.
QString formatTimeOfDay(QTime time) {
  return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QChar('0')).arg(time.minute(), 2, 10, QChar('0'));
}

// Moves by months first and by days second. The month step starts from the 1st and then caps the
// day at the length of the target month: 31 January plus one month gives 28 February, or 29 in a
// leap year, instead of running into March.
QDate movedDate(QDate from, int days, int months) {
  QDate moved = from;
  if (months != 0) {
    const QDate first = QDate(from.year(), from.month(), 1).addMonths(months);
    moved = QDate(first.year(), first.month(), std::min(from.day(), first.daysInMonth()));
  }
  return qdate(i18n::addDays(civil(moved), days));
}

// Accepts surrounding spaces and one-digit numbers, so " 7" and "5" give 07:05. An empty field
// fails in toInt, and 24 or 60 fails the range check; both give nullopt.
std::optional<QTime> parsedTimeOfDay(const QString& hour, const QString& minute) {
  bool hourOk = false;
  bool minuteOk = false;
  const int h = hour.trimmed().toInt(&hourOk);
  const int m = minute.trimmed().toInt(&minuteOk);
  if (!hourOk || !minuteOk || h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
  return QTime(h, m);
}

void pickDesktopDate(QWidget* place, std::optional<QDate> initial,
                     std::function<void(std::optional<QDate>)> done) {
  // Without an initial date the grid opens on today. The button for today reads the clock again
  // when pressed, so a dialog left open past midnight still gives the current day.
  const QDate start = initial.value_or(today());
  showMDialog(
      place,
      [start](DialogRoute& route) {
        auto* grid = new DateGrid(start, route);
        // Closes at once with today's date instead of only moving the selection there.
        auto* todayButton = dialogButton(MButtonKind::plain, "Heute", "date-picker-today",
                                         [&route] { route.requestClose(today()); });
        auto* cancel = dialogButton(MButtonKind::plain, "Abbrechen", "date-picker-cancel",
                                    [&route] { route.requestClose(); });
        auto* dialog = new MDialog({.title = text(l10n::tr("Datum")),
                                    .content = grid,
                                    .actions = {todayButton, cancel},
                                    .width = 360},
                                   route);
        return dialog;
      },
      {}, [done = std::move(done)](const QVariant& result) { answerWith<QDate>(result, done); });
}

// done runs as soon as the dialog begins to close, with nullopt after a cancel.
void pickDesktopTime(QWidget* place, QTime initial, std::function<void(std::optional<QTime>)> done) {
  showMDialog(
      place,
      [initial](DialogRoute& route) {
        auto* fields = new TimeFields(initial, route);
        auto* cancel = dialogButton(MButtonKind::plain, "Abbrechen", "time-picker-cancel",
                                    [&route] { route.requestClose(); });
        // Goes through submit() rather than closing directly, so a bad time keeps the dialog open.
        auto* take = dialogButton(MButtonKind::primary, "Übernehmen", "time-picker-apply",
                                  [fields] { fields->submit(); });
        return new MDialog(
            {.title = text(l10n::tr("Uhrzeit")), .content = fields, .actions = {cancel, take}, .width = 300},
            route);
      },
      {}, [done = std::move(done)](const QVariant& result) { answerWith<QTime>(result, done); });
}

void pickDesktopDateRange(QWidget* place, std::optional<std::pair<QDate, QDate>> current,
                          const QString& title, std::function<void(std::optional<DateRangeChoice>)> done,
                          DesktopDateField::Picker datePicker) {
  // Carries the choice from the buttons to the close callback, which both share it. The QVariant
  // result only says whether a choice was made.
  auto chosen = std::make_shared<std::optional<DateRangeChoice>>();
  showMDialog(
      place,
      [current, title, chosen, datePicker](DialogRoute& route) {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        auto* start =
            new DesktopDateField(current ? std::optional(current->first) : std::nullopt, false, content);
        auto* end =
            new DesktopDateField(current ? std::optional(current->second) : std::nullopt, false, content);
        start->setObjectName(QStringLiteral("range-start"));
        end->setObjectName(QStringLiteral("range-end"));
        // Both fields open the picker handed in by the caller, so the date dialogs appear on top
        // of this one.
        start->setPicker(datePicker);
        end->setPicker(datePicker);
        row->addWidget(new QLabel(text(l10n::tr("Von")), content));
        row->addWidget(start, 1);
        row->addWidget(new QLabel(text(l10n::tr("Bis")), content));
        row->addWidget(end, 1);
        std::vector<QWidget*> actions;
        // Clearing is offered only when there is a range to clear. It reports a choice without a
        // range, which differs from a cancel, where there is no choice at all.
        if (current)
          actions.push_back(dialogButton(MButtonKind::plain, "Zurücksetzen", "range-clear", [&route, chosen] {
            *chosen = DateRangeChoice{true, std::nullopt};
            route.requestClose(true);
          }));
        actions.push_back(dialogButton(MButtonKind::secondary, "Abbrechen", "range-cancel",
                                       [&route] { route.requestClose(); }));
        // Dereferences both dates without a check. That rests on refresh, which keeps the button
        // disabled until both are set.
        auto* apply =
            dialogButton(MButtonKind::primary, "Übernehmen", "range-apply", [&route, chosen, start, end] {
              *chosen = DateRangeChoice{false, std::pair(*start->date(), *end->date())};
              route.requestClose(true);
            });
        actions.push_back(apply);
        // A range of one day is allowed: 5 May to 5 May enables the button, 5 May to 4 May does
        // not.
        const auto refresh = [start, end, apply] {
          apply->setEnabled(start->date() && end->date() && *end->date() >= *start->date());
        };
        // The fields only announce a picked date, so it is stored here. refresh has to come after
        // setDate because it reads the dates back from the fields.
        for (DesktopDateField* field : {start, end})
          QObject::connect(field, &DesktopDateField::dateChosen, field, [field, refresh](QDate date) {
            field->setDate(date);
            refresh();
          });
        // Sets the button's first state: disabled without a current range.
        refresh();
        return new MDialog({.title = title, .content = content, .actions = std::move(actions), .width = 440},
                           route);
      },
      {},
      [chosen, done = std::move(done)](const QVariant& result) {
        // An invalid result means the dialog was cancelled or dismissed, and done gets nullopt.
        if (done) done(result.isValid() ? *chosen : std::nullopt);
      });
}

DesktopDateField::DesktopDateField(std::optional<QDate> date, bool readOnly, QWidget* parent)
    : MButton(MButtonKind::secondary, dateText(date), parent), date_(date) {
  // A read-only field is a disabled button, so the picker cannot be opened by mouse or keyboard.
  setEnabled(!readOnly);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The answer comes later, when the field may already be gone; the QPointer is null then and
    // the answer is dropped. A cancel emits nothing, and date_ stays as it is until someone calls
    // setDate.
    QPointer<DesktopDateField> self(this);
    picker_(this, date_, [self](std::optional<QDate> chosen) {
      if (self && chosen) Q_EMIT self->dateChosen(*chosen);
    });
  });
}

// Updates value and label without emitting dateChosen, so a listener can call it from that signal
// without starting a loop.
void DesktopDateField::setDate(std::optional<QDate> date) {
  date_ = date;
  setLabel(dateText(date));
}

DesktopTimeField::DesktopTimeField(QTime time, bool readOnly, QWidget* parent)
    : MButton(MButtonKind::secondary, formatTimeOfDay(time), parent), time_(time) {
  setEnabled(!readOnly);
  // Works as in DesktopDateField: time_ is read at the moment of the click, and the answer is
  // announced only if the field still exists and a time was picked.
  connect(this, &QAbstractButton::clicked, this, [this] {
    QPointer<DesktopTimeField> self(this);
    picker_(this, time_, [self](std::optional<QTime> chosen) {
      if (self && chosen) Q_EMIT self->timeChosen(*chosen);
    });
  });
}

// Emits nothing, so it can be called from a timeChosen handler.
void DesktopTimeField::setTime(QTime time) {
  time_ = time;
  setLabel(formatTimeOfDay(time));
}

// The option list of a zone field: a card in the window below the field.
class ZoneList final : public QWidget {
 public:
  // The parent is the window and not the field, so the list can reach beyond the field's edges. In
  // return the field has to close it.
  ZoneList(QWidget* window, std::vector<QString> options) : QWidget(window), options_(std::move(options)) {
    setObjectName(QStringLiteral("meeting-zone-options"));
    // Without tracking, move events arrive only while a button is held and the hover row would not
    // follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
  }
  const std::vector<QString>& options() const { return options_; }
  int highlighted() const { return highlighted_; }
  // Needs at least one option, since clamp requires its upper bound not to lie below 0, and needs
  // the final height, from which the visible rows are counted. Rows past either end stop there.
  // With 5 visible rows and first_ at 0, moving to row 5 sets first_ to 5 - 5 + 1 = 1.
  void setHighlighted(int row) {
    highlighted_ = std::clamp(row, 0, static_cast<int>(options_.size()) - 1);
    // Keep the highlighted row inside the visible rows.
    const int rows = height() / MeetingZoneField::kRowHeight;
    if (highlighted_ < first_) first_ = highlighted_;
    if (highlighted_ >= first_ + rows) first_ = highlighted_ - rows + 1;
    update();
  }
  // Gives an index into the whole list, scrolled rows included. It can lie past the last option,
  // so callers that use it as an index have to check it.
  int rowAt(QPoint point) const { return first_ + point.y() / MeetingZoneField::kRowHeight; }
  std::function<void(int)> onSelect;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MTokens tokens = MTokens::of(this);
    painter.setPen(QPen(tokens.line(), 1));
    painter.setBrush(tokens.surface());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kListRadius, kListRadius);
    const QFont font = kitFont(this, kZoneTextSize);
    const int rows = height() / MeetingZoneField::kRowHeight;
    // Draws only the rows that fit, starting at first_, and stops early when the options run out.
    for (int r = 0; r < rows && first_ + r < static_cast<int>(options_.size()); ++r) {
      const int i = first_ + r;
      const QRectF row(0, r * MeetingZoneField::kRowHeight, width(), MeetingZoneField::kRowHeight);
      painter.setPen(Qt::NoPen);
      if (i == hovered_) {
        painter.setBrush(tokens.hover());
        painter.drawRoundedRect(row, kRowRadius, kRowRadius);
      }
      // Drawn after the hover fill, so a row that is both hovered and highlighted shows both.
      if (i == highlighted_) {
        painter.setBrush(withOpacity(tokens.accent(), 0.12));
        painter.drawRoundedRect(row, kRowRadius, kRowRadius);
      }
      drawElidedLine(painter, row.adjusted(kRowPadX, 0, -kRowPadX, 0), options_[i], font, tokens.text());
    }
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    hovered_ = rowAt(event->position().toPoint());
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = -1;
    update();
  }
  void wheelEvent(QWheelEvent* event) override {
    const int rows = height() / MeetingZoneField::kRowHeight;
    // The highest first_ that still fills the list; 0 when all options fit, which keeps the clamp
    // bounds in order.
    const int last = std::max(0, static_cast<int>(options_.size()) - rows);
    // One wheel notch reports 120 units and moves one row. Turning up gives a positive delta,
    // hence the subtraction. The highlighted row stays where it is, even if it scrolls out of
    // view.
    first_ = std::clamp(first_ - event->angleDelta().y() / 120, 0, last);
    update();
  }
  void mousePressEvent(QMouseEvent* event) override {
    const int row = rowAt(event->position().toPoint());
    if (row >= 0 && row < static_cast<int>(options_.size()) && onSelect) onSelect(row);
  }

 private:
  std::vector<QString> options_;
  // The row that Enter takes, moved by the arrow keys and separate from the row under the pointer.
  int highlighted_ = 0;
  // -1 while the pointer is outside the list.
  int hovered_ = -1;
  // Index of the option in the top visible row.
  int first_ = 0;
};

MeetingZoneField::MeetingZoneField(const QString& timeZone, bool readOnly, QWidget* parent)
    : MeetingZoneField(timeZone, readOnly, i18n::meetingTimeZones(), parent) {}

MeetingZoneField::MeetingZoneField(const QString& timeZone, bool readOnly, std::span<const std::string> zones,
                                   QWidget* parent)
    : QWidget(parent), timeZone_(timeZone), readOnly_(readOnly), zones_(zones) {
  setObjectName(QStringLiteral("meeting-zone"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Each text change rebuilds the list. Enter takes the highlighted row; with no list open
  // highlighted() is -1, which select ignores.
  field_ = new MTextField({.text = timeZone,
                           .hint = text(l10n::tr("Zeitzone suchen")),
                           .onChanged = [this](const QString& typed) { refresh(typed); },
                           .onSubmitted = [this](const QString&) { select(highlighted()); },
                           .readOnly = readOnly,
                           .dense = true});
  layout->addWidget(field_);
  // Lets the field read arrows and Escape before the line edit does, while the focus stays in the
  // text.
  editor()->installEventFilter(this);
}

// The list is a child of the window and would outlive the field, with an onSelect that still
// points to it.
MeetingZoneField::~MeetingZoneField() { closeList(); }

QLineEdit* MeetingZoneField::editor() const { return qobject_cast<QLineEdit*>(field_->editor()); }

QWidget* MeetingZoneField::list() const { return list_; }

int MeetingZoneField::highlighted() const { return list_ == nullptr ? -1 : list_->highlighted(); }

// Finds the zones whose names contain the typed text, ignoring case and outer spaces and keeping
// the order of zones: "berl" finds Europe/Berlin. Read-only fields, blank text and text equal to
// the current zone give no options, so merely showing the value opens no list.
std::vector<QString> MeetingZoneField::options(std::span<const std::string> zones, const QString& current,
                                               bool readOnly, const QString& text) {
  if (readOnly || text == current) return {};
  const QString query = text.trimmed().toLower();
  if (query.isEmpty()) return {};
  std::vector<QString> found;
  for (const std::string& zone : zones) {
    const QString name = QString::fromStdString(zone);
    if (name.toLower().contains(query)) found.push_back(name);
  }
  return found;
}

// One row at least, even for a count of 0, and kMaxRows at most; further options are reached by
// scrolling.
int MeetingZoneField::listHeight(int count) {
  return std::clamp(count * kRowHeight, kRowHeight, kMaxRows * kRowHeight);
}

void MeetingZoneField::refresh(const QString& typed) {
  closeList();
  std::vector<QString> found = options(zones_, timeZone_, readOnly_, typed);
  if (found.empty()) return;
  // Counted before the vector is moved into the list.
  const int count = static_cast<int>(found.size());
  list_ = new ZoneList(window(), std::move(found));
  list_->onSelect = [this](int row) { select(row); };
  // The list is a child of the window, so the field's lower left corner has to be converted to
  // window coordinates.
  const QPoint below = mapTo(window(), QPoint(0, height()));
  // The geometry has to be set before setHighlighted, which works out the visible rows from the
  // height.
  list_->setGeometry(below.x(), below.y(), kListWidth, listHeight(count));
  list_->setHighlighted(0);
  list_->show();
  list_->raise();
}

// Ignores a missing list and rows outside it, so callers can pass -1 or an old index.
void MeetingZoneField::select(int row) {
  if (list_ == nullptr || row < 0 || row >= static_cast<int>(list_->options().size())) return;
  // Copied, because the text change below may run refresh, which replaces the list. closeList
  // comes after setText so that it also removes a list opened that way.
  const QString zone = list_->options()[row];
  editor()->setText(zone);
  closeList();
  Q_EMIT zoneChosen(zone);
}

// Does nothing without a list, so callers need no check. list_ is cleared at once, and from then
// on select and the event filter treat the list as gone.
void MeetingZoneField::closeList() {
  if (list_ == nullptr) return;
  // A click on the list closes it from inside its own event handler.
  list_->hide();
  list_->deleteLater();
  list_ = nullptr;
}

bool MeetingZoneField::eventFilter(QObject* watched, QEvent* event) {
  // Keys are taken only while the list is open. Otherwise Escape passes on and can close a
  // surrounding dialog.
  if (watched == editor() && list_ != nullptr) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
        // setHighlighted clamps the row, so Up on the first row and Down on the last stay there.
        list_->setHighlighted(list_->highlighted() + (key->key() == Qt::Key_Down ? 1 : -1));
        return true;
      }
      if (key->key() == Qt::Key_Escape) {
        closeList();
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      // A click on the list arrives before the focus leaves for good.
      QPointer<MeetingZoneField> self(this);
      QMetaObject::invokeMethod(
          this,
          [self] {
            // Looks at the focus again at this later point: if it has come back to the editor, the
            // list stays open.
            if (self && !self->editor()->hasFocus()) self->closeList();
          },
          Qt::QueuedConnection);
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qavro::ui
