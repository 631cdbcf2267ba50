/*
 * Keeps a process-wide table from names to port states, guarded by one mutex. A name is taken
 * while its state is alive; a dead entry gives way to a new one, or is erased when a lookup meets
 * it.
 */
#include "vardle_worker/port_registry.h"

namespace vardle::worker {

PortRegistry& PortRegistry::process() {
  static PortRegistry registry;
  return registry;
}

bool PortRegistry::put(std::string_view name, Entry entry) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::string(name));
  if (found != entries_.end()) {
    if (found->second.state->alive()) return false;
    found->second = std::move(entry);
    return true;
  }
  entries_.emplace(std::string(name), std::move(entry));
  return true;
}

std::shared_ptr<port_detail::StateBase> PortRegistry::find(std::string_view name,
                                                           std::type_index type) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::string(name));
  if (found == entries_.end()) return nullptr;
  if (!found->second.state->alive()) {
    entries_.erase(found);
    return nullptr;
  }
  // A live port of another type looks the same to the caller as a missing one, but its entry
  // stays.
  if (found->second.type != type) return nullptr;
  return found->second.state;
}

bool PortRegistry::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  return entries_.erase(std::string(name)) > 0;
}

}  // namespace vardle::worker
