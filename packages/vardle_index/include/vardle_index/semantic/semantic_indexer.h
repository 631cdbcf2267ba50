#pragma once

// Keeping a vault's vector store in step with its revision graph.
//
// `syncSemanticIndex` finds every object whose heads changed since the store
// last saw it, cuts each changed live document into passages, embeds only
// the passages whose text changed, stores the document's passages under its
// new revision key, marks every other changed object as having nothing to
// embed (-1) and drops the objects that left the vault.
//
// The run, in stages:
// 1. The store's known revisions; the cutoff = the clock's wall time minus
//    7 days as stored-timestamp text (iso8601::writeUtc).
// 2. The graph's ids in bulk order: an id without heads is skipped; every
//    other id is present, and changed unless the store knows it under its
//    revision key. A changed id whose first head was authored at or after
//    the cutoff (compared as text) is recent.
// 3. Known ids that are not present are removed in one transaction.
// 4. The work list: the recent ids, then the other changed ids, each in bulk
//    order. For each, in order: stop when `limit` documents were stored;
//    with a cancel token, VaultError(cancelled) while its marker exists, and
//    once 200 ms of work passed since the last look, a pause of 200 ms while
//    the token reports the user busy. The id counts as handled. A live
//    document (kind "document", `deletedAt` null) with one head is chunked,
//    its state released, and its passages stored in one transaction, the
//    vectors of passages whose chunk id and source hash are stored already
//    kept, the others embedded in one call; then `progress` (handled, total)
//    and `yield` run. Anything else (another kind, a deleted document,
//    several heads) is marked -1 under its revision key.
// 5. The thread's read window of the graph is released; the report.
//
// A document that cannot be cut into passages (an unknown run kind written
// by a newer version, a missing block: the chunker's vardle::Error) is marked
// -1 like an object without text, reported to `skipped`, and the run goes
// on: one bad document never keeps the documents after it from being
// embedded. Every other failure (embedding, the store, a state that cannot
// be loaded, cancellation) ends the run; what was stored before stays stored,
// nothing of the failing document is.
//
// Threads: the caller's; the graph, the store and the embedder are used on
// it only. `yield` and `pause` are where other work of the caller's thread
// may run (the semantic worker answers searches there); they run between
// documents, never inside a store transaction or an embedding call.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_index/semantic/chunker.h"
#include "vardle_index/semantic/text_embedder.h"
#include "vardle_index/semantic/vector_index.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_worker/clock.h"

namespace vardle::semantic {

struct SemanticSyncReport {
  // Documents whose passages were stored in this run.
  std::size_t embeddedDocuments = 0;
  // Work-list entries the run did not get to (0 after a complete run).
  std::size_t remaining = 0;
  // Every present object with one head whose stored row has passages or
  // none (not -1) under its current revision key: id to that key.
  RevisionMap indexed;
};

namespace semantic_indexer {

// How far back a change counts as recent.
inline constexpr std::chrono::seconds kRecencyWindow{604800};
// Work between two looks at the busy marker, and the pause while busy.
inline constexpr std::chrono::milliseconds kBusyCheckInterval{200};
inline constexpr std::chrono::milliseconds kBusyPause{200};

struct SyncOptions {
  // Cancellation and the user's activity; none for a run that cannot be
  // cancelled or slowed down.
  std::optional<CancelToken> cancel;
  // The most documents to store in this run; none for no cap.
  std::optional<std::size_t> limit;
  // After each stored document: (handled so far, entries in the work list).
  std::function<void(std::size_t handled, std::size_t total)> progress;
  // After each stored document (after `progress`): once, other work may run.
  std::function<void()> yield;
  // Waits `span` (the busy pause). Empty: the thread sleeps.
  std::function<void(worker::Duration span)> pause;
  // Cuts a live document into passages; empty: chunker::chunkDocument.
  std::function<std::vector<SemanticChunk>(std::string_view documentId, const Json& state)> chunk;
  // A document left without passages because it could not be cut into any.
  std::function<void(std::string_view documentId, const std::exception& failure)> skipped;
  // The wall time of the cutoff and the steady time of the busy checks.
  std::shared_ptr<const worker::Clock> clock = worker::systemClock();
};

// The revision hashes of the heads, sorted as text and joined with ",".
std::string revisionKey(const std::vector<RevisionStatePtr>& heads);

SemanticSyncReport syncSemanticIndex(TextEmbedder& embedder, const VaultGraph& graph, VectorIndex& store,
                                     const SyncOptions& options);

}  // namespace semantic_indexer
}  // namespace vardle::semantic
