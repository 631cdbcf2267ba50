#pragma once

// The result of work that finishes later: on a worker thread, after a file
// step of a chain, or after the user answered a dialog.
//
// An AsyncResult is a shared handle to one outcome: a value (nothing for
// `void`) or a failure. Copies share it. `whenReady` callbacks run exactly
// once: at once on the calling thread when the outcome is already there,
// otherwise on the thread that settles the promise. `get` blocks until the
// outcome is there; the event loop never calls it on work that is still
// running, tests do once their executors have run.
//
// A result whose last AsyncPromise goes away unsettled can never settle: its
// `whenReady` callbacks are then destroyed unrun, on the thread that dropped
// that promise (the loop's, when a closed loop drops its waiting tasks; a
// job's, when the job ends after its caller's loop closed), and callbacks
// given to it later are destroyed at once. Callbacks may thus hold the result
// they wait for (`result.whenReady([result] {...})`) without keeping it, and
// what they capture, alive forever.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qavro::device {

template <typename T>
class AsyncPromise;

template <typename T>
class AsyncResult {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->settled;
  }

  // The value, or the failure rethrown. Blocks until settled.
  T get() const {
    std::unique_lock lock(state_->mutex);
    state_->settledSignal.wait(lock, [&] { return state_->settled; });
    if (state_->failure) std::rethrow_exception(state_->failure);
    if constexpr (!std::is_void_v<T>) return *state_->value;
  }

  // The failure once settled; null for a value or while pending.
  std::exception_ptr failure() const {
    std::lock_guard lock(state_->mutex);
    return state_->failure;
  }

  void whenReady(std::function<void()> callback) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->abandoned) return;  // `callback` is destroyed unrun, after the lock
      if (!state_->settled) {
        state_->callbacks.push_back(std::move(callback));
        return;
      }
    }
    callback();
  }

  template <typename U = T>
  requires(!std::is_void_v<U>) static AsyncResult completed(U value) {
    AsyncPromise<T> promise;
    promise.complete(std::move(value));
    return promise.result();
  }
  static AsyncResult completed() requires std::is_void_v<T> {
    AsyncPromise<T> promise;
    promise.complete();
    return promise.result();
  }
  static AsyncResult failed(std::exception_ptr failure) {
    AsyncPromise<T> promise;
    promise.fail(std::move(failure));
    return promise.result();
  }

 private:
  friend class AsyncPromise<T>;
  struct State {
    std::mutex mutex;
    std::condition_variable settledSignal;
    bool settled = false;
    bool abandoned = false;  // unsettled, and no promise is left
    std::optional<Stored> value;
    std::exception_ptr failure;
    std::vector<std::function<void()>> callbacks;
  };
  // The promises' share of a state: the last promise to go releases the
  // callbacks of a state it left unsettled.
  struct Settler {
    std::shared_ptr<State> state;
    explicit Settler(std::shared_ptr<State> shared) : state(std::move(shared)) {}
    Settler(const Settler&) = delete;
    Settler& operator=(const Settler&) = delete;
    ~Settler() {
      std::vector<std::function<void()>> abandoned;
      {
        std::lock_guard lock(state->mutex);
        if (!state->settled) {
          state->abandoned = true;
          abandoned.swap(state->callbacks);
        }
      }
      // Destroyed here, outside the lock: they may drop further promises.
    }
  };
  explicit AsyncResult(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

// The settling side. Settling twice is a programming error and ignored.
template <typename T>
class AsyncPromise {
  using State = typename AsyncResult<T>::State;
  using Settler = typename AsyncResult<T>::Settler;
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  AsyncPromise() : settler_(std::make_shared<Settler>(std::make_shared<State>())) {}

  AsyncResult<T> result() const { return AsyncResult<T>(settler_->state); }

  template <typename U = T>
  requires(!std::is_void_v<U>) void complete(U value) { settle(Stored(std::move(value)), nullptr); }
  void complete() requires std::is_void_v<T> { settle(std::monostate{}, nullptr); }
  void fail(std::exception_ptr failure) { settle(std::nullopt, std::move(failure)); }

 private:
  void settle(std::optional<Stored> value, std::exception_ptr failure) {
    State& state = *settler_->state;
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(state.mutex);
      if (state.settled) return;
      state.settled = true;
      state.value = std::move(value);
      state.failure = std::move(failure);
      callbacks.swap(state.callbacks);
    }
    state.settledSignal.notify_all();
    for (auto& callback : callbacks)
      callback();
  }

  std::shared_ptr<Settler> settler_;
};

// Runs `work` and settles `promise` with its value or its failure.
template <typename T, typename Work>
void settleWith(AsyncPromise<T>& promise, Work&& work) {
  try {
    if constexpr (std::is_void_v<T>) {
      work();
      promise.complete();
    } else {
      promise.complete(work());
    }
  } catch (...) {
    promise.fail(std::current_exception());
  }
}

// Settles `promise` like `source` once that is settled.
template <typename T>
void forwardTo(const AsyncResult<T>& source, AsyncPromise<T> promise) {
  source.whenReady([source, promise]() mutable { settleWith(promise, [&] { return source.get(); }); });
}

}  // namespace qavro::device
