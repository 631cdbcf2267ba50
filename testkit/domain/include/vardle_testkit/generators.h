#pragma once

// Realistic, deterministic vault data for tests and benchmarks.
//
// Every generator is a pure function of its arguments: the same seed gives the
// same value byte for byte on every machine and every run (own PRNG, fixed
// word lists, timestamps derived from the seed). Generated aggregates satisfy
// the contract schema and the aggregate rules (one block tree, lower-case
// UUIDs, tables of rows of cells, real calendar dates, unique reference ids).
//
// Stored records (revisions, transactions, ...) carry the hashes that a
// record can check by itself: `stateHash` of a snapshot revision or a
// materialized copy, `revisionHash` and `transactionHash`. Digests that point
// at records which are not generated (`parents`, `baseRevisionHash`, head and
// genesis hashes, pack entries, the state hash of a delta) are seeded digests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::testkit {

// splitmix64: tiny, fast and identical everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) noexcept : state_(seed) {}
  std::uint64_t next() noexcept;
  // Uniform in [0, bound); bound must be > 0.
  std::uint64_t below(std::uint64_t bound) noexcept;
  // Uniform in [low, high].
  int between(int low, int high) noexcept;
  // True with the given probability in percent.
  bool chance(int percent) noexcept;

  // A lower-case version-4 UUID text.
  std::string uuid();
  // 64 lower-case hex digits.
  std::string digest();
  // A UTC instant "yyyy-mm-ddThh:mm:ss.mmmZ" in 2025-2026.
  std::string instant();
  // A calendar date "yyyy-mm-dd" in 2025-2027.
  std::string date();
  // A sentence of 3 to 12 words from the documents' word list, ending in
  // ". " or "? ".
  std::string sentence();

 private:
  std::uint64_t state_;
};

// The ten aggregate kinds of the contract, in contract order.
const std::vector<std::string_view>& aggregateKinds();

// A complete `document` aggregate with exactly `blockCount` blocks (at least
// 1): headings, paragraphs with marked runs, links and references, nested
// bullet and numbered lists, tasks with dates, reminders and recurrence, a
// table, code, quotes, callouts, dividers, images, attachments, embeds and
// web cards, in the proportions of an ordinary working note.
Json documentState(int blockCount, std::uint64_t seed);

// Like `documentState`, as a meeting note with participants and a time.
Json meetingNoteState(int blockCount, std::uint64_t seed);

// The `data` member of a document with `blockCount` blocks (also used as a
// template blueprint).
Json documentData(int blockCount, std::uint64_t seed);

// One aggregate of the given kind (one of `aggregateKinds()`); a document has
// a few dozen blocks. ArgumentError for an unknown kind.
Json aggregate(std::string_view kind, std::uint64_t seed);

// Stored records. `state` arguments are aggregates (for instance from
// `aggregate`); ids and hashes not given are derived from the seed.
Json snapshotPayload(const Json& state);
Json deltaPayload(std::uint64_t seed);
Json revision(const Json& state, std::uint64_t seed, int parentCount = 1);
Json transaction(std::uint64_t seed, int revisionCount = 2);
Json materializedCopy(std::uint64_t seed);
Json vaultManifest(std::uint64_t seed);
Json packIndex(std::uint64_t seed, int entryCount = 3);

}  // namespace vardle::testkit
