#pragma once

#include <string>

#include "vardle_domain/errors.h"

namespace vardle::test_support {

// Runs `action` and returns the FormatError message it throws ("" if none).
template <typename F>
std::string formatErrorOf(F&& action) {
  try {
    action();
  } catch (const FormatError& error) {
    return error.what();
  }
  return "";
}

}  // namespace vardle::test_support
