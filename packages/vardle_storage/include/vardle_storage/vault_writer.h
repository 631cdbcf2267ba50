#pragma once

// The vault writer: the only component that appends to a vault. One writer
// belongs to one vault folder and one replica (the machine's identity for
// that vault, kept in "replica.json" of the per-device vault folder).
//
// Opening binds the per-device vault folder to the vault on first use and
// keeps that binding afterwards. The caller takes the per-machine writer lock
// (LocalWriterLock) before opening; a writer itself holds no files and no
// lock, so copies of it (handed to one-shot workers) are cheap and carry
// copies of its memos.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vardle_domain/json.h"

namespace vardle {

// Shared caches of graph opens of one vault folder; attached by the vault
// worker.
class VaultGraphMemo;

class VaultWriter {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Where the writer takes the time and fresh ids from. Empty members mean
  // the system clock and random version-4 UUIDs; tests set both to build
  // byte-identical vaults.
  struct Sources {
    std::function<TimePoint()> clock;
    std::function<std::string()> newId;
  };

  // The delta chain that ends at a revision: total payload bytes and number of
  // links, so that a commit can decide between a delta and a full snapshot.
  struct DeltaChain {
    std::int64_t bytes = 0;
    std::int64_t length = 0;
  };

  // SHA-256 (lower-case hex) of a value's canonical JSON and that text's
  // length in UTF-8 bytes.
  struct CanonicalForm {
    std::string hash;
    std::int64_t bytes = 0;
  };

  // At most this many states committed by the writer are kept privately.
  static constexpr std::size_t kRecentStatesLimit = 8;

  // Plain construction with empty memos; touches no file.
  VaultWriter(std::string vaultDirectory, std::string vaultId, std::string replicaId,
              std::string localDirectory, Sources sources = {});

  // The writer of the existing vault in `vaultDirectory`. Reads its manifest
  // (the manifest reader's failures propagate), refuses a vault that requires
  // features this build lacks (FormatError "Vault requires a newer app
  // version"), creates the per-device vault folder durably and reads its
  // "replica.json", or on first use writes one with a fresh replica id.
  // FormatError "Local replica belongs to a different vault" when the file
  // names another vault; "Local replica file is invalid" when it has no
  // lower-case UUID as `replicaId`; the JSON reader's errors when it is not a
  // JSON object.
  static VaultWriter open(const std::string& vaultDirectory, const std::string& localDirectory,
                          Sources sources = {});

  // The current time in the stored timestamp form; one commit takes it once.
  std::string timestamp() const;
  // A fresh lower-case UUID.
  std::string newId() const;

  // The canonical form of `value`, memoised per thread by the identity of the
  // shared value (scalars are computed each time). The memo keeps the values
  // it has seen alive, so an address can never be reused by another value
  // while it is installed; `resetCanonicalMemo` drops it.
  static CanonicalForm canonicalForm(const Json& value);
  static std::string stateHash(const Json& state) { return canonicalForm(state).hash; }
  // Installs an empty memo for this thread. Called at the start of every
  // commit, vault creation and mirror operation, so that nothing hashed by an
  // earlier operation is served again.
  static void resetCanonicalMemo();

  // --- Fields ------------------------------------------------------------

  // The vault folder.
  std::string vaultDirectory;
  // The vault's id, from its manifest.
  std::string vaultId;
  // This machine's replica id, from "replica.json".
  std::string replicaId;
  // The per-device vault folder.
  std::string localDirectory;
  // Null until the vault worker attaches one; passed to every graph open of
  // the writer.
  std::shared_ptr<VaultGraphMemo> memo;

 private:
  Sources sources_;

  // Revision hash -> the delta chain ending there; filled by commits.
  std::unordered_map<std::string, DeltaChain> deltaChains_;
  // Private copies of states this writer committed, by revision hash, oldest
  // first; at most kRecentStatesLimit.
  std::deque<std::pair<std::string, Json>> recentStates_;
  // Object ids whose materialized copy a commit does not check (adopted
  // hand edits).
  std::unordered_set<std::string> mirrorExemptions_;
};

namespace replica_file {

// The compact text of a local replica file: {"vaultId":..,"replicaId":..}.
std::string text(std::string_view vaultId, std::string_view replicaId);

// The replica id that "replica.json" in `localDirectory` gives for the vault
// `vaultId`, or, when there is no such file, a fresh id from `newId` written
// there: through a temporary file whose contents are flushed before it is
// renamed into place, so that a crash never leaves a half-written identity;
// then the folder is synchronised. Failures as for VaultWriter::open.
std::string readOrCreate(const std::string& localDirectory, std::string_view vaultId,
                         const std::function<std::string()>& newId);

}  // namespace replica_file

}  // namespace vardle
