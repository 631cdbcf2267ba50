#pragma once

// The main window's home screen: the state of the whole window for as long
// as the application's user interface runs. It owns the window's timers,
// busy state, notices, navigation history, rebuild requests and focus
// routing; the vault session, the document sessions and the navigation state
// live in the application's state container, which it reads through its
// StateMirror.
//
// Lifecycle:
//   construction   the start step: observers, the reminder (30 s) and
//                  scheduled-backup (600 s) timers on the injected time
//                  source, the external-change monitor, the host channel
//                  handlers (quick capture, application menu, deep links),
//                  the focus listener, and the first-frame step scheduled;
//   first frame    the first-frame step (StartupSequence), after the
//                  window's first frame (`firstFrame`, else the first paint);
//   tearDown()     the teardown in its fixed order; the destructor runs it
//                  when nobody did. Afterwards the accessors answer the last
//                  values, navigation does nothing, and every asynchronous
//                  continuation finds the home screen gone.
//
// Operations carry their ActingSession explicitly; after each wait they check
// a ContinuationGuard (`guard`, `stillCurrent`).
//
// How the application root builds it:
//   auto tree = std::make_shared<QtFocusTree>();
//   Container container({focus_coordinator::focusTreeProvider.overrideWithValue(tree), ...});
//   HomeDependencies deps;  // container, device store, preferences,
//                           // processHostChannels(), tree, the subsystems,
//                           // the vault worker client, the launch deep link
//   auto* home = new HomeScreen(std::move(deps), window);
// The window's close request asks `quitRequested()` and quits on `exit`;
// before the window goes away the root calls `tearDown()`.
//
// Threads: user-interface thread only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_device/shortcut_registry.h"
#include "desktop_home/acting_session.h"
#include "desktop_home/busy_state.h"
#include "desktop_home/error_reporting.h"
#include "desktop_home/home_services.h"
#include "desktop_home/navigation_history.h"
#include "desktop_home/notice_queue.h"
#include "desktop_home/qt_focus_tree.h"
#include "desktop_home/quit_loop.h"
#include "desktop_home/rebuild_requests.h"
#include "desktop_home/startup_sequence.h"
#include "desktop_home/state_mirror.h"
#include "desktop_state/container.h"
#include "desktop_state/focus_coordinator.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/tokens.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::vault_worker {
class VaultWorkerClient;
}

namespace qavro::home {

class NoticeLayer;
class MemoryPressureWatch;
class ShortcutFocusReclaimer;

inline constexpr std::chrono::milliseconds kReminderInterval{30'000};
inline constexpr std::chrono::milliseconds kScheduledBackupCheckInterval{600'000};

// Everything the home screen takes from outside. The application root fills
// it; `HomeFakes` (home_fakes.h) fills it for tests.
struct HomeDependencies {
  // Required. The container must override focusTreeProvider with `focusTree`.
  state::Container* container = nullptr;
  std::shared_ptr<device::LocalDeviceStore> deviceStore;
  std::shared_ptr<device::PreferencesController> preferences;
  std::shared_ptr<vardle::bridge::HostChannels> channels;
  std::shared_ptr<QtFocusTree> focusTree;
  std::shared_ptr<VaultLifecycle> lifecycle;
  std::shared_ptr<DocumentWorkflow> documents;
  std::shared_ptr<Reminders> reminders;
  std::shared_ptr<Search> search;
  std::shared_ptr<Commands> commands;
  std::shared_ptr<WindowFrame> frame;

  // Optional seams; each null one takes the real default.
  ui::TimeSource* timers = nullptr;                                                // ui::timeSource()
  std::function<std::string()> newOperationId;                                     // a random UUID
  std::function<std::optional<std::string>(const std::string& name)> environment;  // the process's
  std::function<std::optional<std::string>()> readMemoryPressure;                  // /proc/pressure/memory
  OperationLogSink log;                                                // the device store's operation log
  std::shared_ptr<const device::ShortcutCatalogue> shortcutCatalogue;  // empty
  vault_worker::VaultWorkerClient* vaultWorker = nullptr;              // gets the slow-wait hook
  // The first launch argument that starts with "vardle:".
  std::optional<std::string> initialDeepLink;
  // The window's first frame as the window reports it (the application
  // root's, which also tells the host): called once at construction with the
  // home screen as context and the first-frame step to run after that frame.
  // Empty: the home screen's own first paint.
  std::function<void(QObject* context, std::function<void()> afterFirstFrame)> firstFrame;
  // Drops the images the window's editors keep for reuse (they load again
  // when shown); called under memory pressure. Empty: only Qt's own caches.
  std::function<void()> releaseImageCaches;
};

// The look the host's quick-capture panel takes over: the kit's surface,
// field, text, muted, accent, on-accent and line colours and the text scale
// (13 pt scaled, divided by 13).
vardle::bridge::QuickCaptureAppearance quickCaptureAppearance(const ui::MTokens& tokens, double textScale);

class HomeScreen final : public QWidget {
  Q_OBJECT
 public:
  // ArgumentError "Home screen needs <name>" when a required dependency is
  // missing. One home screen per container: the focus coordinator's pane
  // markers become its widgets, and a second home screen after it fails with
  // StateError "The pane markers belong to a home screen that is gone".
  explicit HomeScreen(HomeDependencies dependencies, QWidget* parent = nullptr);
  ~HomeScreen() override;

  // --- Lifecycle
  void tearDown();
  bool disposed() const { return mirror_.tornDown(); }
  bool mounted() const { return life_.alive(); }
  state::Alive life() const { return life_.token(); }
  // Completes when the first-frame step has finished or stopped.
  device::AsyncResult<void> firstFrameDone() const { return firstFrame_.result(); }
  device::AsyncResult<QuitAnswer> quitRequested();
  void memoryPressure();
  // Sends the window's look to the quick-capture panel when it changed; the
  // root calls it when the appearance or the text scale changes (the first
  // refresh sends it once).
  void pushAppearance(double textScale);
  StartupSequence& startup() { return startup_; }

  // --- Accessors (never throw without a vault or a document)
  state::VaultSessionPtr vaultSession();
  std::optional<std::string> root();
  std::shared_ptr<const vardle::VaultWriter> writer();
  std::shared_ptr<const state::VaultContents> contents();
  std::vector<std::string> people();
  std::vector<std::string> projects();
  std::vector<std::string> topics();
  std::vector<std::string> terms();
  std::vector<std::string> savedViews();
  std::string workspaceTimeZone();
  bool vaultReadOnly();
  // Busy or read-only: mutating operations refuse to start.
  bool readOnly();
  state::DocumentSessions documentSessions();
  state::DocumentSessionPtr openSession(const ActingSession& acting);
  bool onSecond(const ActingSession& acting);
  // The acting view's editor focus: "second-editor" for the second view,
  // else "document-content".
  QWidget* editorFocus(const ActingSession& acting);
  bool dirty(const ActingSession& acting);
  bool anyDirty();
  // A save is queued or running: its session may already be clean while its
  // commit has not landed.
  bool saveRunning();
  bool anySaveFailed();
  state::NavigationState navigation();
  int section();
  bool documentSectionShown();
  std::shared_ptr<state::FocusCoordinator> focus();
  // The application is in front (or has not reported its state yet).
  static bool appActive();
  StateMirror& mirror() { return mirror_; }

  // The guard an operation takes when it starts, and the check after a wait.
  ContinuationGuard guard(const ActingSession& acting);
  bool stillCurrent(const ContinuationGuard& guard, const ActingSession& acting);

  // Saves one session now through the save queue.
  device::AsyncResult<bool> saveSession(const state::DocumentSessionPtr& session);

  // --- Rebuilds
  void setState(const std::function<void()>& change = {});
  void setStateStatusOnly(const std::function<void()>& change = {});
  void setStateKeepRows(const std::function<void()>& change = {});
  // Runs a pending refresh now.
  void flushRebuild();

  // --- Errors, busy state and notices
  void error(const std::string& message);
  // Shows `message` in the status line; `statusOnly` asks for a status-only
  // rebuild (typing), which leaves the editors as they are.
  void setStatus(const std::string& message, bool statusOnly);
  std::string describeError(const std::exception_ptr& failure);
  const std::string& statusMessage() const { return statusMessage_; }
  [[nodiscard]] BusyState::Token beginOperation();
  bool busy() const { return busy_.busy(); }
  bool busyShown() const { return busy_.shown(); }
  const std::optional<std::string>& operationId() const { return busy_.operationId(); }
  void showNotice(Notice notice);
  void closeNotice(const std::string& id);
  void closeAllNotices();
  const NoticeQueue& notices() const { return notices_; }
  const OperationLog& operationLog() const { return log_; }

  // --- Sections and navigation history
  void navigate(const std::function<state::NavigationState(const state::NavigationState&)>& update);
  void setSection(int section);
  void setSelectedPersonId(std::optional<std::string> id);
  void setSelectedProjectId(std::optional<std::string> id);
  void setSelectedTopicId(std::optional<std::string> id);
  void setSelectedTermId(std::optional<std::string> id);
  void goToSection(int section);
  // Whether the window's frame shows a screen for the section.
  bool sectionHasScreen(int section) const;
  void showInGraph(const std::string& objectId);
  std::optional<NavigationPoint> currentNavigationPoint(
      const ActingSession& acting = ActingSession::mainView());
  void rememberNavigationPoint();
  device::AsyncResult<bool> moveHistory(HistoryDirection direction);
  const NavigationHistory& history() const { return history_; }
  void resetHistory() { history_.reset(); }
  const std::optional<std::string>& secondDocumentId() const { return secondDocumentId_; }
  const std::optional<std::string>& secondBlockId() const { return secondBlockId_; }
  // The document (and block) the second view shows; none closes it. A
  // structural rebuild.
  void setSecondPlace(std::optional<std::string> documentId, std::optional<std::string> blockId);

  // --- Focus
  QWidget* shortcutLayer() { return this; }
  bool focusUnclaimed(const QWidget* node = nullptr) const;
  void focusNextPane();
  bool keysInText() const;
  WindowFrame::Panes panes() const { return panes_; }

  // --- Shortcut profile (loaded after the first frame)
  const device::ShortcutProfile& shortcuts() const { return shortcuts_; }
  // The profile's label of `actionId` ("Strg+P"); "" without keys or for an
  // action the catalogue does not have.
  std::string shortcutLabel(const std::string& actionId) const;
  // Makes `profile` the one in force (the shortcut settings saved it); the
  // window's key bindings follow in the rebuild.
  void setShortcuts(device::ShortcutProfile profile);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Start step and first-frame step.
  void validate() const;
  void buildPanes();
  void registerFocus();
  void watchHolders();
  void installTimers();
  void installChannelHandlers();
  void runFirstFrame();
  StartupSteps startupSteps();
  device::AsyncResult<void> loadRecentVaults();
  device::AsyncResult<void> loadShortcuts();
  device::AsyncResult<void> loadPreferences();
  // Teardown stages.
  void stopTimers();
  void releaseFocus();
  void removeChannelHandlers();
  void releaseSessions();
  void releaseActingSessionAndLock();
  QuitSteps quitSteps();
  device::AsyncResult<UnsavedChoice> askUnsaved();
  void refresh(const Refresh& refresh);
  void armRepeating(ui::TimerId& slot, std::chrono::milliseconds period, std::function<void()> tick);
  std::optional<std::string> env(const std::string& name) const;

  HomeDependencies deps_;
  ui::TimeSource& timers_;
  HomeLife life_;
  StateMirror mirror_;
  OperationLog log_;
  BusyState busy_;
  NoticeQueue notices_;
  NavigationHistory history_;
  RebuildRequests rebuilds_;
  StartupSequence startup_;
  std::unique_ptr<ShortcutFocusReclaimer> reclaimer_;
  std::unique_ptr<MemoryPressureWatch> pressure_;
  device::ShortcutProfile shortcuts_;
  std::vector<device::RecentVault> recentVaults_;
  std::string statusMessage_;
  std::optional<std::string> secondDocumentId_;
  std::optional<std::string> secondBlockId_;
  int builtSection_ = 0;
  ui::TimerId reminderTimer_ = 0;
  ui::TimerId backupTimer_ = 0;
  WindowFrame::Panes panes_{};
  NoticeLayer* noticeLayer_ = nullptr;
  std::shared_ptr<state::FocusCoordinator> coordinator_;
  QMetaObject::Connection focusListener_;
  // The holders the window build watches: a change rebuilds the window.
  std::vector<state::Subscription> watches_;
  QPointer<QWidget> registeredMain_;
  QPointer<QWidget> registeredSecond_;
  QWidget* documentFocus_ = nullptr;
  QWidget* secondFocus_ = nullptr;
  device::AsyncPromise<void> firstFrame_;
  bool firstFrameScheduled_ = false;
  bool timing_ = false;
  std::int64_t lastBuildMs_ = 0;
  double textScale_ = 1.0;
  std::optional<vardle::Json> pushedAppearance_;
};

}  // namespace qavro::home
