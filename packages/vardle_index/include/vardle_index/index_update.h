#pragma once

// Bringing a vault's index up to date after edits without building it anew.
// Two ways, both decline (answer none) whenever they cannot be sure to reach
// what a full build (index_build.h) would write; declining is no failure and
// the caller builds the index in full instead.
//
// In place (`updateSearchIndexInPlace`, the build's `inPlace` road): inside
// the published `search.sqlite` itself, in one write transaction (BEGIN
// IMMEDIATE) taken under the folder's write lock (index_folder_lock.h), so
// readers see the old or the new index and nothing is published afterwards.
//   1. the index's `vault_id` must be the graph's; the alias matcher comes
//      from the per-thread cache (vault_aliases.h) under the stored digest,
//      else from the one stored `alias_definitions` row;
//   2. every extraction record must be of parser version 3;
//   3. the changed objects: with applied transactions recorded and all of
//      them still in the graph, the objects of every graph transaction not
//      applied yet; else the objects whose heads differ from the recorded
//      heads (no recorded heads, or a recorded object without a head now:
//      decline);
//   4. nothing changed: a report with zero counts and no changed ids; more
//      than kMostInPlaceChanges changed: decline; a changed object that is
//      not a document, person, project or topic, or whose heads differ in
//      kind: decline;
//   5. inside the transaction: the old words (bodies of the changed
//      documents' block rows, their titles and the changed entities'
//      names), the new words (the visible text of the blocks reachable from
//      each document's roots, the text indexing writes), the counts before;
//      removal of the changed objects' rows (400 ids per statement); each
//      object again: heads, conflict (counted as skipped, nothing else
//      written), a live document through document_rows.h (one that cannot be
//      indexed is rolled back alone, its heads still recorded, counted as
//      skipped), a live entity through entity_rows.h (likewise); the new
//      applied transactions and their loose files; the counts after; the
//      vocabulary moved by the differences.
// The published file changes only by that committed transaction: a decline
// or a failure leaves it as it was.
//
// Copied (`updateSearchIndexCopy`, the build's `copied` road): only changed
// documents, at most kMostCopiedChanges; the published file is copied with
// SQLite's online backup into `search.next.sqlite` (never byte by byte, so a
// concurrent commit cannot tear the copy), the changed documents removed and
// indexed again there, the graph mirror and the vocabulary rewritten from
// the copy's rows, and SQLite's quick check run; the build publishes the
// copy. A decline or failure deletes the copy.
//
// Failures: only cancellation (VaultError `cancelled`, tested before the
// words are read or the copy made and before every object) and, for
// `updateSearchIndexInPlace`, an index folder in the vault (FileSystemError
// kIndexOutsideVault, empty path) reach the caller; everything else is a
// decline.
//
// Timing: with `IndexUpdateSources::timing`, an in-place update that changed
// something writes one line "index_in_place changed=<n> words=<n> meta=<ms>
// versions=<ms> changed=<ms> words=<ms> vocabBefore=<ms> matcher=<ms>
// rows=<ms> graphTables=<ms> vocabAfter=<ms> commit=<ms>" to the sink.
//
// Threads: the caller's (the vault worker's loop or a build thread); the
// matcher cache is the calling thread's.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_index/document_rows.h"
#include "vardle_index/index_build.h"
#include "vardle_index/pdf_text.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/recovery/cancel_token.h"

namespace vardle::search_index {

inline constexpr std::size_t kMostInPlaceChanges = 2000;
inline constexpr std::size_t kMostCopiedChanges = 500;
inline constexpr std::size_t kIdsPerStatement = 400;
inline constexpr int kIndexedParserVersion = 3;
inline constexpr char kIndexTimingVariable[] = "VD_INDEX_TIMING";

// True when the environment variable VD_INDEX_TIMING is "1".
bool indexTimingRequested();

// Everything outside the process an update reaches.
struct IndexUpdateSources {
  SharedFileSystem files = FileSystem::posix();
  std::shared_ptr<pdf_text::PdfTextProgram> pdf = noPdfProgram();
  PageCaptureText pageCaptures = storedPageCaptures();
  // One line per object left out; may be empty.
  std::function<void(const std::string& line)> log;
  // The in-place timing line and where it goes (standard error when empty).
  bool timing = false;
  std::function<void(const std::string& line)> timingSink;
  // Told each step's name as it begins, for tests that stop an update there:
  // in place "transaction", "words", "object" (each object), "graphTables",
  // "commit"; on the copy "copy", "copied", "object", "graphTables",
  // "check". May be empty.
  std::function<void(std::string_view step)> atStep;
};

// The update sources of a build's sources (timing as the environment asks).
IndexUpdateSources updateSourcesOf(const IndexBuildSources& sources);

// The build's two update roads over `sources`.
IndexBuildRoads indexUpdateRoads(IndexUpdateSources sources);

// The vault worker's update: none for a graph with pending revisions or
// unreadable items, or a missing index folder; the folder (links resolved)
// in the vault fails with kIndexOutsideVault; otherwise `updateInPlace`.
std::optional<IndexBuildReport> updateSearchIndexInPlace(const std::string& vaultPath,
                                                         const std::string& indexFolder,
                                                         const VaultGraph& graph,
                                                         const std::optional<CancelToken>& token,
                                                         const IndexUpdateSources& sources);

// The in-place update of `input.indexFolder` (resolved); `inPlace` true.
std::optional<IndexBuildReport> updateInPlace(const IndexUpdateInput& input,
                                              const IndexUpdateSources& sources);

// The copied update into `search.next.sqlite` of `input.indexFolder`, which
// the caller has cleared; `inPlace` false, no changed ids.
std::optional<IndexBuildReport> updateSearchIndexCopy(const IndexUpdateInput& input,
                                                      const IndexUpdateSources& sources);

// Fills this thread's matcher cache from the index in `indexFolder`; never
// fails (a missing or unreadable index is left alone).
void warmSearchIndexUpdate(const std::string& indexFolder);

}  // namespace vardle::search_index
