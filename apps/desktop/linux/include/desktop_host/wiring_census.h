#pragma once

// Which hooks the program's wiring sets. Every hook or callback that a
// library of the window offers (the save pipeline, its vault access, the
// document area, the panes, the document list, the frame, the home screen's
// seams, the lifecycle and the host) is either set by the wiring in this
// folder or named in the one list of stand-ins (stand_ins.cpp) with the
// issue that will fill it.
//
//   HostHome content = homeScreenContent();   // content.census fills as the
//   ...                                        // window builds its parts
//   for (const HookSlot& slot : content.census->slots()) ...
//
// The wiring notes each hook set it builds (`note`); a set built again (a
// pane per opened document) replaces the earlier record of the same owner.
// Threads: user-interface thread.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qavro::documents {
struct PipelineHooks;
}
namespace qavro::pane {
struct PaneServices;
struct CreationHooks;
}  // namespace qavro::pane
namespace qavro::document_area {
struct DocumentAreaHooks;
}
namespace qavro::document_list {
struct ListCallbacks;
struct StructureWriteHooks;
}  // namespace qavro::document_list
namespace qavro::home {
struct HomeDependencies;
}
namespace qavro::lifecycle {
struct LifecycleServices;
}

namespace qavro::host {

struct HostServices;

// One hook: "owner.name" and whether the wiring set it.
struct HookSlot {
  std::string hook;
  bool set = false;
};

// A hook the program leaves empty (or answers with an inert stand-in) until
// the subsystem behind it is built: `hook` as in HookSlot, `filledBy` the
// short name of the issue that fills it.
struct StandIn {
  std::string_view hook;
  std::string_view filledBy;
};

// The one list of stand-ins (stand_ins.cpp). Whoever builds a subsystem
// removes its entries and sets the hooks.
std::span<const StandIn> standIns();
// The issue that fills `hook`; none when it is no stand-in.
std::optional<std::string_view> standInFor(std::string_view hook);

class WiringCensus {
 public:
  // Records the hooks of `owner` (replacing an earlier record of it).
  void note(const std::string& owner, std::vector<HookSlot> slots);
  // Every hook recorded so far, by owner, then as listed.
  std::vector<HookSlot> slots() const;
  bool has(const std::string& owner) const { return owners_.contains(owner); }

 private:
  std::map<std::string, std::vector<HookSlot>> owners_;
};

// The hooks of each set, named as its header names them.
std::vector<HookSlot> hooksOf(const documents::PipelineHooks& hooks);
std::vector<HookSlot> hooksOf(const pane::PaneServices& services);
std::vector<HookSlot> hooksOf(const pane::CreationHooks& hooks);
std::vector<HookSlot> hooksOf(const document_area::DocumentAreaHooks& hooks);
std::vector<HookSlot> hooksOf(const document_list::ListCallbacks& callbacks);
std::vector<HookSlot> hooksOf(const document_list::StructureWriteHooks& hooks);
std::vector<HookSlot> hooksOf(const home::HomeDependencies& dependencies);
std::vector<HookSlot> hooksOf(const lifecycle::LifecycleServices& services);
std::vector<HookSlot> hooksOf(const HostServices& services);

}  // namespace qavro::host
