/*
 * Runs an inspector over the current state of many objects and collects one JSON result per
 * object. Heads whose state lies only in a spill file are grouped by that file, so that worker
 * threads can each take whole files; the other heads are inspected on the calling thread. Whatever
 * a worker fails on joins the calling thread's list, which therefore has to run last. With too few
 * files or processors, everything takes that direct path.
 */
#include "vardle_storage/cache/head_facts.h"

#include <cstdint>
#include <exception>

#include "graph/transaction_reader.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::head_facts {

std::string encodeFacts(const Json& facts) {
  std::string encoded = binary_value::encodeBinaryValue(facts);
  // The encoder's buffer starts at 64 KiB; the facts wait for long.
  encoded.shrink_to_fit();
  return encoded;
}

Json decodeFacts(std::string_view encoded) { return binary_value::decodeBinaryValue(encoded); }
namespace {

// The reference to the file that holds this version's state, when the state
// is nowhere else.
// Null when the calling thread can produce it.
Json spilledReference(const RevisionState& head) {
  // A state already in memory needs no file read, so the head goes to the calling thread.
  if (head.isLoaded()) return Json();
  const Json record = head.revision();
  const Json* payload = record.isObject() ? record.find("payload") : nullptr;
  if (payload == nullptr || !payload->isObject()) return Json();
  const Json* spill = payload->find("spill");
  if (spill == nullptr || !spill->isObject()) return Json();
  const Json* state = payload->find("state");
  // A missing state counts like a null one; a state kept beside the spill reference makes the file
  // unnecessary.
  return state == nullptr || state->isNull() ? *spill : Json();
}

std::string text(const Json& value) { return value.isString() ? value.asString() : value.dump(); }

// Objects for the calling thread, and queues per transaction file.
struct Plan {
  std::vector<std::string> direct;
  std::vector<FileGroup> groups;
};

// Objects with no head or with several are skipped and get no result, so later steps may rely on
// exactly one head.
Plan plan(const VaultGraph& graph, const std::vector<std::string>& objectIds) {
  Plan out;
  StringMap<std::size_t> groupIndex;
  for (const std::string& objectId : objectIds) {
    std::vector<RevisionStatePtr> heads = graph.heads(objectId);
    if (heads.size() != 1) continue;
    const Json spill = spilledReference(*heads.front());
    if (spill.isNull()) {
      out.direct.push_back(objectId);
      continue;
    }
    // The index offered is the one a new group would get: with two groups present, an unseen key
    // maps to 2 and the push below fills that place, while a known key keeps its old index.
    auto [slot, added] = groupIndex.try_emplace(groupKey(spill), out.groups.size());
    if (added) out.groups.push_back({spill, {}});
    out.groups[slot->second].heads.emplace_back(objectId, heads.front()->revisionHash());
  }
  return out;
}

bool worthWorkers(const Plan& work) {
  return work.groups.size() >= kMinGroupsForWorkers && worker::processorCount() > 2;
}

// Hands the queues to one-shot threads; what they could not handle is
// appended to the calling thread's list, thread by thread.
void inspectInWorkers(Plan& work, const Inspector& inspector, const SpilledLoaderFactory& loaders,
                      StringMap<Json>& results) {
  std::vector<std::vector<FileGroup>> buckets =
      spreadGroups(work.groups, transaction_reader::workerCountFor(worker::processorCount()));
  // One thread is started per bucket, so empty ones are dropped before the pool is sized.
  std::erase_if(buckets, [](const std::vector<FileGroup>& bucket) { return bucket.empty(); });
  std::vector<BucketResult> bucketResults;
  {
    worker::WorkerPool pool(buckets.size());
    bucketResults = pool.map(buckets.size(), [&](std::size_t b) {
      // Each task makes its own loader, so none is shared between threads. The factory and the
      // inspector are shared, and must bear concurrent calls.
      SpilledLoader loader = loaders();
      return inspectFiles(buckets[b], inspector, loader);
    });
  }
  // Merging happens on the calling thread after the pool is gone, so `results` and `work` need no
  // lock.
  for (BucketResult& bucket : bucketResults) {
    for (auto& [objectId, result] : bucket.results)
      results.insert_or_assign(objectId, std::move(result));
    work.direct.insert(work.direct.end(), bucket.failed.begin(), bucket.failed.end());
  }
}

void inspectDirectly(VaultGraph& graph, const std::vector<std::string>& direct, const Inspector& inspector,
                     StringMap<Json>& results) {
  for (const std::string& objectId : direct) {
    // front() relies on plan() having admitted only objects with a single head. Exceptions from
    // here on reach the caller, unlike those in inspectFiles().
    RevisionStatePtr head = graph.heads(objectId).front();
    Json state = head->state();
    results.insert_or_assign(objectId, inspector(objectId, head->revisionHash(), state));
    // Going over thousands of objects must not pin their states.
    if (head->hasLoader()) head->release();
  }
}

}  // namespace

// Size, modification time and hash count along with the path, so references that disagree about
// the same file land in separate groups.
std::string groupKey(const Json& spill) {
  return text(spill["path"]) + "|" + text(spill["txHash"]) + "|" + text(spill["size"]) + "|" +
         text(spill["modified"]);
}

// A group's load is its number of heads, not its file's size: groups of 5, 1 and 3 heads weigh 5,
// 1 and 3. Groups are never split, which keeps a file's heads together in one bucket.
std::vector<std::vector<FileGroup>> spreadGroups(const std::vector<FileGroup>& groups,
                                                 std::size_t bucketCount) {
  std::vector<std::uint64_t> loads;
  loads.reserve(groups.size());
  for (const FileGroup& group : groups)
    loads.push_back(group.heads.size());
  std::vector<std::vector<FileGroup>> buckets;
  for (const std::vector<std::size_t>& indexes : transaction_reader::bucketsBySize(loads, bucketCount)) {
    std::vector<FileGroup>& bucket = buckets.emplace_back();
    for (std::size_t index : indexes)
      bucket.push_back(groups[index]);
  }
  return buckets;
}

BucketResult inspectFiles(const std::vector<FileGroup>& bucket, const Inspector& inspector,
                          const SpilledLoader& loader) {
  BucketResult out;
  for (const FileGroup& group : bucket) {
    for (const auto& [objectId, revisionHash] : group.heads) {
      // Caught per object, so one unreadable state does not cost the rest of the bucket its
      // results.
      try {
        out.results.insert_or_assign(objectId,
                                     inspector(objectId, revisionHash, loader(group.spill, revisionHash)));
      } catch (const std::exception&) {
        // Tried again on the calling thread, which reports a lasting error.
        out.failed.push_back(objectId);
      }
    }
  }
  return out;
}

StringMap<Json> inspectHeads(VaultGraph& graph, const std::vector<std::string>& objectIds,
                             const Inspector& inspector, const SpilledLoaderFactory& loaders) {
  StringMap<Json> results;
  Plan work = plan(graph, objectIds);
  if (worthWorkers(work)) {
    inspectInWorkers(work, inspector, loaders, results);
  } else {
    // Without workers the grouping is dropped and the spilled heads queue behind the direct ones.
    for (const FileGroup& group : work.groups)
      for (const auto& head : group.heads)
        work.direct.push_back(head.first);
  }
  inspectDirectly(graph, work.direct, inspector, results);
  return results;
}

}  // namespace vardle::head_facts
