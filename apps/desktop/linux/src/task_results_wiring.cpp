/*
 * Supplies what is needed to file task results and selections as knowledge, and registers the
 * commands for it. resultServices() gathers hooks that read the window, the active session and the
 * vault, and settledBy() turns callback-style jobs into awaitable results. The constructor shares
 * these services with the pill line handler and the four commands, and the destructor takes the
 * handler back out of the documents.
 */
#include "desktop_host/task_results_wiring.h"

#include <QPointer>

#include "desktop_document_pane/document_pane.h"
#include "desktop_document_pane/editor_commands.h"
#include "desktop_host/maintenance_wiring.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_state/document_session.h"
#include "desktop_state/undo_coordinator.h"
#include "desktop_state/vault_session.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_storage/graph/vault_graph_open.h"

namespace qavro::host {
namespace {

// Runs start with a callback and returns a result that the callback settles, as a failure or with
// the value. start is called before this returns, so it may use the caller's locals by reference
// during that call, but not later.
template <typename T>
device::AsyncResult<T> settledBy(std::function<void(jobs::JobDone<T>)> start) {
  device::AsyncPromise<T> promise;
  start([promise](vardle::worker::Outcome<T> outcome) mutable {
    if (!outcome.ok()) return promise.fail(outcome.error());
    // Nothing carries no value worth moving out, so the promise is completed with a fresh one.
    if constexpr (std::is_same_v<T, vardle::worker::Nothing>)
      promise.complete(vardle::worker::Nothing{});
    else
      promise.complete(std::move(outcome).get());
  });
  return promise.result();
}

std::shared_ptr<workflow::KnowledgeResultServices> resultServices(
    app::AppContext& context, home::HomeScreen& screen, const std::shared_ptr<DocumentWiring>& documents,
    std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle) {
  // The window may close while a job runs, so hooks test this pointer first. With no window, busy
  // and readOnly answer true, which makes a late caller hold back.
  QPointer<home::HomeScreen> home(&screen);
  // The hooks keep this raw pointer, so the container must outlive the services.
  state::Container* container = &context.container();
  const std::weak_ptr<DocumentWiring> weak = documents;
  const document_list::StructureWriteHooks writes = documents->structureWriteHooks();
  const vardle::worker::Executor loop = context.services().uiExecutor;
  auto services = std::make_shared<workflow::KnowledgeResultServices>();
  services->place = home.data();
  services->shown = [home] { return home && home->mounted() && !home->disposed(); };
  services->busy = [home] { return !home || home->busy(); };
  services->readOnly = [home] { return !home || home->vaultReadOnly(); };
  services->save = writes.save;
  services->writer = [home]() -> std::shared_ptr<const vardle::VaultWriter> {
    return home ? home->writer() : nullptr;
  };
  // Looks the session up on each call, so the hooks follow the user from document to document. A
  // disposed session counts as none.
  auto active = [container]() -> state::DocumentSessionPtr {
    const state::DocumentSessionPtr session =
        container->read(state::document_session::documentSessionsProvider).active();
    return session && !session->disposed() ? session : nullptr;
  };
  services->openDocument = [active]() -> std::optional<std::string> {
    const state::DocumentSessionPtr session = active();
    return session ? std::optional<std::string>(session->id()) : std::nullopt;
  };
  // Returned as an untyped pointer, so callers can compare it to tell whether the same session is
  // still open but cannot use the session through it.
  services->openEditor = [active]() -> const void* { return active().get(); };
  services->openDraft = [active]() -> vardle::Json {
    const state::DocumentSessionPtr session = active();
    if (!session) return vardle::Json();
    // A draft that cannot be read gives an empty Json, the same as having no open document, and no
    // exception leaves the hook.
    try {
      return session->currentState();
    } catch (const std::exception&) {
      return vardle::Json();  // the chooser falls back to the saved head
    }
  };
  services->contents = [container]() -> std::shared_ptr<const state::VaultContents> {
    const state::VaultSessionPtr vault = container->read(state::vault_session::vaultSessionProvider);
    return vault ? vault->sharedContents() : nullptr;
  };
  // The request is moved along into the job, which is why the lambda has to be mutable.
  services->prepare = [loop](jobs::ExtractionRequest request) {
    return settledBy<jobs::PreparedExtraction>([loop, request = std::move(request)](auto done) mutable {
      jobs::prepareExtractionInWorker(loop, std::move(request), std::move(done));
    });
  };
  // The inner lambda captures by reference, which holds because settledBy() calls it before
  // returning; the arguments are moved on into the commit at that point.
  services->commit = [commit = writes.commit](const vardle::VaultWriter& writer, std::string operation,
                                              vardle::Json parents, vardle::JsonArray states) {
    return settledBy<std::string>([&](auto done) {
      commit(writer, std::move(operation), std::move(parents), std::move(states), std::move(done));
    });
  };
  // Written out instead of using settledBy(), since this result is void and complete() takes no
  // value.
  services->reload = [reload = writes.reload] {
    device::AsyncPromise<void> promise;
    reload([promise](vardle::worker::Outcome<vardle::worker::Nothing> done) mutable {
      if (!done.ok()) return promise.fail(done.error());
      promise.complete();
    });
    return promise.result();
  };
  // Opens the graph anew from the vault's folder in a job, while the contents hook returns what
  // the session already holds. The folder is copied into the job, so the job does not need the
  // session. With no vault open the result has already failed.
  services->freshGraph = [loop, container] {
    const state::VaultSessionPtr vault = container->read(state::vault_session::vaultSessionProvider);
    using GraphPtr = std::shared_ptr<const vardle::VaultGraph>;
    if (!vault)
      return device::AsyncResult<GraphPtr>::failed(
          std::make_exception_ptr(vardle::StateError("No vault is open")));
    return settledBy<GraphPtr>([loop, folder = vault->directory()](auto done) {
      jobs::runJob(
          loop,
          [folder]() -> GraphPtr {
            return vardle::vault_graph::open(folder, {.fileSystem = vardle::FileSystem::posix()});
          },
          std::move(done));
    });
  };
  // When the document wiring is gone this reports completion without opening anything, so a caller
  // still has to check which document is open.
  services->open = [weak](const std::string& documentId, std::optional<std::string> blockId) {
    const auto live = weak.lock();
    return live ? live->open(documentId, std::move(blockId)) : device::AsyncResult<void>::completed();
  };
  services->error = writes.error;
  services->describe = writes.describe;
  services->setOperationRunning = writes.setOperationRunning;
  services->schedulePack = schedulePackHook(std::move(lifecycle));
  services->history = [container]() -> state::UndoCoordinator* {
    return &container->notifier(state::undo_coordinator::undoCoordinatorProvider);
  };
  services->clock = writes.clock;
  return services;
}

// The task block under the caret of the main view's editor.
std::optional<std::string> caretTask(const std::shared_ptr<DocumentWiring>& documents) {
  // Each step may be missing: no documents, no main pane or no editor all end in nullopt, the same
  // as a caret outside a task.
  pane::DocumentPane* pane = documents ? documents->mainPane() : nullptr;
  vardle::editor::BlockEditorView* view = pane ? pane->editor() : nullptr;
  return view ? pane::taskAtCaret(view->controller().engine()) : std::nullopt;
}

}  // namespace

// The services are built first, as the handler and the commands all capture them. Those lambdas
// hold the documents weakly, because the handler is stored in the documents themselves and a
// strong pointer would form a cycle.
TaskResultsWiring::TaskResultsWiring(app::AppContext& context, home::HomeScreen& screen,
                                     std::shared_ptr<DocumentWiring> documents,
                                     std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle,
                                     home::CommandTable& commands, WiringCensus* census)
    : documents_(std::move(documents)) {
  auto services = resultServices(context, screen, documents_, std::move(lifecycle));
  services_ = services;
  // Each entry tests the hook itself, so one that came in empty from the documents' write hooks is
  // noted as false.
  if (census)
    census->note("task-results", {{"save", bool(services->save)},
                                  {"prepare", bool(services->prepare)},
                                  {"commit", bool(services->commit)},
                                  {"reload", bool(services->reload)},
                                  {"freshGraph", bool(services->freshGraph)},
                                  {"open", bool(services->open)},
                                  {"error", bool(services->error)},
                                  {"setOperationRunning", bool(services->setOperationRunning)},
                                  {"schedulePack", bool(services->schedulePack)},
                                  {"history", bool(services->history)}});
  const workflow::KnowledgeResultServicesPtr shared = services_;
  const std::weak_ptr<DocumentWiring> weak = documents_;
  // A pill line of the second view files from its document once the main
  // view shows it.
  documents_->setTaskResults([shared, weak](const std::string& documentId, const std::string& taskId) {
    // If the task's document is already the open one, the chooser starts directly. Otherwise the
    // document is opened at the task first, and the chooser waits for that.
    if (shared->openDocument() == documentId) return void(workflow::chooseTaskResult(shared, taskId));
    const auto live = weak.lock();
    if (!live) return;
    const device::AsyncResult<void> opened = live->open(documentId, taskId);
    opened.whenReady([shared, documentId, taskId] {
      // Asked again after opening, because the open may have failed or the user may have moved to
      // another document; in both cases no chooser appears.
      if (shared->openDocument() == documentId) workflow::chooseTaskResult(shared, taskId);
    });
  });
  registrations_.push_back(commands.add("task.extractResult", [shared, weak] {
    if (const std::optional<std::string> task = caretTask(weak.lock()))
      workflow::chooseTaskResult(shared, *task);
  }));
  // Works on the main pane's editor and passes on the document together with its current
  // selection. Without an editor the command does nothing.
  registrations_.push_back(commands.add("block.extractSelection", [shared, weak] {
    const auto live = weak.lock();
    pane::DocumentPane* pane = live ? live->mainPane() : nullptr;
    vardle::editor::BlockEditorView* view = pane ? pane->editor() : nullptr;
    if (!view) return;
    const vardle::editor::EditorEngine& engine = view->controller().engine();
    workflow::fileSelection(shared, engine.document(), engine.selection());
  }));
  // Undo and redo share one function; true steps back and false steps forward.
  registrations_.push_back(
      commands.add("knowledge.undoResult", [shared] { workflow::changeKnowledgeHistory(shared, true); }));
  registrations_.push_back(
      commands.add("knowledge.redoResult", [shared] { workflow::changeKnowledgeHistory(shared, false); }));
}

// The handler owns a share of the services. Resetting it stops pill lines from reaching them after
// this object is gone, even if the documents live on.
TaskResultsWiring::~TaskResultsWiring() {
  if (documents_) documents_->setTaskResults({});
}

}  // namespace qavro::host
