/*
 * Builds one card with three rows from a meeting's JSON: time, participants and place. meetingView
 * works out the heading, zone and local times once, and the row builders combine that with the
 * state's flags to decide which controls appear. A control converts its Qt value to a plain type
 * and hands it to the matching action. The lambdas copy the actions and values they need, because
 * the state and actions passed in are gone by the time a control fires.
 */
#include "meeting_header.h"

#include "pane_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/tokens.h"
#include "vardle_editor_core/web_link.h"

namespace qavro::pane {

namespace {

// The parts of a Day convert only explicitly, and month and day convert to unsigned rather than
// int, hence the double casts.
QDate qdate(Day day) {
  return QDate(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
               static_cast<int>(static_cast<unsigned>(day.day())));
}
// Inverse of qdate. It does not check the date, so callers must pass a valid one: an invalid QDate
// reports 0 for year, month and day, which is no calendar day.
Day dayFromQDate(QDate date) {
  return Day{std::chrono::year(date.year()), std::chrono::month(static_cast<unsigned>(date.month())),
             std::chrono::day(static_cast<unsigned>(date.day()))};
}
// Keeps hour and minute only, the same precision the time fields report back.
QTime qtime(const i18n::WallClock& reading) {
  const auto [hour, minute] = hourMinute(reading);
  return QTime(hour, minute);
}

// A missing key, a null and a value of another type all read as an empty string. New meetings
// store location and url as null, so this is the normal case for them.
std::string stringAt(const Json& meeting, std::string_view key) {
  const Json* value = meeting.isObject() ? meeting.find(key) : nullptr;
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

class HeaderBox final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The parent paints before its children, so the card ends up behind the labels and fields.
  void paintEvent(QPaintEvent*) override { paintCard(*this, 8); }
};

// The muted colour comes from the palette's placeholder role instead of a fixed value, so it
// follows the palette in use.
QLabel* textLabel(const QString& value, QWidget* parent, bool muted = false) {
  auto* label = new QLabel(value, parent);
  if (muted) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// `key` may be null when the caller sets the object name itself, as the participant buttons do. An
// empty `action` gives a button that does nothing on click; the test is needed because calling an
// empty std::function throws.
ui::MButton* button(const QString& label, const char* key, bool enabled, std::function<void()> action,
                    QWidget* parent) {
  auto* made = new ui::MButton(ui::MButtonKind::plain, label, parent);
  if (key) made->setObjectName(key);
  made->setEnabled(enabled);
  QObject::connect(made, &QAbstractButton::clicked, made, [action = std::move(action)] {
    if (action) action();
  });
  return made;
}

// A single-line field of the header; its text goes to `changed` as typed.
ui::MTextField* field(const char* key, const QString& value, const QString& label, bool readOnly,
                      std::function<void(const std::string&)> changed, QWidget* parent) {
  ui::MTextField::Options options;
  options.text = value;
  options.hint = label;
  options.label = label;
  options.dense = true;
  options.readOnly = readOnly;
  // `changed` is called without a test, so callers must pass a non-empty function.
  options.onChanged = [changed = std::move(changed)](const QString& typed) { changed(typed.toStdString()); };
  auto* made = new ui::MTextField(options, parent);
  made->setObjectName(key);
  made->setFixedWidth(220);
  return made;
}

// Opens `value` only when it passes the web-link check; anything else stays
// plain text in its field.
void addLinkOpener(const std::string& value, const char* key, const MeetingHeaderActions& actions,
                   QHBoxLayout* row, QWidget* parent) {
  const std::optional<std::string> address = vardle::web_link::normalizeWebLink(value);
  if (!address || !actions.openWebLink) return;
  auto* open = new ui::MIconButton(ui::MIcon::outlined("open_in_new"), trq("Öffnen"), parent);
  open->setObjectName(key);
  // The button keeps the address as it was at build time. Typing in the field beside it changes
  // what opens only once the header has been built again.
  QObject::connect(open, &QAbstractButton::clicked, open,
                   [open = actions.openWebLink, address = *address] { open(address); });
  row->addWidget(open);
}

// Fills the time row in stages, each depending on the one before: a valid zone allows the date,
// the date is followed by a start field or the button that adds one, and a stored start allows the
// end controls.
void addWhenControls(const MeetingHeaderState& state, const MeetingView& view,
                     const MeetingHeaderActions& actions, QHBoxLayout* row, QWidget* parent) {
  const bool editable = !state.readOnly;
  // Local dates and times need a valid zone, so the row stops at the notice. The zone field sits
  // in another row and is still built, which is where a valid zone can be picked.
  if (!view.zoneValid) {
    row->addWidget(textLabel(trq("Zeitzone nicht verfügbar · gültige Zone auswählen"), parent, true));
    return;
  }
  auto* date = new ui::DesktopDateField(
      view.shownDate ? std::optional<QDate>(qdate(*view.shownDate)) : std::nullopt, state.readOnly, parent);
  date->setObjectName("meeting-date");
  QObject::connect(date, &ui::DesktopDateField::dateChosen, parent,
                   [change = actions.changeDate](QDate chosen) { change(dayFromQDate(chosen)); });
  row->addWidget(date);
  if (view.timed || state.addingStartTime) {
    row->addWidget(textLabel(trq("Beginn"), parent));
    // While a start is only being added there is no stored time to show, so the field begins at
    // the current time in the meeting's zone. That is just a proposal: setStartTime is called only
    // when a time is chosen.
    const i18n::WallClock shown = view.localStart.value_or(i18n::meetingLocalTime(state.now, view.zone));
    auto* start = new ui::DesktopTimeField(qtime(shown), state.readOnly, parent);
    start->setObjectName("meeting-start-time");
    QObject::connect(start, &ui::DesktopTimeField::timeChosen, parent,
                     [set = actions.setStartTime](QTime time) { set(time.hour(), time.minute()); });
    row->addWidget(start);
  } else {
    row->addWidget(
        button(trq("Uhrzeit ergänzen"), "meeting-add-start", editable, actions.addStartTime, parent));
  }
  // An end is offered only after a stored start. With addingStartTime set but no start stored yet,
  // the row ends here.
  if (!view.timed || !view.localStart) return;
  if (!view.localEnd && !state.addingEnd) {
    row->addWidget(button(trq("Ende ergänzen"), "meeting-add-end", editable, actions.addEnd, parent));
    return;
  }
  row->addWidget(textLabel(trq("Ende"), parent));
  auto* endDate = new ui::DesktopDateField(qdate(endDay(view, state.pendingEndDate)), state.readOnly, parent);
  endDate->setObjectName("meeting-end-date");
  QObject::connect(endDate, &ui::DesktopDateField::dateChosen, parent,
                   [set = actions.setEndDate](QDate chosen) { set(dayFromQDate(chosen)); });
  row->addWidget(endDate);
  // A missing end is proposed one hour after the start, so 14:30 gives 15:30. QTime wraps at
  // midnight, so 23:30 gives 00:30; the day is not carried here but comes from endDay.
  const QTime endTime = view.localEnd ? qtime(*view.localEnd) : qtime(*view.localStart).addSecs(3600);
  auto* end = new ui::DesktopTimeField(endTime, state.readOnly, parent);
  end->setObjectName("meeting-end-time");
  QObject::connect(end, &ui::DesktopTimeField::timeChosen, parent,
                   [set = actions.setEndTime](QTime time) { set(time.hour(), time.minute()); });
  row->addWidget(end);
  // An end that is still being added is not stored yet, so there is nothing to remove.
  if (view.localEnd)
    row->addWidget(button(trq("Ende entfernen"), "meeting-remove-end", editable, actions.removeEnd, parent));
}

void addParticipants(const MeetingHeaderState& state, const MeetingHeaderActions& actions, QHBoxLayout* row,
                     QWidget* parent) {
  row->setSpacing(8);
  row->addWidget(textLabel(trq("Teilnehmer"), parent, true));
  // A missing or non-array list yields no participant buttons, and entries that are not strings
  // are skipped; the button for adding a person follows in either case.
  const Json* ids = state.meeting.isObject() ? state.meeting.find("participantIds") : nullptr;
  if (ids != nullptr && ids->isArray()) {
    for (const Json& id : ids->asArray()) {
      if (!id.isString()) continue;
      // Without a name lookup the raw id is shown instead.
      const std::string name = actions.personName ? actions.personName(id.asString()) : id.asString();
      // The click handler copies the id because the JSON it comes from belongs to the builder's
      // state and does not outlive the build.
      auto* remove = button(
          q(name) + " ×", nullptr, !state.readOnly,
          [remove = actions.removeParticipant, id = id.asString()] { remove(id); }, parent);
      remove->setObjectName(q("meeting-participant-" + id.asString()));
      remove->setAccessibleName(q(l10n::tr("{0} aus Meeting entfernen", {name})));
      row->addWidget(remove);
    }
  }
  row->addWidget(button(trq("Person hinzufügen"), "meeting-add-participant",
                        !state.readOnly && bool(actions.chooseParticipant), actions.chooseParticipant,
                        parent));
  row->addStretch(1);
}

}  // namespace

// The actions behind the date, time, zone and text fields and removeParticipant are called without
// a test, so they must be set. removeEnd, addStartTime, addEnd, chooseParticipant, personName and
// openWebLink may be empty.
QWidget* buildMeetingHeaderWidget(MeetingHeaderState state, MeetingHeaderActions actions, QWidget* parent) {
  auto* box = new HeaderBox(parent);
  box->setObjectName("meeting-header");
  const MeetingView view = meetingView(state.meeting);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(6);

  auto* when = new QHBoxLayout();
  when->setSpacing(10);
  auto* heading = textLabel(q(view.heading()), box);
  heading->setObjectName("meeting-heading");
  when->addWidget(heading);
  addWhenControls(state, view, actions, when, box);
  when->addStretch(1);
  column->addLayout(when);

  auto* people = new QHBoxLayout();
  addParticipants(state, actions, people, box);
  column->addLayout(people);

  auto* place = new QHBoxLayout();
  place->setSpacing(10);
  auto* zone = new ui::MeetingZoneField(q(view.zone), state.readOnly, box);
  // The name carries both document id and zone, so a field built for another document or another
  // zone is named differently.
  zone->setObjectName(q("zone-" + state.documentId + "-" + view.zone));
  zone->setFixedWidth(220);
  QObject::connect(zone, &ui::MeetingZoneField::zoneChosen, box,
                   [change = actions.changeZone](const QString& chosen) { change(chosen.toStdString()); });
  place->addWidget(zone);
  const std::string location = stringAt(state.meeting, "location");
  // The key passed to changeField must match the one read by stringAt above, or the next build
  // would not show the typed text.
  place->addWidget(field(
      "meeting-location", q(location), trq("Ort"), state.readOnly,
      [change = actions.changeField](const std::string& typed) { change("location", typed); }, box));
  addLinkOpener(location, "meeting-location-open", actions, place, box);
  const std::string url = stringAt(state.meeting, "url");
  place->addWidget(field(
      "meeting-url", q(url), trq("Meeting-URL"), state.readOnly,
      [change = actions.changeField](const std::string& typed) { change("url", typed); }, box));
  addLinkOpener(url, "meeting-url-open", actions, place, box);
  place->addStretch(1);
  column->addLayout(place);
  return box;
}

}  // namespace qavro::pane
