#pragma once

// Helpers for tests that work on the real file system.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs `probe` in a forked child (another process, holding none of this
// process's record locks) and returns its exit code, `codeOnThrow` when the
// probe threw. The child leaves with _exit so that nothing of the test runner
// runs twice.
inline int inChild(const std::function<int()>& probe, int codeOnThrow) {
  const pid_t child = ::fork();
  if (child == 0) {
    int code = codeOnThrow;
    try {
      code = probe();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vardle::storage_test
