#pragma once

// The completion of an asynchronous call. Calls that cross to another thread,
// another program or the user (a dialog) report through a `Done<T>`
// callback, which runs once, on the thread that started the call; it may run
// before the call returns. What it receives is the worker layer's Outcome:
// the value, or the failure exactly as it was thrown.

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "vardle_worker/outcome.h"

namespace vardle::bridge {

using worker::Nothing;
using worker::Outcome;

template <typename T>
using Done = std::function<void(Outcome<T>)>;

// Runs `body` and reports what it returns, or what it throws, to `done`.
template <typename T, typename Body>
void completeWith(const Done<T>& done, Body&& body) {
  std::optional<Outcome<T>> outcome;
  try {
    outcome.emplace(Outcome<T>::success(std::forward<Body>(body)()));
  } catch (...) {
    outcome.emplace(Outcome<T>::failure(std::current_exception()));
  }
  if (done) done(std::move(*outcome));
}

}  // namespace vardle::bridge
