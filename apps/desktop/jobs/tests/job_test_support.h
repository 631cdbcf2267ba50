#pragma once

// Waiting for jobs on the test's own loop without sleeping, and failures as
// (type name, message) pairs for comparing.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/outcome.h"

namespace qavro::jobs::test {

inline std::pair<std::string, std::string> failureOf(const std::exception_ptr& failure) {
  if (!failure) return {"ok", ""};
  try {
    std::rethrow_exception(failure);
  } catch (const vardle::Error& e) {
    return {std::string(e.typeName()), e.what()};
  } catch (const std::exception& e) {
    return {"std::exception", e.what()};
  }
}

template <typename T>
std::pair<std::string, std::string> failureOf(const vardle::worker::Outcome<T>& outcome) {
  return failureOf(outcome.error());
}

// Runs `loop` until the job's callback filled the slot.
template <typename T>
class Awaited {
 public:
  auto callback() {
    return [slot = slot_](vardle::worker::Outcome<T> outcome) { slot->emplace(std::move(outcome)); };
  }
  vardle::worker::Outcome<T> wait(vardle::worker::EventLoop& loop) {
    loop.runUntil([&] { return slot_->has_value(); });
    return std::move(**slot_);
  }

 private:
  std::shared_ptr<std::optional<vardle::worker::Outcome<T>>> slot_ =
      std::make_shared<std::optional<vardle::worker::Outcome<T>>>();
};

}  // namespace qavro::jobs::test
