#pragma once

// The value of work that a screen shows while it runs again: the last data
// delivered (kept while a newer value loads and after a failure), the last
// failure, and whether work is running. A screen turns it into what it
// builds from with `asyncSnapshot`:
//
//   data present (also while loading or after a failure)  done, with the data
//   else a failure                                         done, with the failure
//                                                          and its trace ("" for none)
//   else (loading, nothing delivered yet)                  waiting, no data
//
// Plain values; no threads of their own. The holder that runs the work
// updates its AsyncValue on the user-interface thread.

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace qavro::ui {

template <typename T>
class AsyncValue {
 public:
  // Nothing delivered yet, work running.
  static AsyncValue loading() { return AsyncValue(); }
  static AsyncValue data(T value) {
    AsyncValue next;
    next.data_ = std::move(value);
    next.loading_ = false;
    return next;
  }
  static AsyncValue failure(std::exception_ptr error, std::string trace = {}) {
    AsyncValue next;
    next.error_ = std::move(error);
    next.trace_ = std::move(trace);
    next.loading_ = false;
    return next;
  }

  // The same value while newer work runs: data and failure stay.
  AsyncValue reloading() const {
    AsyncValue next = *this;
    next.loading_ = true;
    return next;
  }
  // A failure of newer work; the data delivered before stays.
  AsyncValue failed(std::exception_ptr error, std::string trace = {}) const {
    AsyncValue next = *this;
    next.error_ = std::move(error);
    next.trace_ = std::move(trace);
    next.loading_ = false;
    return next;
  }

  const std::optional<T>& value() const { return data_; }
  std::exception_ptr error() const { return error_; }
  const std::string& trace() const { return trace_; }
  bool isLoading() const { return loading_; }

 private:
  AsyncValue() = default;
  std::optional<T> data_;
  std::exception_ptr error_;
  std::string trace_;
  bool loading_ = true;
};

enum class SnapshotState { waiting, done };

template <typename T>
struct AsyncSnapshot {
  SnapshotState state = SnapshotState::waiting;
  std::optional<T> data;
  std::exception_ptr error;
  std::string trace;
  bool hasData() const { return data.has_value(); }
  bool hasError() const { return error != nullptr; }
};

template <typename T>
AsyncSnapshot<T> asyncSnapshot(const AsyncValue<T>& value) {
  if (value.value()) return {SnapshotState::done, value.value(), nullptr, {}};
  if (value.error()) return {SnapshotState::done, std::nullopt, value.error(), value.trace()};
  return {};
}

}  // namespace qavro::ui
