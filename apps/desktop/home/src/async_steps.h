#pragma once

// Helpers of the home screen's asynchronous sequences.

#include <exception>

#include "desktop_device/async_result.h"

namespace qavro::home {

// Calls `step`, turning a throw into a failed result.
template <typename T, typename Step>
device::AsyncResult<T> startStep(const Step& step) {
  try {
    return step();
  } catch (...) {
    return device::AsyncResult<T>::failed(std::current_exception());
  }
}

// Runs `next` with the result once it settled, whatever its outcome.
template <typename T, typename Next>
void afterStep(const device::AsyncResult<T>& result, Next next) {
  result.whenReady([result, next = std::move(next)]() mutable { next(result); });
}

}  // namespace qavro::home
