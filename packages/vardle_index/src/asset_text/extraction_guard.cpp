/*
 * Counts parses that began but did not finish, in one small marker file per document, so that a
 * document which keeps ending the process is given up. The caller takes a `GuardedParseLock` on
 * the folder, asks `beginGuardedParse`, parses, and calls `endGuardedParse` only if the parse
 * finished. A marker left behind holds the number of attempts and counts against its own document
 * and against new ones.
 */
#include "vardle_index/extraction_guard.h"

#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "vardle_domain/errors.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/file_system/directory_durability.h"

namespace vardle::extraction_guard {
namespace {

constexpr std::string_view kMarkerEnding = ".v3";
constexpr std::size_t kMostUnfinishedAttempts = 2;
constexpr std::size_t kMostUnfinishedMarkers = 3;
constexpr std::size_t kLongestMarker = 64;
constexpr auto kLockRetry = std::chrono::milliseconds(50);
constexpr int kLockRetries = 1200;  // a minute

// A marker that is missing, unreadable, too long or not a number counts as 0 attempts.
long long attemptsIn(FileSystem& files, const std::string& marker) {
  std::optional<std::string> content;
  try {
    // Asks for one byte more than allowed, so that a longer file can be told from one of exactly
    // 64 bytes.
    content = files.readRegularFile(marker, kLongestMarker + 1);
  } catch (const FileSystemError&) {
    return 0;
  }
  if (!content || content->size() > kLongestMarker) return 0;
  std::string_view digits = text::trimmed(*content);
  // `from_chars` accepts no plus sign, so "+2" has to lose it to be read as 2.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long attempts = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), attempts);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 0;
  return attempts;
}

std::string folderOf(const std::string& marker) { return marker.substr(0, marker.find_last_of('/')); }

// The count is written to a second file, flushed and then renamed over the marker, so an
// interruption leaves the old count or the new one, not half a number. The ".next" ending keeps
// the staged file out of `unfinishedMarkers`.
void writeMarker(FileSystem& files, const std::string& marker, long long attempts) {
  directory_durability::createDirectoryDurably(files, folderOf(marker));
  const std::string staged = marker + ".next";
  // Clears a staged file that an interrupted write left behind.
  files.remove(staged);
  std::unique_ptr<NewFile> file = files.createNew(staged);
  file->write(std::to_string(attempts));
  file->flush();
  file->close();
  files.renameReplacing(staged, marker);
}

// One mutex per guard folder, for the parses of this process (the file lock
// is per process).
std::mutex& folderMutex(const std::string& folder) {
  static std::mutex registry;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  const std::lock_guard<std::mutex> hold(registry);
  // Entries are not removed and each mutex has its own allocation, so the returned reference stays
  // valid while the map grows.
  std::unique_ptr<std::mutex>& mutex = mutexes[folder];
  if (!mutex) mutex = std::make_unique<std::mutex>();
  return *mutex;
}

}  // namespace

std::string markerFile(const std::string& folder, const std::string& hash) {
  return folder + "/" + hash + std::string(kMarkerEnding);
}

std::size_t unfinishedMarkers(FileSystem& files, const std::string& folder) noexcept {
  try {
    std::size_t count = 0;
    for (const DirectoryEntry& entry : files.list(folder)) {
      const std::string_view name = entry.name;
      if (entry.type == EntryType::regularFile && name.size() >= kMarkerEnding.size() &&
          name.substr(name.size() - kMarkerEnding.size()) == kMarkerEnding)
        ++count;
    }
    return count;
  } catch (...) {
    // A folder that cannot be listed counts as having no markers, so the folder limit then holds
    // nothing back.
    return 0;
  }
}

bool beginGuardedParse(FileSystem& files, const std::string& marker) {
  const long long attempts = attemptsIn(files, marker);
  // The first try finds 0 and writes 1, the second finds 1 and writes 2; if that one does not
  // finish either, the third finds 2 and is refused.
  if (attempts >= static_cast<long long>(kMostUnfinishedAttempts)) return false;
  // The folder limit concerns only documents without a count of their own; one with a single
  // unfinished attempt still gets its second.
  if (attempts == 0 && unfinishedMarkers(files, folderOf(marker)) >= kMostUnfinishedMarkers) return false;
  writeMarker(files, marker, attempts + 1);
  return true;
}

void endGuardedParse(FileSystem& files, const std::string& marker) noexcept {
  try {
    // If the removal fails, the marker stays and the finished parse counts as an unfinished one.
    files.remove(marker);
  } catch (...) {
  }
}

// Members are destroyed in reverse order, so the file lock is released before the mutex lets the
// next thread try for it.
struct GuardedParseLock::Held {
  std::unique_lock<std::mutex> inProcess;
  std::unique_ptr<HeldFileLock> betweenProcesses;
};

GuardedParseLock::GuardedParseLock(FileSystem& files, const std::string& folder)
    : held_(std::make_unique<Held>()) {
  directory_durability::createDirectoryDurably(files, folder);
  // Taken before the file lock, so only one thread of this process at a time polls for the file.
  held_->inProcess = std::unique_lock<std::mutex>(folderMutex(folder));
  const std::string lockFile = folder + "/parse.lock";
  for (int attempt = 0; attempt < kLockRetries && !held_->betweenProcesses; ++attempt) {
    held_->betweenProcesses = files.tryLockFile(lockFile);
    if (!held_->betweenProcesses) std::this_thread::sleep_for(kLockRetry);
  }
}

// Defined here because destroying `held_` needs the complete type `Held`.
GuardedParseLock::~GuardedParseLock() = default;

}  // namespace vardle::extraction_guard
