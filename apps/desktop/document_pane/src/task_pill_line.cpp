/*
 * Turns one task's JSON and its callbacks into a row of pills, with the menus that edit the task.
 * TaskModel takes a TaskAccessory and keeps checked copies of the task's fields, from which it
 * derives labels, menu entries and the next list of assignees. TaskPillLine pulls an accessory
 * from its source on refresh(), puts a new model in place and rebuilds the row of chips when the
 * shown data differ. A tap opens a menu whose chosen value goes back through the model's
 * callbacks; the line itself changes no task data, so an edit becomes visible at a later
 * refresh().
 */
#include "desktop_document_pane/task_pill_line.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>

#include "desktop_document_pane/editor_commands.h"
#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_i18n/meeting_time.h"
#include "desktop_tasks/task_labels.h"
#include "desktop_tasks/task_views.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/task_pill_chip.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "vardle_domain/iso8601.h"

namespace qavro::pane {

using vardle::Json;
namespace chrono = std::chrono;

namespace {

// The stored status values, in the order in which editMenu lists them. Each string is used for the
// label, the icon, the checked mark and the value that chooseEdit hands to onStatus, so a change
// here changes what gets written.
constexpr const char* kTaskStatuses[] = {"todo", "in_progress", "blocked", "done", "cancelled"};

QString qs(const std::string& text) { return QString::fromStdString(text); }

const Json& fieldOf(const vardle::JsonObject& task, std::string_view key) { return task.get(key); }

// A value of another type, a number or null for instance, counts as missing and gives the
// fallback, so callers need no type check of their own.
std::string textOr(const Json& value, std::string fallback) {
  return value.isString() ? value.asString() : fallback;
}

ui::MIcon pillStatusIcon(const std::string& status) {
  if (status == "in_progress") return ui::MIcon::outlined("timelapse");
  if (status == "blocked") return ui::MIcon::outlined("block");
  if (status == "done") return ui::MIcon::outlined("check_circle");
  if (status == "cancelled") return ui::MIcon::outlined("cancel");
  return ui::MIcon::outlined("radio_button_unchecked");
}

// The calendar day depends on the zone: 23:30 UTC on 1 April is already 2 April on a device at
// UTC+2. The short due label is worded against this day.
chrono::year_month_day todayOnDevice(vardle::worker::Instant now) {
  return i18n::systemLocalZone().toLocal(now).date();
}

}  // namespace

// Reads the fields by type, so that the other methods can rely on them: a due or recurrence that
// is no object stays null, and array entries of the wrong type are dropped. The reference is taken
// from accessory_, not from the parameter, because the parameter has been moved from by then.
TaskModel::TaskModel(TaskAccessory accessory) : accessory_(std::move(accessory)) {
  const vardle::JsonObject& task = accessory_.task;
  if (const Json& due = fieldOf(task, "due"); due.isObject()) due_ = due;
  status_ = textOr(fieldOf(task, "status"), "todo");
  priority_ = textOr(fieldOf(task, "priority"), "none");
  if (const Json& recurrence = fieldOf(task, "recurrence"); recurrence.isObject()) recurrence_ = recurrence;
  if (const Json& reminders = fieldOf(task, "reminders"); reminders.isArray())
    for (const Json& reminder : reminders.asArray())
      if (reminder.isObject()) reminders_.push_back(reminder);
  if (const Json& ids = fieldOf(task, "assigneeIds"); ids.isArray())
    for (const Json& id : ids.asArray())
      if (id.isString()) assigneeIds_.push_back(id.asString());
}

// Closed covers both ends of a task. TaskPillLine::build uses this to mute the status pill and to
// leave out the others.
bool TaskModel::closed() const { return status_ == "done" || status_ == "cancelled"; }

bool TaskModel::overdue(vardle::worker::Instant now) const {
  try {
    return tasks::taskIsOverdue(due_, Json(status_), now);
  } catch (const i18n::UnknownTimeZoneError&) {
    return false;  // a due in a zone this machine lacks is not judged
  }
}

// An object alone is not enough: recurrenceAfter keeps a stopped rule with "enabled" set to false.
// A missing flag or one that is no boolean also counts as not recurring.
bool TaskModel::recurring() const {
  const Json* enabled = recurrence_.isObject() ? recurrence_.find("enabled") : nullptr;
  return enabled && enabled->isBool() && enabled->asBool();
}

// A missing frequency and one outside the three known values both read as "unbekannt", so the
// label is not empty even for a damaged rule.
std::string TaskModel::frequencyLabel() const {
  const Json* frequency = recurrence_.isObject() ? recurrence_.find("frequency") : nullptr;
  const std::string value = frequency && frequency->isString() ? frequency->asString() : "";
  if (value == "daily") return l10n::tr("täglich");
  if (value == "weekly") return l10n::tr("wöchentlich");
  if (value == "monthly") return l10n::tr("monatlich");
  return l10n::tr("unbekannt");
}

// Covers two cases with one text: the accessory has no name lookup, or the lookup does not know
// the id. peopleSemantic and the avatars of the people pill both resolve names here.
std::string TaskModel::nameOf(const std::string& personId) const {
  const std::optional<std::string> name =
      accessory_.personName ? accessory_.personName(personId) : std::nullopt;
  return name ? *name : l10n::tr("Person nicht verfügbar");
}

std::string TaskModel::peopleSemantic() const {
  if (assigneeIds_.empty()) return l10n::tr("Niemand zugewiesen");
  std::string names;
  for (const std::string& id : assigneeIds_) {
    if (!names.empty()) names += ", ";
    names += nameOf(id);
  }
  return l10n::tr("Zuständig: {0}", {names});
}

// Used for the accessible name of the due pill. A due without a label leaves the placeholder empty
// instead of failing.
std::string TaskModel::dueSemantic(vardle::worker::Instant now) const {
  const std::string label = tasks::taskDueLabel(due_).value_or("");
  return overdue(now) ? l10n::tr("Aufgabe überfällig: {0}", {label})
                      : l10n::tr("Aufgabe fällig: {0}", {label});
}

// Shows the reminder's instant as a wall clock time. The zone comes from the recurrence, then from
// the due, then from the device; a zone this machine does not know also falls back to the device.
// With a due in America/New_York, 2026-03-30T13:00:00Z reads as 09:00. Text that cannot be read as
// an instant is shown as it was stored.
std::string TaskModel::reminderLabel(const Json& reminder) const {
  const Json* at = reminder.isObject() ? reminder.find("at") : nullptr;
  const std::string text = at && at->isString() ? at->asString() : "";
  std::string shown = text;
  if (const auto instant = vardle::iso8601::readLenientInstant(text)) {
    // The cast brings the parsed time to the resolution of Instant and cuts off anything finer.
    const auto point = chrono::time_point_cast<vardle::worker::Instant::duration>(*instant);
    const std::optional<std::string> zone = dueZoneOf(recurrence_) ? dueZoneOf(recurrence_) : dueZoneOf(due_);
    try {
      if (zone) {
        const i18n::WallClock local = i18n::meetingLocalTime(vardle::worker::Instant(point), *zone);
        shown = i18n::formatDateTime(local.asUtcMarked());
      } else {
        shown = i18n::formatDateTime(i18n::systemLocalZone().toLocal(vardle::worker::Instant(point)));
      }
    } catch (const i18n::UnknownTimeZoneError&) {
      shown = i18n::formatDateTime(i18n::systemLocalZone().toLocal(vardle::worker::Instant(point)));
    }
  }
  return l10n::tr("Erinnerung · {0}", {shown});
}

// Builds the menu behind the status pill. The values form a private vocabulary with chooseEdit: a
// new entry here does nothing until a branch there handles its value. Entries that make no sense
// for the present task, such as removing a due that is not set, are left out.
ui::MMenuEntries TaskModel::editMenu() const {
  ui::MMenuEntries entries;
  for (const char* status : kTaskStatuses)
    entries.emplace_back(ui::MMenuItem{.value = QStringLiteral("status:") + status,
                                       .label = qs(tasks::taskStatusLabel(status)),
                                       .icon = pillStatusIcon(status),
                                       .checked = status_ == status,
                                       .key = QStringLiteral("task-menu-status-") + status});
  entries.emplace_back(ui::MMenuDivider{});
  entries.emplace_back(
      ui::MMenuItem{.value = QStringLiteral("due"),
                    .label = qs(l10n::tr(due_.isNull() ? "Fälligkeit setzen…" : "Fälligkeit ändern…")),
                    .icon = ui::MIcon::outlined("event"),
                    .key = QStringLiteral("task-menu-due")});
  if (!due_.isNull())
    entries.emplace_back(ui::MMenuItem{.value = QStringLiteral("noDue"),
                                       .label = qs(l10n::tr("Fälligkeit entfernen")),
                                       .key = QStringLiteral("task-menu-noDue")});
  entries.emplace_back(ui::MMenuItem{.value = QStringLiteral("priority"),
                                     .label = qs(l10n::tr("Priorität…")),
                                     .icon = ui::MIcon::outlined("outlined_flag"),
                                     .key = QStringLiteral("task-menu-priority")});
  entries.emplace_back(ui::MMenuItem{.value = QStringLiteral("people"),
                                     .label = qs(l10n::tr("Zuständigkeit…")),
                                     .icon = ui::MIcon::outlined("person"),
                                     .key = QStringLiteral("task-menu-people")});
  entries.emplace_back(ui::MMenuDivider{});
  entries.emplace_back(ui::MMenuItem{.value = QStringLiteral("child"),
                                     .label = qs(l10n::tr("Unteraufgabe hinzufügen")),
                                     .icon = ui::MIcon::outlined("subdirectory_arrow_right"),
                                     .key = QStringLiteral("task-menu-child")});
  // With no open subtask this would do the same as choosing the status "done", so the entry is
  // left out.
  if (accessory_.openSubtasks > 0)
    entries.emplace_back(ui::MMenuItem{.value = QStringLiteral("completeAll"),
                                       .label = qs(l10n::tr("Mit Unteraufgaben erledigen…")),
                                       .key = QStringLiteral("task-menu-completeAll")});
  entries.emplace_back(ui::MMenuItem{
      .value = QStringLiteral("recurrence"),
      .label =
          qs(recurring() ? l10n::tr("Wiederholung: {0}", {frequencyLabel()}) : l10n::tr("Wiederholung…")),
      .icon = ui::MIcon::outlined("repeat"),
      .key = QStringLiteral("task-menu-recurrence")});
  entries.emplace_back(ui::MMenuItem{.value = QStringLiteral("reminder"),
                                     .label = qs(l10n::tr("Erinnerung hinzufügen")),
                                     .icon = ui::MIcon::outlined("notifications"),
                                     .key = QStringLiteral("task-menu-reminder")});
  // The counter feeds the keys, which follow the list order: task-menu-remove-0, then -1. The
  // value carries the reminder's id instead, so a choice still names the right reminder if the
  // list has shifted in the meantime.
  int index = 0;
  for (const Json& reminder : reminders_) {
    const Json* id = reminder.find("id");
    const std::string reminderId = id && id->isString() ? id->asString() : "";
    entries.emplace_back(
        ui::MMenuItem{.value = QStringLiteral("remove:") + qs(reminderId),
                      .label = qs(l10n::tr("Erinnerung entfernen: {0}", {reminderLabel(reminder)})),
                      .key = QStringLiteral("task-menu-remove-%1").arg(index++)});
  }
  // With results but no callback the entry stays visible, disabled and with a line saying why;
  // without results there is no entry at all.
  if (accessory_.resultBlocks > 0) {
    entries.emplace_back(ui::MMenuDivider{});
    entries.emplace_back(
        ui::MMenuItem{.value = QStringLiteral("result"),
                      .label = qs(l10n::tr("Ergebnis als Wissen ablegen")),
                      .icon = ui::MIcon::outlined("north_east"),
                      .detail = accessory_.onExtractResult
                                    ? QString()
                                    : qs(l10n::tr("Ergebnisse lassen sich hier noch nicht ablegen.")),
                      .enabled = static_cast<bool>(accessory_.onExtractResult),
                      .key = QStringLiteral("task-menu-result")});
  }
  return entries;
}

// The value is the stored priority and the label its translation key. A priority outside these
// four leaves every entry unchecked.
ui::MMenuEntries TaskModel::priorityMenu() const {
  struct Choice {
    const char* value;
    const char* label;
    ui::MIcon icon;
  };
  const Choice choices[] = {{"high", "Hoch", ui::MIcon::rounded("flag")},
                            {"normal", "Normal", ui::MIcon::outlined("outlined_flag")},
                            {"low", "Niedrig", ui::MIcon::outlined("outlined_flag")},
                            {"none", "Keine Priorität", ui::MIcon::outlined("tour")}};
  ui::MMenuEntries entries;
  for (const Choice& choice : choices)
    entries.emplace_back(ui::MMenuItem{.value = QString::fromUtf8(choice.value),
                                       .label = qs(l10n::tr(choice.label)),
                                       .icon = choice.icon,
                                       .checked = priority_ == choice.value,
                                       .key = QStringLiteral("task-priority-menu-") + choice.value});
  return entries;
}

// The first entry carries an empty value, which assigneesAfter reads as "remove everyone". The
// others carry a person's id, and the check marks show who is assigned now.
ui::MMenuEntries TaskModel::peopleMenu() const {
  ui::MMenuEntries entries;
  entries.emplace_back(ui::MMenuItem{.value = QString(),
                                     .label = qs(l10n::tr("Niemand zugewiesen")),
                                     .key = QStringLiteral("task-people-menu-none")});
  if (accessory_.peopleNames)
    for (const auto& [id, name] : accessory_.peopleNames())
      entries.emplace_back(ui::MMenuItem{
          .value = qs(id),
          .label = qs(name),
          .icon = ui::MIcon::outlined("person"),
          .checked = std::find(assigneeIds_.begin(), assigneeIds_.end(), id) != assigneeIds_.end(),
          .key = QStringLiteral("task-people-menu-") + qs(id)});
  return entries;
}

// Treats a choice as a toggle and returns the whole new list. With {a, b} assigned, choosing b
// gives {a}, choosing c gives {a, b, c}, and the empty choice gives an empty list.
std::vector<std::string> TaskModel::assigneesAfter(const std::string& chosen) const {
  std::vector<std::string> ids;
  if (!chosen.empty()) {
    ids = assigneeIds_;
    if (const auto it = std::find(ids.begin(), ids.end(), chosen); it != ids.end())
      ids.erase(it);
    else
      ids.push_back(chosen);
  }
  // Sorting makes the stored list independent of the order of the clicks, so the same people give
  // the same value.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// ---------------------------------------------------------------------------

TaskPillLine::TaskPillLine(Source source, std::function<vardle::worker::Instant()> now, PickDate pickDate,
                           QWidget* parent)
    : QWidget(parent), source_(std::move(source)), now_(std::move(now)), pickDate_(std::move(pickDate)) {
  // This outer layout holds just the current row. build() casts layout() back to QHBoxLayout, so
  // its type must not change here alone.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 1, 0, 0);
  layout->setSpacing(0);
  // The pills wrap to further rows in the width the editor gives the line.
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Builds the first row, so source_ and now_ must already be callable when the line is
  // constructed.
  refresh();
}

TaskPillLine::~TaskPillLine() = default;

// Called whenever the task may have changed. It compares a snapshot of the visible data with the
// last one, which keeps the chips, and a menu anchored to one of them, alive through edits that do
// not concern this task.
void TaskPillLine::refresh() {
  TaskAccessory accessory = source_();
  // What the pills show; the line is built again only when it changed.
  const Json shown = Json::object({{"task", Json(accessory.task)},
                                   {"readOnly", Json(accessory.readOnly)},
                                   {"open", Json(accessory.openSubtasks)},
                                   {"results", Json(accessory.resultBlocks)}});
  // The model is replaced before the comparison, so that an unchanged row still works with the
  // newest callbacks and names. The accessory is moved here; the snapshot above has to be taken
  // first.
  model_.emplace(std::move(accessory));
  // row_ is tested too, because the first call must build whatever shown_ holds.
  if (row_ && shown == shown_) return;
  shown_ = shown;
  build();
}

QWidget* TaskPillLine::addPill(QWidget* chip) {
  row_->layout()->addWidget(chip);
  return chip;
}

// Replaces the whole row by a new one made from model_, which refresh() must have set. builds_
// counts these replacements.
void TaskPillLine::build() {
  ++builds_;
  if (row_) {
    // The old row is hidden at once but deleted later: a rebuild can be started by the tap of a
    // chip in that very row, and deleting it here would destroy the widget whose handler is still
    // running.
    row_->hide();
    row_->deleteLater();
  }
  row_ = new QWidget(this);
  row_->setObjectName(QStringLiteral("task-accessory-") + qs(model_->accessory().taskId));
  // The layout installs itself on row_, its parent, which is why the pointer is not kept; addPill
  // finds it again through row_->layout().
  new ui::EndFlowLayout(4, 3, row_);
  static_cast<QHBoxLayout*>(layout())->addWidget(row_);

  const TaskModel& model = *model_;
  const std::string& id = model.accessory().taskId;
  const bool editable = !model.accessory().readOnly;
  const ui::MTokens tokens = ui::MTokens::of(this);
  const vardle::worker::Instant now = now_();
  // Taps and avatar lookups can be called after the line is gone, so they hold a guarded pointer
  // instead of this.
  QPointer<TaskPillLine> self(this);
  // Makes a tap handler from one of the open... methods, which gets the tapped chip as the anchor
  // of its menu or picker. A read-only line passes nullptr instead, so its pills show the same
  // data but do not react.
  auto tap = [self](void (TaskPillLine::*open)(QWidget*)) -> std::function<void(ui::TaskPillChip&)> {
    return [self, open](ui::TaskPillChip& chip) {
      if (self) (self.data()->*open)(&chip);
    };
  };

  const std::string statusLabel = tasks::taskStatusLabel(model.status());
  auto* status = new ui::TaskPillChip(ui::TaskPillSpec{
      .icon = pillStatusIcon(model.status()),
      .label = qs(statusLabel),
      .color = ui::taskStatusColor(tokens, model.status()),
      .semanticLabel = qs(editable ? l10n::tr("Status: {0}. Aufgabe bearbeiten", {statusLabel})
                                   : l10n::tr("Status: {0}", {statusLabel})),
      .onTap = editable ? tap(&TaskPillLine::openEditMenu) : nullptr,
      .subtle = model.closed(),
      .trailingIcon = editable ? ui::MIcon::outlined("expand_more") : ui::MIcon{}});
  status->setObjectName(QStringLiteral("task-status-") + qs(id));
  addPill(status);
  // A finished or cancelled task shows its status pill alone; due, priority, people and the rest
  // matter for open tasks.
  if (model.closed()) return;

  if (!model.due().isNull()) {
    const bool overdue = model.overdue(now);
    auto* due = new ui::TaskPillChip(
        ui::TaskPillSpec{.icon = ui::MIcon::outlined(overdue ? "error_outline" : "event"),
                         .label = qs(tasks::taskDueShort(model.due(), todayOnDevice(now))),
                         .color = overdue ? std::optional<QColor>(tokens.error()) : std::nullopt,
                         .semanticLabel = qs(model.dueSemantic(now)),
                         .onTap = editable ? tap(&TaskPillLine::editDue) : nullptr});
    due->setObjectName(QStringLiteral("task-due-") + qs(id));
    addPill(due);
  }
  // The other priorities have no pill. They are set through the priority entry of the edit menu,
  // since there is no chip to tap for them.
  if (model.priority() == "high") {
    auto* priority = new ui::TaskPillChip(
        ui::TaskPillSpec{.icon = ui::MIcon::rounded("flag"),
                         .label = qs(l10n::tr("Hoch")),
                         .color = tokens.error(),
                         .semanticLabel = qs(l10n::tr("Priorität: Hoch")),
                         .onTap = editable ? tap(&TaskPillLine::openPriorityMenu) : nullptr});
    priority->setObjectName(QStringLiteral("task-priority-") + qs(id));
    addPill(priority);
  }
  if (model.accessory().openSubtasks > 0)
    addPill(new ui::TaskPillChip(ui::TaskPillSpec{
        .icon = ui::MIcon::outlined("account_tree"),
        .label = QString::number(model.accessory().openSubtasks),
        .semanticLabel =
            qs(l10n::tr("{0} offene Unteraufgaben", {std::to_string(model.accessory().openSubtasks)}))}));
  // The chip is shown for a running rule even when the line is read-only or onRecurrence is
  // missing; it then has an empty handler and only informs.
  if (model.recurring()) {
    std::function<void(ui::TaskPillChip&)> onTap;
    if (editable && model.accessory().onRecurrence)
      onTap = [run = model.accessory().onRecurrence](ui::TaskPillChip&) { run(); };
    auto* recurrence = new ui::TaskPillChip(
        ui::TaskPillSpec{.icon = ui::MIcon::outlined("repeat"),
                         .semanticLabel = qs(l10n::tr("Wiederholung: {0}", {model.frequencyLabel()})),
                         .onTap = std::move(onTap)});
    recurrence->setObjectName(QStringLiteral("task-recurrence-") + qs(id));
    addPill(recurrence);
  }
  // One chip stands for all reminders. Its tap opens the edit menu, where each reminder has its
  // own entry for removal.
  if (!model.reminders().empty()) {
    auto* reminders = new ui::TaskPillChip(
        ui::TaskPillSpec{.icon = ui::MIcon::outlined("notifications"),
                         .semanticLabel = qs(l10n::tr("Erinnerung gesetzt")),
                         .onTap = editable ? tap(&TaskPillLine::openEditMenu) : nullptr});
    reminders->setObjectName(QStringLiteral("task-reminders-") + qs(id));
    addPill(reminders);
  }
  if (!model.assigneeIds().empty()) {
    auto* people = new ui::TaskPillChip(ui::TaskPillSpec{
        .semanticLabel = qs(model.peopleSemantic()),
        .onTap = editable ? tap(&TaskPillLine::openPeopleMenu) : nullptr,
        .avatars = ui::TaskAvatars{model.assigneeIds(),
                                   [self](const std::string& personId) {
                                     // Names are looked up through the model of the moment, not
                                     // the one the chip was built with, so a refresh that kept the
                                     // row still supplies its newer lookup.
                                     return self ? self->model().nameOf(personId) : std::string();
                                   }},
        .subtle = true});
    people->setObjectName(QStringLiteral("task-assignees-") + qs(id));
    addPill(people);
  }
  row_->show();
}

// Opens the menu at the tapped chip with the current status preselected. The answer comes later,
// when a refresh may have replaced the row: if the chip is gone, the line itself anchors whatever
// opens next.
void TaskPillLine::openEditMenu(QWidget* anchor) {
  QPointer<TaskPillLine> self(this);
  QPointer<QWidget> at(anchor);
  ui::showMMenu(anchor, ui::menu::mRectOf(anchor), model_->editMenu(),
                {.initialValue = QStringLiteral("status:") + qs(model_->status()),
                 .semanticLabel = ui::trq("Aufgabe bearbeiten")},
                [self, at](const QVariant& value) {
                  if (!self || !value.isValid()) return;
                  self->chooseEdit(value.toString(), at ? at.data() : self.data());
                });
}

// Carries out a value from editMenu. Entries that need a second choice open it at the same anchor;
// the others call the accessory. A missing callback makes the choice a no-op.
void TaskPillLine::chooseEdit(const QString& value, QWidget* anchor) {
  const TaskAccessory& accessory = model_->accessory();
  auto call = [](const std::function<void()>& run) {
    if (run) run();
  };
  if (value == "due") return editDue(anchor);
  // An empty optional means "no due". editDue passes only real dates, so this is the way a due
  // gets removed.
  if (value == "noDue") return accessory.onDue ? accessory.onDue(std::nullopt) : void();
  if (value == "priority") return openPriorityMenu(anchor);
  if (value == "people") return openPeopleMenu(anchor);
  if (value == "child") return call(accessory.onAddSubtask);
  if (value == "completeAll") return call(accessory.onCompleteAll);
  if (value == "recurrence") return call(accessory.onRecurrence);
  if (value == "reminder") return call(accessory.onAddReminder);
  if (value == "result") return call(accessory.onExtractResult);
  if (value.startsWith("status:")) {
    // "status:" has seven characters, so "status:done" leaves "done". Choosing the status the task
    // already has calls nothing, which avoids an edit without effect.
    const std::string status = value.mid(7).toStdString();
    if (status != model_->status() && accessory.onStatus) accessory.onStatus(status);
    return;
  }
  if (value.startsWith("remove:") && accessory.onRemoveReminder)
    accessory.onRemoveReminder(value.mid(7).toStdString());
}

// A dismissed menu answers with an invalid QVariant and changes nothing. The callback is taken
// from the model at the time of the answer.
void TaskPillLine::openPriorityMenu(QWidget* anchor) {
  QPointer<TaskPillLine> self(this);
  ui::showMMenu(anchor, ui::menu::mRectOf(anchor), model_->priorityMenu(),
                {.initialValue = qs(model_->priority()), .semanticLabel = ui::trq("Priorität ändern")},
                [self](const QVariant& value) {
                  if (!self || !value.isValid() || !self->model().accessory().onPriority) return;
                  self->model().accessory().onPriority(value.toString().toStdString());
                });
}

// Here a valid but empty value is a real choice: it clears the list. The new list is computed from
// the assignees at the time of the answer, so a change made while the menu was open is not undone
// by it.
void TaskPillLine::openPeopleMenu(QWidget* anchor) {
  QPointer<TaskPillLine> self(this);
  ui::showMMenu(
      anchor, ui::menu::mRectOf(anchor), model_->peopleMenu(),
      {.semanticLabel = ui::trq("Zuständigkeit ändern")}, [self](const QVariant& value) {
        if (!self || !value.isValid() || !self->model().accessory().onAssignees) return;
        self->model().accessory().onAssignees(self->model().assigneesAfter(value.toString().toStdString()));
      });
}

// Opens the date picker at the present due, but only for a due of kind "date". A due with a time
// of day has no plain date field to start from, so the picker opens without one.
void TaskPillLine::editDue(QWidget* anchor) {
  std::optional<std::string> initial;
  if (const Json* kind = model_->due().isObject() ? model_->due().find("kind") : nullptr;
      kind && kind->isString() && kind->asString() == "date")
    if (const Json* date = model_->due().find("date"); date && date->isString()) initial = date->asString();
  QPointer<TaskPillLine> self(this);
  if (!pickDate_) return;
  pickDate_(anchor, initial, [self](std::optional<std::string> date) {
    // A dismissed picker gives no date. It has to stop here, since onDue would take the empty
    // optional as an order to remove the due.
    if (!self || !date || !self->model().accessory().onDue) return;
    self->model().accessory().onDue(std::move(date));
  });
}

// Escape goes back to where returnFocus leads, and accepting the event keeps it from reaching the
// parent widgets. Without that callback Escape is handled like any other key.
void TaskPillLine::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && model_ && model_->accessory().returnFocus) {
    model_->accessory().returnFocus();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace qavro::pane
