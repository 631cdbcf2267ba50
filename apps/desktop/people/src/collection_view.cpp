/*
 * Shows all projects or all topics of the vault: a list panel with the sorted outline and a detail
 * panel for the chosen entry. rebuild collects flags, contents, graph, structure and time into one
 * Build value and hands it to buildList and buildDetail, so both panels draw the same state.
 * Provider changes and a changed sort order only schedule a rebuild, while local midnight runs one
 * directly. The view stores nothing itself: clicks and menu choices go out through actions_, and
 * callbacks that can outlive the view first check that alive_ still exists.
 */
#include "desktop_people/collection_view.h"

#include "view_widgets.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_people/people_view_model.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_tasks/task_views.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui/list.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/view_helpers.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::people {

namespace {

using view_widgets::hairline;
using view_widgets::plainLabel;

QString collectionText(const std::string& text) { return QString::fromStdString(text); }

ui::MButton* collectionButton(const QString& label, const std::string& key, bool enabled,
                              std::function<void()> run, QWidget* parent,
                              ui::MButtonKind kind = ui::MButtonKind::secondary) {
  return view_widgets::detailButton(label, collectionText(key), enabled, std::move(run), parent, kind);
}

// The header "Sortieren nach" and one item per order, the current one checked.
void appendSortEntries(ui::MMenuEntries& entries, CollectionSort current) {
  entries.push_back(ui::MMenuHeader{ui::trq("Sortieren nach")});
  const std::pair<CollectionSort, const char*> orders[] = {
      {CollectionSort::structure, "Struktur (angeheftet zuerst)"},
      {CollectionSort::name, "Name (A–Z)"},
      {CollectionSort::activity, "Letzte Aktivität"}};
  for (const auto& [order, label] : orders) {
    // The name goes into the menu value as well as the key. The "sort:" prefix keeps the value
    // apart from "new" and "template", which share the background menu with these entries;
    // sortFromMenuValue later turns it back into an order.
    const std::string name(collectionSortName(order));
    entries.push_back(ui::MMenuItem{.value = collectionText("sort:" + name),
                                    .label = ui::trq(label),
                                    .checked = current == order,
                                    .key = collectionText("collection-sort-" + name)});
  }
}

// The tile of one outline row, indented by its depth.
class CollectionTileSlot final : public QWidget {
 public:
  explicit CollectionTileSlot(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 1, 6, 1);
  }
  // Replaces the content of a slot that the lazy list keeps and refills. The slot owns its tile,
  // so the old one is deleted before the new one moves in; on the first call tile_ is null and the
  // delete does nothing.
  void show(int depth, ui::MEntityTile* tile) {
    // Only the left margin grows with the depth: an indent of 16 would give 22 on the left, while
    // the right stays at 6.
    layout()->setContentsMargins(6 + outlineIndent(depth), 1, 6, 1);
    delete tile_;
    tile_ = tile;
    tile->setParent(this);
    layout()->addWidget(tile);
  }

 private:
  QPointer<ui::MEntityTile> tile_;
};

}  // namespace

// Snapshot for one rebuild, passed by reference and not kept. Anything that runs later, such as a
// click handler, has to copy what it needs out of it.
struct CollectionView::Build {
  CollectionViewFlags flags;
  std::shared_ptr<const state::VaultContents> contents;
  // Borrowed from contents and null without it, so it may be used only as long as contents is
  // held.
  const vardle::VaultGraph* graph = nullptr;
  state::read_models::SharedEntityStructure structure;
  // Starts as an empty vector instead of null, which lets the code below dereference it without a
  // check when no vault is open.
  std::shared_ptr<const std::vector<std::string>> ids = std::make_shared<const std::vector<std::string>>();
  // Empty only when there are no entries; otherwise it is one of ids.
  std::optional<std::string> shown;
  i18n::DateTime now = i18n::DateTime::utc({});
};

CollectionView::CollectionView(state::Container& container, std::string kind, CollectionViewActions actions,
                               std::function<CollectionViewFlags()> flags, CollectionViewSeams seams,
                               QWidget* parent)
    : QWidget(parent),
      container_(container),
      kind_(std::move(kind)),
      actions_(std::move(actions)),
      flags_(std::move(flags)),
      seams_(std::move(seams)) {
  setObjectName(QString::fromStdString("collection-view-" + kind_));
  const bool projects = kind_ == "project";
  auto* listColumn = view_widgets::beginListPanel(this, kListWidth, "collection-list-panel");
  QWidget* panel = listColumn->parentWidget();

  auto* header = new QWidget(panel);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(14, 10, 6, 10);
  headerRow->setSpacing(2);
  headerRow->addWidget(plainLabel(ui::trq(projects ? "Projekte" : "Themen"), 14, 600, header));
  count_ = plainLabel(QString(), 12, 400, header, true);
  count_->setObjectName("collection-count");
  count_->setWordWrap(false);
  headerRow->addWidget(count_);
  headerRow->addStretch(1);
  // Callbacks keep this weak pointer beside the raw this and test it first. It expires with
  // alive_, so a late click or menu answer does not touch a destroyed view.
  const std::weak_ptr<bool> alive = alive_;
  auto* sort = ui::brandAction(ui::MIcon::outlined("sort"), ui::trq("Sortieren"), {},
                               QString::fromStdString("collection-sort-" + kind_), header);
  sort->setEnabled(true);
  QObject::connect(sort, &QAbstractButton::clicked, this, [this, alive, sort] {
    // The menu is anchored in window coordinates, so the button's rectangle is mapped from its own
    // origin to the window.
    if (!alive.expired()) openSortMenu(QRect(sort->mapTo(window(), QPoint(0, 0)), sort->size()));
  });
  sortButton_ = sort;
  headerRow->addWidget(sort);
  if (projects) {
    templateButton_ = ui::brandAction(
        ui::MIcon::outlined("auto_awesome_motion"), ui::trq("Projekt aus Vorlage"),
        [this, alive] {
          if (!alive.expired() && actions_.createFromTemplate) actions_.createFromTemplate();
        },
        "action-new-project-template", header);
    headerRow->addWidget(templateButton_);
  }
  addButton_ = ui::brandAction(
      ui::MIcon::outlined("add"), ui::trq(projects ? "Projekt hinzufügen" : "Thema hinzufügen"),
      [this, alive] {
        if (!alive.expired() && actions_.edit) actions_.edit(kind_, std::nullopt);
      },
      QString::fromStdString("action-new-" + kind_), header);
  headerRow->addWidget(addButton_);
  listColumn->addWidget(header);
  const view_widgets::ListAndDetail panes =
      view_widgets::endListPanel(this, listColumn, "collection-list", "collection-detail-scroll");
  list_ = panes.list;
  detail_ = panes.detail;
  tileHeight_ = panes.tileHeight;
  // The filed documents are built a page at a time as the details scroll near their end.
  QObject::connect(detail_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Fires a little before the end is reached. With a maximum of 2000 and a prefetch of 400, for
    // example, values from 1600 on would ask for the next page; appendDocuments returns at once if
    // nothing is left.
    if (value >= detail_->verticalScrollBar()->maximum() - kDocumentPrefetch) appendDocuments();
  });
  // The delivered value is ignored, because rebuild reads all providers itself. That way one
  // change cannot be combined with stale copies of the others.
  auto again = [this](const auto&) { scheduleRebuild(); };
  holders_.push_back(container_.listen(state::vault_session::vaultSessionProvider, again));
  holders_.push_back(container_.listen(state::navigation_state::navigationProvider, again));
  holders_.push_back(container_.listen(state::read_models::entityStructureProvider, again));
  // Has to come after the widgets are made: rebuild writes to count_, addButton_, list_ and
  // detail_ without checking them. Only templateButton_ may be null.
  rebuild();
  armDayTick();
}

CollectionView::~CollectionView() {
  *alive_ = false;
  // Zero means that no tick is armed. A pending one is cancelled here, as its callback captures
  // this.
  if (dayTick_) ui::timeSource().cancel(dayTick_);
}

// Gives an empty outline as long as none is built. The reference points into rows_, which each
// rebuild replaces, so it should not be held across one.
const OutlineRows& CollectionView::rows() const {
  static const OutlineRows kNone;
  return rows_ ? *rows_ : kNone;
}

// Gathers bursts of changes: if session, navigation and structure all change before the event loop
// runs again, the first call queues a rebuild and the other two return here.
void CollectionView::scheduleRebuild() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A direct rebuild, such as the one at midnight, may have run in between and cleared the
        // flag; the queued call then has nothing to do.
        if (pending_) rebuild();
      },
      Qt::QueuedConnection);
}

// The zone falls back to that of the system, but the clock has no fallback. It must be set before
// construction, since the constructor already builds the view and arms the tick.
i18n::DateTime CollectionView::now() const {
  const i18n::LocalZone& zone = seams_.zone ? *seams_.zone : i18n::systemLocalZone();
  return i18n::localNow(*seams_.clock, zone);
}

// At the next local midnight the view is built again: the plan line's days
// and the meetings from today follow the calendar.
void CollectionView::armDayTick() {
  dayTick_ = view_widgets::atNextLocalMidnight(now(), alive_, [this] {
    // The tick has fired, so its handle is cleared before anything else and the destructor will
    // not cancel a spent one. armDayTick then computes the next midnight from the current time,
    // not by adding 24 hours to the last one.
    dayTick_ = 0;
    rebuild();
    armDayTick();
  });
}

// For display only: a missing graph, an unknown id and an empty name all give the same
// placeholder. Sorting uses the raw name instead, so the translated placeholder has no influence
// on the order.
std::string CollectionView::nameOf(const Build& build, const std::string& id) const {
  if (build.graph)
    if (const std::optional<vardle::ObjectSummary> summary = build.graph->summary(id);
        summary && summary->name && !summary->name->empty())
      return *summary->name;
  return l10n::tr("Ohne Namen");
}

void CollectionView::rebuild() {
  // Cleared first, so that a change arriving while the view is being built can queue another
  // rebuild instead of being swallowed.
  pending_ = false;
  Build build;
  build.flags = flags_ ? flags_() : CollectionViewFlags{};
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  build.contents = session ? session->sharedContents() : nullptr;
  build.graph = build.contents ? build.contents->graph.get() : nullptr;
  build.structure = container_.read(state::read_models::entityStructureProvider);
  // Shares ownership of the whole contents while pointing at one vector inside it. The id list is
  // not copied and cannot disappear while someone holds this pointer.
  if (build.contents)
    build.ids = {build.contents, kind_ == "project" ? &build.contents->projects : &build.contents->topics};
  const state::NavigationState navigation = container_.read(state::navigation_state::navigationProvider);
  const std::optional<std::string>& wanted = kind_ == "project" ? navigation.projectId : navigation.topicId;
  // The entry from the navigation counts only if it is still in the list. With ids a and b, a wish
  // for b shows b, while a wish for a removed c, or none, shows a.
  if (wanted && std::find(build.ids->begin(), build.ids->end(), *wanted) != build.ids->end())
    build.shown = wanted;
  else if (!build.ids->empty())
    build.shown = build.ids->front();
  build.now = now();
  shown_ = build.shown;

  const SharedOutline outline = outlineCache_.outline(build.structure, kind_, build.ids);
  static const EntityStructure kNoStructure;
  // Read only for the activity order; the other orders do without it and leave the pointer null.
  const state::read_models::SharedActivity activity =
      build.flags.sort == CollectionSort::activity
          ? container_.read(state::read_models::entityActivityProvider)
          : nullptr;
  // Besides the order, the cache gets the address of the data the order rests on: the activity map
  // when sorting by activity, otherwise the graph. A new order criterion with another data source
  // needs its own pointer here.
  rows_ = outlineCache_.sorted(
      outline, build.flags.sort,
      build.flags.sort == CollectionSort::activity ? static_cast<const void*>(activity.get())
                                                   : static_cast<const void*>(build.graph),
      build.structure ? *build.structure : kNoStructure,
      [&build](const std::string& id) {
        // Without a graph, or for an entry without a name, the sort key is an empty string. The
        // activity lookup below treats unknown ids the same way.
        if (!build.graph) return std::string();
        const auto summary = build.graph->summary(id);
        return summary && summary->name ? *summary->name : std::string();
      },
      [&activity](const std::string& id) {
        if (!activity) return std::string();
        const auto found = activity->find(id);
        return found == activity->end() ? std::string() : found->second;
      });
  buildList(build);
  buildDetail(build);
}

void CollectionView::buildList(const Build& build) {
  count_->setText(QString::number(qlonglong(build.ids->size())));
  addButton_->setEnabled(!build.flags.readOnly && static_cast<bool>(actions_.edit));
  // The button exists only in the view for projects.
  if (templateButton_)
    templateButton_->setEnabled(!build.flags.readOnly && static_cast<bool>(actions_.createFromTemplate));
  const std::weak_ptr<bool> alive = alive_;
  // The list calls its delegate long after this method has returned. The delegate therefore holds
  // its own references to the outline and the contents, and its indexes keep matching the number
  // of entries set below even after rows_ has been replaced.
  const SharedOutline rows = rows_;
  const std::shared_ptr<const state::VaultContents> contents = build.contents;
  const std::optional<std::string> shown = build.shown;
  // While an operation runs, tiles are built with an empty menu callback. openEntryMenu tests the
  // flag again, because a tile may have been built before the operation began.
  const bool menus = !build.flags.operationBusy;
  const bool projects = kind_ == "project";
  auto fill = [this, alive, rows, contents, shown, menus, projects](QWidget* widget, std::size_t index) {
    const tree_sort::TreeRow& row = rows->at(index);
    const std::string id = row.documentId;
    const vardle::Json state = singleHeadState(contents ? contents->graph.get() : nullptr, id);
    // If there is no state object to read, data refers to the value itself, so "data" is never
    // looked up in something that is not an object. The icon and tint helpers then get that value.
    const vardle::Json& data = state.isObject() ? state["data"] : state;
    const std::string name = dataText(state, "name").value_or("");
    auto* tile = ui::brandEntityTile(
        collectionText(name.empty() ? l10n::tr("Ohne Namen") : name),
        collectionText(dataText(state, "description").value_or("")), shown && *shown == id,
        [this, alive, id] {
          if (!alive.expired() && actions_.choose) actions_.choose(kind_, id);
        },
        ui::entityIconFor(data, projects), ui::entityTintFor(data),
        menus ? std::function<void(const QRect&)>([this, alive, id](const QRect& anchor) {
          if (!alive.expired()) openEntryMenu(id, anchor);
        })
              : std::function<void(const QRect&)>{});
    // The cast relies on create below being the one place that makes row widgets, and it makes
    // only CollectionTileSlot.
    static_cast<CollectionTileSlot*>(widget)->show(row.depth, tile);
  };
  document_list::LazyRowList::Delegate delegate{
      .keyOf =
          [rows](std::size_t index) {
            // The key comes from the document id, not from the index, so an entry keeps it when
            // sorting moves its row.
            return "collection-outline-" + collectionText(rows->at(index).documentId);
          },
      .create =
          [fill](std::size_t index, QWidget* parent) {
            auto* slot = new CollectionTileSlot(parent);
            fill(slot, index);
            return slot;
          },
      .update = fill,
  };
  // One height per row, all equal to the measured tile height; the count must match the outline
  // held by the delegate.
  list_->setEntries(std::vector<double>(rows->size(), double(tileHeight_)), std::move(delegate));
}

void CollectionView::buildDetail(const Build& build) {
  // Read before the old page is removed. A rebuild of the same entry keeps its offset, say 600,
  // while a different entry starts at 0.
  const int keptOffset = build.shown == detailEntry_ ? detail_->verticalScrollBar()->value() : 0;
  detailEntry_ = build.shown;
  auto* page = new QWidget();
  if (!build.shown) {
    auto* centre = new QVBoxLayout(page);
    auto* hint = plainLabel(
        ui::trq(kind_ == "project" ? "Projekte verbinden deine Arbeit." : "Themen ordnen dein Wissen."), 13,
        400, page, true);
    hint->setObjectName("collection-empty-hint");
    hint->setAlignment(Qt::AlignCenter);
    centre->addWidget(hint, 1, Qt::AlignCenter);
  } else {
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(detailColumn(build, *build.shown), 1, Qt::AlignTop | Qt::AlignHCenter);
  }
  page->setObjectName("collection-detail");
  // takeWidget passes ownership to the caller, so the old page has to be deleted here.
  delete detail_->takeWidget();
  detail_->setWidget(page);
  detail_->verticalScrollBar()->setValue(keptOffset);
}

// Builds the details from top to bottom: title, description, structure line, plan, buttons, nested
// entries with tasks and meetings, and at the end the documents. The helpers append to the same
// column and leave out what has no content.
QWidget* CollectionView::detailColumn(const Build& build, const std::string& id) {
  const vardle::Json state = singleHeadState(build.graph, id);
  const vardle::Json& data = state.isObject() ? state["data"] : state;
  const CollectionViewFlags& flags = build.flags;
  const std::weak_ptr<bool> alive = alive_;
  // Wraps an action for a button and checks that the view still exists when it is clicked. The
  // wrapped call does not test whether the action is set, so each use below does that first and
  // passes an empty function otherwise.
  auto guarded = [this, alive](auto run) -> std::function<void()> {
    return [this, alive, run] {
      if (!alive.expired()) run(actions_);
    };
  };
  auto* widget = new QWidget();
  widget->setMaximumWidth(kDetailMaxWidth);
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(32, 28, 32, 32);
  column->setSpacing(6);

  auto* title = new QWidget(widget);
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  auto* icon = new ui::MIconButton(ui::entityIconFor(data, kind_ == "project"), QString(), title);
  // Disabled because it serves as a picture here and not as a button.
  icon->setEnabled(false);
  titleRow->addWidget(icon);
  auto* name = plainLabel(collectionText(nameOf(build, id)), 24, 600, title);
  name->setObjectName("collection-name");
  titleRow->addWidget(name, 1);
  column->addWidget(title);
  if (const auto description = dataText(state, "description"); description && !description->empty()) {
    auto* text = plainLabel(collectionText(*description), 13, 400, widget);
    text->setObjectName("collection-description");
    column->addWidget(text);
  }
  addStructureLine(column, build, id);
  addPlan(column, build, id);

  auto* buttons = new QWidget(widget);
  auto* flow = new ui::EndFlowLayout(8, 8, buttons, ui::EndFlowLayout::Rows::atStart);
  const std::string kind = kind_;
  // The buttons differ in what blocks them: a new note needs a writable vault and no running
  // operation, the description note and the history only the latter, editing only the former, and
  // the task list neither.
  flow->addWidget(collectionButton(
      ui::trq("Neue Notiz hier"), "collection-new-note", !flags.readOnly && !flags.operationBusy,
      actions_.createNote ? guarded([id](auto& a) { a.createNote(id); }) : std::function<void()>{}, buttons,
      ui::MButtonKind::primary));
  flow->addWidget(collectionButton(
      ui::trq("Aufgaben ansehen"), "collection-tasks", true,
      actions_.showTasks ? guarded([kind, id](auto& a) { a.showTasks(kind, id); }) : std::function<void()>{},
      buttons));
  flow->addWidget(collectionButton(
      ui::trq("Beschreibungsnotiz"), "collection-note", !flags.operationBusy,
      actions_.openEntityNote ? guarded([id](auto& a) { a.openEntityNote(id); }) : std::function<void()>{},
      buttons));
  flow->addWidget(collectionButton(ui::trq("Verlauf"), "collection-history", !flags.operationBusy,
                                   actions_.showDocumentHistory
                                       ? guarded([id](auto& a) { a.showDocumentHistory(id); })
                                       : std::function<void()>{},
                                   buttons));
  flow->addWidget(collectionButton(
      ui::trq("Bearbeiten"), "collection-edit", !flags.readOnly,
      actions_.edit ? guarded([kind, id](auto& a) { a.edit(kind, id); }) : std::function<void()>{}, buttons));
  column->addSpacing(8);
  column->addWidget(buttons);
  addInside(column, build, id);
  column->addSpacing(14);
  column->addWidget(hairline(widget));
  column->addWidget(plainLabel(ui::trq("Dokumente"), 14, 600, widget));
  addDocuments(column, build, id);
  column->addStretch(1);
  return widget;
}

void CollectionView::addStructureLine(QVBoxLayout* column, const Build& build, const std::string& id) {
  if (!build.structure) return;
  const EntityStructure& structure = *build.structure;
  const std::vector<std::string> path = ancestorPath(id, structure);
  const std::optional<std::string> status = entityStatusLabel(id, structure);
  const bool pinned = entityPinned(id, structure);
  // Without ancestors, status and pin the line is left out altogether, including its spacing.
  if (path.empty() && !status && !pinned) return;
  QWidget* parent = column->parentWidget();
  auto* line = new QWidget(parent);
  line->setObjectName("collection-path");
  auto* flow = new ui::EndFlowLayout(4, 4, line, ui::EndFlowLayout::Rows::atStart);
  if (!path.empty()) flow->addWidget(plainLabel(ui::trq("Liegt in"), 12, 400, line, true));
  const std::weak_ptr<bool> alive = alive_;
  // Each ancestor becomes a button, with a separator before all but the first: a path of Arbeit
  // and Haus reads "Liegt in Arbeit › Haus".
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) flow->addWidget(plainLabel(QStringLiteral("\u203A"), 12, 400, line, true));
    const std::string ancestor = path[i];
    // Looked up for each ancestor instead of taken from kind_, because openCollection needs the
    // ancestor's own kind and that can differ from the one listed here.
    const std::string kind = entityKindOf(structure, ancestor);
    flow->addWidget(
        collectionButton(collectionText(nameOf(build, ancestor)), "collection-path-" + ancestor, true,
                         actions_.openCollection ? std::function<void()>([this, alive, kind, ancestor] {
                           if (!alive.expired()) actions_.openCollection(kind, ancestor);
                         })
                                                 : std::function<void()>{},
                         line, ui::MButtonKind::plain));
  }
  if (status) {
    auto* label = plainLabel(" · " + ui::trq(*status), 12, 400, line, true);
    label->setObjectName("collection-status");
    flow->addWidget(label);
  }
  if (pinned) {
    auto* pin = new ui::MIconButton(ui::MIcon::outlined("push_pin"), ui::trq("Angeheftet"), line);
    pin->setObjectName("collection-pinned");
    pin->setEnabled(false);
    flow->addWidget(pin);
  }
  column->addSpacing(10);
  column->addWidget(line);
}

void CollectionView::addPlan(QVBoxLayout* column, const Build& build, const std::string& id) {
  // A plan needs exactly one head. With none there is no state, and with several there is no
  // single one whose dates could be shown.
  if (!build.graph || build.graph->heads(id).size() != 1) return;
  // Lateness and day wording depend on the local date in build.now, which is why the midnight tick
  // rebuilds the view. Names of owners go through nameOf and get the same placeholder as
  // elsewhere.
  const std::optional<PlanLine> plan =
      planLine(singleHeadState(build.graph, id), build.now.date(),
               [this, &build](const std::string& owner) { return nameOf(build, owner); });
  if (!plan) return;
  QWidget* parent = column->parentWidget();
  column->addSpacing(10);
  if (!plan->goal.empty()) {
    auto* goal = plainLabel(collectionText(plan->goal), 13, 400, parent);
    goal->setObjectName("collection-goal");
    column->addWidget(goal);
  }
  if (!plan->text.empty()) {
    auto* text = plainLabel(collectionText(plan->text), 12, 400, parent, true);
    text->setObjectName("collection-plan");
    if (plan->late) {
      QPalette palette = text->palette();
      palette.setColor(QPalette::WindowText, ui::MTokens::of(parent).error());
      text->setPalette(palette);
    }
    column->addWidget(text);
  }
}

// Adds up to three blocks: nested entries, open tasks and next meetings. Each brings its own
// heading and spacing and is absent when it has nothing to show.
void CollectionView::addInside(QVBoxLayout* column, const Build& build, const std::string& id) {
  QWidget* parent = column->parentWidget();
  const std::weak_ptr<bool> alive = alive_;
  if (build.structure)
    if (const auto children = build.structure->forest.find(id);
        children != build.structure->forest.end() && !children->second.empty()) {
      column->addSpacing(14);
      column->addWidget(plainLabel(ui::trq("Darin"), 14, 600, parent));
      column->addSpacing(6);
      auto* box = new QWidget(parent);
      box->setObjectName("collection-nested");
      auto* flow = new ui::EndFlowLayout(6, 6, box, ui::EndFlowLayout::Rows::atStart);
      const std::vector<std::string>& ids = children->second;
      // Caps the number of buttons; the rest is only counted. With a cap of 12, for example, 15
      // children would give 12 buttons and "und 3 weitere".
      for (std::size_t i = 0; i < ids.size() && i < kChildrenShown; ++i) {
        const std::string child = ids[i];
        const std::string kind = entityKindOf(*build.structure, child);
        flow->addWidget(
            collectionButton(collectionText(nameOf(build, child)), "collection-nested-" + child, true,
                             actions_.openCollection ? std::function<void()>([this, alive, kind, child] {
                               if (!alive.expired()) actions_.openCollection(kind, child);
                             })
                                                     : std::function<void()>{},
                             box, ui::MButtonKind::plain));
      }
      if (ids.size() > kChildrenShown) {
        auto* more = plainLabel(ui::trq("und {0} weitere", {std::to_string(ids.size() - kChildrenShown)}), 12,
                                400, box, true);
        more->setObjectName("collection-nested-more");
        flow->addWidget(more);
      }
      column->addWidget(box);
    }
  // The day is taken in the time zone of the workspace, or in UTC if none is set. It can thus
  // differ from the local date that addPlan uses.
  const std::string today =
      tasks::dayTextIn(build.now.instant(), build.contents && build.contents->workspaceTimeZone
                                                ? *build.contents->workspaceTimeZone
                                                : std::string("UTC"));
  // A reference into the cache, whose tasks are plain pointers. The rows below copy ids and texts
  // out of it, so no click handler depends on it later.
  const CollectionActivity& activity = activityCache_.activity(build.contents, build.structure, id, today);
  if (!activity.tasks.empty()) {
    std::size_t overdue = 0;
    // Counts over all open tasks, not only the rows shown. Nine tasks with two overdue give
    // "Offene Aufgaben (9, 2 überfällig)", even if the list below stops earlier.
    for (const vardle::TaskProjection* task : activity.tasks)
      if (tasks::taskIsOverdue(task->due, task->status, build.now.instant())) ++overdue;
    column->addSpacing(14);
    const std::string count = std::to_string(activity.tasks.size());
    auto* heading = plainLabel(
        overdue ? ui::trq("Offene Aufgaben ({0}, {1} überfällig)", {count, std::to_string(overdue)})
                : ui::trq("Offene Aufgaben ({0})", {count}),
        14, 600, parent);
    heading->setObjectName("collection-open-tasks");
    column->addWidget(heading);
    column->addSpacing(4);
    for (std::size_t i = 0; i < activity.tasks.size() && i < kActivityShown; ++i) {
      const vardle::TaskProjection* task = activity.tasks[i];
      // An id that is not a string becomes an empty one; the row still appears, with whatever
      // title the lookup gives for it.
      const std::string document = task->documentId.isString() ? task->documentId.asString() : std::string();
      auto* row = new ui::MListRow(
          {.leading = ui::MIcon::outlined("check_box_outline_blank"),
           .title = collectionText(task->title),
           .subtitle = build.graph ? collectionText(ui::titleFromSummary(*build.graph, document)) : QString(),
           .onTap =
               [this, alive, document] {
                 if (!alive.expired() && actions_.openDocument) actions_.openDocument(document);
               },
           .dense = true},
          parent);
      row->setObjectName(collectionText("collection-task-" + task->taskId));
      column->addWidget(row);
    }
  }
  if (!activity.meetings.empty()) {
    column->addSpacing(14);
    auto* heading = plainLabel(ui::trq("Nächste Meetings"), 14, 600, parent);
    heading->setObjectName("collection-meetings");
    column->addWidget(heading);
    column->addSpacing(4);
    for (std::size_t i = 0; i < activity.meetings.size() && i < kActivityShown; ++i) {
      // Both names are bindings into the cached activity, so the click handler below makes its own
      // copy of the document id.
      const auto& [document, date] = activity.meetings[i];
      auto* row = new ui::MListRow(
          {.leading = ui::MIcon::outlined("event"),
           .title = build.graph ? collectionText(ui::titleFromSummary(*build.graph, document)) : QString(),
           .subtitle = collectionText(i18n::formatIsoDay(date)),
           .onTap =
               [this, alive, document = document] {
                 if (!alive.expired() && actions_.openDocument) actions_.openDocument(document);
               },
           .dense = true},
          parent);
      row->setObjectName(collectionText("collection-meeting-" + document));
      column->addWidget(row);
    }
  }
}

void CollectionView::addDocuments(QVBoxLayout* column, const Build& build, const std::string& id) {
  QWidget* parent = column->parentWidget();
  const std::vector<std::string>* filed = nullptr;
  if (build.contents)
    if (const auto found = build.contents->documentIdsByEntity.find(id);
        found != build.contents->documentIdsByEntity.end())
      filed = &found->second;
  if (!filed || filed->empty()) {
    auto* none = plainLabel(ui::trq("Noch keine Dokumente verknüpft."), 13, 400, parent, true);
    none->setObjectName("collection-no-documents");
    column->addWidget(none);
    // Forgets the previous entry's page, so that scrolling no longer appends its documents.
    documents_ = {};
    return;
  }
  auto* box = new QWidget(parent);
  box->setObjectName("collection-documents");
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  column->addWidget(box);
  // The same entry again keeps as many rows as it had, so that the kept
  // scroll position still has its rows.
  const std::size_t wanted = documents_.entry == id ? documents_.shown : 0;
  // The contents are stored along with the list, since filed points into them and is read again
  // while scrolling, long after this build is over.
  documents_ = {build.contents, filed, id, 0, box};
  // Builds at least one page, then more until the old count is reached or the list ends. With
  // pages of 50 and 100 rows before, a list that has shrunk to 80 stops after 50 and 80.
  do
    appendDocuments();
  while (documents_.shown < wanted && documents_.shown < filed->size());
}

// Adds the next page of rows to the box of the current entry. The count in shown is also the index
// of the next document to build, so repeated calls continue without gaps or duplicates.
void CollectionView::appendDocuments() {
  DocumentPage& page = documents_;
  if (!page.box || !page.filed || page.shown >= page.filed->size()) return;
  const vardle::VaultGraph* graph = page.contents ? page.contents->graph.get() : nullptr;
  const std::weak_ptr<bool> alive = alive_;
  // The last page may be shorter: with 120 documents, 100 of them shown and pages of 50, this ends
  // at 120.
  const std::size_t end = std::min(page.filed->size(), page.shown + kDocumentPage);
  for (std::size_t i = page.shown; i < end; ++i) {
    const std::string document = (*page.filed)[i];
    auto* row = new ui::MListRow({.leading = ui::MIcon::outlined("description"),
                                  .title = collectionText(ui::documentDisplayTitle(graph, document)),
                                  .trailingIcon = ui::MIcon::outlined("arrow_forward"),
                                  .onTap =
                                      [this, alive, document] {
                                        if (!alive.expired() && actions_.openDocument)
                                          actions_.openDocument(document);
                                      },
                                  .dense = true},
                                 page.box);
    row->setObjectName(collectionText("collection-document-" + document));
    page.box->layout()->addWidget(row);
  }
  page.shown = end;
}

void CollectionView::openSortMenu(const QRect& anchor) {
  // Asked anew when the menu opens, so the check mark follows the order in force now and not the
  // one of the last rebuild.
  const CollectionViewFlags flags = flags_ ? flags_() : CollectionViewFlags{};
  ui::MMenuEntries entries;
  appendSortEntries(entries, flags.sort);
  const std::weak_ptr<bool> alive = alive_;
  ui::showMMenu(this, anchor, std::move(entries), {.semanticLabel = ui::trq("Sortieren")},
                [this, alive](const QVariant& choice) {
                  // A menu closed without a choice delivers an invalid value, which changes
                  // nothing.
                  if (!alive.expired() && choice.isValid()) applySort(choice.toString().toStdString());
                });
}

// Receives the choice from both the sort menu and the background menu. Values that name no order
// are ignored.
void CollectionView::applySort(const std::string& value) {
  const std::optional<CollectionSort> order = sortFromMenuValue(value);
  if (!order || !actions_.sortChanged) return;
  const std::weak_ptr<bool> alive = alive_;
  // The rebuild waits for the change to finish, because it reads the order through flags_ and
  // could otherwise still sort by the old one.
  actions_.sortChanged(*order).whenReady([this, alive] {
    if (!alive.expired()) scheduleRebuild();
  });
}

void CollectionView::openBackgroundMenu(const QPoint& windowPosition) {
  const CollectionViewFlags flags = flags_ ? flags_() : CollectionViewFlags{};
  const bool projects = kind_ == "project";
  ui::MMenuEntries entries;
  entries.push_back(ui::MMenuItem{.value = QStringLiteral("new"),
                                  .label = ui::trq(projects ? "Neues Projekt" : "Neues Thema"),
                                  .icon = ui::MIcon::outlined("add"),
                                  .enabled = !flags.readOnly && bool(actions_.edit),
                                  .key = collectionText("collection-menu-new-" + kind_)});
  if (projects)
    entries.push_back(ui::MMenuItem{.value = QStringLiteral("template"),
                                    .label = ui::trq("Projekt aus Vorlage"),
                                    .icon = ui::MIcon::outlined("auto_awesome_motion"),
                                    .enabled = !flags.readOnly && bool(actions_.createFromTemplate),
                                    .key = QStringLiteral("collection-menu-template")});
  entries.push_back(ui::MMenuDivider{});
  appendSortEntries(entries, flags.sort);
  const std::weak_ptr<bool> alive = alive_;
  // The menu expects a rectangle as its anchor, so the clicked point, given in window coordinates,
  // becomes one of a single pixel.
  ui::showMMenu(this, QRect(windowPosition, QSize(1, 1)), std::move(entries),
                {.semanticLabel = ui::trq(projects ? "Projekte" : "Themen"), .afterClose = true},
                [this, alive](const QVariant& choice) {
                  if (!alive.expired() && choice.isValid())
                    runBackgroundChoice(choice.toString().toStdString());
                });
}

void CollectionView::runBackgroundChoice(const std::string& value) {
  if (value == "new") {
    if (actions_.edit) actions_.edit(kind_, std::nullopt);
    return;
  }
  if (value == "template") {
    if (kind_ == "project" && actions_.createFromTemplate) actions_.createFromTemplate();
    return;
  }
  // Anything else is taken for a sort value, so a new menu entry needs its own branch above;
  // applySort would drop it without a sound.
  applySort(value);
}

void CollectionView::openEntryMenu(const std::string& id, const QRect& anchor) {
  const CollectionViewFlags flags = flags_ ? flags_() : CollectionViewFlags{};
  if (flags.operationBusy) return;
  // Takes the current session rather than the contents the tile was built from, so the label
  // carries the latest name. It stays empty if the entry has none or no vault is open.
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  const vardle::VaultGraph* graph = session ? session->contents().graph.get() : nullptr;
  std::string name;
  if (graph)
    if (const auto summary = graph->summary(id); summary && summary->name) name = *summary->name;
  struct Entry {
    const char* value;
    const char* label;
    const char* icon;
    bool enabled;
  };
  // Running operations are not considered here, since the method has already returned in that
  // case. The values must match those compared in runEntryChoice.
  const Entry items[] = {
      {"open", "Öffnen", "open_in_new", bool(actions_.choose)},
      {"note", "Neue Notiz hier", "note_add", !flags.readOnly && bool(actions_.createNote)},
      {"tasks", "Aufgaben ansehen", "checklist", bool(actions_.showTasks)},
      {"description", "Beschreibungsnotiz", "description", bool(actions_.openEntityNote)},
      {"edit", "Umbenennen und bearbeiten…", "edit", !flags.readOnly && bool(actions_.edit)},
      {"history", "Verlauf", "history", bool(actions_.showDocumentHistory)}};
  ui::MMenuEntries entries;
  for (const Entry& item : items) {
    // Sets editing and history apart from the entries above, so the divider depends on "edit"
    // staying ahead of "history" in the table.
    if (std::string_view(item.value) == "edit") entries.push_back(ui::MMenuDivider{});
    entries.push_back(
        ui::MMenuItem{.value = QString::fromLatin1(item.value),
                      .label = ui::trq(item.label),
                      .icon = ui::MIcon::outlined(QString::fromLatin1(item.icon)),
                      .enabled = item.enabled,
                      .key = QStringLiteral("collection-menu-") + QString::fromLatin1(item.value)});
  }
  const std::weak_ptr<bool> alive = alive_;
  ui::showMMenu(this, anchor, std::move(entries),
                {.semanticLabel = ui::trq("Aktionen für {0}", {name}), .afterClose = true},
                [this, alive, id](const QVariant& choice) {
                  if (!alive.expired() && choice.isValid())
                    runEntryChoice(id, choice.toString().toStdString());
                });
}

// Each branch tests its action once more before calling it. A value without a branch, or one whose
// action is not set, falls through and does nothing.
void CollectionView::runEntryChoice(const std::string& id, const std::string& value) {
  if (value == "open" && actions_.choose) return actions_.choose(kind_, id);
  if (value == "note" && actions_.createNote) return actions_.createNote(id);
  if (value == "tasks" && actions_.showTasks) return actions_.showTasks(kind_, id);
  if (value == "description" && actions_.openEntityNote) return actions_.openEntityNote(id);
  if (value == "edit" && actions_.edit) return actions_.edit(kind_, id);
  if (value == "history" && actions_.showDocumentHistory) return actions_.showDocumentHistory(id);
}

bool CollectionView::eventFilter(QObject* watched, QEvent* event) {
  // Other watched objects go to the base class; the positions below are only valid in the
  // coordinates of the list's viewport.
  if (watched != list_->viewport()) return QWidget::eventFilter(watched, event);
  std::optional<QPoint> at;
  if (event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    // Only the right button sets a position. Left clicks and all other events leave it empty and
    // are passed on below.
    if (press->button() == Qt::RightButton) at = press->position().toPoint();
  } else if (event->type() == QEvent::ContextMenu) {
    at = static_cast<QContextMenuEvent*>(event)->pos();
  }
  if (!at) return QWidget::eventFilter(watched, event);
  // Opens the background menu only where no row lies at this height, for example below the last
  // entry. The event counts as handled in both cases, so the viewport does not process it any
  // further.
  if (!list_->indexAt(at->y())) openBackgroundMenu(list_->viewport()->mapTo(window(), *at));
  return true;
}

}  // namespace qavro::people
