/*
 * Feeds the people section's view with what it shows and does, without owning any of the parts
 * behind it. A shared state holds weak references to the index, the documents, the operations and
 * the screen; one method reads the view's marks from them, another builds its callbacks. The
 * operations come later than the section itself, through attach(), and the history callback should
 * be set before the callbacks are built, because they copy it.
 */
#include "desktop_host/people_view_wiring.h"

#include <QPointer>

#include "desktop_home/home_screen.h"
#include "desktop_home/home_services.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/index_lifecycle_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_people/people_operations.h"
#include "desktop_people/people_view.h"
#include "desktop_search/index_lifecycle.h"
#include "desktop_state/navigation_state.h"
#include "section_view_screen.h"

namespace qavro::host {

// Nothing here keeps another part alive. Each use has to lock or test the reference first, and a
// part that is gone means default marks or a callback that does nothing.
struct PeopleViewSection::State {
  std::weak_ptr<IndexLifecycleWiring> index;
  std::weak_ptr<DocumentWiring> documents;
  std::weak_ptr<people::PeopleOperations> operations;
  std::function<void(const std::string&)> history;
  QPointer<home::HomeScreen> home;

  people::PeopleViewFlags flags() const;
  people::PeopleViewActions actions(const std::shared_ptr<State>& self) const;
};

namespace {}  // namespace

// Each source fills its own marks, so a missing index or missing operations leave only their
// fields at the defaults. Without a screen none are read at all.
people::PeopleViewFlags PeopleViewSection::State::flags() const {
  people::PeopleViewFlags flags;
  if (!home) return flags;
  flags.operationBusy = home->busyShown();
  flags.readOnly = home->readOnly();
  if (const auto live = index.lock(); live && live->lifecycle()) {
    // Read once, so that the busy mark and the error come from the same moment.
    const search::IndexStatus status = live->lifecycle()->status();
    flags.indexBusy = status.busy;
    flags.indexError = status.error;
  }
  if (const auto ops = operations.lock()) flags.selfPersonId = ops->selfPersonId();
  return flags;
}

people::PeopleViewActions PeopleViewSection::State::actions(const std::shared_ptr<State>& self) const {
  // The callbacks hold the state weakly, so a view that outlives its section does not keep the
  // state alive.
  const std::weak_ptr<State> weak = self;
  // Runs `run` with the screen, the operations and the documents while all three live.
  auto with = [weak](auto run) {
    // The generic arguments let one wrapper fit callbacks of different signatures: editPerson
    // called with a person id ends as run(home, operations, documents, id). The wrapper returns
    // nothing, so it suits only actions without a result.
    return [weak, run](const auto&... arguments) {
      const auto state = weak.lock();
      // A disposed screen can still exist as an object, in which case the QPointer is not null;
      // hence the separate test.
      if (!state || !state->home || state->home->disposed()) return;
      const auto ops = state->operations.lock();
      const auto documents = state->documents.lock();
      if (!ops || !documents) return;
      // The two locked pointers keep the operations and the documents alive until `run` returns.
      run(*state->home, *ops, *documents, arguments...);
    };
  };
  auto openDocument = [](home::HomeScreen& home, DocumentWiring& documents, const std::string& id,
                         const std::optional<std::string>& blockId) {
    home.setSection(state::section::kDocuments);
    documents.open(id, blockId);
  };
  people::PeopleViewActions actions;
  // This one returns a value and needs no screen, so it does not go through `with`. It gives an
  // empty list once the state or the operations are gone.
  actions.activePersonMerges = [weak] {
    const auto state = weak.lock();
    const auto ops = state ? state->operations.lock() : nullptr;
    return ops ? ops->activePersonMerges() : std::vector<people::ActivePersonMerge>{};
  };
  actions.createPersonFromPeople = with([](home::HomeScreen& home, people::PeopleOperations& ops,
                                           DocumentWiring&) {
    const auto saved = ops.editPerson(&home);
    // The result arrives later, so the screen is held weakly until then. A failed edit, or one
    // that yields no id, leaves the navigation where it is.
    saved.whenReady([saved, place = QPointer<home::HomeScreen>(&home)] {
      const auto id = saved.failure() ? std::nullopt : saved.get();
      if (place && id)
        place->navigate([&](const state::NavigationState& now) { return now.copyWith({.personId = *id}); });
    });
  });
  actions.editPerson = with([](home::HomeScreen& home, people::PeopleOperations& ops, DocumentWiring&,
                               const std::string& personId) { ops.editPerson(&home, personId); });
  actions.mergePerson = with([](home::HomeScreen& home, people::PeopleOperations& ops, DocumentWiring&,
                                const std::string& personId) { ops.mergePerson(&home, personId); });
  actions.undoPersonMerge = with([](home::HomeScreen&, people::PeopleOperations& ops, DocumentWiring&,
                                    const std::string& mergeId) { ops.undoPersonMerge(mergeId); });
  actions.setSelfPerson =
      with([](home::HomeScreen&, people::PeopleOperations& ops, DocumentWiring&,
              const std::optional<std::string>& personId) { ops.setSelfPerson(personId); });
  // The open documents are saved before another person is shown.
  actions.showPerson = with([](home::HomeScreen& home, people::PeopleOperations&, DocumentWiring& documents,
                               const std::string& personId) {
    const device::AsyncResult<bool> saved = documents.workflow()->saveAll();
    saved.whenReady([saved, place = QPointer<home::HomeScreen>(&home), personId] {
      // A failed save and a save that reports false both keep the current person on show. The
      // failure is tested before the value is read.
      if (!place || place->disposed() || saved.failure() || !saved.get()) return;
      place->navigate(
          [&](const state::NavigationState& now) { return now.copyWith({.personId = personId}); });
    });
  });
  actions.openEntityNote = with([](home::HomeScreen&, people::PeopleOperations& ops, DocumentWiring&,
                                   const std::string& id) { ops.openEntityNote(id); });
  // Copied as it is now: a function given to showHistoryWith() later does not reach callbacks
  // already built, and without one this slot stays empty.
  actions.showDocumentHistory = history;
  actions.openSearchHit =
      with([openDocument](home::HomeScreen& home, people::PeopleOperations&, DocumentWiring& documents,
                          const vardle::search_index::SearchHit& hit) {
        openDocument(home, documents, hit.documentId, hit.blockId);
      });
  actions.openDocument =
      with([openDocument](home::HomeScreen& home, people::PeopleOperations&, DocumentWiring& documents,
                          const std::string& id, const std::optional<std::string>& blockId) {
        openDocument(home, documents, id, blockId);
      });
  return actions;
}

// Operations and screen are still empty here, so until they are set the callbacks wrapped by
// `with` do nothing.
PeopleViewSection::PeopleViewSection(std::shared_ptr<IndexLifecycleWiring> index,
                                     std::shared_ptr<DocumentWiring> documents)
    : state_(std::make_shared<State>()) {
  state_->index = index;
  state_->documents = documents;
}

PeopleViewSection::~PeopleViewSection() = default;

// Has to come before attach() if the census is to count the history slot as filled.
void PeopleViewSection::showHistoryWith(std::function<void(const std::string&)> history) {
  state_->history = std::move(history);
}

// Only a weak reference is kept, so the caller must hold the operations for as long as the section
// should work.
void PeopleViewSection::attach(std::shared_ptr<people::PeopleOperations> operations, WiringCensus* census) {
  state_->operations = operations;
  if (!census) return;
  // Built only to see which slots are filled, then dropped. All but showDocumentHistory are
  // assigned a callable in every case, so that is the one entry that can turn out false.
  const people::PeopleViewActions actions = state_->actions(state_);
  census->note("people-view", {{"activePersonMerges", bool(actions.activePersonMerges)},
                               {"createPersonFromPeople", bool(actions.createPersonFromPeople)},
                               {"editPerson", bool(actions.editPerson)},
                               {"mergePerson", bool(actions.mergePerson)},
                               {"undoPersonMerge", bool(actions.undoPersonMerge)},
                               {"setSelfPerson", bool(actions.setSelfPerson)},
                               {"showPerson", bool(actions.showPerson)},
                               {"openEntityNote", bool(actions.openEntityNote)},
                               {"showDocumentHistory", bool(actions.showDocumentHistory)},
                               {"openSearchHit", bool(actions.openSearchHit)},
                               {"openDocument", bool(actions.openDocument)}});
}

frame::SectionContent PeopleViewSection::content() {
  // The view receives its actions as finished values but its marks as a function, so it can ask
  // for the current ones again whenever it needs them.
  return stateSectionContent<people::PeopleView, people::PeopleViewFlags>(
      "people-section", state_,
      [](home::HomeScreen& home, State&, people::PeopleViewActions actions,
         std::function<people::PeopleViewFlags()> flags, QWidget* parent) {
        return new people::PeopleView(home.mirror().container(), std::move(actions), std::move(flags), {},
                                      parent);
      });
}

}  // namespace qavro::host
