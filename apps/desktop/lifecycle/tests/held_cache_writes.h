#pragma once

// A file system for tests of what happens while an opening's caches are
// still to be written: every file made below a graph cache folder waits
// until the test lets the writes go; everything else goes to `target` (the
// real file system by default).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "vardle_testkit/forwarding_file_system.h"

namespace qavro::lifecycle::testing {

class HeldCacheWrites final : public vardle::testkit::ForwardingFileSystem {
 public:
  explicit HeldCacheWrites(std::shared_ptr<vardle::FileSystem> target = vardle::FileSystem::posix())
      : ForwardingFileSystem(std::move(target)) {}

  std::unique_ptr<vardle::NewFile> createNew(const std::string& path) override {
    if (path.find("/graph-cache/") != std::string::npos) {
      std::unique_lock lock(mutex_);
      ++held_;
      released_.wait(lock, [this] { return open_; });
    }
    return ForwardingFileSystem::createNew(path);
  }

  // Lets every held write go, and every later one at once.
  void release() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
  }
  // The cache files made so far (held or let go).
  int held() {
    const std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  int held_ = 0;
};

}  // namespace qavro::lifecycle::testing
