/*
 * Builds the home widget from injected subsystems and takes it through start, first frame, use and
 * teardown. The constructor checks the dependencies, lays out the panes, listens to the state
 * holders, registers focus and arms timers and channel handlers; the first paint, or an injected
 * first-frame hook, then queues the startup steps. Changes in the state holders lead to
 * setState(). A shared life token lets handlers and continuations notice that the screen has
 * ended, and tearDown() ends it before releasing the rest in a fixed order.
 */
#include "desktop_home/home_screen.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <cstdlib>

#include "desktop_home/focus_routing.h"
#include "desktop_home/frame_timing.h"
#include "desktop_home/home_texts.h"
#include "desktop_home/memory_pressure.h"
#include "desktop_home/notice_layer.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/app_update_state.h"
#include "desktop_state/document_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_domain/ids.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_storage/file_system/local_writer_lock.h"

namespace qavro::home {
namespace {

using state::document_session::documentSessionsProvider;
using state::navigation_state::navigationProvider;
using state::vault_session::vaultSessionProvider;

// Whether the keyboard sits in text input: an editable text field, or a
// widget that says it edits text (the block editor sets "qavroTextInput").
bool inTextInput(const QWidget* focused) {
  // The marker is searched on the ancestors as well, because the focus may sit on a child of the
  // widget that carries it. A null widget falls through to false.
  for (const QWidget* w = focused; w; w = w->parentWidget()) {
    if (w->property("qavroTextInput").toBool()) return true;
  }
  // From here on only the focused widget itself counts, and a read-only field is not text input.
  if (auto* line = qobject_cast<const QLineEdit*>(focused)) return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(focused)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(focused)) return !plain->isReadOnly();
  return false;
}

// A focus scope: a node that holds the focus only for its subtree (the
// window itself, a pane marker).
bool isScope(const QWidget* widget) { return widget->isWindow() || widget->focusPolicy() == Qt::NoFocus; }

// The dependencies with every optional seam filled by its real default.
HomeDependencies withDefaults(HomeDependencies deps) {
  if (!deps.newOperationId) deps.newOperationId = vardle::ids::newVaultId;
  if (!deps.readMemoryPressure) deps.readMemoryPressure = readMemoryPressureFile;
  if (!deps.shortcutCatalogue) deps.shortcutCatalogue = std::make_shared<const device::ShortcutCatalogue>();
  // Runs before validate(), so the device store may still be null here. The sink is then left
  // unset, and validation reports the missing store.
  if (!deps.log && deps.deviceStore)
    deps.log = diagnosticLogSink(deps.deviceStore, vardle::worker::inlineExecutor());
  return deps;
}

// Queued even when called on the same thread, so the task runs in a later turn of the event loop.
// Qt drops it if the context object is destroyed first, which is why tasks may capture the screen.
void post(QObject* context, std::function<void()> task) {
  QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

}  // namespace

// Members are initialised in the order the class declares them, so deps_ must come before those
// that read it. The comma expression for mirror_ runs validate() before the container pointer is
// dereferenced; a missing container thus throws instead of being used. The hooks for busy_,
// rebuilds_ and startup_ capture this and must not be called until construction is done.
HomeScreen::HomeScreen(HomeDependencies dependencies, QWidget* parent)
    : QWidget(parent),
      deps_(withDefaults(std::move(dependencies))),
      timers_(deps_.timers ? *deps_.timers : ui::timeSource()),
      mirror_(*(validate(), deps_.container)),
      log_(deps_.log),
      busy_(timers_, BusyState::Hooks{.newOperationId = deps_.newOperationId,
                                      .shownChanged = [this] { setStateStatusOnly(); },
                                      .runningChanged = [this] { setState(); }}),
      rebuilds_([this](std::function<void()> task) { post(this, std::move(task)); },
                [this](const Refresh& r) { refresh(r); }),
      startup_(startupSteps(), life_.token()),
      shortcuts_(deps_.shortcutCatalogue, false),
      statusMessage_(l10n::tr(texts::kNoVaultOpen)) {
  setObjectName("home");
  // The window-wide shortcut layer: the home screen itself takes the focus
  // when nothing else holds it.
  setFocusPolicy(Qt::ClickFocus);
  setAccessibleName("app shortcuts");
  timing_ = timingEnabled(env("VD_OPEN_TIMING"));
  // Start step, in order.
  deps_.commands->installSource();
  mirror_.read(state::app_update_state::appUpdateProvider);  // exists from the start
  buildPanes();
  watchHolders();
  registerFocus();
  // The worker is optional. Its callback holds a copy of the log rather than this, because
  // teardown does not unset it and the worker may still report a slow wait afterwards.
  if (deps_.vaultWorker) {
    deps_.vaultWorker->setOnSlowWait([log = log_](const std::string& command, std::int64_t waitedMs) {
      reportWorkerWait(log, command, waitedMs);
    });
  }
  installTimers();
  installChannelHandlers();
  pressure_ =
      std::make_unique<MemoryPressureWatch>(timers_, deps_.readMemoryPressure, [this] { memoryPressure(); });
  pressure_->start();
  // Setting the flag first keeps paintEvent() from scheduling the first-frame step a second time.
  if (deps_.firstFrame) {
    firstFrameScheduled_ = true;
    deps_.firstFrame(this, [this] { runFirstFrame(); });
  }
}

// Teardown may already have happened explicitly; the disposed() check inside makes this call a
// no-op then.
HomeScreen::~HomeScreen() { tearDown(); }

// Throws at the first missing dependency and names it. The six subsystems share one message, so
// that one does not tell which is absent.
void HomeScreen::validate() const {
  auto require = [](bool present, const char* name) {
    if (!present) throw vardle::ArgumentError(std::string("Home screen needs ") + name);
  };
  require(deps_.container, "a state container");
  require(deps_.deviceStore != nullptr, "a device store");
  require(deps_.preferences != nullptr, "preferences");
  require(deps_.channels != nullptr, "host channels");
  require(deps_.focusTree != nullptr, "a focus tree");
  require(
      deps_.lifecycle && deps_.documents && deps_.reminders && deps_.search && deps_.commands && deps_.frame,
      "every subsystem");
}

// An injected environment replaces the process environment completely: a name it does not know is
// not looked up with getenv. A variable set to nothing gives an empty string, not an empty
// optional.
std::optional<std::string> HomeScreen::env(const std::string& name) const {
  if (deps_.environment) return deps_.environment(name);
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// --- Start step --------------------------------------------------------------

void HomeScreen::buildPanes() {
  // The panes are not created here. They are the widgets behind the coordinator's focus markers,
  // so the layout and the focus routing work on the same objects.
  coordinator_ = mirror_.read(state::focus_coordinator::focusCoordinatorProvider);
  auto paneWidget = [&](state::Pane pane) { return QtFocusTree::widgetOf(coordinator_->marker(pane)); };
  panes_ = {paneWidget(state::Pane::toolbar), paneWidget(state::Pane::sidebar),
            paneWidget(state::Pane::content), paneWidget(state::Pane::document)};
  // The markers live inside the first home screen of the container.
  if (!panes_.toolbar || !panes_.sidebar || !panes_.content || !panes_.document)
    throw vardle::StateError("The pane markers belong to a home screen that is gone");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  // The toolbar spans both columns. The stretch on row 1 and column 1 gives the content pane the
  // spare space.
  grid->addWidget(panes_.toolbar, 0, 0, 1, 2);
  grid->addWidget(panes_.sidebar, 1, 0);
  grid->addWidget(panes_.content, 1, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(1, 1);
  auto* contentLayout = new QGridLayout(panes_.content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->addWidget(panes_.document, 0, 0);
  // The frame may rely on the content pane already having its grid, with the document pane in row
  // 0, column 0.
  deps_.frame->build(*this, panes_);
  // The editors of the two views, after the frame's entries in the tab
  // chain; the document area builds their content.
  documentFocus_ = new QWidget(panes_.document);
  documentFocus_->setObjectName("document-content");
  documentFocus_->setAccessibleName("document content");
  documentFocus_->setFocusPolicy(Qt::StrongFocus);
  secondFocus_ = new QWidget(panes_.document);
  secondFocus_->setObjectName("second-editor");
  secondFocus_->setFocusPolicy(Qt::StrongFocus);
  secondFocus_->hide();
  auto* documentLayout = new QGridLayout(panes_.document);
  documentLayout->setContentsMargins(0, 0, 0, 0);
  documentLayout->addWidget(documentFocus_, 0, 0);
  documentLayout->addWidget(secondFocus_, 0, 1);
  // The notice layer is in no layout, so it is raised over the panes here and positioned from
  // resizeEvent().
  noticeLayer_ = new NoticeLayer(*this, this);
  noticeLayer_->raise();
}

void HomeScreen::watchHolders() {
  state::Container& container = mirror_.container();
  // One generic lambda serves holders of different value types. It ignores the value it is given.
  // The subscriptions live in watches_, and teardown clears that list to end them.
  auto rebuild = [this](const auto&) { setState(); };
  watches_.push_back(container.listen(navigationProvider, rebuild));
  watches_.push_back(container.listen(vaultSessionProvider, rebuild));
  watches_.push_back(container.listen(documentSessionsProvider, rebuild));
  // The status bar's update hint.
  watches_.push_back(container.listen(state::app_update_state::appUpdateProvider, rebuild));
}

// Remembers which widgets were registered, so that releaseFocus() takes back exactly these.
void HomeScreen::registerFocus() {
  registeredMain_ = documentFocus_;
  registeredSecond_ = secondFocus_;
  coordinator_->registerDocumentView(deps_.focusTree->nodeOf(documentFocus_));
  coordinator_->registerDocumentView(deps_.focusTree->nodeOf(secondFocus_));
  ShortcutFocusReclaimer::Hooks hooks;
  // With the cursor in an editable line edit, inText and claimed are both true. With the focus on
  // the window itself, both are false, since a window counts as a scope.
  hooks.snapshot = [this] {
    FocusSnapshot now;
    QWidget* focused = QApplication::focusWidget();
    now.appActive = appActive();
    now.inText = focused && inTextInput(focused);
    // The home screen has to be excluded by name: its click focus policy means isScope() does not
    // cover it, yet focus on the shortcut layer is not a claim by other content.
    now.claimed = focused && focused != this && !isScope(focused);
    now.shortcutLayerFocused = focused == this;
    now.homeTopmost = ui::OverlayRoute::current(window()) == nullptr;
    return now;
  };
  hooks.keyboardToWindow = [channels = deps_.channels] {
    vardle::bridge::AppMenuBridge(channels).keyboardToWindow();
  };
  hooks.defer = [this](std::function<void()> task) { post(this, std::move(task)); };
  hooks.focusShortcutLayer = [this] { setFocus(Qt::OtherFocusReason); };
  reclaimer_ = std::make_unique<ShortcutFocusReclaimer>(std::move(hooks), life_.token());
  // The connection is kept so that teardown can cut it while the application object lives on.
  focusListener_ = connect(qApp, &QApplication::focusChanged, this, [this] { reclaimer_->focusChanged(); });
  // F6 ("focus.nextPane") is bound once, by the window's key bindings from
  // the shortcut catalogue, which reach the shortcut layer.
}

// Repeats by starting a new single shot after each tick, so ticks do not overlap and the period
// counts from the end of a tick: with a period of 60 s and a tick of 2 s, ticks start 62 s apart.
// The slot is captured by reference and must outlive the timer, so pass a member.
void HomeScreen::armRepeating(ui::TimerId& slot, std::chrono::milliseconds period,
                              std::function<void()> tick) {
  slot = timers_.startSingleShot(period, [this, &slot, period, tick] {
    // Cleared before the tick, so that a teardown started inside it does not cancel a timer that
    // has already fired. The mounted() check afterwards keeps that teardown from being followed by
    // a new timer.
    slot = 0;
    tick();
    if (mounted()) armRepeating(slot, period, tick);
  });
}

void HomeScreen::installTimers() {
  armRepeating(reminderTimer_, kReminderInterval, [this] { deps_.reminders->checkDueReminders(); });
  deps_.lifecycle->startExternalChanges();
  armRepeating(backupTimer_, kScheduledBackupCheckInterval,
               [this] { deps_.lifecycle->runScheduledBackupIfDue(); });
}

// Each handler carries the life token and tests it before it touches a subsystem, so a message
// delivered after teardown has no effect.
void HomeScreen::installChannelHandlers() {
  deps_.channels->setLibraryHandler(
      vardle::bridge::channels::kQuickCapture,
      [reminders = deps_.reminders, life = life_.token()](const vardle::bridge::MethodCall& call,
                                                          const vardle::bridge::Answer& answer) {
        // Quick capture expects a reply, so even a finished screen has to answer; the menu and
        // deep link handlers can simply return.
        if (!life()) return answer(vardle::bridge::ChannelReply::noHandler());
        reminders->handleQuickCapture(call, answer);
      });
  vardle::bridge::AppMenuBridge(deps_.channels)
      .setHandler([this, life = life_.token()](const std::string& id) {
        if (life()) deps_.commands->run(id);
      });
  vardle::bridge::DeepLinkBridge(deps_.channels)
      .setHandler([this, life = life_.token()](const std::string& link) {
        if (life()) startup_.handleExternalDeepLink(link);
      });
}

// Startup is queued rather than run here, so the paint can finish first. Later paints return at
// the flag.
void HomeScreen::paintEvent(QPaintEvent*) {
  if (firstFrameScheduled_) return;
  firstFrameScheduled_ = true;
  post(this, [this] { runFirstFrame(); });
}

// A resize can arrive before buildPanes() has created the notice layer.
void HomeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (noticeLayer_) noticeLayer_->place();
}

// --- First-frame step --------------------------------------------------------

void HomeScreen::runFirstFrame() {
  // If the screen was torn down before the queued call ran, the promise is still completed, so
  // nobody waits on it forever.
  if (!mounted()) return firstFrame_.complete();
  if (timing_) window()->installEventFilter(this);
  device::forwardTo(startup_.runFirstFrame(deps_.initialDeepLink), firstFrame_);
}

// Called from the constructor's initialiser list, so it may only build the callbacks. They read
// the members when they run, which must be after construction.
StartupSteps HomeScreen::startupSteps() {
  StartupSteps steps;
  steps.loadRecentVaults = [this] { return loadRecentVaults(); };
  steps.firstRecent = [this]() -> std::optional<device::RecentVault> {
    if (recentVaults_.empty()) return std::nullopt;
    return recentVaults_.front();
  };
  steps.offerInterruptedJobs = [this] { deps_.lifecycle->offerInterruptedJobs(); };
  steps.loadShortcuts = [this] { return loadShortcuts(); };
  steps.loadPreferences = [this] { return loadPreferences(); };
  steps.initializeNotifications = [this] { return deps_.reminders->initializeNotifications(); };
  // Turns the bridge's callback into an awaitable result. The lambda's copy of the promise
  // completes the result returned below, and a bridge error is passed on as a failure instead of
  // looking like no pending link.
  steps.takePendingDeepLink = [channels = deps_.channels] {
    device::AsyncPromise<std::optional<std::string>> taken;
    vardle::bridge::DeepLinkBridge(channels).takePending(
        [taken](vardle::bridge::Outcome<std::optional<std::string>> outcome) mutable {
          if (outcome.ok()) {
            taken.complete(outcome.get());
          } else {
            taken.fail(outcome.error());
          }
        });
    return taken.result();
  };
  steps.openDeepLink = [this](const std::string& link) { return deps_.lifecycle->openDeepLink(link); };
  steps.vaultOpen = [this] { return root().has_value(); };
  steps.openRecentAtStartup = [this](const device::RecentVault& entry) {
    return deps_.lifecycle->openRecent(entry, true);
  };
  steps.benchMode = [this] { return env("VD_BENCH"); };
  steps.runBench = [this](const std::string& mode) { return deps_.lifecycle->runBench(mode); };
  steps.offerFirstRunGuide = [this] { return deps_.lifecycle->offerFirstRunGuide(); };
  return steps;
}

// Reports completion even when loading fails, so the startup steps can go on. The list is loaded
// into a local first; an exception leaves recentVaults_ untouched.
device::AsyncResult<void> HomeScreen::loadRecentVaults() {
  try {
    std::vector<device::RecentVault> loaded = deps_.deviceStore->recentVaults().load();
    setState([&] { recentVaults_ = std::move(loaded); });
  } catch (...) {
    // The window starts with an empty recent list.
  }
  return device::AsyncResult<void>::completed();
}

// As with the recent vaults, the stored profile is replaced only after a complete load, and a
// failure does not reach the caller.
device::AsyncResult<void> HomeScreen::loadShortcuts() {
  try {
    device::ShortcutProfile loaded =
        device::ShortcutProfile::load(deps_.deviceStore->shortcutsFile(), deps_.shortcutCatalogue, false);
    setState([&] { shortcuts_ = std::move(loaded); });
  } catch (...) {
    // The profile stays as it was.
  }
  return device::AsyncResult<void>::completed();
}

// After teardown a late change is dropped.
void HomeScreen::setShortcuts(device::ShortcutProfile profile) {
  if (disposed()) return;
  setState([&] { shortcuts_ = std::move(profile); });
}

// The capture language is updated from freshly loaded preferences; if loading throws, that update
// is skipped too.
device::AsyncResult<void> HomeScreen::loadPreferences() {
  try {
    deps_.preferences->load();
    deps_.lifecycle->updateCaptureLanguage();
  } catch (...) {
    // The preferences stay as they were.
  }
  return device::AsyncResult<void>::completed();
}

// --- Teardown -----------------------------------------------------------------

void HomeScreen::tearDown() {
  if (disposed()) return;
  // The order matters: nothing may fire into a half-released window, and the
  // last values are recorded only after every release.
  life_.end();  // no more application events, handlers or continuations
  watches_.clear();
  busy_.cancelTimer();
  deps_.documents->dropListEdit();
  // Needs the live session list, so it has to run before the mirror is torn down at the end.
  releaseSessions();  // the save pipeline's timers
  deps_.search->cancelIndexing();
  deps_.search->stopSemantic();
  stopTimers();
  releaseFocus();
  deps_.commands->removeSource();
  removeChannelHandlers();
  deps_.lifecycle->cancelTimers();  // revision packing, history thinning
  deps_.search->close();
  deps_.documents->stopEditorListener();
  rebuilds_.stop();
  releaseActingSessionAndLock();
  // Comes after the releases above, which still read some of these holders. Accessors used after
  // teardown answer from the values recorded here.
  mirror_.tearDown(vaultSessionProvider, navigationProvider, documentSessionsProvider,
                   state::focus_coordinator::focusCoordinatorProvider);
  mirror_.releaseSpare();
}

// Disposes the active session first and then closes the vault's writer lock. Either can be
// missing, for example when no vault is open.
void HomeScreen::releaseActingSessionAndLock() {
  state::DocumentSessions sessions = mirror_.read(documentSessionsProvider);
  if (state::DocumentSessionPtr active = sessions.active()) active->dispose();
  state::VaultSessionPtr vault = mirror_.read(vaultSessionProvider);
  if (vault && vault->writerLock()) vault->writerLock()->close();
}

// Stops the timers of every open session, but disposes none of them; the documents can still be
// read by the later steps.
void HomeScreen::releaseSessions() {
  state::DocumentSessions sessions = mirror_.read(documentSessionsProvider);
  for (const auto& [id, session] : sessions.sessions())
    session->cancelTimers();
}

// A slot of 0 means that no timer is armed. The exchange clears the slot as the id is taken, so
// the same timer is not cancelled twice.
void HomeScreen::stopTimers() {
  if (reminderTimer_) timers_.cancel(std::exchange(reminderTimer_, 0));
  deps_.reminders->cancelTimers();  // the retry and refresh timers
  deps_.lifecycle->stopExternalChanges();
  if (backupTimer_) timers_.cancel(std::exchange(backupTimer_, 0));
  if (pressure_) pressure_->stop();
}

void HomeScreen::releaseFocus() {
  if (registeredMain_) coordinator_->unregisterDocumentView(deps_.focusTree->nodeOf(registeredMain_));
  if (registeredSecond_) coordinator_->unregisterDocumentView(deps_.focusTree->nodeOf(registeredSecond_));
}

// Empty handlers replace the installed ones. Cutting the focus connection keeps focus changes
// during the remaining teardown from reaching the reclaimer.
void HomeScreen::removeChannelHandlers() {
  deps_.channels->setLibraryHandler(vardle::bridge::channels::kQuickCapture, {});
  disconnect(focusListener_);
  vardle::bridge::AppMenuBridge(deps_.channels).setHandler({});
  vardle::bridge::DeepLinkBridge(deps_.channels).setHandler({});
}

// --- Quit request and memory pressure -----------------------------------------

device::AsyncResult<QuitAnswer> HomeScreen::quitRequested() {
  // The loop object is a temporary and its result may arrive later, so the steps own or guard what
  // they use.
  return QuitLoop(quitSteps(), log_, life_.token()).run();
}

// The steps share ownership of the document workflow but only watch the screen. If the screen is
// destroyed while quitting, saving and draft writing still work, while the checks for an open
// vault and dirty documents answer false.
QuitSteps HomeScreen::quitSteps() {
  QuitSteps steps;
  std::shared_ptr<DocumentWorkflow> documents = deps_.documents;
  // After teardown the accessors answer the last values; the steps reach the
  // home screen only while it exists.
  QPointer<HomeScreen> self(this);
  steps.vaultOpen = [self] { return self && self->root().has_value(); };
  steps.anyDirty = [self] { return self && self->anyDirty(); };
  steps.saveRunning = [documents] { return documents->saveRunning(); };
  steps.saveAll = [documents] { return documents->saveAll(); };
  // With no screen left to ask on, the answer is the choice that does not quit.
  steps.askUnsaved = [self] {
    if (!self) return device::AsyncResult<UnsavedChoice>::completed(UnsavedChoice::cancel);
    return self->askUnsaved();
  };
  // Protects the main view's draft first and the second view's after it. If the first fails, the
  // second is not attempted and the failure is passed on.
  steps.writeRecoveryDrafts = [self, documents]() -> device::AsyncResult<void> {
    device::AsyncPromise<void> written;
    std::optional<state::DocumentSessionPtr> second;
    // Read before the first draft is written, so a change of views in the meantime does not alter
    // which session gets protected.
    if (self) second = self->documentSessions().second();
    device::AsyncResult<void> main = documents->protectDraft(ActingSession::mainView());
    main.whenReady([main, second, documents, written]() mutable {
      if (main.failure()) return written.fail(main.failure());
      // The outer optional is empty when the screen was gone, and the inner pointer is null when
      // there was no second view; in both cases one draft is enough.
      if (!second || !*second) return written.complete();
      device::forwardTo(documents->protectDraft(ActingSession::on(*second)), written);
    });
    return written.result();
  };
  steps.captureDrafts = [documents] { return documents->captureDrafts(); };
  steps.showStatus = [self](const std::string& message) {
    if (self) self->error(message);
  };
  return steps;
}

device::AsyncResult<UnsavedChoice> HomeScreen::askUnsaved() {
  device::AsyncPromise<UnsavedChoice> answer;
  ui::DialogOptions options;
  // A click outside must not count as a decision about unsaved changes.
  options.barrierDismissible = false;
  ui::showMDialog(
      this,
      [](ui::DialogRoute& route) {
        auto* body =
            new QLabel(QString::fromStdString(l10n::tr("Die letzten Änderungen konnten nicht in den "
                                                       "Wissensordner geschrieben werden. „Recovery sichern“ "
                                                       "behält sie lokal; beim nächsten Öffnen des Dokuments "
                                                       "wirst du gefragt, wie es weitergeht. Nichts "
                                                       "wird ungefragt ersetzt.")));
        body->setWordWrap(true);
        body->setMaximumWidth(420);
        body->setObjectName("unsaved-changes-text");
        // The result string passed here must match those compared in the closing callback. The
        // button is the context object of the connection, so the connection ends with it.
        auto button = [&route](ui::MButtonKind kind, const char* label, const char* key, const char* result) {
          auto* b = new ui::MButton(kind, QString::fromStdString(l10n::tr(label)));
          QObject::connect(b, &QAbstractButton::clicked, b,
                           [&route, result] { route.requestClose(QString(result)); });
          b->setObjectName(key);
          return b;
        };
        ui::MDialog::Options dialog;
        dialog.title = QString::fromStdString(l10n::tr("Änderungen nicht gespeichert"));
        dialog.content = body;
        dialog.actions = {
            button(ui::MButtonKind::plain, "Nicht beenden", "unsaved-cancel", "cancel"),
            button(ui::MButtonKind::plain, "Recovery sichern und beenden", "unsaved-recovery", "recovery"),
            button(ui::MButtonKind::primary, "Erneut speichern", "unsaved-retry", "retry")};
        dialog.width = 440;
        return new ui::MDialog(std::move(dialog), route);
      },
      options,
      [answer](const QVariant& result) mutable {
        // Only "retry" and "recovery" are recognised. Anything else, including a dialog closed
        // without a result, becomes cancel, and the application keeps running.
        QString chosen = result.toString();
        answer.complete(chosen == "retry"      ? UnsavedChoice::retry
                        : chosen == "recovery" ? UnsavedChoice::recovery
                                               : UnsavedChoice::cancel);
      });
  return answer.result();
}

vardle::bridge::QuickCaptureAppearance quickCaptureAppearance(const ui::MTokens& tokens, double textScale) {
  vardle::bridge::QuickCaptureAppearance look;
  look.dark = tokens.palette().dark;
  look.surface = tokens.surface().rgba();
  look.field = tokens.field().rgba();
  look.text = tokens.text().rgba();
  look.muted = tokens.muted().rgba();
  look.accent = tokens.accent().rgba();
  look.onAccent = tokens.onAccent().rgba();
  look.border = tokens.line().rgba();
  // At a factor of 1.5, 13 pt becomes 19.5, and dividing by 13 gives 1.5 again.
  look.scale = textScale;  // the scaler is linear: 13 pt scaled, divided by 13
  return look;
}

// Sends the appearance only when it differs from the last one sent, compared in its JSON form. The
// first call has nothing to compare with and is sent. The text scale is stored even when nothing
// goes out.
void HomeScreen::pushAppearance(double textScale) {
  if (!mounted()) return;
  textScale_ = textScale;
  vardle::bridge::QuickCaptureAppearance look = quickCaptureAppearance(ui::MTokens::of(this), textScale);
  vardle::Json map = look.toJson();
  if (pushedAppearance_ && *pushedAppearance_ == map) return;
  pushedAppearance_ = map;
  vardle::bridge::QuickCaptureBridge(deps_.channels).setAppearance(look);
}

// The pixmap cache belongs to the whole application, so cleared entries are rebuilt when next
// needed. The image cache hook is optional. A failure in the search subsystem is swallowed, and
// the event is still logged as "ok".
void HomeScreen::memoryPressure() {
  QPixmapCache::clear();
  if (deps_.releaseImageCaches) deps_.releaseImageCaches();
  try {
    deps_.search->releaseMemory();
  } catch (...) {
    // Releasing memory is a courtesy; the index keeps working either way.
  }
  log_.log("memory_pressure", "ok");
}

}  // namespace qavro::home
