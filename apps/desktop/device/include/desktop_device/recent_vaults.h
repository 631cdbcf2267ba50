#pragma once

// The vaults this machine opened, newest first, in `recent-vaults.json` of
// the per-device folder: `formatVersion` 1 and `entries`, at most 20, written
// with two-space indentation.
//
// An entry keeps every key of its object, known or not, so keys written by
// other versions survive a rewrite. Its identity is its `path`.
//
// The store caches nothing: every operation reads the file afresh and the
// last writer wins; callers run the operations one after another.
// `RecentVaultUpdates` runs them so off the caller's thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_device/device_clock.h"
#include "desktop_device/executor.h"
#include "desktop_device/serial_chain.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::device {

inline constexpr std::size_t kRecentVaultLimit = 20;
inline constexpr std::string_view kUnsupportedRecentVaultList = "Unsupported recent vault list";

class RecentVault {
 public:
  // `bookmark` null, `lastOpenedAt` from `openedAt`.
  static RecentVault create(std::string displayName, Instant openedAt, std::string path, std::string vaultId);

  // An entry when `value` is an object whose `path`, `vaultId` and
  // `displayName` are strings, whose `bookmark` is missing, null or a
  // string, and whose `lastOpenedAt` is an ISO 8601 date-time; else none.
  static std::optional<RecentVault> tryParse(const vardle::Json& value);

  struct Changes {
    std::optional<std::string> bookmark;
    std::optional<std::string> displayName;
    std::optional<Instant> openedAt;
    std::optional<std::string> path;
  };
  // A copy with the given keys replaced; the vault id never changes.
  RecentVault copyWith(const Changes& changes) const;

  const std::string& path() const;
  const std::string& vaultId() const;
  const std::string& displayName() const;
  std::optional<std::string> bookmark() const;
  Instant lastOpenedAt() const { return lastOpenedAt_; }
  vardle::Json toJson() const { return vardle::Json(object_); }
  // Equal entries hold the same keys with the same values.
  friend bool operator==(const RecentVault& a, const RecentVault& b) {
    return a.lastOpenedAt_ == b.lastOpenedAt_ && a.object_ == b.object_;
  }

 private:
  RecentVault(vardle::JsonObject object, Instant lastOpenedAt)
      : object_(std::move(object)), lastOpenedAt_(lastOpenedAt) {}

  vardle::JsonObject object_;
  Instant lastOpenedAt_;
};

class RecentVaultStore {
 public:
  // `clock` names a damaged file set aside; the file is read and written
  // through `files` (null: the real file system).
  RecentVaultStore(std::string file, std::shared_ptr<const vardle::worker::Clock> clock,
                   std::shared_ptr<vardle::FileSystem> files = nullptr);

  // The entries, newest first (equal times keep file order). Missing file:
  // empty. Malformed JSON or a list that is not `formatVersion` 1 with an
  // `entries` array ("Unsupported recent vault list"): the file is renamed to
  // `<file>.unreadable-<milliseconds since the epoch>`, kept for the user, and
  // the list is empty. Invalid single entries are skipped. A file that cannot
  // be read, or a failed rename, throws FileSystemError.
  std::vector<RecentVault> load() const;
  // The first entry `load` would answer, without its side effects: none for
  // a missing, unreadable, malformed or unsupported file, which stays as it
  // is (the next `load` sets it aside).
  std::optional<RecentVault> peekNewest() const;

  // Writes the first 20 entries (folder created, `.tmp` flushed and renamed
  // onto the file). Failures propagate; the previous file stays intact.
  void save(const std::vector<RecentVault>& entries) const;

  // `entry` first, then every loaded entry with another path; saved and
  // returned (uncut: only the file is cut to 20).
  std::vector<RecentVault> remember(const RecentVault& entry) const;
  // `replacement` in the place of the entry with `old`'s path; another entry
  // with `replacement`'s path is dropped. Saved and returned.
  std::vector<RecentVault> replace(const RecentVault& old, const RecentVault& replacement) const;
  // Every entry with `entry`'s path dropped. Saved and returned.
  std::vector<RecentVault> forget(const RecentVault& entry) const;

  const std::string& file() const { return file_; }

 private:
  std::string file_;
  std::shared_ptr<const vardle::worker::Clock> clock_;
  std::shared_ptr<vardle::FileSystem> files_;
};

// The changes of the list, each read and rewritten (durably, `save`) by one
// step of one chain on `worker`, so that the caller never waits for the
// disk. The steps run one after another in the order they were asked for,
// each on the file the one before it left, so the last one's list is the
// file's; a crash leaves the old file or the new one whole (`save` replaces
// it by rename). Each answer is the new list, as the store's operation
// returns it, settled on `caller` in the order of the steps; a step's
// failure reaches its own answer only, as the store's operation throws it,
// and the steps after it run regardless.
//
// Threads: any; pending steps keep what they need alive.
class RecentVaultUpdates {
 public:
  RecentVaultUpdates(RecentVaultStore store, Executor worker, Executor caller);

  // `remember` of the file's entry for `folder` with `vaultId` (none: a new
  // one named `displayName`), opened at `openedAt`, with `bookmark` when one
  // is given.
  AsyncResult<std::vector<RecentVault>> rememberOpened(std::string folder, std::string vaultId,
                                                       std::string displayName, Instant openedAt,
                                                       std::optional<std::string> bookmark);
  AsyncResult<std::vector<RecentVault>> replace(RecentVault old, RecentVault replacement);
  AsyncResult<std::vector<RecentVault>> forget(RecentVault entry);

  const RecentVaultStore& store() const { return *store_; }

 private:
  AsyncResult<std::vector<RecentVault>> inTurn(std::function<std::vector<RecentVault>()> step);

  std::shared_ptr<const RecentVaultStore> store_;
  Executor caller_;
  SerialChain chain_;
};

}  // namespace qavro::device
