#pragma once

// A read-only check of what lies beside a vault's revision graph: the
// materialized copy of every object and every file of the asset store. It
// changes nothing and runs in a one-shot worker of its own; the integrity
// screen shows the report and offers to rewrite copies or go to conflicts.
//
// Threads: the graph stays on the calling thread; the copies are read and
// parsed and the assets hashed on worker threads (the worker pool, sized by
// the processor count), so the file system passed in must take calls from
// several threads at once. From two processors on, the assets and the
// copies (every "*.json" entry directly below `documents/` and `entities/`,
// read once each) are examined while the graph opens, the copies by workers
// below other work; once it is open, the copies they did not get to are read
// by the calling thread and, at its priority, one helper per further
// processor (two at most), and each copy is judged from what was read
// against its object's history (the graph is only read on the opening
// thread). The report's lists keep their order
// regardless: conflicted and stale ids in the graph's object order, damaged
// hashes in the order the asset folder was listed. One processor reads the
// same files, after the open, and takes the graph apart before it returns.
//
// From two processors on the check returns without waiting for its graph to
// be taken apart (about a tenth of the open's time for a large vault): a job
// of `releasing` (the process's job threads unless told) lets go of it, and
// with it of the file system the graph was opened through; stopping or
// waiting for those threads waits for it. Where no job can start there, the
// graph is taken apart on two threads before the check returns.
//
// Problems of single copies and assets are counted, never thrown. The check
// fails only when the graph cannot be opened (its errors propagate, and win
// over an asset's) or when listing `assets/` or reading an asset fails
// (FileSystemError, rethrown on the calling thread as the file system raised
// it).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vardle_storage/file_system/file_system.h"
#include "vardle_worker/clock.h"
#include "vardle_worker/job_threads.h"

namespace vardle::vault_integrity {

class VaultIntegrityReport {
 public:
  struct Counts {
    std::int64_t revisions = 0;
    std::int64_t objects = 0;
    std::int64_t pending = 0;
    std::int64_t assetsChecked = 0;
    std::int64_t assetsDamaged = 0;
  };
  struct Lists {
    std::vector<std::string> issues;
    std::vector<std::string> conflictedObjectIds;
    std::vector<std::string> damagedAssetHashes;
    std::vector<std::string> staleCopyObjectIds;
    std::vector<std::string> editedCopyObjectIds;
    std::vector<std::string> unreadableFiles;
  };

  VaultIntegrityReport(Counts counts, Lists lists) : counts_(counts), lists_(std::move(lists)) {}

  // Revisions in the graph.
  std::int64_t revisions() const noexcept { return counts_.revisions; }
  // Objects examined: every object of the graph.
  std::int64_t objects() const noexcept { return counts_.objects; }
  // Objects with two or more heads.
  std::int64_t conflicts() const noexcept {
    return static_cast<std::int64_t>(lists_.conflictedObjectIds.size());
  }
  // Revisions without a state (waiting for files or failed their check).
  std::int64_t pending() const noexcept { return counts_.pending; }
  // The graph's issue codes, each once.
  const std::vector<std::string>& issues() const noexcept { return lists_.issues; }
  // When there are issues: the history files behind them that could be
  // named, relative to the vault folder ("revisions/loose/<replica>/<id>.json",
  // "revisions/packs/<hash>.zip"), sorted: transaction files that are no
  // regular file or no valid transaction of the vault, packs that do not
  // read. An issue of states or owners (a broken chain, a cycle) names no
  // file.
  const std::vector<std::string>& unreadableFiles() const noexcept { return lists_.unreadableFiles; }
  // Entries below `assets/` examined (folders are not counted) and those that
  // are not a regular file named like an asset with matching content.
  std::int64_t assetsChecked() const noexcept { return counts_.assetsChecked; }
  std::int64_t assetsDamaged() const noexcept { return counts_.assetsDamaged; }
  // The conflicted objects in the graph's object order.
  const std::vector<std::string>& conflictedObjectIds() const noexcept { return lists_.conflictedObjectIds; }
  // Hashes of well-named asset files whose content does not match the name.
  const std::vector<std::string>& damagedAssetHashes() const noexcept { return lists_.damagedAssetHashes; }
  // Objects whose copy is missing, shows an older revision, or is a record
  // that names a state of history without holding it unchanged (its state
  // edited while its `stateHash` was kept, a header naming a revision of
  // another object), or a symbolic link: each would make every save of the
  // object fail, and rewriting it from the head mends it.
  const std::vector<std::string>& staleCopyObjectIds() const noexcept { return lists_.staleCopyObjectIds; }
  // Objects whose copy holds an edit made outside the application (a state
  // no revision had), cannot be read as JSON or is a folder: left to the
  // mirror review (adopt or discard), they do not make the vault damaged,
  // but saving the object fails until they are dealt with.
  const std::vector<std::string>& editedCopyObjectIds() const noexcept { return lists_.editedCopyObjectIds; }

  // No issues, nothing pending, no damaged asset, no stale copy; open
  // conflicts alone leave a vault intact.
  bool intact() const noexcept {
    return lists_.issues.empty() && counts_.pending == 0 && counts_.assetsDamaged == 0 &&
           lists_.staleCopyObjectIds.empty();
  }

 private:
  Counts counts_;
  Lists lists_;
};

// Opens the graph of `vaultDirectory` without caches and checks every
// object's copy (a conflicted object's copy is not examined; a copy holding a
// hand edit or not readable as JSON is left to the mirror review: listed
// apart, not counted as damage) and every entry below `assets/`, links not
// followed.
// Every file, the graph's included, is read through `files` (required).
VaultIntegrityReport checkVaultIntegrity(const std::string& vaultDirectory, const SharedFileSystem& files);
// The same, letting go of the graph on a job of `releasing`.
VaultIntegrityReport checkVaultIntegrity(const std::string& vaultDirectory, const SharedFileSystem& files,
                                         worker::JobThreads& releasing);

// Stage timings of one check, off unless set: the program's edge that wants
// them (a benchmark) says so; the store reads no environment. With them on,
// the check's graph open writes its "graph_open" line (vault_graph_open.h)
// and the check, once its report is made, one line
// "integrity open=<ms> assets=<ms> facts=<ms> copies=<ms> judge=<ms>
// release=<ms> report=<ms>", the stages as they ran on the calling thread:
// from two processors on "open" includes what the assets' and the copies'
// workers did beside it, "assets" waits for the assets, "copies" reads what
// no worker took and waits for the copies in flight, "release" hands the
// graph to its job. One processor examines the assets after the graph's
// facts ("open facts assets copies judge report"). A check that fails
// writes no line of its own.
struct CheckTiming {
  bool on = false;
  // The clock the stages are measured with (its steady time), for the
  // check and its open alike; the system clock when null.
  std::shared_ptr<const worker::Clock> clock = worker::systemClock();
  // Where both lines go; the process's timing sink (stage_timer.h) when
  // empty. Called on the calling thread.
  std::function<void(const std::string& line)> sink;
};
// The same, with stage timings.
VaultIntegrityReport checkVaultIntegrity(const std::string& vaultDirectory, const SharedFileSystem& files,
                                         worker::JobThreads& releasing, const CheckTiming& timing);

}  // namespace vardle::vault_integrity
