#pragma once

// The projection run of the vault worker's "graph" command: opens a vault's
// revision graph, brings the worker's object facts up to date with its
// heads, and derives everything the screens list (people, projects, topics,
// terms and saved views in display order, meetings per person, members per
// project or topic, document types, task inbox and time zone, term trigger
// sources, the sorted task rows) and the read models.
//
// `GraphProjections` is the worker's memory for this, per vault path (and
// per graph cache folder for the cache files). A later run of the same vault
// redoes only the work for objects that changed: up to kPatchLimit simple
// changes patch the previous aggregate and read models instead of rebuilding
// them, and lists are sorted with the previous order as hint. Everything a
// run hands out (lists, maps, read models, task rows) is shared and never
// changed afterwards, so a caller may keep it to recognise unchanged parts
// by identity.
//
// Failures: the graph open's errors; FormatError "Ambiguous task inbox" and
// "Ambiguous workspace time zone" when two live settings objects disagree;
// an inspection's errors. A failed run leaves no aggregate and no read-model
// base behind, so the next run rebuilds from scratch.
//
// Side effects: reads the projection cache files on a vault's first run,
// and the list and task order files whenever it holds no aggregate or no
// sorted rows of the vault (on a job thread of their own, while the graph
// opens); the open inspects every
// current object only when no facts are known yet (none in memory, no cache
// file), otherwise the run inspects just the objects whose facts are stale; queues the cache and
// order file saves that `runPendingSaves` writes (also for a cache file
// that was there but could not be used, so that it is written anew); with
// timing on, writes one line "graph_projections open<ms> projectionCache<ms>
// ..." to the timing sink, with a `note="<file name> unusable: <reason>"`
// after the stage that met each such file.
//
// Threads: one object per worker thread; all calls on that thread. With more
// than one processor (vardle::worker::processorCount) a rebuild works out the
// members and the task rows on a job thread of the worker layer beside the
// calling thread, and waits for it before it goes on or fails; the result is
// the one a single thread gives.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_vault_worker/list_orders.h"
#include "desktop_vault_worker/object_info.h"
#include "desktop_vault_worker/projection_cache.h"
#include "desktop_vault_worker/read_models.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_worker/clock.h"

namespace qavro::vault_worker {

inline constexpr char kAmbiguousTaskInbox[] = "Ambiguous task inbox";
inline constexpr char kAmbiguousTimeZone[] = "Ambiguous workspace time zone";
// At most this many changed objects patch the aggregate.
inline constexpr std::size_t kPatchLimit = 500;
// From this many stale objects on, they are inspected as one batch.
inline constexpr std::size_t kBatchInspectThreshold = 2000;

using DocumentTypes = std::map<std::string, DocumentTypeInfo>;
using SharedDocumentTypes = std::shared_ptr<const DocumentTypes>;
using SharedTermSources = std::shared_ptr<const typing::TermTriggerSources>;

// How a run opens a vault's graph whose graph cache folder is `cacheFolder`:
// lean, with that folder.
vardle::VaultGraphOpenSettings projectionGraphOpens(const std::string& cacheFolder);

// The projections of one run.
struct ProjectionAggregate {
  std::int64_t generation = 0;
  SharedSummaries summaries;                            // every object with one head, deleted ones included
  std::unordered_map<std::string, std::string> names;   // live objects with a name
  std::unordered_map<std::string, std::string> titles;  // live documents with a title
  SharedIds people, projects, topics, terms, savedViews;
  SharedDocumentTypes documentTypes;
  SharedIdListMap meetingsByPerson;
  SharedIdListMap membersByContainer;
  std::optional<std::string> taskInboxDocumentId;
  std::optional<std::string> timeZone;
  SharedTermSources termSources;

  ListOrders orders() const;
};

// What a run hands out.
struct ProjectionResult {
  std::shared_ptr<vardle::VaultGraph> graph;
  SharedTaskRows tasks;  // in task order
  SharedIds people;
  SharedIdListMap meetingsByPerson;
  SharedIds projects, topics, terms, savedViews;
  SharedIdListMap membersByContainer;
  std::optional<std::string> taskInboxDocumentId;
  std::string timeZone;  // "UTC" when the vault sets none
  SharedDocumentTypes documentTypes;
  SharedReadModels readModels;
};

// Rows the last run removed from and added to the sorted task list.
struct TaskDelta {
  TaskRows removed;
  TaskRows added;
};

struct TermTriggers {
  std::int64_t version = 0;
  SharedTermSources sources;
};

// What the last run did, for tests and timing.
struct ProjectionRunReport {
  std::size_t inspectedOneByOne = 0;
  std::size_t inspectedInBatch = 0;
  bool aggregatePatched = false;
  bool readModelsPatched = false;
  std::vector<std::string> changedIds;
};

struct ProjectionEnvironment {
  // Every file of the runs is read and written through it; required.
  vardle::SharedFileSystem files;
  // Its wall time names file bases and temporary files (microseconds since
  // the epoch); its steady time measures the stage timings.
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // Stage timing: on when true; unset: when VD_OPEN_TIMING equals "1".
  std::optional<bool> timing;
  // Where the timing line goes; standard error when empty.
  std::function<void(const std::string& line)> timingSink;
  // The stage timing of the runs' own graph opens (their "graph_open" line,
  // to the same sink): on when true; unset: when VD_GRAPH_TIMING equals "1".
  std::optional<bool> graphTiming;
  // Handed to every graph open of the runs: called on the run's thread with
  // the vault fingerprint of what the open listed, before it reads
  // (vault_graph::OpenOptions::folderFingerprint). Null for none.
  std::function<void(const std::string& fingerprint)> folderFingerprint;
  // Called on the run's thread as soon as the run holds the vault's
  // aggregate (summaries and lists), before it hands the task rows on,
  // attaches the summaries and builds the read models, so that work beside the run
  // can start from the aggregate's shared parts; those are never changed
  // afterwards, but the aggregate itself is only valid during the call. Null
  // for none.
  std::function<void(const ProjectionAggregate& aggregate)> aggregateReady;
  // Called on the run's thread once the run's graph open returned (not for
  // a run given its graph), before anything is worked out from the graph:
  // a caller whose memo serves no later open lets go of it there, so that
  // the run's tables take that memory again. Null for none.
  std::function<void()> graphOpened;
};

class GraphProjections {
 public:
  explicit GraphProjections(ProjectionEnvironment environment);

  // One run for the vault; `memo` chains the graph opens of the vault. With
  // `writer`, the vault's writer sharing `memo`, the graph is opened through
  // it (VaultWriter::openGraphWith), so that the run and the writer's commits
  // continue each other's opens on the word of the writer's change watch.
  ProjectionResult run(const std::string& vaultPath, const std::string& cacheFolder,
                       const std::shared_ptr<vardle::VaultGraphMemo>& memo,
                       const vardle::VaultWriter* writer = nullptr);

  // A run over a graph the caller opened (no open of its own): the same
  // stages from the facts on. A rebuild from scratch when this object holds
  // nothing for the vault yet.
  ProjectionResult runOnGraph(const std::string& vaultPath, const std::string& cacheFolder,
                              std::shared_ptr<vardle::VaultGraph> graph);

  // Writes what the runs queued for the folder: the projection cache, then
  // the task order, then the list orders. Nothing when nothing waits (also
  // after `forget`). File-system failures are swallowed.
  void runPendingSaves(const std::string& cacheFolder);

  // Drops everything kept for the vault: facts, aggregate, read-model base,
  // sorted rows, deltas, term triggers, and the cache bookkeeping and waiting
  // saves of its cache folder.
  void forget(const std::string& vaultPath);

  // Views of the per-vault memory (null or none when absent).
  const ProjectionAggregate* aggregateOf(const std::string& vaultPath) const;
  const ReadModelBase* readModelBaseOf(const std::string& vaultPath) const;
  SharedTaskRows sortedTasksOf(const std::string& vaultPath) const;
  const std::optional<TaskDelta>* lastTaskDeltaOf(const std::string& vaultPath) const;
  std::optional<TermTriggers> termTriggersOf(const std::string& vaultPath) const;
  std::optional<std::int64_t> projectedGenerationOf(const std::string& vaultPath) const;
  // The object facts of the vault's last run (null before its first run).
  const FactsMap* factsOf(const std::string& vaultPath) const;
  const ProjectionStore* storeOf(const std::string& cacheFolder) const;
  bool hasPendingSave(const std::string& cacheFolder) const;
  const ProjectionRunReport& lastReport() const noexcept { return report_; }
  vardle::FileSystem& files() const { return *files_; }
  const vardle::worker::Clock& clock() const { return *environment_.clock; }
  // The clock's wall time in microseconds since the epoch.
  std::int64_t nowMicros() const { return environment_.clock->wallNow().time_since_epoch().count(); }

 private:
  struct VaultMemory;
  class Run;
  ProjectionResult runWith(const std::string& vaultPath, const std::string& cacheFolder,
                           const std::shared_ptr<vardle::VaultGraphMemo>& memo,
                           std::shared_ptr<vardle::VaultGraph> graph, const vardle::VaultWriter* writer);

  ProjectionEnvironment environment_;
  vardle::SharedFileSystem files_;
  std::unordered_map<std::string, std::unique_ptr<VaultMemory>> vaults_;
  std::unordered_map<std::string, ProjectionStore> stores_;
  std::unordered_map<std::string, std::function<void()>> pendingProjectionSaves_;
  std::unordered_map<std::string, ListOrders> pendingListOrders_;
  std::unordered_map<std::string, IdList> pendingTaskOrders_;
  ProjectionRunReport report_;

 public:
  ~GraphProjections();
};

// The aggregate's fields deep-equal (summaries compared as maps).
bool sameAggregate(const ProjectionAggregate& a, const ProjectionAggregate& b);

}  // namespace qavro::vault_worker
