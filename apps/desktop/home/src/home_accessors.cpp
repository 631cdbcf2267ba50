// The home screen's accessors, rebuilds, error reporting, notices,
// navigation and focus moves.

#include <QApplication>
#include <QEvent>

#include "desktop_home/focus_routing.h"
#include "desktop_home/frame_timing.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/notice_layer.h"
#include "desktop_ui/dialog.h"

namespace qavro::home {

using state::document_session::documentSessionsProvider;
using state::navigation_state::navigationProvider;
using state::vault_session::vaultSessionProvider;

// --- Vault accessors ------------------------------------------------------------

state::VaultSessionPtr HomeScreen::vaultSession() { return mirror_.read(vaultSessionProvider); }

// Also serves as the test for an open vault: goToSection does nothing while this is empty.
std::optional<std::string> HomeScreen::root() {
  state::VaultSessionPtr vault = vaultSession();
  return vault ? std::optional<std::string>(vault->directory()) : std::nullopt;
}

// Null has two meanings here: no vault is open, or the open vault has no writer. vaultReadOnly
// looks at the session itself to tell them apart.
std::shared_ptr<const vardle::VaultWriter> HomeScreen::writer() {
  state::VaultSessionPtr vault = vaultSession();
  return vault ? vault->writer() : nullptr;
}

std::shared_ptr<const state::VaultContents> HomeScreen::contents() {
  state::VaultSessionPtr vault = vaultSession();
  if (!vault) return nullptr;
  // The pointer leads to the contents but shares ownership of the whole session, so the contents
  // stay valid for as long as the caller holds it, even if the vault is closed meanwhile.
  return std::shared_ptr<const state::VaultContents>(vault, &vault->contents());
}

namespace {
// The member pointer picks which list to read, so the accessors below share one null check. The
// caller gets a copy, which is empty when no vault is open.
std::vector<std::string> listOf(const std::shared_ptr<const state::VaultContents>& contents,
                                std::vector<std::string> state::VaultContents::*list) {
  return contents ? (*contents).*list : std::vector<std::string>{};
}
}  // namespace

std::vector<std::string> HomeScreen::people() { return listOf(contents(), &state::VaultContents::people); }
std::vector<std::string> HomeScreen::projects() {
  return listOf(contents(), &state::VaultContents::projects);
}
std::vector<std::string> HomeScreen::topics() { return listOf(contents(), &state::VaultContents::topics); }
std::vector<std::string> HomeScreen::terms() { return listOf(contents(), &state::VaultContents::terms); }
std::vector<std::string> HomeScreen::savedViews() {
  return listOf(contents(), &state::VaultContents::savedViews);
}

std::string HomeScreen::workspaceTimeZone() {
  std::shared_ptr<const state::VaultContents> open = contents();
  // UTC stands in both for a missing vault and for a vault that names no time zone.
  return open && open->workspaceTimeZone ? *open->workspaceTimeZone : std::string("UTC");
}

bool HomeScreen::vaultReadOnly() {
  state::VaultSessionPtr vault = vaultSession();
  // An open vault without a writer is read-only whatever the lifecycle says. With no vault open,
  // the lifecycle alone decides.
  if (vault && !vault->writer()) return true;
  return deps_.lifecycle->vaultFilesBlockWrites();
}

// Wider than vaultReadOnly: a running operation also blocks edits, but only until it ends.
bool HomeScreen::readOnly() { return busy() || vaultReadOnly(); }

// --- Document session accessors ---------------------------------------------------

state::DocumentSessions HomeScreen::documentSessions() { return mirror_.read(documentSessionsProvider); }

// Resolved against the current sessions on each call, so the same acting value can give another
// session, or none, later on. Code that continues after a wait should compare through guard and
// stillCurrent.
state::DocumentSessionPtr HomeScreen::openSession(const ActingSession& acting) {
  return acting.resolve(documentSessions());
}

bool HomeScreen::onSecond(const ActingSession& acting) { return acting.onSecond(documentSessions()); }

QWidget* HomeScreen::editorFocus(const ActingSession& acting) {
  return onSecond(acting) ? secondFocus_ : documentFocus_;
}

bool HomeScreen::dirty(const ActingSession& acting) {
  state::DocumentSessionPtr session = openSession(acting);
  return session && session->dirty;
}

bool HomeScreen::anyDirty() {
  // One snapshot serves both views, so the two answers belong to the same moment. Either session
  // may be null and then counts as not dirty.
  state::DocumentSessions sessions = documentSessions();
  auto isDirty = [](const state::DocumentSessionPtr& s) { return s && s->dirty; };
  return isDirty(sessions.active()) || isDirty(sessions.second());
}

bool HomeScreen::saveRunning() { return deps_.documents && deps_.documents->saveRunning(); }

bool HomeScreen::anySaveFailed() {
  state::DocumentSessions sessions = documentSessions();
  auto failed = [](const state::DocumentSessionPtr& s) { return s && s->saveFailed; };
  return failed(sessions.active()) || failed(sessions.second());
}

// Records the session and the writer as they are now, together with the life token. Take the guard
// before an asynchronous step and hand it to stillCurrent afterwards, with the same acting value.
ContinuationGuard HomeScreen::guard(const ActingSession& acting) {
  return ContinuationGuard(life_.token(), openSession(acting), writer());
}

bool HomeScreen::stillCurrent(const ContinuationGuard& guard, const ActingSession& acting) {
  // Has to come first: the next line reads the sessions and the vault through this screen, which
  // makes sense only while the home is alive.
  if (!guard.homeAlive()) return false;
  return guard.current(openSession(acting), writer());
}

device::AsyncResult<bool> HomeScreen::saveSession(const state::DocumentSessionPtr& session) {
  return deps_.documents->saveSession(ActingSession::on(session));
}

// --- Shell accessors ----------------------------------------------------------------

state::NavigationState HomeScreen::navigation() { return mirror_.read(navigationProvider); }
int HomeScreen::section() { return navigation().section; }

bool HomeScreen::documentSectionShown() {
  // Sections 1 to 9 are the ones that do not show the document; any other number does. So 0 and 10
  // give true, 1 and 9 give false.
  int shown = section();
  return shown < 1 || shown > 9;
}

std::shared_ptr<state::FocusCoordinator> HomeScreen::focus() {
  return mirror_.read(state::focus_coordinator::focusCoordinatorProvider);
}

bool HomeScreen::appActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

// --- Rebuilds ---------------------------------------------------------------------

void HomeScreen::setState(const std::function<void()>& change) {
  rebuilds_.request(RebuildMode::structural, change);
}
void HomeScreen::setStateStatusOnly(const std::function<void()>& change) {
  rebuilds_.request(RebuildMode::statusOnly, change);
}
void HomeScreen::setStateKeepRows(const std::function<void()>& change) {
  rebuilds_.request(RebuildMode::keepRows, change);
}
void HomeScreen::flushRebuild() { rebuilds_.flush(); }

void HomeScreen::refresh(const Refresh& refresh) {
  if (!mounted()) return;
  std::chrono::milliseconds buildStart = timers_.now();
  // Remembers which section this build shows. currentNavigationPoint stores this number instead of
  // navigation().section, which may already have changed while the old section is still on screen.
  builtSection_ = section();
  pushAppearance(textScale_);
  deps_.frame->refresh(*this, refresh);
  noticeLayer_->rebuild();
  // Kept for eventFilter, which reports it together with the time of the paint that follows.
  lastBuildMs_ = (timers_.now() - buildStart).count();
  update();
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
  // Qt Widgets reports no frame timings: the paint of the window is timed
  // here by dispatching the update request itself.
  if (timing_ && mounted() && watched == window() && event->type() == QEvent::UpdateRequest) {
    std::chrono::milliseconds rasterStart = timers_.now();
    // The filter is taken off while the event is dispatched by hand; otherwise sendEvent would
    // come straight back here and recurse without end. It is put back right after, so that the
    // next paint is timed too.
    window()->removeEventFilter(this);
    QApplication::sendEvent(window(), event);
    window()->installEventFilter(this);
    // The exchange resets the build time, so each build is counted once: after a build of 12 ms
    // the first paint reports 12, and a repaint without a new build reports 0.
    reportFrame(log_, std::exchange(lastBuildMs_, 0), (timers_.now() - rasterStart).count());
    // The window has already received the event above; passing it on would deliver it a second
    // time.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// --- Errors, busy state and notices ------------------------------------------------

void HomeScreen::error(const std::string& message) { setStatus(message, false); }

void HomeScreen::setStatus(const std::string& message, bool statusOnly) {
  if (!mounted()) return;
  // Refers to message instead of copying it, so the change has to run before setStatus returns.
  const auto change = [&] { statusMessage_ = message; };
  if (statusOnly)
    setStateStatusOnly(change);
  else
    setState(change);
}

std::string HomeScreen::describeError(const std::exception_ptr& failure) {
  // The home:: prefix is needed: inside this class the plain name finds the member and not the
  // free function. The id of the running operation goes along, so the log entry can be matched to
  // it.
  return home::describeError(failure, busy_.operationId(), log_);
}

BusyState::Token HomeScreen::beginOperation() { return busy_.begin(); }

void HomeScreen::showNotice(Notice notice) {
  if (!mounted()) return;
  // Put together before the notice is moved into the list below, since its title and text cannot
  // be relied on afterwards.
  std::string announcement = notice.title + ": " + notice.text;
  setState([&] { notices_.show(std::move(notice)); });
  noticeLayer_->announce(QString::fromStdString(announcement));
}

void HomeScreen::closeNotice(const std::string& id) {
  if (!mounted()) return;
  setState([&] { notices_.close(id); });
}

void HomeScreen::closeAllNotices() {
  if (!mounted()) return;
  setState([&] { notices_.closeAll(); });
}

// --- Sections and navigation history -------------------------------------------------

void HomeScreen::navigate(
    const std::function<state::NavigationState(const state::NavigationState&)>& update) {
  // The setters below all pass through here, so none of them changes the navigation state once the
  // screen is disposed or no longer mounted.
  if (disposed() || !mounted()) return;
  mirror_.notifier(navigationProvider).update(update);
}

void HomeScreen::setSection(int number) {
  navigate([number](const state::NavigationState& s) { return s.copyWith({.section = number}); });
}
void HomeScreen::setSelectedPersonId(std::optional<std::string> id) {
  navigate([&](const state::NavigationState& s) { return s.copyWith({.personId = id}); });
}
void HomeScreen::setSelectedProjectId(std::optional<std::string> id) {
  navigate([&](const state::NavigationState& s) { return s.copyWith({.projectId = id}); });
}
void HomeScreen::setSelectedTopicId(std::optional<std::string> id) {
  navigate([&](const state::NavigationState& s) { return s.copyWith({.topicId = id}); });
}
void HomeScreen::setSelectedTermId(std::optional<std::string> id) {
  navigate([&](const state::NavigationState& s) { return s.copyWith({.termId = id}); });
}

bool HomeScreen::sectionHasScreen(int section) const {
  // Without a frame every section counts as having a screen.
  return !deps_.frame || deps_.frame->hasScreen(section);
}

void HomeScreen::goToSection(int number) {
  if (!root()) return;
  // Search is opened as an action of its own, and the section number stays as it was.
  if (number == state::section::kSearch) return deps_.search->openGlobalSearch();
  setState([&] { setSection(number); });
}

void HomeScreen::showInGraph(const std::string& objectId) {
  // Comes before the move, so that the history holds the selections and the place being left, not
  // the graph.
  rememberNavigationPoint();
  navigate([&](const state::NavigationState& s) {
    return s.copyWith({.section = state::section::kGraph, .graphCenter = objectId});
  });
}

// Describes where the user is now, for the history to return to. Without a session, or with a
// document whose "id" is missing or not a string, there is no point, and rememberNavigationPoint
// then records nothing.
std::optional<NavigationPoint> HomeScreen::currentNavigationPoint(const ActingSession& acting) {
  state::DocumentSessionPtr session = openSession(acting);
  if (!session) return std::nullopt;
  const vardle::Json* id = session->document().find("id");
  if (!id || !id->isString()) return std::nullopt;
  NavigationPoint point;
  point.documentId = id->asString();
  // The editor may have no place to give; the point then keeps its default block fields and still
  // names the document, section and selections.
  if (std::optional<EditorPlace> place = deps_.documents->editorPlace(acting)) {
    point.startBlockId = place->startBlockId;
    point.startOffset = place->startOffset;
    point.endBlockId = place->endBlockId;
    point.endOffset = place->endOffset;
    point.visibleBlockId = place->visibleBlockId;
  }
  point.section = builtSection_;
  state::NavigationState now = navigation();
  point.selectedPersonId = now.personId;
  point.selectedProjectId = now.projectId;
  point.selectedTopicId = now.topicId;
  point.selectedTermId = now.termId;
  point.secondDocumentId = secondDocumentId_;
  point.secondBlockId = secondBlockId_;
  return point;
}

void HomeScreen::rememberNavigationPoint() {
  if (std::optional<NavigationPoint> point = currentNavigationPoint()) history_.remember(std::move(*point));
}

// Hands the history the callbacks it needs to leave the present place and open another, plus the
// life token. Opening goes to the documents part, while restore puts back what belongs to this
// screen: section, selections and second view.
device::AsyncResult<bool> HomeScreen::moveHistory(HistoryDirection direction) {
  NavigationHistory::MoveHooks hooks;
  QPointer<HomeScreen> self(this);
  hooks.busy = [this] { return busy(); };
  hooks.current = [this] { return currentNavigationPoint(); };
  // Yields only an address, with no access to the editor behind it. Null means that the main view
  // has no session or that the screen is gone.
  hooks.actingEditor = [self]() -> const void* {
    if (!self) return nullptr;
    state::DocumentSessionPtr session = self->openSession(ActingSession::mainView());
    return session ? &session->editor() : nullptr;
  };
  hooks.open = [documents = deps_.documents](const NavigationPoint& place) {
    return documents->openPlace(place);
  };
  hooks.restore = [self](const NavigationPoint& place) {
    if (!self) return;
    // A single setState wraps the section, the selections and the second view's place, so they are
    // requested as one change and not as seven.
    self->setState([&] {
      self->setSection(place.section);
      self->setSelectedPersonId(place.selectedPersonId);
      self->setSelectedProjectId(place.selectedProjectId);
      self->setSelectedTopicId(place.selectedTopicId);
      self->setSelectedTermId(place.selectedTermId);
      self->secondDocumentId_ = place.secondDocumentId;
      self->secondBlockId_ = place.secondBlockId;
    });
  };
  return history_.move(direction, hooks, life_.token());
}

void HomeScreen::setSecondPlace(std::optional<std::string> documentId, std::optional<std::string> blockId) {
  if (!mounted()) return;
  setState([&] {
    secondDocumentId_ = std::move(documentId);
    secondBlockId_ = std::move(blockId);
  });
}

std::string HomeScreen::shortcutLabel(const std::string& actionId) const {
  // Most commands are no action of the catalogue: asked without a throw.
  return shortcuts_.find(actionId) ? shortcuts_.label(actionId) : std::string();
}

// --- Focus ---------------------------------------------------------------------------

bool HomeScreen::focusUnclaimed(const QWidget* node) const {
  // Focus may be taken when nothing holds it, or when it rests on a window, on a widget with no
  // focus policy, on this screen or on the given node. Any other widget, such as a text field
  // being typed in, has a claim and gives false. The node may be null.
  QWidget* focused = QApplication::focusWidget();
  return !focused || focused->isWindow() || focused->focusPolicy() == Qt::NoFocus || focused == this ||
         (node && focused == node);
}

void HomeScreen::focusNextPane() {
  if (disposed()) return;
  coordinator_->nextPane();
}

// False as long as there is no reclaimer. Otherwise this is the state from its last recorded focus
// change, not a fresh look at the focus.
bool HomeScreen::keysInText() const { return reclaimer_ && reclaimer_->keysInText(); }

}  // namespace qavro::home
