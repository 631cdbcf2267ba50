#pragma once

// The facts of many current objects at once (the graph inspector asks for
// them after an open): each object's single head is handed to an inspector,
// and a transaction file that holds the states of several heads is read once.
//
// A head whose snapshot state is spilled into its transaction file (its
// payload has a `spill` reference and no `state`) joins the file group of
// that reference; heads of one file are inspected one after another, so a
// loader that keeps the last file read parses each file once. With at least
// kMinGroupsForWorkers groups on a machine of more than 2 processors, the
// groups are spread over `workerCountFor(processorCount())` one-shot workers,
// largest groups first, each to the least loaded worker. Every other head,
// and every head that failed in a worker, is inspected in the calling thread
// through its `RevisionState`, whose state is dropped again afterwards when
// it can be rebuilt.
//
// Threads: the calling thread owns the graph; workers receive copies of their
// groups only and never touch a `RevisionState`. The inspector and the
// loaders that `SpilledLoaderFactory` makes must be callable from any thread.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/history_thinning.h"
#include "vardle_storage/vault_graph.h"

namespace vardle::head_inspection {

inline constexpr std::size_t kMinGroupsForWorkers = 8;

// The facts record of one head: (object id, revision hash, state) to result.
// No side effects.
using Inspector =
    std::function<Json(const std::string& objectId, const std::string& revisionHash, const Json& state)>;

// The state of one spilled snapshot: (spill reference, revision hash) to the
// state, or a FormatError when the file is gone or changed. A loader may keep
// the last file it read; it is dropped with the worker that made it.
using SpilledLoader = std::function<Json(const Json& spill, const std::string& revisionHash)>;
using SpilledLoaderFactory = std::function<SpilledLoader()>;

// Heads whose states sit in one transaction file, as (object id, revision
// hash) pairs in first-seen order.
struct FileGroup {
  Json spill;
  std::vector<std::pair<std::string, std::string>> heads;
};

// "<path>|<txHash>|<size>|<modified>": references to one file made at other
// sizes or times are other groups.
std::string groupKey(const Json& spill);

// Spreads groups over `bucketCount` buckets: largest first, each to the
// bucket with the fewest heads (the lowest-numbered among equals). Buckets
// may be empty.
std::vector<std::vector<FileGroup>> spreadGroups(const std::vector<FileGroup>& groups,
                                                 std::size_t bucketCount);

// What one worker hands back: results by object id, and the objects whose
// loading or inspection failed (to be retried by the caller).
struct BucketResult {
  StringMap<Json> results;
  std::vector<std::string> failed;
};

// The body of one worker: every head of every group in order.
BucketResult inspectFiles(const std::vector<FileGroup>& bucket, const Inspector& inspector,
                          const SpilledLoader& loader);

// Inspection results by object id for every given object with exactly one
// head; objects with no head or several heads get no entry. A failure in the
// calling thread (a direct head, or a retry of a head that failed in a
// worker) fails the call with that error; so does a worker failing as a
// whole.
StringMap<Json> inspectHeads(VaultGraph& graph, const std::vector<std::string>& objectIds,
                             const Inspector& inspector, const SpilledLoaderFactory& loaders);

}  // namespace vardle::head_inspection
