#pragma once

// Vault folders on disk for tests and benchmarks, written file by file
// without the vault writer: the manifest, a genesis transaction like the one
// of a new vault, loose transaction files with real hashes and materialized
// copies. Each file holds the text the vault's writer writes for the same
// record (compact JSON in the record's own member order, not its canonical
// text), so a reader takes the paths it takes in a user's vault. Helpers also
// damage files in the ways a reader has to survive.
//
// Everything is deterministic for a given seed (ids, timestamps), so two
// folders built alike hold the same bytes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_testkit/generators.h"

namespace vardle::testkit {

// An author record of a revision written on a machine.
Json replicaAuthor(std::string_view replicaId);

// A snapshot revision of `state` with real state and revision hashes;
// `parents` are sorted and made unique. `authoredAt` defaults to the state's
// `updatedAt`.
Json snapshotRevision(const Json& state, std::vector<std::string> parents, const Json& author,
                      std::string_view authoredAt = {});

// A document delta revision turning `baseState` (the state of
// `baseRevisionHash`) into `newState`, with `baseRevisionHash` as its only
// parent unless `parents` are given.
Json deltaRevision(std::string_view baseRevisionHash, const Json& baseState, const Json& newState,
                   const Json& author, std::vector<std::string> parents = {});

// Sets `revisionHash` (or `transactionHash`) to the hash of the record as it
// stands, for tests that change a member and want every hash right again. A
// transaction's revisions keep their own hashes.
Json rehashRevision(Json revision);
Json rehashTransaction(Json tx);

// A transaction of the vault with these revisions (kept as given) and a
// correct hash.
Json makeTransaction(std::string_view vaultId, std::string_view transactionId, std::vector<Json> revisions,
                     std::string_view operationKind = "edit_document");

// The two states of a new vault: workspace settings named "Qavro" and the
// empty task inbox document "Aufgaben-Inbox", with every timestamp `at`.
struct GenesisStates {
  Json settings;
  Json inbox;
};
GenesisStates genesisStates(std::string_view settingsId, std::string_view inboxId, std::string_view at,
                            std::string_view timeZone = "UTC");

// The "create_vault" transaction: one snapshot revision per state (settings
// first), no parents.
Json genesisTransaction(std::string_view vaultId, std::string_view transactionId, const GenesisStates& states,
                        const Json& author, std::string_view at);

// The manifest of a vault whose first transaction is `genesis`.
Json vaultManifestFor(std::string_view vaultId, const Json& genesis, std::string_view settingsObjectId,
                      std::string_view createdAt);

// Writes `value` as canonical JSON text, creating missing folders.
void writeJsonFile(const std::string& path, const Json& value);
// Writes the transaction record `tx` as the vault's writer commits it:
// compact JSON text in the record's own member order, which is not its
// canonical text (so a reader hashes it by writing the record again).
// Creates missing folders.
void writeTransactionFile(const std::string& path, const Json& tx);

// A vault folder built in `directory` (created when missing): manifest
// "workspace.json" and the genesis transaction as a loose file.
class VaultFolder {
 public:
  explicit VaultFolder(std::string directory, std::uint64_t seed = 1);

  const std::string& directory() const noexcept { return directory_; }
  const std::string& vaultId() const noexcept { return vaultId_; }
  const std::string& replicaId() const noexcept { return replicaId_; }
  const Json& author() const noexcept { return author_; }
  const Json& manifest() const noexcept { return manifest_; }
  const Json& genesis() const noexcept { return genesis_; }
  const GenesisStates& genesisStates() const noexcept { return states_; }
  // The revision hashes of the genesis settings and inbox.
  std::string settingsRevisionHash() const;
  std::string inboxRevisionHash() const;

  // "<directory>/revisions/loose/<replicaId>".
  std::string looseDirectory() const;
  // Where `writeTransaction` puts a transaction: its id plus ".json" in the
  // loose folder.
  std::string transactionPath(const Json& tx) const;
  // The path below the vault folder, beginning with "/".
  std::string relativePath(const std::string& path) const;

  // Writes a transaction as it is (hashes untouched), with
  // `writeTransactionFile`; returns its path.
  std::string writeTransaction(const Json& tx) const;
  // Makes a transaction of the revisions with the next id, writes it and
  // returns it.
  Json commit(std::vector<Json> revisions, std::string_view operationKind = "edit_document");
  // Replaces the manifest file with the compact text the writer gives a new
  // vault's manifest.
  void writeManifest(const Json& manifest) const;

  // Deterministic fresh values for new records.
  std::string nextId();
  std::string nextInstant();
  // Moves the clock of `nextInstant` on (instants wrap after 28 days).
  void advanceClock(std::int64_t seconds) { clock_ += seconds; }
  // A valid document with `blockCount` blocks whose timestamps are the next
  // instant.
  Json newDocument(int blockCount);

 private:
  std::string directory_;
  Rng rng_;
  std::string vaultId_;
  std::string replicaId_;
  Json author_;
  GenesisStates states_;
  Json genesis_;
  Json manifest_;
  std::int64_t clock_ = 0;
  std::uint64_t seed_;
  std::uint64_t documents_ = 0;
};

// Writes the materialized copy showing `revision` with its `state` through
// the writer's own materialized_copy::writeCopy (the compact record through
// a temporary file renamed over "<folder>/<objectId>.json", synchronised).
// Throws its "Materialized state differs from revision" when the two do not
// belong together; file-system failures propagate.
void writeCopy(const VaultFolder& vault, const Json& revision, const Json& state);
// The copies of the genesis settings and task inbox, as a new vault has them.
void writeGenesisCopies(const VaultFolder& vault);

// A vault as editing makes it, written file by file into `directory`
// (replaced when present): `documents` documents, each a snapshot followed by
// `edits` edits, mostly document deltas with a fresh snapshot every
// `snapshotEvery`-th edit; one transaction per revision; the materialized
// copy of every object, showing its last revision, as the writer leaves them
// after each commit. A ".complete" marker file is written last, so a caller
// that reuses the folder can tell a whole one from an interrupted one.
void writeEditedVault(const std::string& directory, int documents, int edits, int snapshotEvery,
                      std::uint64_t seed = 42);

// The same editing history committed into `vault`, with documents sized by
// an Rng seeded with `rngSeed`; `finished` (when set) receives each
// document's last revision and state.
void writeEditingHistory(VaultFolder& vault, int documents, int edits, int snapshotEvery,
                         std::uint64_t rngSeed,
                         const std::function<void(const Json& revision, const Json& state)>& finished = {});

// Damage done to files on disk.
// Inverts every bit of the byte at `offset` (ArgumentError beyond the end).
void flipByte(const std::string& path, std::uint64_t offset);
// Cuts the file to `size` bytes.
void truncateFile(const std::string& path, std::uint64_t size);
// Replaces the file by a symbolic link to `target`.
void replaceWithSymlink(const std::string& path, const std::string& target);
// Replaces the file by an empty directory of the same name.
void replaceWithDirectory(const std::string& path);

}  // namespace vardle::testkit
