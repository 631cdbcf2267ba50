#pragma once

// The tree's open nodes and collapsed sections, kept per vault in the device
// preferences ("structureOpen": vault id -> list of texts), so that a vault
// shows the same open nodes the next time it is opened on this device.
//
// A vault's list holds first the expanded node keys (at most 450, in the
// order they were opened), then the collapsed section keys (at most 50, in
// the order they were collapsed), each written as "!" and the key. An
// expanded key that itself begins with "!" or "\" is written with a leading
// "\", so it is never read as a section. Reading takes at most 450 expanded
// and 50 collapsed entries, each once, and drops keys longer than 4096 bytes.
//
// StructureStateKeeper follows the open vault (`vaultIdentityProvider`): at
// each activation it writes a pending store of the vault it kept, then
// replaces the navigation state's two sets with the new vault's stored ones
// (which writes nothing) and watches them; 2 s after the last change it
// stores them, once per burst, and only when the list differs from the
// stored one entry by entry. The navigation state holds sets; the keeper
// keeps the order in which keys joined them. While no vault is open changes are ignored, so a closed vault's
// list is never overwritten with an empty one; closing writes a pending
// store first. Destroying the keeper cancels a pending store.
//
// Threads: user-interface thread only (the container's thread).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_device/preferences_controller.h"
#include "desktop_state/container.h"
#include "desktop_state/navigation_state.h"
#include "desktop_ui/time_source.h"

namespace qavro::document_list {

inline constexpr std::size_t kStoredExpanded = 450;
inline constexpr std::size_t kStoredCollapsed = 50;
inline constexpr std::size_t kLongestStoredKey = 4096;
inline constexpr std::chrono::milliseconds kStructureStoreDelay{2000};

// The open keys in the order they were added, each once.
struct StructureOpen {
  std::vector<std::string> expanded;
  std::vector<std::string> collapsed;
  friend bool operator==(const StructureOpen&, const StructureOpen&) = default;
};

// `previous` following the sets: keys that left them dropped, keys that
// joined them appended (in set order).
StructureOpen followSets(const StructureOpen& previous, const std::set<std::string>& expanded,
                         const std::set<std::string>& collapsed);

// The stored list of `open` (capped, escaped).
std::vector<std::string> structureOpenList(const StructureOpen& open);
// The sets of a stored list (capped, unescaped).
StructureOpen readStructureOpen(const std::vector<std::string>& stored);

class StructureStateKeeper {
 public:
  // `container` and `timers` outlive the keeper; `preferences` may be null
  // (nothing is restored or stored).
  StructureStateKeeper(state::Container& container,
                       std::shared_ptr<device::PreferencesController> preferences, ui::TimeSource& timers);
  ~StructureStateKeeper();
  StructureStateKeeper(const StructureStateKeeper&) = delete;
  StructureStateKeeper& operator=(const StructureStateKeeper&) = delete;

  // The vault whose state is kept; none before the first activation.
  const std::optional<std::string>& vaultId() const { return vaultId_; }
  // Restores `vaultId`'s sets into the navigation state and keeps them.
  void restore(const std::string& vaultId);
  // Stores the kept vault's sets now when a store is pending.
  void flush();

 private:
  void vaultChanged();
  void noteChange(const state::NavigationState& navigation);
  void store();

  state::Container& container_;
  std::shared_ptr<device::PreferencesController> preferences_;
  ui::TimeSource& timers_;
  std::optional<std::string> vaultId_;
  std::optional<std::string> identity_;
  StructureOpen last_;
  // The sets `last_` was made from.
  std::set<std::string> lastExpanded_;
  std::set<std::string> lastCollapsed_;
  ui::TimerId pending_ = 0;
  state::Subscription vault_;
  state::Subscription navigation_;
};

}  // namespace qavro::document_list
