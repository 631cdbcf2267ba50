/*
 * Connects the search index lifecycle to the home screen, the state container, the device store
 * and the index build jobs. create() fills three bundles of callbacks (where results go, what the
 * window can tell or be told, and how the work is done) and hands them to the lifecycle. attach()
 * then registers the retry command and subscribes to the vault session, whose changes follow()
 * turns into closed, activated or scheduled calls. It needs the lifecycle that create() made. What
 * the wiring hands out afterwards holds the lifecycle weakly and does nothing harmful once that is
 * gone.
 */
#include "desktop_host/index_lifecycle_wiring.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "desktop_device/local_device_store.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/index_build_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/index_build_jobs.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/time_source.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_index/index_build_service.h"

namespace qavro::host {

namespace {

using search::IndexLifecycle;
namespace index_state = search::search_index_state;

// The home's index part of the search: the rest (the global search screen,
// the semantic worker) comes with their own pieces.
class IndexLifecycleSearch final : public home::Search {
 public:
  // Held weakly, so a home screen that keeps this object does not keep the lifecycle running after
  // its wiring is destroyed.
  explicit IndexLifecycleSearch(std::weak_ptr<IndexLifecycle> lifecycle) : lifecycle_(std::move(lifecycle)) {}
  void openGlobalSearch() override {}
  void cancelIndexing() override {
    if (const auto live = lifecycle_.lock()) live->cancelIndexing();
  }
  void stopSemantic() override {}
  void close() override {
    if (const auto live = lifecycle_.lock()) live->close();
  }
  void releaseMemory() override {
    if (const auto live = lifecycle_.lock()) live->releaseMemory();
  }
  void scheduleIndex(bool afterEdit) override {
    const auto live = lifecycle_.lock();
    if (!live) return;
    // Only an edit is scheduled as such. A call with false is a request to try again and takes the
    // same path as the "index.retry" command.
    if (afterEdit)
      live->scheduleIndex(true);
    else
      live->retry();
  }
  // The tests run in order of precedence: visible work, then pending, then an error. Work that is
  // busy but not yet meant to be shown falls through, so busy=true, busyShown=false and
  // pending=true gives the placeholder, while the same without pending or error leaves `shown` at
  // its default. A lifecycle that is gone gives a default indicator.
  home::IndexIndicator indexIndicator() const override {
    const auto live = lifecycle_.lock();
    if (!live) return {};
    const search::IndexStatus status = live->status();
    home::IndexIndicator indicator;
    indicator.published = status.published;
    indicator.progress = status.progress;
    if (status.busy && status.busyShown)
      indicator.shown = home::IndexIndicator::Shown::running;
    else if (status.pending)
      indicator.shown = home::IndexIndicator::Shown::placeholder;
    else if (status.error)
      indicator.shown = home::IndexIndicator::Shown::failed;
    return indicator;
  }

 private:
  std::weak_ptr<IndexLifecycle> lifecycle_;
};

// Only the exact value "1" switches this on; an unset variable, "0" or "true" leaves it off.
bool indexTestMode() { return qEnvironmentVariable(search::kIndexTestModeVariable) == QLatin1String("1"); }
bool indexTimingOn() { return qEnvironmentVariable("VD_OPEN_TIMING") == QLatin1String("1"); }

std::string programDirectory() { return QCoreApplication::applicationDirPath().toStdString(); }

// Copies what the callbacks need out of the services instead of capturing the context. The store
// is shared and stays alive with the callbacks, but the loop and the vault worker are raw pointers
// and must outlive the returned work.
search::IndexWork indexWork(app::AppContext& context) {
  const app::AppServices& services = context.services();
  const std::shared_ptr<device::LocalDeviceStore> store = services.deviceStore;
  vardle::worker::EventLoop* loop = services.uiLoop;
  search::IndexWork work{.cancelSources = {.fileSystem = vardle::FileSystem::posix()}};
  work.worker = services.vaultWorker.get();
  work.perDeviceFolder = [store](const std::string& vaultId, const std::string& folder) {
    return store->vaultState(vaultId, folder);
  };
  work.graphCacheFolder = [store](const std::string& folder) { return store->graphCacheFor(folder); };
  work.cancelFolder = [store] { return store->cancelMarkers(); };
  work.newUuid = [] { return vardle::ids::newVaultId(); };
  work.prepare = [loop](const std::string& vaultFolder, const std::string& indexFolder,
                        const std::string& graphCache, const vardle::CancelToken& token,
                        search::IndexWork::Progress progress, search::IndexWork::PrepareDone done) {
    // The failure goes through `done` rather than an exception, so the lifecycle has one path for
    // all outcomes. `done` then runs before prepare returns.
    if (loop == nullptr)
      return done(vardle::worker::Outcome<vardle::search_index::IndexBuildReport>::failure(
          std::make_exception_ptr(vardle::StateError("No loop for index builds"))));
    // The build sources are assembled anew for each build, on the thread that calls prepare.
    jobs::prepareSearchIndexOffHeap(*loop, vaultFolder, indexFolder, graphCache, token, std::move(progress),
                                    std::move(done), indexBuildSources(programDirectory()));
  };
  work.publishPrepared = [loop](const std::string& indexFolder,
                                std::function<void(vardle::worker::Outcome<vardle::worker::Nothing>)> done) {
    if (loop == nullptr)
      return done(vardle::worker::Outcome<vardle::worker::Nothing>::failure(
          std::make_exception_ptr(vardle::StateError("No loop for index builds"))));
    vardle::search_index::publishPreparedSearchIndex(*loop, indexFolder, std::move(done));
  };
  work.openIndex = [executor = services.uiExecutor](const std::string& file) {
    return std::make_shared<vardle::search_index::SearchIndex>(
        file, vardle::db::OpenMode::existing,
        vardle::search_index::SearchIndex::InBackground{.replies = executor});
  };
  // An error while looking counts as "no such file", and so does a directory of that name, since
  // only regular files pass.
  work.fileExists = [](const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
  };
  // Removing a file that is already gone is no error for std::filesystem::remove, so a repeated
  // call passes quietly. Only a real failure, such as a missing permission, sets the code and
  // throws.
  work.removeFile = [](const std::string& path) {
    std::error_code failure;
    std::filesystem::remove(path, failure);
    if (failure) throw std::filesystem::filesystem_error("Could not remove the index file", path, failure);
  };
  work.startTimer = [](std::chrono::milliseconds delay, std::function<void()> fire) {
    return ui::timeSource().startSingleShot(delay, std::move(fire));
  };
  work.cancelTimer = [](search::IndexWork::Timer id) { ui::timeSource().cancel(id); };
  // Wall-clock time since the epoch. It can jump when the system clock is set, so the difference
  // of two readings is no reliable duration; steadyMicros below serves that purpose.
  work.nowMicros = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Read from the time source that also runs the timers above, so measured spans and timer delays
  // follow the same clock.
  work.steadyMicros = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(ui::timeSource().now()).count();
  };
  // The environment is read once, while the work is put together; changing the variable later has
  // no effect on this lifecycle.
  work.idleDelay = indexTestMode() ? search::kIndexTestIdleDelay : search::kIndexIdleDelay;
  return work;
}

}  // namespace

// Works in two steps: the wiring must already be owned by a shared pointer before callbacks can
// refer to it weakly, and the lifecycle is created last because it takes those callbacks over.
std::shared_ptr<IndexLifecycleWiring> IndexLifecycleWiring::create(app::AppContext& context,
                                                                   std::function<home::HomeScreen*()> screen,
                                                                   IndexSearchScreens screens) {
  std::shared_ptr<IndexLifecycleWiring> wiring(new IndexLifecycleWiring(context, std::move(screen)));
  // The wiring owns the lifecycle, which owns the window and its announce callback. A strong
  // pointer in that callback would close a circle, and the destructor would never run.
  const std::weak_ptr<IndexLifecycleWiring> weak = wiring;
  // The callbacks below keep this raw pointer, so the context and its container must outlive the
  // lifecycle.
  state::Container* container = &context.container();
  // Asks for the screen at each call instead of storing it, as it may be missing, unmounted or
  // disposed by the time a callback runs.
  auto shown = [screen = wiring->screen_] {
    home::HomeScreen* home = screen();
    return home != nullptr && home->mounted() && !home->disposed();
  };
  search::IndexHolders holders{
      .publish =
          [container, publish = screens.publish](search::SharedSearchIndex index) {
            // A publish function supplied by the screens replaces the default entirely: the
            // provider is then not set here, and that function has to do it if readers of the
            // provider are to see the index.
            if (publish) return publish(std::move(index));
            container->notifier(index_state::searchIndexProvider).set(std::move(index));
          },
      .bumpRevision = [container] { container->notifier(index_state::searchIndexRevisionProvider).bump(); },
      .setSwapping =
          [container](bool swapping) {
            container->notifier(index_state::searchIndexSwappingProvider).set(swapping);
          },
  };
  search::IndexWindow window;
  window.mounted = shown;
  // A session without a graph counts as no open vault. Directory, vault id and graph all come from
  // one session read, so they belong together.
  window.openVault = [container]() -> std::optional<search::IndexedVault> {
    const state::VaultSessionPtr session = container->read(state::vault_session::vaultSessionProvider);
    if (!session || !session->contents().graph) return std::nullopt;
    return search::IndexedVault{session->directory(), session->contents().graph->vaultId(),
                                session->contents().graph};
  };
  window.changed = [screen = wiring->screen_, shown] {
    if (shown()) screen()->setStateStatusOnly();
  };
  window.announce = [weak](const std::string& text) {
    if (const auto live = weak.lock()) live->announce(text);
  };
  window.log = [screen = wiring->screen_](const std::string& operation, const std::string& outcome,
                                          const std::optional<std::string>& code,
                                          std::optional<std::chrono::microseconds> took) {
    // Asks only for a screen, not for a mounted one as `changed` does, so the outcome of work that
    // ends while the screen is unmounted is still recorded.
    if (home::HomeScreen* home = screen())
      home->operationLog().record(device::LogEvent{operation, outcome, code, took, {}});
  };
  window.timing = indexTimingOn();
  window.setStaleCount = std::move(screens.setStaleCount);
  window.rerunQueries = std::move(screens.rerunQueries);
  window.indexReplaced = std::move(screens.indexReplaced);
  window.noteGraphChanges = std::move(screens.noteGraphChanges);
  window.scheduleSemanticSync = std::move(screens.scheduleSemanticSync);
  window.markSemanticBusy = std::move(screens.markSemanticBusy);
  window.hideTermHover = std::move(screens.hideTermHover);
  window.reloadTermMentions = std::move(screens.reloadTermMentions);
  // Records which optional hooks were supplied; an empty function converts to false. With only
  // rerunQueries given, that entry is true and the other seven are false. This has to happen after
  // the hooks were moved into the window and before the window itself is moved into the lifecycle,
  // because a moved-from function no longer tells whether it was set.
  wiring->hookSlots_ = {{"setStaleCount", bool(window.setStaleCount)},
                        {"hideTermHover", bool(window.hideTermHover)},
                        {"indexReplaced", bool(window.indexReplaced)},
                        {"rerunQueries", bool(window.rerunQueries)},
                        {"reloadTermMentions", bool(window.reloadTermMentions)},
                        {"noteGraphChanges", bool(window.noteGraphChanges)},
                        {"scheduleSemanticSync", bool(window.scheduleSemanticSync)},
                        {"markSemanticBusy", bool(window.markSemanticBusy)}};
  wiring->lifecycle_ = IndexLifecycle::create(std::move(holders), std::move(window), indexWork(context));
  return wiring;
}

IndexLifecycleWiring::IndexLifecycleWiring(app::AppContext& context,
                                           std::function<home::HomeScreen*()> screen)
    : context_(context), screen_(std::move(screen)) {}

// The subscription ends first, so no session change can start new work while the running build is
// being cancelled. The null check covers a wiring destroyed before create() reached the point of
// assigning the lifecycle.
IndexLifecycleWiring::~IndexLifecycleWiring() {
  sessions_.cancel();
  if (lifecycle_) lifecycle_->cancelIndexing();
}

std::shared_ptr<home::Search> IndexLifecycleWiring::search() {
  return std::make_shared<IndexLifecycleSearch>(lifecycle_);
}

// Needs a wiring owned by a shared pointer, as create() returns it, because of weak_from_this().
void IndexLifecycleWiring::attach(home::CommandTable& commands) {
  registrations_.push_back(commands.add("index.retry", [weak = std::weak_ptr<IndexLifecycle>(lifecycle_)] {
    if (const auto live = weak.lock()) live->retry();
  }));
  sessions_ = context_.container().listen(state::vault_session::vaultSessionProvider,
                                          [weak = weak_from_this()](const state::VaultSessionPtr& session) {
                                            if (const auto live = weak.lock()) live->follow(session);
                                          });
  // Picks up a vault that was open before the subscription. Should the listener report that same
  // session too, follow() ignores the repeat.
  follow(context_.container().read(state::vault_session::vaultSessionProvider));
}

// Compares the new session with the one followed last. From none to A activates; from A to none
// closes; from A to B in another folder, or with another writer, activates without a close in
// between. A new session object with the same folder and writer is a reload, which schedules an
// update only if its shared contents differ. None after none, as at a start without a vault, does
// nothing.
void IndexLifecycleWiring::follow(const state::VaultSessionPtr& session) {
  const state::VaultSessionPtr before = std::exchange(followed_, session);
  if (session == before) return;
  if (!session) return lifecycle_->vaultClosed();
  const bool reload =
      before && before->directory() == session->directory() && before->writer() == session->writer();
  if (!reload) return lifecycle_->vaultActivated();
  // A reload after a save, or one that found the graph changed.
  if (before->sharedContents() != session->sharedContents()) lifecycle_->scheduleIndex(true);
}

// Expects untranslated text, since the translation happens here. The status slot is looked up by
// object name, with the home screen as the fallback. The description is set before the alert is
// sent, so that a screen reader reacting to the alert finds the new text.
void IndexLifecycleWiring::announce(const std::string& text) const {
  home::HomeScreen* home = screen_();
  if (home == nullptr) return;
  QWidget* slot = home->findChild<QWidget*>("index-status-slot");
  QWidget* target = slot != nullptr ? slot : home;
  target->setAccessibleDescription(QString::fromStdString(l10n::tr(text)));
  QAccessibleEvent event(target, QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

std::function<void()> IndexLifecycleWiring::signalBusy() {
  return [weak = std::weak_ptr<IndexLifecycle>(lifecycle_)] {
    if (const auto live = weak.lock()) live->signalBusy();
  };
}

// With no lifecycle left there is nothing to stop, so the result is already completed and a caller
// waiting on it can go on.
std::function<device::AsyncResult<void>()> IndexLifecycleWiring::stopForCleaning() {
  return [weak = std::weak_ptr<IndexLifecycle>(lifecycle_)] {
    const auto live = weak.lock();
    return live ? live->stopForCleaning() : device::AsyncResult<void>::completed();
  };
}

// Calls scheduleIndex(false) on the lifecycle itself, unlike the home's search object, which turns
// false into a retry.
std::function<void()> IndexLifecycleWiring::scheduleAfterCleaning() {
  return [weak = std::weak_ptr<IndexLifecycle>(lifecycle_)] {
    if (const auto live = weak.lock()) live->scheduleIndex(false);
  };
}

}  // namespace qavro::host
