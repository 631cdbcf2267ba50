/*
 * Supplies the content of a project or topic section and binds what its view can do to documents,
 * preferences, tasks and dialogs. The constructor, showHistoryWith and attach fill a shared State,
 * from which flags and actions for the view are made. Choosing an entry goes through
 * openCollection, which saves the open documents first and keeps the selection if that fails.
 * Entries that were just created or edited are selected directly. Actions hold State weakly and
 * look up their targets when they run.
 */
#include "desktop_host/collection_view_wiring.h"

#include <QPointer>

#include "desktop_app/app_root.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/home_services.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/filing_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_people/collection_operations.h"
#include "desktop_people/collection_view.h"
#include "desktop_people/people_operations.h"
#include "desktop_state/navigation_state.h"
#include "desktop_tasks/task_list_state.h"
#include "section_view_screen.h"

namespace qavro::host {

struct CollectionViewSection::State {
  std::string kind;
  // Not owned; the context must outlive the section, as the actions read preferences and recent
  // places through it when they run.
  app::AppContext* context = nullptr;
  std::weak_ptr<DocumentWiring> documents;
  std::weak_ptr<people::CollectionOperations> collections;
  std::weak_ptr<people::PeopleOperations> people;
  // Copied into the actions when they are built, so showHistoryWith has to be called before that
  // to have an effect.
  std::function<void(const std::string&)> history;
  // While this is null, flags() reports only the sort order and the actions wrapped by `with` do
  // nothing.
  QPointer<home::HomeScreen> home;

  people::CollectionViewFlags flags() const;
  people::CollectionViewActions actions(const std::shared_ptr<State>& self) const;
  // Saves the open documents, then selects the entry (with its section when
  // `show`); a failed save keeps the selection.
  void selectAfterSave(home::HomeScreen& home, const std::string& kind, const std::string& id,
                       bool show) const;
};

namespace {

// Anything other than "project" counts as a topic, here and in selectCollection, so the two must
// change together.
int collectionSectionOf(const std::string& kind) {
  return kind == "project" ? state::section::kProjects : state::section::kTopics;
}

// Selects the entry in the navigation state, with its section when `show`.
void selectCollection(home::HomeScreen& home, const std::string& kind, const std::string& id, bool show) {
  // Entry and section travel in one change, so no state appears that has the new entry but still
  // the old section.
  home.navigate([&](const state::NavigationState& now) {
    state::NavigationState::Change change;
    if (kind == "project")
      change.projectId = id;
    else
      change.topicId = id;
    if (show) change.section = collectionSectionOf(kind);
    return now.copyWith(change);
  });
}

}  // namespace

void CollectionViewSection::State::selectAfterSave(home::HomeScreen& home, const std::string& kind,
                                                   const std::string& id, bool show) const {
  // Without live document wiring nothing could be saved, so the selection stays as it is.
  if (const auto live = documents.lock()) openCollection(home, *live, kind, id, show);
}

// Returns before the selection changes: the save runs first and the rest happens in its callback.
// With `show` the section is switched as well.
void openCollection(home::HomeScreen& home, DocumentWiring& documents, const std::string& kind,
                    const std::string& id, bool show) {
  const device::AsyncResult<bool> saved = documents.workflow()->saveAll();
  // The callback can run after the caller has returned, so it owns copies of the strings and holds
  // the screen through a QPointer.
  saved.whenReady([saved, place = QPointer<home::HomeScreen>(&home), kind, id, show] {
    // failure() is tested before get(). A save that completes with false counts as refused and
    // keeps the selection, just like one that failed.
    if (!place || place->disposed() || saved.failure() || !saved.get()) return;
    // Must come before the selection changes, so that the point recorded is the place being left.
    // Choosing within the same section records none.
    if (show) place->rememberNavigationPoint();
    selectCollection(*place, kind, id, show);
  });
}

people::CollectionViewFlags CollectionViewSection::State::flags() const {
  people::CollectionViewFlags flags;
  // The sort order comes from the preferences and not the screen, so it is filled in before the
  // screen is tested.
  if (context && context->services().preferences)
    flags.sort = context->services().preferences->state().values().collectionSort;
  if (!home) return flags;
  flags.operationBusy = home->busyShown();
  flags.readOnly = home->readOnly();
  return flags;
}

people::CollectionViewActions CollectionViewSection::State::actions(
    const std::shared_ptr<State>& self) const {
  // The view keeps these actions, so a strong pointer in them would hold State for as long as the
  // view exists.
  const std::weak_ptr<State> weak = self;
  // Runs `run` with the screen while the screen and the state live.
  auto with = [weak](auto run) {
    return [weak, run](const auto&... arguments) {
      const auto state = weak.lock();
      if (!state || !state->home || state->home->disposed()) return;
      run(*state, *state->home, arguments...);
    };
  };
  people::CollectionViewActions actions;
  // Passes false for `show`: the user is already in the section, so only the entry changes and no
  // navigation point is recorded.
  actions.choose = with([](State& state, home::HomeScreen& home, const std::string& kind,
                           const std::string& id) { state.selectAfterSave(home, kind, id, false); });
  // Without an id the dialog creates a new entry, and with one it edits that entry. Either way the
  // saved entry is then selected together with its section.
  actions.edit = with([](State& state, home::HomeScreen& home, const std::string& kind,
                         const std::optional<std::string>& id) {
    const auto collections = state.collections.lock();
    if (!collections) return;
    const auto saved = collections->editCollectionEntity(&home, kind, id);
    saved.whenReady([saved, place = QPointer<home::HomeScreen>(&home), kind] {
      // Empty after a failed or cancelled dialog, in which case the selection is not touched.
      const auto chosen = saved.failure() ? std::nullopt : saved.get();
      if (place && !place->disposed() && chosen) selectCollection(*place, kind, *chosen, true);
    });
  });
  actions.createFromTemplate = with([](State& state, home::HomeScreen& home) {
    const auto collections = state.collections.lock();
    if (!collections) return;
    // Templates exist for projects only, so the result is selected as "project" whatever kind this
    // section shows.
    const auto made = collections->createProjectFromTemplate(&home);
    made.whenReady([made, place = QPointer<home::HomeScreen>(&home)] {
      const auto chosen = made.failure() ? std::nullopt : made.get();
      if (place && !place->disposed() && chosen) selectCollection(*place, "project", *chosen, true);
    });
  });
  // Not made through `with`, because the view expects a result and no screen is needed. When State
  // or the preferences are gone it returns a completed result, so the caller does not wait for
  // nothing.
  actions.sortChanged = [weak](people::CollectionSort order) {
    const auto state = weak.lock();
    const auto preferences = state && state->context ? state->context->services().preferences : nullptr;
    if (!preferences) return device::AsyncResult<void>::completed();
    // Copies the current values and replaces only the sort order, so the other preferences are
    // kept.
    return preferences->update(preferences->state().copyWith(
        [order](device::AppPreferences::Values& values) { values.collectionSort = order; }));
  };
  actions.openEntityNote = with([](State& state, home::HomeScreen&, const std::string& id) {
    if (const auto people = state.people.lock()) people->openEntityNote(id);
  });
  // Passed through as it is, with no check on State or the screen. It stays empty if no history
  // function was set.
  actions.showDocumentHistory = history;
  actions.openDocument = with([](State& state, home::HomeScreen& home, const std::string& documentId) {
    const auto documents = state.documents.lock();
    if (!documents) return;
    // The documents section is shown first, and the document is then opened in it.
    home.setSection(state::section::kDocuments);
    documents->open(documentId, std::nullopt);
  });
  actions.createNote = with([](State& state, home::HomeScreen& home, const std::string& entityId) {
    const auto documents = state.documents.lock();
    if (!documents || !state.context) return;
    home.setSection(state::section::kDocuments);
    // The recent places are fetched now and owned by the callback, which therefore does not depend
    // on State still being alive.
    documents->createNoteIn(
        entityId, [places = recentPlacesOf(*state.context)](const std::string& id) { places.remember(id); });
  });
  // Differs from choose in passing true: the section follows the entry's kind and the place being
  // left is recorded.
  actions.openCollection = with([](State& state, home::HomeScreen& home, const std::string& kind,
                                   const std::string& id) { state.selectAfterSave(home, kind, id, true); });
  // The task section filtered to the entry and everything below it.
  actions.showTasks =
      with([](State&, home::HomeScreen& home, const std::string& kind, const std::string& id) {
        // Starts from default filters, so whatever was filtered in the task section before is
        // replaced and not combined.
        tasks::TaskFilters filters;
        (kind == "project" ? filters.projectId : filters.topicId) = id;
        filters.nested = true;
        // Set before the section is switched, so the task list appears already filtered.
        home.mirror().container().notifier(tasks::task_list_state::taskListQueryProvider).setFilters(filters);
        home.setSection(state::section::kTasks);
      });
  return actions;
}

CollectionViewSection::CollectionViewSection(std::string kind, app::AppContext& context,
                                             std::shared_ptr<DocumentWiring> documents)
    : state_(std::make_shared<State>()) {
  state_->kind = std::move(kind);
  state_->context = &context;
  state_->documents = documents;
}

CollectionViewSection::~CollectionViewSection() = default;

void CollectionViewSection::showHistoryWith(std::function<void(const std::string&)> history) {
  state_->history = std::move(history);
}

// Both operations are kept weakly and looked up when an action runs, so the actions that need them
// do nothing before this call or after their owner is gone.
void CollectionViewSection::attach(std::shared_ptr<people::CollectionOperations> collections,
                                   std::shared_ptr<people::PeopleOperations> people, WiringCensus* census) {
  state_->collections = collections;
  state_->people = people;
  if (!census) return;
  // Built only to report which actions are set. showDocumentHistory depends on showHistoryWith
  // having been called earlier; the others are assigned in actions() whatever State holds.
  const people::CollectionViewActions actions = state_->actions(state_);
  census->note("collection-view-" + state_->kind, {{"choose", bool(actions.choose)},
                                                   {"edit", bool(actions.edit)},
                                                   {"createFromTemplate", bool(actions.createFromTemplate)},
                                                   {"sortChanged", bool(actions.sortChanged)},
                                                   {"openEntityNote", bool(actions.openEntityNote)},
                                                   {"showDocumentHistory", bool(actions.showDocumentHistory)},
                                                   {"openDocument", bool(actions.openDocument)},
                                                   {"createNote", bool(actions.createNote)},
                                                   {"openCollection", bool(actions.openCollection)},
                                                   {"showTasks", bool(actions.showTasks)}});
}

// The name becomes "project-section" for the kind "project". State goes along as a shared pointer,
// and the function creates the view under the given parent, which then owns it as usual in Qt.
frame::SectionContent CollectionViewSection::content() {
  return stateSectionContent<people::CollectionView, people::CollectionViewFlags>(
      QString::fromStdString(state_->kind + "-section"), state_,
      [](home::HomeScreen& home, State& state, people::CollectionViewActions actions,
         std::function<people::CollectionViewFlags()> flags, QWidget* parent) {
        return new people::CollectionView(home.mirror().container(), state.kind, std::move(actions),
                                          std::move(flags), {}, parent);
      });
}

}  // namespace qavro::host
