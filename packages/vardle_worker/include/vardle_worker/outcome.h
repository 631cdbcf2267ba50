#pragma once

// The result of work done elsewhere: its value, or the failure it ended with.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vardle::worker {

template <typename T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::move(value), nullptr); }
  // `failure` must not be null.
  static Outcome failure(std::exception_ptr failure) { return Outcome(std::nullopt, std::move(failure)); }

  bool ok() const noexcept { return failure_ == nullptr; }
  const std::exception_ptr& error() const noexcept { return failure_; }
  // The value, or the failure rethrown.
  T& get() & {
    if (failure_) std::rethrow_exception(failure_);
    return *value_;
  }
  T get() && {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*value_);
  }

 private:
  Outcome(std::optional<T> value, std::exception_ptr failure)
      : value_(std::move(value)), failure_(std::move(failure)) {}
  std::optional<T> value_;
  std::exception_ptr failure_;
};

// Work without a value yields this.
struct Done {
  friend bool operator==(Done, Done) = default;
};

// Runs `work` and captures its value or failure.
template <typename Work>
auto captureOutcome(Work& work) {
  using Result = std::invoke_result_t<Work&>;
  using Value = std::conditional_t<std::is_void_v<Result>, Done, Result>;
  try {
    if constexpr (std::is_void_v<Result>) {
      work();
      return Outcome<Value>::success(Done{});
    } else {
      return Outcome<Value>::success(work());
    }
  } catch (...) {
    return Outcome<Value>::failure(std::current_exception());
  }
}

}  // namespace vardle::worker
