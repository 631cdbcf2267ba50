#pragma once

// The completion of an asynchronous call: the value, or the failure exactly as
// it was thrown. Calls that cross to another thread, another program or the
// user (a dialog) report through a `Done<T>` callback, which runs once, on the
// thread that started the call; it may run before the call returns.

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace vardle::bridge {

// "No value": the completion of a call that answers nothing.
struct Nothing {
  friend bool operator==(Nothing, Nothing) = default;
};

template <typename T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::move(value)); }
  static Outcome failure(std::exception_ptr cause) { return Outcome(std::move(cause)); }
  // The exception being handled; call only inside a catch block.
  static Outcome currentFailure() { return Outcome(std::current_exception()); }

  bool ok() const noexcept { return value_.has_value(); }
  // The value; a failure throws its cause again, the same object.
  const T& get() const {
    if (!value_) std::rethrow_exception(cause_);
    return *value_;
  }
  T take() && {
    if (!value_) std::rethrow_exception(cause_);
    return std::move(*value_);
  }
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  explicit Outcome(T value) : value_(std::move(value)) {}
  explicit Outcome(std::exception_ptr cause) : cause_(std::move(cause)) {}

  std::optional<T> value_;
  std::exception_ptr cause_;
};

template <typename T>
using Done = std::function<void(Outcome<T>)>;

// Runs `body` and reports what it returns, or what it throws, to `done`.
template <typename T, typename Body>
void completeWith(const Done<T>& done, Body&& body) {
  std::optional<Outcome<T>> outcome;
  try {
    outcome.emplace(Outcome<T>::success(std::forward<Body>(body)()));
  } catch (...) {
    outcome.emplace(Outcome<T>::currentFailure());
  }
  if (done) done(std::move(*outcome));
}

}  // namespace vardle::bridge
