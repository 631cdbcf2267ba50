/*
 * Keeps in the preferences, for each vault, which tree entries are expanded and which sections are
 * collapsed. StructureStateKeeper listens to the vault's identity and to the navigation state:
 * when a vault opens, restore() puts its stored list into the navigation state, and noteChange()
 * then records later changes and has them stored after a delay. structureOpenList() and
 * readStructureOpen() translate to and from the stored list, so their marks have to match. A
 * waiting store is flushed before the next vault's list is loaded, while vaultId_ still names the
 * old one.
 */
#include "desktop_document_list/structure_state.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::document_list {
namespace {

constexpr char kSectionMark = '!';
constexpr char kEscapeMark = '\\';

// Turns the set into a list that keeps the earlier order: surviving keys come first as they stood,
// new ones follow in the set's sorted order. From previous c, a, b and now a, c, d comes c, a, d.
std::vector<std::string> followSet(const std::vector<std::string>& previous,
                                   const std::set<std::string>& now) {
  std::vector<std::string> ordered;
  ordered.reserve(now.size());
  std::unordered_set<std::string_view> kept;
  for (const std::string& key : previous)
    if (now.contains(key) && kept.insert(key).second) ordered.push_back(key);
  for (const std::string& key : now)
    if (!kept.contains(key)) ordered.push_back(key);
  return ordered;
}

// Appends `key` to `keys` unless it is there; false when `keys` is full.
bool addOnce(std::vector<std::string>& keys, std::set<std::string>& seen, std::size_t cap, std::string key) {
  if (keys.size() >= cap) return false;
  if (seen.insert(key).second) keys.push_back(std::move(key));
  return true;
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
    // A collapsed key is stored with a leading !, so an expanded key that starts with ! or a
    // backslash gets a backslash in front: expanded !a is stored as \!a, while collapsed a is
    // stored as !a.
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
  std::set<std::string> expanded;
  std::set<std::string> collapsed;
  for (const std::string& entry : stored) {
    // The extra character leaves room for the mark in front of a key of the greatest length.
    if (entry.size() > kLongestStoredKey + 1) continue;
    if (!entry.empty() && entry.front() == kSectionMark) {
      addOnce(open.collapsed, collapsed, kStoredCollapsed, entry.substr(1));
    } else {
      const bool escaped = !entry.empty() && entry.front() == kEscapeMark;
      // Takes off one character only, so a key that itself starts with a backslash comes back
      // whole.
      addOnce(open.expanded, expanded, kStoredExpanded, escaped ? entry.substr(1) : entry);
    }
  }
  return open;
}

StructureOpen followSets(const StructureOpen& previous, const std::set<std::string>& expanded,
                         const std::set<std::string>& collapsed) {
  return {followSet(previous.expanded, expanded), followSet(previous.collapsed, collapsed)};
}

StructureStateKeeper::StructureStateKeeper(state::Container& container,
                                           std::shared_ptr<device::PreferencesController> preferences,
                                           ui::TimeSource& timers)
    : container_(container), preferences_(std::move(preferences)), timers_(timers) {
  vault_ = container_.listen(state::vault_session::vaultIdentityProvider,
                             [this](const std::optional<std::string>&) { vaultChanged(); });
  // Picks up a vault that is already open; the identity check there turns a repeated call into a
  // no-op.
  vaultChanged();
}

StructureStateKeeper::~StructureStateKeeper() {
  // The timer's callback uses this object, so it must not fire once the object is gone.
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
  // Set before the navigation state is changed: noteChange() compares with these, so the restored
  // sets do not count as a change.
  last_ = open;
  lastExpanded_ = std::set<std::string>(open.expanded.begin(), open.expanded.end());
  lastCollapsed_ = std::set<std::string>(open.collapsed.begin(), open.collapsed.end());
  // The old listener goes before the update and the new one comes after it, so the update does not
  // reach the old one.
  navigation_.cancel();
  container_.notifier(state::navigation_state::navigationProvider)
      .update([this](const state::NavigationState& now) {
        return now.copyWith(
            {.structureExpanded = lastExpanded_, .structureCollapsedSections = lastCollapsed_});
      });
  navigation_ =
      container_.listen(state::navigation_state::navigationProvider,
                        [this](const state::NavigationState& navigation) { noteChange(navigation); });
}

void StructureStateKeeper::noteChange(const state::NavigationState& navigation) {
  // A closed vault's list is left as it was, and what the navigation state
  // does while another vault takes over (it starts over for it) is not the
  // kept vault's.
  const std::optional<std::string> identity = container_.read(state::vault_session::vaultIdentityProvider);
  // identity_ lags behind the provider until vaultChanged() has run, which is how a vault switch
  // under way is noticed.
  if (!identity || identity != identity_) return;
  // Most changes of the navigation state leave the tree's sets alone.
  if (navigation.structureExpanded == lastExpanded_ &&
      navigation.structureCollapsedSections == lastCollapsed_)
    return;
  lastExpanded_ = navigation.structureExpanded;
  lastCollapsed_ = navigation.structureCollapsedSections;
  StructureOpen open = followSets(last_, lastExpanded_, lastCollapsed_);
  if (open == last_) return;
  last_ = std::move(open);
  // A further change restarts the delay, so a burst of them is stored once, after the last.
  if (pending_) timers_.cancel(pending_);
  pending_ = timers_.startSingleShot(kStructureStoreDelay, [this] {
    // Zero stands for no timer running; flush() and the destructor rely on it.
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
  std::vector<std::string> list = structureOpenList(last_);
  // A vault without an entry counts as having an empty list, so a list equal to the stored one
  // writes nothing and adds no entry.
  if (list == (found == lists.end() ? std::vector<std::string>{} : found->second)) return;
  preferences_->update(current.copyWith(
      [&](device::AppPreferences::Values& values) { values.structureOpen[*vaultId_] = std::move(list); }));
}

}  // namespace qavro::document_list
