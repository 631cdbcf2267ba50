/*
 * Fills a lifecycle::BenchWindow with callbacks that let a bench run drive and time the live
 * application window, then hands it to the lifecycle controller. The callbacks reach the home
 * screen, document wiring and quick-open panel through guarded or freshly fetched pointers, since
 * these can go away while a run is in progress. Frame timing goes through one event filter on the
 * main window, shared by the callback that waits for a frame and the one that watches frames.
 * Longer work reports back through an AsyncPromise, whose result the caller waits on. Environment
 * variables choose the background load, the import folder and the settle time.
 */
#include "desktop_host/bench_wiring.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/import_wiring.h"
#include "desktop_host/quick_open_wiring.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_lifecycle/bench_run.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "document_formats/docx_note_reader.h"
#include "document_formats/folder_import.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

namespace {

using Micros = std::chrono::microseconds;

// Upper bound on one frameDone() wait, counted from the call.
constexpr std::chrono::milliseconds kBenchFrameLongest{1000};
constexpr std::chrono::milliseconds kBenchQuietPoll{5};
const document_formats::DocxNoteReader kBenchWordReader = document_formats::parseDocxNote;

// An unset variable gives nullopt, while one set to nothing gives an engaged empty string, so
// callers can tell the two apart.
std::optional<std::string> benchEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Read from the steady clock, so changes to the system time can't distort a measurement. Only
// differences between two readings mean anything.
Micros benchNow() {
  return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch());
}

// The probe on the main window's update requests: it dispatches each one
// itself and so sees how long the window took to build and paint it.
class BenchFrameProbe final : public QObject {
 public:
  // Parented to the window, so Qt deletes the probe along with it and no separate owner is needed.
  explicit BenchFrameProbe(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
  }

  // Copies of the promise share one result: the copy kept in waiting_ is completed by
  // eventFilter() after the next paint, and the caller holds the result of the local one.
  device::AsyncResult<void> frameDone() {
    device::AsyncPromise<void> promise;
    if (!window_) {
      promise.complete();
      return promise.result();
    }
    waiting_.push_back(promise);
    // Asks for a repaint even when nothing has changed. update() only schedules it, so the promise
    // is already queued when the request reaches eventFilter().
    window_->update();
    // Ends the wait after 1000 ms if no update request arrives, so a window that isn't being
    // painted can't stall the run. With the probe as context, the timer does nothing once the
    // probe is destroyed.
    QTimer::singleShot(kBenchFrameLongest, this, [promise]() mutable { promise.complete(); });
    return promise.result();
  }

  // The watch lasts as long as the returned handle. The handle points at null and exists only for
  // its deleter, which shared_ptr runs even for a null pointer; testing it as a bool therefore
  // says nothing about whether the watch is active.
  std::shared_ptr<void> watch(std::function<void(Micros)> report) {
    // Ids are never reused, so releasing an old handle can't remove a newer watch.
    const std::uint64_t id = ++lastWatch_;
    watchers_[id] = std::move(report);
    return std::shared_ptr<void>(nullptr, [self = QPointer<BenchFrameProbe>(this), id](void*) {
      // The handle may outlive the probe, in which case there is nothing left to erase.
      if (self) self->watchers_.erase(id);
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // sendEvent() below passes through this same filter again. While dispatching_ is set the
    // nested call returns false, which lets the event reach the window instead of recursing.
    if (watched != window_ || event->type() != QEvent::UpdateRequest || dispatching_) return false;
    const Micros started = benchNow();
    dispatching_ = true;
    QApplication::sendEvent(window_, event);
    dispatching_ = false;
    // Taken before any watcher runs, so the cost of the reports isn't counted in the frame.
    const Micros took = benchNow() - started;
    // Iterates over a copy because a report may drop its own handle or add a watch, either of
    // which changes watchers_.
    const auto watchers = watchers_;
    for (const auto& [id, report] : watchers)
      report(took);
    // The list is emptied before anything is completed, so a continuation that calls frameDone()
    // again queues for the next frame rather than growing the vector being walked.
    for (device::AsyncPromise<void>& promise : std::exchange(waiting_, {}))
      promise.complete();
    // The window has already handled the event through sendEvent(); returning true stops Qt from
    // delivering it a second time.
    return true;
  }

 private:
  QPointer<QWidget> window_;
  bool dispatching_ = false;
  std::vector<device::AsyncPromise<void>> waiting_;
  std::map<std::uint64_t, std::function<void(Micros)>> watchers_;
  std::uint64_t lastWatch_ = 0;
};

// Block types the typing step may edit; a block of a type outside this set is passed over.
bool benchTextBlockType(std::string_view type) {
  static const std::set<std::string_view> kTypes{"paragraph", "heading", "bullet_item", "numbered_item",
                                                 "task",      "quote",   "callout",     "code"};
  return kTypes.contains(type);
}

// Settles `promise` once the window runs no long operation (or is gone),
// looking every 5 ms.
void benchWhenQuiet(const QPointer<home::HomeScreen>& home, device::AsyncPromise<void> promise) {
  if (!home || !home->mounted() || !home->busy()) return promise.complete();
  QTimer::singleShot(kBenchQuietPoll, home,
                     [home, promise]() mutable { benchWhenQuiet(home, std::move(promise)); });
}

// Prefers the summary already attached to the graph and asks for a computed one only when there is
// none.
std::optional<std::string> benchTitle(const vardle::VaultGraph& graph, const std::string& id) {
  if (const vardle::ObjectSummary* attached = graph.attachedSummary(id)) return attached->title;
  if (const std::optional<vardle::ObjectSummary> computed = graph.summary(id)) return computed->title;
  return std::nullopt;
}

device::AsyncResult<void> benchImport(const vardle::worker::Executor& loop,
                                      const std::weak_ptr<DocumentWiring>& documents,
                                      QPointer<home::HomeScreen> screen) {
  device::AsyncPromise<void> promise;
  const std::string folder = benchEnvironment("VD_BENCH_IMPORT_DIR").value_or("");
  jobs::runJob(
      loop,
      [folder] {
        // The job captures nothing but its own copy of the folder path, so it touches no window or
        // document state.
        return folder_import::scanImportFolder(*vardle::FileSystem::posix(), folder, kBenchWordReader);
      },
      jobs::JobDone<std::vector<html_note_import::ImportedNote>>(
          [promise, documents,
           screen](vardle::worker::Outcome<std::vector<html_note_import::ImportedNote>> scanned) mutable {
            if (!scanned.ok()) return promise.fail(scanned.error());
            std::vector<html_note_import::ImportedNote> importable;
            // Notes flagged with a problem are left out before the import starts: if 10 are
            // scanned and 2 are flagged, 8 are passed on, and the flagged ones don't make the run
            // fail.
            for (html_note_import::ImportedNote& note : std::move(scanned).get())
              if (!note.problem) importable.push_back(std::move(note));
            importNotesInOrder(
                std::move(importable),
                [documents](const html_note_import::ImportedNote& note) {
                  const auto live = documents.lock();
                  // With the document wiring gone, the note counts as not created.
                  if (!live) return device::AsyncResult<bool>::completed(false);
                  return live->createImported(note.title, note.blocks, false);
                },
                [screen] { return bool(screen); },
                [promise](int created, int total) mutable {
                  // A partial import is a failure, so a load that stopped early isn't mistaken for
                  // a finished one.
                  if (created == total)
                    promise.complete();
                  else
                    promise.fail(std::make_exception_ptr(std::runtime_error("import stopped")));
                });
          }));
  return promise.result();
}

device::AsyncResult<void> benchPack(const vardle::worker::Executor& loop,
                                    const std::shared_ptr<const vardle::VaultWriter>& writer) {
  device::AsyncPromise<void> promise;
  jobs::packInWorker(
      loop, *writer,
      jobs::JobDone<std::optional<std::string>>(
          [promise, writer](vardle::worker::Outcome<std::optional<std::string>> packed) mutable {
            if (packed.ok())
              promise.complete();
            else
              promise.fail(packed.error());
          }));
  return promise.result();
}

std::chrono::milliseconds benchSettle() {
  const std::optional<std::string> given = benchEnvironment("VD_BENCH_SETTLE_MS");
  long long value = 0;
  if (given) {
    const auto [end, failed] = std::from_chars(given->data(), given->data() + given->size(), value);
    // The whole text must be a non-negative number: "250" gives 250 ms and "0" is accepted, but
    // "250ms" stops parsing early and "-5" is negative, so both fall back to 20000 ms.
    if (failed == std::errc() && end == given->data() + given->size() && value >= 0)
      return std::chrono::milliseconds(value);
  }
  return std::chrono::milliseconds(20000);
}

}  // namespace

// Several callbacks keep a reference to the context's container, so the container must outlive the
// controller's use of them. The document wiring is held weakly, so bench mode doesn't extend its
// life.
void wireBench(app::AppContext& context, lifecycle::VaultLifecycleController& lifecycle,
               home::HomeScreen& screen, std::shared_ptr<DocumentWiring> documents,
               std::function<QuickOpenPanel*()> quickOpen) {
  state::Container& container = context.container();
  const vardle::worker::Executor loop = context.services().uiExecutor;
  const QPointer<home::HomeScreen> home(&screen);
  const std::weak_ptr<DocumentWiring> weakDocuments = documents;
  // Made at the first frame bench mode waits for, a child of the window.
  auto probe = std::make_shared<QPointer<BenchFrameProbe>>();
  // The shared QPointer lets every copy of this lambda find the same probe. It turns null when the
  // window deletes the probe.
  const auto probeOf = [home, probe]() -> BenchFrameProbe* {
    if (!*probe && home) *probe = new BenchFrameProbe(home->window());
    return probe->data();
  };
  lifecycle::BenchWindow w;
  w.shown = [home] { return home && home->mounted() && !home->disposed(); };
  w.now = benchNow;
  w.frameDone = [probeOf] {
    BenchFrameProbe* live = probeOf();
    return live ? live->frameDone() : device::AsyncResult<void>::completed();
  };
  w.documents = [&container]() -> std::optional<lifecycle::BenchDocuments> {
    const state::VaultSessionPtr session = container.read(state::vault_session::vaultSessionProvider);
    // Nullopt means no vault graph is available yet; an open vault whose id list is missing gives
    // an empty list instead.
    if (!session || !session->contents().graph) return std::nullopt;
    const std::shared_ptr<const vardle::VaultGraph> graph = session->contents().graph;
    const auto ids = container.read(state::read_models::documentCollectionsProvider).ids;
    return lifecycle::benchDocuments(ids ? *ids : std::vector<std::string>{},
                                     [&graph](const std::string& id) { return benchTitle(*graph, id); });
  };
  w.quiet = [home] {
    device::AsyncPromise<void> promise;
    benchWhenQuiet(home, promise);
    return promise.result();
  };
  w.openDocument = [weakDocuments](const std::string& id) {
    const auto live = weakDocuments.lock();
    return live ? live->open(id) : device::AsyncResult<void>::completed();
  };
  w.openQuickOpen = [quickOpen] {
    if (QuickOpenPanel* panel = quickOpen()) panel->openPanel();
  };
  w.closeQuickOpen = [quickOpen] {
    if (QuickOpenPanel* panel = quickOpen()) panel->closePanel(false);
  };
  w.typeIntoDocument = [weakDocuments] {
    const auto live = weakDocuments.lock();
    pane::DocumentPane* pane = live ? live->mainPane() : nullptr;
    vardle::editor::BlockEditorView* view = pane ? pane->editor() : nullptr;
    // False tells the caller that nothing was typed: no open editor, a read-only one, or no text
    // block at the root.
    if (!view || view->controller().engine().readOnly()) return false;
    vardle::editor::EditorController& controller = view->controller();
    const vardle::editor::EditorDocument& document = controller.engine().document();
    for (const std::string& id : document.rootBlockIds()) {
      const vardle::editor::Block* block = document.maybeBlock(id);
      if (!block || !benchTextBlockType(block->type())) continue;
      // A collapsed selection at offset 0 replaces nothing, so the "x" goes in front of the
      // block's existing text.
      const auto at = vardle::editor::DocSelection::collapsed(vardle::editor::DocPosition{id, 0});
      controller.run([&](vardle::editor::EditorEngine& engine) {
        return vardle::editor::replaceText(engine, at, u"x");
      });
      // Leaving right after the edit also avoids walking on through root ids that the edit may
      // have changed.
      return true;
    }
    return false;
  };
  w.save = [weakDocuments] {
    const auto live = weakDocuments.lock();
    if (!live) return device::AsyncResult<void>::completed();
    device::AsyncPromise<void> promise;
    const device::AsyncResult<bool> saved = live->workflow()->saveSession(home::ActingSession::mainView());
    // Completion marks the end of the save; its bool result isn't passed on.
    saved.whenReady([promise]() mutable { promise.complete(); });
    return promise.result();
  };
  w.searchOpen = [&container] {
    return bool(container.read(search::search_index_state::searchIndexProvider));
  };
  w.quickSearch = [&container](const std::string& query) {
    device::AsyncPromise<void> promise;
    const search::SharedSearchIndex index = container.read(search::search_index_state::searchIndexProvider);
    // Without an index this completes at once, so searchOpen tells whether a timing means
    // anything.
    if (!index) {
      promise.complete();
      return promise.result();
    }
    vardle::search_index::SearchOptions options;
    options.limit = 20;
    index->search(query, std::move(options),
                  [promise](vardle::worker::Outcome<std::vector<vardle::search_index::SearchHit>>) mutable {
                    promise.complete();
                  });
    return promise.result();
  };
  // Nullopt means no load was started, either because the name is unknown or because packing has
  // no writer to work from.
  w.startLoad = [loop, weakDocuments,
                 home](const std::string& load) -> std::optional<device::AsyncResult<void>> {
    if (load == "import") return benchImport(loop, weakDocuments, home);
    if (load == "pack" && home)
      if (const auto writer = home->writer()) return benchPack(loop, writer);
    return std::nullopt;
  };
  w.watchFrames = [probeOf](std::function<void(Micros)> report) -> std::shared_ptr<void> {
    BenchFrameProbe* live = probeOf();
    return live ? live->watch(std::move(report)) : nullptr;
  };
  w.load = benchEnvironment("VD_BENCH_LOAD").value_or("");
  w.settle = benchSettle();
  lifecycle.setBench(std::move(w));
}

}  // namespace qavro::host
