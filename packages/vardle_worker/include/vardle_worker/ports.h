#pragma once

// Message ports. A `ReceivePort<T>` belongs to one event loop; its
// `SendPort<T>` may be copied to any thread, and every message sent through it
// is moved into a task of the receiving loop, where the listener gets it. The
// receiver owns what it receives: send values, not pointers into the
// sender's memory.
//
// Messages of one sender arrive in the order sent. The arrival time (the
// receiving loop's clock when `send` queued it) goes with each message, so a
// receiver can tell how long a message waited behind the work of its loop.
//
// A port is alive while its receive side is open and its loop accepts tasks.
// Sending to a dead port drops the message and answers false. Messages that
// arrive before a listener is set are kept and handed to it when it is set.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "vardle_worker/event_loop.h"

namespace vardle::worker {

namespace port_detail {

class StateBase {
 public:
  explicit StateBase(Executor loop) : loop(std::move(loop)) {}
  virtual ~StateBase() = default;

  bool alive() const {
    {
      std::lock_guard lock(mutex);
      if (!open) return false;
    }
    return loop.accepting();
  }
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }

  const Executor loop;
  mutable std::mutex mutex;
  bool open = true;
};

template <typename T>
class State final : public StateBase, public std::enable_shared_from_this<State<T>> {
 public:
  using Listener = std::function<void(T, TimePoint arrivedAt)>;
  using StateBase::StateBase;

  bool send(T message) {
    {
      std::lock_guard lock(mutex);
      if (!open) return false;
    }
    const TimePoint arrivedAt = loop.now();
    return loop.post([self = this->shared_from_this(), message = std::move(message), arrivedAt]() mutable {
      self->deliver(std::move(message), arrivedAt);
    });
  }

  // On the receiving loop.
  void deliver(T message, TimePoint arrivedAt) {
    Listener current;
    {
      std::lock_guard lock(mutex);
      if (!open) return;
      if (!listener) {
        backlog.emplace_back(std::move(message), arrivedAt);
        return;
      }
      current = listener;
    }
    current(std::move(message), arrivedAt);
  }

  // On the receiving loop.
  void listen(Listener next) {
    std::deque<std::pair<T, TimePoint>> waiting;
    {
      std::lock_guard lock(mutex);
      listener = std::move(next);
      waiting.swap(backlog);
    }
    for (auto& [message, arrivedAt] : waiting)
      deliver(std::move(message), arrivedAt);
  }

 private:
  Listener listener;
  std::deque<std::pair<T, TimePoint>> backlog;
};

}  // namespace port_detail

template <typename T>
class SendPort {
 public:
  SendPort() = default;

  // Any thread. Moves `message` to the receiving loop; false when the port is
  // dead or the handle empty (the message is dropped).
  bool send(T message) const { return state_ && state_->send(std::move(message)); }
  bool alive() const { return state_ && state_->alive(); }
  explicit operator bool() const noexcept { return state_ != nullptr; }

  friend bool operator==(const SendPort& a, const SendPort& b) noexcept { return a.state_ == b.state_; }

 private:
  template <typename>
  friend class ReceivePort;
  friend class PortRegistry;
  explicit SendPort(std::shared_ptr<port_detail::State<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<port_detail::State<T>> state_;
};

template <typename T>
class ReceivePort {
 public:
  // A port whose messages run as tasks of `loop` (normally the loop of the
  // calling thread).
  explicit ReceivePort(Executor loop) : state_(std::make_shared<port_detail::State<T>>(std::move(loop))) {}
  ~ReceivePort() { close(); }
  ReceivePort(const ReceivePort&) = delete;
  ReceivePort& operator=(const ReceivePort&) = delete;

  SendPort<T> sendPort() const { return SendPort<T>(state_); }

  // On the receiving loop. Replaces the listener.
  void listen(std::function<void(T)> listener) {
    state_->listen([listener = std::move(listener)](T message, TimePoint) { listener(std::move(message)); });
  }
  void listenWithArrival(std::function<void(T, TimePoint arrivedAt)> listener) {
    state_->listen(std::move(listener));
  }

  // Any thread. Later sends fail; queued messages are dropped.
  void close() { state_->close(); }

 private:
  std::shared_ptr<port_detail::State<T>> state_;
};

}  // namespace vardle::worker
