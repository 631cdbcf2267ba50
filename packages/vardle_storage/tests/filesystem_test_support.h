#pragma once

// Helpers for tests that work on the real file system.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/scratch_directory.h"

namespace vardle::storage_test {

using testkit::ScratchDirectory;

// The whole file's bytes; empty when it cannot be read.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Read as a whole: taking it a character at a time cost the differential
  // tests whole seconds in an unoptimised build.
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return std::move(bytes).str();
}

// Replaces the file's bytes, making its folder first when missing.
inline void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The names of the folder's entries, sorted.
inline std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The real file system, for the calls that take one by reference.
inline FileSystem& posix() { return *FileSystem::posix(); }

// The real file system, on which every thread but the one that made it waits
// before reading a file until that thread has read one itself: a caller that
// only waited for its workers would never see them finish. The wait gives up
// after a minute so that such a caller fails the test instead of hanging it.
class CallerReadsFirst final : public testkit::ForwardingFileSystem {
 public:
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    {
      std::unique_lock lock(mutex_);
      if (std::this_thread::get_id() == caller_) {
        callerRead_ = true;
        changed_.notify_all();
      } else {
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return callerRead_; });
      }
    }
    return ForwardingFileSystem::readRegularFile(path, maxBytes);
  }

  bool callerRead() {
    std::lock_guard lock(mutex_);
    return callerRead_;
  }

 private:
  const std::thread::id caller_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  bool callerRead_ = false;
};

// A step for readers that run one over their files in order (a reading
// stage's in-order steps): notes the files it met and whether two of its
// runs overlapped, marks each transaction it passes, and stops at `stopAt`.
class RecordingStep {
 public:
  explicit RecordingStep(std::size_t stopAt) : stopAt_(stopAt) {}

  bool operator()(std::size_t index, Json& tx) {
    if (inside_.fetch_add(1) != 0) overlapped_ = true;
    met_.push_back(index);
    const bool passes = index != stopAt_;
    if (passes && !tx.isNull()) tx.mutableObject().set(kMark, Json(true));
    inside_.fetch_sub(1);
    return passes;
  }

  // Read once the reading is over.
  const std::vector<std::size_t>& met() const { return met_; }
  bool overlapped() const { return overlapped_; }

  // Whether the transaction carries the mark; takes it off again.
  static bool takeMark(Json& tx) {
    if (!tx.isObject() || tx.find(kMark) == nullptr) return false;
    tx.mutableObject().erase(kMark);
    return true;
  }

 private:
  static constexpr char kMark[] = "stepped";
  const std::size_t stopAt_;
  std::atomic<int> inside_{0};
  bool overlapped_ = false;
  std::vector<std::size_t> met_;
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
