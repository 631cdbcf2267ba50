/*
 * Answers the questions commands ask about the home screen, and runs a command by id. The state
 * queries go through live() and fall back to a fixed answer when no usable screen remains; some
 * read the screen directly, others call an optional hook. The command table is held weakly and
 * locked for the length of a call. Two lookups, the current time and an action's label, work
 * without a screen.
 */
#include "desktop_home/home_command_host.h"

#include "desktop_device/shortcut_catalogue.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/qt_focus_tree.h"
#include "desktop_state/app_update_state.h"
#include "desktop_state/read_models.h"

namespace qavro::home {

// The table is stored as a weak reference, so the host does not keep it alive. Once its owners
// release it, registered() answers false and run() does nothing.
HomeCommandHost::HomeCommandHost(HomeScreen& screen, std::shared_ptr<CommandTable> table,
                                 HomeCommandHooks hooks)
    : screen_(&screen), table_(table), hooks_(std::move(hooks)) {}

// Fetch the screen anew in each method instead of storing the result: a pointer that was good
// earlier can be unmounted or disposed by the next call.
HomeScreen* HomeCommandHost::live() const {
  HomeScreen* screen = screen_.data();
  return screen && screen->mounted() && !screen->disposed() ? screen : nullptr;
}

// The second view is chosen only when it has a session and the coordinator's document target maps
// to that view's editor widget. A missing screen, session, coordinator or target falls back to the
// main view.
ActingSession HomeCommandHost::commandTarget() const {
  HomeScreen* screen = live();
  if (!screen) return ActingSession::mainView();
  const state::DocumentSessionPtr second = screen->documentSessions().second();
  if (!second) return ActingSession::mainView();
  const std::shared_ptr<state::FocusCoordinator> focus = screen->focus();
  const state::FocusNode* target = focus ? focus->documentTarget() : nullptr;
  const ActingSession onSecond = ActingSession::on(second);
  if (target && QtFocusTree::widgetOf(*target) == screen->editorFocus(onSecond)) return onSecond;
  return ActingSession::mainView();
}

// Without a live screen this answers true, as vaultReadOnly() does, so a caller sees the
// restrictive state; vaultOpen() answers false for the same reason.
bool HomeCommandHost::busy() const {
  HomeScreen* screen = live();
  return !screen || screen->busy();
}

bool HomeCommandHost::vaultReadOnly() const {
  HomeScreen* screen = live();
  return !screen || screen->vaultReadOnly();
}

bool HomeCommandHost::vaultOpen() const {
  HomeScreen* screen = live();
  return screen && screen->root().has_value();
}

state::DocumentSessionPtr HomeCommandHost::session(const ActingSession& acting) const {
  HomeScreen* screen = live();
  return screen ? screen->openSession(acting) : nullptr;
}

// An empty result means that no facts can be had, whether the screen is gone, the hook is unset or
// the session is already disposed.
std::optional<EditorFacts> HomeCommandHost::editorFacts(const state::DocumentSession& session) const {
  if (!live() || !hooks_.editorFacts || session.disposed()) return std::nullopt;
  return hooks_.editorFacts(session);
}

bool HomeCommandHost::canMove(HistoryDirection direction) const {
  HomeScreen* screen = live();
  if (!screen) return false;
  return direction == HistoryDirection::back ? !screen->history().backStack().empty()
                                             : !screen->history().forwardStack().empty();
}

bool HomeCommandHost::noticesShown() const {
  HomeScreen* screen = live();
  return screen && !screen->notices().notices().empty();
}

// The order of the && chain matters: the hook is tested before it is called, so an unset hook
// reads as false. The other hook-backed yes/no queries follow the same pattern.
bool HomeCommandHost::recentVaultsKnown() const {
  return live() && hooks_.recentVaultsKnown && hooks_.recentVaultsKnown();
}

bool HomeCommandHost::firstRunOfferShown() const {
  return live() && hooks_.firstRunOfferShown && hooks_.firstRunOfferShown();
}

bool HomeCommandHost::knowledgeStepWaits(bool undo) const {
  return live() && hooks_.knowledgeStepWaits && hooks_.knowledgeStepWaits(undo);
}

bool HomeCommandHost::vaultIncomplete() const {
  return live() && hooks_.vaultIncomplete && hooks_.vaultIncomplete();
}

// Both conditions are needed: a failed save with nothing dirty left, or dirty documents without a
// failure, gives false.
bool HomeCommandHost::unsavedAfterFailedSave() const {
  HomeScreen* screen = live();
  return screen && screen->anySaveFailed() && screen->anyDirty();
}

bool HomeCommandHost::inboxOnly() const {
  HomeScreen* screen = live();
  return screen && screen->navigation().inboxOnly;
}

bool HomeCommandHost::tasksSelected() const {
  return live() && hooks_.tasksSelected && hooks_.tasksSelected();
}

bool HomeCommandHost::peopleKnown() const {
  HomeScreen* screen = live();
  return screen && !screen->disposed() && !screen->people().empty();
}

bool HomeCommandHost::entitiesKnown() const {
  HomeScreen* screen = live();
  return screen && !screen->disposed() &&
         (!screen->people().empty() || !screen->projects().empty() || !screen->topics().empty() ||
          !screen->terms().empty());
}

bool HomeCommandHost::termsKnown() const {
  HomeScreen* screen = live();
  return screen && !screen->disposed() && !screen->terms().empty();
}

// A value that is absent and a list that is empty both count as no trash; conflictsKnown() treats
// its list the same way.
bool HomeCommandHost::trashKnown() const {
  HomeScreen* screen = live();
  if (!screen || screen->disposed()) return false;
  const auto trash = screen->mirror().read(state::read_models::trashedDocumentsProvider);
  return trash && !trash->empty();
}

bool HomeCommandHost::searchIndexOpen() const {
  return live() && hooks_.searchIndexOpen && hooks_.searchIndexOpen();
}

bool HomeCommandHost::conflictsKnown() const {
  HomeScreen* screen = live();
  if (!screen || screen->disposed()) return false;
  const auto conflicts = screen->mirror().read(state::read_models::conflictsProvider);
  return conflicts && !conflicts->empty();
}

DocumentRelations HomeCommandHost::documentRelations(const ActingSession& acting) const {
  return live() && hooks_.documentRelations ? hooks_.documentRelations(acting) : DocumentRelations{};
}

bool HomeCommandHost::updaterConfigured() const {
  HomeScreen* screen = live();
  return screen && !screen->disposed() &&
         screen->mirror().read(state::app_update_state::appUpdateProvider).configured;
}

bool HomeCommandHost::listUndoApplies(bool redo) const {
  return live() && hooks_.listUndoApplies && hooks_.listUndoApplies(redo);
}

bool HomeCommandHost::secondViewShown() const {
  HomeScreen* screen = live();
  return screen && screen->secondDocumentId().has_value();
}

// Three answers are possible: folded, not folded, and empty when nobody can tell. Callers must not
// read empty as false.
std::optional<bool> HomeCommandHost::doneTasksFolded(const ActingSession& acting) const {
  if (!live() || !hooks_.doneTasksFolded) return std::nullopt;
  return hooks_.doneTasksFolded(acting);
}

std::optional<SearchFacts> HomeCommandHost::searchFacts() const {
  if (!live() || !hooks_.searchFacts) return std::nullopt;
  return hooks_.searchFacts();
}

// False also covers the cases where nothing was attempted; otherwise the hook's own result is
// passed on.
bool HomeCommandHost::selectAgain(const state::DocumentSession& session,
                                  const vardle::editor::DocSelection& selection) {
  if (!live() || session.disposed() || !hooks_.select) return false;
  return hooks_.select(session, selection);
}

// Needs no live screen. Without a hook the system clock's time is returned as UTC, cast because
// the clock's tick may differ from that of Instant.
i18n::DateTime HomeCommandHost::localNow() const {
  if (hooks_.localNow) return hooks_.localNow();
  return i18n::DateTime::utc(
      std::chrono::time_point_cast<i18n::Instant::duration>(std::chrono::system_clock::now()));
}

std::string HomeCommandHost::shortcutLabel(const std::string& id) const {
  HomeScreen* screen = live();
  return screen ? screen->shortcutLabel(id) : std::string();
}

// Searches the shared action list rather than the screen's profile, so it answers even after the
// screen is gone; an unknown id gives an empty result.
std::optional<std::string> HomeCommandHost::actionLabel(const std::string& id) const {
  for (const device::ShortcutAction& action : *device::shortcutActions())
    if (action.id == id) return action.label;
  return std::nullopt;
}

bool HomeCommandHost::registered(const std::string& id) const {
  const auto table = table_.lock();
  return live() && table && table->has(id);
}

// The locked pointer keeps the table alive until run() returns, even if the command itself causes
// the last other owner to let go. The id is not checked here; registered() does that.
void HomeCommandHost::run(const std::string& id, const ActingSession& acting) {
  const auto table = table_.lock();
  if (live() && table) table->run(id, acting);
}

}  // namespace qavro::home
