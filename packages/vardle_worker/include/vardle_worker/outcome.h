#pragma once

// The result of work done elsewhere: its value, or the failure it ended with.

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
  // The value, or the failure rethrown.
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

// Work without a value yields this.
struct Done {
  friend bool operator==(Done, Done) = default;
};

// Runs `work` and captures its value or failure.
template <typename Work>
auto captureOutcome(Work&& work) {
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
