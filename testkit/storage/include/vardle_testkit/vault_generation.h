#pragma once

// Whole vaults written through the real vault writer, for development,
// benchmarks and tests that need a vault with a history.
//
// A generated vault starts like every vault (settings and task inbox), gets
// its documents in creating saves of a batch each, and then a series of edit
// saves: each changes one or a few blocks of one or a few documents (so the
// writer stores deltas while a document's chain stays short, snapshots
// otherwise) and now and then adds a new document. Documents are ordinary
// working notes, meeting notes and documents made from the built-in
// blueprints, with tasks, lists and tables.
//
// The content and the order of saves follow from the seed alone. With
// `fixedSources` the writer's clock and ids follow from it too, so the same
// options give a byte-identical vault.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"

namespace vardle::testkit {

// Writer sources that follow from the seed: a clock that starts at
// 2026-01-05T08:00:00Z and advances one second each time it is read, and
// version-4 ids from a seeded generator.
VaultWriter::Sources seededSources(std::uint64_t seed);

struct GenerationProgress {
  std::int64_t savesDone = 0;
  std::int64_t savesTotal = 0;
  std::int64_t documents = 0;  // generated documents in the vault so far
};

struct VaultGenerationOptions {
  // The vault folder to create (must not exist) and the per-device folder
  // the writer binds to it.
  std::string vaultDirectory;
  std::string localDirectory;

  // Documents written by the creating saves, at most `documentsPerSave` in
  // each (every save is one transaction file).
  std::int64_t documents = 200;
  std::int64_t documentsPerSave = 100;
  // Saves after the creating ones.
  std::int64_t editSaves = 100;
  // An edit save changes 1 to this many documents, 1 to `maxBlocksPerEdit`
  // blocks of each, and with `newDocumentPercent` chance also adds one or
  // two new documents.
  int maxDocumentsPerEdit = 2;
  int maxBlocksPerEdit = 3;
  int newDocumentPercent = 20;
  // Blocks of a new document (the blueprint-made ones have their own).
  int minBlocks = 4;
  int maxBlocks = 60;

  std::uint64_t seed = 1;
  // Seeded clock and ids (`seededSources`) instead of the system clock and
  // random ids.
  bool fixedSources = false;

  // Called with the writer's sources (which already hold a graph memo) before
  // the vault is created, for what a caller attaches to the writer (commit
  // timing, step hooks).
  std::function<void(VaultWriter::Sources&)> prepareSources;
  // Called after every save.
  std::function<void(const GenerationProgress&)> onSave;
};

struct GeneratedVault {
  std::string vaultId;
  std::string replicaId;
  // Every generated document in order of creation; the task inbox of the
  // new vault is not among them.
  std::vector<std::string> documentIds;
  std::int64_t creatingSaves = 0;
  std::int64_t editSaves = 0;
  // Blocks changed, added or removed by the edit saves.
  std::int64_t editedBlocks = 0;
};

// Creates the vault. ArgumentError "Invalid vault generation options" for a
// negative count, a batch size below 1, an empty folder name, or limits that
// leave nothing to pick (a maximum below 1 or below its minimum, a percentage
// outside 0..100). The writer's failures propagate; what was written until
// then stays.
GeneratedVault generateVault(const VaultGenerationOptions& options);

// A document as this machine last wrote it: the state and revision its
// materialized copy shows. An edit starts from the state and expects the
// revision as the document's head.
struct CurrentDocument {
  Json state;
  std::string headRevisionHash;
};

// Reads the materialized copy of `documentId`; the strict reader's failures
// propagate, FormatError "Materialized copy shows no single head" for a copy
// of a document in conflict.
CurrentDocument readCurrentDocument(const std::string& vaultDirectory, std::string_view documentId);

// The document with `blockCount` edits as a person makes them: a run's text
// rewritten, a task ticked off or reopened, a paragraph inserted or one
// removed. Values come from `rng`; the state's envelope is left alone (the
// commit sets `updatedAt`).
Json editBlocks(const Json& document, int blockCount, Rng& rng);

}  // namespace vardle::testkit
