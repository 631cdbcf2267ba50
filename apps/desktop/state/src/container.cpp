/*
 * Builds provider instances on demand, records which slot watches which, and rebuilds or takes
 * them down. The first use of a provider makes its slot and builds it, and watching links the two
 * slots in both directions. When a rebuilt value differs, `changed` rebuilds the watchers, each of
 * which may pass the change further, before the slot's own listeners run. Disposal goes from the
 * newest instance to the oldest.
 */
#include "desktop_state/container.h"

#include <algorithm>

namespace qavro::state {

namespace {
template <typename T>
void eraseValue(std::vector<T>& items, const T& value) {
  items.erase(std::remove(items.begin(), items.end(), value), items.end());
}
}  // namespace

void BuildContext::onDispose(std::function<void()> callback) {
  slot_.disposers_.push_back(std::move(callback));
}

Alive BuildContext::alive() const { return Alive(slot_.alive_); }

void BuildContext::addWatched(detail::Slot& watched) {
  // One link per pair is enough: a second entry in `watchers_` would rebuild this slot twice for
  // one change.
  if (std::find(slot_.watched_.begin(), slot_.watched_.end(), &watched) != slot_.watched_.end()) return;
  slot_.watched_.push_back(&watched);
  watched.watchers_.push_back(&slot_);
}

Container::Container(std::vector<Override> overrides) {
  for (auto& entry : overrides) {
    if (!overrides_.emplace(entry.provider_, std::move(entry.build_)).second)
      throw vardle::ArgumentError(entry.provider_->name() + " is overridden twice");
  }
}

Container::~Container() { dispose(); }

void Container::requireLive() const {
  if (disposed_) throw vardle::StateError("Container is disposed");
}

bool Container::contains(const ProviderBase& provider) const {
  auto found = slots_.find(&provider);
  return found != slots_.end() && found->second->built();
}

detail::Slot& Container::slotFor(const ProviderBase& provider) {
  requireLive();
  auto found = slots_.find(&provider);
  if (found == slots_.end()) {
    auto overridden = overrides_.find(&provider);
    auto slot = provider.makeSlot(*this, overridden == overrides_.end() ? nullptr : overridden->second.get());
    found = slots_.emplace(&provider, std::move(slot)).first;
  }
  detail::Slot& slot = *found->second;
  if (!slot.built_) {
    // `building_` is still set when a chain of providers leads back here, for example A watches B
    // and B reads A. Without this check the two would recurse without end.
    if (slot.building_) throw vardle::StateError(provider.name() + " depends on itself");
    build(slot, false);
  }
  return slot;
}

void Container::build(detail::Slot& slot, bool rebuild) {
  slot.building_ = true;
  slot.alive_ = std::make_shared<bool>(true);
  BuildContext context(*this, slot);
  bool differs = false;
  try {
    differs = slot.buildInstance(context);
  } catch (...) {
    slot.building_ = false;
    slot.built_ = true;  // so that the partial instance is taken down like a whole one
    disposeInstance(slot);
    throw;
  }
  slot.building_ = false;
  slot.built_ = true;
  creationOrder_.push_back(&slot);
  // A first build announces nothing. A rebuild that gives an equal value stops here, so holders
  // further down keep their instances.
  if (rebuild && differs) changed(slot);
}

void Container::disposeInstance(detail::Slot& slot) {
  if (!slot.built_) return;
  // The flags fall before any disposer runs, so a nested call for this slot returns at once and
  // held alive tokens already read false.
  slot.built_ = false;
  *slot.alive_ = false;
  eraseValue(creationOrder_, &slot);
  // The slot leaves the lists of those it watched, but its own `watchers_` and `listeners_` stay,
  // so that `changed` still finds them after a rebuild.
  for (detail::Slot* watched : slot.watched_)
    eraseValue(watched->watchers_, &slot);
  slot.watched_.clear();
  auto disposers = std::move(slot.disposers_);
  slot.disposers_.clear();
  slot.dropInstance();
  for (auto it = disposers.rbegin(); it != disposers.rend(); ++it)
    (*it)();
}

void Container::changed(detail::Slot& slot) {
  // Holders that watch this one start over before anyone hears of the change,
  // so listeners never see a new value beside stale derived ones.
  std::vector<detail::Slot*> watchers = slot.watchers_;
  // This loop runs over a copy because each rebuild removes the watcher from `slot.watchers_` and
  // may append it again.
  for (detail::Slot* watcher : watchers) {
    if (disposed_) return;
    bool stillWatching =
        std::find(slot.watchers_.begin(), slot.watchers_.end(), watcher) != slot.watchers_.end();
    if (!stillWatching) continue;
    disposeInstance(*watcher);
    build(*watcher, true);
  }
  // The ids are collected first because listeners may subscribe or cancel while they run. One
  // added during the round is first called at the next change.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, listener] : slot.listeners_)
    ids.push_back(id);
  for (std::uint64_t id : ids) {
    if (disposed_ || !slot.built_) return;
    auto found = slot.listeners_.find(id);
    if (found == slot.listeners_.end()) continue;
    auto listener = found->second;  // a listener may cancel itself while it runs
    listener();
  }
}

Subscription Container::subscribe(detail::Slot& slot, std::function<void()> listener) {
  std::uint64_t id = nextListenerId_++;
  slot.listeners_.emplace(id, std::move(listener));
  // A subscription can outlive the container. `slot` may only be touched while `life_` exists, and
  // `dispose` resets that.
  std::weak_ptr<bool> life = life_;
  return Subscription([life, &slot, id] {
    if (life.lock()) slot.listeners_.erase(id);
  });
}

void Container::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // `disposeInstance` removes the slot from `creationOrder_`, which is what moves this loop
  // forward.
  while (!creationOrder_.empty())
    disposeInstance(*creationOrder_.back());
  slots_.clear();
  life_.reset();
}

}  // namespace qavro::state
