#pragma once

// What the vault code asks of the operating system's file system, as one
// narrow interface: open and read, create a new file and write and flush it,
// flush a folder, make a folder, rename with or without replacing, link,
// remove, status with and without following links, and list a folder.
//
// `FileSystem::posix()` is the real implementation, shared by the whole
// process. Nothing uses it unasked: every operation of the store takes the
// file system it works through from its caller (a reference, or a
// SharedFileSystem in option structs, which is never null), and only the
// program's edges (its wiring, the tools) name the real one. Tests hand the
// writer, the graph open and the strict file reader an implementation that
// fails chosen calls or simulates a power cut
// (vardle_testkit/faulty_file_system.h).
//
// Every failure is a FileSystemError that carries its errno, so that it
// classifies by kind (vault_error::classifyVaultError). The message texts are
// fixed per operation and documented on each.
//
// Threads: implementations are safe to call from several threads at once
// (the graph open reads files on its workers). A FolderWatch belongs to the
// thread that uses it.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vardle {

enum class EntryType { regularFile, directory, symlink, other };

struct EntryStatus {
  EntryType type = EntryType::other;
  std::int64_t size = 0;
  // Modification time in microseconds since the epoch.
  std::int64_t modifiedMicros = 0;
};

struct DirectoryEntry {
  std::string name;
  // The entry itself, links not followed.
  EntryType type = EntryType::other;
};

// The entries of one folder with their names packed into one buffer, so
// that a folder of many files costs one growing buffer rather than a string
// per name. Filled by FileSystem::listNames; a caller that lists many
// folders one after another through one FolderNames reuses its memory.
struct FolderNames {
  struct Entry {
    // Where the entry's name lies in `names`.
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    // The entry itself, links not followed.
    EntryType type = EntryType::other;
  };
  // The names, one after another, with nothing between them.
  std::string names;
  std::vector<Entry> entries;

  std::string_view nameOf(const Entry& entry) const noexcept {
    return std::string_view(names).substr(entry.offset, entry.size);
  }
  void clear() noexcept {
    names.clear();
    entries.clear();
  }
  // Adds an entry named `name` at the end.
  void add(std::string_view name, EntryType type);
};

// What reading a regular file whole under a size cap found.
struct CappedFileRead {
  enum class Outcome {
    // `bytes` holds the whole file.
    read,
    // Nothing is there, or a link, a folder or another non-regular entry.
    notRegular,
    // The file holds more bytes than the cap.
    tooLarge,
  };
  Outcome outcome = Outcome::notRegular;
  std::string bytes;
  // With `read`, the status of the file the bytes came from: the real file
  // system takes it from the opened file, the default before reading, so
  // that it never belongs to a file that replaced the one read. Unset for
  // the other outcomes, and by a file system that cannot tell.
  std::optional<EntryStatus> status;
};

// The bytes of a file held in memory of their own: a string, or a buffer the
// file system set aside for them outside the heap, so that reading a large
// file whole fills memory the system prepared at once rather than heap
// pages cleared first and faulted in one at a time (pages that, after a
// fork, are copied on their first write). Move-only; the bytes stay where
// they are for as long as it lives and their memory is given back when it
// goes.
class FileBytes {
 public:
  // Gives a buffer back: its start and the size it was set aside with.
  using Release = void (*)(char* data, std::size_t capacity) noexcept;
  // Gives back the whole pages among the first `length` bytes of a buffer
  // (its start given), ahead of the rest; the bytes there are gone.
  using GiveBackFront = void (*)(char* data, std::size_t length) noexcept;

  FileBytes() noexcept = default;
  explicit FileBytes(std::string bytes) noexcept : owned_(std::move(bytes)) {}
  // Takes `data` (`capacity` bytes, the first `size` of them the file's),
  // which `release` gives back.
  // With `giveBackFront`, the buffer's front may be given back early
  // (`giveBackBefore`).
  FileBytes(char* data, std::size_t size, std::size_t capacity, Release release,
            GiveBackFront giveBackFront = nullptr) noexcept
      : data_(data), size_(size), capacity_(capacity), release_(release), giveBackFront_(giveBackFront) {}
  FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }
  FileBytes& operator=(FileBytes&& other) noexcept {
    if (this == &other) return *this;
    clear();
    owned_ = std::move(other.owned_);
    other.owned_.clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    release_ = std::exchange(other.release_, nullptr);
    giveBackFront_ = std::exchange(other.giveBackFront_, nullptr);
    return *this;
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { clear(); }

  std::string_view view() const noexcept {
    return data_ != nullptr ? std::string_view(data_, size_) : std::string_view(owned_);
  }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  // The holder's word that it reads none of the first `offset` bytes any
  // more: a buffer set aside outside the heap gives back the whole pages
  // among them (`view` still spans every byte, and reading one of those is
  // undefined); bytes held in a string stay as they are. Const, as the
  // bytes a reader may still read do not change; the holder that says so
  // must be the only one reading there (a record that views a buffer's end
  // while its front is no longer read).
  void giveBackBefore(std::size_t offset) const noexcept {
    if (data_ != nullptr && giveBackFront_ != nullptr) giveBackFront_(data_, std::min(offset, size_));
  }
  // Gives the memory back; no bytes afterwards.
  void clear() noexcept {
    if (data_ != nullptr && release_ != nullptr) release_(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    release_ = nullptr;
    giveBackFront_ = nullptr;
    std::string().swap(owned_);
  }

 private:
  std::string owned_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  Release release_ = nullptr;
  GiveBackFront giveBackFront_ = nullptr;
};

// `CappedFileRead` with the bytes in memory of their own.
struct CappedFileBytes {
  CappedFileRead::Outcome outcome = CappedFileRead::Outcome::notRegular;
  FileBytes bytes;
  std::optional<EntryStatus> status;
};

// A file this process created and is writing. Closing flushes nothing; call
// `flush` first for contents that must survive a power cut. The destructor
// closes a file still open and reports nothing.
class NewFile {
 public:
  virtual ~NewFile() = default;
  // Writes all of `bytes`: "Write failed: <reason> (<path>)".
  virtual void write(std::string_view bytes) = 0;
  // Flushes the contents to the device: "File sync failed: ...".
  virtual void flush() = 0;
  // "Close failed: ...".
  virtual void close() = 0;
};

// Something that happened in a watched folder.
struct FolderEvent {
  // The watched folder, as given to FolderWatch::add.
  std::string folder;
  // The entry in it that was created, written, changed, removed or renamed;
  // empty when the event concerns the folder itself.
  std::string name;
  bool isDirectory = false;
  // The folder itself was removed, moved away or unmounted: its watch has
  // ended and later changes in it go unseen.
  bool folderGone = false;
};

// Change notification for a set of folders, each watched alone (not the
// folders below it). Events are queued from `add` on and handed out by
// `take`; nothing waits.
class FolderWatch {
 public:
  struct Events {
    std::vector<FolderEvent> events;
    // Some events were dropped (the queue overflowed): any watched folder
    // may have changed unseen.
    bool lost = false;
  };

  virtual ~FolderWatch() = default;
  // Watches `folder` (a final link is not followed) from now on; watching it
  // again changes nothing. False when it cannot be watched reliably: it is
  // missing or no folder, the watch limit is reached, or it lies on a file
  // system whose changes by other machines would go unseen (network and
  // user-space file systems).
  virtual bool add(const std::string& folder) = 0;
  // The events since the previous call (or since the first `add`).
  virtual Events take() = 0;
};

// An advisory lock this process holds on an open file. Destroying it closes
// the file, which releases the lock; the file stays.
class HeldFileLock {
 public:
  virtual ~HeldFileLock() = default;
  // False in a child made by fork() after the lock was taken: the child holds
  // none of its parent's locks. The default is true.
  virtual bool heldByThisProcess() const noexcept { return true; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The real file system of the process.
  static const std::shared_ptr<FileSystem>& posix();

  // --- Reading ---------------------------------------------------------------

  // The status of `path`, following links (`status`) or not (`linkStatus`);
  // nullopt when it does not exist (ENOENT, or ENOTDIR on the way).
  // "stat failed: ..." / "lstat failed: ...".
  virtual std::optional<EntryStatus> status(const std::string& path) = 0;
  virtual std::optional<EntryStatus> linkStatus(const std::string& path) = 0;
  // The target text of the symbolic link `path`, never followed; nullopt
  // when `path` is no link or does not exist. "readlink failed: ...".
  virtual std::optional<std::string> readLink(const std::string& path) = 0;

  // Opens `path` without following a final link and without blocking on a
  // FIFO and reads at most `maxBytes` bytes of it; nullopt when the opened
  // entry is not a regular file. "open failed: ...", "fstat failed: ...",
  // "read failed: ...".
  virtual std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) = 0;
  // The whole regular file at `path` when it holds at most `maxBytes` bytes,
  // as linkStatus followed by readRegularFile would find it: `notRegular`
  // when nothing is there (ENOENT, or ENOTDIR on the way), for a final link
  // (never followed) and for anything but a regular file (a FIFO is never
  // waited on); `tooLarge` when the file's size exceeds `maxBytes`, judged
  // before anything is read, or when more bytes than that turn up while
  // reading. "lstat failed: ...", "open failed: ...", "fstat failed: ...",
  // "read failed: ...". The default asks `linkStatus`, then
  // `readRegularFile`; the real file system opens the path at once, takes
  // the status from the opened file and asks for the path's own status only
  // when the open fails for a reason other than a missing entry.
  virtual CappedFileRead readCappedRegularFile(const std::string& path, std::size_t maxBytes);
  // `readCappedRegularFile` with the bytes in memory of their own, for large
  // files that are kept whole while they are read in place (cache files):
  // same outcomes, statuses and messages. The default wraps
  // `readCappedRegularFile`'s string; the real file system reads a file of
  // 1 MiB or more into a buffer outside the heap whose pages the system
  // prepares at once.
  virtual CappedFileBytes readCappedRegularFileBytes(const std::string& path, std::size_t maxBytes);
  // `readRegularFile` into `bytes` (what it held before is replaced), and
  // the status of the file it read, taken before its bytes, so that a cache
  // keyed by status never pairs a newer status with older bytes; the real
  // file system opens the path once and takes the status from the opened
  // file. The buffer's memory is reused: a caller that reads many files one
  // after another through one buffer writes each into memory it touched
  // already rather than into freshly allocated pages. Same results and
  // messages as `readRegularFile`; nullopt (and `bytes` unspecified) for an
  // entry that is not a regular file. The default asks `status`, then
  // `readRegularFile`, and reports an entry that was no regular file at
  // either moment as not regular.
  virtual std::optional<EntryStatus> readRegularFileWithStatus(const std::string& path, std::size_t maxBytes,
                                                               std::string& bytes);
  // Opens `path` as `readRegularFile` does and hands its bytes to `onChunk`
  // in order, in pieces of `chunkBytes` (> 0; the last one shorter, none for
  // an empty file), so that no more than one piece is held at a time. False,
  // before any piece, when the opened entry is not a regular file. Same
  // messages as `readRegularFile`; a failure of `onChunk` propagates and ends
  // the read. The default reads the whole file with `readRegularFile` and
  // hands it out in pieces.
  virtual bool readRegularFileInChunks(const std::string& path, std::size_t chunkBytes,
                                       const std::function<void(std::string_view chunk)>& onChunk);
  // The whole file at `path`, links followed. "Open failed: ...",
  // "Read failed: ...".
  virtual std::string readFile(const std::string& path) = 0;

  // The entries of `directory` (without "." and ".."), in no set order.
  // "List directory failed: ...".
  virtual std::vector<DirectoryEntry> list(const std::string& directory) = 0;
  // The same entries into `into` (what it held before is replaced, its
  // memory reused), in no set order. Same failure and message as `list`;
  // after a failure `into` is unspecified. The default asks `list`; the real
  // file system reads the folder straight into the buffer.
  virtual void listNames(const std::string& directory, FolderNames& into);
  // The status, links followed, of each entry `names[i]` of `directory` into
  // `into[i]` (`into` is resized to the names): as `status` gives it for
  // `directory + "/" + names[i]`, and none where that gives none or fails
  // with a FileSystemError, so that one failing name leaves the others
  // their statuses. Names hold no "/". Throws nothing of its own. The
  // default asks `status` for each path; the real file system opens the
  // folder once and asks relative to it, which spares the kernel the walk
  // along the folder's path for every name (and asks `status` for each path
  // when the folder cannot be opened).
  virtual void statusesIn(const std::string& directory, std::span<const std::string_view> names,
                          std::vector<std::optional<EntryStatus>>& into);

  // --- Writing ---------------------------------------------------------------

  // Creates `path`, which must not exist (EEXIST otherwise), for writing.
  // "Create failed: ...".
  virtual std::unique_ptr<NewFile> createNew(const std::string& path) = 0;
  // Flushes the entries of `directory` to the device. Failures carry the
  // errno and no path: "Directory open for sync failed (<errno>)",
  // "Directory sync failed (<errno>)", "Directory close failed (<errno>)".
  virtual void flushDirectory(const std::string& directory) = 0;
  // Makes the folder `path` (its parent must exist); EEXIST when anything is
  // there. "Directory creation failed: ...".
  virtual void createDirectory(const std::string& path) = 0;
  // Renames `from` to `to` only when nothing is at `to` (EEXIST otherwise),
  // or replacing what is there. "Rename failed: <reason> (<from> -> <to>)",
  // with `to` as the error's path.
  virtual void renameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual void renameReplacing(const std::string& from, const std::string& to) = 0;
  // Adds the name `to` for the file `from`; EEXIST when `to` exists. Same
  // message as the renames.
  virtual void link(const std::string& from, const std::string& to) = 0;
  // Removes the file `path`; false when there was none. "Remove failed: ...".
  virtual bool remove(const std::string& path) = 0;
  // Removes the empty folder `path`; false when there was none. "Remove
  // directory failed: ...". The default is the real file system's.
  virtual bool removeEmptyDirectory(const std::string& path);

  // --- Locks and names ---------------------------------------------------------

  // Opens `path` for appending, creating it empty when missing (nothing is
  // ever written to it), and takes an exclusive advisory lock over the whole
  // file, growth included, without waiting. Null, with the file closed again,
  // when another process holds a lock on it. "Open writer lock failed: ...",
  // "Lock writer lock failed: ...". The default is the real file system's.
  virtual std::unique_ptr<HeldFileLock> tryLockFile(const std::string& path);
  // `path` with every symbolic link, "." and ".." resolved. "Resolve
  // directory failed: ...". The default is the real file system's.
  virtual std::string resolvedPath(const std::string& path);

  // --- Change notification ---------------------------------------------------

  // A new, empty change notification for folders of this file system, or
  // null when it offers none (the default): callers then find changes by
  // listing and reading statuses.
  virtual std::unique_ptr<FolderWatch> watchFolders();

  // Flushes the contents of every file and every folder entry of the file
  // system that holds `directory` to the device: one call where many new
  // files must become durable together. "File system sync failed: ...".
  // The default is the real file system's.
  virtual void flushFileSystem(const std::string& directory);
  // Flushes the contents of the existing file `path` (links followed) to the
  // device, as a file written by someone else (a database engine) needs
  // before it is renamed into place. "File sync failed: ...". The default is
  // the real file system's.
  virtual void flushExistingFile(const std::string& path);

  // --- Timestamps --------------------------------------------------------------

  // The modification time a file written now would get, in microseconds
  // since the epoch. The default is the system clock's.
  virtual std::int64_t currentTimeMicros();
  // How coarse modification times are, in microseconds: a file rewritten less
  // than this after an earlier write may keep the earlier time. The default
  // is the real file system's: the tick of the coarse clock the kernel stamps
  // files with.
  virtual std::int64_t timestampGranularityMicros();
};

// The status of `path` as FileSystem::status or linkStatus give it, but a
// failure other than a missing entry reads "<operation> failed: ...".
std::optional<EntryStatus> inspectEntry(FileSystem& files, const std::string& path, bool followLinks,
                                        const char* operation);

// A file system a caller chose, held shared by the option structs and
// sources that keep it: never null, so that nothing falls back on the real
// file system unasked. There is no empty one (a struct holding one cannot be
// built without naming its file system); building one from a null pointer
// throws std::invalid_argument "File system missing". Copies share the file
// system, and a moved-from one still holds it.
class SharedFileSystem {
 public:
  static constexpr char kMissing[] = "File system missing";

  template <std::derived_from<FileSystem> Implementation>
  SharedFileSystem(std::shared_ptr<Implementation> files)  // NOLINT: converts on purpose
      : files_(std::move(files)) {
    if (!files_) throw std::invalid_argument(kMissing);
  }
  SharedFileSystem(std::nullptr_t) = delete;
  SharedFileSystem(const SharedFileSystem&) = default;
  SharedFileSystem& operator=(const SharedFileSystem&) = default;

  FileSystem& operator*() const noexcept { return *files_; }
  FileSystem* operator->() const noexcept { return files_.get(); }
  const std::shared_ptr<FileSystem>& shared() const noexcept { return files_; }

 private:
  std::shared_ptr<FileSystem> files_;
};

}  // namespace vardle
