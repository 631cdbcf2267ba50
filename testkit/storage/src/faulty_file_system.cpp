/*
 * Passes file operations through to a real file system while counting them, and on request fails
 * one, runs an action before one or simulates a power cut. Operations pass through `enter` first,
 * which decides whether they go ahead. Beside the live tree it keeps, by inode number, what would
 * survive a cut: contents recorded when a file is flushed, names recorded when a folder is
 * flushed. A restore empties the root and rebuilds it from those two records, so a file comes back
 * whole only if both its bytes and the folders leading to it were flushed.
 */
#include "vardle_testkit/faulty_file_system.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "vardle_domain/errors.h"

namespace vardle::testkit {
namespace {

namespace fs = std::filesystem;

// Lexical only, so symbolic links stay unresolved. `lexically_normal` keeps a trailing slash,
// which the loop strips: "/tmp/a/../b/" becomes "/tmp/b", while "/" alone stays.
std::string normal(const std::string& path) {
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

const char* operationOf(FaultyFileSystem::Call kind) {
  using Call = FaultyFileSystem::Call;
  switch (kind) {
    case Call::read:
      return "open";
    case Call::status:
      return "lstat";
    case Call::list:
      return "List";
    case Call::create:
      return "Create";
    case Call::write:
      return "Write";
    case Call::flushFile:
      return "File sync";
    case Call::close:
      return "Close";
    case Call::flushDirectory:
      return "Directory sync";
    case Call::makeDirectory:
      return "Directory creation";
    case Call::rename:
      return "Rename";
    case Call::link:
      return "Link";
    case Call::remove:
      return "Remove";
  }
  return "Call";
}

}  // namespace

// Keeps its own copy of the bytes written, so that a flush can record them as durable without
// reading the file back.
class FaultyFileSystem::TrackedFile final : public NewFile {
 public:
  // The file must already exist, since its inode number is looked up here. `path_` is declared
  // before `inode_` and therefore initialised first; swapping the two members would look up an
  // unset path.
  TrackedFile(FaultyFileSystem& owner, std::unique_ptr<NewFile> real, std::string path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)), inode_(owner.inodeOf(path_)) {
    owner_.madeNew(inode_, false);
  }

  void write(std::string_view bytes) override {
    owner_.enter(Call::write, path_);
    real_->write(bytes);
    written_.append(bytes);
  }
  void flush() override {
    owner_.enter(Call::flushFile, path_);
    real_->flush();
    // Reached only when the real flush did not throw, so a failed flush leaves the earlier durable
    // contents in place.
    if (owner_.tracked(path_)) owner_.fileFlushed(inode_, written_);
  }
  void close() override {
    owner_.enter(Call::close, path_);
    real_->close();
  }

 private:
  FaultyFileSystem& owner_;
  std::unique_ptr<NewFile> real_;
  std::string path_;
  std::uint64_t inode_;
  std::string written_;
};

// What already lies below the root counts as durable from the start.
FaultyFileSystem::FaultyFileSystem(std::string root) : root_(normal(root)) {
  rootInode_ = inodeOf(root_);
  snapshot(root_);
}

// `nth` counts from now and from 1: with 3 reads behind it, `nth` 1 plans the failure for read
// number 4.
void FaultyFileSystem::failCall(Call kind, int nth, int errnoValue) {
  std::lock_guard lock(mutex_);
  failures_[kind][calls_[kind] + nth] = errnoValue;
}

void FaultyFileSystem::beforeCall(Call kind, int nth, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actions_[kind][calls_[kind] + nth] = std::move(action);
}

// Lets `calls` more changing calls through and cuts at the one after: with 5 made and `calls` 2,
// the 6th and 7th run and the 8th throws. With 0 the next changing call is cut.
void FaultyFileSystem::cutPowerAfter(int calls) {
  std::lock_guard lock(mutex_);
  cutAfter_ = changing_ + calls;
}

int FaultyFileSystem::changingCalls() const {
  std::lock_guard lock(mutex_);
  return changing_;
}

bool FaultyFileSystem::powerCut() const {
  std::lock_guard lock(mutex_);
  return cut_;
}

// The root folder itself stays, so `rootInode_` still finds its record. The rebuilt files and
// folders are new ones, so the old records are dropped after the rebuild and taken afresh. Call
// counts, planned failures and planned actions carry over.
void FaultyFileSystem::restoreAfterPowerCut() {
  std::lock_guard lock(mutex_);
  for (const auto& entry : fs::directory_iterator(root_))
    fs::remove_all(entry.path());
  rebuild(root_, rootInode_);
  flushedEntries_.clear();
  flushedContents_.clear();
  snapshot(root_);
  cut_ = false;
  cutAfter_.reset();
}

void FaultyFileSystem::enter(Call kind, const std::string& path) {
  std::lock_guard lock(mutex_);
  // After the cut reads fail too, until the restore.
  if (cut_) throw PowerCut{};
  // Relies on the order of the enumerators: the kinds from `create` on are the ones that count as
  // changing.
  if (kind >= Call::create) {
    if (cutAfter_ && changing_ >= *cutAfter_) {
      cut_ = true;
      throw PowerCut{};
    }
    // Counted before a planned failure is looked up, so a changing call that fails on purpose
    // still uses up one of the calls before a cut.
    ++changing_;
  }
  const int call = ++calls_[kind];
  if (const auto acting = actions_.find(kind); acting != actions_.end()) {
    if (const auto action = acting->second.find(call); action != acting->second.end()) {
      // Taken out of the plan before it runs, so it runs once and survives the erase of its entry.
      const std::function<void()> act = std::move(action->second);
      acting->second.erase(action);
      act();
    }
  }
  const auto planned = failures_.find(kind);
  if (planned == failures_.end()) return;
  const auto failure = planned->second.find(call);
  if (failure == planned->second.end()) return;
  const int errnoValue = failure->second;
  // A planned failure strikes once; a retry of the same call goes through. It is thrown before the
  // real operation, which therefore has changed nothing.
  planned->second.erase(failure);
  if (kind == Call::flushDirectory)
    throw FileSystemError("Directory sync failed (" + std::to_string(errnoValue) + ")", "", errnoValue);
  throw FileSystemError::fromErrno(operationOf(kind), path, errnoValue);
}

bool FaultyFileSystem::tracked(const std::string& path) const {
  const std::string text = normal(path);
  // The added slash keeps siblings out: with root "/tmp/vault", "/tmp/vault2/a" is not tracked.
  return text == root_ || text.starts_with(root_ + "/");
}

// Does not follow a symbolic link at the end of the path; 0 stands for a failed lookup.
std::uint64_t FaultyFileSystem::inodeOf(const std::string& path) const {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

FaultyFileSystem::Entries FaultyFileSystem::liveEntries(const std::string& directory) const {
  Entries entries;
  for (const DirectoryEntry& entry : real_->list(directory)) {
    // Links and special files are left out of the records, so a restore does not bring them back.
    if (entry.type != EntryType::regularFile && entry.type != EntryType::directory) continue;
    entries[entry.name] = Entry{entry.type == EntryType::directory, inodeOf(directory + "/" + entry.name)};
  }
  return entries;
}

// Records the whole tree below `directory` as durable, contents included. It reads through
// `real_`, so these reads are neither counted nor failed.
void FaultyFileSystem::snapshot(const std::string& directory) {
  Entries entries = liveEntries(directory);
  for (const auto& [name, entry] : entries) {
    const std::string path = directory + "/" + name;
    if (entry.directory)
      snapshot(path);
    else
      flushedContents_[entry.inode] = real_->readFile(path);
  }
  flushedEntries_[inodeOf(directory)] = std::move(entries);
}

void FaultyFileSystem::rebuild(const std::string& directory, std::uint64_t inode) {
  const auto found = flushedEntries_.find(inode);
  // A folder whose name was flushed in its parent but whose own entries never were comes back
  // empty.
  if (found == flushedEntries_.end()) return;
  for (const auto& [name, entry] : found->second) {
    const std::string path = directory + "/" + name;
    if (entry.directory) {
      fs::create_directory(path);
      rebuild(path, entry.inode);
    } else {
      const auto contents = flushedContents_.find(entry.inode);
      // The file is created even without recorded contents: a flushed name with unflushed bytes
      // comes back as an empty file. Two hard links to one inode come back as separate files with
      // equal contents.
      std::ofstream out(path, std::ios::binary);
      if (contents != flushedContents_.end()) out << contents->second;
    }
  }
}

void FaultyFileSystem::fileFlushed(std::uint64_t inode, std::string contents) {
  std::lock_guard lock(mutex_);
  flushedContents_[inode] = std::move(contents);
}

// A new file or folder may reuse the inode number of a removed one; nothing
// of it is on the device yet.
void FaultyFileSystem::madeNew(std::uint64_t inode, bool directory) {
  std::lock_guard lock(mutex_);
  if (directory) {
    flushedEntries_.erase(inode);
  } else {
    flushedContents_.erase(inode);
  }
}

std::optional<EntryStatus> FaultyFileSystem::status(const std::string& path) {
  enter(Call::status, path);
  return real_->status(path);
}

std::optional<EntryStatus> FaultyFileSystem::linkStatus(const std::string& path) {
  enter(Call::status, path);
  return real_->linkStatus(path);
}

std::optional<std::string> FaultyFileSystem::readLink(const std::string& path) {
  enter(Call::read, path);
  return real_->readLink(path);
}

std::optional<std::string> FaultyFileSystem::readRegularFile(const std::string& path, std::size_t maxBytes) {
  enter(Call::read, path);
  return real_->readRegularFile(path, maxBytes);
}

std::optional<EntryStatus> FaultyFileSystem::readRegularFileWithStatus(const std::string& path,
                                                                       std::size_t maxBytes,
                                                                       std::string& bytes) {
  enter(Call::read, path);
  return real_->readRegularFileWithStatus(path, maxBytes, bytes);
}

bool FaultyFileSystem::readRegularFileInChunks(const std::string& path, std::size_t chunkBytes,
                                               const std::function<void(std::string_view chunk)>& onChunk) {
  enter(Call::read, path);
  return real_->readRegularFileInChunks(path, chunkBytes, onChunk);
}

std::string FaultyFileSystem::readFile(const std::string& path) {
  enter(Call::read, path);
  return real_->readFile(path);
}

std::vector<DirectoryEntry> FaultyFileSystem::list(const std::string& directory) {
  enter(Call::list, directory);
  return real_->list(directory);
}

std::unique_ptr<NewFile> FaultyFileSystem::createNew(const std::string& path) {
  enter(Call::create, path);
  return std::make_unique<TrackedFile>(*this, real_->createNew(path), path);
}

void FaultyFileSystem::flushExistingFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  enter(Call::flushFile, path);
  real_->flushExistingFile(path);
  // No `TrackedFile` is at hand here, so the durable contents are read back from disk.
  if (tracked(path)) fileFlushed(inodeOf(path), real_->readFile(path));
}

void FaultyFileSystem::flushDirectory(const std::string& directory) {
  enter(Call::flushDirectory, directory);
  real_->flushDirectory(directory);
  std::lock_guard lock(mutex_);
  // Records names and inode numbers only, not file contents, and does not descend into subfolders.
  if (tracked(directory)) flushedEntries_[inodeOf(directory)] = liveEntries(normal(directory));
}

// Shares its count with `flushDirectory`, so a failure planned for the nth directory flush can
// strike here.
void FaultyFileSystem::flushFileSystem(const std::string& directory) {
  enter(Call::flushDirectory, directory);
  real_->flushFileSystem(directory);
  std::lock_guard lock(mutex_);
  // Makes everything below the root durable, whichever folder was named.
  snapshot(root_);
}

void FaultyFileSystem::createDirectory(const std::string& path) {
  enter(Call::makeDirectory, path);
  real_->createDirectory(path);
  // Drops any record left under a reused inode number, which would otherwise fill the new folder
  // with old entries on a restore.
  if (tracked(path)) madeNew(inodeOf(path), true);
}

// Renames, links and removals leave the durable records alone: until the folder concerned is
// flushed, a restore brings back its names as last flushed. Contents need no update on a rename,
// being kept by inode number.
void FaultyFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  enter(Call::rename, to);
  real_->renameNoReplace(from, to);
}

void FaultyFileSystem::renameReplacing(const std::string& from, const std::string& to) {
  enter(Call::rename, to);
  real_->renameReplacing(from, to);
}

void FaultyFileSystem::link(const std::string& from, const std::string& to) {
  enter(Call::link, to);
  real_->link(from, to);
}

bool FaultyFileSystem::remove(const std::string& path) {
  enter(Call::remove, path);
  return real_->remove(path);
}

// Returns true when `operation` ended before the cut struck: one making 7 changing calls gives
// false for points 0 to 6 and true for 7. The restore follows in both cases, so unflushed changes
// are lost even after true. Exceptions other than `PowerCut` propagate and skip the restore.
bool runUntilPowerCut(FaultyFileSystem& files, int point, const std::function<void()>& operation) {
  files.cutPowerAfter(point);
  bool finished = true;
  try {
    operation();
  } catch (const PowerCut&) {
    finished = false;
  }
  files.restoreAfterPowerCut();
  return finished;
}

}  // namespace vardle::testkit
