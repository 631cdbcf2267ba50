#pragma once

// The full build of a vault's search index: a complete new index written
// into `search.next.sqlite` in the index folder from the revision graph
// alone, for publishing (index_publishing.h) to put in the place of
// `search.sqlite`, which the build never opens.
//
// `rebuildSearchIndex` runs, in this order:
//   1. a cancelled token ends it at once (VaultError `cancelled`);
//   2. the index folder, made absolute, must lie neither in the vault folder
//      with its links resolved nor in the vault folder as spelt (made
//      absolute); else FileSystemError kIndexOutsideVault, empty path, and
//      nothing is created;
//   3. the index folder is created with its missing parents and resolved;
//      resolved it must not lie in the resolved vault either (a link into the
//      vault): the same error;
//   4. the graph is opened lean, its caches in the vault's graph cache
//      folder on this device when the sources name it
//      (`IndexBuildSources::graphCacheFolder`), the folder every other open
//      of the vault keeps, else in "graph-cache" inside the index folder as
//      given. Before it, the build waits for this process's pending writes
//      of that folder (vardle_storage/cache/cache_folder_writes.h), at most
//      kGraphCacheWriteWait, testing the cancel token every 100 ms: on a
//      vault without an index the build then takes what the window's open
//      has just verified (a file status per unchanged transaction) instead
//      of reading and hashing every file a second time. Past the limit it
//      opens all the same (a cold open, the same graph);
//   5. a graph with pending revisions or unreadable items fails with
//      FormatError kVaultIncomplete, before `search.next.sqlite` is touched;
//   6. under the folder's build lock (index_folder_lock.h), a leftover
//      `search.next.sqlite` and its side files ("-journal", "-wal", "-shm")
//      are deleted; a folder of that name fails the build (FileSystemError);
//   7. the in-place update and 8. the copied update (`IndexBuildRoads`) may
//      answer instead; each declines while it is not set;
//   9. the scratch build: a new file without a journal file and without
//      synchronisation, the objects in the graph's bulk order in
//      transactions of 500, the index metadata ("vault_id",
//      "alias_definitions", "alias_definitions_digest"), the graph tables,
//      the full-text and name vocabulary (these in one more transaction),
//      and SQLite's quick check. The rollback journal is kept in memory, so
//      that one object's rows can be rolled back alone.
//
// Per object: progress (done before this one, all), the cancel marker (a
// cancellation ends the chunk after what was written, commits it and fails
// the build), the cooperative pause (after each 100 ms of work, 100 ms while
// the token's busy marker is fresh; after the long stages without objects,
// the graph open, the objects, the graph tables and the vocabulary, a pause
// as long as the stage's work, at most 2 s), the last object's state
// released, then
// its heads: other than exactly one head counts as skipped; a live object
// (null `deletedAt`) is written by its kind: "document" (document_rows.h),
// "person"/"project"/"topic", "term" and "link_redirect" (entity_rows.h);
// other kinds write nothing. An object whose data cannot be indexed (a
// document the writer refuses, an entity field of another type, a row its
// data makes twice) is rolled back alone, counted as skipped and told to
// `IndexBuildSources::log`. Statement failures other than those (a full
// disk, a lock held too long), file-system and graph failures fail the build.
//
// Every failure from the scratch build on closes the file and deletes it;
// `search.sqlite` is untouched by every failure. A cancellation noticed only
// after the file was closed leaves the complete file for the next build to
// delete.
//
// Threads: the calling thread runs the whole build (a one-shot job or a
// thread of the background instance); the graph open may use helper threads
// of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_index/document_rows.h"
#include "vardle_index/pdf_text.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_worker/clock.h"
#include "vardle_worker/ports.h"

namespace vardle::search_index {

inline constexpr char kPublishedIndexFile[] = "search.sqlite";
inline constexpr char kPreparedIndexFile[] = "search.next.sqlite";
inline constexpr char kGraphCacheFolder[] = "graph-cache";
inline constexpr std::size_t kObjectsPerBuildTransaction = 500;
inline constexpr std::chrono::milliseconds kProgressInterval{100};
inline constexpr std::chrono::milliseconds kBuildPauseInterval{100};
inline constexpr std::chrono::seconds kGraphCacheWriteWait{60};

inline constexpr char kIndexOutsideVault[] = "Index must stay outside the vault";
inline constexpr char kVaultIncomplete[] = "Vault is incomplete; index not published";
inline constexpr char kIndexValidationFailed[] = "Search index validation failed";
inline constexpr char kVaultIdMetaKey[] = "vault_id";

// The result of every build or update.
struct IndexBuildReport {
  std::int64_t documents = 0;  // documents indexed
  std::int64_t blocks = 0;     // full-text block rows written
  std::int64_t skipped = 0;    // objects without exactly one head, and objects that could not be indexed
  // Ids an in-place update changed; none for a full build.
  std::optional<std::vector<std::string>> changedIds;
  // True when `search.sqlite` itself was updated (nothing to publish).
  bool inPlace = false;
  friend bool operator==(const IndexBuildReport&, const IndexBuildReport&) = default;
};

// Progress of one build, sent as [done, all] to a port: at most one report
// per 100 ms on `clock`'s steady time, forced ones besides; the first report
// is always sent. Used by the build's thread only.
class BuildProgress {
 public:
  explicit BuildProgress(worker::SendPort<Json> port,
                         std::shared_ptr<const worker::Clock> clock = worker::systemClock());

  void report(std::int64_t done, std::int64_t all, bool force = false);

 private:
  worker::SendPort<Json> port_;
  std::shared_ptr<const worker::Clock> clock_;
  worker::TimePoint lastSent_{};
  bool sent_ = false;
};

// What the two update roads get; they answer a report or decline (none).
struct IndexUpdateInput {
  const std::string& vaultPath;
  const std::string& indexFolder;  // resolved
  const VaultGraph& graph;
  const std::optional<CancelToken>& token;
  BuildProgress* progress;
};
struct IndexBuildRoads {
  // Updates `search.sqlite` in place; empty: declines.
  std::function<std::optional<IndexBuildReport>(const IndexUpdateInput&)> inPlace;
  // Brings a copy in `search.next.sqlite` up to date; empty: declines.
  std::function<std::optional<IndexBuildReport>(const IndexUpdateInput&)> copied;
};

// A PDF program that never answers: every PDF attachment reads as
// "invalid". For builds that have no PDF program (tools, tests).
std::shared_ptr<pdf_text::PdfTextProgram> noPdfProgram();

// Everything outside the process a build reaches.
struct IndexBuildSources {
  SharedFileSystem files = FileSystem::posix();
  // The vault's graph cache folder on this device, shared with the other
  // opens of the vault (the requester names it per build); empty: the
  // build's own "graph-cache" inside the index folder.
  std::string graphCacheFolder;
  // Reads the text of PDF attachments; the program's wiring sets the real
  // one (null is taken as `noPdfProgram`).
  std::shared_ptr<pdf_text::PdfTextProgram> pdf = noPdfProgram();
  PageCaptureText pageCaptures = storedPageCaptures();
  // The stopwatches of progress and pause, and the cancel token's clock.
  std::shared_ptr<const worker::Clock> clock = worker::systemClock();
  // The cooperative pause; empty: the thread sleeps.
  std::function<void(std::chrono::microseconds)> wait;
  // One line per object left out; may be empty.
  std::function<void(const std::string& line)> log;
  IndexBuildRoads roads;
  // Called after each chunk's transaction committed, with the objects done
  // (tests stop a build there); may be empty.
  std::function<void(std::int64_t objectsDone)> afterChunk;
};

// The cancel token of a marker path with the sources' clock and files.
CancelToken buildCancelToken(const std::string& markerPath, const IndexBuildSources& sources);

// The build (see above). Throws as described there.
IndexBuildReport rebuildSearchIndex(const std::string& vaultPath, const std::string& indexFolder,
                                    bool inPlaceAllowed, const std::optional<CancelToken>& token,
                                    BuildProgress* progress, const IndexBuildSources& sources);

}  // namespace vardle::search_index
