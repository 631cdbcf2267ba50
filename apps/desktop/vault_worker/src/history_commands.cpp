/*
 * Answers questions about an object's past revisions, on both sides of the worker call. The
 * command handlers check their arguments, look up the vault's graph and hand over to the `...Of`
 * functions, which need only a graph. The `...InWorker` functions are the calling side: they pack
 * arguments into the positions the handlers read and turn the answer back into typed values. Marks
 * travel as a JSON object, while rows and diffs travel as typed values inside `Value`.
 */
#include "desktop_vault_worker/history_commands.h"

#include <algorithm>

#include "command_arguments.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::vault_worker {
namespace {

using vardle::Json;
using vardle::RevisionStatePtr;
using vardle::document_history::DocumentDiff;

// Reads states and drops again, when it goes, those it loaded itself.
class HistoryStates {
 public:
  HistoryStates() = default;
  // Not copyable: two copies would hold the same list, and each would release those states.
  HistoryStates(const HistoryStates&) = delete;
  HistoryStates& operator=(const HistoryStates&) = delete;
  ~HistoryStates() {
    for (const RevisionStatePtr& state : loaded_)
      if (state->hasLoader()) state->release();
  }

  // The loaded check must come before `state()`: afterwards nothing would tell whether this query
  // or someone earlier loaded the revision.
  Json operator()(const RevisionStatePtr& revision) {
    if (!revision->isLoaded()) loaded_.push_back(revision);
    return revision->state();
  }

 private:
  // Revisions that were not loaded when asked for. One that was already loaded stays off the list,
  // so its other users keep its content.
  std::vector<RevisionStatePtr> loaded_;
};

// `"deletedAt": null` counts as not deleted, as does a state that is no object.
bool isDeletion(const Json& state) {
  return state.isObject() && state.find("deletedAt") != nullptr && !state["deletedAt"].isNull();
}

// A string `title` wins over `name`, even an empty one; a title of another type is passed over, so
// `{"title": 5, "name": "Ann"}` gives "Ann". With neither, the result is an empty string.
std::string versionTitle(const Json& state) {
  const Json* data = state.isObject() ? state.find("data") : nullptr;
  if (!data || !data->isObject()) return {};
  if ((*data)["title"].isString()) return (*data)["title"].asString();
  if ((*data)["name"].isString()) return (*data)["name"].asString();
  return {};
}

// The object's revisions, newest first, at most `limit`.
std::vector<RevisionStatePtr> newestFirst(const vardle::VaultGraph& graph, const std::string& objectId,
                                          std::size_t limit) {
  std::vector<RevisionStatePtr> history = vardle::document_history::objectHistory(graph, objectId);
  std::reverse(history.begin(), history.end());
  // Cutting after the reversal keeps the newest: r1, r2, r3 with limit 2 gives r3, r2. The size
  // check matters because `resize` would pad a shorter history with empty pointers.
  if (history.size() > limit) history.resize(limit);
  return history;
}

Value historyMarks(VaultWorkerState& worker, const Arguments& arguments) {
  const auto graph = worker.graphOf(command_arguments::string(arguments, 0));
  const std::string& objectId = command_arguments::string(arguments, 1);
  const Json all = arguments.size() > 2 ? arguments[2].json() : Json(false);
  // A missing third argument means false, but one that is there must be a bool; an explicit null
  // is refused.
  if (!all.isBool()) command_arguments::invalid();
  Json marks = Json::object();
  // No graph gives the same empty object as an object without history, not an error.
  if (!graph) return marks;
  for (const HistoryMark& mark :
       historyMarksOf(*graph, objectId, all.asBool() ? SIZE_MAX : kHistoryMarksShown))
    marks.mutableObject().set(mark.revisionHash, Json(mark.deleted));
  return marks;
}

Value historyRows(VaultWorkerState& worker, const Arguments& arguments) {
  const auto graph = worker.graphOf(command_arguments::string(arguments, 0));
  const std::string& objectId = command_arguments::string(arguments, 1);
  // `historyRowsInWorker` takes the rows out by this exact vector type, so both ends must change
  // together.
  return Value::of(graph ? historyRowsOf(*graph, objectId) : std::vector<HistoryRow>{});
}

// The state an object had before its first version: its id and kind, no data.
Json emptyVersionOf(const Json& state) {
  Json empty = Json::object({{"id", state["id"]}, {"kind", state["kind"]}, {"data", Json::object()}});
  return empty;
}

Value historyDiff(VaultWorkerState& worker, const Arguments& arguments) {
  const auto graph = worker.graphOf(command_arguments::string(arguments, 0));
  const Json older = arguments.size() > 1 ? arguments[1].json() : Json();
  // Null is a valid older version: it asks for a comparison with the state before the first
  // version.
  if (!older.isNull() && !older.isString()) command_arguments::invalid();
  const std::string& newerHash = command_arguments::string(arguments, 2);
  const std::optional<DocumentDiff> diff =
      graph ? historyDiffOf(*graph,
                            older.isString() ? std::optional<std::string>(older.asString()) : std::nullopt,
                            newerHash)
            : std::nullopt;
  // `false` stands for "no diff", since the calling side looks only for a `DocumentDiff` and reads
  // other answers as none.
  return diff ? Value::of(*diff) : Value(Json(false));
}

}  // namespace

// The limit is applied before states are read, so no more than `limit` revisions are loaded for
// the marks.
std::vector<HistoryMark> historyMarksOf(const vardle::VaultGraph& graph, const std::string& objectId,
                                        std::size_t limit) {
  std::vector<HistoryMark> marks;
  HistoryStates states;
  for (const RevisionStatePtr& revision : newestFirst(graph, objectId, limit))
    marks.push_back({revision->revisionHash(), isDeletion(states(revision))});
  return marks;
}

std::vector<HistoryRow> historyRowsOf(const vardle::VaultGraph& graph, const std::string& objectId) {
  std::vector<HistoryRow> rows;
  HistoryStates states;
  for (const RevisionStatePtr& revision : newestFirst(graph, objectId, SIZE_MAX)) {
    const Json state = states(revision);
    rows.push_back({revision->revisionHash(), isDeletion(state), versionTitle(state)});
  }
  return rows;
}

// Gives no diff when a named revision is not in the graph. Without an older hash, the newer state
// is compared with an empty version of itself, so its whole `data` stands against an empty object.
std::optional<DocumentDiff> historyDiffOf(const vardle::VaultGraph& graph,
                                          const std::optional<std::string>& olderHash,
                                          const std::string& newerHash) {
  const RevisionStatePtr* newer = graph.states().find(newerHash);
  const RevisionStatePtr* before = olderHash ? graph.states().find(*olderHash) : nullptr;
  // `before` is null for two reasons: no older hash was given, which is fine, or the given one was
  // not found, which ends the query.
  if (!newer || (olderHash && !before)) return std::nullopt;
  HistoryStates states;
  const Json newerState = states(*newer);
  // The newer state has to be read first, because the empty version takes its id and kind from it.
  const Json olderState = before ? states(*before) : emptyVersionOf(newerState);
  return vardle::document_history::diffDocumentStates(olderState, newerState);
}

// These names must match the strings that the `...InWorker` functions pass to `call`.
void addHistoryCommands(CommandTable& table) {
  table["historyMarks"] = syncCommand(historyMarks);
  table["historyRows"] = syncCommand(historyRows);
  table["historyDiff"] = syncCommand(historyDiff);
}

void historyMarksInWorker(VaultWorkerCalls& worker, const std::string& vaultPath, const std::string& objectId,
                          bool all,
                          std::function<void(vardle::worker::Outcome<std::vector<HistoryMark>>)> done) {
  using Answer = std::vector<HistoryMark>;
  worker.call("historyMarks", {Json(vaultPath), Json(objectId), Json(all)},
              [done = std::move(done)](vardle::worker::Outcome<Value> outcome) {
                if (!outcome.ok()) return done(vardle::worker::Outcome<Answer>::failure(outcome.error()));
                Answer marks;
                const Value& value = outcome.get();
                // An answer that is no JSON object becomes a successful empty list; only a failed
                // call reaches `done` as a failure. The marks follow the order in which the object
                // lists its members.
                if (value.isJson() && value.json().isObject())
                  for (const auto& [hash, deleted] : value.json().asObject())
                    marks.push_back({hash, deleted.isBool() && deleted.asBool()});
                done(vardle::worker::Outcome<Answer>::success(std::move(marks)));
              });
}

void historyRowsInWorker(VaultWorkerCalls& worker, const std::string& vaultPath, const std::string& objectId,
                         std::function<void(vardle::worker::Outcome<std::vector<HistoryRow>>)> done) {
  using Answer = std::vector<HistoryRow>;
  worker.call("historyRows", {Json(vaultPath), Json(objectId)},
              [done = std::move(done)](vardle::worker::Outcome<Value> outcome) {
                if (!outcome.ok()) return done(vardle::worker::Outcome<Answer>::failure(outcome.error()));
                const Answer* rows = outcome.get().as<Answer>();
                done(vardle::worker::Outcome<Answer>::success(rows ? *rows : Answer()));
              });
}

void historyDiffInWorker(VaultWorkerCalls& worker, const std::string& vaultPath,
                         const std::optional<std::string>& olderHash, const std::string& newerHash,
                         std::function<void(vardle::worker::Outcome<std::optional<DocumentDiff>>)> done) {
  using Answer = std::optional<DocumentDiff>;
  // A missing older hash is sent as null rather than left out, so that the newer hash stays at
  // position 2.
  worker.call("historyDiff", {Json(vaultPath), olderHash ? Json(*olderHash) : Json(), Json(newerHash)},
              [done = std::move(done)](vardle::worker::Outcome<Value> outcome) {
                if (!outcome.ok()) return done(vardle::worker::Outcome<Answer>::failure(outcome.error()));
                const DocumentDiff* diff = outcome.get().as<DocumentDiff>();
                // Success with an empty optional means there was no diff, which the caller can
                // tell apart from a failed call.
                done(vardle::worker::Outcome<Answer>::success(diff ? Answer(*diff) : Answer()));
              });
}

}  // namespace qavro::vault_worker
