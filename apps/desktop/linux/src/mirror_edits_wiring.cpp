/*
 * Connects the command "vault.mirrorEdits" to a review that finds changed mirror records, previews
 * them, asks about them and adopts or discards them. reviewMirrorEdits drives that review; the
 * code here builds the callbacks it works through. Finding and previewing run as jobs, while the
 * two writing callbacks go through the documents' command bus. The callbacks reach the window
 * through weak pointers, so a review that outlives it gets a fallback answer or a failed result.
 */
#include "desktop_host/mirror_edits_wiring.h"

#include <utility>

#include "desktop_home/home_screen.h"
#include "desktop_host/commit_road.h"
#include "desktop_host/document_wiring.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_lifecycle/mirror_edit_review.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_state/vault_session.h"
#include "job_settling.h"
#include "vardle_domain/errors.h"
#include "window_reach.h"

namespace qavro::host {

using WriterHandle = std::shared_ptr<const vardle::VaultWriter>;

// Must be owned by a shared_ptr before sources() is called, because that uses weak_from_this. It
// holds the documents and the lifecycle controller weakly, so a registered command keeps neither
// alive.
struct MirrorEditsWiring::Parts : WindowReach, std::enable_shared_from_this<MirrorEditsWiring::Parts> {
  std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle;

  Parts(app::AppContext& context, std::weak_ptr<DocumentWiring> documents,
        std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle)
      : WindowReach(context, std::move(documents)), lifecycle(std::move(lifecycle)) {}

  // Builds a fresh set of callbacks on each call. Those that concern the window look it up when
  // they run, so they answer for its state at that moment, not for the one when the set was built.
  lifecycle::MirrorEditReviewSources sources();
  // A writer job on the documents' command bus that changed `objectId`.
  template <typename T>
  device::AsyncResult<T> writeThroughBus(state::VaultCommandBus::Action<T> job, const std::string& objectId) {
    // The bus is reached through the documents' wiring. Without it the job is never started, and
    // the caller gets an already failed result that it can handle like a failed job.
    const auto live = documents.lock();
    if (!live)
      return device::AsyncResult<T>::failed(
          std::make_exception_ptr(vardle::StateError("The window is closing")));
    return live->commitHelpers()->command<T>(std::move(job), vardle::editor::IdSet{objectId});
  }
};

lifecycle::MirrorEditReviewSources MirrorEditsWiring::Parts::sources() {
  const std::weak_ptr<Parts> weak = weak_from_this();
  const vardle::worker::Executor loop = context.services().uiExecutor;
  const auto controller = lifecycle.lock();
  lifecycle::MirrorEditReviewSources s;
  s.session = [weak]() -> state::VaultSessionPtr {
    const auto parts = weak.lock();
    return parts ? parts->vault() : nullptr;
  };
  s.shown = [weak] {
    const auto parts = weak.lock();
    return parts && parts->shown();
  };
  // A missing window counts as busy, and below as read-only: the answers that hold a writer back.
  s.busy = [weak] {
    const auto parts = weak.lock();
    return !parts || parts->running();
  };
  s.readOnly = [weak] {
    const auto parts = weak.lock();
    return !parts || !parts->shown() || parts->screen->vaultReadOnly();
  };
  s.find = [loop](const std::string& folder) {
    // The promise joins two styles: the job reports through the callback made by settlingJob,
    // while the caller gets the AsyncResult at once and waits on that.
    device::AsyncPromise<std::vector<jobs::ModifiedMirrorRecord>> promise;
    jobs::modifiedMirrorsInWorker(loop, folder, settlingJob(promise));
    return promise.result();
  };
  // Chosen once, when the set is built. Without a controller the fallback throws when it is
  // called, so building the set itself still succeeds.
  s.keptCopies =
      controller ? controller->services().mirrorEditBackups
                 : [](const std::string&) -> std::string { throw vardle::StateError("No device folder"); };
  s.preview = [loop](vardle::Json edited, std::optional<vardle::Json> current) {
    device::AsyncPromise<std::string> promise;
    jobs::runJob(
        loop,
        [edited = std::move(edited), current = std::move(current)] {
          return lifecycle::mirrorEditPreview(edited, current);
        },
        settlingJob(promise));
    return promise.result();
  };
  s.ask = [weak](const lifecycle::MirrorEditQuestion& question) {
    const auto parts = weak.lock();
    return lifecycle::mirrorEditDialog(parts && parts->shown() ? parts->screen.data() : nullptr, question);
  };
  s.holdBusy = [weak]() -> std::shared_ptr<void> {
    const auto parts = weak.lock();
    const auto documents = parts && parts->shown() ? parts->documents.lock() : nullptr;
    // The caller keeps the returned handle for as long as the window should count as running; null
    // means that no hold was taken.
    return documents ? documents->commitHelpers()->holdRunning() : nullptr;
  };
  s.adopt = [weak, loop](const WriterHandle& writer, const std::string& objectId, const std::string& kept) {
    const auto parts = weak.lock();
    if (!parts)
      return device::AsyncResult<std::string>::failed(
          std::make_exception_ptr(vardle::StateError("The window is closing")));
    return parts->writeThroughBus<std::string>(
        [loop, writer, objectId, kept](vardle::bridge::Done<std::string> done) {
          // The captured shared_ptr keeps the writer alive while the action waits on the bus. It
          // must not be null, since it is dereferenced here.
          jobs::adoptMirrorInWorker(loop, *writer, objectId, kept, std::move(done));
        },
        objectId);
  };
  s.discard = [weak, loop](const WriterHandle& writer, const std::string& objectId, const std::string& kept) {
    const auto parts = weak.lock();
    if (!parts)
      return device::AsyncResult<vardle::worker::Nothing>::failed(
          std::make_exception_ptr(vardle::StateError("The window is closing")));
    return parts->writeThroughBus<vardle::worker::Nothing>(
        [loop, writer, objectId, kept](vardle::bridge::Done<vardle::worker::Nothing> done) {
          jobs::discardMirrorInWorker(loop, *writer, objectId, kept, std::move(done));
        },
        objectId);
  };
  s.reload = reloadingThrough(documents);
  s.followOpenDocuments = [documents = documents] {
    if (const auto live = documents.lock()) live->followHeads();
  };
  s.status = [weak](const std::string& text) {
    const auto parts = weak.lock();
    if (parts && parts->shown()) parts->screen->error(text);
  };
  // Needs a screen but not a shown one, so a failure can be put into words even when status above
  // would stay silent.
  s.describe = [weak](const std::exception_ptr& failure) {
    const auto parts = weak.lock();
    return parts && parts->screen ? parts->screen->describeError(failure) : std::string("?");
  };
  return s;
}

MirrorEditsWiring::MirrorEditsWiring(home::HomeScreen& screen, app::AppContext& context,
                                     home::CommandTable& table, std::shared_ptr<DocumentWiring> documents,
                                     std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                                     WiringCensus* census)
    : parts_(std::make_shared<Parts>(context, documents, lifecycle)) {
  parts_->screen = &screen;
  // This set just records which callbacks are filled and is then dropped; the command builds its
  // own each time it runs.
  if (census) {
    const lifecycle::MirrorEditReviewSources s = parts_->sources();
    census->note("mirrorEdits", {{"session", bool(s.session)},
                                 {"find", bool(s.find)},
                                 {"keptCopies", bool(s.keptCopies)},
                                 {"preview", bool(s.preview)},
                                 {"ask", bool(s.ask)},
                                 {"holdBusy", bool(s.holdBusy)},
                                 {"adopt", bool(s.adopt)},
                                 {"discard", bool(s.discard)},
                                 {"reload", bool(s.reload)},
                                 {"followOpenDocuments", bool(s.followOpenDocuments)},
                                 {"status", bool(s.status)}});
  }
  // Parts is held weakly, so a handler called after this wiring is destroyed does nothing.
  registrations_.push_back(table.add("vault.mirrorEdits", [weak = std::weak_ptr<Parts>(parts_)] {
    const auto parts = weak.lock();
    if (parts && parts->shown()) lifecycle::reviewMirrorEdits(parts->sources());
  }));
}

MirrorEditsWiring::~MirrorEditsWiring() = default;

}  // namespace qavro::host
