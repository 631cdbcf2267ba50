#pragma once

// Lets the lifecycle's operations read as their sequence of steps: a function
// returning device::AsyncResult<T> may be a coroutine that `co_await`s other
// AsyncResults. The coroutine starts at once, runs on until its first wait
// that is not settled, and resumes on the thread that settles that wait (the
// user-interface thread for every result the lifecycle awaits). A throw ends
// it with that failure; `co_await` of a failed result rethrows. A coroutine
// waiting on a result that can never settle (its last promise went away,
// async_result.h) is destroyed where it waits, its locals with it, instead of
// waiting forever and keeping them.

#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "desktop_device/async_result.h"

namespace qavro::device {

namespace detail {

// A suspended coroutine, owned by the callback that resumes it: a callback
// destroyed unrun destroys the coroutine too.
class SuspendedCoroutine {
 public:
  explicit SuspendedCoroutine(std::coroutine_handle<> handle) : handle_(handle) {}
  SuspendedCoroutine(const SuspendedCoroutine&) = delete;
  SuspendedCoroutine& operator=(const SuspendedCoroutine&) = delete;
  ~SuspendedCoroutine() {
    if (handle_) handle_.destroy();
  }
  void resume() { std::exchange(handle_, nullptr).resume(); }

 private:
  std::coroutine_handle<> handle_;
};

}  // namespace detail

template <typename T>
auto operator co_await(AsyncResult<T> result) {
  struct Awaiter {
    AsyncResult<T> result;
    bool await_ready() const { return result.ready(); }
    void await_suspend(std::coroutine_handle<> handle) const {
      result.whenReady(
          [suspended = std::make_shared<detail::SuspendedCoroutine>(handle)] { suspended->resume(); });
    }
    T await_resume() const { return result.get(); }
  };
  return Awaiter{std::move(result)};
}

namespace detail {

template <typename T>
struct PromiseBase {
  AsyncPromise<T> promise;
  AsyncResult<T> get_return_object() { return promise.result(); }
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { promise.fail(std::current_exception()); }
};

template <typename T>
struct ValuePromise : PromiseBase<T> {
  void return_value(T value) { this->promise.complete(std::move(value)); }
};

struct VoidPromise : PromiseBase<void> {
  void return_void() { this->promise.complete(); }
};

}  // namespace detail
}  // namespace qavro::device

namespace qavro::device {

// Clang 14's check of calls through function pointers (-fsanitize=function)
// cannot instrument a coroutine that is a template: the parts it splits the
// coroutine into land in another section than the template's own code, and
// the assembler refuses the offset between them. No one calls such a
// coroutine through a pointer, so the check has nothing to look at there.
#if defined(__clang__)
#define QAVRO_TEMPLATE_COROUTINE __attribute__((no_sanitize("function")))
#else
#define QAVRO_TEMPLATE_COROUTINE
#endif

// Completes like `result`, dropping its value.
template <typename T>
QAVRO_TEMPLATE_COROUTINE AsyncResult<void> withoutValue(AsyncResult<T> result) {
  co_await result;
}

}  // namespace qavro::device

template <typename T, typename... Args>
struct std::coroutine_traits<qavro::device::AsyncResult<T>, Args...> {
  using promise_type = std::conditional_t<std::is_void_v<T>, qavro::device::detail::VoidPromise,
                                          qavro::device::detail::ValuePromise<T>>;
};
