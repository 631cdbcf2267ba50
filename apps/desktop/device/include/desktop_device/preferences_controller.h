#pragma once

// The holder of the current preferences. Screens read `state`; every change
// goes through `update`, which publishes the new value at once and saves it
// through the store's preferences chain in the background. Watchers are told
// only when the value differs from the previous one.
//
// Safe to use from any thread; watchers are called on the thread that changed
// the value, outside the holder's lock.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

#include "desktop_device/app_preferences.h"
#include "desktop_device/async_result.h"
#include "desktop_device/local_device_store.h"

namespace qavro::device {

class PreferencesController {
 public:
  using Watcher = std::function<void(const AppPreferences&)>;

  // Starts with the defaults. The store must outlive the controller, and
  // the controller every save it started (a save reads its state).
  explicit PreferencesController(LocalDeviceStore& store);

  AppPreferences state() const;

  // Reads the file through the store and makes the result the state. A
  // read failure propagates and leaves the state as it was.
  AppPreferences load();

  // Makes `preferences` the state and appends a save of the state current
  // when the save runs; the result carries that save's failure.
  AsyncResult<void> update(AppPreferences preferences);

  std::size_t watch(Watcher watcher);
  void unwatch(std::size_t id);

 private:
  void replace(AppPreferences preferences);

  LocalDeviceStore& store_;
  mutable std::mutex mutex_;
  AppPreferences state_;
  std::map<std::size_t, Watcher> watchers_;
  std::size_t nextWatcher_ = 0;
};

}  // namespace qavro::device
