/*
 * Offers worker commands that check, warm and update a vault's search index. `indexCheck` compares
 * an existing index with the graph the worker holds, while `index` opens the vault itself and
 * updates the index from that graph. Both answer with arrays whose positions have fixed meanings,
 * so callers depend on the order of the elements.
 */
#include "desktop_vault_worker/index_commands.h"

#include <optional>
#include <utility>

#include "command_arguments.h"
#include "vardle_index/index_update.h"
#include "vardle_index/search_index.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"

namespace qavro::vault_worker {
namespace {

using vardle::VaultGraph;

// Releases the graphs' read window when the command ends, however it ends.
struct ReadWindowRelease {
  ReadWindowRelease() = default;
  // A copy would release the read window a second time when it goes.
  ReadWindowRelease(const ReadWindowRelease&) = delete;
  ReadWindowRelease& operator=(const ReadWindowRelease&) = delete;
  ~ReadWindowRelease() { VaultGraph::releaseReadWindow(); }
};

vardle::search_index::HeadHashes headHashesOf(const VaultGraph& graph) {
  vardle::search_index::HeadHashes heads;
  for (const std::string& objectId : graph.objectIds()) {
    // Making the entry before the loop gives an object without heads an empty set instead of
    // leaving it out.
    auto& hashes = heads[objectId];
    for (const vardle::RevisionStatePtr& head : graph.heads(objectId))
      hashes.insert(head->revisionHash());
  }
  return heads;
}

Value indexCheck(VaultWorkerState& worker, const Arguments& arguments) {
  const std::shared_ptr<VaultGraph> graph = worker.graphOf(command_arguments::string(arguments, 0));
  // A missing graph is an error here: without it there is nothing to compare the index with.
  if (!graph) throw vardle::StateError(kNoGraph);
  const std::string& indexFile = command_arguments::string(arguments, 1);
  vardle::search_index::SearchIndex index(indexFile, vardle::db::OpenMode::existing,
                                          vardle::search_index::SearchIndex::InCallingThread{});
  std::int64_t stale = 0;
  bool match = false;
  try {
    vardle::search_index::CurrentRevisions current;
    for (const auto& [documentId, revisionHash] : graph->currentDocumentHeads())
      current.emplace(documentId, revisionHash);
    stale = vardle::search_index::reads::staleDocumentCount(index.connection(), current);
    // The heads are compared only when no document is stale. An answer of [3, false] thus means
    // three stale documents and heads not compared, while [0, false] means the documents are
    // current but the heads differ.
    if (stale == 0) match = vardle::search_index::reads::headsMatch(index.connection(), headHashesOf(*graph));
  } catch (...) {
    // The index is closed on both ways out, and the failure then goes on to the caller unchanged.
    index.close();
    throw;
  }
  index.close();
  return Json::array({Json(stale), Json(match)});
}

class IndexCommands {
 public:
  explicit IndexCommands(IndexCommandOptions options) : options_(std::move(options)) {
    sources_.files = options_.files;
    // Assigned only when given, so that otherwise the default in `IndexUpdateSources` stays.
    if (options_.pdf) sources_.pdf = options_.pdf;
    sources_.log = options_.log;
    sources_.timing = vardle::search_index::indexTimingRequested();
  }

  Value index(VaultWorkerState& worker, const Arguments& arguments) const {
    // Declared first so that it is destroyed last, after the graph opened below.
    const ReadWindowRelease release;
    const std::string& vaultPath = command_arguments::string(arguments, 0);
    const std::string& cacheFolder = command_arguments::string(arguments, 1);
    const std::string& indexFolder = command_arguments::string(arguments, 2);
    std::optional<vardle::CancelToken> token;
    // A missing or null fourth argument leaves the token empty, and the update then runs without
    // one.
    if (arguments.size() > 3 && !command_arguments::json(arguments, 3).isNull())
      token.emplace(command_arguments::string(arguments, 3),
                    vardle::CancelToken::Sources{.clock = nullptr, .fileSystem = options_.files});

    vardle::vault_graph::OpenOptions open{.fileSystem = options_.files};
    open.cacheDirectory = cacheFolder;
    open.memo = worker.memoFor(vaultPath);
    open.lean = true;
    const std::shared_ptr<VaultGraph> graph = vardle::vault_graph::open(vaultPath, open);
    const auto report =
        vardle::search_index::updateSearchIndexInPlace(vaultPath, indexFolder, *graph, token, sources_);
    // Without a report the answer keeps the same five positions, with false in front, so callers
    // can read it the same way.
    if (!report) return Json::array({Json(false), Json(0), Json(0), Json(0), Json(nullptr)});
    // Null means the report gives no list of changed ids; an empty array means it gives one with
    // nothing in it.
    Json changed = Json(nullptr);
    if (report->changedIds) {
      vardle::JsonArray ids;
      for (const std::string& id : *report->changedIds)
        ids.emplace_back(id);
      changed = Json(std::move(ids));
    }
    return Json::array({Json(true), Json(report->documents), Json(report->blocks), Json(report->skipped),
                        std::move(changed)});
  }

 private:
  IndexCommandOptions options_;
  vardle::search_index::IndexUpdateSources sources_;
};

}  // namespace

void addIndexCommands(CommandTable& table, IndexCommandOptions options) {
  // Shared because the stored command outlives this function and must keep the options and sources
  // alive.
  auto commands = std::make_shared<const IndexCommands>(std::move(options));
  table["indexCheck"] = syncCommand(indexCheck);
  table["warmIndex"] = syncCommand([](VaultWorkerState&, const Arguments& arguments) -> Value {
    vardle::search_index::warmSearchIndexUpdate(command_arguments::string(arguments, 0));
    return Json(true);
  });
  table["index"] = syncCommand([commands](VaultWorkerState& worker, const Arguments& arguments) {
    return commands->index(worker, arguments);
  });
}

}  // namespace qavro::vault_worker
