#pragma once

// A file system for tests that count what an open reads: the real one with
// settled timestamps (a file just written vouches for itself by its status
// at once, as one written in an earlier session does), recording every read
// of a transaction file, that is of a file below a vault's revision folders
// or below a cache folder's unpacked packs. Every kind of read (capped, with
// its status, in pieces) reaches `readRegularFile` or `readFile` through the
// forwarding defaults, so none escapes the count. Safe to read from several
// threads at once.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "vardle_testkit/forwarding_file_system.h"

namespace vardle::testkit {

class TransactionReadRecorder final : public ForwardingFileSystem {
 public:
  TransactionReadRecorder() : ForwardingFileSystem(std::make_shared<SettledTimestamps>()) {}

  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    note(path);
    return ForwardingFileSystem::readRegularFile(path, maxBytes);
  }
  std::string readFile(const std::string& path) override {
    note(path);
    return ForwardingFileSystem::readFile(path);
  }

  // Every transaction file read so far, once per read.
  std::multiset<std::string> transactionReads() const {
    const std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  void note(const std::string& path) {
    if (path.find("/revisions/") == std::string::npos && path.find("/unpacked/") == std::string::npos) return;
    const std::lock_guard lock(mutex_);
    reads_.insert(path);
  }

  mutable std::mutex mutex_;
  std::multiset<std::string> reads_;
};

}  // namespace vardle::testkit
