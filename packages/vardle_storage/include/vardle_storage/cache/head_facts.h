#pragma once

// Running the vault worker's fact extractor over the current version of
// many objects in one pass. In a lean graph most of those versions live only
// on disk, so the work is arranged around files rather than objects: every
// object whose current state must come from a transaction file is queued
// under that file, and each file is parsed once for all the objects it
// serves.
//
// When there are enough such files (kMinGroupsForWorkers) and more than two
// processors, the per-file queues are dealt out to one-shot worker threads,
// biggest queue first, always to the thread with the least work so far
// (`workerCountFor(processorCount())` threads at most). Objects whose state
// is in memory, or can be rebuilt without a file, are handled on the calling
// thread, and so is any object a worker could not handle; a state loaded
// only for this is released again when the graph can rebuild it.
//
// Threads: the graph belongs to the calling thread. Worker threads get
// copies of their queues and never see a `RevisionState`, so the extractor
// and the loaders the factory makes have to be safe to call from any thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle::head_facts {

inline constexpr std::size_t kMinGroupsForWorkers = 8;

// Turns one object's current state into its facts; must not change
// anything else.
using Inspector =
    std::function<Json(const std::string& objectId, const std::string& revisionHash, const Json& state)>;

// The form in which an open holds the facts it gathered until its caller
// takes them: the binary value of the facts (binary_value.h), a few hundred
// bytes where the tree would take a few kilobytes, so that the facts of a
// whole vault wait beside the open's tables without growing them by much.
// `decodeFacts` gives back a tree equal to the one encoded; it fails with
// the binary value's format errors on bytes that are not an encoded value.
std::string encodeFacts(const Json& facts);
Json decodeFacts(std::string_view encoded);
// Encoded facts by revision hash.
using EncodedFacts = StringMap<std::string>;

// Reads one state back from a transaction file, given the reference the
// graph keeps in place of it; FormatError when the file is missing or no
// longer the one referenced. Each worker thread makes its own loader, which
// may cache the file it parsed last.
using SpilledLoader = std::function<Json(const Json& spill, const std::string& revisionHash)>;
using SpilledLoaderFactory = std::function<SpilledLoader()>;

// The objects (object id, revision hash) whose states one transaction file
// holds, in the order they were met.
struct FileGroup {
  Json spill;
  std::vector<std::pair<std::string, std::string>> heads;
};

// Identifies the file a reference points to, including the size and time it
// had then, so that a file rewritten since is treated as another file.
std::string groupKey(const Json& spill);

// Deals the queues out to `bucketCount` threads: biggest first, each to the
// thread with the fewest objects so far (ties go to the lower number). A
// thread may get nothing.
std::vector<std::vector<FileGroup>> spreadGroups(const std::vector<FileGroup>& groups,
                                                 std::size_t bucketCount);

// One thread's output: facts by object id, and the objects it could not
// handle, which the calling thread tries again.
struct BucketResult {
  StringMap<Json> results;
  std::vector<std::string> failed;
};

// What one worker thread runs over its queues, in order.
BucketResult inspectFiles(const std::vector<FileGroup>& bucket, const Inspector& inspector,
                          const SpilledLoader& loader);

// Facts by object id for each of `objectIds` that has a single current
// version; an unknown object or one in conflict is left out. An error on the
// calling thread (including the second try of an object a worker could not
// handle) ends the call with that error, as does a worker thread that fails
// outright.
StringMap<Json> inspectHeads(VaultGraph& graph, const std::vector<std::string>& objectIds,
                             const Inspector& inspector, const SpilledLoaderFactory& loaders);

}  // namespace vardle::head_facts
