/*
 * Connects the conflicts section of the window to the code that shows and resolves conflicts.
 * content() builds the view and feeds it from the read models on each refresh; choosing an entry,
 * or a call to inspect(), starts the conflict flow with a fresh set of services. Those services
 * ask through dialogs over the screen, run the resolution as a worker job through the document
 * wiring's commit helpers, and reload afterwards through the commit road. The closures hold the
 * shared Parts weakly, so a flow that outlasts the window ends in a failure, an empty answer or no
 * action.
 */
#include "desktop_host/conflicts_wiring.h"

#include <QPointer>

#include "conflict_preview/conflict_preview.h"
#include "desktop_conflicts/compose_dialog.h"
#include "desktop_conflicts/conflict_opening.h"
#include "desktop_conflicts/conflicts_view.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/commit_road.h"
#include "desktop_host/document_wiring.h"
#include "desktop_i18n/date_format.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "job_settling.h"
#include "window_reach.h"

namespace qavro::host {

// The state behind the section, shared so that asynchronous steps can check for it with
// weak_from_this. The view belongs to its Qt parent; the QPointer turns null when Qt deletes it.
struct ConflictsWiring::Parts : WindowReach, std::enable_shared_from_this<ConflictsWiring::Parts> {
  std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle;
  QPointer<conflicts::ConflictsView> view;

  Parts(app::AppContext& context, std::weak_ptr<DocumentWiring> documents,
        std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle)
      : WindowReach(context, std::move(documents)), lifecycle(std::move(lifecycle)) {}

  void present() {
    if (!view || !shown()) return;
    // Null entries mean the conflicts aren't loaded yet or no vault gives them; the view then gets
    // an empty list, not a stale one.
    const auto entries = screen->mirror().read(state::read_models::conflictsProvider);
    view->present(entries ? *entries : std::vector<conflicts::ConflictEntry>{}, screen->busyShown());
  }
  void repairMirror(const std::string& objectId);
  std::shared_ptr<const conflicts::ConflictServices> services();
};

namespace {

device::AsyncResult<std::string> resolutionWithoutWindow() {
  return device::AsyncResult<std::string>::failed(
      std::make_exception_ptr(vardle::StateError("The window is closing")));
}

}  // namespace

// Works in the background and reports nothing on success. It gives up silently when the window,
// the controller or the writer is missing, as a repair needs all three.
void ConflictsWiring::Parts::repairMirror(const std::string& objectId) {
  const auto controller = lifecycle.lock();
  const auto writer = shown() ? screen->writer() : nullptr;
  if (!controller || !writer) return;
  const lifecycle::LifecycleServices& services = controller->services();
  // Both functions are optional in the lifecycle services. A repair without a place for backups of
  // edited mirrors is not started.
  if (!services.repairMirrors || !services.mirrorEditBackups) return;
  const auto repaired =
      services.repairMirrors(writer, {objectId}, services.mirrorEditBackups(writer->vaultId()));
  // The callback holds the result itself, since it reads the failure from it, but holds Parts
  // weakly: an error that arrives after closing has no status line to go to.
  repaired.whenReady([repaired, weak = weak_from_this()] {
    const auto parts = weak.lock();
    if (repaired.failure() && parts && parts->shown())
      parts->screen->error(parts->screen->describeError(repaired.failure()));
  });
}

// Built anew for each inspection. Two kinds of access are used: live() demands a window that is
// shown, for dialogs and status, while a plain weak lock is enough for work that may still finish
// while the window is being hidden.
std::shared_ptr<const conflicts::ConflictServices> ConflictsWiring::Parts::services() {
  const std::weak_ptr<Parts> weak = weak_from_this();
  auto live = [weak]() -> std::shared_ptr<Parts> {
    auto parts = weak.lock();
    return parts && parts->shown() ? parts : nullptr;
  };
  const vardle::worker::Executor loop = context.services().uiExecutor;
  auto s = std::make_shared<conflicts::ConflictServices>();
  reachWindow(*s, weak);
  s->writer = [live]() -> std::shared_ptr<const vardle::VaultWriter> {
    const auto parts = live();
    // A read-only vault looks like one without a writer, so a resolution can't begin there.
    return parts && !parts->screen->vaultReadOnly() ? parts->screen->writer() : nullptr;
  };
  // Formatting several whole document states can take long, so it is handed to a job and the
  // promise is settled from the job's outcome.
  s->formatPreviews = [loop](std::vector<vardle::Json> states) {
    device::AsyncPromise<std::vector<std::string>> promise;
    jobs::runJob(
        loop, [states = std::move(states)] { return conflict_preview::formatConflictPreviews(states); },
        settlingJob(promise));
    return promise.result();
  };
  s->windowHeight = [live] {
    const auto parts = live();
    return parts ? parts->screen->window()->height() : 0;
  };
  s->ask = [live](conflicts::DocumentConflictContent content) {
    const auto parts = live();
    // Without a window the dialog function still gets the call, with a null parent, and returns
    // the answer that the flow waits for.
    return conflicts::askDocumentConflict(parts ? parts->screen.data() : nullptr, std::move(content));
  };
  s->askFields = [live](std::vector<conflicts::FieldRow> rows, std::size_t variants) {
    const auto parts = live();
    return conflicts::askFieldChoices(parts ? parts->screen.data() : nullptr, std::move(rows), variants);
  };
  s->askJoint = [live](conflicts::JointConflictContent content) {
    const auto parts = live();
    return conflicts::askJointSide(parts ? parts->screen.data() : nullptr, std::move(content));
  };
  s->resolveJoint = [weak, loop](const vardle::VaultWriter& writer, std::string objectId, std::int64_t side,
                                 vardle::VaultWriter::ExpectedHeads heads) {
    const auto parts = weak.lock();
    const auto documents = parts ? parts->documents.lock() : nullptr;
    if (!documents) return resolutionWithoutWindow();
    vardle::editor::IdSet changed;
    // The ids are gathered before the heads are moved into the job below. A joint conflict spans
    // several objects, so heads for "a" and "b" mark both as changed, not just objectId.
    for (const auto& [id, hashes] : heads)
      changed.insert(id);
    auto job = [loop, writer, objectId, side,
                heads = std::move(heads)](vardle::bridge::Done<std::string> done) {
      jobs::resolveJointInWorker(loop, writer, objectId, side, heads, std::move(done));
    };
    // Running the job through the commit helpers treats the resolution like other document
    // commands; the id set names the objects it changes.
    return documents->commitHelpers()->command<std::string>(std::move(job), std::move(changed));
  };
  s->compose = [live](std::vector<vardle::Json> states, std::optional<vardle::Json> base) {
    const auto parts = live();
    // The error callback may run while the dialog is open or after it, so it gets its own QPointer
    // and tests it again instead of relying on the lookup made here.
    QPointer<home::HomeScreen> screen = parts ? parts->screen : nullptr;
    return conflicts::askComposedState(screen.data(), std::move(states), std::move(base),
                                       [screen](std::exception_ptr failure) {
                                         if (screen && screen->mounted())
                                           screen->error(screen->describeError(failure));
                                       });
  };
  s->holdRunning = [live]() -> std::shared_ptr<void> {
    const auto parts = live();
    const auto documents = parts ? parts->documents.lock() : nullptr;
    // An opaque handle: the caller keeps it for as long as the operation should count as running
    // and releases it by dropping it. Null means there was nothing to hold.
    return documents ? documents->commitHelpers()->holdRunning() : nullptr;
  };
  s->resolveChosen = [weak, loop](const vardle::VaultWriter& writer, std::string objectId, std::string chosen,
                                  std::vector<std::string> heads) {
    const auto parts = weak.lock();
    const auto documents = parts ? parts->documents.lock() : nullptr;
    if (!documents) return resolutionWithoutWindow();
    auto job = [loop, writer, objectId, chosen = std::move(chosen),
                heads = std::move(heads)](vardle::bridge::Done<std::string> done) {
      jobs::resolveConflictInWorker(loop, writer, objectId, chosen, heads, std::move(done));
    };
    // This conflict concerns a single object, so its id alone is the changed set. The job took its
    // own copy of objectId, which leaves this one usable here.
    return documents->commitHelpers()->command<std::string>(std::move(job), vardle::editor::IdSet{objectId});
  };
  s->resolveComposed = [weak, loop](const vardle::VaultWriter& writer, std::string objectId,
                                    vardle::Json composed, std::vector<std::string> heads) {
    const auto parts = weak.lock();
    const auto documents = parts ? parts->documents.lock() : nullptr;
    if (!documents) return resolutionWithoutWindow();
    auto job = [loop, writer, objectId, composed = std::move(composed),
                heads = std::move(heads)](vardle::bridge::Done<std::string> done) {
      // The composed state goes along with the heads it was made from, so the worker knows which
      // revisions the new one is to replace.
      jobs::resolveComposedInWorker(loop, writer, objectId, composed, heads, std::move(done));
    };
    return documents->commitHelpers()->command<std::string>(std::move(job), vardle::editor::IdSet{objectId});
  };
  s->reload = reloadingThrough(documents);
  s->repairMirror = [weak](const std::string& objectId) {
    if (const auto parts = weak.lock()) parts->repairMirror(objectId);
  };
  s->status = [live](const std::string& message) {
    if (const auto parts = live()) parts->screen->error(message);
  };
  s->describe = [weak](std::exception_ptr failure) {
    const auto parts = weak.lock();
    // Needs the screen to exist but not to be shown, as describing an error touches no widget
    // state; "?" stands in when there is no screen.
    return parts && parts->screen ? parts->screen->describeError(failure) : std::string("?");
  };
  s->formatTime = [](const std::string& instant) { return i18n::formatInstant(instant); };
  return s;
}

ConflictsWiring::ConflictsWiring(app::AppContext& context, std::shared_ptr<DocumentWiring> documents,
                                 std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle)
    : parts_(std::make_shared<Parts>(context, documents, lifecycle)) {}

ConflictsWiring::~ConflictsWiring() = default;

void ConflictsWiring::inspect(const std::string& objectId) {
  // Parts exists from the constructor on but has no screen until the section is built, so this
  // does nothing before then.
  if (parts_->shown()) conflicts::inspectConflict(parts_->services(), objectId);
}

frame::SectionContent ConflictsWiring::content() {
  const std::weak_ptr<Parts> weak = parts_;
  return frame::SectionContent{
      .build = [weak](home::HomeScreen& home, QWidget* parent) -> QWidget* {
        const auto parts = weak.lock();
        if (!parts) return nullptr;
        // The screen has to be set before present() runs, which returns early without it. Building
        // the section again replaces both pointers with the new screen and view.
        parts->screen = &home;
        parts->view = new conflicts::ConflictsView(
            [weak](const std::string& objectId) {
              const auto live = weak.lock();
              if (live && live->shown()) conflicts::inspectConflict(live->services(), objectId);
            },
            parent);
        parts->present();
        return parts->view.data();
      },
      .present =
          [weak](const home::Refresh&) {
            if (const auto parts = weak.lock()) parts->present();
          },
  };
}

}  // namespace qavro::host
