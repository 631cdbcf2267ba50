/*
 * Counts, per cache folder, the holds still outstanding and lets callers wait until a folder has
 * none. Taking a hold raises the folder's count, and its deleter lowers it through release(),
 * which wakes the waiters. One mutex guards the counts.
 */
#include "vardle_storage/cache/cache_folder_writes.h"

#include <filesystem>

namespace vardle {
namespace {

// Spellings share a count only if they normalise alike: "/a/./b/" and "/a/b" both give "/a/b",
// while "/" stays. The disk is not consulted, so a symlink keeps its own key.
std::string keyOf(const std::string& folder) {
  std::string key = std::filesystem::path(folder).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/')
    key.pop_back();
  return key;
}

}  // namespace

CacheFolderWrites& CacheFolderWrites::process() {
  // Never destroyed: a hold that a job still owns at the program's end
  // releases into it.
  static CacheFolderWrites* const writes = new CacheFolderWrites();
  return *writes;
}

CacheFolderWrites::Hold CacheFolderWrites::hold(const std::string& folder) {
  std::string key = keyOf(folder);
  {
    const std::lock_guard lock(mutex_);
    ++pending_[key];
  }
  return Hold(nullptr, [this, key = std::move(key)](void*) { release(key); });
}

bool CacheFolderWrites::awaitSettled(const std::string& folder, std::chrono::milliseconds limit) {
  const std::string key = keyOf(folder);
  std::unique_lock lock(mutex_);
  return settled_.wait_for(lock, limit, [&] { return !pending_.contains(key); });
}

// The limit is checked only after a slice has timed out and `between` has run, so even a zero
// limit waits one slice.
bool CacheFolderWrites::awaitSettledInSlices(const std::string& folder, worker::Duration limit,
                                             const worker::Clock& clock,
                                             const std::function<void()>& between) {
  const worker::TimePoint started = clock.now();
  while (!awaitSettled(folder, kSettleSlice)) {
    if (between) between();
    if (clock.now() - started >= limit) return false;
  }
  return true;
}

std::size_t CacheFolderWrites::pending(const std::string& folder) const {
  const std::lock_guard lock(mutex_);
  const auto found = pending_.find(keyOf(folder));
  return found == pending_.end() ? 0 : found->second;
}

void CacheFolderWrites::release(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto found = pending_.find(key);
  if (found == pending_.end()) return;
  if (--found->second == 0) {
    // Waiters test for the key's absence, so a zero count must not stay in the map.
    pending_.erase(found);
    settled_.notify_all();
  }
}

}  // namespace vardle
