#pragma once

// The home screen's door to the application's state container.
//
// While the home screen runs, `read` answers a holder's current value from
// the container (never subscribing) and records it; `notifier` hands out the
// holder's controller. After `tearDown`, `read` answers the value recorded
// last (teardown records the holders it is given), and `notifier` hands out
// controllers of a private container created at the first such call, so work
// that finishes late reads a consistent picture and changes nobody's state.
// Reading a holder after teardown that was never read before fails with
// StateError "<name> was not read before teardown".
//
// Threads: user-interface thread only.

#include <map>
#include <memory>

#include "desktop_state/container.h"
#include "vardle_domain/errors.h"

namespace qavro::home {

class StateMirror {
 public:
  explicit StateMirror(state::Container& container) : container_(&container) {}

  // Copies: a later read replaces the record, never a value a caller holds.
  template <typename T>
  T read(const state::Provider<T>& provider) {
    if (tornDown_) return recorded<T>(provider);
    return remember<T>(provider, container_->read(provider));
  }
  template <typename N>
  typename N::State read(const state::NotifierProvider<N>& provider) {
    using S = typename N::State;
    if (tornDown_) return recorded<S>(provider);
    return remember<S>(provider, container_->read(provider));
  }

  template <typename N>
  N& notifier(const state::NotifierProvider<N>& provider) {
    if (!tornDown_) return container_->notifier(provider);
    if (!spare_) spare_ = std::make_unique<state::Container>();
    return spare_->notifier(provider);
  }

  // Records the current value of each holder (a second call only looks them
  // up), then answers from the records.
  template <typename... Providers>
  void tearDown(const Providers&... providers) {
    if (!tornDown_) (read(providers), ...);
    tornDown_ = true;
  }
  bool tornDown() const noexcept { return tornDown_; }
  // Releases the private container (the last step of teardown).
  void releaseSpare() { spare_.reset(); }
  state::Container& container() const { return *container_; }

 private:
  template <typename T>
  T remember(const state::ProviderBase& provider, const T& value) {
    values_[&provider] = std::make_shared<const T>(value);
    return value;
  }
  template <typename T>
  const T& recorded(const state::ProviderBase& provider) const {
    auto found = values_.find(&provider);
    if (found == values_.end()) throw vardle::StateError(provider.name() + " was not read before teardown");
    return *static_cast<const T*>(found->second.get());
  }

  state::Container* container_;
  std::map<const state::ProviderBase*, std::shared_ptr<const void>> values_;
  std::unique_ptr<state::Container> spare_;
  bool tornDown_ = false;
};

}  // namespace qavro::home
