/*
 * Holds the current preferences in memory behind a mutex, tells watchers when they change and
 * leaves the file to the store.
 */
#include "desktop_device/preferences_controller.h"

#include <vector>

namespace qavro::device {

PreferencesController::PreferencesController(LocalDeviceStore& store) : store_(store) {}

AppPreferences PreferencesController::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

AppPreferences PreferencesController::load() {
  AppPreferences loaded = store_.loadPreferences();
  replace(loaded);
  return loaded;
}

AsyncResult<void> PreferencesController::update(AppPreferences preferences) {
  replace(std::move(preferences));
  // The save asks for state() when its turn comes, so it writes the newest preferences; this
  // object must outlive it.
  return store_.savePreferences([this] { return state(); });
}

std::size_t PreferencesController::watch(Watcher watcher) {
  std::lock_guard lock(mutex_);
  watchers_.emplace(nextWatcher_, std::move(watcher));
  return nextWatcher_++;
}

void PreferencesController::unwatch(std::size_t id) {
  std::lock_guard lock(mutex_);
  watchers_.erase(id);
}

void PreferencesController::replace(AppPreferences preferences) {
  std::vector<Watcher> toCall;
  {
    std::lock_guard lock(mutex_);
    // Equal preferences call no watcher, though update() still queues a save.
    if (state_ == preferences) return;
    state_ = std::move(preferences);
    for (const auto& [id, watcher] : watchers_)
      toCall.push_back(watcher);
  }
  // Watchers are called as copies and without the lock, so they may call state(), watch() or
  // unwatch(). One removed meanwhile can still get this call.
  const AppPreferences current = state();
  for (const auto& watcher : toCall)
    watcher(current);
}

}  // namespace qavro::device
