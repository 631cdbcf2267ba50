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

namespace vardle::storage_test {

// A fresh directory below the system's temporary folder, removed with all its
// contents when the test ends.

class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qavro-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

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
