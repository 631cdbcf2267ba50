/*
 * Asks the user for the details of a task: whether to complete open subtasks too, a subtask's
 * title, a reminder's time and a recurrence. Each function hands ui::showMDialog a builder for the
 * content and a callback that turns the closing result into the caller's type. Simple answers
 * travel in the closing QVariant itself. Reminder and recurrence put theirs into a shared optional
 * and close with `true`, so that the callback reads it only after a valid result. Input is checked
 * on the confirming click, and a dialog with unusable input stays open.
 */
#include "desktop_document_pane/task_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariant>
#include <memory>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"

namespace qavro::pane {

namespace chrono = std::chrono;

namespace {

// Plain text keeps inserted values, such as a zone name, from being read as markup. A width of 0
// leaves the height to the layout.
QLabel* dialogText(QWidget* place, const QString& text, int width = 0) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // Set before the height is measured below, which depends on the font.
  label->setFont(ui::kitFont(place, 14));
  // A wrapped text in a column of fixed width asks for the height of all its
  // lines (the card is sized from its content's size hint).
  if (width > 0) label->setMinimumHeight(label->heightForWidth(width));
  return label;
}

// The error line under a dialog's fields, hidden until it has a text.
QLabel* dialogErrorLine(QWidget* place, const char* key) {
  auto* line = dialogText(place, {});
  line->setObjectName(key);
  QPalette palette = line->palette();
  // Changes a copy of the palette, so only this line gets the error colour.
  palette.setColor(QPalette::WindowText, ui::MTokens::of(place).error());
  line->setPalette(palette);
  line->hide();
  return line;
}

// Both callers return straight after this, which leaves the dialog open for a correction.
void showErrorLine(QLabel* line, const QString& text) {
  line->setText(text);
  line->show();
}

// The chrono month and day convert only to unsigned, hence the second cast to the int that QDate
// takes.
QDate qdateOf(chrono::year_month_day day) {
  return QDate(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
               static_cast<int>(static_cast<unsigned>(day.day())));
}

// The way back from qdateOf. The date must be valid, so the caller tests for a missing one first.
chrono::year_month_day dayOf(QDate date) {
  return chrono::year(date.year()) / chrono::month(static_cast<unsigned>(date.month())) /
         chrono::day(static_cast<unsigned>(date.day()));
}

}  // namespace

// `done` gets true only from the confirming button, which closes with `true`; a result that is not
// valid counts as no.
void confirmCompleteWithChildren(QWidget* near, std::function<void(bool)> done) {
  ui::showMDialog(
      near,
      [](ui::DialogRoute& route) {
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
        cancel->setObjectName("complete-children-cancel");
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.requestClose(); });
        auto* all = new ui::MButton(ui::MButtonKind::primary, ui::trq("Alle erledigen"));
        all->setObjectName("complete-children-confirm");
        QObject::connect(all, &QAbstractButton::clicked, all, [&route] { route.requestClose(true); });
        auto* dialog = new ui::MDialog(
            {.title = ui::trq("Mit Unteraufgaben erledigen?"),
             .content = dialogText(&route, ui::trq("Alle offenen Unteraufgaben werden zusammen mit der "
                                                   "Elternaufgabe erledigt. Rückgängig stellt alle "
                                                   "Statuswerte wieder her.")),
             .actions = {cancel, all},
             .width = 440},
            route);
        dialog->setObjectName("complete-children-dialog");
        return dialog;
      },
      {}, [done](const QVariant& result) { done(result.isValid() && result.toBool()); });
}

// `done` gets the trimmed title, or nothing when the dialog closes without a valid result.
void askSubtaskTitle(QWidget* near, std::function<void(std::optional<std::string>)> done) {
  ui::showMDialog(
      near,
      [](ui::DialogRoute& route) {
        // The field and the button both keep a copy of `submit`; the QPointer turns null once the
        // route is gone, so a late call does nothing.
        QPointer<ui::DialogRoute> closer(&route);
        auto submit = [closer](const QString& text) {
          const QString trimmed = text.trimmed();
          // A title of spaces alone is ignored and the dialog stays open.
          if (closer && !trimmed.isEmpty()) closer->requestClose(trimmed);
        };
        // Enter in the field and the create button go through the same `submit`, so both trim and
        // test alike.
        auto* field = new ui::MTextField({.hint = ui::trq("Was ist zu erledigen?"),
                                          .autofocus = true,
                                          .onSubmitted = submit,
                                          .maxLength = kSubtaskTitleLimit});
        field->setObjectName("new-subtask-title");
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
        cancel->setObjectName("new-subtask-cancel");
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.requestClose(); });
        auto* create = new ui::MButton(ui::MButtonKind::primary, ui::trq("Erstellen"));
        create->setObjectName("new-subtask-create");
        QObject::connect(create, &QAbstractButton::clicked, create,
                         [field, submit] { submit(field->text()); });
        auto* dialog = new ui::MDialog({.title = ui::trq("Unteraufgabe hinzufügen"),
                                        .content = field,
                                        .actions = {cancel, create},
                                        .width = 440},
                                       route);
        dialog->setObjectName("new-subtask-dialog");
        return dialog;
      },
      {},
      [done](const QVariant& result) {
        done(result.isValid() ? std::optional<std::string>(result.toString().toStdString()) : std::nullopt);
      });
}

// A local time skipped when the clocks go forward has no instant, and one repeated when they go
// back has two, as 02:30 in Europe/Berlin on those nights. Only a reading with exactly one instant
// is accepted, so nothing is picked silently.
std::optional<i18n::Instant> reminderInstantFor(const i18n::WallClock& reading, const std::string& zone) {
  const std::vector<i18n::Instant> instants = i18n::meetingInstantsForLocal(reading, zone);
  if (instants.size() != 1) return std::nullopt;
  return instants.front();
}

void askReminderInstant(QWidget* near, const std::string& zone, const i18n::WallClock& initial,
                        std::function<void(std::optional<i18n::Instant>)> done) {
  // Carries the instant from the add button to the closing callback, and outlives the builder
  // because the lambdas share it.
  const auto shared = std::make_shared<std::optional<i18n::Instant>>();
  ui::showMDialog(
      near,
      [zone, initial, shared](ui::DialogRoute& route) {
        const auto reading = initial.reading();
        // Splits the reading into a date and the minutes since midnight: 14:30 leaves 870 minutes,
        // which hh_mm_ss takes apart into 14 and 30.
        const auto day = chrono::floor<chrono::days>(reading);
        const chrono::hh_mm_ss<chrono::minutes> time(reading - day);
        auto* content = new QWidget;
        // The same width is given to the long text below, whose minimum height is measured for it;
        // change both together.
        content->setFixedWidth(350);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        column->addWidget(dialogText(&route, ui::trq("Uhrzeit in {0}", {zone})));
        auto* fields = new QHBoxLayout;
        auto* date = new ui::DesktopDateField(qdateOf(chrono::year_month_day(day)), false);
        date->setObjectName("reminder-date");
        // The choice is written back into the field, because the add button reads the date from
        // there.
        QObject::connect(date, &ui::DesktopDateField::dateChosen, date,
                         [date](QDate chosen) { date->setDate(chosen); });
        auto* clock = new ui::DesktopTimeField(
            QTime(static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count())), false);
        clock->setObjectName("reminder-time");
        QObject::connect(clock, &ui::DesktopTimeField::timeChosen, clock,
                         [clock](QTime chosen) { clock->setTime(chosen); });
        fields->addWidget(date, 1);
        fields->addWidget(clock, 1);
        column->addLayout(fields);
        column->addWidget(dialogText(
            &route,
            ui::trq("Bei laufender App und nach dem Fortsetzen wird die Erinnerung geprüft. Systemhinweise "
                    "hängen von den Betriebssystemrechten ab. Bei beendetem Prozess oder ausgeschaltetem "
                    "Gerät ist die Zustellung nicht garantiert."),
            350));
        QLabel* error = dialogErrorLine(&route, "reminder-error");
        column->addWidget(error);
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
        cancel->setObjectName("reminder-cancel");
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.requestClose(); });
        auto* add = new ui::MButton(ui::MButtonKind::primary, ui::trq("Hinzufügen"));
        add->setObjectName("reminder-add");
        // The handler uses the fields as they stand at the click. They are captured as plain
        // pointers and belong to the same dialog content as the button.
        QObject::connect(add, &QAbstractButton::clicked, add, [&route, date, clock, error, zone, shared] {
          // Without a date the click has no effect.
          if (!date->date()) return;
          // The fields are read as wall clock time in `zone`, the zone named above them, not in
          // that of the computer.
          const i18n::WallClock reading(dayOf(*date->date()), chrono::hours(clock->time().hour()),
                                        chrono::minutes(clock->time().minute()));
          std::optional<i18n::Instant> instant;
          // An exception must not leave a Qt slot, so a failed lookup is treated like a time
          // without a single instant and ends at the error line.
          try {
            instant = reminderInstantFor(reading, zone);
          } catch (const std::exception&) {
            instant.reset();
          }
          if (!instant)
            return showErrorLine(
                error, ui::trq("Diese lokale Uhrzeit ist wegen der Zeitumstellung nicht eindeutig."));
          *shared = instant;
          // Comes after the instant is stored, as the closing callback reads `shared` once the
          // result is valid.
          route.requestClose(true);
        });
        auto* dialog = new ui::MDialog({.title = ui::trq("Erinnerung hinzufügen"),
                                        .content = content,
                                        .actions = {cancel, add},
                                        .width = 440},
                                       route);
        dialog->setObjectName("reminder-dialog");
        return dialog;
      },
      {}, [done, shared](const QVariant& result) { done(result.isValid() ? *shared : std::nullopt); });
}

// Reads a whole number from 1 to 365, with spaces around it allowed. " 014 " gives 14, while "0",
// "366" and "+5" give nothing.
std::optional<int> recurrenceInterval(const QString& text) {
  const QString trimmed = text.trimmed();
  // With at most three digits the value stays below 1000, so the sum in the loop cannot overflow.
  if (trimmed.isEmpty() || trimmed.size() > 3) return std::nullopt;
  int value = 0;
  for (const QChar c : trimmed) {
    // Compares with the ASCII digits on purpose: QChar::isDigit would also accept digits of other
    // scripts, for which subtracting '0' gives no digit value.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    // "365" builds up as 3, 36, 365.
    value = value * 10 + (c.unicode() - '0');
  }
  if (value < 1 || value > 365) return std::nullopt;
  return value;
}

// There are three outcomes: nothing when the dialog is left without a valid result, a choice with
// `enabled` false for stopping, and a full choice for saving.
void askRecurrence(QWidget* near, RecurrenceDialogInput input,
                   std::function<void(std::optional<RecurrenceChoice>)> done) {
  const auto shared = std::make_shared<std::optional<RecurrenceChoice>>();
  ui::showMDialog(
      near,
      [input, shared](ui::DialogRoute& route) {
        auto* content = new QWidget;
        // Matches the width passed with the text below, so that its wrapped lines get enough
        // height.
        content->setFixedWidth(330);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        column->addWidget(dialogText(&route, ui::trq("Nächste Aufgabe beim Erledigen erzeugen."), 330));
        // The first string of each option is what goes into the result as its frequency; the
        // translated label is only for show.
        auto* frequency =
            new ui::MSelect({{QStringLiteral("daily"), ui::trq("Täglich"), "recurrence-daily"},
                             {QStringLiteral("weekly"), ui::trq("Wöchentlich"), "recurrence-weekly"},
                             {QStringLiteral("monthly"), ui::trq("Monatlich"), "recurrence-monthly"}});
        frequency->setObjectName("recurrence-frequency");
        frequency->setValue(QString::fromStdString(input.frequency));
        QObject::connect(frequency, &ui::MSelect::chosen, frequency, [frequency](const QVariant& value) {
          // An invalid value is dropped, so the former frequency stays selected.
          if (value.isValid()) frequency->setValue(value);
        });
        column->addWidget(frequency);
        auto* interval = new ui::MTextField(
            {.text = input.interval, .hint = ui::trq("Intervall"), .label = ui::trq("Intervall")});
        interval->setObjectName("recurrence-interval");
        // Only a hint for input methods; other characters can still arrive and are rejected by
        // recurrenceInterval on saving.
        interval->editor()->setInputMethodHints(Qt::ImhDigitsOnly);
        column->addWidget(interval);
        // Names the zone in which the anchor date is meant; the choice itself carries the date
        // alone.
        column->addWidget(dialogText(&route, ui::trq("Ankerdatum · {0}", {input.zone})));
        auto* anchor = new ui::DesktopDateField(input.anchor, false);
        anchor->setObjectName("recurrence-anchor");
        // Written back as in the reminder dialog, since saving reads anchor->date().
        QObject::connect(anchor, &ui::DesktopDateField::dateChosen, anchor,
                         [anchor](QDate chosen) { anchor->setDate(chosen); });
        column->addWidget(anchor);
        QLabel* error = dialogErrorLine(&route, "recurrence-error");
        column->addWidget(error);

        std::vector<QWidget*> actions;
        // The button for stopping exists only when the caller allows it, and then stands before
        // the other two.
        if (input.canStop) {
          auto* stop = new ui::MButton(ui::MButtonKind::plain, ui::trq("Wiederholung stoppen"));
          stop->setObjectName("recurrence-stop");
          QObject::connect(stop, &QAbstractButton::clicked, stop, [&route, shared] {
            *shared = RecurrenceChoice{.enabled = false};
            // Stopping also closes with `true`: without a valid result the callback would report
            // nothing instead of the choice with `enabled` false.
            route.requestClose(true);
          });
          actions.push_back(stop);
        }
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
        cancel->setObjectName("recurrence-cancel");
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.requestClose(); });
        actions.push_back(cancel);
        auto* save = new ui::MButton(ui::MButtonKind::primary, ui::trq("Speichern"));
        save->setObjectName("recurrence-save");
        QObject::connect(
            save, &QAbstractButton::clicked, save, [&route, frequency, interval, anchor, error, shared] {
              // The text is parsed only here, so half-typed numbers raise no error while the user
              // is still writing.
              const std::optional<int> every = recurrenceInterval(interval->text());
              if (!every || !anchor->date())
                return showErrorLine(error, ui::trq("Intervall muss zwischen 1 und 365 liegen."));
              *shared = RecurrenceChoice{.enabled = true,
                                         .frequency = frequency->value().toString().toStdString(),
                                         .interval = *every,
                                         .anchorDate = anchor->date()->toString(Qt::ISODate).toStdString()};
              // The choice is complete before this call, with the anchor as an ISO date and the
              // interval already within its range.
              route.requestClose(true);
            });
        actions.push_back(save);
        auto* dialog = new ui::MDialog(
            {.title = ui::trq("Wiederholung"), .content = content, .actions = actions, .width = 440}, route);
        dialog->setObjectName("recurrence-dialog");
        return dialog;
      },
      {}, [done, shared](const QVariant& result) { done(result.isValid() ? *shared : std::nullopt); });
}

}  // namespace qavro::pane
