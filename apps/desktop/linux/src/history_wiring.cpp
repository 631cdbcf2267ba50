/*
 * Shows the history of vault objects, as marks in the inspector's history tab and as a dialog with
 * rows, diffs and version states. Marks, rows and diffs are asked of the vault worker first, and a
 * job that opens the vault anew steps in when that answer is not enough; a version's state falls
 * back to the loaded graph instead. Parts carries the shared state, and its callbacks hold it
 * weakly. HistoryWiring offers all this as an opener function, a wrapper round the inspector's
 * hooks and a command, and attach gives it the screen.
 */
#include "desktop_host/history_wiring.h"

#include <QPointer>

#include "desktop_conflicts/history_tab.h"
#include "desktop_conflicts/version_history.h"
#include "desktop_host/commit_road.h"
#include "desktop_host/document_wiring.h"
#include "desktop_i18n/date_format.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_vault_worker/history_commands.h"
#include "job_settling.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/history/document_history.h"
#include "window_reach.h"

namespace qavro::host {

// Must be owned by a shared_ptr, as the HistoryWiring constructor does: otherwise weak_from_this()
// gives an empty pointer and the callbacks take their fallbacks.
struct HistoryWiring::Parts : WindowReach, std::enable_shared_from_this<HistoryWiring::Parts> {
  using WindowReach::WindowReach;

  // Made by the first call of historyTab() and then reused, so the inspector's body and stamp ask
  // the same object.
  std::shared_ptr<conflicts::HistoryTab> tab;

  conflicts::HistoryLoaders loaders(const std::string& objectId) const;
  device::AsyncResult<std::vector<vault_worker::HistoryMark>> marks(const std::string& documentId) const;
  std::shared_ptr<conflicts::HistoryTab> historyTab();
  device::AsyncResult<vardle::Json> versionState(const std::string& revisionHash) const;
  std::shared_ptr<const conflicts::HistoryServices> services();
  void show(const std::string& objectId) {
    if (shown()) conflicts::showVersionHistory(services(), objectId);
  }
};

namespace {

// The vault opened anew by a job, for what the vault worker cannot answer
// (it holds no graph of the vault, or an older one).
std::shared_ptr<vardle::VaultGraph> historyGraph(const std::string& folder) {
  // The vault is opened again on each call, so callers do this inside a job. The job gets only the
  // folder and ids and shares no graph with the loop.
  vardle::vault_graph::OpenOptions options{.fileSystem = vardle::FileSystem::posix()};
  options.lean = true;
  return vardle::vault_graph::open(folder, options);
}

}  // namespace

// Worker, executor and folder are copied now, and the loaders do not go back to Parts. They keep
// reading the folder they were made for, even if another vault is opened while the dialog is up.
conflicts::HistoryLoaders HistoryWiring::Parts::loaders(const std::string& objectId) const {
  const auto worker = context.services().vaultWorker;
  const vardle::worker::Executor loop = context.services().uiExecutor;
  const state::VaultSessionPtr session = vault();
  const std::string folder = session ? session->directory() : std::string();
  const auto current = graph();
  const std::size_t versions =
      current ? vardle::document_history::objectHistory(*current, objectId).size() : std::size_t{0};
  conflicts::HistoryLoaders loaders;
  loaders.formatTime = [](const std::string& instant) { return i18n::formatInstant(instant); };
  // Without a worker or an open vault, formatTime is the one loader that is set; rows and diff
  // stay empty.
  if (!worker || folder.empty()) return loaders;
  loaders.rows = [worker, loop, folder, objectId, versions] {
    device::AsyncPromise<std::vector<vault_worker::HistoryRow>> promise;
    vault_worker::historyRowsInWorker(
        *worker, folder, objectId, [promise, loop, folder, objectId, versions](auto outcome) mutable {
          // The row count is checked against the loaded graph to notice a worker that lags behind.
          // If the graph knows 5 versions and the worker sends 4 rows, the answer is dropped and a
          // job reads the rows from the folder. The job's rows are not checked against the count.
          if (outcome.ok() && outcome.get().size() == versions)
            return promise.complete(std::move(outcome).get());
          jobs::runJob(
              loop,
              [folder, objectId] { return vault_worker::historyRowsOf(*historyGraph(folder), objectId); },
              settlingJob(promise));
        });
    return promise.result();
  };
  loaders.diff = [worker, loop, folder](std::optional<std::string> older, std::string newer) {
    device::AsyncPromise<std::optional<vardle::document_history::DocumentDiff>> promise;
    vault_worker::historyDiffInWorker(
        *worker, folder, older, newer, [promise, loop, folder, older, newer](auto outcome) mutable {
          // A successful outcome without a diff counts as no answer, so the job tries again from
          // the folder, and its result settles the promise.
          if (outcome.ok() && outcome.get()) return promise.complete(std::move(outcome).get());
          jobs::runJob(
              loop,
              [folder, older, newer] {
                return vault_worker::historyDiffOf(*historyGraph(folder), older, newer);
              },
              settlingJob(promise));
        });
    return promise.result();
  };
  return loaders;
}

device::AsyncResult<std::vector<vault_worker::HistoryMark>> HistoryWiring::Parts::marks(
    const std::string& documentId) const {
  const auto worker = context.services().vaultWorker;
  const vardle::worker::Executor loop = context.services().uiExecutor;
  const state::VaultSessionPtr session = vault();
  device::AsyncPromise<std::vector<vault_worker::HistoryMark>> promise;
  if (!worker || !session) {
    promise.complete({});
    return promise.result();
  }
  const std::string folder = session->directory();
  vault_worker::historyMarksInWorker(
      *worker, folder, documentId, false, [promise, loop, folder, documentId](auto outcome) mutable {
        // An empty list is treated like a failure. A document that really has no marks therefore
        // costs one fresh opening of the vault before the empty result stands.
        if (outcome.ok() && !outcome.get().empty()) return promise.complete(std::move(outcome).get());
        jobs::runJob(
            loop,
            [folder, documentId] {
              return vault_worker::historyMarksOf(*historyGraph(folder), documentId,
                                                  vault_worker::kHistoryMarksShown);
            },
            settlingJob(promise));
      });
  return promise.result();
}

std::shared_ptr<conflicts::HistoryTab> HistoryWiring::Parts::historyTab() {
  if (tab) return tab;
  // Parts owns the tab, so the tab's callbacks hold Parts weakly; a shared pointer here would make
  // a cycle that keeps both alive.
  const std::weak_ptr<Parts> weak = weak_from_this();
  tab = conflicts::HistoryTab::create({
      .requestMarks =
          [weak](const std::string& documentId) {
            const auto parts = weak.lock();
            return parts ? parts->marks(documentId)
                         : device::AsyncResult<std::vector<vault_worker::HistoryMark>>::completed({});
          },
      .changed =
          [weak] {
            if (const auto parts = weak.lock(); parts && parts->shown()) parts->screen->setStateStatusOnly();
          },
      .openHistory =
          [weak](const std::string& documentId) {
            if (const auto parts = weak.lock()) parts->show(documentId);
          },
      .running =
          [weak] {
            const auto parts = weak.lock();
            return !parts || parts->running();
          },
      .formatTime = [](const std::string& instant) { return i18n::formatInstant(instant); },
  });
  return tab;
}

device::AsyncResult<vardle::Json> HistoryWiring::Parts::versionState(const std::string& revisionHash) const {
  const auto worker = context.services().vaultWorker;
  const state::VaultSessionPtr session = vault();
  device::AsyncPromise<vardle::Json> promise;
  // Without the worker's answer the loaded graph reads the state.
  auto fromGraph = [graph = graph(), revisionHash, promise]() mutable {
    const vardle::RevisionStatePtr* found = graph ? graph->states().find(revisionHash) : nullptr;
    if (!found) return promise.complete(vardle::Json());
    try {
      // An exception from state() becomes the promise's failure, because this may run inside the
      // worker's callback, far from the original caller.
      promise.complete((*found)->state());
    } catch (...) {
      promise.fail(std::current_exception());
    }
  };
  if (!worker || !session) {
    fromGraph();
    return promise.result();
  }
  worker->call("state", {vardle::Json(session->directory()), vardle::Json(revisionHash)},
               [promise, fromGraph](vardle::worker::Outcome<vault_worker::Value> outcome) mutable {
                 // An empty object is not accepted as a state. A reply of {} leads to the loaded
                 // graph, just like a failed call.
                 const bool answered = outcome.ok() && outcome.get().isJson() &&
                                       outcome.get().json().isObject() &&
                                       !outcome.get().json().asObject().empty();
                 if (!answered) return fromGraph();
                 promise.complete(outcome.get().json());
               });
  return promise.result();
}

std::shared_ptr<const conflicts::HistoryServices> HistoryWiring::Parts::services() {
  const std::weak_ptr<Parts> weak = weak_from_this();
  // Callbacks that touch the screen go through live, which yields Parts only while the window is
  // shown. Loading rows and states needs no screen and uses weak directly.
  auto live = [weak]() -> std::shared_ptr<Parts> {
    auto parts = weak.lock();
    return parts && parts->shown() ? parts : nullptr;
  };
  auto s = std::make_shared<conflicts::HistoryServices>();
  reachWindow(*s, weak);
  // In doubt the answer is read-only: with the window gone or hidden, the vault read-only, or no
  // writer present.
  s->readOnly = [live] {
    const auto parts = live();
    return !parts || parts->screen->vaultReadOnly() || !parts->screen->writer();
  };
  s->loaders = [weak](const std::string& objectId) {
    const auto parts = weak.lock();
    return parts ? parts->loaders(objectId) : conflicts::HistoryLoaders{};
  };
  s->ask = [live](conflicts::HistoryDialogContent content, conflicts::HistoryLoaders loaders) {
    const auto parts = live();
    return conflicts::askHistoryVersion(parts ? parts->screen.data() : nullptr, std::move(content),
                                        std::move(loaders));
  };
  s->versionState = [weak](const std::string& revisionHash) {
    const auto parts = weak.lock();
    return parts ? parts->versionState(revisionHash)
                 : device::AsyncResult<vardle::Json>::completed(vardle::Json());
  };
  s->openDocument = [live]() -> std::optional<std::string> {
    const auto parts = live();
    const state::DocumentSessionPtr session =
        parts ? parts->screen->openSession(home::ActingSession::mainView()) : nullptr;
    if (!session || session->disposed()) return std::nullopt;
    return session->id();
  };
  s->detach = [live] {
    const auto parts = live();
    const auto documents = parts ? parts->documents.lock() : nullptr;
    return documents ? documents->detachOpenDocument(home::ActingSession::mainView())
                     : device::AsyncResult<void>::completed();
  };
  // The change is published for the main view's acting session, whichever view the history was
  // opened from.
  s->publish = [publish = publishingThrough(documents)](
                   const std::string& objectId, std::function<vardle::Json(const vardle::Json&)> change,
                   std::string operation) {
    return publish(home::ActingSession::mainView(), objectId, std::move(change), std::move(operation));
  };
  s->showDocuments = [live] {
    if (const auto parts = live()) parts->screen->setSection(state::section::kDocuments);
  };
  s->open = [live](const std::string& documentId) {
    const auto parts = live();
    if (const auto documents = parts ? parts->documents.lock() : nullptr) documents->open(documentId);
  };
  s->status = [live](const std::string& message) {
    if (const auto parts = live()) parts->screen->error(message);
  };
  s->clock = vardle::worker::systemClock();
  return s;
}

HistoryWiring::HistoryWiring(app::AppContext& context, std::shared_ptr<DocumentWiring> documents)
    : parts_(std::make_shared<Parts>(context, documents)) {}

HistoryWiring::~HistoryWiring() = default;

std::function<void(const std::string&)> HistoryWiring::opener() const {
  // The function may outlive the wiring and then does nothing.
  return [weak = std::weak_ptr<Parts>(parts_)](const std::string& objectId) {
    if (const auto parts = weak.lock()) parts->show(objectId);
  };
}

void HistoryWiring::withHistoryTab(InspectorBody& body, InspectorStamp& stamp) const {
  const std::weak_ptr<Parts> weak = parts_;
  // Wraps the hooks that are already set and passes on other tabs to them, so body and stamp must
  // be filled before this call. Wrapped while empty, they would give nullptr and an empty stamp
  // for the other tabs.
  body = [weak, others = body](const std::string& tab, const std::string& documentId,
                               QWidget* parent) -> QWidget* {
    const auto parts = weak.lock();
    if (tab != "history" || !parts) return others ? others(tab, documentId, parent) : nullptr;
    return parts->historyTab()->body(parts->graph(), documentId, parent);
  };
  stamp = [weak, others = stamp](const std::string& tab, const std::string& documentId) {
    const auto parts = weak.lock();
    if (tab != "history" || !parts) return others ? others(tab, documentId) : std::string();
    return parts->historyTab()->stamp(parts->graph(), documentId);
  };
}

std::vector<home::CommandTable::Registration> HistoryWiring::attach(home::HomeScreen& screen,
                                                                    home::CommandTable& table) {
  parts_->screen = &screen;
  std::vector<home::CommandTable::Registration> registrations;
  registrations.push_back(table.addActing(
      "document.history", [weak = std::weak_ptr<Parts>(parts_)](const home::ActingSession& acting) {
        const auto parts = weak.lock();
        if (!parts || !parts->shown()) return;
        // The acting session picks the view, so the command shows the history of the document in
        // the view it was called from.
        const state::DocumentSessionPtr session = parts->screen->openSession(acting);
        if (session && !session->disposed()) parts->show(session->id());
      }));
  return registrations;
}

}  // namespace qavro::host
