#pragma once

// The result of work done elsewhere: its value, or the failure it ended with,
// exactly as it was thrown. Every finished piece of asynchronous work reports
// one of these: a one-shot job, a worker's reply, a host or platform call
// (vardle_platform_bridge/outcome.h names its callbacks). Work that is still
// running is a future of the caller's (desktop_device/async_result.h), which
// settles to a value or failure.

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace vardle::worker {

template <typename T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
  // `failure` must not be null.
  static Outcome failure(std::exception_ptr failure) {
    return Outcome(std::in_place_index<1>, std::move(failure));
  }

  bool ok() const noexcept { return content_.index() == 0; }
  // The failure; null for a success.
  std::exception_ptr error() const noexcept { return ok() ? nullptr : std::get<1>(content_); }
  // The value, or the failure rethrown (the same object).
  const T& get() const& {
    if (!ok()) std::rethrow_exception(std::get<1>(content_));
    return std::get<0>(content_);
  }
  T& get() & {
    if (!ok()) std::rethrow_exception(std::get<1>(content_));
    return std::get<0>(content_);
  }
  T get() && {
    if (!ok()) std::rethrow_exception(std::get<1>(content_));
    return std::move(std::get<0>(content_));
  }

 private:
  template <std::size_t I, typename V>
  Outcome(std::in_place_index_t<I> index, V&& content) : content_(index, std::forward<V>(content)) {}
  std::variant<T, std::exception_ptr> content_;
};

// "No value": what work without a value yields.
struct Nothing {
  friend bool operator==(Nothing, Nothing) = default;
};

// Runs `work` and captures its value or failure.
template <typename Work>
auto captureOutcome(Work&& work) {
  using Result = std::invoke_result_t<Work&>;
  using Value = std::conditional_t<std::is_void_v<Result>, Nothing, Result>;
  try {
    if constexpr (std::is_void_v<Result>) {
      work();
      return Outcome<Value>::success(Nothing{});
    } else {
      return Outcome<Value>::success(work());
    }
  } catch (...) {
    return Outcome<Value>::failure(std::current_exception());
  }
}

}  // namespace vardle::worker
