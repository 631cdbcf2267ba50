#pragma once

// Helpers for tests that work on the real file system.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vardle_domain/errors.h"
#include "vardle_testkit/scratch_directory.h"

namespace vardle::storage_test {

using testkit::ScratchDirectory;

// Expects `call` to fail with a FileSystemError for `path` carrying `errnoValue`.
inline void expectSystemFailure(const std::function<void()>& call, const std::string& path, int errnoValue) {
  try {
    call();
    ADD_FAILURE() << "expected a failure for " << path;
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.path(), path);
    EXPECT_EQ(error.osError(), errnoValue) << error.what();
  }
}

// Expects the store's own kind of failure: the message, no path, and the
// errno of a failed system call when there was one.
inline void expectStoreFailure(const std::function<void()>& call, const std::string& message,
                               std::optional<int> osError = std::nullopt) {
  try {
    call();
    ADD_FAILURE() << "expected failure \"" << message << "\"";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.path(), "");
    EXPECT_EQ(error.osError(), osError);
  }
}

}  // namespace vardle::storage_test
