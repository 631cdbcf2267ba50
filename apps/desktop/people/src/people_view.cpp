/*
 * Shows the vault's people as a list beside a detail page for the chosen person. Changes of the
 * session, navigation or search index go through scheduleRebuild, which merges them into one
 * queued rebuild. rebuild reads everything into one Build value, from which buildList and
 * buildDetail draw, so both panes show the same state. Clicks and menus run the supplied actions
 * and change no data here. Callbacks carry a weak pointer to `alive_` and do nothing once the view
 * is gone.
 */
#include "desktop_people/people_view.h"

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
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/person_fields.h"
#include "desktop_search/index_families.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_tasks/task_labels.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui/excerpt_text.h"
#include "desktop_ui/list.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/show_after.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/view_helpers.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::people {

namespace {

using view_widgets::detailButton;
using view_widgets::hairline;
using view_widgets::plainLabel;

using search::IndexList;
using search::SharedSearchIndex;
using vardle::search_index::BacklinkHit;
using vardle::search_index::SearchHit;

QString peopleText(const std::string& text) { return QString::fromStdString(text); }

// A list of the index counts only when it was read from the index open now.
template <typename T>
bool fromOpenIndex(const IndexList<T>& list, const SharedSearchIndex& open) {
  // Compares the index objects by identity, so hits read from an index that has since been
  // replaced do not pass.
  return list.source() == open;
}

// The person tile's holder: keeps its key while the tile inside is
// replaced when what it shows changed.
class PersonTileSlot final : public QWidget {
 public:
  explicit PersonTileSlot(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 1, 6, 1);
  }
  // Holds what decides whether a tile must be replaced. The defaulted comparison covers each
  // field, so a field added here takes part by itself.
  struct Face {
    QString name;
    QString secondary;
    bool menu = false;
    friend bool operator==(const Face&, const Face&) = default;
  };
  // Updates the tile in place if its face is unchanged, otherwise builds a new one. In the first
  // case the new callbacks are dropped and the old ones stay, so for one slot they must keep the
  // same meaning.
  void show(const Face& face, bool selected, std::function<void()> onTap,
            std::function<void(const QRect&)> onMenu) {
    if (tile_ && face == face_) {
      tile_->setSelected(selected);
      return;
    }
    // The old tile goes first, so the layout does not hold two at a time; on the first call the
    // pointer is null and the delete does nothing.
    delete tile_;
    face_ = face;
    // Without the menu flag the tile gets an empty callback in place of `onMenu`.
    tile_ = ui::brandEntityTile(face.name, face.secondary, selected, std::move(onTap),
                                ui::MIcon::outlined("person"), std::nullopt,
                                face.menu ? std::move(onMenu) : std::function<void(const QRect&)>{}, this);
    layout()->addWidget(tile_);
  }
  ui::MEntityTile* tile() const { return tile_; }

 private:
  Face face_;
  QPointer<ui::MEntityTile> tile_;
};

}  // namespace

// What one rebuild reads.
struct PeopleView::Build {
  PeopleViewFlags flags;
  // Keeps the contents alive for the raw graph pointer below, which points into them.
  std::shared_ptr<const state::VaultContents> contents;
  const vardle::VaultGraph* graph = nullptr;
  // The contents' people (an empty list without contents).
  std::shared_ptr<const std::vector<std::string>> people = std::make_shared<const std::vector<std::string>>();
  // Empty when no person is shown; the detail pane then holds only a hint.
  std::optional<std::string> shown;
  SharedSearchIndex index;
  // Lets addMentions tell an index that is being swapped from one that is being updated.
  bool swapping = false;
  // A placeholder until rebuild sets the time; birthdays and facts then use the same moment.
  i18n::DateTime now = i18n::DateTime::utc({});
};

// Builds the fixed parts once: the list panel, its header and the two panes. What depends on the
// vault is left to rebuild, which therefore needs `list_`, `detail_` and `tileHeight_` to be set
// first.
PeopleView::PeopleView(state::Container& container, PeopleViewActions actions,
                       std::function<PeopleViewFlags()> flags, PeopleViewSeams seams, QWidget* parent)
    : QWidget(parent),
      container_(container),
      actions_(std::move(actions)),
      flags_(std::move(flags)),
      seams_(std::move(seams)) {
  setObjectName("people-view");
  listColumn_ = view_widgets::beginListPanel(this, kListWidth, "people-list-panel");
  QWidget* panel = listColumn_->parentWidget();

  auto* header = new QWidget(panel);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(14, 10, 8, 10);
  headerRow->addWidget(view_widgets::plainLabel(ui::trq("Personen"), 15, 600, header));
  count_ = view_widgets::plainLabel(QString(), 12, 400, header, true);
  count_->setObjectName("people-count");
  count_->setWordWrap(false);
  headerRow->addWidget(count_);
  headerRow->addStretch(1);
  // The weak pointer expires with the view's own `alive_`, so a late click is noticed before any
  // member is touched.
  const std::weak_ptr<bool> alive = alive_;
  addButton_ = ui::brandAction(
      ui::MIcon::outlined("add"), ui::trq("Person hinzufügen"),
      [this, alive] {
        if (!alive.expired() && actions_.createPersonFromPeople) actions_.createPersonFromPeople();
      },
      "action-new-person", header);
  headerRow->addWidget(addButton_);
  listColumn_->addWidget(header);
  const view_widgets::ListAndDetail panes =
      view_widgets::endListPanel(this, listColumn_, "people-list", "person-detail-scroll");
  list_ = panes.list;
  detail_ = panes.detail;
  tileHeight_ = panes.tileHeight;
  // Listening starts before the first rebuild, so a change that arrives in between leads to
  // another one.
  watchHolders();
  rebuild();
  armDayTick();
}

// Cancels the pending day tick, whose callback would otherwise reach a view that no longer exists.
// A zero id means that no tick is armed.
PeopleView::~PeopleView() {
  *alive_ = false;
  if (dayTick_) ui::timeSource().cancel(dayTick_);
}

// Subscribes to the sources that concern the whole view. The returned handles are stored in
// `holders_` and stay there as long as the view.
void PeopleView::watchHolders() {
  auto again = [this](const auto&) { scheduleRebuild(); };
  holders_.push_back(container_.listen(state::vault_session::vaultSessionProvider, again));
  holders_.push_back(container_.listen(state::navigation_state::navigationProvider, again));
  holders_.push_back(container_.listen(search::search_index_state::searchIndexProvider, again));
  holders_.push_back(container_.listen(search::search_index_state::searchIndexRevisionProvider, again));
  holders_.push_back(container_.listen(search::search_index_state::searchIndexSwappingProvider, again));
}

// Follows the shown person with subscriptions to the backlinks and name hits that the detail page
// reads. rebuild calls it each time, so an unchanged person and name must leave the subscriptions
// alone.
void PeopleView::watchMentions(const std::optional<std::string>& personId,
                               const std::optional<std::string>& name) {
  if (personId == mentionsPerson_ && name == mentionsName_ && !mentions_.empty()) return;
  // The handles for the former person are dropped before new ones are taken, so that person's
  // lists no longer trigger a rebuild.
  mentions_.clear();
  mentionsPerson_ = personId;
  mentionsName_ = name;
  if (!personId) return;
  auto again = [this](const auto&) { scheduleRebuild(); };
  mentions_.push_back(container_.listen(search::index_families::backlinksProvider(*personId), again));
  // A person without a name has no name hits to follow, only backlinks.
  if (name)
    mentions_.push_back(
        container_.listen(search::index_families::personNameHitsProvider({*name, *personId}), again));
}

// Merges a burst of changes: the first one queues a rebuild and the others find `pending_` set.
// With three providers changing in one turn of the event loop, the view is built once. The view is
// the call's context object, so Qt drops the call if the view is destroyed first.
void PeopleView::scheduleRebuild() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A direct rebuild, such as the one at midnight, may have run since and cleared the flag;
        // the queued one is then superfluous.
        if (!pending_) return;
        rebuild();
      },
      Qt::QueuedConnection);
}

// Local time from the clock in the seams, which must be set, in the given zone or else the
// system's.
i18n::DateTime PeopleView::now() const {
  const i18n::LocalZone& zone = seams_.zone ? *seams_.zone : i18n::systemLocalZone();
  return i18n::localNow(*seams_.clock, zone);
}

// At the next local midnight the view is built again, so that the
// birthdays and "today" follow the day without another change.
void PeopleView::armDayTick() {
  dayTick_ = view_widgets::atNextLocalMidnight(now(), alive_, [this] {
    // The tick has fired, so its id is cleared before anything else; the destructor then has
    // nothing stale to cancel. Each tick runs once, which is why the method arms the next one
    // itself.
    dayTick_ = 0;
    rebuild();
    armDayTick();
  });
}

// Reads the session, navigation, index, flags and time once and draws both panes from that one
// reading.
void PeopleView::rebuild() {
  // Cleared at the start, so a change reported while the panes are being built can queue another
  // rebuild.
  pending_ = false;
  ++rebuilds_;
  Build build;
  build.flags = flags_ ? flags_() : PeopleViewFlags{};
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  build.contents = session ? session->sharedContents() : nullptr;
  build.graph = build.contents ? build.contents->graph.get() : nullptr;
  // The pointer shares ownership of the contents but points at their list of people. The row
  // callbacks can hold it alone and the whole contents stay alive.
  if (build.contents) build.people = {build.contents, &build.contents->people};
  build.shown =
      shownPersonId(*build.people, container_.read(state::navigation_state::navigationProvider).personId);
  build.index = container_.read(search::search_index_state::searchIndexProvider);
  build.swapping = container_.read(search::search_index_state::searchIndexSwappingProvider);
  build.now = now();
  shown_ = build.shown;
  std::optional<std::string> name;
  if (build.shown) name = dataText(singleHeadState(build.graph, *build.shown), "name");
  // The subscriptions are moved to the shown person before the detail page reads the same lists,
  // so a list still loading there brings a rebuild when it changes.
  watchMentions(build.shown, name);
  buildList(build);
  buildDetail(build);
}

// Updates the count, the add button and the birthdays, then gives the list a new delegate. The
// delegate's functions run later, when a row is needed, so they capture shared pointers and copies
// and not the Build.
void PeopleView::buildList(const Build& build) {
  count_->setText(QString::number(qlonglong(build.people->size())));
  // The button needs both a writable vault and a supplied action.
  addButton_->setEnabled(!build.flags.readOnly && static_cast<bool>(actions_.createPersonFromPeople));
  buildBirthdays(build);
  const std::weak_ptr<bool> alive = alive_;
  const std::shared_ptr<const std::vector<std::string>> people = build.people;
  const std::shared_ptr<const state::VaultContents> contents = build.contents;
  const std::optional<std::string> shown = build.shown;
  // The flag becomes part of each face, so a tile is replaced when an operation starts or ends and
  // its menu goes or returns.
  const bool menus = !build.flags.operationBusy;
  // Reads one person's state on demand, so the work is done per requested row and not for the
  // whole list. A missing name shows as empty text.
  auto face = [contents, people, menus](std::size_t index) {
    const vardle::Json state = singleHeadState(contents ? contents->graph.get() : nullptr, people->at(index));
    return PersonTileSlot::Face{peopleText(dataText(state, "name").value_or("")),
                                peopleText(personSubtitle(state)), menus};
  };
  // Serves new and existing rows alike. The cast holds because the `create` function below makes
  // nothing but PersonTileSlot widgets.
  auto fill = [this, alive, people, shown, face](QWidget* widget, std::size_t index) {
    const std::string id = people->at(index);
    static_cast<PersonTileSlot*>(widget)->show(
        face(index), shown && *shown == id,
        [this, alive, id] {
          if (!alive.expired() && actions_.showPerson) actions_.showPerson(id);
        },
        [this, alive, id](const QRect& anchor) {
          if (!alive.expired()) openPersonMenu(id, anchor);
        });
  };
  // Rows are keyed by person id and not by position, so a row is still recognized when people
  // before it come or go.
  document_list::LazyRowList::Delegate delegate{
      .keyOf = [people](std::size_t index) { return QString::fromStdString("person-" + people->at(index)); },
      .create =
          [fill](std::size_t index, QWidget* parent) {
            auto* slot = new PersonTileSlot(parent);
            fill(slot, index);
            return slot;
          },
      .update = fill,
  };
  // Each row is announced with the same height, so 50 people give 50 entries of `tileHeight_`.
  list_->setEntries(std::vector<double>(people->size(), double(tileHeight_)), std::move(delegate));
}

// Removes the old block and builds a new one if there are birthdays to show. Without contents or
// upcoming birthdays the pointer stays null and the column has no such block.
void PeopleView::buildBirthdays(const Build& build) {
  delete birthdayBlock_;
  birthdayBlock_ = nullptr;
  if (!build.contents) return;
  const std::vector<UpcomingBirthday>& upcoming = birthdays_.upcoming(*build.contents, build.now.date());
  if (upcoming.empty()) return;
  // Created without a parent; inserting it into the column below gives it one.
  auto* block = new QWidget();
  block->setObjectName("upcoming-birthdays");
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(8, 8, 8, 6);
  column->setSpacing(0);
  auto* heading = view_widgets::plainLabel(ui::trq("Demnächst Geburtstag"), 11, 600, block, true);
  heading->setContentsMargins(6, 0, 0, 4);
  column->addWidget(heading);
  const std::weak_ptr<bool> alive = alive_;
  // Stops at the end of the list or at kBirthdaysShown, whichever comes first.
  for (std::size_t i = 0; i < upcoming.size() && i < kBirthdaysShown; ++i) {
    const UpcomingBirthday& entry = upcoming[i];
    const std::string id = entry.personId;
    auto* row = new ui::MListRow(
        {.leading = ui::MIcon::outlined("cake"),
         .title = peopleText(dataText(singleHeadState(build.graph, id), "name").value_or("")),
         .subtitle = peopleText(i18n::nextBirthdayLabel(entry.birthday, build.now)),
         .onTap =
             [this, alive, id] {
               if (!alive.expired() && actions_.showPerson) actions_.showPerson(id);
             },
         .dense = true},
        block);
    row->setObjectName(QString::fromStdString("upcoming-birthday-" + id));
    column->addWidget(row);
  }
  birthdayBlock_ = block;
  // The position counts the items already in the column, so a widget added above this place means
  // that the number has to change too.
  listColumn_->insertWidget(2, block);
}

// Replaces the whole detail page on each rebuild, either with a centred hint or with the column
// for the shown person.
void PeopleView::buildDetail(const Build& build) {
  // The same person keeps the scroll position; another starts at the top.
  const int keptOffset = build.shown == detailPerson_ ? detail_->verticalScrollBar()->value() : 0;
  // Updated only after the comparison above, which needs the person of the previous page.
  detailPerson_ = build.shown;
  QWidget* page = nullptr;
  if (!build.shown) {
    page = new QWidget();
    auto* centre = new QVBoxLayout(page);
    auto* hint =
        view_widgets::plainLabel(ui::trq("Personen verbinden Meetings und Aufgaben."), 13, 400, page, true);
    hint->setObjectName("people-empty-hint");
    hint->setAlignment(Qt::AlignCenter);
    centre->addWidget(hint, 1, Qt::AlignCenter);
  } else {
    page = new QWidget();
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(detailColumn(build, *build.shown), 1, Qt::AlignTop | Qt::AlignHCenter);
  }
  page->setObjectName("person-detail");
  // takeWidget gives up the scroll area's ownership, so the old page has to be deleted here.
  delete detail_->takeWidget();
  detail_->setWidget(page);
  // Set after the new page is in place, because the scroll bar limits the value to its current
  // range.
  detail_->verticalScrollBar()->setValue(keptOffset);
}

// Builds the page from top to bottom: action buttons, name and facts, merged people, meetings,
// confirmed mentions, name hits and open tasks. The returned widget has no parent yet; buildDetail
// places it in the page.
QWidget* PeopleView::detailColumn(const Build& build, const std::string& personId) {
  const vardle::Json state = singleHeadState(build.graph, personId);
  const PeopleViewFlags& flags = build.flags;
  const std::weak_ptr<bool> alive = alive_;
  // Wraps an action so that it first checks that the view still exists and only then reads
  // `actions_` through it. The ids an action needs are captured by value in `run`.
  auto guarded = [this, alive](auto run) {
    return [this, alive, run] {
      if (!alive.expired()) run(actions_);
    };
  };

  auto* widget = new QWidget();
  widget->setMaximumWidth(kDetailMaxWidth);
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(kDetailPadding, kDetailPadding, kDetailPadding, kDetailPadding);
  column->setSpacing(10);

  // The action row.
  const bool isSelf = flags.selfPersonId && *flags.selfPersonId == personId;
  // The enabled state of the buttons is decided in one place from the flags, the number of people
  // and whether a history action exists.
  const DetailButtons enabled = detailButtons(flags.readOnly, flags.operationBusy, build.people->size(),
                                              bool(actions_.showDocumentHistory));
  auto* actionRow = new QWidget(widget);
  auto* actionLine = new QHBoxLayout(actionRow);
  actionLine->setContentsMargins(0, 0, 0, 0);
  auto* icon = new ui::MIconButton(ui::MIcon::outlined("person"), ui::trq("Person"), actionRow);
  icon->setEnabled(false);
  actionLine->addWidget(icon, 0, Qt::AlignTop);
  auto* buttons = new QWidget(actionRow);
  auto* flow = new ui::EndFlowLayout(8, 8, buttons);
  // The button is a toggle: for the person already marked as self it sends no id, which clears the
  // mark.
  const std::optional<std::string> selfTarget = isSelf ? std::nullopt : std::optional<std::string>(personId);
  // Here and for the buttons below, an action that was not supplied yields an empty function. The
  // test has to come before the wrapping, since a wrapped action is callable in either case.
  flow->addWidget(view_widgets::detailButton(
      ui::trq(isSelf ? "Das bin ich ✓" : "Das bin ich"), "person-self", enabled.self,
      actions_.setSelfPerson
          ? std::function<void()>(guarded([selfTarget](auto& a) { a.setSelfPerson(selfTarget); }))
          : std::function<void()>{},
      buttons));
  flow->addWidget(view_widgets::detailButton(
      ui::trq("Beschreibungsnotiz"), "person-note", enabled.note,
      actions_.openEntityNote
          ? std::function<void()>(guarded([personId](auto& a) { a.openEntityNote(personId); }))
          : std::function<void()>{},
      buttons));
  flow->addWidget(view_widgets::detailButton(
      ui::trq("Verlauf"), "person-history", enabled.history,
      actions_.showDocumentHistory
          ? std::function<void()>(guarded([personId](auto& a) { a.showDocumentHistory(personId); }))
          : std::function<void()>{},
      buttons));
  flow->addWidget(view_widgets::detailButton(
      ui::trq("Zusammenführen…"), "person-merge", enabled.merge,
      actions_.mergePerson ? std::function<void()>(guarded([personId](auto& a) { a.mergePerson(personId); }))
                           : std::function<void()>{},
      buttons));
  flow->addWidget(view_widgets::detailButton(
      ui::trq("Bearbeiten"), "person-edit", enabled.edit,
      actions_.editPerson ? std::function<void()>(guarded([personId](auto& a) { a.editPerson(personId); }))
                          : std::function<void()>{},
      buttons, ui::MButtonKind::primary));
  actionLine->addWidget(buttons, 1);
  column->addWidget(actionRow);

  // The name and the facts.
  auto* name = view_widgets::plainLabel(peopleText(dataText(state, "name").value_or("")), 26, 600, widget);
  name->setObjectName("person-detail-name");
  column->addWidget(name);
  // The facts are worked out for the build's time, the same one the birthday list uses.
  for (const PersonFact& fact : personFacts(state, build.now)) {
    auto* line = view_widgets::plainLabel(peopleText(fact.text), 13, 400, widget);
    line->setObjectName(QString::fromStdString("person-fact-" + fact.key));
    column->addWidget(line);
  }

  // The people merged into this one.
  const std::vector<ActivePersonMerge> merged = build.contents && actions_.activePersonMerges
                                                    ? mergedInto(actions_.activePersonMerges(), personId)
                                                    : std::vector<ActivePersonMerge>{};
  if (!merged.empty()) {
    column->addWidget(view_widgets::plainLabel(ui::trq("Zusammengeführt"), 11, 600, widget, true));
    for (const ActivePersonMerge& merge : merged) {
      auto* entry = new QWidget(widget);
      entry->setObjectName(QString::fromStdString("person-merged-" + merge.id));
      auto* line = new QHBoxLayout(entry);
      line->setContentsMargins(0, 0, 0, 0);
      line->addWidget(view_widgets::plainLabel(
                          peopleText(personNameIncludingMerged(build.graph, merge.fromId)), 13, 400, entry),
                      1);
      // The callback needs its own copy, because the list of merges ends with this method.
      const std::string mergeId = merge.id;
      line->addWidget(view_widgets::detailButton(
          ui::trq("Zurücknehmen"), ("person-unmerge-" + merge.id).c_str(), !flags.readOnly,
          actions_.undoPersonMerge
              ? std::function<void()>(guarded([mergeId](auto& a) { a.undoPersonMerge(mergeId); }))
              : std::function<void()>{},
          entry));
      column->addWidget(entry);
    }
  }

  // Meetings.
  column->addWidget(view_widgets::hairline(widget));
  column->addWidget(view_widgets::plainLabel(ui::trq("Meetings"), 14, 600, widget));
  // Points into the contents, which the Build holds during this call. It stays null if the person
  // has no entry.
  const std::vector<std::string>* meetings = nullptr;
  if (build.contents)
    if (const auto found = build.contents->meetingIdsByPerson.find(personId);
        found != build.contents->meetingIdsByPerson.end())
      meetings = &found->second;
  // A missing entry and an empty list lead to the same hint.
  if (!meetings || meetings->empty()) {
    column->addWidget(
        view_widgets::plainLabel(ui::trq("Noch keine Teilnahme verknüpft."), 13, 400, widget, true));
  } else {
    auto* meetingBox = new QWidget(widget);
    auto* meetingFlow = new QVBoxLayout(meetingBox);
    meetingFlow->setContentsMargins(0, 0, 0, 0);
    meetingFlow->setSpacing(6);
    for (const std::string& meetingId : *meetings) {
      const std::string title = build.graph ? ui::titleFromSummary(*build.graph, meetingId) : std::string();
      // The meeting is opened without a block id, so no particular place in the document is
      // requested.
      auto* button = view_widgets::detailButton(
          peopleText(title), ("person-meeting-" + meetingId).c_str(), true,
          actions_.openDocument ? std::function<void()>(guarded(
                                      [meetingId](auto& a) { a.openDocument(meetingId, std::nullopt); }))
                                : std::function<void()>{},
          meetingBox);
      meetingFlow->addWidget(button, 0, Qt::AlignLeft);
    }
    column->addWidget(meetingBox);
  }

  column->addWidget(view_widgets::hairline(widget));
  column->addWidget(view_widgets::plainLabel(ui::trq("Bestätigte Erwähnungen"), 14, 600, widget));
  addMentions(column, build, personId);

  column->addWidget(view_widgets::hairline(widget));
  column->addWidget(view_widgets::plainLabel(ui::trq("Erkannte Namensvorkommen"), 14, 600, widget));
  column->addWidget(view_widgets::plainLabel(ui::trq("Nur im Text gefunden, nicht als Link bestätigt."), 12,
                                             400, widget, true));
  addNameHits(column, build, personId, dataText(state, "name").value_or(""));

  column->addWidget(view_widgets::hairline(widget));
  column->addWidget(view_widgets::plainLabel(ui::trq("Offene Aufgaben"), 14, 600, widget));
  addTasks(column, build, personId);
  // Takes up the spare height below the last section, so the sections stay together at the top.
  column->addStretch(1);
  return widget;
}

// Adds either one message, a loading bar or the rows. The order of the checks matters: a missing
// index comes first, then a list not yet usable, then failure, then an empty list.
void PeopleView::addMentions(QVBoxLayout* column, const Build& build, const std::string& personId) {
  QWidget* parent = column->parentWidget();
  auto message = [&](const std::string& text, const char* key) {
    auto* label = view_widgets::plainLabel(peopleText(text), 13, 400, parent, true);
    label->setObjectName(key);
    column->addWidget(label);
  };
  // While the index is busy and not being swapped, the text says that links are being updated. In
  // other cases the index error is shown, or a general text if there is none.
  if (!build.index) {
    if (build.flags.indexBusy && !build.swapping)
      return message(l10n::tr("Verknüpfungen werden aktualisiert…"), "person-mentions-message");
    return message(
        build.flags.indexError ? l10n::tr(*build.flags.indexError) : l10n::tr("Suchindex nicht verfügbar."),
        "person-mentions-message");
  }
  const IndexList<BacklinkHit>& list = container_.read(search::index_families::backlinksProvider(personId));
  // A list from a former index counts as loading. The test precedes the one for failure, so an old
  // failure is not shown for the new index either.
  if (list.isLoading() || !fromOpenIndex(list, build.index))
    return column->addWidget(view_widgets::loadingBar(parent, "people-loading"));
  if (list.status() == IndexList<BacklinkHit>::Status::failed)
    return message(l10n::tr("Erwähnungen konnten nicht gelesen werden."), "person-mentions-message");
  if (list.items().empty())
    return message(l10n::tr("Noch keine bestätigten Erwähnungen."), "person-mentions-message");
  const std::weak_ptr<bool> alive = alive_;
  for (const BacklinkHit& hit : list.items()) {
    auto* row =
        new ui::MListRow({.title = peopleText(hit.title),
                          .subtitle = peopleText(hit.sourceExcerpt),
                          .trailingIcon = ui::MIcon::outlined("north_east"),
                          .onTap =
                              [this, alive, document = hit.sourceDocumentId, block = hit.sourceBlockId] {
                                if (!alive.expired() && actions_.openDocument)
                                  actions_.openDocument(document, block);
                              }},
                         parent);
    row->setObjectName(QString::fromStdString("person-mention-" + hit.referenceId));
    column->addWidget(row);
  }
}

// Follows the same order of checks as addMentions, but has a single text for a missing index.
void PeopleView::addNameHits(QVBoxLayout* column, const Build& build, const std::string& personId,
                             const std::string& name) {
  QWidget* parent = column->parentWidget();
  auto message = [&](const std::string& text) {
    auto* label = view_widgets::plainLabel(peopleText(text), 13, 400, parent, true);
    label->setObjectName("person-name-hits-message");
    column->addWidget(label);
  };
  if (!build.index) return message(l10n::tr("Suchindex nicht verfügbar."));
  // The key is the same pair of name and id that watchMentions listens to for a named person, so a
  // change of this list rebuilds the page.
  const IndexList<SearchHit>& list =
      container_.read(search::index_families::personNameHitsProvider({name, personId}));
  if (list.isLoading() || !fromOpenIndex(list, build.index))
    return column->addWidget(view_widgets::loadingBar(parent, "people-loading"));
  if (list.status() == IndexList<SearchHit>::Status::failed)
    return message(l10n::tr("Erwähnungen konnten nicht gelesen werden."));
  if (list.items().empty()) return message(l10n::tr("Keine unbestätigten Namensvorkommen."));
  const std::weak_ptr<bool> alive = alive_;
  for (const SearchHit& hit : list.items()) {
    auto* entry = new QWidget(parent);
    // A hit without a block is named after its document.
    entry->setObjectName(QString::fromStdString("person-name-hit-" + hit.blockId.value_or(hit.documentId)));
    auto* lines = new QVBoxLayout(entry);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    auto* row = new ui::MListRow({.title = peopleText(hit.title),
                                  .trailingIcon = ui::MIcon::outlined("north_east"),
                                  .onTap =
                                      [this, alive, hit] {
                                        // The action gets the whole hit, copied when the row was
                                        // built.
                                        if (!alive.expired() && actions_.openSearchHit)
                                          actions_.openSearchHit(hit);
                                      },
                                  .dense = true},
                                 entry);
    lines->addWidget(row);
    // The excerpt stands below the row as its own widget, not as the row's subtitle; a hit without
    // one gives empty text.
    auto* excerpt = new ui::ExcerptText(peopleText(hit.excerpt.value_or("")), 2, 12, entry);
    excerpt->setContentsMargins(12, 0, 12, 4);
    lines->addWidget(excerpt);
    column->addWidget(entry);
  }
}

// Lists the open tasks that the cache returns for this person. The task pointers are used only
// during this call; what a click needs later is copied into its callback.
void PeopleView::addTasks(QVBoxLayout* column, const Build& build, const std::string& personId) {
  QWidget* parent = column->parentWidget();
  const std::vector<const vardle::TaskProjection*>& tasks = taskCache_.openTasks(build.contents, personId);
  if (tasks.empty()) {
    column->addWidget(view_widgets::plainLabel(ui::trq("Keine Aufgaben zugewiesen."), 13, 400, parent, true));
    return;
  }
  const std::weak_ptr<bool> alive = alive_;
  for (const vardle::TaskProjection* task : tasks) {
    const std::optional<std::string> due = tasks::taskDueLabel(task->due);
    // The document id is a JSON value; anything but a string becomes an empty id.
    const std::string document = task->documentId.isString() ? task->documentId.asString() : std::string();
    std::function<void()> open;
    // While an operation runs the callback stays empty and the row is disabled as well. An
    // operation that starts or ends is seen here only at the next rebuild.
    if (!build.flags.operationBusy && actions_.openDocument)
      open = [this, alive, document, block = task->taskId] {
        if (!alive.expired() && actions_.openDocument) actions_.openDocument(document, block);
      };
    auto* row = new ui::MListRow(
        {.leading = ui::MIcon::outlined("check_box_outline_blank"),
         .title = task->title.empty() ? ui::trq("Unbenannte Aufgabe") : peopleText(task->title),
         .subtitle = due ? ui::trq("Fällig {0}", {*due}) : QString(),
         .onTap = std::move(open),
         .enabled = !build.flags.operationBusy},
        parent);
    row->setObjectName(QString::fromStdString("person-task-" + task->taskId));
    column->addWidget(row);
  }
}

// Opens the menu of one tile.
void PeopleView::openPersonMenu(const std::string& personId, const QRect& anchor) {
  // The flags are asked afresh, because the tile may have been built before an operation began or
  // the self mark moved.
  const PeopleViewFlags flags = flags_ ? flags_() : PeopleViewFlags{};
  if (flags.operationBusy) return;
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  const vardle::VaultGraph* graph = session ? session->contents().graph.get() : nullptr;
  const std::string name = dataText(singleHeadState(graph, personId), "name").value_or("");
  const bool isSelf = flags.selfPersonId && *flags.selfPersonId == personId;
  ui::MMenuEntries entries;
  for (const PersonMenuEntry& entry :
       personMenuEntries(isSelf, flags.readOnly, bool(actions_.showDocumentHistory))) {
    entries.push_back(ui::MMenuItem{.value = QString::fromStdString(entry.value),
                                    .label = ui::trq(entry.label),
                                    .icon = ui::MIcon::outlined(QString::fromStdString(entry.icon)),
                                    .enabled = entry.enabled,
                                    .key = QString::fromStdString(entry.key)});
    // The divider follows the "self" entry, wherever that stands in the list.
    if (entry.value == "self") entries.push_back(ui::MMenuDivider{});
  }
  const std::weak_ptr<bool> alive = alive_;
  ui::showMMenu(this, anchor, std::move(entries), {.semanticLabel = ui::trq("Aktionen für {0}", {name})},
                [this, alive, personId](const QVariant& choice) {
                  // The choice arrives later, when the view may be gone; an invalid value means
                  // that there is no entry to run.
                  if (alive.expired() || !choice.isValid()) return;
                  runMenuChoice(personId, choice.toString().toStdString());
                });
}

// Maps the entry's value to its action. An unknown value, or one whose action was not supplied,
// matches no line and does nothing.
void PeopleView::runMenuChoice(const std::string& personId, const std::string& value) {
  const PeopleViewFlags flags = flags_ ? flags_() : PeopleViewFlags{};
  if (value == "open" && actions_.showPerson) return actions_.showPerson(personId);
  if (value == "note" && actions_.openEntityNote) return actions_.openEntityNote(personId);
  if (value == "self" && actions_.setSelfPerson) {
    // Decided from flags read now and not when the menu opened, so a mark that changed in between
    // is taken into account.
    const bool isSelf = flags.selfPersonId && *flags.selfPersonId == personId;
    return actions_.setSelfPerson(isSelf ? std::nullopt : std::optional<std::string>(personId));
  }
  if (value == "edit" && actions_.editPerson) return actions_.editPerson(personId);
  if (value == "merge" && actions_.mergePerson) return actions_.mergePerson(personId);
  if (value == "history" && actions_.showDocumentHistory) return actions_.showDocumentHistory(personId);
}

// Opens the menu for the free area of the list. The position is in window coordinates and becomes
// a rectangle of one pixel, because the menu takes an area as its anchor.
void PeopleView::openBackgroundMenu(const QPoint& windowPosition) {
  const PeopleViewFlags flags = flags_ ? flags_() : PeopleViewFlags{};
  if (flags.operationBusy) return;
  ui::MMenuEntries entries;
  for (const PersonMenuEntry& entry : peopleBackgroundMenuEntries(flags.readOnly))
    entries.push_back(ui::MMenuItem{.value = QString::fromStdString(entry.value),
                                    .label = ui::trq(entry.label),
                                    .icon = ui::MIcon::outlined(QString::fromStdString(entry.icon)),
                                    .enabled = entry.enabled && bool(actions_.createPersonFromPeople),
                                    .key = QString::fromStdString(entry.key)});
  const std::weak_ptr<bool> alive = alive_;
  ui::showMMenu(this, QRect(windowPosition, QSize(1, 1)), std::move(entries),
                {.semanticLabel = ui::trq("Personen")}, [this, alive](const QVariant& choice) {
                  // "new" is the one value handled here; any other entry would close without
                  // effect.
                  if (alive.expired() || !choice.isValid() || choice.toString() != "new") return;
                  if (actions_.createPersonFromPeople) actions_.createPersonFromPeople();
                });
}

// Handles secondary clicks and context menu requests on the list's viewport; other objects and
// other events go to the base class.
bool PeopleView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_->viewport()) return QWidget::eventFilter(watched, event);
  // A tile opens its own menu; a secondary click on the empty list, or the
  // menu key there, opens the background menu.
  std::optional<QPoint> at;
  if (event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::RightButton) at = press->position().toPoint();
  } else if (event->type() == QEvent::ContextMenu) {
    at = static_cast<QContextMenuEvent*>(event)->pos();
  }
  if (!at) return QWidget::eventFilter(watched, event);
  // A position over a row opens nothing here. The viewport's coordinates are converted to those of
  // the window, which openBackgroundMenu expects.
  if (!list_->indexAt(at->y())) openBackgroundMenu(list_->viewport()->mapTo(window(), *at));
  // The event is consumed in both cases, so the viewport does not handle it a second time.
  return true;
}

}  // namespace qavro::people
