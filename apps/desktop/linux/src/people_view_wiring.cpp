#include "desktop_host/people_view_wiring.h"

#include <QHideEvent>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "desktop_home/home_screen.h"
#include "desktop_home/home_services.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/index_lifecycle_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_people/people_operations.h"
#include "desktop_people/people_view.h"
#include "desktop_search/index_lifecycle.h"
#include "desktop_state/navigation_state.h"

namespace qavro::host {

struct PeopleViewSection::State {
  std::weak_ptr<IndexLifecycleWiring> index;
  std::weak_ptr<DocumentWiring> documents;
  std::weak_ptr<people::PeopleOperations> operations;
  QPointer<home::HomeScreen> home;

  people::PeopleViewFlags flags() const;
  people::PeopleViewActions actions(const std::shared_ptr<State>& self) const;
};

namespace {

// The section's screen: a people view while the section is shown.
class PeopleSectionScreen final : public QWidget {
 public:
  PeopleSectionScreen(std::shared_ptr<PeopleViewSection::State> state, home::HomeScreen& home,
                      QWidget* parent)
      : QWidget(parent), state_(std::move(state)), home_(&home) {
    setObjectName("people-section");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }

  // A refresh of the window: the view follows the busy, read-only and index
  // flags (the vault, the navigation and the index it watches itself).
  void present() {
    if (!view_) return;
    const people::PeopleViewFlags now = state_->flags();
    if (now.operationBusy == flags_.operationBusy && now.readOnly == flags_.readOnly &&
        now.indexBusy == flags_.indexBusy && now.indexError == flags_.indexError &&
        now.selfPersonId == flags_.selfPersonId)
      return;
    flags_ = now;
    view_->scheduleRebuild();
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (view_ || !home_) return;
    flags_ = state_->flags();
    view_ = new people::PeopleView(
        home_->mirror().container(), state_->actions(state_),
        [weak = std::weak_ptr(state_)] {
          const auto live = weak.lock();
          return live ? live->flags() : people::PeopleViewFlags{};
        },
        {}, this);
    layout()->addWidget(view_);
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    // Leaving the section ends its view; a minimised window keeps it.
    if (!event->spontaneous()) {
      delete view_;
      view_ = nullptr;
    }
  }

 private:
  std::shared_ptr<PeopleViewSection::State> state_;
  QPointer<home::HomeScreen> home_;
  QPointer<people::PeopleView> view_;
  people::PeopleViewFlags flags_;
};

}  // namespace

people::PeopleViewFlags PeopleViewSection::State::flags() const {
  people::PeopleViewFlags flags;
  if (!home) return flags;
  flags.operationBusy = home->busyShown();
  flags.readOnly = home->readOnly();
  if (const auto live = index.lock(); live && live->lifecycle()) {
    const search::IndexStatus status = live->lifecycle()->status();
    flags.indexBusy = status.busy;
    flags.indexError = status.error;
  }
  if (const auto ops = operations.lock()) flags.selfPersonId = ops->selfPersonId();
  return flags;
}

people::PeopleViewActions PeopleViewSection::State::actions(const std::shared_ptr<State>& self) const {
  const std::weak_ptr<State> weak = self;
  // Runs `run` with the screen, the operations and the documents while all three live.
  auto with = [weak](auto run) {
    return [weak, run](const auto&... arguments) {
      const auto state = weak.lock();
      if (!state || !state->home || state->home->disposed()) return;
      const auto ops = state->operations.lock();
      const auto documents = state->documents.lock();
      if (!ops || !documents) return;
      run(*state->home, *ops, *documents, arguments...);
    };
  };
  auto openDocument = [](home::HomeScreen& home, DocumentWiring& documents, const std::string& id,
                         const std::optional<std::string>& blockId) {
    home.setSection(state::section::kDocuments);
    documents.open(id, blockId);
  };
  people::PeopleViewActions actions;
  actions.activePersonMerges = [weak] {
    const auto state = weak.lock();
    const auto ops = state ? state->operations.lock() : nullptr;
    return ops ? ops->activePersonMerges() : std::vector<people::ActivePersonMerge>{};
  };
  actions.createPersonFromPeople = with([](home::HomeScreen& home, people::PeopleOperations& ops,
                                           DocumentWiring&) {
    const auto saved = ops.editPerson(&home);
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
      if (!place || place->disposed() || saved.failure() || !saved.get()) return;
      place->navigate(
          [&](const state::NavigationState& now) { return now.copyWith({.personId = personId}); });
    });
  });
  actions.openEntityNote = with([](home::HomeScreen&, people::PeopleOperations& ops, DocumentWiring&,
                                   const std::string& id) { ops.openEntityNote(id); });
  // No screen shows an object's history yet: "Verlauf" stays disabled.
  actions.showDocumentHistory = {};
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

PeopleViewSection::PeopleViewSection(std::shared_ptr<IndexLifecycleWiring> index,
                                     std::shared_ptr<DocumentWiring> documents)
    : state_(std::make_shared<State>()) {
  state_->index = index;
  state_->documents = documents;
}

PeopleViewSection::~PeopleViewSection() = default;

void PeopleViewSection::attach(std::shared_ptr<people::PeopleOperations> operations, WiringCensus* census) {
  state_->operations = operations;
  if (!census) return;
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
  auto screen = std::make_shared<QPointer<PeopleSectionScreen>>();
  return frame::SectionContent{
      .build = [state = state_, screen](home::HomeScreen& home, QWidget* parent) -> QWidget* {
        state->home = &home;
        *screen = new PeopleSectionScreen(state, home, parent);
        return screen->data();
      },
      .present =
          [screen](const home::Refresh&) {
            if (*screen) (*screen)->present();
          },
  };
}

}  // namespace qavro::host
