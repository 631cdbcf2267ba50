#pragma once

// The vault worker's "graph" and "forget" commands and the interface side
// that applies their replies.
//
// "graph" (vault path, graph cache folder, known task version, known graph
// version, known trigger version, known lists version; missing trailing
// versions count as null) runs the projections of the vault and answers
// with only what the caller lacks: a whole graph or a delta against the
// graph it last sent, the whole task list or the rows removed and added
// since, and for each of the eight list parts (people, meetings by person,
// projects, topics, terms, saved views, members by container, read models)
// the new value, or null when it deep-equals what was sent last. Each of the
// three kinds of data carries its own version: microseconds since the epoch
// from the worker's clock, raised to the previous version of the kind plus 1
// when the clock is not ahead. The graph is opened through the vault's writer
// when the worker keeps exactly one (GraphProjections::run), so that after a
// commit it reads just the commit's files. After a successful reply the
// worker runs the after-graph job at priority 2 (owner index, verified cache,
// projection and order files); the write is promised for the cache folder
// (vardle_storage/cache/cache_folder_writes.h) before the reply goes and
// until the job ended or was dropped with the worker.
//
// "graphFacts" (vault path, the graph worker's facts port, the generation it
// holds or null) runs at priority 2 over the facts of the vault's last run
// and answers -1 (no facts yet, nothing sent), -2 (the graph worker is
// current, nothing sent) or the generation it sent: a delta when the fact
// journal bridges from the held generation, else the full transfer
// (graph_facts_streaming.h). Every "graph" run notes its changed objects in
// the journal; "forget" drops the journal.
//
// "forget" (vault path) drops everything the worker keeps for the vault
// (graph, memo, writers of every replica, facts, projections, read-model
// base, sent versions, cache bookkeeping, waiting saves and the reminder
// collector) and answers true.
// An after-graph job queued earlier finds nothing left to write, so it never
// re-creates a cache folder deleted meanwhile.
//
// `GraphClientCache` is the interface side: it keeps, per vault path, the
// last graph, task rows, list parts, read models and term triggers with
// their versions, builds the arguments of the next "graph" call and applies
// the reply. Unchanged parts stay the very same objects, so readers that
// compare by identity see only what really changed. State errors when the
// two sides disagree: "Unchanged list without its base", "Graph delta
// without its base", "Task list delta without its base".
//
// Threads: the worker half runs on the worker's loop; `GraphClientCache`
// belongs to the interface thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "desktop_i18n/local_clock.h"
#include "desktop_vault_worker/graph_facts_streaming.h"
#include "desktop_vault_worker/graph_projections.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "desktop_vault_worker/vault_worker_service.h"
#include "vardle_storage/graph/vault_graph_delta.h"

namespace qavro::vault_worker {

inline constexpr char kUnchangedListWithoutBase[] = "Unchanged list without its base";
inline constexpr char kGraphDeltaWithoutBase[] = "Graph delta without its base";
inline constexpr char kTaskDeltaWithoutBase[] = "Task list delta without its base";

struct GraphPart {
  std::optional<std::int64_t> base;
  std::shared_ptr<const vardle::VaultGraphDelta> delta;
  std::shared_ptr<vardle::VaultGraph> graph;
  std::int64_t version = 0;
};

struct TaskPart {
  std::optional<std::int64_t> base;
  SharedTaskRows removed;
  SharedTaskRows tasks;
  std::int64_t version = 0;
};

struct TermTriggerPart {
  std::int64_t version = 0;
  SharedTermSources sources;  // null when the caller holds that version
};

// The eight list parts in their fixed order; a null part means "unchanged".
struct ListParts {
  SharedIds people;
  SharedIdListMap meetingsByPerson;
  SharedIds projects, topics, terms, savedViews;
  SharedIdListMap membersByContainer;
  SharedReadModels readModels;

  static constexpr int kCount = 8;
  // Calls `visit` with part `part` (0 to 7, in the order above) of `parts`.
  template <typename Parts, typename Visit>
  static auto visit(Parts& parts, int part, Visit visit) {
    switch (part) {
      case 0:
        return visit(parts.people);
      case 1:
        return visit(parts.meetingsByPerson);
      case 2:
        return visit(parts.projects);
      case 3:
        return visit(parts.topics);
      case 4:
        return visit(parts.terms);
      case 5:
        return visit(parts.savedViews);
      case 6:
        return visit(parts.membersByContainer);
      default:
        return visit(parts.readModels);
    }
  }
  // The object of a part (null for an unchanged one), for identity checks.
  const void* object(int part) const;
};

// The 15 fields of the reply, in order (list parts 3 to 9 and 13 gathered).
struct GraphReply {
  GraphPart graph;
  TaskPart tasks;
  ListParts lists;
  std::optional<std::string> taskInboxDocumentId;
  std::string timeZone;
  SharedDocumentTypes documentTypes;
  TermTriggerPart termTriggers;
  std::int64_t listsVersion = 0;
};

// Deep equality of each list part i (0..7) of two part sets.
bool samePart(const ListParts& a, const ListParts& b, int part);

struct GraphCommandOptions {
  // Its clock also gives the versions (microseconds since the epoch) and
  // measures the warm-up.
  ProjectionEnvironment projections;
  // Where "worker_warmup ..." goes with timing on; standard error when empty.
  std::function<void(const std::string& line)> timingSink;
  // Where the "reminders" command's lines about dropped occurrences go;
  // standard error when empty.
  std::function<void(const std::string& line)> reminderLog;
  // The zone "weekReview" reads meeting times without a zone of their own
  // in; the machine's zone when null.
  const i18n::LocalZone* deviceZone = nullptr;
};

// The worker side's memory for the two commands.
class GraphCommandState {
 public:
  explicit GraphCommandState(GraphCommandOptions options);

  GraphReply graph(VaultWorkerState& worker, const Arguments& arguments);
  void forget(VaultWorkerState& worker, const std::string& vaultPath);
  // "graphFacts" (vault path, facts port, held generation or null).
  std::int64_t graphFacts(const Arguments& arguments);
  // The after-graph job of the vault: owner index, verified cache, then the
  // waiting cache and order saves of the folder.
  void afterGraph(VaultWorkerState& worker, const std::string& vaultPath, const std::string& cacheFolder);

  GraphProjections& projections() noexcept { return projections_; }
  const GraphCommandOptions& options() const noexcept { return options_; }
  const FactJournal& factJournal() const noexcept { return factJournal_; }

 private:
  std::int64_t nextVersion(std::optional<std::int64_t> previous) const;
  GraphPart graphPart(const std::string& vaultPath, std::optional<std::int64_t> known,
                      const std::shared_ptr<vardle::VaultGraph>& graph);
  TaskPart taskPart(const std::string& vaultPath, std::optional<std::int64_t> known,
                    const SharedTaskRows& tasks);

  GraphCommandOptions options_;
  GraphProjections projections_;
  FactJournal factJournal_;
  struct Sent {
    std::int64_t version = 0;
    std::shared_ptr<vardle::VaultGraph> graph;
  };
  std::unordered_map<std::string, Sent> sentGraphs_;
  std::unordered_map<std::string, std::int64_t> taskVersions_;
  std::unordered_map<std::string, std::pair<std::int64_t, ListParts>> sentLists_;
};

// Adds "graph", "graphFacts", "reminders" (reminder_command.h), "weekReview"
// (week_review_command.h) and "forget" to the table, sharing one state
// built with `options`.
void addGraphCommands(CommandTable& table, GraphCommandOptions options);

// What a graph load hands to the open vault.
struct GraphLoad {
  std::shared_ptr<vardle::VaultGraph> graph;
  SharedTaskRows tasks;
  ListParts lists;  // every part present
  std::optional<std::string> taskInboxDocumentId;
  std::string timeZone;
};

class GraphClientCache {
 public:
  struct Versions {
    std::optional<std::int64_t> tasks, graph, triggers, lists;
  };
  Versions knownVersions(const std::string& vaultPath) const;
  // The "graph" arguments for the vault.
  Arguments graphArguments(const std::string& vaultPath, const std::string& cacheFolder) const;

  // Applies a reply; the state errors above when it does not fit.
  GraphLoad apply(const std::string& vaultPath, const GraphReply& reply);

  // Drops the vault's entries.
  void forget(const std::string& vaultPath);

  SharedReadModels readModelsOf(const std::string& vaultPath) const;
  std::optional<TermTriggers> termTriggersOf(const std::string& vaultPath) const;
  const SharedDocumentTypes& customDocumentTypes() const noexcept { return customDocumentTypes_; }

 private:
  std::unordered_map<std::string, std::pair<std::int64_t, std::shared_ptr<vardle::VaultGraph>>> graphs_;
  std::unordered_map<std::string, std::pair<std::int64_t, SharedTaskRows>> tasks_;
  std::unordered_map<std::string, std::pair<std::int64_t, ListParts>> lists_;
  std::unordered_map<std::string, TermTriggers> triggers_;
  std::unordered_map<std::string, SharedReadModels> readModels_;
  SharedDocumentTypes customDocumentTypes_;
};

// The interface's graph load: calls "graph" with the cache's versions and
// applies the reply; `done` gets the load or the failure.
void graphInWorker(VaultWorkerCalls& worker, GraphClientCache& cache, const std::string& vaultPath,
                   const std::string& cacheFolder,
                   std::function<void(vardle::worker::Outcome<GraphLoad>)> done);

// Awaits "forget", drops the cache's entries and deletes the graph cache
// folder (which must lie inside `deviceFolder`) through `files`; file-system
// errors of the deletion are ignored, others reach `done`.
void forgetDerivedState(VaultWorkerCalls& worker, GraphClientCache& cache, const std::string& vaultPath,
                        const std::string& deviceFolder, const std::string& cacheFolder,
                        std::function<void(vardle::worker::Outcome<bool>)> done,
                        vardle::SharedFileSystem files);

}  // namespace qavro::vault_worker
