#include "vardle_testkit/random_history.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_storage/file_system.h"
#include "vardle_storage/revision_pack.h"

namespace vardle::testkit {
namespace fs = std::filesystem;

RandomHistory::RandomHistory(const std::string& directory, std::uint64_t seed)
    : vault_(directory, seed), rng_(seed * 7919 + 17) {
  replicaB_ = rng_.uuid();
  authorB_ = replicaAuthor(replicaB_);
  validated_.set(vault_.genesis()["transactionId"].asString(), vault_.genesis());
}

std::string RandomHistory::step() {
  if (documents_.size() < 2) return createDocument();
  const std::uint64_t roll = rng_.below(100);
  if (roll < 22) return createDocument();
  if (roll < 44) return editDocument(false);
  if (roll < 56) return editDocument(true);
  if (roll < 64) return concurrentEdit();
  if (roll < 69) return wrongStateHash();
  if (roll < 77) return damageFile();
  if (roll < 82) return replaceFile();
  if (roll < 90) return touchFile();
  return packFiles();
}

std::string RandomHistory::loosePath(const Json& tx, bool replicaB) const {
  if (!replicaB) return vault_.transactionPath(tx);
  return vault_.directory() + "/revisions/loose/" + replicaB_ + "/" + tx["transactionId"].asString() +
         ".json";
}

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
  Json state = vault_.newDocument(rng_.between(1, 4));
  const Json revision = snapshotRevision(state, {}, authorOf(replicaB));
  commit({revision}, replicaB);
  documents_.push_back({state["id"].asString(), state, revision["revisionHash"].asString(), replicaB});
  return "create";
}

std::string RandomHistory::editDocument(bool asDelta) {
  Document& document = documents_[rng_.below(documents_.size())];
  const bool replicaB = rng_.chance(50);
  Json edited = document.state;
  edited.mutableObject().set("updatedAt", vault_.nextInstant());
  const Json revision = asDelta ? deltaRevision(document.head, document.state, edited, authorOf(replicaB))
                                : snapshotRevision(edited, {document.head}, authorOf(replicaB));
  commit({revision}, replicaB);
  document.state = edited;
  document.head = revision["revisionHash"].asString();
  return asDelta ? "delta" : "edit";
}

// Both replicas edit the same head: the object ends with two heads until a
// later edit (of one of them) goes on from its own.
std::string RandomHistory::concurrentEdit() {
  Document& document = documents_[rng_.below(documents_.size())];
  Json first = document.state;
  first.mutableObject().set("updatedAt", vault_.nextInstant());
  Json second = document.state;
  second.mutableObject().set("updatedAt", vault_.nextInstant());
  const Json a = snapshotRevision(first, {document.head}, authorOf(false));
  const Json b = snapshotRevision(second, {document.head}, authorOf(true));
  commit({a}, false);
  commit({b}, true);
  document.state = second;
  document.head = b["revisionHash"].asString();
  return "concurrent";
}

// A revision whose hashes are right but whose state hash is not: only the
// full build can tell.
std::string RandomHistory::wrongStateHash() {
  Json state = vault_.newDocument(1);
  Json revision = snapshotRevision(state, {}, authorOf(false));
  revision.mutableObject().set("stateHash", rng_.digest());
  revision = rehashRevision(std::move(revision));
  commit({revision}, false);
  return "wrong_state_hash";
}

std::string RandomHistory::damageFile() {
  if (loose_.empty()) return createDocument();
  const std::size_t victim = rng_.below(loose_.size());
  const std::string path = loose_[victim].path;
  loose_.erase(loose_.begin() + static_cast<std::ptrdiff_t>(victim));
  const std::uint64_t size = fs::file_size(path);
  switch (rng_.below(3)) {
    case 0:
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
  LooseFile& file = loose_[rng_.below(loose_.size())];
  Json state = vault_.newDocument(1);
  const Json revision = snapshotRevision(state, {}, authorOf(false));
  Json tx = makeTransaction(vault_.vaultId(), file.tx["transactionId"].asString(), {revision});
  write(file.path, tx);
  file.tx = tx;
  validated_.set(tx["transactionId"].asString(), tx);
  return "replace";
}

std::string RandomHistory::touchFile() {
  if (loose_.empty()) return createDocument();
  stamp(loose_[rng_.below(loose_.size())].path);
  return "touch";
}

std::string RandomHistory::packFiles() {
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < loose_.size() && picked.size() < 4; ++i)
    if (rng_.chance(30)) picked.push_back(i);
  if (picked.empty()) return touchFile();
  std::vector<std::string> sources;
  for (const std::size_t i : picked)
    sources.push_back(loose_[i].path);
  revision_pack::writeRevisionPack(*FileSystem::posix(), vault_.directory(), vault_.vaultId(), sources,
                                   validated_);
  for (auto i = picked.rbegin(); i != picked.rend(); ++i) {
    fs::remove(loose_[*i].path);
    loose_.erase(loose_.begin() + static_cast<std::ptrdiff_t>(*i));
  }
  return "pack";
}

}  // namespace vardle::testkit
