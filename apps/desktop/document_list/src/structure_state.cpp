#include "desktop_document_list/structure_state.h"

#include <utility>

#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::document_list {
namespace {

constexpr char kSectionMark = '!';
constexpr char kEscapeMark = '\\';

StructureOpen openOf(const state::NavigationState& navigation) {
  return {navigation.structureExpanded, navigation.structureCollapsedSections};
}

// The open vault's id, none without a vault or graph.
std::optional<std::string> openVaultId(state::Container& container) {
  const state::VaultSessionPtr session = container.read(state::vault_session::vaultSessionProvider);
  if (!session || !session->contents().graph) return std::nullopt;
  return session->contents().graph->vaultId();
}

}  // namespace

std::vector<std::string> structureOpenList(const StructureOpen& open) {
  std::vector<std::string> list;
  for (const std::string& key : open.expanded) {
    if (list.size() == kStoredExpanded) break;
    const bool escaped = !key.empty() && (key.front() == kSectionMark || key.front() == kEscapeMark);
    list.push_back(escaped ? kEscapeMark + key : key);
  }
  std::size_t collapsed = 0;
  for (const std::string& key : open.collapsed) {
    if (collapsed++ == kStoredCollapsed) break;
    list.push_back(kSectionMark + key);
  }
  return list;
}

StructureOpen readStructureOpen(const std::vector<std::string>& stored) {
  StructureOpen open;
  std::size_t expanded = 0;
  std::size_t collapsed = 0;
  for (const std::string& entry : stored) {
    if (entry.size() > kLongestStoredKey + 1) continue;
    if (!entry.empty() && entry.front() == kSectionMark) {
      if (collapsed < kStoredCollapsed && open.collapsed.insert(entry.substr(1)).second) ++collapsed;
    } else if (expanded < kStoredExpanded) {
      const bool escaped = !entry.empty() && entry.front() == kEscapeMark;
      if (open.expanded.insert(escaped ? entry.substr(1) : entry).second) ++expanded;
    }
  }
  return open;
}

StructureStateKeeper::StructureStateKeeper(state::Container& container,
                                           std::shared_ptr<device::PreferencesController> preferences,
                                           ui::TimeSource& timers)
    : container_(container), preferences_(std::move(preferences)), timers_(timers) {
  vault_ = container_.listen(state::vault_session::vaultIdentityProvider,
                             [this](const std::optional<std::string>&) { vaultChanged(); });
  vaultChanged();
}

StructureStateKeeper::~StructureStateKeeper() {
  if (pending_) timers_.cancel(pending_);
}

void StructureStateKeeper::vaultChanged() {
  const std::optional<std::string> identity = container_.read(state::vault_session::vaultIdentityProvider);
  if (identity == identity_) return;
  identity_ = identity;
  // What was changed for the kept vault lands there, before anything else.
  flush();
  if (!identity) return;
  if (const std::optional<std::string> id = openVaultId(container_)) restore(*id);
}

void StructureStateKeeper::restore(const std::string& vaultId) {
  flush();
  StructureOpen open;
  if (preferences_) {
    const device::AppPreferences current = preferences_->state();
    const auto& lists = current.values().structureOpen;
    if (const auto found = lists.find(vaultId); found != lists.end()) open = readStructureOpen(found->second);
  }
  vaultId_ = vaultId;
  last_ = open;
  navigation_.cancel();
  container_.notifier(state::navigation_state::navigationProvider)
      .update([&open](const state::NavigationState& now) {
        return now.copyWith(
            {.structureExpanded = open.expanded, .structureCollapsedSections = open.collapsed});
      });
  navigation_ =
      container_.listen(state::navigation_state::navigationProvider,
                        [this](const state::NavigationState& navigation) { noteChange(openOf(navigation)); });
}

void StructureStateKeeper::noteChange(const StructureOpen& open) {
  // A closed vault's list is left as it was, and what the navigation state
  // does while another vault takes over (it starts over for it) is not the
  // kept vault's.
  const std::optional<std::string> identity = container_.read(state::vault_session::vaultIdentityProvider);
  if (!identity || identity != identity_) return;
  if (open == last_) return;
  last_ = open;
  if (pending_) timers_.cancel(pending_);
  pending_ = timers_.startSingleShot(kStructureStoreDelay, [this] {
    pending_ = 0;
    store();
  });
}

void StructureStateKeeper::flush() {
  if (!pending_) return;
  timers_.cancel(pending_);
  pending_ = 0;
  store();
}

void StructureStateKeeper::store() {
  if (!vaultId_ || !preferences_) return;
  const device::AppPreferences current = preferences_->state();
  const auto& lists = current.values().structureOpen;
  const auto found = lists.find(*vaultId_);
  const StructureOpen stored = found == lists.end() ? StructureOpen{} : readStructureOpen(found->second);
  const StructureOpen kept = readStructureOpen(structureOpenList(last_));
  if (kept == stored) return;
  preferences_->update(current.copyWith([&](device::AppPreferences::Values& values) {
    values.structureOpen[*vaultId_] = structureOpenList(last_);
  }));
}

}  // namespace qavro::document_list
