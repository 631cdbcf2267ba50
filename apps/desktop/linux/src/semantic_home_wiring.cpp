/*
 * Connects the semantic search state, SemanticHome, to the program's services, the home screen and
 * the vault session. The constructor fills a set of source callbacks, creates the state from them
 * and publishes its status; later changes of state or vault go through the same publish function
 * to the status provider and the screen. The other methods hand out small functions for the rest
 * of the window. Those hold the state weakly, so they may outlive this object and then do nothing.
 */
#include "desktop_host/semantic_home_wiring.h"

#include <QString>
#include <QtGlobal>
#include <chrono>

#include "desktop_device/local_device_store.h"
#include "desktop_home/home_screen.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_search/index_lifecycle.h"
#include "desktop_search/semantic_status_state.h"
#include "desktop_semantic/model_directory.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/time_source.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_worker/job_threads.h"

namespace qavro::host {

namespace {

using search::SemanticHome;

// Under the index test mode the index's requests arm the sync after 1 s.
constexpr std::chrono::milliseconds kSemanticTestModeDelay{1000};

// There is no default branch, so a compiler can warn when a kind is added without a name. The
// complete case leaves the switch to reach the final return, which the function needs for values
// outside the enumeration anyway.
const char* semanticKindName(search::SemanticStatus::Kind kind) {
  switch (kind) {
    case search::SemanticStatus::Kind::off:
      return "off";
    case search::SemanticStatus::Kind::noModel:
      return "noModel";
    case search::SemanticStatus::Kind::failed:
      return "failed";
    case search::SemanticStatus::Kind::syncing:
      return "syncing";
    case search::SemanticStatus::Kind::notSynced:
      return "notSynced";
    case search::SemanticStatus::Kind::partial:
      return "partial";
    case search::SemanticStatus::Kind::complete:
      break;
  }
  return "complete";
}

// Accepts null, so callers can pass the screen getter's result straight in.
bool semanticScreenShown(home::HomeScreen* screen) {
  return screen != nullptr && screen->mounted() && !screen->disposed();
}

// The semantic worker of the program: replies on the window's loop, its idle
// close on the window's timers, its threads joined at the program's exit.
std::unique_ptr<search::SemanticClient> programSemanticClient(vardle::worker::Executor loop,
                                                              const std::filesystem::path& modelFolder) {
  semantic::SemanticWorkerSources sources{
      .loop = std::move(loop),
      .armTimer =
          [](vardle::worker::Duration delay, std::function<void()> fire) {
            // duration_cast truncates, so any part of the delay below a millisecond is lost: 1.9
            // ms arms a 1 ms timer.
            const auto id = ui::timeSource().startSingleShot(
                std::chrono::duration_cast<std::chrono::milliseconds>(delay), std::move(fire));
            // The worker gets a function that cancels by id, so it needs to know nothing of the
            // window's time source.
            return std::function<void()>([id] { ui::timeSource().cancel(id); });
          },
      .fileSystem = vardle::FileSystem::posix(),
      .threads = &vardle::worker::JobThreads::process(),
  };
  return search::semanticWorkerClient(
      std::make_unique<semantic::SemanticWorker>(modelFolder, std::move(sources)));
}

}  // namespace

// The callbacks capture shared services by shared pointer, but the container by raw pointer, so
// the container must outlive the semantic state. The lifecycle controller is captured weakly and
// isn't kept alive from here.
SemanticHomeWiring::SemanticHomeWiring(app::AppContext& context, std::function<home::HomeScreen*()> screen,
                                       std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle) {
  const app::AppServices& services = context.services();
  const std::shared_ptr<device::LocalDeviceStore> store = services.deviceStore;
  const std::shared_ptr<device::PreferencesController> preferences = services.preferences;
  state::Container* container = &context.container();
  // Once the wiring goes (with the home screen) the screen is not asked again.
  screen = [screen = std::move(screen), gone = gone_]() -> home::HomeScreen* {
    return *gone ? nullptr : screen();
  };
  search::SemanticHomeSources sources{.cancelSources = {.fileSystem = vardle::FileSystem::posix()}};
  sources.modelDirectory = [] { return semantic::semanticModelDirectory(); };
  sources.makeClient = [loop = services.uiExecutor](const std::filesystem::path& folder) {
    return programSemanticClient(loop, folder);
  };
  // Read anew at each call, so a changed preference is seen without rebuilding. With no
  // preferences controller, similarity search counts as on.
  sources.enabled = [preferences] { return !preferences || preferences->state().values().similaritySearch; };
  sources.openVault = [container, weak = std::weak_ptr(lifecycle)]() -> std::optional<search::SemanticVault> {
    const state::VaultSessionPtr session = container->read(state::vault_session::vaultSessionProvider);
    // A session whose graph isn't there yet is treated like no vault, because the vault id comes
    // from the graph.
    if (!session || !session->contents().graph) return std::nullopt;
    const auto live = weak.lock();
    // If the lifecycle controller is gone, the vault is reported as not blocking writes.
    return search::SemanticVault{session->directory(), session->contents().graph->vaultId(),
                                 session->contents().graph, live && live->vaultFilesBlockWrites()};
  };
  sources.localState = [store](const std::string& vaultId, const std::string& folder) {
    return store->vaultState(vaultId, folder);
  };
  sources.graphCacheFor = [store](const std::string& folder) { return store->graphCacheFor(folder); };
  sources.cancelFolder = [store] { return store->cancelMarkers(); };
  sources.newUuid = [] { return vardle::ids::newVaultId(); };
  sources.startTimer = [](std::chrono::milliseconds delay, std::function<void()> fire) {
    return ui::timeSource().startSingleShot(delay, std::move(fire));
  };
  sources.cancelTimer = [](search::SemanticHomeSources::Timer id) { ui::timeSource().cancel(id); };
  // Taken from the same time source as the timers above, so measured times and delays agree when
  // that source is replaced.
  sources.steadyMicros = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(ui::timeSource().now()).count();
  };
  sources.mounted = [screen] { return semanticScreenShown(screen()); };
  // Set once the state exists: the status is read back from it.
  auto published = std::make_shared<std::weak_ptr<SemanticHome>>();
  // This function needs the state, and the state needs this function as its change callback. The
  // weak slot breaks the circle: it is filled after creation, calls before that return early, and
  // the state doesn't end up owning itself.
  publish_ = [container, screen, published] {
    const auto live = published->lock();
    if (!live) return;
    const search::SemanticStatus status = live->status();
    // The provider is updated even when no screen is shown; only the properties and the status
    // refresh below need one.
    container->notifier(search::semantic_status_state::semanticStatusProvider).set(status);
    home::HomeScreen* home = screen();
    if (!semanticScreenShown(home)) return;
    // The state and the indexed count as properties of the home screen, for
    // the window's tools and scripted runs.
    home->setProperty("semanticState", semanticKindName(status.kind));
    home->setProperty("semanticIndexed", QString::number(status.indexed));
    home->setStateStatusOnly();
  };
  sources.changed = publish_;
  // Asks only that a screen exists, not that it is mounted, so failures are logged before it is
  // shown as well. After this object is destroyed the getter gives null and the failure is not
  // recorded.
  sources.logFailure = [screen](std::string_view operation, std::exception_ptr failure) {
    if (home::HomeScreen* home = screen())
      home->operationLog().record(
          device::LogEvent{std::string(operation), "error", search::indexFailureCode(failure), {}, {}});
  };
  // The sources are moved away here, so each callback must be set before this line.
  home_ = SemanticHome::create(std::move(sources));
  *published = home_;
  // Changes reported during creation were skipped because the slot was still empty, so the first
  // status is set directly.
  container->notifier(search::semantic_status_state::semanticStatusProvider).set(home_->status());
  // Another vault (or none) changes what the state reads (its documents).
  vaultWatch_ = container->listen(state::vault_session::vaultSessionProvider,
                                  [publish = publish_](const state::VaultSessionPtr&) { publish(); });
}

SemanticHomeWiring::~SemanticHomeWiring() {
  *gone_ = true;
  // The flag is set before stopping, so that a change or failure reported by stop() no longer
  // reaches the screen.
  if (home_) home_->stop();
}

// The test mode is read once, when the function is made; changing the environment later has no
// effect on it. In that mode a requested delay of 30 s becomes 1 s, and so does one of 100 ms.
std::function<void(std::chrono::milliseconds)> SemanticHomeWiring::scheduleSync() const {
  const bool testMode = qEnvironmentVariable(search::kIndexTestModeVariable) == QLatin1String("1");
  return [weak = std::weak_ptr(home_), testMode](std::chrono::milliseconds delay) {
    if (const auto live = weak.lock()) live->scheduleSync(testMode ? kSemanticTestModeDelay : delay);
  };
}

std::function<void()> SemanticHomeWiring::markBusy() const {
  return [weak = std::weak_ptr(home_)] {
    if (const auto live = weak.lock()) live->markBusy();
  };
}

// Stops the work but leaves the state in existence, as home_ still owns it.
std::function<void()> SemanticHomeWiring::stop() const {
  return [weak = std::weak_ptr(home_)] {
    if (const auto live = weak.lock()) live->stop();
  };
}

// Gives the default indicator when the state is gone, the feature is off or there is nothing to
// count. Otherwise busyShown chooses between running and waiting, and progress is a fraction: 30
// done of 120 gives 0.25.
std::function<home::IndexIndicator()> SemanticHomeWiring::indicator() const {
  return [weak = std::weak_ptr(home_)] {
    home::IndexIndicator indicator;
    const auto live = weak.lock();
    if (!live) return indicator;
    const search::SemanticStatus status = live->status();
    // Rejecting a total of zero or less also protects the division below.
    if (status.kind == search::SemanticStatus::Kind::off || status.total <= 0) return indicator;
    indicator.shown = status.busyShown ? home::IndexIndicator::Shown::semanticRunning
                                       : home::IndexIndicator::Shown::semanticWaiting;
    // Both counts are converted first, since integer division would give 0 until the work is
    // complete.
    indicator.progress = static_cast<double>(status.done) / static_cast<double>(status.total);
    return indicator;
  };
}

std::function<void(bool)> SemanticHomeWiring::similaritySearchSwitched() const {
  return [weak = std::weak_ptr(home_)](bool on) {
    if (const auto live = weak.lock()) live->similaritySearchSwitched(on);
  };
}

std::function<void(const std::string&, const SemanticHomeWiring::Hits&,
                   std::function<void(SemanticHomeWiring::Hits)>)>
SemanticHomeWiring::quickSimilar() const {
  // When the state is gone, apply is never called, so a caller must not depend on getting an
  // answer.
  return [weak = std::weak_ptr(home_)](const std::string& text, const Hits& hits,
                                       std::function<void(Hits)> apply) {
    if (const auto live = weak.lock()) live->scheduleQuickSimilar(text, hits, std::move(apply));
  };
}

std::function<void(const std::string&, const SemanticHomeWiring::Hits&,
                   const std::optional<std::set<std::string>>&,
                   std::function<void(SemanticHomeWiring::Hits)>)>
SemanticHomeWiring::globalSimilar() const {
  // Takes the same arguments as the similar-hits call made in WindowSearch::attach(). The allowed
  // set is passed on unchanged, keeping "no value" distinct from an empty set. Here too, apply is
  // not called once the state is gone.
  return [weak = std::weak_ptr(home_)](const std::string& text, const Hits& hits,
                                       const std::optional<std::set<std::string>>& allowed,
                                       std::function<void(Hits)> apply) {
    if (const auto live = weak.lock()) live->appendSimilarGlobalHits(text, hits, allowed, std::move(apply));
  };
}

}  // namespace qavro::host
