#pragma once

// Seeded random vault histories for differential tests of the graph open:
// every way of opening a vault (with a memo, a verified cache, extension, a
// lean graph) must give what a plain cold open of the same folder gives.
//
// A history starts as a `VaultFolder` and grows one random step at a time:
// documents created and edited (snapshots and deltas) by two replicas with
// different replica ids, concurrent edits that leave an object with two
// heads and merges that join them again, documents of the block counts
// where spilling to files changes its mind (0, 29, 30, 199, 200), people
// (whose states lean graphs keep), transactions that edit several objects
// at once, a snapshot whose state hash is wrong, files damaged (a byte flipped,
// cut short, replaced by a folder), a file replaced by another transaction
// under the same id, files touched without change, and loose files moved into
// a revision pack. Histories that ask for it also thin themselves: a real
// thinning run of replica A (its record published, removed files deleted,
// packs rewritten), or a thinning record of replica B that arrives while the
// files it removes are still there. Such runs only thin a complete vault, so
// a history may also be kept sound (no damaged, replaced or wrongly hashed
// files). Every changed file gets a modification time of its own, as
// a real edit at a later moment would, so that status-based caches can tell.
//
// The steps follow from the seed alone.

#include <cstdint>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle::testkit {

class RandomHistory {
 public:
  struct Options {
    // Some steps thin the history (see above).
    bool thinning = false;
    // No step damages, replaces or wrongly hashes a file.
    bool sound = false;
  };

  RandomHistory(const std::string& directory, std::uint64_t seed);
  RandomHistory(const std::string& directory, std::uint64_t seed, Options options);

  const VaultFolder& vault() const noexcept { return vault_; }
  // Takes one random step and returns what it did ("edit", "pack", ...).
  std::string step();

 private:
  struct Document {
    std::string id;
    Json state;
    std::string head;
    bool replicaB = false;
    // The other head a concurrent edit left; empty when there is one.
    std::string otherHead;
  };
  struct LooseFile {
    std::string path;
    Json tx;
  };

  std::string createDocument();
  std::string createPerson();
  std::string editDocument(bool asDelta);
  std::string editSeveral();
  std::string concurrentEdit();
  std::string merge();
  // A new revision of the document: a delta over its head (documents only)
  // or a snapshot; the document's head moves on.
  Json nextRevision(Document& document, bool asDelta, bool replicaB);
  std::string wrongStateHash();
  std::string damageFile();
  std::string replaceFile();
  std::string touchFile();
  std::string packFiles();
  // A thinning run of replica A after both replicas acknowledged; "thin"
  // when it removed history, else "thin:<status>".
  std::string thinHistory();
  // Replica B's thinning record published on its own, its removed files
  // left in place; "foreign_record", or "foreign:<status>" without a plan.
  std::string foreignThinningRecord();
  // Both replicas acknowledge the history as it stands.
  void acknowledgeBoth();
  // Forgets loose files that thinning deleted.
  void dropVanishedFiles();
  history_thinning::ThinningSources thinningSources();
  // The per-device folder of a replica, beside the vault folder.
  std::string localFolder(bool replicaB) const;

  // Writes the transaction into the loose folder of replica A or B.
  Json commit(std::vector<Json> revisions, bool replicaB);
  void write(const std::string& path, const Json& tx);
  // Gives the file a modification time no other step used.
  void stamp(const std::string& path);
  const Json& authorOf(bool replicaB) const { return replicaB ? authorB_ : vault_.author(); }
  std::string loosePath(const Json& tx, bool replicaB) const;

  VaultFolder vault_;
  Options options_;
  Rng rng_;
  std::string replicaB_;
  Json authorB_;
  std::vector<Document> documents_;
  // Intact loose transaction files (genesis excluded), in writing order.
  std::vector<LooseFile> loose_;
  JsonObject validated_;
  std::int64_t stampSeconds_ = 1'700'000'000;
};

}  // namespace vardle::testkit
