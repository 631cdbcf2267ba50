#pragma once

// A file system that hands every call to another one (the real one by
// default), for tests and benchmarks that change one behaviour and keep the
// rest: override the calls to change and forward the others.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::testkit {

class ForwardingFileSystem : public FileSystem {
 public:
  // Reads in pieces, capped reads and reads with their status are left to
  // the defaults, which go through `linkStatus`, `status` and
  // `readRegularFile`, so that an override of those sees these reads too;
  // so are listings into one buffer and statuses by name in a folder, which
  // go through `list` and `status`.
  // The defaults ask for the status and the bytes in two calls: a test that
  // changes a file between the two needs FaultyFileSystem, whose reads with
  // status open the file once as the real file system does.
  explicit ForwardingFileSystem(std::shared_ptr<FileSystem> target = FileSystem::posix())
      : target_(std::move(target)) {}

  std::optional<EntryStatus> status(const std::string& path) override { return target_->status(path); }
  std::optional<EntryStatus> linkStatus(const std::string& path) override {
    return target_->linkStatus(path);
  }
  std::optional<std::string> readLink(const std::string& path) override { return target_->readLink(path); }
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    return target_->readRegularFile(path, maxBytes);
  }
  std::string readFile(const std::string& path) override { return target_->readFile(path); }
  std::vector<DirectoryEntry> list(const std::string& directory) override { return target_->list(directory); }
  std::unique_ptr<NewFile> createNew(const std::string& path) override { return target_->createNew(path); }
  void flushDirectory(const std::string& directory) override { target_->flushDirectory(directory); }
  void createDirectory(const std::string& path) override { target_->createDirectory(path); }
  void renameNoReplace(const std::string& from, const std::string& to) override {
    target_->renameNoReplace(from, to);
  }
  void renameReplacing(const std::string& from, const std::string& to) override {
    target_->renameReplacing(from, to);
  }
  void link(const std::string& from, const std::string& to) override { target_->link(from, to); }
  bool remove(const std::string& path) override { return target_->remove(path); }
  bool removeEmptyDirectory(const std::string& path) override { return target_->removeEmptyDirectory(path); }
  std::unique_ptr<HeldFileLock> tryLockFile(const std::string& path) override {
    return target_->tryLockFile(path);
  }
  std::string resolvedPath(const std::string& path) override { return target_->resolvedPath(path); }
  std::unique_ptr<FolderWatch> watchFolders() override { return target_->watchFolders(); }
  void flushFileSystem(const std::string& directory) override { target_->flushFileSystem(directory); }
  void flushExistingFile(const std::string& path) override { target_->flushExistingFile(path); }
  std::int64_t currentTimeMicros() override { return target_->currentTimeMicros(); }
  std::int64_t timestampGranularityMicros() override { return target_->timestampGranularityMicros(); }

 protected:
  FileSystem& target() { return *target_; }

 private:
  std::shared_ptr<FileSystem> target_;
};

// Lists every folder newest name first (descending): an order a device may
// give, so that a caller relying on the listing's order shows it.
class DescendingListing final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::vector<DirectoryEntry> list(const std::string& directory) override {
    std::vector<DirectoryEntry> entries = target().list(directory);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name > b.name; });
    return entries;
  }
};

// The real file system, except that every regular file below `claimed`
// reports `bytes` as its size to a status without following links, which is
// what the seam's capped reading judges a file by before reading it: a
// file of any size to a reader's limit, without writing it.
class ClaimedSizes final : public ForwardingFileSystem {
 public:
  ClaimedSizes(std::string claimed, std::size_t bytes) : claimed_(std::move(claimed)), bytes_(bytes) {}

  std::optional<EntryStatus> linkStatus(const std::string& path) override {
    std::optional<EntryStatus> status = target().linkStatus(path);
    if (status && status->type == EntryType::regularFile && path.starts_with(claimed_))
      status->size = static_cast<std::int64_t>(bytes_);
    return status;
  }

 private:
  std::string claimed_;
  std::size_t bytes_;
};

// Stamps files as a file system with coarse timestamps does: every
// modification time is rounded down to a multiple of `granularityMicros`, so
// that a file rewritten within one tick keeps its time, and that is the
// granularity it reports.
class CoarseTimestamps final : public ForwardingFileSystem {
 public:
  explicit CoarseTimestamps(std::int64_t granularityMicros,
                            std::shared_ptr<FileSystem> target = FileSystem::posix())
      : ForwardingFileSystem(std::move(target)), granularity_(granularityMicros) {}
  std::optional<EntryStatus> status(const std::string& path) override {
    return coarse(target().status(path));
  }
  std::optional<EntryStatus> linkStatus(const std::string& path) override {
    return coarse(target().linkStatus(path));
  }
  std::int64_t timestampGranularityMicros() override { return granularity_; }

 private:
  std::optional<EntryStatus> coarse(std::optional<EntryStatus> status) const {
    if (status) status->modifiedMicros -= status->modifiedMicros % granularity_;
    return status;
  }
  std::int64_t granularity_;
};

// A clock an hour ahead of the target's: every file looks written long before
// it is read, so its size and modification time vouch for it at once. For
// tests that open a vault straight after writing it and mean its files to be
// trusted by their status, as a later open in use would.
class SettledTimestamps final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::int64_t currentTimeMicros() override { return target().currentTimeMicros() + kAhead; }

 private:
  static constexpr std::int64_t kAhead = std::int64_t{3'600} * 1'000'000;
};

}  // namespace vardle::testkit
