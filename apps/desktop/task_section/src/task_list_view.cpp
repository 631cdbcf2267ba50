/*
 * Draws the task list and turns clicks, keys and menu choices into query changes, selection
 * changes or calls of the supplied actions. Changes of state, source, flags, width class or minute
 * meet in scheduleRebuild, which queues one rebuild for the event loop. The rebuild derives rows
 * and then items through two caches and stacks tabs, filters, selection bar, divider and list in
 * one layout. The list delegate fills its frames from items_ by index, so items_ and the list's
 * entries have to change together. Task row widgets are built empty and refilled, and their
 * handlers read a shared copy of the row on show.
 */
#include "desktop_task_section/task_list_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_i18n/l10n.h"
#include "desktop_tasks/task_labels.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui/list.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/view_helpers.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::task_section {
namespace {

using tasks::TaskGroup;
using tasks::TaskView;
namespace tls = tasks::task_list_state;

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString trq(std::string_view text, std::initializer_list<l10n::TrArgument> arguments = {}) {
  return qs(l10n::tr(text, arguments));
}
// A value that is not a string reads as empty, so callers can compare the text without testing its
// type first.
std::string textOf(const vardle::Json& value) { return value.isString() ? value.asString() : std::string(); }

// Heights are given to the list up front, one per item, before the item's widget is made.
constexpr double kHeaderHeight = 30;
constexpr double kRowHeight = 58;
// Milliseconds between looks at the clock, so a new minute is noticed about a second after it
// begins.
constexpr int kMinuteCheck = 1000;
// Width limit at text scale 1. It is multiplied by the scale, so at 1.5 a window below 1500
// already counts as narrow.
constexpr int kNarrowWindow = 1000;

// The place whose tint the row's dot shows.
std::optional<std::string> placeOf(const Row& row) {
  // An explicit primary project wins over the project list, and projects win over topics.
  if (row.primaryProjectId.isString()) return row.primaryProjectId.asString();
  if (row.projectIds.isArray() && row.projectIds.size() > 0) {
    // The smallest id by string order makes the result independent of the order in the array: "p7"
    // and "p12" give "p12", since '1' sorts before '7'. Entries that are not strings are skipped,
    // and if none is left the topics get their turn.
    std::optional<std::string> smallest;
    for (const vardle::Json& id : row.projectIds.asArray())
      if (id.isString() && (!smallest || id.asString() < *smallest)) smallest = id.asString();
    if (smallest) return smallest;
  }
  // Looks at the first topic alone, in stored order.
  if (row.topicIds.isArray() && row.topicIds.size() > 0 && row.topicIds[0].isString())
    return row.topicIds[0].asString();
  return std::nullopt;
}

// The 8 px dot in its 14 px slot.
class PlaceDot final : public QWidget {
 public:
  // The width is fixed even without a tint, so the titles of rows with and without a place line
  // up.
  PlaceDot(std::optional<QColor> tint, QWidget* parent) : QWidget(parent), tint_(tint) { setFixedWidth(14); }
  void setTint(std::optional<QColor> tint) {
    // Rows are refilled often with the same tint; this spares them a repaint.
    if (tint == tint_) return;
    tint_ = tint;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!tint_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(*tint_);
    // The circle starts 3 px from the left and is centred vertically: in a 58 px high widget its
    // top is at 29 - 4 = 25.
    painter.drawEllipse(QRectF(3, height() / 2.0 - 4, 8, 8));
  }

 private:
  std::optional<QColor> tint_;
};

// One entry of the list. For a task row it is the row's focus node:
// Ctrl+Enter (Cmd+Enter) runs `toggle`; other keys go on. Its content is
// brought up to date whenever the entry's item may have changed; content of
// another kind is made anew.
class EntryFrame final : public QWidget {
 public:
  // A conflicted task has a kind of its own because its row holds a label where an ordinary one
  // holds a status select, so neither can be refilled as the other.
  enum class Kind { none, header, task, conflictedTask, openPoint };

  explicit EntryFrame(QWidget* parent) : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
  }

  Kind kind() const { return kind_; }
  QWidget* content() const { return content_; }
  // Drops the old content; the new one is made under this frame next.
  void clear() {
    // Taking an item out of the layout hands it to the caller and leaves its widget a child of the
    // frame, so both are deleted. The deletion is immediate, which is why the content pointer is
    // reset right after.
    while (QLayoutItem* item = layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    content_ = nullptr;
    kind_ = Kind::none;
  }
  // Expects an empty frame, so clear() comes first when there was content. The explicit show() is
  // needed because a child added to a visible parent stays hidden until it is shown.
  void fill(QWidget* content, Kind kind) {
    content_ = content;
    kind_ = kind;
    layout()->addWidget(content);
    content->show();
  }
  // An empty function switches the shortcut off and also takes the frame out of the focus order.
  void setToggle(bool commandKey, std::function<void()> toggle) {
    commandKey_ = commandKey;
    toggle_ = std::move(toggle);
    setFocusPolicy(toggle_ ? Qt::StrongFocus : Qt::NoFocus);
  }

 protected:
  // Return and the keypad's Enter both count. A handled key is accepted and stops here; the base
  // class ignores the others, so they travel on to the parent.
  void keyPressEvent(QKeyEvent* event) override {
    // Qt maps the Command key to ControlModifier on macOS and to MetaModifier elsewhere.
    const Qt::KeyboardModifier modifier = commandKey_ ? Qt::MetaModifier : Qt::ControlModifier;
    if (toggle_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers().testFlag(modifier)) {
      event->accept();
      toggle_();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  bool commandKey_ = false;
  std::function<void()> toggle_;
  QWidget* content_ = nullptr;
  Kind kind_ = Kind::none;
};

// The parts of a task row that change with its task; the row is filled
// again through them.
class TaskRowParts final : public QWidget {
 public:
  using QWidget::QWidget;
  ui::MCheckbox* check = nullptr;
  PlaceDot* dot = nullptr;
  ui::MListRow* body = nullptr;
  ui::MMenuButton* details = nullptr;
  ui::MSelect* select = nullptr;                       // null for a conflicted row
  QLabel* conflict = nullptr;                          // null for a row without conflict
  // The handlers hold this same pointer, so a new task is assigned into the object; replacing the
  // pointer would leave them with the former task.
  std::shared_ptr<Row> row = std::make_shared<Row>();  // the task shown now (a copy)
};

QLabel* headerLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPointSize(10);
  font.setWeight(QFont::Bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  label->setFont(font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  QPalette muted = label->palette();
  muted.setColor(QPalette::WindowText, ui::MTokens::of(parent).muted());
  label->setPalette(muted);
  return label;
}

// Plain text is set explicitly because a QLabel otherwise guesses the format and would render
// markup found in a title.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A row of widgets that scrolls sideways when it does not fit.
QScrollArea* sidewaysRow(const QString& key, QWidget* content, QWidget* parent) {
  // The content must be complete before this call, because the fixed height is taken from its size
  // hint here. The scroll area takes ownership of the content, so deleting the area deletes the
  // whole strip.
  auto* area = new QScrollArea(parent);
  area->setObjectName(key);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  area->setWidget(content);
  area->setFixedHeight(content->sizeHint().height() + 8);
  return area;
}

}  // namespace

TaskListView::TaskListView(state::Container& container, TaskListActions actions,
                           std::function<tasks::Instant()> now, QWidget* parent)
    : QWidget(parent), container_(container), actions_(std::move(actions)), now_(std::move(now)) {
  setObjectName("task-list-view");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(12, 8, 12, 0);
  layout_->setSpacing(6);
  // List, divider and empty label are made once and live through every rebuild, unlike the strips
  // above them, which are replaced.
  list_ = new document_list::LazyRowList(this);
  list_->setObjectName("task-list");
  list_->setFrameShape(QFrame::NoFrame);
  divider_ = new QFrame(this);
  divider_->setFrameShape(QFrame::HLine);
  divider_->setFrameShadow(QFrame::Plain);
  divider_->setFixedHeight(1);
  empty_ = plainLabel(QString(), this);
  empty_->setObjectName("task-list-empty");
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  queryWatch_ = container_.listen(tls::taskListQueryProvider,
                                  [this](const tasks::TaskListQuery&) { scheduleRebuild(); });
  selectionWatch_ = container_.listen(tls::taskSelectionProvider,
                                      [this](const tasks::TaskSelection&) { scheduleRebuild(); });
  // The first rebuild runs directly and not through the queue, so items_ is set before a caller
  // can reach items(), which dereferences it. It also sets the minute that watchMinute compares
  // with.
  rebuild();
  watchMinute();
}

// The clock callback holds its own reference to this flag, so it can still read it after the view
// is gone.
TaskListView::~TaskListView() { *alive_ = false; }

void TaskListView::present(TaskListSource source, TaskListFlags flags) {
  // Compared before the members are overwritten. Contents and structure are compared by pointer,
  // so an object altered in place would go unnoticed; a change has to arrive as a new object.
  const bool changed =
      source.contents != source_.contents || source.structure != source_.structure || !(flags == flags_);
  source_ = std::move(source);
  flags_ = flags;
  if (changed) scheduleRebuild();
}

void TaskListView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Crossing the limit matters, not each new width, so dragging the window edge does not rebuild
  // at every step. compactAction_ itself is updated by the rebuild.
  const bool compact = window()->width() < kNarrowWindow * ui::textScaleAt(this);
  if (compact != compactAction_) scheduleRebuild();
}

// The minute turns: the rows are judged again.
void TaskListView::watchMinute() {
  // A single shot that arms itself again after each look. The flag is tested before any member is
  // touched, because the callback may run after the view was destroyed.
  ui::timeSource().startSingleShot(std::chrono::milliseconds(kMinuteCheck), [this, alive = alive_] {
    if (!*alive) return;
    // Compares for a different minute, not a later one, so a clock set back also causes a rebuild.
    if (tasks::minuteOf(now_()) != shownMinute_) scheduleRebuild();
    watchMinute();
  });
}

// Changes arrive inside the controls' own signals: the widgets are replaced
// once those have returned.
void TaskListView::scheduleRebuild() {
  // Several changes before the next turn of the event loop share one rebuild, for example a new
  // query together with new flags.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  // With this view as the timer's context, Qt drops the call if the view is destroyed first.
  QTimer::singleShot(0, this, [this] { rebuild(); });
}

std::string TaskListView::nameOf(const std::string& id) const {
  return tasks::taskFilterName(source_.contents ? source_.contents->graph.get() : nullptr, id);
}

// Intersects the selection with the items on show. Bulk changes use this result, so selected tasks
// hidden by a filter are neither counted nor changed. As the result is a set, a task listed twice
// would count once.
std::unordered_set<std::string> TaskListView::visibleSelection() const {
  std::unordered_set<std::string> visible;
  const tasks::TaskSelection& selected = container_.read(tls::taskSelectionProvider);
  if (!items_ || !selected) return visible;
  for (const tasks::TaskItem& item : *items_)
    if (const auto* row = std::get_if<const Row*>(&item); row && selected->contains((*row)->taskId))
      visible.insert((*row)->taskId);
  return visible;
}

void TaskListView::rebuild() {
  // Cleared first, so a change that arrives while the rebuild runs queues another one and is not
  // lost.
  rebuildQueued_ = false;
  // One reading of the clock serves the shown minute, the filter and the grouping, so they cannot
  // fall on different sides of a minute.
  const tasks::Instant now = now_();
  shownMinute_ = tasks::minuteOf(now);
  compactAction_ = window()->width() < kNarrowWindow * ui::textScaleAt(this);
  const tasks::TaskListQuery& query = container_.read(tls::taskListQueryProvider);
  const std::shared_ptr<const state::VaultContents>& contents = source_.contents;
  // This shared pointer points at the task vector but shares ownership of the whole contents, so
  // the rows stay alive for as long as a holder needs them. Without a vault an empty list takes
  // their place and the rest runs unchanged.
  tasks::SharedTaskRows rows =
      contents ? tasks::SharedTaskRows(contents, &contents->tasks) : std::make_shared<std::vector<Row>>();
  const state::read_models::SharedEntityStructure structure = source_.structure;
  // Collects an id and all its descendants with an explicit stack. An id is pushed only when it is
  // new to the set, so shared children are walked once and a cycle ends: a with child b, and b
  // with child a, gives {a, b}. Without a structure the result is the id alone.
  tasks::SubtreeOf subtree = [structure](const std::string& id) {
    std::unordered_set<std::string> ids{id};
    if (!structure) return ids;
    std::vector<std::string> open{id};
    while (!open.empty()) {
      // Copied, because pop_back destroys the element that back() refers to.
      const std::string next = open.back();
      open.pop_back();
      const auto children = structure->forest.find(next);
      if (children == structure->forest.end()) continue;
      for (const std::string& child : children->second)
        if (ids.insert(child).second) open.push_back(child);
    }
    return ids;
  };
  // Without a vault or a workspace time zone, dates are judged in UTC.
  const std::string zone = contents && contents->workspaceTimeZone ? *contents->workspaceTimeZone : "UTC";
  // Filtering comes first and the items are then built from its result. Both steps must precede
  // the strips and the list, which read items_.
  const auto shown = rowsCache_.rows(rows, query, structure.get(), subtree, zone, now);
  items_ = itemsCache_.items(shown, contents ? contents->graph.get() : nullptr, query.view, query.group, now,
                             [this](const std::string& id) { return nameOf(id); });
  // Deletes the layout items but not their widgets, which remain children of the view. Everything
  // is added again below, from top to bottom, and that order is the order on screen.
  while (QLayoutItem* item = layout_->takeAt(0))
    delete item;
  // The tabs show only the view and what the new-task action can do: a
  // change of filters or selection keeps them.
  const TabsShown tabs{query.view, compactAction_, canCreateTask(), l10n::currentLanguage()};
  // The pointer test covers the first run, when no tabs exist even if the default values happen to
  // match. The language is compared because the labels are translated when the tabs are built.
  if (tabs_ && tabs == shownTabs_) {
    layout_->addWidget(tabs_);
  } else {
    delete tabs_;
    shownTabs_ = tabs;
    buildTabs();
  }
  // The guarded pointers become null on deletion. That matters for the selection bar: when nothing
  // visible is selected no new one is made, and the loop below must find null.
  delete filters_;
  delete selectionBar_;
  buildFilters();
  buildSelectionBar();
  // The new strips are shown now, so the layout places them in its next
  // pass: left to Qt's queued showing, a second pass would resize the list
  // and fill its rows again.
  for (QWidget* strip : {tabs_.data(), filters_.data(), selectionBar_.data()})
    if (strip) strip->show();
  layout_->addWidget(divider_);
  buildList();
}

// The answer is also part of TabsShown, so a change of these flags rebuilds the tabs and with them
// the action.
bool TaskListView::canCreateTask() const {
  return flags_.writable && !flags_.readOnly && !flags_.operationBusy &&
         static_cast<bool>(actions_.createTaskInInbox);
}

void TaskListView::buildTabs() {
  auto* row = new QWidget(this);
  tabs_ = row;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* strip = new QWidget(row);
  auto* tabsLine = new QHBoxLayout(strip);
  tabsLine->setContentsMargins(0, 0, 0, 0);
  tabsLine->setSpacing(4);
  const TaskView current = container_.read(tls::taskListQueryProvider).view;
  for (TaskView view : tasks::kTaskViewTabOrder) {
    auto* tab = new ui::MButton(view == current ? ui::MButtonKind::secondary : ui::MButtonKind::plain,
                                trq(tasks::taskViewLabel(view)), strip);
    tab->setObjectName("task-view-" + qs(std::string(tasks::taskViewName(view))));
    tab->setSelected(view == current);
    if (view == current) {
      QFont bold = tab->font();
      bold.setBold(true);
      tab->setFont(bold);
    }
    connect(tab, &ui::MButton::clicked, this,
            [this, view] { container_.notifier(tls::taskListQueryProvider).setView(view); });
    tabsLine->addWidget(tab);
  }
  tabsLine->addStretch(1);
  line->addWidget(sidewaysRow("task-view-tabs", strip, row), 1);
  // An empty function stands for an action that cannot be used now.
  std::function<void()> create = canCreateTask() ? actions_.createTaskInInbox : std::function<void()>();
  const QString label = trq("Neue Aufgabe");
  QWidget* action = nullptr;
  // Both forms carry the same object name, so a lookup by key works at either width.
  if (compactAction_) {
    action = ui::brandAction(ui::MIcon::rounded("add"), label, create, "action-new-task", row);
  } else {
    auto* button = ui::platformButton(label, create, true, row);
    button->setObjectName("action-new-task");
    action = button;
  }
  line->addWidget(action);
  layout_->addWidget(row);
}

QWidget* TaskListView::filterChip(const QString& label, const std::optional<std::string>& value,
                                  const std::vector<std::pair<std::string, QString>>& options,
                                  std::function<void(std::optional<std::string>)> onChanged,
                                  bool namedByFilter) {
  QString text = ui::cap(label);
  if (value) {
    // Ids are named through the graph, even when the chosen one is not among the options. Fixed
    // values take the label of the matching option, and a value without a match is shown raw.
    QString name;
    if (namedByFilter) {
      name = qs(nameOf(*value));
    } else {
      name = qs(*value);
      for (const auto& [optionValue, optionLabel] : options)
        if (optionValue == *value) name = optionLabel;
    }
    text = label + ": " + name;
  }
  auto* face = ui::facetChip(this, text, value.has_value());
  const QString all = trq("{0}: alle", {ui::cap(label).toStdString()});
  // The menu builder owns copies of the label and the options, so it may run after this function
  // has returned.
  auto* chip = new ui::MMenuButton(
      [all, options] {
        // The empty value stands for "all" and becomes nullopt when picked. No option may
        // therefore use an empty string as its value.
        ui::MMenuEntries entries{ui::MMenuItem{.value = QString(), .label = all}};
        for (const auto& [optionValue, optionLabel] : options)
          entries.push_back(ui::MMenuItem{.value = qs(optionValue), .label = optionLabel});
        return entries;
      },
      trq("{0} filtern", {label.toStdString()}), face, this);
  chip->setObjectName("task-filter-" + label);
  connect(chip, &ui::MMenuButton::selected, this, [onChanged](const QVariant& chosen) {
    const std::string picked = chosen.toString().toStdString();
    onChanged(picked.empty() ? std::nullopt : std::optional<std::string>(picked));
  });
  return chip;
}

void TaskListView::buildFilters() {
  auto* strip = new QWidget(this);
  auto* line = new QHBoxLayout(strip);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  const tasks::TaskListQuery query = container_.read(tls::taskListQueryProvider);
  // The callbacks keep this pointer after the function returns, so the notifier has to live as
  // long as the chips do.
  auto* queries = &container_.notifier(tls::taskListQueryProvider);
  auto table = [](std::span<const tasks::FilterOption> options) {
    std::vector<std::pair<std::string, QString>> entries;
    for (const tasks::FilterOption& option : options)
      entries.emplace_back(std::string(option.value), trq(option.label));
    return entries;
  };
  auto named = [this](const std::vector<std::string>& ids) {
    std::vector<std::pair<std::string, QString>> entries;
    for (const std::string& id : ids)
      entries.emplace_back(id, qs(nameOf(id)));
    return entries;
  };
  const std::vector<std::string> none;
  const auto& contents = source_.contents;
  // Changes one filter text through `withFilters`.
  auto setter = [queries](tasks::FilterText tasks::FilterChanges::*field) {
    // One callback per filter, with the member pointer saying which field it writes. The other
    // fields of the change stay at their defaults.
    return [queries, field](std::optional<std::string> value) {
      tasks::FilterChanges changes;
      changes.*field = std::move(value);
      // The filters are read when the choice is made, not when the chip was built. The change thus
      // lands on the current state and does not bring back older values of other filters.
      queries->setFilters(tasks::withFilters(queries->state().filters, changes));
    };
  };
  // No grouping is passed as no value, so the chip looks unset and not as if "none" had been
  // chosen.
  const std::optional<std::string> group =
      query.group == TaskGroup::none
          ? std::nullopt
          : std::optional<std::string>(std::string(tasks::taskGroupName(query.group)));
  // Chips are made with the view as parent, and adding them to this layout moves them under the
  // strip. Deleting the strip therefore removes them too.
  line->addWidget(filterChip(
      trq("Gruppieren"), group, table(tasks::groupOptions()),
      [queries](std::optional<std::string> value) {
        // The "all" entry and a name that is not recognised both end in no grouping.
        queries->setGroup(value ? tasks::taskGroupFromName(*value).value_or(TaskGroup::none)
                                : TaskGroup::none);
      },
      false));
  line->addWidget(filterChip(trq("Projekt"), query.filters.projectId,
                             named(contents ? contents->projects : none),
                             setter(&tasks::FilterChanges::projectId), true));
  line->addWidget(filterChip(trq("Thema"), query.filters.topicId, named(contents ? contents->topics : none),
                             setter(&tasks::FilterChanges::topicId), true));
  // The switch is offered only next to a project or topic filter, and goes away at the rebuild
  // after both are cleared.
  if (query.filters.projectId || query.filters.topicId) {
    auto* nested = ui::platformButton(
        trq("Mit Unterprojekten und -themen"),
        [queries] {
          tasks::FilterChanges changes;
          // Flips the state found at the click, so two quick clicks before a rebuild cancel each
          // other out.
          changes.nested = !queries->state().filters.nested;
          queries->setFilters(tasks::withFilters(queries->state().filters, changes));
        },
        false, strip);
    nested->setObjectName("task-filter-nested");
    line->addWidget(nested);
  }
  line->addWidget(filterChip(trq("Person"), query.filters.personId, named(contents ? contents->people : none),
                             setter(&tasks::FilterChanges::personId), true));
  line->addWidget(filterChip(trq("Quelle"), query.filters.documentType, table(tasks::documentTypeOptions()),
                             setter(&tasks::FilterChanges::documentType), false));
  line->addWidget(filterChip(trq("Status"), query.filters.status, table(tasks::statusOptions()),
                             setter(&tasks::FilterChanges::status), false));
  line->addWidget(filterChip(trq("Priorität"), query.filters.priority, table(tasks::priorityOptions()),
                             setter(&tasks::FilterChanges::priority), false));
  line->addWidget(filterChip(trq("Fällig"), query.filters.due, table(tasks::dueOptions()),
                             setter(&tasks::FilterChanges::due), false));
  line->addStretch(1);
  filters_ = sidewaysRow("task-filters", strip, this);
  layout_->addWidget(filters_);
}

void TaskListView::buildSelectionBar() {
  const std::unordered_set<std::string> visible = visibleSelection();
  // Without a visible selection selectionBar_ stays null and the layout gets no bar, even if tasks
  // outside this view are selected.
  if (visible.empty()) return;
  auto* bar = new QWidget(this);
  bar->setObjectName("task-selection-bar");
  selectionBar_ = bar;
  auto* line = new QHBoxLayout(bar);
  line->setContentsMargins(0, 0, 0, 0);
  auto* count = plainLabel(trq("{0} ausgewählt", {std::to_string(visible.size())}), bar);
  QFont bold = count->font();
  bold.setBold(true);
  count->setFont(bold);
  line->addWidget(count);
  // The menu builder keeps its own copy of the project ids, as the contents may be replaced while
  // the bar exists.
  const std::vector<std::string> projects =
      source_.contents ? source_.contents->projects : std::vector<std::string>();
  auto* face = ui::facetChip(this, trq("Massenaktion ▾"), false);
  auto* bulk = new ui::MMenuButton(
      [this, projects] {
        // The values reach editSelected as plain text and are not interpreted here. A project
        // entry carries its id behind the prefix, so id p3 is sent as "project:p3".
        ui::MMenuEntries entries{
            ui::MMenuItem{.value = "status:done", .label = trq("Als erledigt markieren")},
            ui::MMenuItem{.value = "status:todo", .label = trq("Als offen markieren")},
            ui::MMenuItem{.value = "status:blocked", .label = trq("Als blockiert markieren")},
            ui::MMenuItem{.value = "due", .label = trq("Fälligkeit setzen…")},
            ui::MMenuDivider{},
            ui::MMenuItem{.value = "project-clear", .label = trq("Quellprojekte entfernen")}};
        for (const std::string& id : projects)
          entries.push_back(
              ui::MMenuItem{.value = qs("project:" + id), .label = trq("Quelldokument: {0}", {nameOf(id)})});
        return entries;
      },
      trq("Ausgewählte Aufgaben ändern"), face, bar);
  bulk->setObjectName("task-bulk-actions");
  bulk->setEnabled(!flags_.operationBusy && !flags_.readOnly && static_cast<bool>(actions_.editSelected));
  // The selection is worked out again at the moment of choice, so the action gets the tasks
  // selected then, not those counted when the bar was built.
  connect(bulk, &ui::MMenuButton::selected, this, [this](const QVariant& value) {
    if (actions_.editSelected) actions_.editSelected(visibleSelection(), value.toString().toStdString());
  });
  line->addWidget(bulk);
  line->addStretch(1);
  auto* clear = ui::platformButton(
      trq("Auswahl aufheben"), [this] { container_.notifier(tls::taskSelectionProvider).clear(); }, false,
      bar);
  clear->setObjectName("task-clear-selection");
  line->addWidget(clear);
  layout_->addWidget(bar);
}

void TaskListView::buildList() {
  const TaskView view = container_.read(tls::taskListQueryProvider).view;
  if (items_->empty()) {
    // List and empty label share one place and only one of them is in the layout. The other must
    // be hidden, since a widget outside the layout would keep its old position and cover part of
    // the view.
    list_->hide();
    empty_->setText(view == TaskView::openPoints
                        ? trq("Keine offenen Punkte. „/todo“ markiert im Text eine Stelle, an der noch etwas "
                              "fehlt – auch ohne Text.")
                        : trq("Keine Aufgaben in dieser Ansicht"));
    empty_->show();
    layout_->addWidget(empty_, 1);
    // The hidden list is emptied as well, so it does not go on asking for entries of the former
    // items.
    list_->setEntries({}, {});
    return;
  }
  empty_->hide();
  list_->show();
  layout_->addWidget(list_, 1);
  // One extent per item in the same order: a header and two tasks give 30, 58, 58.
  std::vector<double> extents;
  extents.reserve(items_->size());
  for (const tasks::TaskItem& item : *items_)
    extents.push_back(std::holds_alternative<std::string>(item) ? kHeaderHeight : kRowHeight);
  // keyOf works on this captured list, while create and update go through items_. They agree
  // because rebuild replaces items_ and then calls setEntries here; changing items_ elsewhere
  // would make one index mean two different items.
  const auto items = items_;
  document_list::LazyRowList::Delegate delegate;
  delegate.keyOf = [items](std::size_t index) {
    const tasks::TaskItem& item = (*items)[index];
    // Tasks and open points are keyed by id, so their key survives a move to another index.
    // Headers have no id and are keyed by position.
    if (const auto* row = std::get_if<const Row*>(&item)) {
      const bool point = (*row)->status.isString() && (*row)->status.asString() == "open_point";
      return (point ? "open-point-" : "task-focus-") + qs((*row)->taskId);
    }
    return "task-header-" + QString::number(index);
  };
  delegate.create = [this](std::size_t index, QWidget* parent) {
    auto* frame = new EntryFrame(parent);
    fillEntry(frame, index);
    return frame;
  };
  delegate.update = [this](QWidget* widget, std::size_t index) { fillEntry(widget, index); };
  // A frame may come back for another item, so fillEntry has to set or reset everything that
  // depends on the item.
  delegate.reuse = true;
  list_->setEntries(std::move(extents), std::move(delegate));
}

void TaskListView::fillEntry(QWidget* widget, std::size_t index) {
  using Kind = EntryFrame::Kind;
  // The cast holds because create above makes nothing but EntryFrames.
  auto* frame = static_cast<EntryFrame*>(widget);
  const tasks::TaskItem& item = (*items_)[index];
  const auto* header = std::get_if<std::string>(&item);
  const Row* row = header ? nullptr : std::get<const Row*>(item);
  // The order of the tests matters: an open point is treated as one even when it is also marked as
  // conflicted.
  const Kind kind = header                                                             ? Kind::header
                    : row->status.isString() && row->status.asString() == "open_point" ? Kind::openPoint
                    : row->conflict                                                    ? Kind::conflictedTask
                                                                                       : Kind::task;
  // Open points are few: they are made anew each time.
  if (frame->kind() != kind || kind == Kind::openPoint) {
    // The old content goes first, because the builders below create the new one as a child of this
    // frame.
    frame->clear();
    frame->fill(kind == Kind::header      ? headerLabel(frame)
                : kind == Kind::openPoint ? openPointRow(*row, frame)
                                          : taskRow(row->conflict, frame),
                kind);
  }
  // Reset before the early returns, so a frame that showed a task before does not keep its
  // shortcut as a header or open point.
  frame->setToggle(false, {});
  if (header) return static_cast<QLabel*>(frame->content())->setText(qs(*header).toUpper());
  if (kind == Kind::openPoint) return;
  fillTaskRow(frame->content(), *row);
  // The handler owns a copy, since the pointer in items_ may no longer be valid when the key is
  // pressed.
  const Row copy = *row;
  const std::string status = textOf(row->status);
  frame->setToggle(flags_.commandKey, [this, copy, status] {
    // Flags and action are looked up at the key press, whereas the conflict and the status are
    // those of the row when the frame was filled.
    if (copy.conflict || flags_.operationBusy || !flags_.writable || !actions_.setStatus) return;
    actions_.setStatus(copy, status == "done" ? "todo" : "done");
  });
}

// The row's two lines; a tap opens its task, except while busy.
QWidget* TaskListView::rowBody(const Row& row, const QString& title, const QString& subtitle, QWidget* parent,
                               std::optional<QColor> subtitleColor) {
  // The tap handler keeps its own copy of the row. That suits open points, which are built anew at
  // each fill and never switched to another row.
  return new ui::MListRow(ui::MListRow::Options{.title = title,
                                                .subtitle = subtitle,
                                                .onTap =
                                                    [this, copy = row] {
                                                      if (actions_.openTask) actions_.openTask(copy);
                                                    },
                                                .dense = true,
                                                .enabled = !flags_.operationBusy,
                                                .subtitleColor = subtitleColor},
                          parent);
}

QWidget* TaskListView::openPointRow(const Row& row, QWidget* parent) {
  auto* entry = new QWidget(parent);
  auto* line = new QHBoxLayout(entry);
  line->setContentsMargins(0, 0, 0, 0);
  // Without a vault the graph is null, and the source title below falls back to the placeholder.
  const vardle::VaultGraph* graph = source_.contents ? source_.contents->graph.get() : nullptr;
  line->addWidget(new PlaceDot(ui::entityTintOf(graph, placeOf(row)), entry));
  auto* badge = plainLabel("TODO", entry);
  badge->setObjectName("open-point-badge-" + qs(row.taskId));
  const bool dark = ui::MTokens::of(this).palette().dark;
  const QColor orange = dark ? QColor(0xD9, 0x82, 0x2B) : QColor(0xC8, 0x66, 0x1A);
  // The text colour returns as the background with alpha 46 of 255, about 18 percent. In the light
  // theme that is #c8661a on rgba(200,102,26,46).
  badge->setStyleSheet(
      QString("color: %1; background: rgba(%2,%3,%4,46); border-radius: 4px; padding: 1px 4px;")
          .arg(orange.name())
          .arg(orange.red())
          .arg(orange.green())
          .arg(orange.blue()));
  line->addWidget(badge);
  // Trimmed for the emptiness test only. A title of mere spaces gets the placeholder in italics,
  // any other is shown as stored.
  const QString title = qs(row.title).trimmed();
  std::string source = graph ? ui::titleFromSummary(*graph, textOf(row.documentId)) : std::string();
  QString sourceTitle = qs(source).trimmed();
  if (sourceTitle.isEmpty()) sourceTitle = trq("Ohne Titel");
  auto* body = rowBody(row, title.isEmpty() ? trq("Hier fehlt noch etwas") : qs(row.title),
                       trq("Offener Punkt in {0}", {sourceTitle.toStdString()}), entry);
  if (title.isEmpty()) {
    QFont italic = body->font();
    italic.setItalic(true);
    body->setFont(italic);
  }
  body->setObjectName("open-point-open-" + qs(row.taskId));
  line->addWidget(body, 1);
  return entry;
}

// Gathers the parts that apply, in a fixed order, and joins them. An overdue task with two open
// subtasks and no source title reads "Überfällig · Fällig … · 2 offene Unteraufgaben" before
// translation. With nothing to say the result is empty.
QString TaskListView::secondLine(const Row& row, bool overdue) const {
  QStringList parts;
  if (overdue) parts << trq("Überfällig");
  if (const std::optional<std::string> due = tasks::taskDueLabel(row.due)) parts << trq("Fällig {0}", {*due});
  if (row.plannedDate.isString()) parts << trq("Geplant {0}", {row.plannedDate.asString()});
  const vardle::VaultGraph* graph = source_.contents ? source_.contents->graph.get() : nullptr;
  if (graph) {
    // A source without a title is left out here, whereas an open point shows a placeholder for it.
    const QString source = qs(ui::titleFromSummary(*graph, textOf(row.documentId))).trimmed();
    if (!source.isEmpty()) parts << trq("Quelle: {0}", {source.toStdString()});
  }
  if (row.openDescendantCount > 0)
    parts << trq("{0} offene Unteraufgaben", {std::to_string(row.openDescendantCount)});
  // The flag has to be the JSON value true; a recurrence that is present but switched off adds
  // nothing.
  if (row.recurrence.isObject() && row.recurrence["enabled"] == vardle::Json(true))
    parts << trq("Wiederholt");
  const std::string priority = textOf(row.priority);
  if (priority == "low") parts << trq("Niedrige Priorität");
  if (priority == "normal") parts << trq("Normale Priorität");
  if (priority == "high") parts << trq("Hohe Priorität");
  if (row.assigneeIds.isArray() && row.assigneeIds.size() > 0) {
    const std::vector<std::string> people =
        source_.contents ? source_.contents->people : std::vector<std::string>();
    QStringList names;
    for (const vardle::Json& id : row.assigneeIds.asArray()) {
      const std::string person = textOf(id);
      // Only people of the open vault are named. Any other id still takes its place in the list
      // through the placeholder, so the number of assignees stays visible.
      const bool known = std::find(people.begin(), people.end(), person) != people.end();
      names << (known && actions_.personName ? qs(actions_.personName(person))
                                             : trq("Person nicht verfügbar"));
    }
    parts << trq("Zuständig: {0}", {names.join(", ").toStdString()});
  }
  return parts.join(" · ");
}

// The widgets of a task row, empty until `fillTaskRow` shows a task in them.
QWidget* TaskListView::taskRow(bool conflicted, QWidget* parent) {
  auto* entry = new TaskRowParts(parent);
  auto* line = new QHBoxLayout(entry);
  line->setContentsMargins(0, 0, 4, 0);
  line->setSpacing(6);
  // The handlers below are connected once and capture this shared copy. fillTaskRow writes the
  // next task into it, so they act on the task on show without being connected again.
  const std::shared_ptr<Row> current = entry->row;
  entry->check = new ui::MCheckbox(ui::MCheckbox::Options{.boxOnly = true}, entry);
  line->addWidget(entry->check);
  entry->dot = new PlaceDot(std::nullopt, entry);
  line->addWidget(entry->dot);
  entry->body = new ui::MListRow(ui::MListRow::Options{.onTap =
                                                           [this, current] {
                                                             if (actions_.openTask)
                                                               actions_.openTask(*current);
                                                           },
                                                       .dense = true},
                                 entry);
  line->addWidget(entry->body, 1);
  entry->details = new ui::MMenuButton(
      [this, current] {
        // The entries depend on the row: clearing the planned date needs one, and completing with
        // children needs open descendants.
        const Row& copy = *current;
        ui::MMenuEntries entries{ui::MMenuItem{.value = "due", .label = trq("Fälligkeit…")},
                                 ui::MMenuItem{.value = "planned", .label = trq("Geplantes Datum…")}};
        if (copy.plannedDate.isString())
          entries.push_back(ui::MMenuItem{.value = "planned-clear", .label = trq("Plantag löschen")});
        entries.push_back(ui::MMenuItem{.value = "recurrence", .label = trq("Wiederholung…")});
        if (copy.openDescendantCount > 0)
          entries.push_back(
              ui::MMenuItem{.value = "complete-with-children", .label = trq("Mit Unteraufgaben erledigen…")});
        entries.push_back(ui::MMenuDivider{});
        // Priorities are sent as bare words. chooseDetail takes whatever it does not recognise as
        // a priority, so a new entry in this menu needs its own branch there.
        entries.push_back(ui::MMenuItem{.value = "high", .label = trq("Priorität: hoch")});
        entries.push_back(ui::MMenuItem{.value = "normal", .label = trq("Priorität: normal")});
        entries.push_back(ui::MMenuItem{.value = "low", .label = trq("Priorität: niedrig")});
        const std::vector<std::string> people =
            source_.contents ? source_.contents->people : std::vector<std::string>();
        // Without people in the vault the whole assignee part is left out, including the entry
        // that clears it.
        if (!people.empty()) {
          entries.push_back(ui::MMenuDivider{});
          entries.push_back(
              ui::MMenuItem{.value = "assignee-clear", .label = trq("Zuständigkeit entfernen")});
          // The ids are put in a set to answer, for each person, whether the entry carries a check
          // mark.
          std::set<std::string> assigned;
          if (copy.assigneeIds.isArray())
            for (const vardle::Json& person : copy.assigneeIds.asArray())
              assigned.insert(textOf(person));
          for (const std::string& person : people)
            entries.push_back(
                ui::MMenuItem{.value = qs("person:" + person),
                              .label = qs(actions_.personName ? actions_.personName(person) : person),
                              .icon = ui::MIcon::rounded("person"),
                              .checked = assigned.contains(person)});
        }
        return entries;
      },
      trq("Aufgabendetails ändern"), ui::MIcon::rounded("more_horiz"), entry);
  connect(entry->details, &ui::MMenuButton::selected, this,
          [this, current](const QVariant& value) { chooseDetail(*current, value.toString()); });
  line->addWidget(entry->details);
  // Exactly one of conflict and select is set. fillTaskRow relies on that to tell which kind of
  // row it has.
  if (conflicted) {
    entry->conflict = plainLabel(trq("Konflikt"), entry);
    line->addWidget(entry->conflict);
  } else {
    // Starts without items; fillTaskRow supplies them, because their keys contain the task id.
    entry->select = new ui::MSelect({}, entry);
    connect(entry->select, &ui::MSelect::chosen, this, [this, current](const QVariant& value) {
      if (actions_.setStatus) actions_.setStatus(*current, value.toString().toStdString());
    });
    line->addWidget(entry->select);
  }
  return entry;
}

// Shows `row` in a task row's widgets (made by `taskRow` for its conflict state).
void TaskListView::fillTaskRow(QWidget* widget, const Row& row) {
  // Below, the ids are compared before the copy is overwritten; afterwards they would match in
  // every case.
  auto* entry = static_cast<TaskRowParts*>(widget);
  // Controls of a row that showed another task take their new state at once.
  const bool sameTask = entry->row->taskId == row.taskId;
  *entry->row = row;
  const QString id = qs(row.taskId);
  const std::string status = textOf(row.status);
  entry->setObjectName("task-" + id);
  const tasks::TaskSelection& selected = container_.read(tls::taskSelectionProvider);
  entry->check->setObjectName("task-select-" + id);
  entry->check->setLabel(trq("Aufgabe auswählen: {0}", {row.title}));
  entry->check->setValue(selected && selected->contains(row.taskId), sameTask);
  if (!row.conflict && !flags_.operationBusy && !flags_.readOnly)
    entry->check->setOnChanged([this, taskId = row.taskId](bool checked) {
      container_.notifier(tls::taskSelectionProvider).toggle(taskId, checked);
    });
  else
    entry->check->setOnChanged({});
  const vardle::VaultGraph* graph = source_.contents ? source_.contents->graph.get() : nullptr;
  const std::optional<std::string> place = placeOf(row);
  entry->dot->setObjectName("task-color-" + id);
  // A task without a place gets no tint, which leaves the slot blank.
  entry->dot->setTint(place ? ui::entityTintOf(graph, place) : std::nullopt);
  // Asks the clock again instead of using the time of the last rebuild, because the list may fill
  // a row later than that.
  const bool overdue = tasks::taskIsOverdue(row.due, row.status, now_());
  const QString subtitle = secondLine(row, overdue);
  ui::MListRow* body = entry->body;
  // The warning colour of an overdue row's second line.
  body->setTexts(row.title.empty() ? trq("Unbenannte Aufgabe") : qs(row.title), subtitle,
                 !flags_.operationBusy,
                 overdue ? std::optional<QColor>(QColor(0xFF, 0x57, 0x22)) : std::nullopt);
  body->setObjectName("task-open-" + id);
  // Screen readers (and scripted runs) read both lines.
  if (!subtitle.isEmpty()) body->setAccessibleName(body->accessibleName() + " · " + subtitle);
  body->setAccessibleDescription(subtitle);
  // An invalid QVariant removes a dynamic property, so a reused row that is no longer overdue does
  // not keep the mark.
  body->setProperty("overdue", overdue ? QVariant(true) : QVariant());
  entry->details->setObjectName("task-edit-" + id);
  entry->details->setEnabled(!row.conflict && !flags_.operationBusy && flags_.writable);
  // A conflicted row has no select, so the rest must not run for it. Its label takes the key that
  // the select has on other rows.
  if (entry->conflict) {
    entry->conflict->setObjectName("task-row-status-" + id);
    return;
  }
  std::vector<ui::MSelectItem> items;
  // Each item gets a key made of task id and value: task t1 with the value done gives
  // "task-row-status-t1-done".
  for (std::string_view value : tasks::kTaskStatuses)
    items.push_back(ui::MSelectItem{.value = qs(std::string(value)),
                                    .label = qs(tasks::taskStatusLabel(value)),
                                    .key = "task-row-status-" + id + "-" + qs(std::string(value))});
  ui::MSelect* select = entry->select;
  select->setObjectName("task-row-status-" + id);
  select->setItems(std::move(items));
  select->setValue(qs(status));
  // Follows the text scale within limits: 112 px at scale 1, 140 at 1.25, and at 2 the computed
  // 224 is cut to 185.
  const int width = std::clamp(static_cast<int>(112 * ui::textScaleAt(this)), 112, 185);
  select->setFixedWidth(width);
  select->setEnabled(!flags_.operationBusy && flags_.writable && static_cast<bool>(actions_.setStatus));
}

void TaskListView::chooseDetail(const Row& row, const QString& value) {
  const std::string chosen = value.toStdString();
  // Calls the action with the given arguments if one was supplied and does nothing otherwise, so
  // each branch below can be a single line.
  auto run = [](const auto& action, auto&&... arguments) {
    if (action) action(std::forward<decltype(arguments)>(arguments)...);
  };
  if (chosen == "due") return run(actions_.setDue, row);
  // The last argument tells the two uses of setPlanned apart: false sets a date, true clears it.
  if (chosen == "planned") return run(actions_.setPlanned, row, false);
  if (chosen == "planned-clear") return run(actions_.setPlanned, row, true);
  if (chosen == "recurrence") return run(actions_.editRecurrence, row);
  if (chosen == "complete-with-children") return run(actions_.completeWithChildren, row);
  // Clearing is expressed as an empty list of assignees.
  if (chosen == "assignee-clear") return run(actions_.setAssignees, row, std::vector<std::string>());
  if (chosen.starts_with("person:")) {
    // Drops the seven characters of the prefix: "person:p4" gives "p4".
    const std::string person = chosen.substr(7);
    const std::vector<std::string> people =
        source_.contents ? source_.contents->people : std::vector<std::string>();
    // The person may have left the vault since the menu was built; the choice is then ignored.
    if (std::find(people.begin(), people.end(), person) == people.end()) return;
    // The set removes duplicates and sorts, so the list handed on is in id order and not in the
    // stored one.
    std::set<std::string> ids;
    if (row.assigneeIds.isArray())
      for (const vardle::Json& id : row.assigneeIds.asArray())
        ids.insert(textOf(id));
    // Toggles the person: erase returns 0 for an id that was not there, and it is then added. From
    // p1 and p4, choosing p4 leaves p1, while choosing p2 gives p1, p2, p4.
    if (!ids.erase(person)) ids.insert(person);
    return run(actions_.setAssignees, row, std::vector<std::string>(ids.begin(), ids.end()));
  }
  // Reached by the bare priority words of the menu, which are passed on as they are.
  run(actions_.setPriority, row, chosen);
}

}  // namespace qavro::task_section
