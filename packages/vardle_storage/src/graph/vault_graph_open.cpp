#include "vardle_storage/graph/vault_graph_open.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "cache/verified_cache.h"
#include "cache/vouched_reading.h"
#include "graph/chain_resolution.h"
#include "graph/graph_extension.h"
#include "graph/lean_graph.h"
#include "graph/listed_fingerprint.h"
#include "graph/transaction_reader.h"
#include "packs/pack_loading.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/cache/head_facts.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/owner_index.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/timing/stage_timer.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::vault_graph {
namespace tr = transaction_reader;

namespace {

// Fewer files than this are read one after another: starting workers would
// cost more than it saves.
constexpr std::size_t kParallelFileThreshold = 16;
// Below this many files, reading their statuses in one thread is as quick.
constexpr std::size_t kParallelStatusThreshold = 4096;

bool asciiOnly(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first eight bytes of `text` as one number, big-endian, a short text
// padded with zero bytes: two texts whose numbers differ are in the order of
// their numbers byte by byte.
std::uint64_t leadingBytes(std::string_view text) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < 8; ++i)
    bytes = (bytes << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return bytes;
}

// Orders the entries of a folder whose names are all ASCII by their bytes.
// Each is sorted by its first eight bytes as one number (big-endian, short
// names padded with zero bytes, which no name holds), so that most
// comparisons touch no name; only names that agree in those are compared
// whole.
void sortAsciiNames(FolderNames& listed) {
  struct Keyed {
    std::uint64_t prefix = 0;
    FolderNames::Entry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(listed.entries.size());
  for (const FolderNames::Entry& entry : listed.entries)
    keyed.push_back({leadingBytes(listed.nameOf(entry)), entry});
  std::sort(keyed.begin(), keyed.end(), [&listed](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return listed.nameOf(a.entry) < listed.nameOf(b.entry);
  });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    listed.entries[i] = keyed[i].entry;
}

// Every entry below `directory`, folders included; folders are entered, links
// to them are not. Each folder's entries come in the order of their names,
// so that the listing is in path order already unless a name continues
// another one with a character before "/" (sortByPath checks). A folder's
// names are read into one buffer and ordered as views into it; only the
// paths the listing keeps are made as strings.
void listBelow(FileSystem& files, const std::string& directory, std::vector<VaultListing::Entry>& entries) {
  FolderNames listed;
  files.listNames(directory, listed);
  // Names are short and differ early: far cheaper to order than whole
  // paths, and ASCII names (the usual case) by their bytes.
  const auto nameOf = [&listed](const FolderNames::Entry& entry) { return listed.nameOf(entry); };
  if (asciiOnly(listed.names)) {
    sortAsciiNames(listed);
  } else {
    std::sort(listed.entries.begin(), listed.entries.end(),
              [&](const FolderNames::Entry& a, const FolderNames::Entry& b) {
                return utf16::less(nameOf(a), nameOf(b));
              });
  }
  // Grown as a vector grows, however many folders add to it.
  const std::size_t needed = entries.size() + listed.entries.size();
  if (needed > entries.capacity()) entries.reserve(std::max(needed, 2 * entries.capacity()));
  for (const FolderNames::Entry& entry : listed.entries) {
    const std::string_view name = nameOf(entry);
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory).append("/").append(name);
    if (entry.type == EntryType::directory) {
      entries.push_back({path, false});
      listBelow(files, path, entries);
    } else {
      entries.push_back({std::move(path), entry.type == EntryType::regularFile});
    }
  }
}

// Paths sort by UTF-16 code units. Every entry of a listing starts with the
// listed folder's path, so only what follows is compared; for ASCII names,
// the usual case, code-unit order is plain byte order, which is far faster.
void sortByPath(std::vector<VaultListing::Entry>& entries, std::size_t commonPrefix) {
  const auto tail = [commonPrefix](const VaultListing::Entry& entry) {
    return std::string_view(entry.path).substr(commonPrefix);
  };
  const bool ascii = std::all_of(entries.begin(), entries.end(),
                                 [&](const VaultListing::Entry& entry) { return asciiOnly(tail(entry)); });
  const auto sortBy = [&entries](const auto& less) {
    if (!std::is_sorted(entries.begin(), entries.end(), less))
      std::sort(entries.begin(), entries.end(), less);
  };
  if (ascii) {
    sortBy([&](const auto& a, const auto& b) { return tail(a) < tail(b); });
  } else {
    sortBy([&](const auto& a, const auto& b) { return utf16::less(tail(a), tail(b)); });
  }
}

std::string relativeTo(const std::string& vaultDirectory, const std::string& path) {
  return path.substr(vaultDirectory.size());
}

namespace owner_check {

// Checks the vault-wide owner rules and leaves the memo with an owner index
// that describes the graph. A validated index from the memo or its file is
// brought up to the graph by the objects that changed; otherwise the index is
// seeded from the owner summaries the readers delivered, and only when
// seeding meets a conflict are the current states validated one at a time.
// FormatError "Block has multiple current owners", "Topic hierarchy contains
// a cycle".
// A lean open releases each head's state again once it was read.
void checkOwners(VaultGraph& graph, StringMap<OwnerSummary>& deliveredSummaries, VaultGraphMemo* memo,
                 FileSystem& files, bool lean) {
  const bool issuesRecorded = !graph.issues().empty();
  std::shared_ptr<OwnerIndex> index = memo ? memo->owners() : nullptr;
  if (!index && memo) index = memo->savedValidatedOwners(graph.vaultId(), files);
  if (index && index->validated() && !issuesRecorded) {
    index->syncValidating(graph);
    return;
  }

  std::vector<std::string> objectIds;
  StringMap<RevisionStatePtr> heads;
  for (const std::string& objectId : graph.storageOrder()) {
    std::vector<RevisionStatePtr> objectHeads = graph.heads(objectId);
    if (objectHeads.size() != 1) continue;
    objectIds.push_back(objectId);
    heads.emplace(objectId, std::move(objectHeads.front()));
  }
  const auto headOf = [&heads](const std::string& objectId) -> const RevisionStatePtr& {
    return heads.find(objectId)->second;
  };

  std::size_t deliveredBlocks = 0;
  for (const auto& [hash, summary] : deliveredSummaries)
    if (summary.blockHashes) deliveredBlocks += summary.blockHashes->size();
  auto seeded = std::make_shared<OwnerIndex>();
  const bool seededCleanly = seeded->seedChecked(
      objectIds, [&](const std::string& objectId) { return headOf(objectId)->revisionHash(); },
      [&](const std::string& objectId) {
        const RevisionStatePtr& head = headOf(objectId);
        // Each head is asked for once, and the summaries go once seeding
        // is done: taken rather than copied, a delivered summary is held
        // once, by the index.
        const auto delivered = deliveredSummaries.find(head->revisionHash());
        if (delivered != deliveredSummaries.end()) return std::move(delivered->second);
        OwnerSummary summary = OwnerSummary::of(head->state());
        if (lean) head->release();
        return summary;
      },
      deliveredBlocks);
  deliveredSummaries.clear();

  if (!seededCleanly) {
    // A block claimed twice by hash: the string-based rules decide, and the
    // index is rebuilt from the states they visit.
    seeded = std::make_shared<OwnerIndex>();
    const std::unordered_set<std::string> current(objectIds.begin(), objectIds.end());
    std::size_t next = 0;
    validation::validateCurrentOwnersStreaming(current, [&]() -> std::optional<Json> {
      if (next == objectIds.size()) return std::nullopt;
      const std::string& objectId = objectIds[next++];
      const RevisionStatePtr& head = headOf(objectId);
      Json state = head->state();
      seeded->indexHead(objectId, head->revisionHash(), state);
      if (lean) head->release();
      return state;
    });
  }

  if (memo && !issuesRecorded) {
    seeded->markValidated();
    seeded->markSynced(graph);
    memo->setOwners(std::move(seeded));
  }
}

}  // namespace owner_check

}  // namespace

namespace {

// The statuses of `paths[first, end)` into `statuses` at the same places, a
// folder's run of files at a time, each file asked for by its name in the
// folder (none for a file whose status cannot be read).
void takeStatusesInFolders(const std::vector<const std::string*>& paths, std::size_t first, std::size_t end,
                           FileSystem& files, std::vector<std::optional<FileStatus>>& statuses) {
  std::vector<std::string_view> names;
  std::vector<std::optional<EntryStatus>> found;
  std::size_t run = first;
  while (run < end) {
    const std::string_view firstPath = *paths[run];
    const std::size_t slash = firstPath.rfind('/');
    const std::string_view folder = firstPath.substr(0, slash == std::string_view::npos ? 0 : slash);
    names.clear();
    std::size_t next = run;
    for (; next < end; ++next) {
      const std::string_view path = *paths[next];
      if (path.size() <= folder.size() || !path.starts_with(folder) || path[folder.size()] != '/') break;
      const std::string_view name = path.substr(folder.size() + 1);
      if (name.find('/') != std::string_view::npos) break;
      names.push_back(name);
    }
    if (slash == std::string_view::npos || names.empty()) {
      // No folder to ask in: the path is asked for as it stands.
      try {
        statuses[run] = fileStatusOf(*paths[run], files);
      } catch (const FileSystemError&) {
      }
      ++run;
      continue;
    }
    files.statusesIn(std::string(folder), names, found);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (found[i]) statuses[run + i] = fileStatusOf(*found[i]);
    run = next;
  }
}

// The statuses of `paths` (none for a file whose status cannot be read). A
// large vault's statuses are read by several threads, each a contiguous
// part of the paths: most of the time of an open that finds nothing changed
// goes here.
std::vector<std::optional<FileStatus>> statusesOf(const std::vector<const std::string*>& paths,
                                                  FileSystem& files) {
  std::vector<std::optional<FileStatus>> statuses(paths.size());
  if (paths.size() >= kParallelStatusThreshold && tr::readsInParallelOn(worker::processorCount())) {
    // The opening thread reads the first part itself rather than wait; each
    // thread writes its own part of `statuses`.
    const std::size_t workers = tr::workerCountFor(worker::processorCount());
    const std::size_t parts = workers + 1;
    const auto boundary = [&](std::size_t part) { return paths.size() * part / parts; };
    worker::WorkerPool pool(workers);
    std::vector<std::future<void>> helpers;
    for (std::size_t part = 1; part < parts; ++part)
      helpers.push_back(pool.submit(
          [&, part] { takeStatusesInFolders(paths, boundary(part), boundary(part + 1), files, statuses); }));
    takeStatusesInFolders(paths, 0, boundary(1), files, statuses);
    for (std::future<void>& helper : helpers)
      helper.get();
  } else {
    takeStatusesInFolders(paths, 0, paths.size(), files, statuses);
  }
  return statuses;
}

// Takes the statuses `found` of `paths` into `statuses` under their relative
// paths.
// With `placed`, also where each path's status now stands (null for a path
// without one), in the order of `paths`; the map's entries stay where they
// are while it grows.
void addStatusesTo(const std::vector<const std::string*>& paths,
                   const std::vector<std::optional<FileStatus>>& found, const std::string& vaultDirectory,
                   StringMap<FileStatus>& statuses, std::vector<const FileStatus*>* placed = nullptr) {
  statuses.reserve(statuses.size() + paths.size());
  if (placed != nullptr) placed->assign(paths.size(), nullptr);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!found[i]) continue;
    const auto at = statuses.insert_or_assign(relativeTo(vaultDirectory, *paths[i]), *found[i]).first;
    if (placed != nullptr) (*placed)[i] = &at->second;
  }
}

// Takes the statuses of `paths` into `statuses` under their relative paths.
void addStatusesOf(const std::vector<const std::string*>& paths, const std::string& vaultDirectory,
                   FileSystem& files, StringMap<FileStatus>& statuses) {
  addStatusesTo(paths, statusesOf(paths, files), vaultDirectory, statuses);
}

// The regular files of the listed entries that an open reads: transaction
// files and packs.
void addReadablePaths(const std::vector<VaultListing::Entry>& entries,
                      std::vector<const std::string*>& paths) {
  for (const VaultListing::Entry& entry : entries)
    if (entry.regularFile && (entry.path.ends_with(".json") || entry.path.ends_with(".zip")))
      paths.push_back(&entry.path);
}

}  // namespace

ListedStatuses listedStatusesOf(const VaultListing& listing, FileSystem& files) {
  ListedStatuses listed;
  listed.paths.reserve(listing.loose.size() + listing.packs.size());
  addReadablePaths(listing.loose, listed.paths);
  addReadablePaths(listing.packs, listed.paths);
  listed.statuses = statusesOf(listed.paths, files);
  return listed;
}

StringMap<FileStatus> fileStatusesOf(const VaultListing& listing, const std::string& vaultDirectory,
                                     FileSystem& files) {
  const ListedStatuses listed = listedStatusesOf(listing, files);
  StringMap<FileStatus> statuses;
  addStatusesTo(listed.paths, listed.statuses, vaultDirectory, statuses);
  return statuses;
}

namespace {

using Manifest = VaultManifest;

// Thinning records decide which transactions count without any transaction
// file changing, so a memo's open stands only while the records are the ones
// it saw. Name of every entry of the thinning folder to its status; an entry
// whose status cannot be read counts with an impossible status, and so does
// a folder that cannot be listed (under the empty name).
StringMap<FileStatus> thinningStatusesOf(const std::string& vaultDirectory, FileSystem& files) {
  constexpr FileStatus kUnreadable{-1, -1};
  StringMap<FileStatus> statuses;
  const std::string directory = history_thinning::thinningDirectory(vaultDirectory);
  try {
    if (!files.linkStatus(directory)) return statuses;
    for (const DirectoryEntry& entry : files.list(directory)) {
      FileStatus status = kUnreadable;
      try {
        if (entry.type == EntryType::regularFile) status = fileStatusOf(directory + "/" + entry.name, files);
      } catch (const FileSystemError&) {
      }
      statuses.insert_or_assign(entry.name, status);
    }
  } catch (const FileSystemError&) {
    statuses.insert_or_assign(std::string(), kUnreadable);
  }
  return statuses;
}

// The thinning statuses an open leaves to the next one: a record written
// within one timestamp tick before the open started (`trustHorizon`) could be
// rewritten keeping its status, so it counts with a status that no folder
// gives, and the next open reads the records again.
StringMap<FileStatus> vouchingThinningStatuses(StringMap<FileStatus> statuses, std::int64_t horizon) {
  constexpr FileStatus kUnsettled{-2, -2};
  for (auto& [name, status] : statuses)
    if (!settledBefore(status, horizon)) status = kUnsettled;
  return statuses;
}

// The memo's graph stands for the vault only while it was built with the
// thinning records this open read (the same valid records, by their hashes,
// and the same issues): records change which transactions count and how
// chains bridge removed history without any transaction file changing.
bool sameThinning(const VaultGraph& graph, const ThinningIndex& index) {
  const ThinningIndex& built = *graph.thinning();
  if (&built == &index) return true;
  if (built.issues != index.issues || built.records.size() != index.records.size()) return false;
  for (std::size_t i = 0; i < index.records.size(); ++i)
    if (built.records[i]["recordHash"] != index.records[i]["recordHash"]) return false;
  return true;
}

// The memo's graph stands for the vault only while the manifest says what it
// said then: a vault that now requires a feature this build lacks must not be
// served a graph that reports none, or a writer would commit into it.
bool sameManifest(const VaultGraph& graph, const Manifest& manifest) {
  return graph.vaultId() == manifest.vaultId && graph.unsupportedFeatures() == manifest.unsupportedFeatures;
}

// What the verified cache is taught by one open. Files are recorded only once
// the build has judged their states, so an open that fails half-way, or a
// transaction whose states do not rebuild, never leaves a cache that vouches
// for it. Files a lean open read in full come with their one transaction in
// the spilled form for the lean shards (`lean`, or `leanEncoded` for tables
// that keep their transactions encoded: the tables' own records, shared).
using CacheLessons = verified_cache::VerifiedCache::Lessons;

std::optional<std::int64_t> optionalInt(const Json& value) {
  return value.isInt() ? std::optional<std::int64_t>(value.asInt()) : std::nullopt;
}

// Each inspecting thread reads spilled states through its own read window.
head_facts::SpilledLoaderFactory spilledLoaders(FileSystem& files) {
  return [&files] {
    return head_facts::SpilledLoader([&files](const Json& spill, const std::string& revisionHash) {
      return lean_graph::loadSpilled(files, spill["path"].asString(), spill["txHash"].asString(),
                                     revisionHash, optionalInt(spill["size"]),
                                     optionalInt(spill["modified"]));
    });
  };
}

// One graph open, stage by stage. The stages share the open's working tables
// and run in the order `run` names them.
class GraphOpening {
 public:
  GraphOpening(const std::string& vaultFolder, const OpenOptions& options)
      : options_(options),
        vaultDirectory_(withoutTrailingSlashes(vaultFolder)),
        key_(openKey(vaultDirectory_, options.lean)),
        memo_(options.memo.get()),
        files_(*options.fileSystem),
        timer_("graph_open", options.timing, options.clock, options.timingSink) {}

  // An open that fails still leaves the memo the files it remembered that it
  // must not take at their status.
  std::shared_ptr<VaultGraph> run() {
    try {
      std::shared_ptr<VaultGraph> graph = stages();
      adoptFilesRememberedAhead();
      return graph;
    } catch (...) {
      if (memo_) {
        adoptFilesRememberedAheadOnFailure();
        noteUnsettled(true);
      }
      throw;
    }
  }

 private:
  std::shared_ptr<VaultGraph> stages() {
    // Before anything is read: every read of this open starts after it.
    horizon_ = trustHorizon(files_);
    manifest_ = readVaultManifest(vaultDirectory_, files_);
    startLoadingVerifiedCache();
    told_ = toldOnlyAdded();
    listing_ = told_ ? addedLooseListing() : listRevisionFolders(vaultDirectory_, files_);
    finishLoadingVerifiedCache();
    takeFileStatuses();
    giveFolderFingerprint();
    recheckUnsettled();
    if (std::shared_ptr<VaultGraph> unchanged = unchangedGraph()) return unchanged;
    startTables();
    timer_.stageEnded("list");
    fastPass();
    dropLooseListing();
    timer_.stageEnded("fast");
    readRemaining();
    timer_.stageEnded("read");
    readPacks();
    dropReadList();
    checkGenesis();
    memoServes_ = memoSpillsHold();
    timer_.stageEnded("packs");
    if (std::shared_ptr<VaultGraph> same = sameTransactions()) return same;
    std::shared_ptr<VaultGraph> graph = extendedGraph();
    timer_.stageEnded(graph ? "extend" : "fingerprint");
    if (options_.lean) tables_.dropFactsOfParents();
    if (!graph) graph = build();
    dropBuildTables();
    takeCheckedFacts();
    timer_.stageEnded("resolve");
    if (options_.resolved) options_.resolved(*graph);
    checkOwners(*graph);
    timer_.stageEnded("owners");
    gatherHeadFacts(*graph);
    if (!tables_.inspections.empty()) graph->setReadInspections(std::move(tables_.inspections));
    noteUnusableCaches();
    timer_.emit();
    teachCache(*graph);
    rememberInMemo(graph);
    return graph;
  }

  // Cache files this open found but could not use explain its time; each is
  // rebuilt (lean shards and the owner index when they are next saved).
  void noteUnusableCaches() {
    if (cache_)
      for (const std::string& reason : cache_->takeLeanUnusable())
        timer_.note(reason);
    if (memo_)
      if (std::optional<std::string> owners = memo_->takeOwnersUnusable()) timer_.note(*owners);
  }

  // The memo's word on files the last open met within one timestamp tick of
  // their last write does not count: each is read again, and one that no
  // longer holds the memo's transactions voids what the memo holds of it and
  // the tables of the last open (which then cannot be continued). A told
  // open needs none of this: the change notification would have reported a
  // rewrite.
  void recheckUnsettled() {
    if (!memo_ || told_ || memo_->unsettled().empty()) return;
    std::vector<std::string> stillUnsettled;
    for (const std::string& relativePath : memo_->unsettled()) {
      // A file gone is no longer the last open's, which then is not continued.
      const FileStatus* status = statusOf(relativePath);
      if (status == nullptr) continue;
      const VaultGraphMemo::RememberedFile* held = memo_->file(relativePath, *status);
      if (held == nullptr || !stillHolds(relativePath, *held)) {
        memo_->forgetFile(relativePath);
        memo_->forgetOpen();
        continue;
      }
      // Read again now: it vouches from now on once its tick is over.
      if (!settledBefore(*status, horizon_)) stillUnsettled.push_back(relativePath);
    }
    memo_->setUnsettled(std::move(stillUnsettled));
  }

  // True when the loose file holds exactly the one transaction the memo
  // holds of it (same hash, and a hash its content still gives). Packs are
  // never compared: one written that recently is read again.
  bool stillHolds(const std::string& relativePath, const VaultGraphMemo::RememberedFile& held) const {
    if (!relativePath.ends_with(".json") || held.size() != 1) return false;
    try {
      const std::optional<std::string> bytes =
          files_.readRegularFile(vaultDirectory_ + relativePath, strict_json::kDefaultMaxBytes + 1);
      if (!bytes) return false;
      const Json tx = strict_json::parseVaultJson(*bytes);
      const Json& hash = tx["transactionHash"];
      return hash.isString() && hash == held.hashAt(0) &&
             canonical::envelopeHash(tx, "transactionHash") == hash.asString();
    } catch (const std::exception&) {
      return false;
    }
  }

  static std::string withoutTrailingSlashes(std::string directory) {
    // Relative paths are cut from full ones by length.
    while (directory.size() > 1 && directory.back() == '/')
      directory.pop_back();
    return directory;
  }

  // --- Stages ------------------------------------------------------------------

  // A cache the memo keeps is taken at once. Otherwise the file is loaded
  // by a helper thread while this one lists the revision folders, when the
  // open may use more than one processor. A lean open that will look up
  // every file in the lean shards reads them on this thread, once it has
  // listed, for as long as the helper still loads; the shards left then are
  // read by both threads.
  void startLoadingVerifiedCache() {
    if (options_.cacheDirectory.empty()) return;
    if (memo_) cache_ = memo_->heldVerifiedCache(options_.cacheDirectory, manifest_.vaultId);
    if (cache_) return;
    auto load = [&files = files_, directory = options_.cacheDirectory, vaultId = manifest_.vaultId] {
      return verified_cache::VerifiedCache::load(files, directory, vaultId);
    };
    if (!tr::readsInParallelOn(worker::processorCount())) {
      cache_ = load();
      return;
    }
    if (looksUpEveryFile())
      leanAhead_ =
          std::make_unique<verified_cache::LeanShardsAhead>(options_.cacheDirectory, manifest_.vaultId);
    cacheLoad_ = helper().submit(std::move(load));
  }

  // A lean open whose memo serves no file by its status asks the lean
  // shards for every file it lists.
  bool looksUpEveryFile() const { return options_.lean && memoServesNoFile(); }

  // No open to continue and no file remembered, as in a new process.
  bool memoServesNoFile() const {
    return memo_ == nullptr || (memo_->openRecord() == nullptr && memo_->rememberedFileCount() == 0);
  }

  void finishLoadingVerifiedCache() {
    if (leanAhead_)
      while (cacheLoad_.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
             leanAhead_->readNext(files_)) {
      }
    if (cacheLoad_.valid()) cache_ = cacheLoad_.get();
    if (cache_ && leanAhead_ && cache_->size() > 0) readRemainingShardsOnBothThreads();
    if (cache_ && leanAhead_) cache_->adoptLeanShards(*leanAhead_);
    leanAhead_.reset();
    if (!cache_) return;
    if (memo_) memo_->keepVerifiedCache(options_.cacheDirectory, manifest_.vaultId, cache_);
    if (std::optional<std::string> unusable = cache_->takeUnusable()) timer_.note(*unusable);
  }

  // The fast pass asks for keys of every shard from its first files on, so
  // the shards the opening thread did not read while the cache loaded are
  // read now, by the helper and this thread together, rather than one after
  // the other by this thread alone. A cache without entries takes no shards
  // (adoptLeanShards), so none are read for it.
  void readRemainingShardsOnBothThreads() {
    verified_cache::LeanShardsAhead& ahead = *leanAhead_;
    std::future<void> helperReads = helper().submit([&ahead, &files = files_] {
      while (ahead.readNext(files)) {
      }
    });
    try {
      while (ahead.readNext(files_)) {
      }
    } catch (...) {
      // The helper reads into `ahead` until it is done.
      helperReads.wait();
      throw;
    }
    helperReads.get();
  }

  // The caller's word that only these loose files were added since the
  // memo's last clean open counts when the memo holds that open of this
  // vault to continue and the files are new to it.
  bool toldOnlyAdded() const {
    if (!options_.onlyAddedLooseFiles || !memo_) return false;
    const OpenRecord* record = memo_->openRecord();
    if (record == nullptr || record->key != key_) return false;
    const std::shared_ptr<VaultGraph> graph = memo_->graphUnder(key_);
    if (!graph || !sameManifest(*graph, manifest_)) return false;
    if (thinningStatusesOf(vaultDirectory_, files_) != record->thinningStats) return false;
    const std::string loose = vaultDirectory_ + "/revisions/loose/";
    for (const std::string& path : *options_.onlyAddedLooseFiles) {
      if (!path.starts_with(loose) || !path.ends_with(".json")) return false;
      if (record->fileStats.contains(relativeTo(vaultDirectory_, path))) return false;
    }
    return true;
  }

  // The added files as a walk would list them; one that vanished meanwhile
  // is left out.
  VaultListing addedLooseListing() const {
    VaultListing listing;
    for (const std::string& path : *options_.onlyAddedLooseFiles) {
      if (const std::optional<EntryStatus> entry = files_.linkStatus(path))
        listing.loose.push_back({path, entry->type == EntryType::regularFile});
    }
    std::sort(listing.loose.begin(), listing.loose.end(),
              [](const auto& a, const auto& b) { return utf16::less(a.path, b.path); });
    return listing;
  }

  // Statuses as listed, before anything is read: a file changed afterwards
  // is read again next time. A told open takes the statuses of the open it
  // continues and adds those of the added files. Where nothing is decided
  // by the statuses of loose files before they are read, they wait: the
  // files the cache vouches for are opened anyway, and their statuses come
  // from the opened files (readRemaining).
  void takeFileStatuses() {
    if (told_) return;
    if (memo_) thinningStats_ = thinningStatusesOf(vaultDirectory_, files_);
    if (!memo_ && !cache_) return;
    looseStatusesWait_ = looseStatusesCanWait();
    if (!looseStatusesWait_) {
      listedStatuses_ = listedStatusesOf(listing_, files_);
      if (fileStatusesCanWait()) {
        fileStatusesLater();
        return;
      }
      startFolderFingerprint();
      std::vector<const FileStatus*> placed;
      addStatusesTo(listedStatuses_->paths, listedStatuses_->statuses, vaultDirectory_, fileStats_, &placed);
      noteLooseStatuses(placed);
      return;
    }
    std::vector<const std::string*> packs;
    addReadablePaths(listing_.packs, packs);
    addStatusesOf(packs, vaultDirectory_, files_, fileStats_);
  }

  // A lean open that will take every file from the lean shards by its place
  // in the listing, with the shards looked up on the helper, needs the
  // statuses by path only once the fast pass is over: the helper files them
  // there while this thread gives the folder's fingerprint and starts the
  // fast pass, whose lookups the helper joins once it is done. The memo
  // then holds no open and no file that would be judged by them first.
  bool fileStatusesCanWait() const {
    return looksUpShardsAhead() && memo_ != nullptr && memo_->unsettled().empty();
  }

  void fileStatusesLater() {
    std::vector<const FileStatus*> placed(listedStatuses_->paths.size(), nullptr);
    for (std::size_t i = 0; i < placed.size(); ++i)
      if (const std::optional<FileStatus>& status = listedStatuses_->statuses[i]) placed[i] = &*status;
    noteLooseStatuses(placed);
    fileStatsFiled_ = helper().submit([this] {
      addStatusesTo(listedStatuses_->paths, listedStatuses_->statuses, vaultDirectory_, fileStats_);
    });
  }

  // The statuses by path, once filed; every use of them waits here first.
  void waitForFiledStatuses() const {
    if (fileStatsFiled_.valid()) fileStatsFiled_.get();
  }

  // Where the status of each listed loose file stands, by its place in the
  // listing (null for one without), from the places of the listed statuses,
  // which begin with the loose files' in listing order.
  void noteLooseStatuses(const std::vector<const FileStatus*>& placed) {
    looseStatuses_.assign(listing_.loose.size(), nullptr);
    std::size_t next = 0;
    for (std::size_t i = 0; i < listing_.loose.size() && next < placed.size(); ++i)
      if (listedStatuses_->paths[next] == &listing_.loose[i].path) looseStatuses_[i] = placed[next++];
  }

  // The listed status of the loose file at `index` of the listing, as
  // `statusOf` gives it, without looking its path up where it was noted.
  const FileStatus* looseStatusAt(std::size_t index, std::string_view relativePath) const {
    return index < looseStatuses_.size() ? looseStatuses_[index] : statusOf(relativePath);
  }

  // With a second processor, the helper writes the folder's fingerprint
  // while this thread files the statuses by path; both only read the
  // listing and the statuses as taken.
  void startFolderFingerprint() {
    if (!options_.folderFingerprint || told_ || !tr::readsInParallelOn(worker::processorCount())) return;
    folderFingerprintAhead_ = helper().submit(
        [this] { return listedFingerprint(vaultDirectory_, listing_, *listedStatuses_, files_); });
  }

  // The folder's fingerprint of what this open listed, at the statuses it
  // took; where the loose statuses wait, they are taken for it now.
  void giveFolderFingerprint() {
    if (!options_.folderFingerprint || told_) {
      if (!fileStatsFiled_.valid()) listedStatuses_.reset();
      return;
    }
    std::optional<std::string> fingerprint;
    if (folderFingerprintAhead_.valid()) {
      fingerprint = folderFingerprintAhead_.get();
    } else {
      if (!listedStatuses_) listedStatuses_ = listedStatusesOf(listing_, files_);
      fingerprint = listedFingerprint(vaultDirectory_, listing_, *listedStatuses_, files_);
    }
    // Statuses filed later stay until the fast pass is over.
    if (!fileStatsFiled_.valid()) listedStatuses_.reset();
    if (fingerprint) options_.folderFingerprint(*fingerprint);
  }

  // A memo that holds no open and no file, and a cache without lean shards
  // to consult: the statuses of loose files matter only once they are read.
  bool looseStatusesCanWait() const { return cache_ && !options_.lean && memoServesNoFile(); }

  // Where loose statuses wait, the status a vouched file had when it was
  // opened is the one the open records for it.
  void keepOpenedStatus(const std::string& path, const std::optional<FileStatus>& status) {
    if (!looseStatusesWait_ || !status) return;
    const std::string_view relativePath = std::string_view(path).substr(vaultDirectory_.size());
    if (statusOf(relativePath) == nullptr) fileStats_.emplace(std::string(relativePath), *status);
  }

  // The statuses of files about to be read in full that the vouched reading
  // did not take, before any of them is read.
  void takeStatusesBeforeFullReads(const std::vector<std::string>& paths) {
    if (!looseStatusesWait_) return;
    std::vector<const std::string*> missing;
    for (const std::string& path : paths)
      if (statusOf(relativeTo(vaultDirectory_, path)) == nullptr) missing.push_back(&path);
    addStatusesOf(missing, vaultDirectory_, files_, fileStats_);
  }

  std::shared_ptr<VaultGraph> unchangedGraph() {
    if (told_) return toldUnchangedGraph();
    if (!memo_) return nullptr;
    if (memo_->openRecord() != nullptr) waitForFiledStatuses();
    // Other thinning records: nothing of the memo's last open carries over.
    if (const OpenRecord* record = memo_->openRecord();
        record != nullptr && record->thinningStats != thinningStats_)
      return nullptr;
    std::shared_ptr<VaultGraph> unchanged = memo_->unchangedGraph(key_, fileStats_);
    const Carried carried = unchanged ? Carried::nothing : carryRewrittenFiles();
    if (carried == Carried::files) unchanged = memo_->unchangedGraph(key_, fileStats_);
    if (unchanged && sameManifest(*unchanged, manifest_)) {
      timer_.stageEnded("unchanged");
      timer_.emit();
      teachCarried();
      return unchanged;
    }
    // Files were added: this open continues the record, and only a clean
    // open leaves a new one behind. Where every file of the record was just
    // found at its status, it is not compared again.
    record_ = carried == Carried::noneRewritten ? memo_->takeRecordUnder(key_)
                                                : memo_->takeContinuableRecord(key_, fileStats_);
    return nullptr;
  }

  // What carryRewrittenFiles found: files carried over; every file of the
  // last clean open at the status it knew (none to carry); or nothing
  // carried for another reason (no such open, a file gone or holding
  // anything else).
  enum class Carried { files, noneRewritten, nothing };

  // Loose files written anew with the same bytes (a sync service does so)
  // come back with a new status alone. When every other file the last clean
  // open knew is there at the status it knew, and each such file, read again,
  // still holds the one transaction that open took from it, that open's
  // record stands for the files as they are now: it is carried over with
  // their new statuses instead of every unchanged file being registered
  // again, and the cache learns the new statuses. A file gone, a pack at a
  // new status, or a file that holds anything else leaves the record as it
  // was, and the open goes on as it would have. Each file is read here in
  // place of the full read it would get otherwise.
  Carried carryRewrittenFiles() {
    const OpenRecord* record = memo_->openRecord();
    if (record == nullptr || record->key != key_) return Carried::nothing;
    std::vector<std::pair<std::string_view, FileStatus>> rewritten;
    for (const auto& [relativePath, status] : record->fileStats) {
      const FileStatus* now = statusOf(relativePath);
      if (now == nullptr) return Carried::nothing;
      if (*now != status) rewritten.emplace_back(relativePath, *now);
    }
    if (rewritten.empty()) return Carried::noneRewritten;
    std::vector<const VaultGraphMemo::RememberedFile*> helds;
    helds.reserve(rewritten.size());
    for (const auto& [relativePath, status] : rewritten) {
      const VaultGraphMemo::RememberedFile* held =
          memo_->file(relativePath, record->fileStats.find(relativePath)->second);
      if (held == nullptr || !stillHolds(std::string(relativePath), *held)) return Carried::nothing;
      helds.push_back(held);
    }
    std::vector<std::string> unsettled = memo_->unsettled();
    for (std::size_t n = 0; n < rewritten.size(); ++n) {
      const auto& [relativePath, status] = rewritten[n];
      if (cache_) {
        const VaultGraphMemo::RememberedFile* held = helds[n];
        if (EncodedTransactionPtr encoded = held->encodedAt(0))
          lessons_.checked.push_back({std::string(relativePath), status, {}, std::move(encoded)});
        else
          lessons_.checked.push_back({std::string(relativePath), status, {held->transaction(0)}});
      }
      const std::string path(relativePath);
      memo_->carryFileTo(path, status);
      if (!settledBefore(status, horizon_)) unsettled.push_back(path);
    }
    std::sort(unsettled.begin(), unsettled.end());
    unsettled.erase(std::unique(unsettled.begin(), unsettled.end()), unsettled.end());
    memo_->setUnsettled(std::move(unsettled));
    return Carried::files;
  }

  // The cache learns the statuses of the files carried over, as it would
  // have learned them from reading those files (an open that goes on
  // teaches them with the rest); the lean shards take them when a later
  // open reads those files in full.
  void teachCarried() {
    if (!cache_ || lessons_.checked.empty()) return;
    lessons_.horizon = horizon_;
    cache_->learnLater(std::exchange(lessons_, CacheLessons{}));
  }

  std::shared_ptr<VaultGraph> toldUnchangedGraph() {
    if (listing_.loose.empty()) {
      timer_.stageEnded("unchanged");
      timer_.emit();
      return memo_->graphUnder(key_);
    }
    record_ = memo_->takeRecordUnder(key_);
    fileStats_ = std::move(record_->fileStats);
    // Checked against the folder when this open was told what was added.
    thinningStats_ = std::move(record_->thinningStats);
    for (const VaultListing::Entry& entry : listing_.loose) {
      if (!entry.regularFile) continue;
      try {
        fileStats_.insert_or_assign(relativeTo(vaultDirectory_, entry.path),
                                    fileStatusOf(entry.path, files_));
      } catch (const FileSystemError&) {
      }
    }
    return nullptr;
  }

  void startTables() {
    thinning_ = history_thinning::readThinningIndex(vaultDirectory_, manifest_.vaultId, files_);
    if (!options_.pendingThinningRecord.isNull())
      thinning_ = withRecord(*thinning_, options_.pendingThinningRecord);
    // A lean open keeps what it accepts encoded; the memo then keeps the
    // same encoded records (its record, its remembered files, and graphs that
    // share them). A record continued is a lean open's (the key tells lean
    // opens apart), so its table is encoded already.
    if (options_.lean) {
      tables_.keepEncoded = true;
      tables_.transactions = TransactionTable::encoded();
    }
    if (!record_) return;
    tables_.transactions = std::move(record_->transactions);
    if (tables_.keepEncoded && !tables_.transactions.isEncoded())
      tables_.transactions = TransactionTable::encodedFrom(tables_.transactions.takeTrees());
    tables_.transactionPaths = std::move(record_->transactionPaths);
    tables_.revisions = std::move(record_->revisions);
    tables_.revisionTransaction = std::move(record_->revisionTransaction);
    tables_.verifiedRevisions = std::move(record_->verifiedRevisions);
    tables_.onlyReadersVerified = false;
  }

  // Loose files the memo holds unchanged are taken unread; the others are
  // listed for reading.
  void fastPass() {
    reserveForLeanShards();
    if (looksUpShardsAhead()) {
      fastPassWithShardsAhead();
      return;
    }
    for (const VaultListing::Entry& entry : listing_.loose) {
      if (!entry.path.ends_with(".json")) continue;
      // Most entries of a vault that grew are known; no copy of their path.
      if (known(std::string_view(entry.path).substr(vaultDirectory_.size()))) continue;
      const std::string relativePath = relativeTo(vaultDirectory_, entry.path);
      if (!entry.regularFile) {
        tables_.addIssue(graph_issue::kNonRegularTransaction);
        continue;
      }
      if (!takenFast(entry.path, relativePath) && !takeFromLeanShards(entry.path, relativePath))
        toRead_.push_back(entry.path);
    }
  }

  // A file the memo serves by its status, taken unread.
  bool takenFast(const std::string& path, const std::string& relativePath) {
    if (const std::optional<bool> taken = takenFromMemoRecord(path, relativePath)) return *taken;
    // A memo without files has nothing to serve by status.
    return tr::readFileTransaction(tables_, path, relativePath, manifest_.vaultId, *thinning_, files_,
                                   {.fastOnly = true,
                                    .memo = looseStatusesWait_ ? nullptr : memo_,
                                    .status = statusOf(relativePath),
                                    .lean = options_.lean});
  }

  // A file a lean open of this memo remembered encoded, met again at the
  // same status: its record is registered from its outline, as a record the
  // lean shards give is, instead of being decoded whole and accepted as a
  // tree. It was spilled against this very file when it was remembered, so
  // nothing in it spills anew; one spilled elsewhere goes the tree's way.
  // As for any file the memo serves, only the revisions whose states the
  // memo holds count as verified, and the memo keeps the record it has.
  // None when this way does not apply; false when the record does not
  // register (a collision), which reading the file in full then decides.
  std::optional<bool> takenFromMemoRecord(const std::string& path, std::string_view relativePath) {
    if (!options_.lean || !tables_.keepEncoded || !memo_ || looseStatusesWait_) return std::nullopt;
    const FileStatus* status = statusOf(relativePath);
    if (status == nullptr) return std::nullopt;
    const VaultGraphMemo::RememberedFile* known = memo_->file(relativePath, *status);
    if (known == nullptr || known->size() != 1) return std::nullopt;
    EncodedTransactionPtr encoded = known->encodedAt(0);
    if (encoded == nullptr) return std::nullopt;
    std::optional<dense_record::RecordOutline> outline;
    try {
      outline = dense_record::decodeRecordOutline(encoded->bytes());
    } catch (const FormatError&) {
      return std::nullopt;
    }
    if (!outline || !outline->spillsAgree ||
        (!outline->spillPath.isNull() && outline->spillPath.asString() != path))
      return std::nullopt;
    try {
      for (const dense_record::RecordOutline::Revision& revision : outline->revisions)
        if (memo_->states().contains(revision.revisionHash.asString()))
          tables_.vouchFor(revision.revisionHash);
      tables_.transactionPaths.assign(outline->transactionId, path);
      tr::shareOutlineAhead(tables_.crossSharing(), *outline, *thinning_);
      tr::registerOutline(tables_, *outline, *thinning_, std::move(encoded));
      return true;
    } catch (const FormatError&) {
      return false;
    } catch (const TypeError&) {
      return false;
    }
  }

  // A lean open that asks the lean shards for every file of a large vault
  // on a machine with a second processor looks them up on the helper thread,
  // ahead of this one, which shares and registers what it finds.
  bool looksUpShardsAhead() const {
    return options_.lean && looksUpEveryFile() && !record_ && cache_ && cache_->size() > 0 &&
           listing_.loose.size() >= kParallelFileThreshold && tr::readsInParallelOn(worker::processorCount());
  }

  // The fast pass of `looksUpShardsAhead`: the helper thread walks the
  // listing in order and takes each file's lean record from the shards at
  // its listed status, its bytes undecoded (lookUpShardAhead), and decodes
  // the records far enough ahead of this thread into their outlines
  // (outlineUnread); this thread decodes the others, assigns each path,
  // shares each transaction's values with the ones before it and registers
  // it, in the same order as the plain pass, so the tables, issues and
  // shared values end the same. Should it catch up with the helper (a busy
  // machine may not run both at once), it looks the next files up itself
  // rather than wait. The lookups run one at a time, in listing order, on
  // either thread; only they touch the cache until the pass ends (a whole
  // transaction is taken while no lookup runs), and only this thread the
  // transactions' paths, the sharing and the open's other tables. The memo serves no file here
  // (looksUpEveryFile), and the files this pass gives it are each listed
  // once, so it is not asked; it remembers them once the pass is over
  // (rememberWaitingFilesAhead).
  void fastPassWithShardsAhead() {
    ShardLookups lookups(
        listing_.loose.size(),
        [this](std::size_t index, ShardLookups::Found& found) { lookUpShardAhead(index, found); },
        tables_.keepEncoded ? ShardLookups::Encode(encodedOrNull) : ShardLookups::Encode(),
        [this](std::size_t index, ShardLookups::Found& found) { outlineUnread(index, found); });
    std::future<void> ahead = helper().submit([&lookups] { lookups.runAll(); });
    if (memo_) {
      filesWaitForMemo_ = true;
      filesForMemo_.reserve(listing_.loose.size());
    }
    try {
      for (std::size_t i = 0; i < listing_.loose.size(); ++i) {
        const VaultListing::Entry& entry = listing_.loose[i];
        if (!entry.path.ends_with(".json")) continue;
        const std::string_view relativePath = std::string_view(entry.path).substr(vaultDirectory_.size());
        if (!entry.regularFile) {
          tables_.addIssue(graph_issue::kNonRegularTransaction);
          continue;
        }
        ShardLookups::Found& found = lookups.take(i);
        bool taken = false;
        if (found.outline) {
          taken = takeOutlineFound(entry.path, relativePath, found);
        } else if (!found.tx.isNull()) {
          // A whole transaction is taken with its path while no lookup
          // assigns another.
          lookups.whileNoLookUpRuns([&] {
            taken = takeVouched(entry.path, relativePath, std::move(found.tx), nullptr, false,
                                std::move(found.encoded), found.status);
          });
        }
        if (!taken) toRead_.push_back(entry.path);
      }
    } catch (...) {
      lookups.stop();
      ahead.wait();
      rememberWaitingFilesNow();
      throw;
    }
    // Entries after the last one taken need no lookup.
    lookups.stop();
    ahead.get();
    rememberWaitingFilesAhead();
  }

  // A file taken encoded, remembered by the memo: at once, or, while the
  // pass that looks the shards up ahead runs, once it is over (`relativePath`
  // then lies in the listing, which the remembering keeps).
  void rememberEncoded(std::string_view relativePath, const FileStatus& status,
                       EncodedTransactionPtr encoded) {
    if (!filesWaitForMemo_) {
      memo_->rememberEncoded(relativePath, status, {std::move(encoded)});
      return;
    }
    filesForMemo_.push_back({relativePath, status, std::move(encoded)});
  }

  // Nothing after the fast pass asks the memo for a file the pass took
  // (each file is listed once), so the helper thread remembers them while
  // this thread goes on: into a table of its own, which the memo adopts at
  // the end of the open, ahead of the files it remembered meanwhile
  // (adoptFilesRememberedAhead). The helper keeps the listing the paths lie
  // in, and lets go of both once done.
  void rememberWaitingFilesAhead() {
    filesWaitForMemo_ = false;
    if (filesForMemo_.empty()) return;
    filesRememberedAhead_ = helper().submit(
        [files = std::exchange(filesForMemo_, {}), listing = std::exchange(listing_.loose, {})]() mutable {
          VaultGraphMemo::RememberedFiles remembered;
          remembered.reserve(files.size());
          for (FileForMemo& file : files)
            VaultGraphMemo::rememberEncodedIn(remembered, file.relativePath, file.status,
                                              {std::move(file.encoded)});
          files = {};
          listing = {};
          return remembered;
        });
  }

  // A fast pass that fails leaves the memo the files it took before, as
  // remembering each at once would have.
  void rememberWaitingFilesNow() {
    filesWaitForMemo_ = false;
    for (FileForMemo& file : std::exchange(filesForMemo_, {}))
      memo_->rememberEncoded(file.relativePath, file.status, {std::move(file.encoded)});
  }

  void adoptFilesRememberedAhead() {
    if (filesRememberedAhead_.valid()) memo_->adoptEarlierFiles(filesRememberedAhead_.get());
  }

  // An open that fails still leaves the memo the files it took; the error
  // is the open's, not one of remembering them.
  void adoptFilesRememberedAheadOnFailure() noexcept {
    try {
      adoptFilesRememberedAhead();
    } catch (...) {
      // What could not be remembered is read again next time.
    }
  }

  // The lookups of the listing's entries, each made once, in order, by
  // whichever thread comes first; their results wait for the opening thread.
  // With `encode`, each transaction found is also encoded once, by whichever
  // thread comes first, outside the lookups' order: the opening thread
  // encodes each entry it reaches unencoded before registering it, and the
  // helper encodes an entry right after looking it up only while it is far
  // enough ahead of the opening thread (kEncodeAhead entries), so that
  // neither waits for the other's work: where the lookups outrun the
  // registering, the helper takes encoding off the opening thread, and where
  // they do not, the opening thread never waits for an encoding under way on
  // the helper.
  class ShardLookups {
   public:
    struct Found {
      // The lean transaction to take; null when the file must be read or
      // `outline` stands for it.
      Json tx;
      // The transaction's outline alone, with `dense`, its record, standing
      // for the whole transaction.
      std::optional<dense_record::RecordOutline> outline;
      RecordBytes dense;
      // The file's listed status it was taken at.
      const FileStatus* status = nullptr;
      // For a record handed over unread (`dense` alone): the hashes that
      // vouch for it, which its outline must carry (outlineUnread).
      std::string_view vouched;
      // The same transaction encoded, for tables that keep it so; else null
      // (always for an outline).
      EncodedTransactionPtr encoded;
      // For an outline: its text hashes, worked out with the lookup, and
      // the values its sharing replaced, let go of with the outline once
      // taken (releaseTaken).
      shared_texts::SharedTexts::Prepared prepared;
      // 0 until a thread claims the encoding, 1 while it encodes, 2 once
      // `encoded` is final (null when it could not be encoded here).
      std::atomic<int> encoding{0};
    };
    using LookUp = std::function<void(std::size_t index, Found& found)>;
    // Never throws for the transaction's sake: null when it cannot be encoded.
    using Encode = std::function<EncodedTransactionPtr(const Json& tx)>;
    // Turns a record a lookup handed over unread into its outline, or into
    // nothing to take; touches nothing but the entry and never throws.
    using Outline = std::function<void(std::size_t index, Found& found)>;

    ShardLookups(std::size_t count, LookUp lookUp, Encode encode = {}, Outline outline = {})
        : found_(count),
          lookUp_(std::move(lookUp)),
          encode_(std::move(encode)),
          outline_(std::move(outline)) {}

    // Makes every lookup not made yet, unless stopped, a batch at a time,
    // and encodes what each finds while far enough ahead of the opening
    // thread, unless that thread came first. What it finds waits in memory
    // until taken, so it waits while kMostAhead entries ahead of the opening
    // thread, until that thread took half of them. Between batches it lets
    // go of the outlines the opening thread took (releaseTaken).
    void runAll() {
      for (;;) {
        releaseTaken();
        std::size_t first = 0;
        std::size_t end = 0;
        {
          std::unique_lock lock(mutex_);
          if (next_ >= found_.size() || stopped_) return;
          if (next_ >= reached_.load() + kMostAhead) {
            resumeAt_.store(next_ - kMostAhead / 2);
            behind_.wait(lock, [this] { return stopped_ || next_ <= reached_.load() + kMostAhead / 2; });
            resumeAt_.store(kNever);
            continue;
          }
          first = next_;
          end = std::min(found_.size(), first + kLookUpBatch);
          while (next_ < end)
            lookUpNext();
          end = std::min(end, next_);
        }
        for (std::size_t index = first; index < end; ++index)
          if (index >= reached_.load(std::memory_order_relaxed) + kEncodeAhead) encodeOnce(index);
      }
    }

    // The entry's result, looked up here when no thread did yet (with the
    // batch after it), and encoded here unless the helper did or does; the
    // error of its lookup when that failed (no later entry is looked up
    // then).
    Found& take(std::size_t index) {
      reached_.store(index);
      // The waiting helper is woken once: the first taking that reaches its
      // entry claims the wake-up, and the helper checks how far this thread
      // reached under the lock before it waits.
      if (std::size_t resumeAt = resumeAt_.load();
          index >= resumeAt && resumeAt_.compare_exchange_strong(resumeAt, kNever)) {
        const std::lock_guard lock(mutex_);
        behind_.notify_one();
      }
      if (done_.load(std::memory_order_acquire) <= index) {
        const std::lock_guard lock(mutex_);
        const std::size_t end = std::min(found_.size(), index + kLookUpBatch);
        while (next_ < end)
          lookUpNext();
      }
      if (error_ && index >= failedAt_) std::rethrow_exception(error_);
      encodeOnce(index);
      return found_[index];
    }

    // Runs `work` while no lookup runs: for work on the opening thread on
    // what the lookups change (the paths of the transactions).
    template <typename Work>
    void whileNoLookUpRuns(Work work) {
      const std::lock_guard lock(mutex_);
      work();
    }

    // No lookup starts after this; one under way finishes.
    void stop() {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
      behind_.notify_one();
    }

   private:
    // Lets go of the outlines of the entries the opening thread is done
    // with, and of what their sharing was prepared and set aside, on the
    // thread that decoded most of them, so that the opening thread, which
    // the pass waits on, spends no time on it. The opening thread is done
    // with every entry before the one it took last and touches none of
    // them again (`reached_` orders its work on them before this); the
    // entries after go with the lookups.
    void releaseTaken() {
      const std::size_t reached = std::min(reached_.load(), found_.size());
      for (; released_ < reached; ++released_) {
        Found& found = found_[released_];
        found.outline.reset();
        found.prepared = {};
      }
    }

    // Encodes the entry's transaction unless another thread claimed it, and
    // returns once it is encoded. Only a looked-up entry is encoded; a
    // failure leaves `encoded` null (the opening thread then encodes it
    // itself, and meets the failure there).
    // A record handed over unread is decoded into its outline the same
    // way, by whichever thread claims it: only the lookups themselves go one
    // at a time, so the decoding, most of a lookup's work, is shared out.
    void encodeOnce(std::size_t index) {
      Found& found = found_[index];
      if (!encode_ && !outline_) return;
      int unclaimed = 0;
      if (found.encoding.compare_exchange_strong(unclaimed, 1, std::memory_order_acq_rel)) {
        if (!found.dense.empty() && found.tx.isNull() && !found.outline) {
          if (outline_) outline_(index, found);
        } else if (encode_) {
          try {
            if (!found.tx.isNull()) found.encoded = encode_(found.tx);
          } catch (...) {
            found.encoded = nullptr;
          }
        }
        found.encoding.store(2, std::memory_order_release);
        return;
      }
      while (found.encoding.load(std::memory_order_acquire) != 2)
        std::this_thread::yield();
    }

    // Under `mutex_`.
    void lookUpNext() {
      try {
        lookUp_(next_, found_[next_]);
        ++next_;
      } catch (...) {
        error_ = std::current_exception();
        failedAt_ = next_;
        next_ = found_.size();
      }
      done_.store(next_, std::memory_order_release);
    }

    // How far ahead of the opening thread the helper starts to encode.
    static constexpr std::size_t kEncodeAhead = 64;
    // The lookups one thread makes at a time: the lock passes between the
    // threads once a batch rather than once a file, which costs each a
    // wake-up of the other while both look up.
    static constexpr std::size_t kLookUpBatch = 32;
    // How far the helper looks up ahead of the opening thread at most.
    static constexpr std::size_t kMostAhead = 512;
    static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

    std::vector<Found> found_;
    const LookUp lookUp_;
    const Encode encode_;
    const Outline outline_;
    std::mutex mutex_;
    // Entries [0, next_) are looked up; guarded by `mutex_`, and published
    // in `done_` for a look without it.
    std::size_t next_ = 0;
    std::atomic<std::size_t> done_{0};
    // The entry the opening thread takes last; a hint for the helper's
    // encoding, and how far it may look up.
    std::atomic<std::size_t> reached_{0};
    // The entry whose taking wakes the waiting helper; kNever while it does
    // not wait. Both threads store before they load (the helper this, the
    // opening thread `reached_`), all in one order, so that either the
    // opening thread sees it or the helper sees how far it reached.
    std::atomic<std::size_t> resumeAt_{kNever};
    // Entries [0, released_) were let go of by the helper (releaseTaken),
    // which alone uses this.
    std::size_t released_ = 0;
    std::condition_variable behind_;
    bool stopped_ = false;
    // Set before `done_` publishes the entries after it.
    std::exception_ptr error_;
    std::size_t failedAt_ = 0;
  };

  // `takeFromLeanShards`'s lookup of one listed entry: the cache's word and
  // the record, undecoded where the tables keep records encoded (its
  // outline is made by whichever thread gets to it first, outside the
  // lookups: outlineUnread), else decoded. Its path, what the transaction
  // shares with the ones before it and its registering are left to the
  // taking (takeOutlineFound, takeVouched), which goes in listing order on
  // the opening thread: the lookups touch neither the paths, the sharing
  // tables nor the open's other tables, so the two threads split each
  // file's work between them.
  void lookUpShardAhead(std::size_t index, ShardLookups::Found& found) {
    const VaultListing::Entry& entry = listing_.loose[index];
    if (!entry.regularFile || !entry.path.ends_with(".json")) return;
    const std::string_view relativePath = std::string_view(entry.path).substr(vaultDirectory_.size());
    const FileStatus* status = looseStatusAt(index, relativePath);
    std::optional<verified_cache::VerifiedCache::LeanRecord> taken =
        leanRecordAt(entry.path, relativePath, status,
                     tables_.keepEncoded ? verified_cache::VerifiedCache::LeanForm::unread : outlineForm());
    if (!taken) return;
    found.status = status;
    if (taken->outline) {
      found.outline = std::move(taken->outline);
      found.dense = std::move(taken->dense);
      // Its texts hashed, and room made for what its sharing replaces, off
      // the opening thread, which then neither hashes, grows nor frees.
      shared_texts::SharedTexts::prepare(*found.outline, found.prepared);
      // Encoded once its values are shared (takeOutlineFound).
      found.encoding.store(2, std::memory_order_release);
      return;
    }
    if (taken->transaction.isNull()) {
      // Handed over unread: decoded outside the lookups (outlineUnread).
      found.dense = std::move(taken->dense);
      found.vouched = taken->vouched;
      return;
    }
    found.tx = std::move(taken->transaction);
    // The shard's record is the encoded form itself: nothing to encode.
    if (tables_.keepEncoded && !taken->dense.empty()) {
      found.encoded = std::make_shared<const EncodedTransaction>(std::move(taken->dense), found.tx);
      found.encoding.store(2, std::memory_order_release);
    }
  }

  // A record a lookup handed over unread, decoded as the lookup of the
  // form `fields` would have decoded it: its outline (its texts hashed, and
  // room made for what its sharing replaces, so that the opening thread
  // neither hashes, grows nor frees), or for a record shaped otherwise its
  // transaction with the record as its encoded form. Taken only when it
  // decodes, is the transaction its hashes name and spills into its own
  // file; otherwise nothing is left to take and the file is read (a record
  // that does not decode leaves the shard's other entries as they are).
  // Runs on either thread, on this entry alone.
  void outlineUnread(std::size_t index, ShardLookups::Found& found) noexcept {
    const std::string& path = listing_.loose[index].path;
    try {
      std::optional<verified_cache::VerifiedCache::LeanRecord> decoded =
          verified_cache::VerifiedCache::decodeUnread(
              {Json(), std::exchange(found.dense, {}), std::nullopt, found.vouched});
      if (decoded && decoded->outline) {
        const dense_record::RecordOutline& outline = *decoded->outline;
        if (!outline.spillsAgree || (!outline.spillPath.isNull() && outline.spillPath.asString() != path))
          return;
        shared_texts::SharedTexts::prepare(outline, found.prepared);
        found.outline = std::move(decoded->outline);
        found.dense = std::move(decoded->dense);
        return;
      }
      if (decoded && !decoded->transaction.isNull() && lean_graph::spillsInto(decoded->transaction, path)) {
        // The shard's record is the encoded form itself: nothing to encode.
        found.encoded =
            std::make_shared<const EncodedTransaction>(std::move(decoded->dense), decoded->transaction);
        found.tx = std::move(decoded->transaction);
      }
    } catch (...) {
      // Nothing is taken: the file is read, and meets what failed here.
      found.tx = Json();
      found.encoded = nullptr;
      found.outline.reset();
      found.prepared = {};
      found.dense = {};
    }
  }

  // A transaction found as its outline alone: its values shared with the
  // ones before it, its record standing for it with those values, then taken.
  bool takeOutlineFound(const std::string& path, std::string_view relativePath, ShardLookups::Found& found) {
    dense_record::RecordOutline& outline = *found.outline;
    // In listing order, as the plain pass assigns paths.
    tables_.transactionPaths.assign(outline.transactionId, path);
    tr::shareOutlineAhead(tables_.crossSharing(), outline, *thinning_, &found.prepared);
    std::vector<Json> revisionHashes;
    revisionHashes.reserve(outline.revisions.size());
    for (const dense_record::RecordOutline::Revision& revision : outline.revisions)
      revisionHashes.push_back(revision.revisionHash);
    EncodedTransactionPtr encoded = std::make_shared<const EncodedTransaction>(
        std::exchange(found.dense, {}), outline.transactionId, std::move(outline.transactionHash),
        std::move(revisionHashes));
    // What is left of the outline, and what its sharing was prepared and
    // set aside, the lookup thread lets go of once this thread goes on.
    return takeOutline(relativePath, outline, std::move(encoded), *found.status);
  }

  // The transaction encoded, or null when it cannot be (nested too deeply):
  // the opening thread then meets the same failure where it would have.
  static EncodedTransactionPtr encodedOrNull(const Json& tx) {
    try {
      return std::make_shared<const EncodedTransaction>(tx);
    } catch (const ArgumentError&) {
      return nullptr;
    }
  }

  // A lean open that asks the lean shards for every file takes most of the
  // vault from them: the tables start at that size instead of growing
  // through every doubling.
  void reserveForLeanShards() {
    if (!looksUpEveryFile() || !cache_ || cache_->size() == 0) return;
    const std::size_t files = listing_.loose.size();
    cache_->expectLeanLookups(files);
    tables_.reserveFor(files);
    tables_.transactions.reserve(tables_.transactions.size() + files);
    // A revision hash per transaction, about, and fewer object ids.
    tables_.sharedTexts.reserve(files);
    tables_.verifiedRevisions.reserve(tables_.verifiedRevisions.size() + files);
    // The pass that looks the shards up ahead remembers its files apart.
    if (memo_ && !looksUpShardsAhead()) memo_->reserveFiles(files);
  }

  // Every file still to read gives the cache a lesson and, in a lean open,
  // a lean form: the lessons start at that size. A first open of a large
  // vault holds them until its caches are written, after the window shows
  // its contents, and lists grown through every doubling would leave the
  // copies they outgrew beside them.
  void reserveLessonsFor(std::size_t files) {
    if (!cache_ || files == 0) return;
    lessons_.checked.reserve(lessons_.checked.size() + files);
    if (!options_.lean) return;
    // Files read in full teach their lean forms through their checked
    // lessons; only a cache that vouches for files makes lessons of their
    // own for the files read and parsed alone.
    if (tables_.keepEncoded) {
      if (cache_->size() > 0) lessons_.leanEncoded.reserve(lessons_.leanEncoded.size() + files);
    } else
      lessons_.lean.reserve(lessons_.lean.size() + files);
  }

  // Files are taken in listing order, whichever way they were read: the
  // ones the verified cache vouches for by status (read and parsed only),
  // and the others read in full, by reading workers when there are many.
  void readRemaining() {
    // Decided over every file to read, as an open without a cache decides:
    // it also decides whether a collision is an issue or fails the open.
    const bool parallel =
        toRead_.size() >= kParallelFileThreshold && tr::readsInParallelOn(worker::processorCount());
    if (parallel) tables_.reserveFor(toRead_.size());
    reserveLessonsFor(toRead_.size());
    std::vector<Json> vouched(toRead_.size());
    const std::size_t done = takeVouchedWhileRead(parallel, vouched);
    const bool shareAhead = parallel && readsShareAhead(done, vouched);
    std::vector<std::string> full = pathsToReadInFull(done, vouched, parallel);
    takeStatusesBeforeFullReads(full);
    if (!parallel || full.empty()) {
      takeInListingOrder(done, vouched, parallel, nullptr);
      return;
    }
    // The results are taken while the workers still read. Should a worker
    // fail, its error is the open's, as when taking starts after reading.
    const std::vector<std::optional<std::uint64_t>> sizes = knownSizesOf(full);
    sharedAhead_.assign(full.size(), 0);
    // An open that is not lean keeps every transaction it reads, and with
    // them their blocks: the readers share the blocks they read between
    // them, settled against the tables' own sharing.
    tr::ParallelReads reads(std::move(full), options_.inspectRead, manifest_.vaultId, files_, options_.lean,
                            sizes, shareAhead ? shareAheadStep() : tr::ParallelReads::Step(),
                            tables_.keepEncoded, options_.lean ? nullptr : &tables_.snapshotBlocks);
    try {
      takeInListingOrder(done, vouched, parallel, &reads);
    } catch (...) {
      reads.finish();
      throw;
    }
    reads.finish();
    timer_.stageEnded("parallel");
  }

  // The files after the first `done` that nothing vouched for, in order.
  // When the reading workers read every file of `toRead_`, its paths are
  // handed over rather than copied (a list as long as the vault), and the
  // workers' paths serve from then on.
  std::vector<std::string> pathsToReadInFull(std::size_t done, const std::vector<Json>& vouched,
                                             bool parallel) {
    const bool everyFile =
        parallel && done == 0 &&
        std::all_of(vouched.begin(), vouched.end(), [](const Json& tx) { return tx.isNull(); });
    if (everyFile) return std::exchange(toRead_, {});
    std::vector<std::string> full;
    for (std::size_t i = done; i < toRead_.size(); ++i)
      if (vouched[i].isNull()) full.push_back(toRead_[i]);
    return full;
  }

  // Takes the files from `first` on (`vouched` has one entry per file):
  // vouched ones from `vouched`, the others from the reading workers or,
  // without them, read here.
  void takeInListingOrder(std::size_t first, std::vector<Json>& vouched, bool parallel,
                          tr::ParallelReads* reads) {
    std::size_t next = 0;
    for (std::size_t i = first; i < vouched.size(); ++i) {
      if (!vouched[i].isNull()) {
        takeVouchedOrRead(toRead_[i], std::move(vouched[i]), parallel);
      } else if (reads != nullptr) {
        const std::size_t index = next++;
        tr::ReadResult result = reads->take(index);
        takeReadResult(reads->path(index), result, sharedAhead_[index] != 0);
      } else {
        readOneFile(toRead_[i]);
      }
    }
  }

  // The step that shares read transactions with the ones before them on the
  // reading threads (tr::shareAhead), noting in `sharedAhead_` which it
  // shared; those are then only registered here.
  std::function<bool(std::size_t, Json&)> shareAheadStep() {
    return [this](std::size_t index, Json& tx) {
      if (!tr::shareAhead(tables_.crossSharing(), tx, *thinning_)) return false;
      sharedAhead_[index] = 1;
      return true;
    };
  }

  // Whether the files read in full after the first `done` can be shared
  // ahead: that needs them to be accepted in the order they are read, with
  // nothing accepted between them (no vouched transaction waits among
  // them), and each to reach the accepting (a lean open spills first; an
  // open with a memo or cache needs every status at hand).
  bool readsShareAhead(std::size_t done, const std::vector<Json>& vouched) const {
    if (options_.lean) return false;
    for (std::size_t i = done; i < toRead_.size(); ++i) {
      if (!vouched[i].isNull()) return false;
      if ((memo_ || cache_) && statusOf(relativeTo(vaultDirectory_, toRead_[i])) == nullptr) return false;
    }
    return true;
  }

  // Reads the files the verified cache vouches for by status, and takes
  // those that still carry the recorded hashes while the files after them
  // are being read, up to the first file that must be read in full. Returns
  // how many files of `toRead_` are done; the transactions read for the
  // files after them wait in `vouched` (null for every other file).
  std::size_t takeVouchedWhileRead(bool parallel, std::vector<Json>& vouched) {
    if (!cache_) return 0;
    std::vector<vouched_reading::VouchedFile> files;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < toRead_.size(); ++i) {
      const std::string_view relativePath = std::string_view(toRead_[i]).substr(vaultDirectory_.size());
      const std::optional<verified_cache::VerifiedCache::Recorded> recorded = cache_->recorded(relativePath);
      if (!recorded) continue;
      // Statuses taken as listed must be the recorded ones already.
      const FileStatus* listed = statusOf(relativePath);
      if (!looseStatusesWait_ && (listed == nullptr || *listed != recorded->status)) continue;
      files.push_back({toRead_[i], recorded->status, recorded->hashes});
      positions.push_back(i);
    }
    // Most of a vault that an earlier open saw is vouched for.
    tables_.verifiedRevisions.reserve(tables_.verifiedRevisions.size() + files.size());
    if (memo_) memo_->reserveFiles(files.size());
    if (looseStatusesWait_) fileStats_.reserve(fileStats_.size() + files.size());
    std::size_t done = 0;
    const bool readInParallel =
        files.size() >= kParallelFileThreshold && tr::readsInParallelOn(worker::processorCount());
    // Files are shared ahead while they come one after another from the
    // first one on, each taken as it comes; a lean open spills first.
    sharedAhead_.assign(files.size(), 0);
    vouched_reading::Step step;
    if (!options_.lean)
      step = [&positions, share = shareAheadStep()](std::size_t k, Json& tx) {
        return positions[k] == k && !tx.isNull() && share(k, tx);
      };
    vouched_reading::readVouched(
        files, files_, readInParallel,
        [&](std::size_t k, Json tx, std::optional<FileStatus> status) {
          const std::size_t position = positions[k];
          keepOpenedStatus(toRead_[position], status);
          if (position != done || tx.isNull()) {
            vouched[position] = std::move(tx);
            return;
          }
          takeVouchedOrRead(toRead_[position], std::move(tx), parallel, sharedAhead_[k] != 0);
          done = position + 1;
        },
        step);
    return done;
  }

  // A vouched transaction that collides with one accepted before: the file
  // is read in full, whose collision decides (reading workers record it).
  void takeVouchedOrRead(const std::string& path, Json tx, bool parallel, bool sharedAhead = false) {
    if (takeVouchedRead(path, std::move(tx), sharedAhead)) return;
    if (parallel)
      tables_.addIssue(tr::kInvalidTransaction);
    else
      readOneFile(path);
  }

  // A lean open with a cache takes a file the lean shards hold at its listed
  // status without reading it; its states stay in the file.
  bool takeFromLeanShards(const std::string& path, const std::string& relativePath) {
    if (!options_.lean || !cache_) return false;
    std::optional<verified_cache::VerifiedCache::LeanRecord> taken = leanRecordOf(path, relativePath);
    if (!taken) return false;
    // The shard's record is the encoded form itself: nothing to encode.
    EncodedTransactionPtr encoded;
    if (tables_.keepEncoded && !taken->dense.empty())
      encoded = std::make_shared<const EncodedTransaction>(std::move(taken->dense), taken->transaction);
    return takeVouched(path, relativePath, std::move(taken->transaction), nullptr, false, std::move(encoded));
  }

  // The lean transaction the shards hold for the file at its listed status,
  // spilled against this very file, with its record; none for none. Tables
  // that keep what they accept encoded take the record as it is, so
  // registering needs no more than the transaction's outline then.
  std::optional<verified_cache::VerifiedCache::LeanRecord> leanRecordOf(const std::string& path,
                                                                        std::string_view relativePath) {
    return leanRecordAt(path, relativePath, statusOf(relativePath));
  }
  // The same at the file's listed `status` (none for none).
  // With the form `fields`, the record may come as its outline alone
  // (LeanRecord::outline).
  std::optional<verified_cache::VerifiedCache::LeanRecord> leanRecordAt(
      const std::string& path, std::string_view relativePath, const FileStatus* status,
      std::optional<verified_cache::VerifiedCache::LeanForm> form = std::nullopt) {
    if (status == nullptr) return std::nullopt;
    std::optional<verified_cache::VerifiedCache::LeanRecord> taken =
        cache_->leanRecord(relativePath, *status, files_, form.value_or(outlineForm()));
    if (!taken) return std::nullopt;
    // Checked by whoever decodes it (outlineUnread).
    if (form == verified_cache::VerifiedCache::LeanForm::unread && taken->transaction.isNull() &&
        !taken->outline)
      return taken;
    if (taken->outline) {
      const dense_record::RecordOutline& outline = *taken->outline;
      if (!outline.spillsAgree || (!outline.spillPath.isNull() && outline.spillPath.asString() != path))
        return std::nullopt;
      return taken;
    }
    if (taken->transaction.isNull() || !lean_graph::spillsInto(taken->transaction, path)) return std::nullopt;
    return taken;
  }
  // Tables that keep what they accept encoded take a record's outline with
  // its bytes; others the whole transaction.
  verified_cache::VerifiedCache::LeanForm outlineForm() const {
    return tables_.keepEncoded ? verified_cache::VerifiedCache::LeanForm::outline
                               : verified_cache::VerifiedCache::LeanForm::whole;
  }

  // A file the verified cache vouched for was read and parsed: a lean open
  // spills it against the file like any file it reads, and keeps its lean
  // form for the shards.
  bool takeVouchedRead(const std::string& path, Json tx, bool sharedAhead) {
    const std::string relativePath = relativeTo(vaultDirectory_, path);
    if (options_.lean) {
      try {
        lean_graph::spillTransaction(tx, path, files_, statusOf(relativePath));
      } catch (const FileSystemError&) {
        return false;
      }
    }
    // Handed over without a copy kept, so that the shared values go in
    // place; the lean shards take the accepted form.
    Json accepted;
    if (!takeVouched(path, relativePath, std::move(tx), options_.lean ? &accepted : nullptr, sharedAhead))
      return false;
    noteLean(relativePath, std::move(accepted));
    return true;
  }

  // A file read in full in a lean open, for the lean shards.
  void noteLean(const std::string& relativePath, Json tx) {
    if (!options_.lean || !cache_ || tx.isNull()) return;
    const FileStatus* status = statusOf(relativePath);
    if (status == nullptr) return;
    if (tables_.keepEncoded) {
      try {
        EncodedTransactionPtr record = tr::encodedAsAccepted(tables_, tx);
        if (teachesLeanToo(relativePath, *status, record)) return;
        lessons_.leanEncoded.push_back({relativePath, *status, std::move(record)});
      } catch (const ArgumentError&) {
        // Nested too deeply to be kept encoded: the shards go without it.
      }
      return;
    }
    lessons_.lean.push_back({relativePath, *status, {std::move(tx)}});
  }

  // Whether the file's checked lesson, the last one, holds its lean form
  // already, and now teaches it too: only while no lean lesson of its own
  // was noted, so that the lean lessons keep the order they were noted in.
  bool teachesLeanToo(std::string_view relativePath, const FileStatus& status,
                      const EncodedTransactionPtr& record) {
    if (lessons_.checked.empty() || !lessons_.lean.empty() || !lessons_.leanEncoded.empty()) return false;
    CacheLessons::File& last = lessons_.checked.back();
    if (last.lean || !last.encoded || last.encoded != record || last.key != relativePath ||
        last.status != status)
      return false;
    last.lean = true;
    return true;
  }

  // What the verified cache learns of a transaction read in full: its id
  // and hash. Tables that keep transactions encoded hold no tree of it, so
  // the lesson keeps those two values alone rather than the whole tree.
  Json verifiedLesson(const Json& tx) const {
    if (!tables_.keepEncoded || !tx.isObject()) return tx;
    return Json::object({{"transactionId", tx["transactionId"]}, {"transactionHash", tx["transactionHash"]}});
  }
  // The same lesson for a loose file: the tables' own record when they keep
  // the transaction encoded, which holds the id and hash already, so that
  // the lessons of a large vault's first open (held until its caches are
  // written) hold nothing of it but the key.
  CacheLessons::File checkedLesson(std::string_view relativePath, const FileStatus& status,
                                   const Json& tx) const {
    if (tables_.keepEncoded && tx.isObject()) {
      const Json& id = tx["transactionId"];
      if (id.isString() && tables_.transactions.hashOf(id.asString()) == tx["transactionHash"])
        if (EncodedTransactionPtr held = tables_.transactions.encodedOf(id.asString()))
          return {std::string(relativePath), status, {}, std::move(held)};
    }
    return {std::string(relativePath), status, {verifiedLesson(tx)}};
  }

  // False when the transaction collides with one accepted before; the file
  // is then read in full, whose collision decides.
  // `accepted`, when given, receives the accepted form.
  // `encoded`: the same transaction encoded on another thread, or null.
  // `listed`: the file's listed status when the caller has it at hand.
  bool takeVouched(const std::string& path, std::string_view relativePath, Json tx, Json* accepted = nullptr,
                   bool sharedAhead = false, EncodedTransactionPtr encoded = nullptr,
                   const FileStatus* listed = nullptr) {
    try {
      for (const Json& revision : tx["revisions"].asArray())
        tables_.vouchFor(revision["revisionHash"]);
      const std::string& id = tx["transactionId"].asString();
      tables_.transactionPaths.assign(tx["transactionId"], path);
      if (told_) addedIds_.push_back(id);
      // An encoded record handed in is the one the tables now hold (or, for
      // a thinned transaction, the transaction as read): the memo takes it.
      const EncodedTransactionPtr handedIn = encoded;
      Json taken;
      if (accepted == nullptr && sharedAhead && handedIn && tables_.keepEncoded)
        // Nothing keeps the tree but what the tables take of it.
        tr::registerSharedAheadRecord(tables_, std::move(tx), *thinning_, std::move(encoded));
      else
        taken = accept(std::move(tx), sharedAhead, std::move(encoded));
      if (accepted != nullptr) *accepted = taken;
      if (memo_ && handedIn)
        rememberEncoded(relativePath, listed ? *listed : *statusOf(relativePath), handedIn);
      else if (memo_)
        rememberTaken(relativePath, *statusOf(relativePath), std::move(taken));
      return true;
    } catch (const FormatError&) {
      return false;
    } catch (const TypeError&) {
      return false;
    }
  }

  // `takeVouched` for a transaction found as its outline alone, shared
  // ahead, whose path its lookup assigned (lookUpShardAhead): the tables
  // and the memo end as they would with its tree.
  bool takeOutline(std::string_view relativePath, dense_record::RecordOutline& outline,
                   EncodedTransactionPtr encoded, const FileStatus& listed) {
    try {
      for (const dense_record::RecordOutline::Revision& revision : outline.revisions)
        tables_.vouchFor(revision.revisionHash);
      if (told_) addedIds_.push_back(outline.transactionId.asString());
      const EncodedTransactionPtr handedIn = encoded;
      tr::registerOutline(tables_, outline, *thinning_, std::move(encoded));
      if (memo_) rememberEncoded(relativePath, listed, handedIn);
      return true;
    } catch (const FormatError&) {
      return false;
    } catch (const TypeError&) {
      return false;
    }
  }

  // Reading workers verify snapshot states while they read, so their
  // revisions count as verified.
  void takeReadResult(const std::string& path, tr::ReadResult& result, bool sharedAhead) {
    if (result.tx.isNull()) {
      tables_.addIssue(tr::kInvalidTransaction);
      return;
    }
    try {
      acceptReadResult(path, result, sharedAhead);
    } catch (const FormatError&) {
      tables_.addIssue(tr::kInvalidTransaction);
    } catch (const FileSystemError&) {
      tables_.addIssue(tr::kInvalidTransaction);
    }
  }

  void acceptReadResult(const std::string& path, tr::ReadResult& result, bool sharedAhead) {
    const std::string relativePath = relativeTo(vaultDirectory_, path);
    FileStatus status;
    if (memo_ || cache_) {
      const FileStatus* listed = statusOf(relativePath);
      status = listed ? *listed : fileStatusOf(path, files_);
    }
    tr::takeVerified(tables_, result);
    const std::string id = result.tx["transactionId"].asString();
    tables_.transactionPaths.assign(result.tx["transactionId"], path);
    if (told_) addedIds_.push_back(id);
    // Handed over without a copy kept, so that the shared values go in
    // place; the cache, the lean shards and the memo take the accepted form,
    // equal to the transaction as read.
    Json accepted = accept(std::move(result.tx), sharedAhead, std::move(result.encoded));
    if (options_.lean) tables_.dropFactsOfParentsOf(accepted);
    if (cache_) lessons_.checked.push_back(checkedLesson(relativePath, status, accepted));
    noteLean(relativePath, accepted);
    if (memo_) rememberTaken(relativePath, status, std::move(accepted));
  }

  // The memo remembers the file's one transaction as the tables took it:
  // the tables' own encoded record when they keep them encoded.
  void rememberTaken(std::string_view relativePath, const FileStatus& status, Json accepted) {
    std::vector<Json> transactions;
    transactions.push_back(std::move(accepted));
    tr::rememberAccepted(*memo_, tables_, relativePath, status, std::move(transactions));
  }

  // Accepts a transaction handed over without a copy kept, so that the
  // shared values go in place; one the reading threads shared ahead is only
  // registered.
  // `encoded`: the same transaction encoded on another thread, or null.
  Json accept(Json tx, bool sharedAhead, EncodedTransactionPtr encoded = nullptr) {
    if (sharedAhead) return tr::acceptSharedAhead(tables_, std::move(tx), *thinning_, std::move(encoded));
    return tr::acceptTransaction(tables_, std::move(tx), *thinning_, std::move(encoded));
  }

  void readOneFile(const std::string& path) {
    const std::string relativePath = relativeTo(vaultDirectory_, path);
    const FileStatus* status = statusOf(relativePath);
    Json read;
    const bool taken = tr::readFileTransaction(
        tables_, path, relativePath, manifest_.vaultId, *thinning_, files_,
        {.memo = memo_, .status = status, .lean = options_.lean, .readInFull = &read});
    if (taken && told_ && !read.isNull()) addedIds_.push_back(read["transactionId"].asString());
    if (taken && cache_ && status && !read.isNull()) {
      lessons_.checked.push_back(checkedLesson(relativePath, *status, read));
      noteLean(relativePath, std::move(read));
    }
  }

  // Packs come from the memo, the unpacked cache (lean opens) or their
  // archives. A told open lists no packs: nothing but loose files changed.
  void readPacks() {
    if (told_) return;
    waitForFiledStatuses();
    std::vector<std::string> packPaths;
    for (const VaultListing::Entry& entry : listing_.packs)
      if (entry.path.ends_with(".zip")) packPaths.push_back(entry.path);
    pack_loading::PackSources sources{.files = &files_,
                                      .memo = memo_,
                                      .fileStats = (memo_ || cache_) ? &fileStats_ : nullptr,
                                      .cacheDirectory = options_.cacheDirectory,
                                      .lean = options_.lean,
                                      .inspector = options_.inspectRead,
                                      .known = [this](std::string_view path) { return known(path); },
                                      .checked = nullptr,
                                      .cache = nullptr,
                                      .unpackedChecked = nullptr,
                                      .trustHorizon = horizon_};
    if (cache_) {
      sources.checked = [this](const std::string& relativePath, const FileStatus& status,
                               const std::vector<Json>& transactions) {
        lessons_.checked.push_back({relativePath, status, transactions});
      };
      // Unpacked files are entered like loose ones: verified, and in lean
      // opens with their lean form for the shards.
      if (options_.lean) {
        sources.cache = cache_.get();
        sources.unpackedChecked = [this](const std::string& key, const FileStatus& status, Json tx,
                                         Json lean) {
          lessons_.checked.push_back({key, status, {std::move(tx)}});
          lessons_.lean.push_back({key, status, {std::move(lean)}});
        };
      }
    }
    pack_loading::loadPacks(tables_, packPaths, vaultDirectory_, manifest_.vaultId, *thinning_, sources);
  }

  // Once the fast pass has listed the files to read, the listing's loose
  // paths would only stay through the reads and the build, where the open
  // peaks; a told open keeps its listing, the few files it was told of, for
  // the memo's unsettled files. Assigning an empty list frees the list's
  // own array too, which clearing it would keep (an entry per file).
  void dropLooseListing() {
    waitForFiledStatuses();
    if (!told_) listing_.loose = std::vector<VaultListing::Entry>();
    looseStatuses_ = std::vector<const FileStatus*>();
    listedStatuses_.reset();
  }

  // Neither the paths of the files read nor the texts shared while they were
  // taken are needed any more.
  void dropReadList() {
    toRead_ = std::vector<std::string>();
    tables_.sharedTexts.clear();
  }

  void checkGenesis() {
    if (!tables_.transactions.contains(manifest_.genesisTransactionId) ||
        tables_.transactions.hashOf(manifest_.genesisTransactionId) != manifest_.genesisTransactionHash)
      throw FormatError(vault_messages::kGenesisMissing);
    // A told open does not hash every transaction hash of the vault: added
    // files bring new transactions, and should they not, the graph is built
    // again. The memo's fingerprint is then left empty, which stands for no
    // set of transactions and matches nothing.
    if ((memo_ || cache_) && !told_) startFingerprint();
  }

  // Only a memo that holds a graph of this open's key compares the
  // fingerprint before the build; otherwise a helper thread computes it
  // while this one builds the graph, over a copy of the table (which shares
  // the transactions, so the build may take the table meanwhile).
  void startFingerprint() {
    const bool neededNow = memo_ && memo_->graphUnder(key_);
    if (neededNow || !tr::readsInParallelOn(worker::processorCount())) {
      fingerprint_ = fingerprintOf(tables_.transactions);
      return;
    }
    fingerprinting_ =
        helper().submit([transactions = tables_.transactions] { return fingerprintOf(transactions); });
  }

  const std::string& fingerprint() {
    if (fingerprinting_.valid()) fingerprint_ = fingerprinting_.get();
    return fingerprint_;
  }

  // Revisions keep spilled states in the files they were read from. Once a
  // file no longer carries its transaction (packed, replaced or damaged
  // since), the memo's revisions spilled against it cannot load their states
  // any more: neither the memo's graph nor its states then serve this open,
  // and the graph is built anew. An open that continues the memo's last one
  // (files only added) removed nothing.
  bool memoSpillsHold() {
    if (!memo_ || told_ || record_) return true;
    if (sameTransactionsAtSamePaths()) return true;
    for (const auto& [hash, state] : memo_->states()) {
      const Json record = state->revision();
      const Json& spill = record["payload"]["spill"];
      if (!spill.isObject()) continue;
      const auto carrier = tables_.revisionTransaction.find(hash);
      if (carrier == tables_.revisionTransaction.end()) continue;  // not in the vault: never reused
      const std::optional<std::string> path = tables_.transactionPaths.pathOf(carrier->second.asString());
      if (!path || spill["path"] != Json(*path)) return false;
    }
    return true;
  }

  // The memo's states were spilled against the paths of its last clean
  // open, and this open finds the very transactions of that open (the same
  // fingerprint, so each revision has the same carrier) at the very same
  // paths: every spill the check above would look at holds. Only asked once
  // the fingerprint is at hand, which it is when the memo has a graph of
  // this key; the open does not wait for it otherwise.
  bool sameTransactionsAtSamePaths() {
    const OpenRecord* last = memo_->openRecord();
    if (last == nullptr || !memo_->statesSpilledAgainstRecord() || fingerprinting_.valid()) return false;
    return !fingerprint().empty() && last->fingerprint == fingerprint() &&
           last->transactionPaths == tables_.transactionPaths;
  }

  // The same transactions as the memo's graph: nothing to build. The open is
  // still recorded, so that files whose status alone changed do not send
  // every later open down this path again.
  std::shared_ptr<VaultGraph> sameTransactions() {
    if (!memo_ || told_ || !tables_.issues.empty() || !memoServes_) return nullptr;
    // Without a graph of this key there is nothing to compare, and the
    // fingerprint is not waited for.
    if (!memo_->graphUnder(key_)) return nullptr;
    std::shared_ptr<VaultGraph> same = memo_->graphUnder(key_, &fingerprint());
    if (!same || !sameManifest(*same, manifest_) || !sameThinning(*same, *thinning_)) return nullptr;
    timer_.stageEnded("same");
    timer_.emit();
    teachCache(*same);
    noteUnsettled();
    memo_->rememberCleanOpen(same, takeRecord());
    // The spills were just found to hold against this open's paths.
    memo_->vouchStatesSpilledAgainstRecord();
    return same;
  }

  std::shared_ptr<VaultGraph> extendedGraph() {
    if (!memo_ || !tables_.issues.empty() || !memoServes_) return nullptr;
    const std::shared_ptr<VaultGraph> previous = memo_->graphUnder(key_);
    if (!previous || !sameThinning(*previous, *thinning_)) return nullptr;
    return extended(*previous, *memo_, tables_.transactions, tables_.verifiedRevisions,
                    manifest_.unsupportedFeatures, manifest_.vaultId,
                    {.lean = options_.lean,
                     .files = options_.fileSystem.shared(),
                     .addedTransactionIds = told_ ? &addedIds_ : nullptr});
  }

  // The tables that only the build reads go before the owner check, where a
  // lean open peaks, unless the memo keeps them or the cache still asks which
  // transaction carries a revision.
  // The facts the build took of the states it checked join the readers'
  // inspections, still encoded: the caller decodes each as it takes it in.
  void takeCheckedFacts() {
    for (auto& [revisionHash, encoded] : checkedFacts_) {
      tables_.inspections.insert_or_assign(revisionHash, encoded.asString());
      encoded = Json();
    }
    checkedFacts_ = StringMap<Json>();
  }

  void dropBuildTables() {
    if (memo_) return;
    tables_.revisions = RevisionRecords();
    tables_.transactionPaths = {};
    tables_.verifiedRevisions = {};
    if (!cache_) tables_.revisionTransaction = {};
  }

  std::shared_ptr<VaultGraph> build() {
    chain::ChainInput input;
    input.vaultId = manifest_.vaultId;
    // The memo's record keeps the transactions table; copying an object
    // shares its members.
    input.transactions = memo_ ? tables_.transactions : std::move(tables_.transactions);
    input.revisions = &tables_.revisions;
    input.revisionTransaction = &tables_.revisionTransaction;
    input.transactionPaths = &tables_.transactionPaths;
    input.verifiedRevisions = &tables_.verifiedRevisions;
    // A lean open's snapshot states are read again from their files, as new
    // trees that an unchanged file gives without hashing them again.
    input.verifiedStatesHeld = tables_.onlyReadersVerified && !options_.lean && !tables_.keepEncoded;
    // Without a memo the two tables are dropped after the build anyway.
    if (!memo_)
      input.recordsRead = [this] {
        tables_.revisions = RevisionRecords();
        tables_.verifiedRevisions = decltype(tables_.verifiedRevisions)();
      };
    // Nor does the cache then ask which transaction carries a revision.
    if (!memo_ && !cache_)
      input.revisionTransactionRead = [this] {
        tables_.revisionTransaction = decltype(tables_.revisionTransaction)();
      };
    input.thinning = thinning_;
    input.issues = tables_.issues;
    input.unsupportedFeatures = manifest_.unsupportedFeatures;
    input.genesisTransactionId = manifest_.genesisTransactionId;
    input.stageEnded = [this](std::string_view stage) { timer_.stageEnded(stage); };
    input.memoStates = memo_ && memoServes_ ? &memo_->states() : nullptr;
    input.lean = options_.lean;
    input.files = options_.fileSystem.shared();
    input.ownerSummaries = &tables_.ownerSummaries;
    // The heads the readers did not inspect are inspected where the prebuild
    // holds their states (see gatherHeadFacts). Their facts wait encoded,
    // beside the build's tables, until those are gone (takeCheckedFacts).
    if (options_.lean && options_.inspectRead) {
      input.inspectChecked = [&inspect = options_.inspectRead](const std::string& objectId,
                                                               const std::string& revisionHash,
                                                               const Json& state) {
        Json facts = inspect(objectId, revisionHash, state);
        if (facts.isNull()) return facts;
        return Json(head_facts::encodeFacts(facts));
      };
      input.headInspections = &checkedFacts_;
    }
    // The helper may still be filing statuses, remembering files or taking
    // the fingerprint: it joins the build once done, in place of a thread
    // that would compete with it for the processors.
    if (tr::readsInParallelOn(worker::processorCount())) input.sharedThreads = &helper();
    std::shared_ptr<VaultGraph> graph = chain::resolveChains(std::move(input));
    if (memo_) memo_->setStates(graph->states());
    built_ = true;
    return graph;
  }

  // The vault-wide owner rules (a block belongs to one current document,
  // topics form no cycle), unless the cache saw the same transactions pass
  // them. A format error becomes the graph's issue.
  void checkOwners(VaultGraph& graph) {
    if (cache_ && !fingerprint().empty() && cache_->ownersFingerprint() == fingerprint()) return;
    try {
      owner_check::checkOwners(graph, tables_.ownerSummaries, memo_, files_, options_.lean);
      if (cache_ && !fingerprint().empty() && graph.issues().empty()) {
        cache_->setOwnersFingerprint(fingerprint());
      }
    } catch (const FormatError& error) {
      graph.recordOwnerCheckIssue(error.message() == "Topic hierarchy contains a cycle"
                                      ? graph_issue::kTopicCycle
                                      : graph_issue::kDuplicateBlockOwner);
    }
  }

  // A lean graph keeps its current versions on disk. The facts of those the
  // reading workers did not meet are gathered now, file by file (several
  // threads when there are many files), so the caller need not load them
  // one by one. A version whose state cannot be read leaves all of them out:
  // the graph's readers meet the same failure.
  void gatherHeadFacts(VaultGraph& graph) {
    if (!options_.lean || !options_.inspectRead) return;
    std::vector<std::string> missing;
    StringMap<std::string> headRevision;
    for (const std::string& objectId : graph.storageOrder()) {
      const std::vector<RevisionStatePtr> heads = graph.heads(objectId);
      if (heads.size() != 1 || tables_.inspections.contains(heads.front()->revisionHash())) continue;
      missing.push_back(objectId);
      headRevision.insert_or_assign(objectId, heads.front()->revisionHash());
    }
    if (missing.empty()) return;
    // As for the reading workers, an inspector that fails leaves only that
    // entry out.
    const head_facts::Inspector& inspect = options_.inspectRead;
    const head_facts::Inspector inspector = [&inspect](const std::string& objectId,
                                                       const std::string& revisionHash, const Json& state) {
      try {
        return inspect(objectId, revisionHash, state);
      } catch (const std::exception&) {
        return Json();
      }
    };
    StringMap<Json> facts;
    try {
      facts = head_facts::inspectHeads(graph, missing, inspector, spilledLoaders(files_));
    } catch (const FormatError&) {
    } catch (const FileSystemError&) {
    } catch (const TypeError&) {
    }
    lean_graph::releaseReadWindow();
    for (auto& [objectId, result] : facts) {
      if (result.isNull()) continue;
      try {
        tables_.inspections.insert_or_assign(headRevision.at(objectId), head_facts::encodeFacts(result));
      } catch (const ArgumentError&) {
        // Facts too deep to encode are left out, as those of a failed inspector.
      }
      result = Json();
    }
  }

  // Teaches the cache the files this open checked and the transactions whose
  // states did not rebuild. Without a memo the open saves the cache itself,
  // which takes them in as it writes. With one, saving is left to the memo's owner:
  // the cache holds them until it is saved or next handed out by the memo,
  // so that their cost comes after the open (and after the screens were
  // given the graph, where the owner saves after that).
  void teachCache(const VaultGraph& graph) {
    if (!cache_) return;
    for (const auto& [hash, revision] : graph.unresolved()) {
      const auto carrier = tables_.revisionTransaction.find(hash);
      if (carrier != tables_.revisionTransaction.end())
        lessons_.forgotten.push_back(carrier->second.asString());
    }
    lessons_.horizon = horizon_;
    cache_->learnLater(std::exchange(lessons_, CacheLessons{}));
    if (memo_) return;
    cache_->save(files_);
    cache_->saveLean(files_);
  }

  void rememberInMemo(const std::shared_ptr<VaultGraph>& graph) {
    if (!memo_) return;
    noteUnsettled();
    if (tables_.issues.empty() && graph->issues().empty()) {
      memo_->rememberCleanOpen(graph, takeRecord());
      // A graph built here spilled its states against the files this open
      // read, or took the memo's states once their spills held against
      // them; an extended one added states the memo remembered one by one.
      if (built_) memo_->vouchStatesSpilledAgainstRecord();
    } else
      memo_->forgetOpen();
  }

  // The files whose status the memo must not take at its word next time. A
  // told open looks at the files it was told of and at those the last open
  // left unsettled, so that its cost follows the change, not the vault. An
  // open that failed (`keepEarlier`) adds to the files noted before.
  void noteUnsettled(bool keepEarlier = false) {
    waitForFiledStatuses();
    std::vector<std::string> unsettled;
    if (keepEarlier) unsettled = memo_->unsettled();
    const auto note = [&](const std::string& relativePath, const FileStatus& status) {
      if (!settledBefore(status, horizon_)) unsettled.push_back(relativePath);
    };
    if (told_) {
      for (const std::string& relativePath : memo_->unsettled())
        if (const FileStatus* status = statusOf(relativePath)) note(relativePath, *status);
      for (const VaultListing::Entry& entry : listing_.loose)
        if (const FileStatus* status = statusOf(std::string_view(entry.path).substr(vaultDirectory_.size())))
          note(relativeTo(vaultDirectory_, entry.path), *status);
    } else {
      for (const auto& [relativePath, status] : fileStats_)
        note(relativePath, status);
    }
    std::sort(unsettled.begin(), unsettled.end());
    unsettled.erase(std::unique(unsettled.begin(), unsettled.end()), unsettled.end());
    memo_->setUnsettled(std::move(unsettled));
  }

  std::unique_ptr<OpenRecord> takeRecord() {
    waitForFiledStatuses();
    auto clean = std::make_unique<OpenRecord>();
    clean->revisions = std::move(tables_.revisions);
    clean->fingerprint = fingerprint();
    clean->key = key_;
    clean->revisionTransaction = std::move(tables_.revisionTransaction);
    clean->fileStats = std::move(fileStats_);
    clean->thinningStats = vouchingThinningStatuses(std::move(thinningStats_), horizon_);
    clean->transactions = std::move(tables_.transactions);
    clean->verifiedRevisions = std::move(tables_.verifiedRevisions);
    clean->transactionPaths = std::move(tables_.transactionPaths);
    return clean;
  }

  // --- Helpers -------------------------------------------------------------------

  worker::WorkerPool& helper() {
    if (!helper_) helper_ = std::make_unique<worker::WorkerPool>(1);
    return *helper_;
  }

  // A told open lists the added files alone, none of them known.
  bool known(std::string_view relativePath) const {
    return !told_ && record_ && record_->fileStats.contains(relativePath);
  }

  const FileStatus* statusOf(std::string_view relativePath) const {
    waitForFiledStatuses();
    const auto found = fileStats_.find(relativePath);
    return found == fileStats_.end() ? nullptr : &found->second;
  }

  // The sizes of the files whose status this open took (for the memo or the
  // cache), so that the reading workers balance their shares without asking
  // for them again; none for the others.
  std::vector<std::optional<std::uint64_t>> knownSizesOf(const std::vector<std::string>& paths) const {
    std::vector<std::optional<std::uint64_t>> sizes(paths.size());
    waitForFiledStatuses();
    if (fileStats_.empty()) return sizes;
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (const FileStatus* status = statusOf(relativeTo(vaultDirectory_, paths[i])))
        sizes[i] = static_cast<std::uint64_t>(status->size);
    return sizes;
  }

  const OpenOptions& options_;
  const std::string vaultDirectory_;
  const std::string key_;
  VaultGraphMemo* memo_;
  FileSystem& files_;
  stage_timer::StageTimer timer_;
  // The graph of this open came from `build`, not from the memo's.
  bool built_ = false;

  Manifest manifest_;
  std::shared_ptr<verified_cache::VerifiedCache> cache_;
  VaultListing listing_;
  StringMap<FileStatus> fileStats_;
  // Per entry of the listing's loose files, its status in `fileStats_` as
  // listed, while the listing stands; empty unless taken.
  std::vector<const FileStatus*> looseStatuses_;
  // The statuses as taken, in the listing's order, until the folder's
  // fingerprint is given.
  std::optional<ListedStatuses> listedStatuses_;
  StringMap<FileStatus> thinningStats_;
  std::unique_ptr<OpenRecord> record_;
  std::shared_ptr<const ThinningIndex> thinning_;
  tr::OpenTables tables_;
  std::vector<std::string> toRead_;
  // Per file of the reading under way (vouched, or read in full), whether
  // the reading threads shared its transaction ahead: written by their step,
  // read once the file is handed over.
  std::vector<char> sharedAhead_;
  // Set through `fingerprint()` once computed.
  std::string fingerprint_;
  std::future<std::string> fingerprinting_;
  // A file the fast pass took for the memo to remember (rememberEncoded).
  struct FileForMemo {
    std::string_view relativePath;
    FileStatus status;
    EncodedTransactionPtr encoded;
  };
  // True while the files the memo is to remember wait in `filesForMemo_`.
  bool filesWaitForMemo_ = false;
  std::vector<FileForMemo> filesForMemo_;
  // The files remembered on the helper thread, for the memo to adopt.
  std::future<VaultGraphMemo::RememberedFiles> filesRememberedAhead_;
  std::future<std::shared_ptr<verified_cache::VerifiedCache>> cacheLoad_;
  std::future<std::optional<std::string>> folderFingerprintAhead_;
  // The statuses being filed by path on the helper (fileStatusesLater);
  // invalid once they are filed, or when they were filed at once.
  mutable std::future<void> fileStatsFiled_;
  // The lean shards read while the cache loads; gone once the cache has them.
  std::unique_ptr<verified_cache::LeanShardsAhead> leanAhead_;
  // One thread for work that overlaps the opening thread's own; started on
  // first use. Declared last, so that it is joined first.
  std::unique_ptr<worker::WorkerPool> helper_;
  CacheLessons lessons_;
  // Revision hash to the encoded facts of a state the build checked.
  StringMap<Json> checkedFacts_;
  // Statuses with a modification time before this may vouch for a file.
  std::int64_t horizon_ = 0;
  bool told_ = false;
  // The statuses of loose files are taken as they are read, not listed.
  bool looseStatusesWait_ = false;
  // False when the memo's graph and states must not be reused.
  bool memoServes_ = true;
  // A told open's transactions read from the added files.
  std::vector<std::string> addedIds_;
};

}  // namespace

std::string openKey(const std::string& vaultDirectory, bool lean) {
  return vaultDirectory + (lean ? "|true" : "|false");
}

VaultListing listRevisionFolders(const std::string& vaultDirectory, FileSystem& files) {
  VaultListing listing;
  const std::string loose = vaultDirectory + "/revisions/loose";
  const std::string packs = vaultDirectory + "/revisions/packs";
  if (const auto status = files.linkStatus(loose)) {
    if (status->type == EntryType::symlink) throw FormatError(vault_messages::kRevisionDirectoryIsSymlink);
    listBelow(files, loose, listing.loose);
  }
  if (const auto status = files.linkStatus(packs)) {
    if (status->type == EntryType::symlink) throw FormatError(vault_messages::kPackDirectoryIsSymlink);
    for (DirectoryEntry& entry : files.list(packs))
      listing.packs.push_back({packs + "/" + entry.name, entry.type == EntryType::regularFile});
  }
  sortByPath(listing.loose, loose.size());
  sortByPath(listing.packs, packs.size());
  return listing;
}

std::string fingerprintOf(const TransactionTable& transactions) {
  // Sorted by their first eight bytes where both texts begin with eight
  // ASCII bytes that differ (their order is then the texts' order), else by
  // the whole texts: the sort then seldom reads the texts themselves.
  struct Keyed {
    std::uint64_t prefix = 0;
    bool ascii = false;
    std::string_view text;
  };
  std::vector<Keyed> hashes;
  hashes.reserve(transactions.size());
  transactions.forEachHash([&](const std::string&, const Json& hash) {
    const std::string_view text = hash.asString();
    const bool ascii = text.size() >= 8 && asciiOnly(text.substr(0, 8));
    hashes.push_back({ascii ? leadingBytes(text) : 0, ascii, text});
  });
  std::sort(hashes.begin(), hashes.end(), [](const Keyed& a, const Keyed& b) {
    if (a.ascii && b.ascii && a.prefix != b.prefix) return a.prefix < b.prefix;
    return utf16::less(a.text, b.text);
  });
  // The canonical text of the sorted list, hashed as it is written: every
  // open with a memo computes this over the whole vault.
  digest::Sha256 hasher;
  std::string item;
  // Sorted, the texts lie all over memory: each is asked for a few ahead.
  constexpr std::size_t kTextsAhead = 8;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (i + kTextsAhead < hashes.size()) __builtin_prefetch(hashes[i + kTextsAhead].text.data());
    item.clear();
    item.push_back(i == 0 ? '[' : ',');
    canonical::appendString(item, hashes[i].text);
    hasher.update(item);
  }
  hasher.update(hashes.empty() ? std::string_view("[]") : std::string_view("]"));
  return hasher.finishHex();
}

std::shared_ptr<const ThinningIndex> withRecord(const ThinningIndex& index, const Json& record) {
  history_thinning::validateThinningRecord(record, record["vaultId"].asString());
  std::vector<Json> records = index.records;
  records.push_back(record);
  return history_thinning::thinningIndexOf(std::move(records), index.issues);
}

std::shared_ptr<VaultGraph> open(const std::string& vaultFolder, const OpenOptions& options) {
  return GraphOpening(vaultFolder, options).run();
}

}  // namespace vardle::vault_graph
