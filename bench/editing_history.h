#pragma once

// Document histories as editing makes them, for the benchmarks of large
// vaults: each document starts with a snapshot and gets a number of edits,
// mostly document deltas with a fresh snapshot every few edits. Everything
// follows from the vault's seed and `rngSeed`.

#include <functional>
#include <string>

#include "vardle_domain/json.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle::bench_support {

// The large vault the storage benchmarks share: 10,000 documents with ten
// transactions each.
inline constexpr int kDocuments = 10'000;
inline constexpr int kEditsPerDocument = 9;
inline constexpr int kSnapshotEvery = 4;

// The `updatedAt` of the n-th edit of every document.
inline std::string editInstant(int edit) {
  return "2026-03-" + std::string(edit < 10 ? "0" : "") + std::to_string(edit) + "T10:00:00.000Z";
}

// Commits `documents` documents of 4 to 40 blocks with `edits` edits each to
// `vault`, one transaction per save; `finished` receives each document's last
// revision and state.
inline void writeEditingHistory(
    testkit::VaultFolder& vault, int documents, int edits, int snapshotEvery, std::uint64_t rngSeed,
    const std::function<void(const Json& revision, const Json& state)>& finished = {}) {
  testkit::Rng rng(rngSeed);
  for (int d = 0; d < documents; ++d) {
    Json state = vault.newDocument(rng.between(4, 40));
    Json revision = testkit::snapshotRevision(state, {}, vault.author());
    vault.commit({revision}, "create_document");
    for (int edit = 1; edit <= edits; ++edit) {
      Json next = state;
      next.mutableObject().set("updatedAt", editInstant(edit));
      const std::string parent = revision["revisionHash"].asString();
      revision = edit % snapshotEvery == 0 ? testkit::snapshotRevision(next, {parent}, vault.author())
                                           : testkit::deltaRevision(parent, state, next, vault.author());
      vault.commit({revision});
      state = next;
    }
    if (finished) finished(revision, state);
  }
}

}  // namespace vardle::bench_support
