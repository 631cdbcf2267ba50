/*
 * Lets the vault lifecycle code act on the home screen, and builds the actions and state of the
 * start panel. Most methods pass straight on to the home screen; the current session is kept in
 * the container's notifier, which publishSession() writes and session() reads. The home screen and
 * the container are held by reference, so both must outlive the host.
 */
#include "desktop_lifecycle/home_lifecycle_host.h"

#include "desktop_state/vault_session.h"

namespace qavro::lifecycle {

using state::vault_session::vaultSessionProvider;

HomeLifecycleHost::HomeLifecycleHost(home::HomeScreen& home, state::Container& container,
                                     std::shared_ptr<home::DocumentWorkflow> documents,
                                     std::function<void(const std::string&)> openObject,
                                     std::function<void()> changed, std::shared_ptr<home::Commands> commands)
    : home_(home),
      container_(container),
      documents_(std::move(documents)),
      openObject_(std::move(openObject)),
      changed_(std::move(changed)),
      commands_(std::move(commands)) {}

bool HomeLifecycleHost::shown() const { return home_.mounted(); }

bool HomeLifecycleHost::busy() const { return home_.busy(); }

// The shared_ptr<void> hides the token's type but still destroys it correctly when the last copy
// goes, so the caller decides how long the token lives.
std::shared_ptr<void> HomeLifecycleHost::beginOperation() {
  return std::make_shared<home::BusyState::Token>(home_.beginOperation());
}

void HomeLifecycleHost::status(const std::string& text) { home_.error(text); }

std::string HomeLifecycleHost::describeError(const std::exception_ptr& failure) {
  return home_.describeError(failure);
}

void HomeLifecycleHost::log(const device::LogEvent& event) {
  home_.operationLog().log(event.operation, event.outcome, event.code, event.ids);
}

bool HomeLifecycleHost::actingDirty() { return home_.dirty(home::ActingSession::mainView()); }

// Gives 0 when the main view has no open session.
std::int64_t HomeLifecycleHost::editEpoch() {
  const auto session = home_.openSession(home::ActingSession::mainView());
  return session ? session->editEpoch : 0;
}

bool HomeLifecycleHost::anyDirty() { return home_.anyDirty(); }

device::AsyncResult<bool> HomeLifecycleHost::saveAll() { return documents_->saveAll(); }

void HomeLifecycleHost::publishSession(state::VaultSessionPtr session) {
  auto& holder = container_.notifier(vaultSessionProvider);
  // Worked out before the holder changes, as set() replaces the state compared here and the
  // session is moved into it. The same folder with a new writer counts as another vault, and so
  // does closing or opening from none; only the same folder with the same writer is a reload.
  const bool otherVault = !session || !holder.state() ||
                          holder.state()->directory() != session->directory() ||
                          holder.state()->writer() != session->writer();
  if (session)
    holder.set(std::move(session));
  else
    holder.close();
  if (!otherVault) return;  // a reload keeps where the user is
  home_.resetHistory();
  home_.setSection(0);
}

state::VaultSessionPtr HomeLifecycleHost::session() const {
  return container_.notifier(vaultSessionProvider).state();
}

// The callback is optional: without one, the request is ignored.
void HomeLifecycleHost::openObject(const std::string& objectId) {
  if (openObject_) openObject_(objectId);
}

void HomeLifecycleHost::lifecycleChanged() {
  if (changed_) changed_();
}

void HomeLifecycleHost::runCommand(const std::string& commandId) {
  // Both are needed: the commands may be null, and a command must not run on a screen that is no
  // longer mounted.
  if (commands_ && home_.mounted()) commands_->run(commandId);
}

// The panel's actions do not keep the controller alive: they hold a weak pointer and do nothing
// once it is gone. The host is different, as `onError` keeps a plain reference, so it must live as
// long as the actions.
StartPanelActions startPanelActions(const std::shared_ptr<VaultLifecycleController>& lifecycle,
                                    LifecycleHost& host) {
  std::weak_ptr<VaultLifecycleController> weak = lifecycle;
  // Wraps an operation in a callback without arguments that locks the controller for the length of
  // the call, so it cannot be destroyed halfway through.
  const auto with = [weak](auto operation) {
    return [weak, operation] {
      if (const auto self = weak.lock()) operation(*self);
    };
  };
  StartPanelActions actions;
  actions.createVault = with([](VaultLifecycleController& self) { self.createVault(); });
  actions.openVault = with([](VaultLifecycleController& self) { self.openVault(); });
  actions.restoreVault = with([](VaultLifecycleController& self) { self.restoreVault(); });
  actions.showPrivacyNotice = with([](VaultLifecycleController& self) { self.showPrivacyNotice(); });
  actions.showGettingStarted = with([](VaultLifecycleController& self) { self.showGettingStarted(); });
  actions.chooseGettingStarted = [weak](bool start) {
    if (const auto self = weak.lock()) self->chooseGettingStarted(start);
  };
  actions.recent = [weak](const device::RecentVault& entry, const std::string& action) {
    const auto self = weak.lock();
    if (!self) return;
    // The action is matched by its text, so these words must equal the ones the panel sends; an
    // unknown one does nothing.
    if (action == "open") self->openRecent(entry, false);
    if (action == "rename") self->renameRecent(entry);
    if (action == "reveal") self->revealRecent(entry);
    if (action == "remap") self->remapRecent(entry);
    if (action == "forget") self->forgetRecent(entry);
    if (action == "check") self->checkRecentIntegrity(entry);
  };
  actions.onError = [&host](std::exception_ptr failure) { host.status(host.describeError(failure)); };
  return actions;
}

// Built from the controller's values at the time of the call, so it has to be made again after a
// change.
StartPanelState startPanelState(const VaultLifecycleController& lifecycle, bool busyShown) {
  return StartPanelState{busyShown, lifecycle.recentVaults(), lifecycle.offerGuide()};
}

}  // namespace qavro::lifecycle
