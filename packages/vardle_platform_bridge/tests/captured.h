#pragma once

#include <optional>
#include <utility>

#include "vardle_platform_bridge/outcome.h"

namespace vardle::bridge::testing {

// Keeps what an asynchronous call completed with.
template <typename T>
struct Captured {
  std::optional<Outcome<T>> outcome;
  Done<T> done() {
    return [this](Outcome<T> result) { outcome.emplace(std::move(result)); };
  }
  // The value; rethrows a failure; throws bad_optional_access when the call
  // has not completed.
  const T& value() const { return outcome.value().get(); }
};

}  // namespace vardle::bridge::testing
