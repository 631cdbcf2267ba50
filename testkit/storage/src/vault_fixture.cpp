/*
 * Builds the JSON of revisions, transactions, genesis and manifest, and writes it as a vault
 * folder whose ids and times follow from a seed. Hashes nest: a state's hash goes into its
 * revision, the revision into the transaction, and the genesis hash into the manifest, so a change
 * further in needs everything around it hashed again. Constructing a VaultFolder writes manifest
 * and genesis, after which commits add one loose file each. The other functions write longer
 * editing histories and materialized copies, or spoil single files.
 */
#include "vardle_testkit/vault_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "vardle_domain/canonical.h"
#include "vardle_domain/document_delta.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_testkit/domain_builders.h"

namespace vardle::testkit {
namespace {

namespace fs = std::filesystem;

// Parents given in another order or twice yield the same list, and so the same revision hash: b,
// a, b becomes a, b.
Json sortedUnique(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return Json(JsonArray(items.begin(), items.end()));
}

Json emptyList() { return Json(JsonArray{}); }
Json emptyMap() { return Json(JsonObject{}); }

// Common shape of snapshots and deltas, which differ only in the payload. The hash is added last
// because it has to cover the fields set before it.
Json revisionRecord(const Json& objectId, Json parents, const Json& author, const Json& authoredAt,
                    std::string stateHash, Json payload) {
  JsonObject out;
  out.set("formatVersion", 1);
  out.set("objectId", objectId);
  out.set("parents", std::move(parents));
  out.set("author", author);
  out.set("authoredAt", authoredAt);
  out.set("requiredFeatures", emptyList());
  out.set("stateHash", std::move(stateHash));
  out.set("payload", std::move(payload));
  return rehashRevision(Json(std::move(out)));
}

// Binary mode keeps the bytes as they are, which flipByte() needs to put all but one of them back
// unchanged.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileSystemError("Cannot open fixture file", path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's bytes, creating missing folders.
void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A failed open leaves the stream in a failed state too, so this check reports it as well.
  if (!out) throw FileSystemError("Cannot write fixture file", path);
}

// Timestamps of a fixture vault: one per call, a second apart from a fixed
// start, so records stay ordered and reproducible.
std::string instantAt(std::int64_t step) {
  const std::int64_t seconds = step;
  char text[40];
  // Step 90'061 is one day, one hour, one minute and one second, and gives
  // 2025-03-02T01:01:01.000Z. The day runs from 1 to 28 and then starts over, so the order holds
  // for steps below 2'419'200.
  std::snprintf(text, sizeof text, "2025-03-%02lldT%02lld:%02lld:%02lld.000Z",
                static_cast<long long>(1 + seconds / 86400 % 28), static_cast<long long>(seconds / 3600 % 24),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

Json replicaAuthor(std::string_view replicaId) {
  return Json(JsonObject{{"kind", "replica"}, {"replicaId", replicaId}});
}

Json snapshotRevision(const Json& state, std::vector<std::string> parents, const Json& author,
                      std::string_view authoredAt) {
  // Without an explicit time, the revision counts as authored when its state was last updated.
  const Json at = authoredAt.empty() ? state["updatedAt"] : Json(authoredAt);
  return revisionRecord(state["id"], sortedUnique(std::move(parents)), author, at, canonical::jsonHash(state),
                        snapshotPayload(state));
}

// The payload holds only the difference, but the state hash covers the whole new state. baseState
// has to be the state of the revision named by baseRevisionHash.
Json deltaRevision(std::string_view baseRevisionHash, const Json& baseState, const Json& newState,
                   const Json& author, std::vector<std::string> parents) {
  // The base becomes the parent only when none are given. A caller that passes parents has to list
  // the base itself if it should be among them.
  if (parents.empty()) parents.emplace_back(baseRevisionHash);
  Json payload = document_delta::makeDocumentDelta(baseRevisionHash, baseState, newState);
  return revisionRecord(newState["id"], sortedUnique(std::move(parents)), author, newState["updatedAt"],
                        canonical::jsonHash(newState), std::move(payload));
}

// Has to run again after any change to a revision. Running it on a deliberately wrong field gives
// a revision whose own hash still fits.
Json rehashRevision(Json revision) {
  std::string hash = canonical::envelopeHash(revision, "revisionHash");
  revision.mutableObject().set("revisionHash", std::move(hash));
  return revision;
}

// Revisions inside the transaction must carry their final hashes before this runs, since they are
// part of what is hashed.
Json rehashTransaction(Json tx) {
  std::string hash = canonical::envelopeHash(tx, "transactionHash");
  tx.mutableObject().set("transactionHash", std::move(hash));
  return tx;
}

Json makeTransaction(std::string_view vaultId, std::string_view transactionId, std::vector<Json> revisions,
                     std::string_view operationKind) {
  JsonObject out;
  out.set("formatId", "vardle/transaction");
  out.set("formatVersion", 1);
  out.set("vaultId", vaultId);
  out.set("transactionId", transactionId);
  out.set("requiredFeatures", emptyList());
  // The revisions keep the caller's order, on which the lookups by position in the genesis depend.
  out.set("revisions", Json(JsonArray(std::make_move_iterator(revisions.begin()),
                                      std::make_move_iterator(revisions.end()))));
  out.set("operation", Json(JsonObject{{"kind", operationKind},
                                       {"affectedBlockIds", emptyList()},
                                       {"sourceDocumentId", Json()},
                                       {"targetDocumentId", Json()}}));
  return rehashTransaction(Json(std::move(out)));
}

// Both states carry the same instant, and the settings point to the inbox by its id, so the two
// ids must be those used in the genesis.
GenesisStates genesisStates(std::string_view settingsId, std::string_view inboxId, std::string_view at,
                            std::string_view timeZone) {
  const auto envelope = [&](std::string_view id, std::string_view kind, Json data) {
    return document_templates::newAggregate(std::string(id), kind, std::string(at), std::move(data),
                                            emptyMap());
  };
  Json settings = envelope(settingsId, "workspace_settings",
                           Json(JsonObject{{"name", "Qavro"},
                                           {"timeZone", timeZone},
                                           {"locale", "de-DE"},
                                           {"selfPersonId", Json()},
                                           {"taskInboxDocumentId", inboxId},
                                           {"defaultTemplateIds", emptyMap()}}));
  Json inbox = envelope(inboxId, "document",
                        Json(JsonObject{{"title", "Aufgaben-Inbox"},
                                        {"documentType", "note"},
                                        {"primaryProjectId", Json()},
                                        {"projectIds", emptyList()},
                                        {"topicIds", emptyList()},
                                        {"tags", emptyList()},
                                        {"parentDocumentId", Json()},
                                        {"meeting", Json()},
                                        {"relations", emptyList()},
                                        {"rootBlockIds", emptyList()},
                                        {"blocksById", emptyMap()}}));
  return {std::move(settings), std::move(inbox)};
}

// Settings come first and the inbox second. settingsRevisionHash(), inboxRevisionHash() and
// writeGenesisCopies() all read them by that position.
Json genesisTransaction(std::string_view vaultId, std::string_view transactionId, const GenesisStates& states,
                        const Json& author, std::string_view at) {
  return makeTransaction(
      vaultId, transactionId,
      {snapshotRevision(states.settings, {}, author, at), snapshotRevision(states.inbox, {}, author, at)},
      "create_vault");
}

// Ties the vault to its genesis by id and hash, so the transaction must be complete and hashed
// before it is passed in.
Json vaultManifestFor(std::string_view vaultId, const Json& genesis, std::string_view settingsObjectId,
                      std::string_view createdAt) {
  return Json(JsonObject{{"formatId", "vardle/vault"},
                         {"formatVersion", 1},
                         {"vaultId", vaultId},
                         {"createdAt", createdAt},
                         {"requiredFeatures", emptyList()},
                         {"genesisTransactionId", genesis["transactionId"]},
                         {"genesisTransactionHash", genesis["transactionHash"]},
                         {"settingsObjectId", settingsObjectId}});
}

// Writes the canonical form, where writeTransactionFile() writes the compact one.
void writeJsonFile(const std::string& path, const Json& value) {
  writeText(path, canonical::canonicalJson(value));
}

void writeTransactionFile(const std::string& path, const Json& tx) {
  writeText(path, json_text::compact(tx));
}

VaultFolder::VaultFolder(std::string directory, std::uint64_t seed)
    : directory_(std::move(directory)), rng_(seed * 0x9E3779B97F4A7C15ull + 17), seed_(seed) {
  // The order of these draws decides which id each part gets. An extra draw in between would
  // change every later id of the same seed.
  vaultId_ = rng_.uuid();
  replicaId_ = rng_.uuid();
  author_ = replicaAuthor(replicaId_);
  const std::string settingsId = rng_.uuid();
  const std::string inboxId = rng_.uuid();
  // One instant serves both states, the genesis and the manifest. Separate calls would return
  // different seconds.
  const std::string at = nextInstant();
  states_ = testkit::genesisStates(settingsId, inboxId, at);
  genesis_ = genesisTransaction(vaultId_, rng_.uuid(), states_, author_, at);
  manifest_ = vaultManifestFor(vaultId_, genesis_, settingsId, at);
  // A folder that already exists is not emptied, so files from an earlier use stay beside the new
  // ones.
  fs::create_directories(directory_);
  writeManifest(manifest_);
  writeTransaction(genesis_);
}

std::string VaultFolder::settingsRevisionHash() const {
  return genesis_["revisions"][0]["revisionHash"].asString();
}

std::string VaultFolder::inboxRevisionHash() const {
  return genesis_["revisions"][1]["revisionHash"].asString();
}

std::string VaultFolder::looseDirectory() const { return directory_ + "/revisions/loose/" + replicaId_; }

std::string VaultFolder::transactionPath(const Json& tx) const {
  return looseDirectory() + "/" + tx["transactionId"].asString() + ".json";
}

std::string VaultFolder::relativePath(const std::string& path) const {
  if (path.compare(0, directory_.size(), directory_) != 0)
    throw ArgumentError("Path is not inside the vault folder");
  return path.substr(directory_.size());
}

std::string VaultFolder::writeTransaction(const Json& tx) const {
  std::string path = transactionPath(tx);
  writeTransactionFile(path, tx);
  return path;
}

// Wraps the revisions in a transaction with the next id and returns it, so that a caller can read
// its id and hashes. Whether the parents exist is not checked here.
Json VaultFolder::commit(std::vector<Json> revisions, std::string_view operationKind) {
  Json tx = makeTransaction(vaultId_, nextId(), std::move(revisions), operationKind);
  writeTransaction(tx);
  return tx;
}

// Replaces workspace.json on disk only. The manifest kept in the object stays the one made by the
// constructor.
void VaultFolder::writeManifest(const Json& manifest) const {
  writeText(directory_ + "/workspace.json", json_text::compact(manifest));
}

std::string VaultFolder::nextId() { return rng_.uuid(); }

// Each call uses up a second, so an added call shifts all later times of the vault.
std::string VaultFolder::nextInstant() { return instantAt(clock_++); }

// The content seed combines vault seed and document number: the first document of seed 3 uses
// 3001. Id and both times then come from the vault, replacing those of the builder. Nothing is
// written until the state goes into a commit.
Json VaultFolder::newDocument(int blockCount) {
  Json state = documentState(blockCount, seed_ * 1000 + ++documents_);
  JsonObject& fields = state.mutableObject();
  const std::string at = nextInstant();
  fields.set("id", nextId());
  fields.set("createdAt", at);
  fields.set("updatedAt", at);
  return state;
}

// Gives each document a snapshot and then a straight chain of edits, each with the previous
// revision as its only parent. The edits change only updatedAt.
void writeEditingHistory(VaultFolder& vault, int documents, int edits, int snapshotEvery,
                         std::uint64_t rngSeed,
                         const std::function<void(const Json& revision, const Json& state)>& finished) {
  Rng rng(rngSeed);
  for (int d = 0; d < documents; ++d) {
    Json state = vault.newDocument(rng.between(4, 40));
    Json revision = snapshotRevision(state, {}, vault.author());
    vault.commit({revision}, "create_document");
    for (int edit = 1; edit <= edits; ++edit) {
      Json next = state;
      // The edit number serves as the day, so edit 7 gives 2026-03-07. More than 31 edits would
      // leave the calendar.
      next.mutableObject().set("updatedAt", "2026-03-" + std::string(edit < 10 ? "0" : "") +
                                                std::to_string(edit) + "T10:00:00.000Z");
      const std::string parent = revision["revisionHash"].asString();
      // With snapshotEvery at 2, edits 2 and 4 are snapshots while 1, 3 and 5 are deltas against
      // the state before them. The value must not be 0, as it divides.
      revision = edit % snapshotEvery == 0 ? snapshotRevision(next, {parent}, vault.author())
                                           : deltaRevision(parent, state, next, vault.author());
      vault.commit({revision});
      state = next;
    }
    // Called once per document with its last revision. With no edits that is the creating
    // snapshot.
    if (finished) finished(revision, state);
  }
}

void writeCopy(const VaultFolder& vault, const Json& revision, const Json& state) {
  // The temporary files' names draw from a counter of their own, so that the
  // vault's records keep the ids its seed gives them.
  static std::atomic<int> temporaryFiles{1};
  // The counter is shared by all calls in the process, and its atomic increment gives concurrent
  // callers different numbers.
  materialized_copy::writeCopy(
      vault.directory(), vault.vaultId(), revision, state, [] { return numberedId(temporaryFiles++); },
      *FileSystem::posix());
}

void writeGenesisCopies(const VaultFolder& vault) {
  const Json& revisions = vault.genesis()["revisions"];
  writeCopy(vault, revisions[0], vault.genesisStates().settings);
  writeCopy(vault, revisions[1], vault.genesisStates().inbox);
}

void writeEditedVault(const std::string& directory, int documents, int edits, int snapshotEvery,
                      std::uint64_t seed) {
  // Deletes whatever the folder held, so that no files of an earlier run mix with the new vault.
  std::filesystem::remove_all(directory);
  VaultFolder vault(directory, seed);
  writeGenesisCopies(vault);
  writeEditingHistory(vault, documents, edits, snapshotEvery, seed,
                      [&](const Json& revision, const Json& state) { writeCopy(vault, revision, state); });
  // Written last, so a folder without this marker is one whose generation did not finish.
  std::ofstream(directory + "/.complete") << "done\n";
}

void flipByte(const std::string& path, std::uint64_t offset) {
  std::string bytes = readAll(path);
  if (offset >= bytes.size()) throw ArgumentError("Offset beyond the end of the file");
  // Inverting all eight bits always changes the byte, for example 0x41 to 0xBE, while the file
  // keeps its length.
  bytes[offset] = static_cast<char>(~static_cast<unsigned char>(bytes[offset]));
  writeText(path, bytes);
}

// A size above the current one would extend the file with zero bytes instead of cutting it.
void truncateFile(const std::string& path, std::uint64_t size) { fs::resize_file(path, size); }

// The target need not exist, so this can also leave a dangling link.
void replaceWithSymlink(const std::string& path, const std::string& target) {
  fs::remove(path);
  fs::create_symlink(target, path);
}

// The path must not be a folder with content, since remove() throws on one.
void replaceWithDirectory(const std::string& path) {
  fs::remove(path);
  fs::create_directory(path);
}

}  // namespace vardle::testkit
