/*
 * Drives a vault through random operations of two replicas, chosen by numbers drawn from the seed:
 * edits, merges, damaged or replaced files, packs and thinning. A caller repeats step(), which
 * performs one operation and returns a label for it. documents_ remembers the state and heads that
 * later revisions build on, while loose_ lists the transaction files that damaging, touching,
 * replacing and packing may pick. Both have to follow what happens on disk, since a later step
 * trusts them. validated_ keeps the transactions by id and is handed to the pack writer.
 */
#include "vardle_testkit/random_history.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/history/thinning_plan.h"
#include "vardle_storage/history/thinning_run.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_testkit/replica_writes.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::testkit {
namespace fs = std::filesystem;

RandomHistory::RandomHistory(const std::string& directory, std::uint64_t seed)
    : RandomHistory(directory, seed, Options{}) {}

// rng_ gets a seed derived from the vault's, 7936 for seed 1, so the choices made here do not draw
// from the stream that gives the vault its ids. The genesis goes into validated_ but not into
// loose_, so no step damages, replaces or packs it.
RandomHistory::RandomHistory(const std::string& directory, std::uint64_t seed, Options options)
    : vault_(directory, seed), options_(options), rng_(seed * 7919 + 17) {
  replicaB_ = rng_.uuid();
  authorB_ = replicaAuthor(replicaB_);
  validated_.set(vault_.genesis()["transactionId"].asString(), vault_.genesis());
}

// The first two calls create documents, so the operations below always have something to edit.
// With thinning on, a first roll thins in 10 of 100 cases and writes a foreign record in 8. In 32
// more it only moves the clock on by a day, then goes on to an ordinary operation.
std::string RandomHistory::step() {
  if (documents_.size() < 2) return createDocument();
  if (options_.thinning) {
    const std::uint64_t thinningRoll = rng_.below(100);
    if (thinningRoll < 10) return thinHistory();
    if (thinningRoll < 18) return foreignThinningRecord();
    // History spread over days, so that earlier days have something to thin.
    if (thinningRoll < 50) vault_.advanceClock(86'400);
  }
  const std::uint64_t roll = rng_.below(100);
  // Sound histories trade the rolls 64 to 80 for a touch, which are exactly those of a wrong state
  // hash, a damaged file and a replaced file. A roll of 70 damages a file otherwise. Whoever moves
  // the limits below has to move these two with them.
  if (options_.sound && roll >= 64 && roll < 81) return touchFile();
  if (roll < 18) return createDocument();
  if (roll < 20) return createPerson();
  if (roll < 36) return editDocument(false);
  if (roll < 48) return editDocument(true);
  if (roll < 54) return editSeveral();
  if (roll < 60) return concurrentEdit();
  if (roll < 64) return merge();
  if (roll < 68) return wrongStateHash();
  if (roll < 76) return damageFile();
  if (roll < 81) return replaceFile();
  if (roll < 89) return touchFile();
  return packFiles();
}

// Replica B's files use the same layout as the vault's own, in a folder named after replicaB_.
std::string RandomHistory::loosePath(const Json& tx, bool replicaB) const {
  if (!replicaB) return vault_.transactionPath(tx);
  return vault_.directory() + "/revisions/loose/" + replicaB_ + "/" + tx["transactionId"].asString() +
         ".json";
}

// Sets access and modification time to a counter of whole seconds that grows with each call. Two
// writes in quick succession therefore still differ in their times, and the times do not depend on
// when the run takes place.
void RandomHistory::stamp(const std::string& path) {
  const timespec times[2] = {{stampSeconds_, 0}, {stampSeconds_, 0}};
  ++stampSeconds_;
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw FileSystemError::fromErrno("utimensat", path, errno);
}

void RandomHistory::write(const std::string& path, const Json& tx) {
  writeJsonFile(path, tx);
  stamp(path);
}

// Writes one loose transaction under a fresh id and records it in loose_ and validated_. The flag
// selects only the folder, so callers must pass the same one they used for the author of the
// revisions.
Json RandomHistory::commit(std::vector<Json> revisions, bool replicaB) {
  Json tx = makeTransaction(vault_.vaultId(), vault_.nextId(), std::move(revisions));
  const std::string path = loosePath(tx, replicaB);
  write(path, tx);
  loose_.push_back({path, tx});
  validated_.set(tx["transactionId"].asString(), tx);
  return tx;
}

std::string RandomHistory::createDocument() {
  const bool replicaB = rng_.chance(40);
  // Mostly small documents; now and then one of the block counts where
  // spilling changes its mind.
  static constexpr int kBoundaryBlocks[] = {0, 29, 30, 199, 200};
  const int blocks = rng_.chance(25) ? kBoundaryBlocks[rng_.below(std::size(kBoundaryBlocks))]
                                     : static_cast<int>(rng_.between(1, 4));
  Json state = vault_.newDocument(blocks);
  const Json revision = snapshotRevision(state, {}, authorOf(replicaB));
  commit({revision}, replicaB);
  // The empty last field says that no second head is waiting for a merge.
  documents_.push_back({state["id"].asString(), state, revision["revisionHash"].asString(), replicaB, {}});
  return "create";
}

std::string RandomHistory::createPerson() {
  const bool replicaB = rng_.chance(40);
  Json person = aggregate("person", rng_.below(1'000'000));
  person.mutableObject().set("id", vault_.nextId());
  person.mutableObject().set("updatedAt", vault_.nextInstant());
  const Json revision = snapshotRevision(person, {}, authorOf(replicaB));
  commit({revision}, replicaB);
  // Persons join documents_ as well, so edits and merges pick them like any document.
  documents_.push_back({person["id"].asString(), person, revision["revisionHash"].asString(), replicaB, {}});
  return "person";
}

// Builds the successor of the document's head and moves the entry on to it. The caller must commit
// the result, or later revisions would name a parent that is in no file. Only updatedAt changes in
// the state.
Json RandomHistory::nextRevision(Document& document, bool asDelta, bool replicaB) {
  Json edited = document.state;
  edited.mutableObject().set("updatedAt", vault_.nextInstant());
  // Objects of another kind, such as persons, get a snapshot even when a delta was asked for.
  const bool delta = asDelta && document.state["kind"] == Json("document");
  Json revision = delta ? deltaRevision(document.head, document.state, edited, authorOf(replicaB))
                        : snapshotRevision(edited, {document.head}, authorOf(replicaB));
  // These assignments come after the revision is built, because a delta needs the old state and
  // the old head as its base. Clearing otherHead makes merge() pass over this document, although
  // the other head was not taken as a parent.
  document.state = edited;
  document.head = revision["revisionHash"].asString();
  document.otherHead.clear();
  return revision;
}

// The editing replica is drawn anew, so either one may continue what the other wrote. The label
// tells what was asked for, not which payload was written.
std::string RandomHistory::editDocument(bool asDelta) {
  Document& document = documents_[rng_.below(documents_.size())];
  const bool replicaB = rng_.chance(50);
  commit({nextRevision(document, asDelta, replicaB)}, replicaB);
  return asDelta ? "delta" : "edit";
}

// One transaction with revisions of two or three objects, snapshots and
// deltas mixed: spilled together, they share one reference to the file.
std::string RandomHistory::editSeveral() {
  const bool replicaB = rng_.chance(50);
  std::vector<std::size_t> picked;
  const auto wanted = static_cast<std::size_t>(rng_.between(2, 3));
  // The picks are distinct, so a transaction holds at most one revision of each object. Eight
  // tries bound the loop: with two documents and three wanted it ends with two at most. The first
  // try always counts, so the list is never empty.
  for (std::size_t tries = 0; tries < 8 && picked.size() < wanted; ++tries) {
    const std::size_t pick = rng_.below(documents_.size());
    if (std::find(picked.begin(), picked.end(), pick) == picked.end()) picked.push_back(pick);
  }
  std::vector<Json> revisions;
  for (const std::size_t pick : picked)
    revisions.push_back(nextRevision(documents_[pick], rng_.chance(50), replicaB));
  commit(std::move(revisions), replicaB);
  return "several";
}

// A snapshot whose parents are both heads a concurrent edit left.
std::string RandomHistory::merge() {
  // Takes the first document that still has a second head. The merged state goes on from the one
  // in document.state, which concurrentEdit() left as replica B's version.
  for (Document& document : documents_) {
    if (document.otherHead.empty()) continue;
    Json merged = document.state;
    merged.mutableObject().set("updatedAt", vault_.nextInstant());
    const Json revision =
        snapshotRevision(merged, {document.head, document.otherHead}, authorOf(document.replicaB));
    commit({revision}, document.replicaB);
    document.state = merged;
    document.head = revision["revisionHash"].asString();
    document.otherHead.clear();
    return "merge";
  }
  // Without a fork to join, this makes one that a later call can merge.
  return concurrentEdit();
}

// Both replicas edit the same head: the object ends with two heads until a
// later edit (of one of them) goes on from its own.
std::string RandomHistory::concurrentEdit() {
  Document& document = documents_[rng_.below(documents_.size())];
  Json first = document.state;
  first.mutableObject().set("updatedAt", vault_.nextInstant());
  Json second = document.state;
  second.mutableObject().set("updatedAt", vault_.nextInstant());
  // Both snapshots name the same parent, and their different updatedAt values keep them apart.
  const Json a = snapshotRevision(first, {document.head}, authorOf(false));
  const Json b = snapshotRevision(second, {document.head}, authorOf(true));
  commit({a}, false);
  commit({b}, true);
  // The entry goes on from replica B's version and keeps A's as otherHead. A second head left by
  // an earlier concurrent edit is forgotten here.
  document.state = second;
  document.otherHead = a["revisionHash"].asString();
  document.head = b["revisionHash"].asString();
  return "concurrent";
}

// A revision whose hashes are right but whose state hash is not: only the
// full build can tell.
std::string RandomHistory::wrongStateHash() {
  Json state = vault_.newDocument(1);
  Json revision = snapshotRevision(state, {}, authorOf(false));
  // The state hash must be replaced before rehashing, so that the revision hash covers the wrong
  // value. The object stays out of documents_, so no later edit builds on it.
  revision.mutableObject().set("stateHash", rng_.digest());
  revision = rehashRevision(std::move(revision));
  commit({revision}, false);
  return "wrong_state_hash";
}

std::string RandomHistory::damageFile() {
  if (loose_.empty()) return createDocument();
  const std::size_t victim = rng_.below(loose_.size());
  const std::string path = loose_[victim].path;
  // A damaged file leaves loose_, so no later step packs, touches or damages it again. documents_
  // keeps its heads, so later edits may build on revisions that can no longer be read. The path
  // was copied first because erasing moves the entries.
  loose_.erase(loose_.begin() + static_cast<std::ptrdiff_t>(victim));
  const std::uint64_t size = fs::file_size(path);
  switch (rng_.below(3)) {
    case 0:
      // Drawing below the size keeps the offset inside the file, and below it lets truncation
      // remove at least one byte.
      flipByte(path, rng_.below(size));
      stamp(path);
      return "flip";
    case 1:
      truncateFile(path, rng_.below(size));
      stamp(path);
      return "truncate";
    default:
      replaceWithDirectory(path);
      return "directory";
  }
}

// Another transaction under the id of an existing file: the old one's
// revisions vanish, and whatever was built on them waits.
std::string RandomHistory::replaceFile() {
  if (loose_.empty()) return createDocument();
  // Path and transaction id stay as they were, even in replica B's folder, while the content is a
  // new document by the vault's own replica. The entries in loose_ and validated_ must both change
  // to the new transaction.
  LooseFile& file = loose_[rng_.below(loose_.size())];
  Json state = vault_.newDocument(1);
  const Json revision = snapshotRevision(state, {}, authorOf(false));
  Json tx = makeTransaction(vault_.vaultId(), file.tx["transactionId"].asString(), {revision});
  write(file.path, tx);
  file.tx = tx;
  validated_.set(tx["transactionId"].asString(), tx);
  return "replace";
}

// Changes only the times of a file, not its bytes.
std::string RandomHistory::touchFile() {
  if (loose_.empty()) return createDocument();
  stamp(loose_[rng_.below(loose_.size())].path);
  return "touch";
}

std::string RandomHistory::packFiles() {
  std::vector<std::size_t> picked;
  // Each file in turn has a 30 percent chance until four are picked, so older entries are
  // favoured. The indices come out ascending, which the removal below relies on.
  for (std::size_t i = 0; i < loose_.size() && picked.size() < 4; ++i)
    if (rng_.chance(30)) picked.push_back(i);
  if (picked.empty()) return touchFile();
  std::vector<std::string> sources;
  for (const std::size_t i : picked)
    sources.push_back(loose_[i].path);
  revision_pack::writeRevisionPack(*FileSystem::posix(), vault_.directory(), vault_.vaultId(), sources,
                                   validated_);
  // The loose files go only after the pack is written. Going from the highest index down keeps the
  // others valid: for 1 and 4, erasing 1 first would move entry 4 to 3.
  for (auto i = picked.rbegin(); i != picked.rend(); ++i) {
    fs::remove(loose_[*i].path);
    loose_.erase(loose_.begin() + static_cast<std::ptrdiff_t>(*i));
  }
  return "pack";
}

// The instants of a history fall on the first days of March 2025; thinning
// as of 2025-03-27 with a retention of one day keeps only each line's last
// version of every day before the last one both replicas acknowledged.
history_thinning::ThinningSources RandomHistory::thinningSources() {
  history_thinning::ThinningSources sources = realThinningSources();
  sources.clock = std::make_shared<worker::ManualClock>(
      worker::Instant{std::chrono::seconds(1'743'033'600)});  // 2025-03-27
  // Ids come from the vault's own stream. The function holds a pointer to this object, so the
  // sources must not outlive it.
  sources.newId = [this] { return vault_.nextId(); };
  return sources;
}

// The local folders lie beside the vault folder, not inside it.
std::string RandomHistory::localFolder(bool replicaB) const {
  return vault_.directory() + (replicaB ? ".local-b" : ".local-a");
}

// Runs thinning for each replica with its own local folder and a retention of 0, where
// thinHistory() passes 1. The outcomes are dropped.
void RandomHistory::acknowledgeBoth() {
  const history_thinning::ThinningSources sources = thinningSources();
  testkit::runHistoryThinning(vault_.directory(), localFolder(true), replicaB_, 0, sources);
  testkit::runHistoryThinning(vault_.directory(), localFolder(false), vault_.replicaId(), 0, sources);
}

// Thinning can delete files that loose_ still lists. Without this, a later stamp or size query on
// such a path would throw.
void RandomHistory::dropVanishedFiles() {
  std::erase_if(loose_, [](const LooseFile& file) { return !fs::exists(file.path); });
}

std::string RandomHistory::thinHistory() {
  acknowledgeBoth();
  const Json outcome = testkit::runHistoryThinning(vault_.directory(), localFolder(false), vault_.replicaId(),
                                                   1, thinningSources());
  dropVanishedFiles();
  const std::string status = outcome["status"].asString();
  // Any other status is kept in the label, after "thin:".
  return status == "thinned" ? "thin" : "thin:" + status;
}

// Plans a thinning in the name of replica B and writes just its record, without removing the
// planned transactions here. The graph is opened after both acknowledgements, so the plan sees
// what they left in the vault.
std::string RandomHistory::foreignThinningRecord() {
  acknowledgeBoth();
  const history_thinning::ThinningSources sources = thinningSources();
  const std::shared_ptr<VaultGraph> graph = vardle::testkit::openGraph(vault_.directory());
  const thinning_plan::ThinningPlan plan = thinning_plan::planHistoryThinning(
      vault_.directory(), *graph, {}, sources.now(), replicaB_, 1, *vardle::FileSystem::posix());
  // Both early returns come before the feature and the record are written.
  if (plan.status) return "foreign:" + *plan.status;
  if (plan.removedTransactions.empty()) return "foreign:empty";
  history_thinning::ensureThinningFeature(vault_.directory(), sources);
  const Json record = thinning_run::thinningRecordOf(vault_.vaultId(), plan, replicaB_, 1, sources);
  const std::string directory = history_thinning::thinningDirectory(vault_.directory());
  fs::create_directories(directory);
  const std::string path = directory + "/" + record["recordId"].asString() + ".json";
  writeJsonFile(path, record);
  stamp(path);
  return "foreign_record";
}

}  // namespace vardle::testkit
