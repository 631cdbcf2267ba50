#include "vardle_storage/maintenance/vault_integrity.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/transaction_reader.h"
#include "maintenance/maintenance_files.h"
#include "maintenance/unreadable_history.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/timing/stage_timer.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_worker/job_threads.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::vault_integrity {
namespace {

using maintenance::below;

enum class CopyState { current, stale, leftToReview };

// The kind and id of a head's state decide where its copy lies; a state the
// open already holds is not copied or loaded again.
std::string copyPathOf(const std::string& vaultDirectory, RevisionState& head) {
  if (head.isLoaded()) return materialized_copy::copyPath(vaultDirectory, head.cachedState());
  return materialized_copy::copyPath(vaultDirectory, head.state());
}

// The `stateHash` a revision record names, or null.
const Json* stateHashIn(const Json& record) {
  const Json* stateHash = record.isObject() ? record.find("stateHash") : nullptr;
  return stateHash != nullptr && stateHash->isString() ? stateHash : nullptr;
}

// One object's history as deciding on its copy reads it: every revision of
// the object, head or older, looked at where it lies. A current copy names
// the head's state and revision, so the head's record is looked at first and
// the others only when it does not answer; revision hashes are unique within
// the graph, so the answers do not depend on the order of looking.
class HistoryOf {
 public:
  HistoryOf(std::span<const ObjectRevision> revisions, const RevisionState& head)
      : revisions_(revisions), head_(head) {}

  const std::string& headRevisionHash() const noexcept { return head_.revisionHash(); }
  bool hasStateHash(const std::string& stateHash) const {
    if (namesStateHash(head_, stateHash)) return true;
    return std::any_of(revisions_.begin(), revisions_.end(), [&](const ObjectRevision& revision) {
      return revision.state.get() != &head_ && namesStateHash(*revision.state, stateHash);
    });
  }
  std::optional<std::string> stateHashOf(std::string_view revisionHash) const {
    if (head_.revisionHash() == revisionHash) return stateHashNamedBy(head_);
    for (const ObjectRevision& revision : revisions_) {
      if (revision.revisionHash() != revisionHash) continue;
      return stateHashNamedBy(*revision.state);
    }
    return std::nullopt;
  }

 private:
  static bool namesStateHash(const RevisionState& revision, const std::string& stateHash) {
    const Json record = revision.revision();
    const Json* found = stateHashIn(record);
    return found != nullptr && found->asString() == stateHash;
  }
  static std::optional<std::string> stateHashNamedBy(const RevisionState& revision) {
    const Json record = revision.revision();
    if (const Json* found = stateHashIn(record)) return found->asString();
    return std::nullopt;
  }

  std::span<const ObjectRevision> revisions_;
  const RevisionState& head_;
};

// What one copy file holds for the check, read without the graph: whether
// an entry is there, is a link, can be read as strict JSON, and what the
// record claims.
struct CopyFacts {
  enum class Entry { missing, link, unreadable, record };
  Entry entry = Entry::missing;
  materialized_copy::CopyClaims claims;
};

// A copy whose bytes are its record's canonical text has its state hashed
// from the bytes read; the writer writes copies compact in the record's own
// member order, so a user's copy has its state written out again to be hashed.
CopyFacts copyFactsOf(FileSystem& files, const std::string& path) {
  strict_json::FileReading copy;
  try {
    const std::optional<EntryStatus> entry = files.linkStatus(path);
    if (!entry) return {CopyFacts::Entry::missing, {}};
    // A link holds nothing of the vault and blocks every save of the object;
    // the repair replaces it and leaves its target alone.
    if (entry->type == EntryType::symlink) return {CopyFacts::Entry::link, {}};
    copy = strict_json::readVaultJsonFileBytes(files, path);
  } catch (const Error&) {
    return {CopyFacts::Entry::unreadable, {}};
  }
  const Json& record = copy.reading.value;
  return {CopyFacts::Entry::record, copy.reading.canonical ? materialized_copy::claimsOf(record, copy.bytes)
                                                           : materialized_copy::claimsOf(record)};
}

CopyState copyStateOf(const CopyFacts& facts, std::string_view vaultId, std::string_view objectId,
                      const HistoryOf& history) {
  switch (facts.entry) {
    case CopyFacts::Entry::missing:
    case CopyFacts::Entry::link:
      return CopyState::stale;
    case CopyFacts::Entry::unreadable:
      return CopyState::leftToReview;
    case CopyFacts::Entry::record:
      break;
  }
  const materialized_copy::CopyClaims& claims = facts.claims;
  // A state that no revision ever had is an edit made outside the application.
  if (!claims.stateHash || !history.hasStateHash(*claims.stateHash)) return CopyState::leftToReview;
  // A record that names a state of history but does not hold it unchanged (a
  // state edited in place, a header naming another object's revision) would
  // make every save of the object fail: it is stale, and the repair keeps a
  // copy of it before writing the head's.
  const auto stateHashOf = [&](std::string_view revisionHash) { return history.stateHashOf(revisionHash); };
  if (!materialized_copy::showsHistory(claims, vaultId, objectId, stateHashOf)) return CopyState::stale;
  return claims.soleHeadRevisionHash == history.headRevisionHash() ? CopyState::current : CopyState::stale;
}

// The facts of every entry named "*.json" directly below `documents/` and
// `entities/`, each read once, without the graph: they can be read while it
// opens. A copy the folders did not list (a missing one) is looked at when
// asked for, as is every copy when a folder cannot be listed.
class CopyFactsTable {
 public:
  CopyFactsTable(std::vector<std::string> paths, std::vector<CopyFacts> facts) {
    byPath_.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
      byPath_.emplace(std::move(paths[i]), std::move(facts[i]));
  }

  // The facts read of `path`; for a copy the folders did not list, those
  // looked at now, held in `looked`.
  const CopyFacts& factsOf(FileSystem& files, const std::string& path,
                           std::optional<CopyFacts>& looked) const {
    if (const auto found = byPath_.find(path); found != byPath_.end()) return found->second;
    return looked.emplace(copyFactsOf(files, path));
  }

 private:
  std::unordered_map<std::string, CopyFacts> byPath_;
};

// The listed copies, read by whoever takes them: any number of threads
// claim one copy at a time until none is left or the reading is stopped, so
// the copies a worker did not get to are read by the thread that needs them.
// `list` comes first, on one thread; `table` last, once every thread that
// took copies has returned.
class CopyReading {
 public:
  void list(FileSystem& files, const std::string& vaultDirectory) {
    for (const std::string_view folder :
         {vault_layout::kDocumentsDirectory, vault_layout::kEntitiesDirectory})
      listCopies(files, vault_layout::join(vaultDirectory, folder), paths_);
    facts_.resize(paths_.size());
  }

  // Reads copies until none is left unclaimed or `stop` was called; a copy
  // is read by one thread only.
  void take(FileSystem& files) {
    for (std::size_t i = next_++; i < paths_.size() && !stopped_.load(std::memory_order_relaxed); i = next_++)
      facts_[i] = copyFactsOf(files, paths_[i]);
  }

  // Every take returns after the copy it is reading.
  void stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }

  CopyFactsTable table() && { return CopyFactsTable(std::move(paths_), std::move(facts_)); }

 private:
  static void listCopies(FileSystem& files, const std::string& folder, std::vector<std::string>& paths) {
    std::vector<std::string> listed;
    try {
      maintenance::walkTree(files, folder, [&](const std::string& relative, EntryType) {
        if (relative.ends_with(".json")) listed.push_back(below(folder, relative));
        return false;
      });
    } catch (const Error&) {
      return;
    }
    paths.insert(paths.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  }

  std::vector<std::string> paths_;
  std::vector<CopyFacts> facts_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopped_{false};
};

// Every listed copy read on the calling thread.
CopyFactsTable readCopiesInTurn(FileSystem& files, const std::string& vaultDirectory) {
  CopyReading copies;
  copies.list(files, vaultDirectory);
  copies.take(files);
  return std::move(copies).table();
}

// Every object of the graph in its order: counted, listed when conflicted,
// else its copy judged from what was read of it (a copy the folders did not
// list is looked at now) and listed when stale or left to review. Reads the
// graph: on the thread that owns it.
void judgeCopies(FileSystem& files, const std::string& vaultDirectory, const VaultGraph& graph,
                 const CopyFactsTable& copies, VaultIntegrityReport::Counts& counts,
                 VaultIntegrityReport::Lists& lists) {
  const std::string& vaultId = graph.vaultId();
  for (const std::string& objectId : graph.objectIds()) {
    ++counts.objects;
    const std::vector<RevisionStatePtr> heads = graph.heads(objectId);
    if (heads.size() >= 2) {
      lists.conflictedObjectIds.push_back(objectId);
      continue;
    }
    if (heads.empty()) continue;
    std::optional<CopyFacts> looked;
    const CopyFacts& facts = copies.factsOf(files, copyPathOf(vaultDirectory, *heads.front()), looked);
    switch (copyStateOf(facts, vaultId, objectId, HistoryOf(graph.revisionsOf(objectId), *heads.front()))) {
      case CopyState::current:
        break;
      case CopyState::stale:
        lists.staleCopyObjectIds.push_back(objectId);
        break;
      case CopyState::leftToReview:
        lists.editedCopyObjectIds.push_back(objectId);
        break;
    }
  }
}

// "<64 lower-case hex digits>.bin" gives the digits.
std::optional<std::string> assetHashOf(const std::string& name) {
  constexpr std::string_view kSuffix = ".bin";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  std::string hash = name.substr(0, name.size() - kSuffix.size());
  if (!ids::isLowerHexDigest(hash)) return std::nullopt;
  return hash;
}

enum class AssetState { sound, damagedUnnamed, damagedNamed };

// What the examination of `assets/` found, for the report's asset counts and
// list.
struct AssetFindings {
  std::int64_t checked = 0;
  std::int64_t damaged = 0;
  std::vector<std::string> damagedHashes;
};

// One entry below `assets/` that is not a folder: its path relative to the
// folder and, when it is a regular file named like an asset, its hash.
struct AssetEntry {
  std::string relative;
  std::optional<std::string> hash;
};

AssetState assetStateOf(FileSystem& files, const std::string& assets, const AssetEntry& entry) {
  if (!entry.hash) return AssetState::damagedUnnamed;
  const std::optional<vault_backup::FileFacts> found =
      maintenance::digestRegular(files, below(assets, entry.relative));
  if (!found) return AssetState::damagedUnnamed;
  return found->sha256 == *entry.hash ? AssetState::sound : AssetState::damagedNamed;
}

// The folder is listed on the calling thread and the files hashed on
// workers; the damaged hashes keep the listing's order.
void checkAssets(FileSystem& files, const std::string& vaultDirectory, AssetFindings& findings) {
  const std::string assets = below(vaultDirectory, vault_layout::kAssetsDirectory);
  std::vector<AssetEntry> entries;
  maintenance::walkTree(files, assets, [&](const std::string& relative, EntryType type) {
    if (type == EntryType::directory) return true;
    std::optional<std::string> hash;
    if (type == EntryType::regularFile) hash = assetHashOf(vault_layout::lastSegment(relative));
    entries.push_back(AssetEntry{relative, std::move(hash)});
    return true;
  });
  std::vector<AssetState> states(entries.size(), AssetState::sound);
  maintenance::forEachIndex(entries.size(),
                            [&](std::size_t i) { states[i] = assetStateOf(files, assets, entries[i]); });
  findings.checked = static_cast<std::int64_t>(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (states[i] == AssetState::sound) continue;
    ++findings.damaged;
    if (states[i] == AssetState::damagedNamed) findings.damagedHashes.push_back(*entries[i].hash);
  }
}

// What the check has found so far, and the report they make.
struct IntegrityFindings {
  VaultIntegrityReport::Counts counts;
  VaultIntegrityReport::Lists lists;
  AssetFindings assets;

  // A graph with issues has its unreadable history files named; a sound
  // one costs no further read.
  void takeGraphFacts(const VaultGraph& graph, FileSystem& files, const std::string& vaultDirectory) {
    counts.pending = static_cast<std::int64_t>(graph.unresolved().size());
    counts.revisions = static_cast<std::int64_t>(graph.states().size()) + counts.pending;
    lists.issues = graph.issues();
    if (!lists.issues.empty())
      lists.unreadableFiles = maintenance::unreadableHistoryFiles(files, vaultDirectory, graph.vaultId());
  }
  VaultIntegrityReport report() {
    counts.assetsChecked = assets.checked;
    counts.assetsDamaged = assets.damaged;
    lists.damagedAssetHashes = std::move(assets.damagedHashes);
    return VaultIntegrityReport(counts, std::move(lists));
  }
};

// Taking a large graph apart costs about a tenth of its open, most of it in
// its revision states: each is held once more here, a worker takes the graph
// apart and lets go of half of them, and this thread, once the graph is
// gone, of the rest, so that each half is freed by the thread that drops it
// last.
void releaseOnTwoThreads(std::shared_ptr<VaultGraph> graph) {
  std::vector<RevisionStatePtr> states;
  states.reserve(graph->states().size());
  for (const auto& entry : graph->states())
    states.push_back(entry.second);
  const auto half = static_cast<std::ptrdiff_t>(states.size() / 2);
  std::latch graphGone(1);
  maintenance::runBeside(
      [&] {
        graph.reset();
        graphGone.count_down();
        std::for_each(states.begin() + half, states.end(), [](RevisionStatePtr& state) { state.reset(); });
      },
      [&] {
        graphGone.wait();
        std::for_each(states.begin(), states.begin() + half, [](RevisionStatePtr& state) { state.reset(); });
      });
}

// Nothing after the copies are judged needs the graph, and the report does
// not wait for it to be taken apart: a job of `threads` lets go of it while
// the report goes back. Where no job can start (the threads were stopped,
// or none can be made), it is taken apart here before the check returns.
void letGoOf(std::shared_ptr<VaultGraph> graph, worker::JobThreads& threads) {
  // Shared with the job, so that the graph comes back here when the job is
  // destroyed unrun.
  struct Held {
    std::shared_ptr<VaultGraph> graph;
  };
  const auto held = std::make_shared<Held>(Held{std::move(graph)});
  try {
    threads.start([held] { held->graph.reset(); }, "graph release");
    return;
  } catch (const std::system_error&) {
  }
  releaseOnTwoThreads(std::move(held->graph));
}

// The check's graph: opened without caches, timed as the check is.
std::shared_ptr<VaultGraph> openTimed(const SharedFileSystem& files, const std::string& vaultDirectory,
                                      const CheckTiming& timing) {
  if (!timing.on) return maintenance::openGraph(files, vaultDirectory);
  return vault_graph::open(
      vaultDirectory,
      vault_graph::OpenOptions{
          .fileSystem = files, .timing = true, .clock = timing.clock, .timingSink = timing.sink});
}

stage_timer::StageTimer timerOf(const CheckTiming& timing) {
  return stage_timer::StageTimer("integrity", timing.on, timing.clock, timing.sink);
}

// One processor: the graph opens, then the assets and the copies are
// examined.
VaultIntegrityReport checkInTurn(const std::string& vaultDirectory, const SharedFileSystem& files,
                                 const CheckTiming& timing) {
  stage_timer::StageTimer timer = timerOf(timing);
  IntegrityFindings found;
  const std::shared_ptr<VaultGraph> graph = openTimed(files, vaultDirectory, timing);
  timer.stageEnded("open");
  found.takeGraphFacts(*graph, *files, vaultDirectory);
  timer.stageEnded("facts");
  checkAssets(*files, vaultDirectory, found.assets);
  timer.stageEnded("assets");
  const CopyFactsTable copies = readCopiesInTurn(*files, vaultDirectory);
  timer.stageEnded("copies");
  judgeCopies(*files, vaultDirectory, *graph, copies, found.counts, found.lists);
  timer.stageEnded("judge");
  VaultIntegrityReport report = found.report();
  timer.stageEnded("report");
  timer.emit();
  return report;
}

// Reading workers below other work that take copies while the graph opens;
// when the reading goes, it is stopped and the workers are waited for.
class CopyReaders {
 public:
  // The workers start taking copies once `listed` is ready, when it holds
  // no failure.
  CopyReaders(CopyReading& copies, FileSystem& files, const std::shared_future<void>& listed)
      : copies_(copies),
        pool_(transaction_reader::workerCountFor(worker::processorCount()), worker::JobThreads::process(),
              worker::WorkerPool::Scheduling::belowOtherWork) {
    // A pool without threads would read every copy here, before the open;
    // the check's thread takes them after it instead.
    if (pool_.threadCount() == 0) return;
    for (std::size_t i = 0; i < pool_.threadCount(); ++i)
      reading_.push_back(pool_.submit([this, &files, listed] {
        listed.get();
        copies_.take(files);
      }));
  }
  ~CopyReaders() {
    copies_.stop();
    for (std::future<void>& reader : reading_)
      if (reader.valid()) reader.wait();
  }
  CopyReaders(const CopyReaders&) = delete;
  CopyReaders& operator=(const CopyReaders&) = delete;

  // The calling thread reads what no worker took, and so do `helperCount`
  // tasks on `helpers`, which run at the check's own priority: once the
  // graph is open nothing is left for the copies to yield to, while the
  // workers below other work may get no processor at all on a busy machine.
  // Then waits for the copies in flight; rethrows a reader's failure. The
  // helpers are waited for like the workers, also when this throws.
  void finish(FileSystem& files, worker::WorkerPool& helpers, std::size_t helperCount) {
    for (std::size_t i = 0; i < helperCount; ++i)
      reading_.push_back(helpers.submit([this, &files] { copies_.take(files); }));
    copies_.take(files);
    for (std::future<void>& reader : reading_)
      reader.get();
  }

 private:
  CopyReading& copies_;
  worker::WorkerPool pool_;
  std::vector<std::future<void>> reading_;
};

// From two processors on, the assets and the copies, whose files do not
// depend on the graph, are examined while the graph opens: the assets on a
// worker, the copies by workers below other work, so that they take only
// the processor time the open's stages leave idle (its serial stretches)
// and do not slow the open down. Once the graph is open, this thread and the
// pool's threads read the copies no worker took, and each copy is judged against its object's
// history from what was read, which costs no further read but for copies
// the folders did not list. The check still ends as if the examinations
// came after the open: with the open's failure when it failed, else with
// the assets', else with the copies'.
VaultIntegrityReport checkBesideTheOpen(const std::string& vaultDirectory, const SharedFileSystem& files,
                                        worker::JobThreads& releasing, const CheckTiming& timing) {
  stage_timer::StageTimer timer = timerOf(timing);
  IntegrityFindings found;
  CopyReading copies;
  worker::WorkerPool pool(2);
  std::future<void> assetsExamined = pool.submit([&] { checkAssets(*files, vaultDirectory, found.assets); });
  const std::shared_future<void> copiesListed =
      pool.submit([&] { copies.list(*files, vaultDirectory); }).share();
  CopyReaders readers(copies, *files, copiesListed);
  std::shared_ptr<VaultGraph> graph;
  try {
    graph = openTimed(files, vaultDirectory, timing);
  } catch (...) {
    assetsExamined.wait();
    throw;
  }
  timer.stageEnded("open");
  assetsExamined.get();
  timer.stageEnded("assets");
  found.takeGraphFacts(*graph, *files, vaultDirectory);
  timer.stageEnded("facts");
  copiesListed.get();
  // The assets and the listing are done: their pool's threads help with the
  // copies left, one per processor beside this thread's.
  readers.finish(*files, pool,
                 std::min(pool.threadCount(), transaction_reader::workerCountFor(worker::processorCount())));
  timer.stageEnded("copies");
  judgeCopies(*files, vaultDirectory, *graph, std::move(copies).table(), found.counts, found.lists);
  timer.stageEnded("judge");
  letGoOf(std::move(graph), releasing);
  timer.stageEnded("release");
  VaultIntegrityReport report = found.report();
  timer.stageEnded("report");
  timer.emit();
  return report;
}

}  // namespace

VaultIntegrityReport checkVaultIntegrity(const std::string& vaultDirectory, const SharedFileSystem& files,
                                         worker::JobThreads& releasing, const CheckTiming& timing) {
  if (worker::processorCount() < 2) return checkInTurn(vaultDirectory, files, timing);
  return checkBesideTheOpen(vaultDirectory, files, releasing, timing);
}

VaultIntegrityReport checkVaultIntegrity(const std::string& vaultDirectory, const SharedFileSystem& files,
                                         worker::JobThreads& releasing) {
  return checkVaultIntegrity(vaultDirectory, files, releasing, CheckTiming{});
}

VaultIntegrityReport checkVaultIntegrity(const std::string& vaultDirectory, const SharedFileSystem& files) {
  return checkVaultIntegrity(vaultDirectory, files, worker::JobThreads::process());
}

}  // namespace vardle::vault_integrity
