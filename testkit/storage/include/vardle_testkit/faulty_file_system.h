#pragma once

// A file system for tests that breaks on purpose. It works on a real folder
// (`root`) through the real file system and remembers what has been flushed
// there, so that it can
//   - fail the Nth call of one kind with a chosen errno (ENOSPC, EIO, EACCES),
//     throwing what the real file system throws for that errno; and
//   - cut the power after a given number of changing calls: that call and
//     every later one throws PowerCut, and `restoreAfterPowerCut` then puts
//     the folder back as a device would hold it after the cut: file contents
//     not flushed since they were written, and folder entries (new names,
//     renames, removals, new folders) not flushed in their folder, are lost.
//     As on a device, a folder's entries belong to the folder itself, so a
//     renamed folder keeps those flushed before the rename;
//   - act at a chosen moment, as another process would: run an action just
//     before the Nth call of one kind (a file replaced between a status and
//     a read).
//
// Everything below `root` that exists when the file system is made counts as
// flushed. Paths outside `root` are passed through untracked.
//
// Threads: calls are serialised by one lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::testkit {

// Thrown by every call from the power cut on. Not a std::exception, so that
// no handler of the code under test mistakes it for a failure it can handle.
struct PowerCut {};

class FaultyFileSystem final : public FileSystem {
 public:
  // The kinds of call that can be made to fail; the changing kinds are those
  // from `create` on.
  enum class Call {
    read,
    status,
    list,
    create,
    write,
    flushFile,
    close,
    flushDirectory,
    makeDirectory,
    rename,
    link,
    remove
  };

  explicit FaultyFileSystem(std::string root);

  // The `nth` call of `kind` from now on (1 for the next) fails with
  // `errnoValue` and changes nothing.
  void failCall(Call kind, int nth, int errnoValue);
  // `action` runs just before the `nth` call of `kind` from now on (1 for the
  // next) reaches the real file system, on the calling thread and under the
  // lock that serialises the calls.
  void beforeCall(Call kind, int nth, std::function<void()> action);
  // The power is cut before the changing call after the next `calls` ones.
  void cutPowerAfter(int calls);
  // Changing calls made so far.
  int changingCalls() const;
  bool powerCut() const;
  // Rewrites `root` to its flushed state and lets calls through again.
  void restoreAfterPowerCut();

  std::optional<EntryStatus> status(const std::string& path) override;
  std::optional<EntryStatus> linkStatus(const std::string& path) override;
  std::optional<std::string> readLink(const std::string& path) override;
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override;
  // One read call: the real file system opens the file once and takes the
  // status from the opened file, as it does without faults.
  std::optional<EntryStatus> readRegularFileWithStatus(const std::string& path, std::size_t maxBytes,
                                                       std::string& bytes) override;
  // One read call, made when the file is opened; the pieces follow uncounted.
  bool readRegularFileInChunks(const std::string& path, std::size_t chunkBytes,
                               const std::function<void(std::string_view chunk)>& onChunk) override;
  std::string readFile(const std::string& path) override;
  std::vector<DirectoryEntry> list(const std::string& directory) override;
  // `listNames` and `statusesIn` are the defaults, which ask `list` once and
  // `status` once per name: a failure chosen for those calls reaches them.
  std::unique_ptr<NewFile> createNew(const std::string& path) override;
  void flushDirectory(const std::string& directory) override;
  // Counts as a folder flush; afterwards everything below `root` is flushed.
  void flushFileSystem(const std::string& directory) override;
  // A file flush (`Call::flushFile`): afterwards the file's contents are flushed.
  void flushExistingFile(const std::string& path) override;
  void createDirectory(const std::string& path) override;
  void renameNoReplace(const std::string& from, const std::string& to) override;
  void renameReplacing(const std::string& from, const std::string& to) override;
  void link(const std::string& from, const std::string& to) override;
  bool remove(const std::string& path) override;

 private:
  class TrackedFile;
  struct Entry {
    bool directory = false;
    std::uint64_t inode = 0;
  };
  using Entries = std::map<std::string, Entry>;

  // Counts the call, and throws when it is to fail or the power is cut.
  void enter(Call kind, const std::string& path);
  bool tracked(const std::string& path) const;
  std::uint64_t inodeOf(const std::string& path) const;
  Entries liveEntries(const std::string& directory) const;
  void snapshot(const std::string& directory);
  void rebuild(const std::string& directory, std::uint64_t inode);
  void fileFlushed(std::uint64_t inode, std::string contents);
  void madeNew(std::uint64_t inode, bool directory);

  std::string root_;
  std::shared_ptr<FileSystem> real_ = FileSystem::posix();
  mutable std::recursive_mutex mutex_;
  std::map<Call, int> calls_;
  std::map<Call, std::map<int, int>> failures_;
  std::map<Call, std::map<int, std::function<void()>>> actions_;
  int changing_ = 0;
  std::optional<int> cutAfter_;
  bool cut_ = false;
  // What the device holds: a folder's inode to its flushed entries (a renamed
  // folder keeps them), and a file's inode to its flushed contents.
  std::uint64_t rootInode_ = 0;
  std::map<std::uint64_t, Entries> flushedEntries_;
  std::map<std::uint64_t, std::string> flushedContents_;
};

// Runs `operation` with the power cut before changing call `point` + 1 and
// then restores the folder as the device holds it; true when the operation
// returned before the cut (the folder is then restored all the same).
bool runUntilPowerCut(FaultyFileSystem& files, int point, const std::function<void()>& operation);

}  // namespace vardle::testkit
