/*
 * Answers the worker's graph, facts, reminder, week review and forget commands, and rebuilds the
 * replies to "graph" on the interface side. The worker remembers per vault what it sent last and
 * under which version; a caller that names this version gets only the differences, any other
 * caller gets whole values. GraphClientCache holds the matching versions and values, sends the
 * versions along with the next call and fills the gaps in the reply from what it holds. A null
 * part therefore means "unchanged", and both sides must agree on that. Caches are written in a
 * second job, after the reply has gone out.
 */
#include "desktop_vault_worker/graph_command.h"
#include "desktop_vault_worker/reminder_command.h"
#include "desktop_vault_worker/week_review_command.h"

#include "command_arguments.h"
#include "shared_values.h"
#include "worker_clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "vardle_domain/errors.h"
#include "vardle_storage/cache/cache_folder_writes.h"
#include "vardle_storage/graph/owner_index.h"
#include "vardle_storage/graph/vault_graph_memo.h"

namespace qavro::vault_worker {

namespace {

using vardle::Json;

using command_arguments::string;

// A missing or null version means that the caller holds nothing; any other value that is not an
// integer is refused.
std::optional<std::int64_t> versionArgument(const Arguments& arguments, std::size_t index) {
  if (index >= arguments.size()) return std::nullopt;
  const Json& value = arguments[index].json();
  if (value.isNull()) return std::nullopt;
  if (!value.isInt()) command_arguments::invalid();
  return value.asInt();
}

bool isNullPart(const ListParts& parts, int part) { return parts.object(part) == nullptr; }

// Both visits pick the same part number, so the types agree at run time. The type test is there
// because the nested generic lambdas are compiled for mixed pairs as well, where the assignment
// would not fit.
void copyPart(ListParts& to, const ListParts& from, int part) {
  ListParts::visit(to, part, [&](auto& target) {
    ListParts::visit(from, part, [&](const auto& value) {
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::decay_t<decltype(target)>>)
        target = value;
    });
  });
}

void clearPart(ListParts& parts, int part) {
  ListParts::visit(parts, part, [](auto& value) { value = nullptr; });
}

}  // namespace

bool samePart(const ListParts& a, const ListParts& b, int part) {
  return ListParts::visit(a, part, [&](const auto& left) {
    return ListParts::visit(b, part, [&](const auto& right) {
      if constexpr (!std::is_same_v<std::decay_t<decltype(left)>, std::decay_t<decltype(right)>>) {
        return false;
      } else if constexpr (std::is_same_v<std::decay_t<decltype(left)>, SharedReadModels>) {
        // The same pointer, or two nulls, is equal at once; the contents are compared only when
        // both sides have read models.
        return left == right || (left && right && sameReadModels(*left, *right));
      } else {
        return sameShared(left, right);
      }
    });
  });
}

const void* ListParts::object(int part) const {
  return visit(*this, part, [](const auto& value) -> const void* { return value.get(); });
}

GraphCommandState::GraphCommandState(GraphCommandOptions options)
    : options_(std::move(options)), projections_(options_.projections) {}

// Versions are clock microseconds, pushed past the previous one so that they grow even when the
// clock stands still or steps back: previous 500 at time 480 gives 501, at time 700 gives 700.
std::int64_t GraphCommandState::nextVersion(std::optional<std::int64_t> previous) const {
  const std::int64_t now = projections_.nowMicros();
  return previous && *previous >= now ? *previous + 1 : now;
}

// Arguments are the vault path, the cache folder, then the caller's versions of tasks, graph,
// triggers and lists, in the order `graphArguments` writes them.
GraphReply GraphCommandState::graph(VaultWorkerState& worker, const Arguments& arguments) {
  const std::string& vaultPath = string(arguments, 0);
  const std::string& cacheFolder = string(arguments, 1);
  const auto knownTasks = versionArgument(arguments, 2);
  const auto knownGraph = versionArgument(arguments, 3);
  const auto knownTriggers = versionArgument(arguments, 4);
  const auto knownLists = versionArgument(arguments, 5);

  auto memo = worker.memoFor(vaultPath);
  // Set once per memo: a later call with another cache folder keeps the first owners file.
  if (memo->ownersFile().empty()) memo->setOwnersFile(cacheFolder + "/owners.cache");
  worker.rememberGraphOpens(vaultPath, projectionGraphOpens(cacheFolder));
  // Through the vault's writer, so that this open and the writer's commits
  // each read only what the other added.
  const std::optional<std::int64_t> previousGeneration = projections_.projectedGenerationOf(vaultPath);
  // The earlier generation had to be read before this run, since afterwards the projections answer
  // with the new one and the journal entry needs both ends.
  ProjectionResult result = projections_.run(vaultPath, cacheFolder, memo, worker.soleWriterOf(vaultPath));
  // The vault's first journal entry gets no earlier generation, even if the projections knew one,
  // because the journal has nothing to link it to.
  if (const auto generation = projections_.projectedGenerationOf(vaultPath))
    factJournal_.note(vaultPath, factJournal_.has(vaultPath) ? previousGeneration : std::nullopt, *generation,
                      projections_.lastReport().changedIds);
  // From here on "state" and the after-graph job find this graph through `graphOf`.
  worker.rememberGraph(vaultPath, result.graph);

  GraphReply reply;
  reply.tasks = taskPart(vaultPath, knownTasks, result.tasks);
  const ListParts parts{result.people, result.meetingsByPerson, result.projects,           result.topics,
                        result.terms,  result.savedViews,       result.membersByContainer, result.readModels};
  const auto sent = sentLists_.find(vaultPath);
  // An absent version never equals the sent one, so a caller without lists gets all parts. With
  // lists sent as 900 and 900 known, only the parts that differ stay in the reply.
  const bool sameBase = sent != sentLists_.end() && arguments.size() >= 6 && knownLists == sent->second.first;
  reply.lists = parts;
  for (int i = 0; i < ListParts::kCount; ++i)
    if (sameBase && samePart(sent->second.second, parts, i)) clearPart(reply.lists, i);
  reply.listsVersion =
      nextVersion(sent == sentLists_.end() ? std::nullopt : std::optional(sent->second.first));
  // The full parts are stored, not the thinned reply, because the next call compares against every
  // part.
  sentLists_.insert_or_assign(vaultPath, std::pair(reply.listsVersion, parts));

  reply.graph = graphPart(vaultPath, knownGraph, result.graph);
  reply.taskInboxDocumentId = result.taskInboxDocumentId;
  reply.timeZone = result.timeZone;
  reply.documentTypes = result.documentTypes;
  // Trigger versions come from the projections, not from `nextVersion`. The version goes out even
  // when the sources are left out as already known.
  if (const auto triggers = projections_.termTriggersOf(vaultPath))
    reply.termTriggers =
        TermTriggerPart{triggers->version, knownTriggers == triggers->version ? nullptr : triggers->sources};
  return reply;
}

// Only the last graph sent is kept as a base. A caller holding that version gets either
// "unchanged" or a delta; one that is further behind, or holds nothing, gets the whole graph.
GraphPart GraphCommandState::graphPart(const std::string& vaultPath, std::optional<std::int64_t> known,
                                       const std::shared_ptr<vardle::VaultGraph>& graph) {
  const auto sent = sentGraphs_.find(vaultPath);
  if (sent != sentGraphs_.end() && known && *known == sent->second.version) {
    // The same graph object keeps its version, so base and version are equal and both the delta
    // and the graph are null.
    if (graph == sent->second.graph) return GraphPart{known, nullptr, nullptr, *known};
    const std::int64_t version = nextVersion(sent->second.version);
    // The delta and the base version must be taken before the stored entry is replaced, as both
    // read the old one.
    auto delta = std::make_shared<const vardle::VaultGraphDelta>(graph->deltaFrom(*sent->second.graph));
    const std::int64_t base = sent->second.version;
    sent->second = Sent{version, graph};
    return GraphPart{base, std::move(delta), nullptr, version};
  }
  const std::int64_t version =
      nextVersion(sent == sentGraphs_.end() ? std::nullopt : std::optional(sent->second.version));
  sentGraphs_.insert_or_assign(vaultPath, Sent{version, graph});
  return GraphPart{std::nullopt, nullptr, graph, version};
}

// The version moves on with every call, even when no row changed. The projections hold only the
// delta of their latest run, so it fits only a caller that has the reply just before this one.
TaskPart GraphCommandState::taskPart(const std::string& vaultPath, std::optional<std::int64_t> known,
                                     const SharedTaskRows& tasks) {
  const auto found = taskVersions_.find(vaultPath);
  const std::optional<std::int64_t> previous =
      found == taskVersions_.end() ? std::nullopt : std::optional(found->second);
  const std::int64_t version = nextVersion(previous);
  taskVersions_.insert_or_assign(vaultPath, version);
  const auto* last = projections_.lastTaskDeltaOf(vaultPath);
  // With 900 sent last, a caller at 900 gets the delta and a caller at 800 gets all rows. No delta
  // record, or an empty one, also leads to all rows.
  if (known && known == previous && last && last->has_value())
    return TaskPart{known, std::make_shared<const TaskRows>((*last)->removed),
                    std::make_shared<const TaskRows>((*last)->added), version};
  return TaskPart{std::nullopt, std::make_shared<const TaskRows>(), tasks, version};
}

// Once the sent entries are gone, no version a caller still holds can match, so the next "graph"
// reply carries the graph, tasks and lists whole.
void GraphCommandState::forget(VaultWorkerState& worker, const std::string& vaultPath) {
  projections_.forget(vaultPath);
  factJournal_.forget(vaultPath);
  sentGraphs_.erase(vaultPath);
  taskVersions_.erase(vaultPath);
  sentLists_.erase(vaultPath);
  worker.forgetVault(vaultPath);
}

std::int64_t GraphCommandState::graphFacts(const Arguments& arguments) {
  const std::string& vaultPath = string(arguments, 0);
  const GraphFactsPort* port = arguments.size() > 1 ? arguments[1].as<GraphFactsPort>() : nullptr;
  if (!port) command_arguments::invalid();
  const auto known = versionArgument(arguments, 2);
  // The facts travel through the caller's port; the number returned here is the command's whole
  // payload. The journal supplies the changed ids that `graph` noted for each generation.
  return streamGraphFacts(projections_.factsOf(vaultPath), projections_.projectedGenerationOf(vaultPath),
                          factJournal_, vaultPath, *port, known);
}

void GraphCommandState::afterGraph(VaultWorkerState& worker, const std::string& vaultPath,
                                   const std::string& cacheFolder) {
  // Forgotten since the reply: nothing of the vault is left to write.
  const auto graph = worker.graphOf(vaultPath);
  // `existingMemo` is used because `memoFor` would create a new memo for a forgotten vault.
  const auto memo = graph ? worker.existingMemo(vaultPath) : nullptr;
  if (!graph || !memo) return;
  const bool timing = options_.projections.timing.value_or(worker_clock::openTimingFromEnvironment());
  const vardle::worker::Clock& clock = projections_.clock();
  const vardle::worker::TimePoint start = clock.now();
  const auto elapsed = [&] { return std::chrono::duration<double, std::milli>(clock.now() - start).count(); };
  vardle::FileSystem& files = projections_.files();
  // Owners are loaded from file only once per memo. They are brought up to this graph before
  // saving, as the loaded ones may belong to an earlier state of the vault.
  if (!memo->owners()) memo->setOwners(memo->loadOwners(graph->vaultId(), files));
  memo->owners()->syncWith(*graph);
  memo->saveOwnersIfWorthIt(graph->vaultId(), files);
  vardle::VaultGraph::releaseReadWindow();
  const double owners = elapsed();
  memo->flushCache(files);
  // `elapsed` counts from the start, so each phase subtracts those before it: owners done at 30
  // ms, flush at 50 and saves at 90 give 30, 20 and 40.
  const double flush = elapsed() - owners;
  projections_.runPendingSaves(cacheFolder);
  const double saves = elapsed() - owners - flush;
  // Timing decides only about the log line; the cache work above runs either way.
  if (!timing) return;
  const std::string line = "worker_warmup owners" + std::to_string(static_cast<std::int64_t>(owners)) +
                           " flush" + std::to_string(static_cast<std::int64_t>(flush)) + " projections" +
                           std::to_string(static_cast<std::int64_t>(saves));
  if (options_.timingSink)
    options_.timingSink(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

void addGraphCommands(CommandTable& table, GraphCommandOptions options) {
  // The handlers share this one state through their captures, so it lives as long as any of them.
  auto state = std::make_shared<GraphCommandState>(std::move(options));
  // Not a `syncCommand`, because the handler has to queue more work after it has answered.
  table["graph"] = [state](VaultWorkerState& worker, Arguments arguments, CommandDone done) {
    auto outcome = vardle::worker::captureOutcome([&] { return Value::of(state->graph(worker, arguments)); });
    if (!outcome.ok()) return done(std::move(outcome));
    // Copied, because the queued job runs after this handler's arguments are gone.
    const std::string vaultPath = string(arguments, 0);
    const std::string cacheFolder = string(arguments, 1);
    // Promised before the reply goes: an open of the folder that the reply
    // sets off waits for these caches instead of reading the vault again.
    vardle::CacheFolderWrites::Hold writing = vardle::CacheFolderWrites::process().hold(cacheFolder);
    done(std::move(outcome));
    // The job may refer to `worker` because the queue holding the job is a member of that object.
    // It must be mutable to release the hold.
    worker.schedule(2, [state, &worker, vaultPath, cacheFolder,
                        writing = std::move(writing)](vardle::worker::JobQueue::Finish finish) mutable {
      try {
        state->afterGraph(worker, vaultPath, cacheFolder);
      } catch (...) {
        // The queue drops the after-graph job's failures.
      }
      // Reached after a failure too: a hold left in place would keep opens of the folder waiting,
      // and without `finish` the queue would not move on to its next job.
      writing.reset();
      finish();
    });
  };
  table["graphFacts"] = syncCommand([state](VaultWorkerState&, const Arguments& arguments) {
    return Value(Json(state->graphFacts(arguments)));
  });
  reminders::ReminderCollector::Log reminderLog = state->options().reminderLog;
  if (!reminderLog) reminderLog = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  // Kept outside the graph state and shared by "reminders" and "forget".
  auto collectors = std::make_shared<ReminderCollectors>(std::move(reminderLog));
  table["reminders"] = syncCommand([state, collectors](VaultWorkerState& worker, const Arguments& arguments) {
    return Value::of(collectors->answer(worker, *state, arguments));
  });
  // Only the pointer is kept, so a zone given in the options must outlive the command table.
  const i18n::LocalZone* deviceZone = state->options().deviceZone;
  if (!deviceZone) deviceZone = &i18n::systemLocalZone();
  table["weekReview"] =
      syncCommand([state, deviceZone](VaultWorkerState& worker, const Arguments& arguments) {
        std::optional<week_review::WeekReport> report =
            weekReviewAnswer(worker, *state, arguments, *deviceZone);
        // False tells the caller that there is no graph to report on yet, as opposed to a report
        // with empty lists.
        return report ? Value::of(std::move(*report)) : Value(Json(false));
      });
  // The collectors need their own call, since the graph state does not know them.
  table["forget"] = syncCommand([state, collectors](VaultWorkerState& worker, const Arguments& arguments) {
    collectors->forget(string(arguments, 0));
    state->forget(worker, string(arguments, 0));
    return Value(Json(true));
  });
}

// --- The interface side ----------------------------------------------------

GraphClientCache::Versions GraphClientCache::knownVersions(const std::string& vaultPath) const {
  Versions versions;
  if (const auto found = tasks_.find(vaultPath); found != tasks_.end()) versions.tasks = found->second.first;
  if (const auto found = graphs_.find(vaultPath); found != graphs_.end())
    versions.graph = found->second.first;
  if (const auto found = triggers_.find(vaultPath); found != triggers_.end())
    versions.triggers = found->second.version;
  if (const auto found = lists_.find(vaultPath); found != lists_.end()) versions.lists = found->second.first;
  return versions;
}

// The order must match the indexes `graph` reads: tasks 2, graph 3, triggers 4, lists 5. A part
// not held is sent as null.
Arguments GraphClientCache::graphArguments(const std::string& vaultPath,
                                           const std::string& cacheFolder) const {
  const Versions known = knownVersions(vaultPath);
  const auto json = [](const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); };
  return Arguments{Json(vaultPath),   Json(cacheFolder),    json(known.tasks),
                   json(known.graph), json(known.triggers), json(known.lists)};
}

// Turns a reply into a complete load and stores its versions for the next call. A part that builds
// on something this side does not hold fails with a StateError.
GraphLoad GraphClientCache::apply(const std::string& vaultPath, const GraphReply& reply) {
  // Lists.
  ListParts parts = reply.lists;
  const auto knownLists = lists_.find(vaultPath);
  for (int i = 0; i < ListParts::kCount; ++i) {
    // A null part was left out as unchanged, so it is taken from the lists held.
    if (!isNullPart(parts, i)) continue;
    if (knownLists == lists_.end() || isNullPart(knownLists->second.second, i))
      throw vardle::StateError(kUnchangedListWithoutBase);
    copyPart(parts, knownLists->second.second, i);
  }
  // Only for read models that came with the reply; those filled in above already are the held
  // object.
  if (reply.lists.readModels && knownLists != lists_.end() && knownLists->second.second.readModels)
    parts.readModels = withEqualPartsOf(reply.lists.readModels, knownLists->second.second.readModels);
  lists_.insert_or_assign(vaultPath, std::pair(reply.listsVersion, parts));
  readModels_.insert_or_assign(vaultPath, parts.readModels);
  // Without sources the held triggers stay in place, together with their version.
  if (reply.termTriggers.sources)
    triggers_.insert_or_assign(vaultPath,
                               TermTriggers{reply.termTriggers.version, reply.termTriggers.sources});

  // Graph.
  std::shared_ptr<vardle::VaultGraph> graph = reply.graph.graph;
  // Without a graph, the reply must name as base exactly the version held here; patching any other
  // graph would give a wrong result.
  if (!graph) {
    const auto known = graphs_.find(vaultPath);
    if (known == graphs_.end() || !reply.graph.base || known->second.first != *reply.graph.base)
      throw vardle::StateError(kGraphDeltaWithoutBase);
    // No delta means nothing changed, and the held graph object itself is passed on.
    graph = reply.graph.delta ? known->second.second->patched(*reply.graph.delta) : known->second.second;
  }
  graphs_.insert_or_assign(vaultPath, std::pair(reply.graph.version, graph));

  // Tasks.
  SharedTaskRows tasks = reply.tasks.tasks;
  if (reply.tasks.base) {
    const auto known = tasks_.find(vaultPath);
    if (known == tasks_.end() || known->second.first != *reply.tasks.base)
      throw vardle::StateError(kTaskDeltaWithoutBase);
    const bool none = (!reply.tasks.removed || reply.tasks.removed->empty()) &&
                      (!reply.tasks.tasks || reply.tasks.tasks->empty());
    // An empty delta keeps the same rows object and saves the copy, while the new version is still
    // stored below.
    if (none) {
      tasks = known->second.second;
    } else {
      // The delta goes into a copy, because earlier loads may still share the held rows.
      auto rows = std::make_shared<TaskRows>(*known->second.second);
      applyTaskDelta(*rows, reply.tasks.removed ? *reply.tasks.removed : TaskRows{},
                     reply.tasks.tasks ? *reply.tasks.tasks : TaskRows{});
      tasks = std::move(rows);
    }
  }
  if (!tasks) tasks = std::make_shared<const TaskRows>();
  tasks_.insert_or_assign(vaultPath, std::pair(reply.tasks.version, tasks));
  // One value for the whole cache, not one per vault: the reply applied last decides.
  customDocumentTypes_ = reply.documentTypes;
  return GraphLoad{graph, tasks, parts, reply.taskInboxDocumentId, reply.timeZone};
}

// With no versions left, the next call sends nulls and gets whole values back, whether or not the
// worker has forgotten the vault as well.
void GraphClientCache::forget(const std::string& vaultPath) {
  readModels_.erase(vaultPath);
  triggers_.erase(vaultPath);
  lists_.erase(vaultPath);
  tasks_.erase(vaultPath);
  graphs_.erase(vaultPath);
}

SharedReadModels GraphClientCache::readModelsOf(const std::string& vaultPath) const {
  const auto found = readModels_.find(vaultPath);
  return found == readModels_.end() ? nullptr : found->second;
}

std::optional<TermTriggers> GraphClientCache::termTriggersOf(const std::string& vaultPath) const {
  const auto found = triggers_.find(vaultPath);
  return found == triggers_.end() ? std::nullopt : std::optional(found->second);
}

void graphInWorker(VaultWorkerCalls& worker, GraphClientCache& cache, const std::string& vaultPath,
                   const std::string& cacheFolder,
                   std::function<void(vardle::worker::Outcome<GraphLoad>)> done) {
  // Versions are read when the call is made. If two calls go out before the first reply, the
  // worker has moved on by the second, which then gets its tasks and lists whole. The callback
  // refers to `cache`, which must outlive it.
  worker.call("graph", cache.graphArguments(vaultPath, cacheFolder),
              [&cache, vaultPath, done = std::move(done)](vardle::worker::Outcome<Value> outcome) {
                if (!outcome.ok()) return done(vardle::worker::Outcome<GraphLoad>::failure(outcome.error()));
                try {
                  const GraphReply* reply = outcome.get().as<GraphReply>();
                  // A payload of another type counts as a failure, like a delta without its base.
                  if (!reply) throw vardle::StateError(kInvalidArguments);
                  done(vardle::worker::Outcome<GraphLoad>::success(cache.apply(vaultPath, *reply)));
                } catch (...) {
                  done(vardle::worker::Outcome<GraphLoad>::failure(std::current_exception()));
                }
              });
}

void forgetDerivedState(VaultWorkerCalls& worker, GraphClientCache& cache, const std::string& vaultPath,
                        const std::string& deviceFolder, const std::string& cacheFolder,
                        std::function<void(vardle::worker::Outcome<bool>)> done,
                        vardle::SharedFileSystem files) {
  // The worker forgets first, so that an after-graph job still queued finds no graph and writes
  // nothing. If that fails, neither the cache here nor the folder is touched.
  worker.call("forget", Arguments{Json(vaultPath)},
              [&cache, vaultPath, deviceFolder, cacheFolder, files,
               done = std::move(done)](vardle::worker::Outcome<Value> outcome) {
                if (!outcome.ok()) return done(vardle::worker::Outcome<bool>::failure(outcome.error()));
                cache.forget(vaultPath);
                try {
                  removeCacheFolder(*files, deviceFolder, cacheFolder);
                } catch (const vardle::FileSystemError& e) {
                  // Recognised by the exact error text. Other file system errors while removing
                  // the folder are passed over, and the call still reports success because the
                  // state in memory is gone.
                  if (std::string_view(e.what()) == kCacheFolderOutside)
                    return done(vardle::worker::Outcome<bool>::failure(std::current_exception()));
                } catch (...) {
                  return done(vardle::worker::Outcome<bool>::failure(std::current_exception()));
                }
                done(vardle::worker::Outcome<bool>::success(true));
              });
}

}  // namespace qavro::vault_worker
