#pragma once

// The state container of the user interface: one per application, owned by
// the application root, holding every application-wide state holder.
//
// A holder is declared once, as a process-wide `Provider<T>` (a value made by
// a build function) or `NotifierProvider<N>` (a controller object whose
// `state()` is the value screens see). Declarations hold no state: the live
// holder exists inside a container, which builds it on first use.
//
//   - Overrides are given at construction and replace a declaration's build
//     function in that container. A declaration made with `mustBeOverridden`
//     fails to build without one: StateError "<name> must be overridden".
//   - A build function may `watch` other holders. When a watched value
//     changes, the holder is disposed and built again, so it starts over from
//     its initial value; holders that watched it follow in turn.
//   - Listeners are told of a new value only when it differs from the old one
//     (operator== where the type has one; otherwise every new value counts).
//   - Disposing the container disposes its holders in the reverse order of
//     their creation (a rebuilt holder counts as created again). A holder's
//     `onDispose` callbacks run newest first.
//   - Asynchronous work started by a holder checks `Alive` before it writes
//     back: a holder that was disposed or rebuilt since is no longer alive.
//
// Threads: the container and every holder live on the user-interface thread;
// nothing here is synchronised. Listeners run synchronously, in subscription
// order, after the value changed; they may change other holders.

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/errors.h"

namespace qavro::state {

class Container;
class BuildContext;

namespace detail {
class Slot;
template <typename T>
bool sameValue(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    return false;
  }
}
}  // namespace detail

// Whether the holder instance that handed out this token is still the live
// one. Cheap to copy; stays valid after the holder is gone.
class Alive {
 public:
  Alive() = default;
  explicit Alive(std::shared_ptr<const bool> flag) : flag_(std::move(flag)) {}
  bool operator()() const noexcept { return flag_ && *flag_; }

 private:
  std::shared_ptr<const bool> flag_;
};

// The part shared by all declarations: a name for messages and an identity.
class ProviderBase {
 public:
  explicit ProviderBase(std::string name) : name_(std::move(name)) {}
  ProviderBase(const ProviderBase&) = delete;
  ProviderBase& operator=(const ProviderBase&) = delete;
  virtual ~ProviderBase() = default;
  const std::string& name() const noexcept { return name_; }

 private:
  friend class Container;
  // `overridden` is the build function of an override, or null.
  virtual std::unique_ptr<detail::Slot> makeSlot(Container& container, const void* overridden) const = 0;
  std::string name_;
};

// Replaces a declaration's build function inside one container.
class Override {
 public:
  const ProviderBase& provider() const noexcept { return *provider_; }

 private:
  template <typename T>
  friend class Provider;
  template <typename N>
  friend class NotifierProvider;
  Override(const ProviderBase& provider, std::shared_ptr<const void> build)
      : provider_(&provider), build_(std::move(build)) {}
  friend class Container;
  const ProviderBase* provider_;
  std::shared_ptr<const void> build_;  // the typed build function
};

// A holder of a value that only changes by being built again.
template <typename T>
class Provider final : public ProviderBase {
 public:
  using Build = std::function<T(BuildContext&)>;

  Provider(std::string name, Build build) : ProviderBase(std::move(name)), build_(std::move(build)) {}

  // A declaration without a build function of its own.
  static Build mustBeOverridden(const std::string& name) {
    return [name](BuildContext&) -> T { throw vardle::StateError(name + " must be overridden"); };
  }

  Override overrideWith(Build build) const {
    return Override(*this, std::make_shared<const Build>(std::move(build)));
  }
  Override overrideWithValue(T value) const {
    return overrideWith([value = std::move(value)](BuildContext&) { return value; });
  }

 private:
  std::unique_ptr<detail::Slot> makeSlot(Container& container, const void* overridden) const override;
  Build build_;
};

// The base of every controller held by a NotifierProvider.
template <typename S>
class Notifier {
 public:
  using State = S;

  explicit Notifier(S initial) : state_(std::move(initial)) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  virtual ~Notifier() = default;

  const S& state() const noexcept { return state_; }

  // False once the holder was disposed or rebuilt; completions of
  // asynchronous work check it before calling setState.
  bool alive() const noexcept { return *alive_; }
  Alive aliveToken() const { return Alive(alive_); }

 protected:
  // Replaces the value; listeners and watchers hear of it only when it
  // differs from the old one.
  void setState(S next) {
    if (detail::sameValue(state_, next)) {
      state_ = std::move(next);
      return;
    }
    state_ = std::move(next);
    if (*alive_ && changed_) changed_();
  }

  // Called once when the holder is disposed (with the container or before a
  // rebuild), after the holder stopped being alive.
  virtual void disposed() {}

 private:
  template <typename N>
  friend class NotifierSlot;
  S state_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::function<void()> changed_;
};

template <typename N>
class NotifierSlot;

// A holder of a controller object derived from Notifier<S>; its value is the
// controller's state.
template <typename N>
class NotifierProvider final : public ProviderBase {
 public:
  using State = typename N::State;
  using Build = std::function<std::shared_ptr<N>(BuildContext&)>;

  NotifierProvider(std::string name, Build build) : ProviderBase(std::move(name)), build_(std::move(build)) {}

  Override overrideWith(Build build) const {
    return Override(*this, std::make_shared<const Build>(std::move(build)));
  }

 private:
  std::unique_ptr<detail::Slot> makeSlot(Container& container, const void* overridden) const override;
  Build build_;
};

// Ends a listener's subscription when destroyed (or on `cancel`).
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  ~Subscription() { cancel(); }
  void cancel() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
  }

 private:
  friend class Container;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  std::function<void()> cancel_;
};

namespace detail {

// One live holder inside a container. The value part is typed in the
// subclasses; dependency tracking, listeners and disposal live here.
class Slot {
 public:
  Slot(Container& container, const ProviderBase& provider) : container_(container), provider_(provider) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  virtual ~Slot() = default;

  const ProviderBase& provider() const noexcept { return provider_; }
  bool built() const noexcept { return built_; }

 protected:
  friend class qavro::state::Container;
  friend class qavro::state::BuildContext;

  // Makes a new instance; returns false when its value equals the previous
  // instance's (only asked on a rebuild).
  virtual bool buildInstance(BuildContext& context) = 0;
  // Drops the instance's own object (the value or the controller).
  virtual void dropInstance() = 0;

  Container& container_;
  const ProviderBase& provider_;
  bool built_ = false;
  bool building_ = false;
  std::shared_ptr<bool> alive_;
  std::vector<std::function<void()>> disposers_;
  std::vector<Slot*> watched_;   // holders this instance watches
  std::vector<Slot*> watchers_;  // holders whose instance watches this one
  std::map<std::uint64_t, std::function<void()>> listeners_;
};

template <typename T>
class ValueSlot final : public Slot {
 public:
  using Build = typename Provider<T>::Build;
  ValueSlot(Container& container, const ProviderBase& provider, const Build& build)
      : Slot(container, provider), build_(build) {}
  const T& value() const { return *value_; }

 private:
  bool buildInstance(BuildContext& context) override {
    std::optional<T> next(build_(context));
    bool differs = !value_ || !sameValue(*value_, *next);
    value_ = std::move(next);
    return differs;
  }
  void dropInstance() override {}  // the value stays readable for comparison
  const Build& build_;
  std::optional<T> value_;
};

}  // namespace detail

template <typename N>
class NotifierSlot final : public detail::Slot {
 public:
  using Build = typename NotifierProvider<N>::Build;
  using State = typename N::State;
  NotifierSlot(Container& container, const ProviderBase& provider, const Build& build)
      : Slot(container, provider), build_(build) {}
  N& notifier() const { return *notifier_; }
  const State& value() const { return notifier_ ? notifier_->state() : *previous_; }

 private:
  bool buildInstance(BuildContext& context) override;
  void dropInstance() override {
    if (!notifier_) return;
    *notifier_->alive_ = false;
    notifier_->changed_ = nullptr;
    previous_ = notifier_->state();
    auto dropped = std::move(notifier_);
    static_cast<Notifier<State>&>(*dropped).disposed();
  }
  const Build& build_;
  std::shared_ptr<N> notifier_;
  std::optional<State> previous_;
};

// What a build function may do with the container while it builds a holder.
class BuildContext {
 public:
  // The value of another holder; this holder is rebuilt when it changes.
  template <typename T>
  const T& watch(const Provider<T>& provider);
  template <typename N>
  const typename N::State& watch(const NotifierProvider<N>& provider);

  // The value or controller of another holder without watching it.
  template <typename T>
  const T& read(const Provider<T>& provider);
  template <typename N>
  N& notifier(const NotifierProvider<N>& provider);

  // Runs when this instance of the holder is disposed; newest first.
  void onDispose(std::function<void()> callback);
  Alive alive() const;
  Container& container() noexcept { return container_; }

 private:
  friend class Container;
  BuildContext(Container& container, detail::Slot& slot) : container_(container), slot_(slot) {}
  void addWatched(detail::Slot& watched);
  Container& container_;
  detail::Slot& slot_;
};

class Container {
 public:
  // StateError "Container is disposed" for any use after dispose; ArgumentError
  // "<name> is overridden twice" for two overrides of one declaration.
  explicit Container(std::vector<Override> overrides = {});
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  ~Container();

  template <typename T>
  const T& read(const Provider<T>& provider) {
    return static_cast<detail::ValueSlot<T>&>(slotFor(provider)).value();
  }
  template <typename N>
  const typename N::State& read(const NotifierProvider<N>& provider) {
    return static_cast<NotifierSlot<N>&>(slotFor(provider)).value();
  }
  template <typename N>
  N& notifier(const NotifierProvider<N>& provider) {
    return static_cast<NotifierSlot<N>&>(slotFor(provider)).notifier();
  }

  // Calls `listener` with each new value of the holder (building it first
  // when needed) until the subscription ends.
  template <typename P, typename Listener>
  Subscription listen(const P& provider, Listener listener) {
    read(provider);
    return subscribe(slotFor(provider),
                     [this, &provider, listener = std::move(listener)]() { listener(read(provider)); });
  }

  // Whether a holder of this declaration currently exists.
  bool contains(const ProviderBase& provider) const;

  // Disposes every holder, newest first. A second call does nothing.
  void dispose();

 private:
  friend class BuildContext;
  template <typename N>
  friend class NotifierSlot;

  detail::Slot& slotFor(const ProviderBase& provider);
  void build(detail::Slot& slot, bool rebuild);
  void disposeInstance(detail::Slot& slot);
  void changed(detail::Slot& slot);
  Subscription subscribe(detail::Slot& slot, std::function<void()> listener);
  void requireLive() const;

  std::map<const ProviderBase*, std::shared_ptr<const void>> overrides_;
  std::map<const ProviderBase*, std::unique_ptr<detail::Slot>> slots_;
  std::vector<detail::Slot*> creationOrder_;
  std::uint64_t nextListenerId_ = 1;
  bool disposed_ = false;
  // Lets a subscription that outlives the container end quietly.
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

// --- Template definitions ----------------------------------------------------

template <typename T>
std::unique_ptr<detail::Slot> Provider<T>::makeSlot(Container& container, const void* overridden) const {
  const Build& build = overridden ? *static_cast<const Build*>(overridden) : build_;
  return std::make_unique<detail::ValueSlot<T>>(container, *this, build);
}

template <typename N>
std::unique_ptr<detail::Slot> NotifierProvider<N>::makeSlot(Container& container,
                                                            const void* overridden) const {
  const Build& build = overridden ? *static_cast<const Build*>(overridden) : build_;
  return std::make_unique<NotifierSlot<N>>(container, *this, build);
}

template <typename N>
bool NotifierSlot<N>::buildInstance(BuildContext& context) {
  std::shared_ptr<N> next = build_(context);
  if (!next) throw vardle::StateError(provider_.name() + " built no controller");
  bool differs = !previous_ || !detail::sameValue(*previous_, next->state());
  next->changed_ = [this] { container_.changed(*this); };
  notifier_ = std::move(next);
  previous_.reset();
  return differs;
}

template <typename T>
const T& BuildContext::watch(const Provider<T>& provider) {
  const T& value = container_.read(provider);
  addWatched(container_.slotFor(provider));
  return value;
}

template <typename N>
const typename N::State& BuildContext::watch(const NotifierProvider<N>& provider) {
  const auto& value = container_.read(provider);
  addWatched(container_.slotFor(provider));
  return value;
}

template <typename T>
const T& BuildContext::read(const Provider<T>& provider) {
  return container_.read(provider);
}

template <typename N>
N& BuildContext::notifier(const NotifierProvider<N>& provider) {
  return container_.notifier(provider);
}

}  // namespace qavro::state
