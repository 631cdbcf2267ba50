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

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/device_clock.h"
#include "vardle_domain/json.h"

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

 private:
  RecentVault(vardle::JsonObject object, Instant lastOpenedAt)
      : object_(std::move(object)), lastOpenedAt_(lastOpenedAt) {}

  vardle::JsonObject object_;
  Instant lastOpenedAt_;
};

class RecentVaultStore {
 public:
  // `clock` names a damaged file set aside.
  RecentVaultStore(std::string file, std::shared_ptr<const vardle::worker::Clock> clock);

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
};

}  // namespace qavro::device
