#pragma once

// The process-wide registry of named ports, through which services of one
// process find each other ("qavro.index-build" finds the background
// instance's index service).
//
// Threads: every operation may be called from any thread.
// A name holds one port. Registering fails while the name holds a live port;
// a port whose receiver closed or whose loop ended counts as absent, so a dead
// service disappears from the registry by itself. A lookup with another
// message type than the registered one finds nothing.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "vardle_worker/ports.h"

namespace vardle::worker {

class PortRegistry {
 public:
  PortRegistry() = default;
  PortRegistry(const PortRegistry&) = delete;
  PortRegistry& operator=(const PortRegistry&) = delete;

  // The registry of this process.
  static PortRegistry& process();

  // False when `name` holds a live port (which stays); true when `port` now
  // holds it.
  template <typename T>
  bool registerPort(std::string_view name, const SendPort<T>& port) {
    return put(name, Entry{std::type_index(typeid(T)), port.state_});
  }

  // The live port of that name and message type, or none.
  template <typename T>
  std::optional<SendPort<T>> lookup(std::string_view name) const {
    const auto state = find(name, std::type_index(typeid(T)));
    if (!state) return std::nullopt;
    return SendPort<T>(std::static_pointer_cast<port_detail::State<T>>(state));
  }

  // Removes the name; true when it held a port (live or not).
  bool remove(std::string_view name);

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<port_detail::StateBase> state;
  };

  bool put(std::string_view name, Entry entry);
  std::shared_ptr<port_detail::StateBase> find(std::string_view name, std::type_index type) const;

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Entry> entries_;
};

}  // namespace vardle::worker
