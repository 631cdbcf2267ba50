/*
 * Passes file system calls through to a wrapped one, except that flushes aimed at one folder tree
 * do nothing. The path given to a call decides: new files made in the tree come back in a shell
 * whose flush is empty, and flushes of folders and existing files there return at once. Skipped
 * flushes are not recorded anywhere, so the second step walks the finished tree instead of
 * replaying them. A writer therefore finishes and closes its files first, then has the tree made
 * durable, and only then relies on it.
 */
#include "maintenance/deferred_flushes.h"

#include <utility>

#include "maintenance/maintenance_files.h"

namespace vardle::maintenance {
namespace {

// Compares text only, and the separator check keeps siblings out: for the tree "/v/new",
// "/v/new/a" has '/' at index 6 and matches, while "/v/newer" has 'e' there and does not. A path
// spelled another way, such as "/v/./new/a", does not match either, so its flush is carried out as
// usual.
bool inTree(const std::string& tree, const std::string& path) {
  return path == tree ||
         (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 && path[tree.size()] == '/');
}

// A new file whose flush waits for the tree's.
class UnflushedNewFile final : public NewFile {
 public:
  explicit UnflushedNewFile(std::unique_ptr<NewFile> file) : file_(std::move(file)) {}
  void write(std::string_view bytes) override { file_->write(bytes); }
  // Succeeds without doing anything, so writers that flush before closing need no special case;
  // the bytes still wait for flushFileSystem.
  void flush() override {}
  void close() override { file_->close(); }

 private:
  std::unique_ptr<NewFile> file_;
};

class DeferredFlushes final : public FileSystem {
 public:
  DeferredFlushes(SharedFileSystem files, std::string folder)
      : files_(std::move(files)), tree_(std::move(folder)) {}

  std::optional<EntryStatus> status(const std::string& path) override { return files_->status(path); }
  std::optional<EntryStatus> linkStatus(const std::string& path) override { return files_->linkStatus(path); }
  std::optional<std::string> readLink(const std::string& path) override { return files_->readLink(path); }
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    return files_->readRegularFile(path, maxBytes);
  }
  CappedFileRead readCappedRegularFile(const std::string& path, std::size_t maxBytes) override {
    return files_->readCappedRegularFile(path, maxBytes);
  }
  CappedFileBytes readCappedRegularFileBytes(const std::string& path, std::size_t maxBytes) override {
    return files_->readCappedRegularFileBytes(path, maxBytes);
  }
  std::optional<EntryStatus> readRegularFileWithStatus(const std::string& path, std::size_t maxBytes,
                                                       std::string& bytes) override {
    return files_->readRegularFileWithStatus(path, maxBytes, bytes);
  }
  bool readRegularFileInChunks(const std::string& path, std::size_t chunkBytes,
                               const std::function<void(std::string_view chunk)>& chunk) override {
    return files_->readRegularFileInChunks(path, chunkBytes, chunk);
  }
  std::string readFile(const std::string& path) override { return files_->readFile(path); }
  std::vector<DirectoryEntry> list(const std::string& directory) override { return files_->list(directory); }
  void listNames(const std::string& directory, FolderNames& into) override {
    files_->listNames(directory, into);
  }
  void statusesIn(const std::string& directory, std::span<const std::string_view> names,
                  std::vector<std::optional<EntryStatus>>& into) override {
    files_->statusesIn(directory, names, into);
  }
  std::unique_ptr<NewFile> createNew(const std::string& path) override {
    std::unique_ptr<NewFile> file = files_->createNew(path);
    // The choice is made once, from the path at creation: a file renamed out of the tree while
    // still open keeps its empty flush.
    if (!inTree(tree_, path)) return file;
    return std::make_unique<UnflushedNewFile>(std::move(file));
  }
  void flushDirectory(const std::string& directory) override {
    // The root itself counts as in the tree, but its parent does not, so flushing the parent to
    // make the root's own name durable still takes effect.
    if (!inTree(tree_, directory)) files_->flushDirectory(directory);
  }
  void createDirectory(const std::string& path) override { files_->createDirectory(path); }
  void renameNoReplace(const std::string& from, const std::string& to) override {
    files_->renameNoReplace(from, to);
  }
  void renameReplacing(const std::string& from, const std::string& to) override {
    files_->renameReplacing(from, to);
  }
  void link(const std::string& from, const std::string& to) override { files_->link(from, to); }
  bool remove(const std::string& path) override { return files_->remove(path); }
  bool removeEmptyDirectory(const std::string& path) override { return files_->removeEmptyDirectory(path); }
  std::unique_ptr<HeldFileLock> tryLockFile(const std::string& path) override {
    return files_->tryLockFile(path);
  }
  std::string resolvedPath(const std::string& path) override { return files_->resolvedPath(path); }
  std::unique_ptr<FolderWatch> watchFolders() override { return files_->watchFolders(); }
  // Forwarded even for a folder in the tree, because this is the call that brings the contents of
  // the unflushed files to the device.
  void flushFileSystem(const std::string& directory) override { files_->flushFileSystem(directory); }
  void flushExistingFile(const std::string& path) override {
    if (!inTree(tree_, path)) files_->flushExistingFile(path);
  }
  std::int64_t currentTimeMicros() override { return files_->currentTimeMicros(); }
  std::int64_t timestampGranularityMicros() override { return files_->timestampGranularityMicros(); }

 private:
  SharedFileSystem files_;
  std::string tree_;
};

}  // namespace

std::shared_ptr<FileSystem> deferringFlushesBelow(SharedFileSystem files, std::string folder) {
  return std::make_shared<DeferredFlushes>(std::move(files), std::move(folder));
}

// Pass the wrapped file system here: the deferring wrapper would drop each folder flush that
// reaches its flushDirectory for this same tree.
void makeDurable(FileSystem& files, const std::string& folder) {
  // Needed besides syncTree, which flushes folders but no file contents. If it throws, no folder
  // is flushed and the tree must not be taken as durable.
  files.flushFileSystem(folder);
  syncTree(files, folder);
}

}  // namespace vardle::maintenance
