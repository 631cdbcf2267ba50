// The commit pipeline of the vault writer and the creation of a new vault.
//
// A transaction reaches its loose folder only complete and verified: it is
// written (flushed) under staging/, read back strictly and re-hashed, then
// renamed into revisions/loose/<replicaId>/ without ever replacing a file,
// and both folders are synchronised. Everything that can refuse a commit runs
// before the first byte is written.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_set>

#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/document_delta.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/owner_index.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/timing/stage_timer.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle {

namespace {

// A delta chain may hold this many deltas on top of a snapshot.
constexpr std::int64_t kMaxDeltaSteps = 49;
// A chain stays a delta chain while its deltas together are smaller than
// the newest state's snapshot plus this slack.
constexpr std::int64_t kDeltaSlackBytes = 32;

std::vector<std::string> sortedHeads(const VaultGraph& graph, std::string_view objectId) {
  std::vector<std::string> hashes;
  for (const RevisionStatePtr& head : graph.heads(objectId))
    hashes.push_back(head->revisionHash());
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

Json stringArray(const std::vector<std::string>& items) {
  JsonArray list;
  list.reserve(items.size());
  for (const std::string& item : items)
    list.emplace_back(item);
  return Json(std::move(list));
}

Json snapshotPayload(const Json& state) { return Json::object({{"kind", "snapshot"}, {"state", state}}); }

// Writes the state's canonical text once; the memo of hashes and the
// records' hashes reuse it.
void noteStateText(const Json& state, canonical::CanonicalMemo& stateTexts) {
  std::string& text = stateTexts[state.identity()];
  if (text.empty()) text = canonical::canonicalJson(state);
  VaultWriter::canonicalFormOfText(state, text);
}

bool isDirectory(FileSystem& files, const std::string& path) {
  const std::optional<EntryStatus> entry = inspectEntry(files, path, true, "Inspect");
  return entry && entry->type == EntryType::directory;
}

}  // namespace

std::shared_ptr<VaultGraph> VaultWriter::openGraph() const {
  vault_graph::OpenOptions options{.fileSystem = sources_.fileSystem};
  options.memo = memo();
  options.timing = sources_.commitTiming;
  options.lean = sources_.graphOpens.lean;
  options.cacheDirectory = sources_.graphOpens.cacheDirectory;
  return openGraphWith(std::move(options));
}

std::shared_ptr<VaultGraph> VaultWriter::openGraphWith(vault_graph::OpenOptions options) const {
  options.onlyAddedLooseFiles.reset();
  // The open continues the memo's last one on the watch's word alone, so
  // without a memo there is nothing to watch for, and the word is the
  // watch's on the writer's own files and way of opening.
  const bool ownWay =
      memo() && options.memo == memo() && options.fileSystem.shared() == sources_.fileSystem.shared() &&
      options.lean == sources_.graphOpens.lean &&
      options.cacheDirectory == sources_.graphOpens.cacheDirectory && options.pendingThinningRecord.isNull();
  if (!ownWay) return vault_graph::open(vaultDirectory_, options);
  options.onlyAddedLooseFiles = revisionWatch_.onlyOwnChanges(memo().get(), files(), vaultDirectory_);
  try {
    return vault_graph::open(vaultDirectory_, options);
  } catch (...) {
    // The watch now vouches from this call on, but the memo's last clean
    // open may be older than it when this one failed before replacing it.
    revisionWatch_.forget();
    throw;
  }
}

Json VaultWriter::revisionRecord(const Json& state, const std::vector<std::string>& parents,
                                 std::string_view authoredAt, Json payload,
                                 const canonical::CanonicalMemo& stateTexts) const {
  Json revision = Json::object({
      {"formatVersion", 1},
      {"objectId", state["id"]},
      {"parents", stringArray(parents)},
      {"author", Json::object({{"kind", "replica"}, {"replicaId", Json(replicaId_)}})},
      {"authoredAt", Json(authoredAt)},
      {"requiredFeatures", Json::array()},
      {"stateHash", Json(stateHash(state))},
      {"payload", std::move(payload)},
  });
  // The record has no hash member yet, so its plain hash is the envelope hash.
  std::string hash = canonical::jsonHashWith(revision, stateTexts);
  revision.mutableObject().set("revisionHash", Json(std::move(hash)));
  return revision;
}

Json VaultWriter::transactionRecord(JsonArray revisions, std::string_view operationKind, std::string id,
                                    const canonical::CanonicalMemo& stateTexts) const {
  Json transaction = Json::object({
      {"formatId", Json(vault_layout::kTransactionFormatId)},
      {"formatVersion", 1},
      {"vaultId", Json(vaultId_)},
      {"transactionId", Json(std::move(id))},
      {"requiredFeatures", Json::array()},
      {"revisions", Json(std::move(revisions))},
      {"operation", Json::object({{"kind", Json(operationKind)},
                                  {"affectedBlockIds", Json::array()},
                                  {"sourceDocumentId", nullptr},
                                  {"targetDocumentId", nullptr}})},
  });
  std::string hash = canonical::jsonHashWith(transaction, stateTexts);
  transaction.mutableObject().set("transactionHash", Json(std::move(hash)));
  return transaction;
}

const Json* VaultWriter::recentState(std::string_view revisionHash) const {
  for (const auto& [hash, state] : recentStates_) {
    if (hash == revisionHash) return &state;
  }
  return nullptr;
}

void VaultWriter::rememberState(std::string revisionHash, Json state) {
  recentStates_.emplace_back(std::move(revisionHash), std::move(state));
  while (recentStates_.size() > kRecentStatesLimit)
    recentStates_.pop_front();
}

Json VaultWriter::payloadFor(const Json& state, const std::vector<std::string>& parents,
                             const VaultGraph& graph, DeltaChain& chain) const {
  if (state["kind"] != Json("document") || parents.size() != 1) return snapshotPayload(state);

  const std::string& parent = parents.front();
  const RevisionStatePtr* parentEntry = graph.states().find(parent);
  if (parentEntry == nullptr) throw FormatError(vault_messages::kMissingDeltaBase);
  const Json* remembered = recentState(parent);
  const Json base = remembered != nullptr ? *remembered : (*parentEntry)->state();

  // An object keeps its kind, creation time and schema version for life: a
  // save that changes them fails with the delta's "Immutable aggregate header
  // changed" instead of being stored.
  const Json delta = document_delta::makeDocumentDelta(parent, base, state);
  const CanonicalForm stateForm = canonicalForm(state);
  // A delta that does not rebuild the state exactly would corrupt history.
  if (canonical::jsonHash(document_delta::applyDocumentDelta(base, delta)) != stateForm.hash) {
    return snapshotPayload(state);
  }

  std::int64_t steps = 0;
  std::int64_t bytes = 0;
  std::string current = parent;
  while (true) {
    if (auto known = deltaChains_.find(current); known != deltaChains_.end()) {
      steps += known->second.length;
      bytes += known->second.bytes;
      break;
    }
    const RevisionStatePtr* entry = graph.states().find(current);
    if (entry == nullptr) {
      if (graph.thinning()->removedRevisions.contains(current)) return snapshotPayload(state);
      throw FormatError(vault_messages::kMissingChainRevision);
    }
    const Json& record = (*entry)->revision();
    const Json& payload = record["payload"];
    if (payload["kind"] != Json("document_delta")) break;
    bytes += canonicalForm(payload).bytes;
    const JsonArray& recordParents = record["parents"].asArray();
    if (recordParents.size() != 1) throw FormatError(vault_messages::kInvalidDeltaChain);
    current = recordParents.front().asString();
    ++steps;
  }

  const std::int64_t deltaBytes = static_cast<std::int64_t>(canonical::canonicalJson(delta).size());
  if (steps < kMaxDeltaSteps && bytes + deltaBytes < stateForm.bytes + kDeltaSlackBytes) {
    chain = DeltaChain{bytes + deltaBytes, steps + 1};
    return delta;
  }
  return snapshotPayload(state);
}

void VaultWriter::publish(const Json& transaction) const {
  contract_schema::validateContract("transaction", transaction);
  const std::string staging = vault_layout::stagingDirectory(vaultDirectory_);
  const std::string loose = vault_layout::replicaLooseDirectory(vaultDirectory_, replicaId_);
  directory_durability::createDirectoryDurably(files(), staging);
  directory_durability::createDirectoryDurably(files(), loose);

  const std::string& transactionId = transaction["transactionId"].asString();
  const std::string staged = vault_layout::stagedTransactionPath(vaultDirectory_, transactionId);
  // A retry of a save that failed after staging reuses its transaction id;
  // the file left by that attempt must not block it.
  files().remove(staged);
  durable_file::writeNewFile(files(), staged, json_text::compact(transaction));
  reached("staged");

  // The file must reproduce its own hash, and that hash must be the one this
  // commit computed: otherwise the caller would be told a hash that names
  // another transaction.
  const Json readBack = strict_json::readVaultJsonFile(files(), staged);
  const Json* storedHash = readBack.find("transactionHash");
  if (storedHash == nullptr || !storedHash->isString() ||
      canonical::envelopeHash(readBack, "transactionHash") != storedHash->asString() ||
      *storedHash != transaction["transactionHash"]) {
    throw FormatError(vault_messages::kStagedTransactionFailed);
  }
  reached("verified");

  const std::string target = vault_layout::looseTransactionPath(vaultDirectory_, replicaId_, transactionId);
  if (files().linkStatus(target)) throw FileSystemError(vault_messages::kTransactionTargetExists);
  try {
    files().renameNoReplace(staged, target);
  } catch (const FileSystemError& error) {
    // Lost a race against another writer of the same id.
    if (error.osError() == EEXIST) throw FileSystemError(vault_messages::kTransactionTargetExists);
    throw;
  }
  revisionWatch_.added(target);
  reached("renamed");
  directory_durability::syncDirectory(files(), staging);
  directory_durability::syncDirectory(files(), loose);
  reached("synced");
}

void VaultWriter::checkOwners(VaultGraph& graph, const std::vector<Json>& states) const {
  if (memo()) {
    // The memo's owner index answers from the blocks of the changed objects
    // alone, so a commit does not load every current document.
    OwnerIndex& owners = memo()->ownersFor(vaultId_, files());
    owners.syncWith(graph);
    owners.check(graph, states);
    return;
  }
  std::unordered_set<std::string> committed;
  for (const Json& state : states)
    committed.insert(state["id"].asString());

  std::unordered_set<std::string> current = committed;
  std::vector<RevisionStatePtr> uncommittedHeads;
  for (const std::string& objectId : graph.bulkOrder()) {
    if (committed.contains(objectId)) continue;
    std::vector<RevisionStatePtr> heads = graph.heads(objectId);
    // Objects in conflict take no part: they have no single current state.
    if (heads.size() != 1) continue;
    current.insert(objectId);
    uncommittedHeads.push_back(std::move(heads.front()));
  }

  std::size_t next = 0;
  std::size_t nextNew = 0;
  validation::validateCurrentOwnersStreaming(current, [&]() -> std::optional<Json> {
    if (next < uncommittedHeads.size()) {
      const RevisionStatePtr& head = uncommittedHeads[next++];
      Json state = head->state();
      // Keep memory flat over large vaults: the state can be loaded again.
      if (head->hasLoader()) head->release();
      return state;
    }
    if (nextNew < states.size()) return states[nextNew++];
    return std::nullopt;
  });
}

void VaultWriter::materialize(const Json& transaction, const std::vector<Json>& states) const {
  materialized_copy::writeCopies(vaultDirectory_, vaultId_, transaction, states, sources_.newId, files(),
                                 [](const Json& state) { return stateHash(state); });
  reached("materialized");
}

std::string VaultWriter::commitSnapshots(std::vector<Json>& states, const ExpectedHeads& expectedHeads,
                                         std::string_view operationKind, const CommitOptions& options) {
  if (states.empty()) throw FormatError(vault_messages::kEmptyTransaction);
  if (!options.operationId.empty() && !ids::isLowerUuid(options.operationId)) {
    throw FormatError(vault_messages::kInvalidOperationId);
  }

  resetCanonicalMemo();
  stage_timer::StageTimer timer("commit", sources_.commitTiming, sources_.clock, sources_.timingSink);

  std::shared_ptr<VaultGraph> graph = openGraph();
  timer.stageEnded("graph");

  if (!graph->unsupportedFeatures().empty()) throw FormatError(vault_messages::kNewerAppRequired);
  if (graph->isIncomplete()) throw FormatError(vault_messages::kIncompleteVault);

  if (!options.operationId.empty()) {
    if (graph->transactions().contains(options.operationId))
      return graph->transactions().hashOf(options.operationId).asString();
  }

  const std::string now = timestamp();
  std::unordered_set<std::string> seen;
  canonical::CanonicalMemo stateTexts;
  JsonArray revisions;
  revisions.reserve(states.size());
  for (Json& state : states) {
    const std::string objectId = state["id"].asString();
    if (!seen.insert(objectId).second) throw FormatError(vault_messages::kDuplicateAggregate);

    std::vector<std::string> heads = sortedHeads(*graph, objectId);
    std::vector<std::string> expected;
    if (auto found = expectedHeads.find(objectId); found != expectedHeads.end()) expected = found->second;
    std::sort(expected.begin(), expected.end());
    if (heads != expected) throw FormatError(vault_messages::kStaleRevision);

    if (!options.keepUpdatedAt) state.mutableObject().set("updatedAt", Json(now));
    validation::validateAggregate(state);
    noteStateText(state, stateTexts);

    DeltaChain chain;
    Json payload = payloadFor(state, heads, *graph, chain);
    const bool isDelta = payload["kind"] != Json("snapshot");
    Json revision = revisionRecord(state, heads, now, std::move(payload), stateTexts);
    if (isDelta) deltaChains_[revision["revisionHash"].asString()] = chain;
    revisions.push_back(std::move(revision));
  }
  timer.stageEnded("revisions");

  checkOwners(*graph, states);
  timer.stageEnded("owners");

  for (const Json& state : states) {
    if (mirrorExemptions_.count(state["id"].asString()) != 0) continue;
    materialized_copy::ensureMirrorSafe(vaultDirectory_, vaultId_, state, *graph, files());
  }
  timer.stageEnded("mirrors");

  const Json transaction =
      transactionRecord(std::move(revisions), operationKind,
                        options.operationId.empty() ? newId() : options.operationId, stateTexts);
  publish(transaction);
  timer.stageEnded("publish");

  materialize(transaction, states);
  timer.stageEnded("materialize");
  timer.emit();

  const JsonArray& written = transaction["revisions"].asArray();
  for (std::size_t i = 0; i < states.size(); ++i) {
    rememberState(written[i]["revisionHash"].asString(), states[i]);
  }
  return transaction["transactionHash"].asString();
}

VaultWriter VaultWriter::create(const std::string& vaultDirectory, const std::string& localDirectory,
                                const CreateOptions& options, Sources sources) {
  resetCanonicalMemo();
  VaultWriter writer(vaultDirectory, {}, {}, localDirectory, std::move(sources));
  if (isDirectory(writer.files(), vaultDirectory))
    throw FileSystemError(vault_messages::kVaultDirectoryExists);
  directory_durability::createDirectoryDurably(writer.files(), vaultDirectory);
  directory_durability::createDirectoryDurably(writer.files(), localDirectory);
  writer.vaultId_ = writer.newId();
  writer.replicaId_ = writer.newId();
  const Genesis genesis = writer.buildGenesis(options);

  replica_file::write(localDirectory, writer.vaultId_, writer.replicaId_, writer.sources_.newId,
                      writer.files());
  writer.publish(genesis.transaction);
  writer.writeManifest(genesis.manifest);
  writer.materialize(genesis.transaction, genesis.states);
  return writer;
}

VaultWriter::Genesis VaultWriter::buildGenesis(const CreateOptions& options) const {
  const std::string settingsId = newId();
  const std::string inboxId = newId();
  const std::string at = timestamp();

  Genesis genesis;
  if (options.settingsState.isNull()) {
    genesis.states.push_back(
        document_templates::newAggregate(settingsId, "workspace_settings", at,
                                         Json::object({{"name", "Qavro"},
                                                       {"timeZone", Json(options.timeZone)},
                                                       {"locale", "de-DE"},
                                                       {"selfPersonId", nullptr},
                                                       {"taskInboxDocumentId", Json(inboxId)},
                                                       {"defaultTemplateIds", Json::object()}})));
    genesis.states.push_back(document_templates::newAggregate(
        inboxId, "document", at,
        document_templates::newDocumentData("Aufgaben-Inbox", "note", Json::array(), Json::object())));
  } else {
    genesis.states.push_back(options.settingsState);
  }

  canonical::CanonicalMemo stateTexts;
  JsonArray revisions;
  for (const Json& state : genesis.states) {
    validation::validateAggregate(state);
    noteStateText(state, stateTexts);
    revisions.push_back(revisionRecord(state, {}, at, snapshotPayload(state), stateTexts));
  }
  genesis.transaction = transactionRecord(std::move(revisions),
                                          options.settingsState.isNull() ? "create_vault" : "compact_vault",
                                          newId(), stateTexts);

  genesis.manifest = Json::object({
      {"formatId", Json(vault_layout::kVaultFormatId)},
      {"formatVersion", 1},
      {"vaultId", Json(vaultId_)},
      {"createdAt", Json(at)},
      {"requiredFeatures", Json::array()},
      {"genesisTransactionId", genesis.transaction["transactionId"]},
      {"genesisTransactionHash", genesis.transaction["transactionHash"]},
      {"settingsObjectId", genesis.states.front()["id"]},
  });
  return genesis;
}

// A vault counts as one from the moment its manifest is in place, so the
// manifest is staged, read back and compared before it is renamed there.
void VaultWriter::writeManifest(const Json& manifest) const {
  contract_schema::validateContract("vault", manifest);
  const std::string staged = vault_layout::stagedManifestPath(vaultDirectory_, newId());
  durable_file::writeNewFile(files(), staged, json_text::compact(manifest));
  if (canonical::canonicalJson(vault_manifest::readJsonFile(files(), staged)) !=
      canonical::canonicalJson(manifest)) {
    throw FormatError(vault_messages::kStagedManifestDiffers);
  }
  files().renameNoReplace(staged, vault_layout::manifestPath(vaultDirectory_));
  directory_durability::syncDirectory(files(), vault_layout::stagingDirectory(vaultDirectory_));
  directory_durability::syncDirectory(files(), vaultDirectory_);
}

}  // namespace vardle
