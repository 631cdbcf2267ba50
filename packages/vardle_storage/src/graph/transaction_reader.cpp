#include "graph/transaction_reader.h"

#include "graph/lean_graph.h"
#include "graph/record_text.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::transaction_reader {
namespace {

constexpr std::size_t kMinWorkers = 1;
constexpr std::size_t kMaxWorkers = 8;

[[noreturn]] void invalidTransaction() { throw FormatError(vault_messages::kInvalidTransaction); }
[[noreturn]] void invalidRevision() { throw FormatError(vault_messages::kInvalidRevision); }

bool isEmptyList(const Json& value) { return value.isArray() && value.asArray().empty(); }

bool isVersionOne(const Json& value) { return value.isNumber() && value.asNumber() == 1.0; }

// Parents are stored sorted and unique, so a strictly ascending list is the
// only acceptable form.
bool parentsSortedAndUnique(const Json& parents) {
  const JsonArray& list = parents.asArray();
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (utf16::compare(list[i - 1].asString(), list[i].asString()) >= 0) return false;
  }
  return true;
}

// Calls `use` with the hash text of every parent that a revision of the
// transaction names.
template <typename Use>
void forEachParentNamedIn(const Json& transaction, Use&& use) {
  const Json* revisions = transaction.isObject() ? transaction.find("revisions") : nullptr;
  if (revisions == nullptr || !revisions->isArray()) return;
  for (const Json& revision : revisions->asArray()) {
    const Json* parents = revision.isObject() ? revision.find("parents") : nullptr;
    if (parents == nullptr || !parents->isArray()) continue;
    for (const Json& parent : parents->asArray())
      if (parent.isString()) use(parent.asString());
  }
}

// The snapshot state a revision carries, or null.
const Json* snapshotStateOf(const Json& revision) {
  const Json* payload = revision.find("payload");
  if (payload == nullptr || !payload->isObject()) return nullptr;
  const Json* kind = payload->find("kind");
  const Json* state = payload->find("state");
  if (kind == nullptr || !kind->isString() || kind->asString() != "snapshot") return nullptr;
  if (state == nullptr || !state->isObject()) return nullptr;
  return state;
}

// Canonical texts of the snapshot states of a transaction, written once and
// reused for the state, revision and transaction hashes.
canonical::CanonicalMemo stateTexts(const Json& tx) {
  canonical::CanonicalMemo memo;
  for (const Json& revision : tx["revisions"].asArray()) {
    const Json* state = snapshotStateOf(revision);
    if (state != nullptr && memo.find(state->identity()) == memo.end())
      memo.emplace(state->identity(), canonical::canonicalJson(*state));
  }
  return memo;
}

void checkHeader(const Json& tx, std::string_view vaultId) {
  const Json& formatId = tx["formatId"];
  if (!formatId.isString() || formatId.asString() != "vardle/transaction") invalidTransaction();
  if (!isVersionOne(tx["formatVersion"])) invalidTransaction();
  const Json& id = tx["vaultId"];
  if (!id.isString() || id.asString() != vaultId) invalidTransaction();
  if (!isEmptyList(tx["requiredFeatures"])) invalidTransaction();
}

// The hashes of a transaction's records. Read from canonical bytes, each
// record is hashed from its own stretch of those bytes; otherwise (the vault
// writer writes its files in its own member order) the canonical texts of
// the snapshot states are written once and reused for the state, revision
// and transaction hashes. Either way each hash is that of the record's
// canonical text.
class RecordHashes {
 public:
  // `canonicalText` is the text `tx` was read from when that was its
  // canonical text, else empty. Both must outlive this object.
  RecordHashes(const Json& tx, std::string_view canonicalText) : tx_(tx), text_(canonicalText) {
    if (!text_.empty()) locate();
    if (revisions_.empty()) memo_ = stateTexts(tx);
  }

  // The transaction's hash without its own member.
  std::string transaction() const {
    if (!revisions_.empty()) return canonical::envelopeHashOfText(text_, tx_, "transactionHash");
    return canonical::envelopeHashWith(tx_, "transactionHash", memo_);
  }

  // The hash of revision `index` (`revision`) without its own member.
  std::string revision(std::size_t index, const Json& revision) const {
    if (!revisions_.empty())
      return canonical::envelopeHashOfText(revisions_[index].revision, revision, "revisionHash");
    return canonical::envelopeHashWith(revision, "revisionHash", memo_);
  }

  // The hash of the snapshot state `state` of revision `index`, or none when
  // the revision carries no snapshot state.
  std::optional<std::string> state(std::size_t index, const Json& state) const {
    if (!revisions_.empty()) {
      const std::string_view text = revisions_[index].state;
      if (text.empty()) return std::nullopt;
      return digest::sha256Hex(text);
    }
    const auto text = memo_.find(state.identity());
    if (text == memo_.end()) return std::nullopt;
    return digest::sha256Hex(text->second);
  }

 private:
  struct RevisionText {
    std::string_view revision;
    // Empty unless the revision carries a snapshot state.
    std::string_view state;
  };

  // Finds each revision's text and its snapshot state's; leaves `revisions_`
  // empty (the texts are then written) when any is not where expected.
  void locate() {
    const Json* revisions = tx_.find("revisions");
    if (revisions == nullptr || !revisions->isArray() || revisions->asArray().empty()) return;
    const std::optional<std::string_view> list = record_text::member(text_, tx_.asObject(), "revisions");
    if (!list || list->size() < 2) return;
    // A single revision is the whole list but its brackets; several are
    // told apart by scanning the list.
    std::vector<std::string_view> texts;
    if (revisions->size() == 1) {
      texts.push_back(list->substr(1, list->size() - 2));
    } else if (std::optional<std::vector<std::string_view>> found = record_text::elements(*list)) {
      texts = std::move(*found);
    }
    if (texts.size() != revisions->size()) return;
    std::vector<RevisionText> located;
    located.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const Json& revision = (*revisions)[i];
      RevisionText text{texts[i], {}};
      if (snapshotStateOf(revision) != nullptr) {
        const Json& payload = revision["payload"];
        const std::optional<std::string_view> payloadText =
            record_text::member(text.revision, revision.asObject(), "payload");
        const std::optional<std::string_view> state =
            payloadText ? record_text::member(*payloadText, payload.asObject(), "state") : std::nullopt;
        if (!state) return;
        text.state = *state;
      }
      located.push_back(text);
    }
    revisions_ = std::move(located);
  }

  const Json& tx_;
  const std::string_view text_;
  std::vector<RevisionText> revisions_;
  canonical::CanonicalMemo memo_;
};

void checkTransactionHash(const Json& tx, const RecordHashes& hashes) {
  const Json& stored = tx["transactionHash"];
  if (!stored.isString() || stored.asString() != hashes.transaction()) invalidTransaction();
}

void checkRevision(const Json& revision, std::size_t index, const RecordHashes& hashes) {
  if (!isVersionOne(revision["formatVersion"])) invalidRevision();
  if (!isEmptyList(revision["requiredFeatures"])) invalidRevision();
  const Json& stored = revision["revisionHash"];
  if (!stored.isString() || stored.asString() != hashes.revision(index, revision)) invalidRevision();
  if (!parentsSortedAndUnique(revision["parents"])) invalidRevision();
}

// Verifies a revision's snapshot state (`state`, found by snapshotStateOf)
// inside a reading worker and records what the opening worker may trust. A state that fails is simply not
// listed; the full build judges it again. `factsWanted`: whether the state's owner summary and inspection are
// worked out too (not for a revision known to have a child).
void verifySnapshot(const Json& revision, const Json& state, std::size_t index, const RecordHashes& hashes,
                    const Inspector& inspector, bool factsWanted, ReadResult& result) {
  try {
    validation::validateAggregate(state, /*contractChecked=*/true);
    if (state["id"] != revision["objectId"]) return;
    const std::optional<std::string> stateHash = hashes.state(index, state);
    if (!stateHash || *stateHash != revision["stateHash"].asString()) return;
    const std::string& hash = revision["revisionHash"].asString();
    if (!factsWanted) {
      result.checked.push_back(hash);
      return;
    }
    OwnerSummary owner = OwnerSummary::of(state);
    result.checked.push_back(hash);
    result.owners.insert_or_assign(hash, std::move(owner));
    if (!inspector) return;
    try {
      result.inspected.insert_or_assign(
          hash, head_facts::encodeFacts(inspector(revision["objectId"].asString(), hash, state)));
    } catch (...) {
      // An inspection is an extra; its failure only leaves this entry out.
    }
  } catch (const FormatError&) {
  } catch (const TypeError&) {
  }
}

// The revision hashes that the transaction's own revisions name as parents,
// sorted.
std::vector<std::string_view> parentsWithin(const Json& transaction) {
  std::vector<std::string_view> named;
  forEachParentNamedIn(transaction, [&named](const std::string& parent) { named.push_back(parent); });
  std::sort(named.begin(), named.end());
  return named;
}

// Whether a snapshot's owner summary and inspection are wanted: not for one
// that its own transaction (`within`) or a file read before names as parent.
bool factsWantedOf(const Json& revision, const std::vector<std::string_view>& within,
                   const ParentsNamed* parents) {
  if (parents == nullptr) return true;
  const Json& hash = revision["revisionHash"];
  if (!hash.isString()) return true;
  return !std::binary_search(within.begin(), within.end(), std::string_view(hash.asString())) &&
         !parents->named(hash.asString());
}

// The checks of a transaction read from a file or a pack. `canonicalText` is
// the text it was read from when that was canonical, else empty. With
// `parents`, see checkTransaction.
ReadResult checkRead(Json tx, std::string_view canonicalText, const std::string& vaultId,
                     const Inspector& inspector, const contract_schema::Node& transactionNode,
                     ParentsNamed* parents = nullptr) {
  if (!transactionNode.matches(tx, 0)) throw FormatError(vault_messages::kSchemaValidationFailed);
  checkHeader(tx, vaultId);
  ReadResult result;
  {
    const RecordHashes hashes(tx, canonicalText);
    const JsonArray& revisions = tx["revisions"].asArray();
    const std::vector<std::string_view> within =
        parents != nullptr && revisions.size() > 1 ? parentsWithin(tx) : std::vector<std::string_view>();
    for (std::size_t i = 0; i < revisions.size(); ++i) {
      checkRevision(revisions[i], i, hashes);
      if (const Json* state = snapshotStateOf(revisions[i]))
        verifySnapshot(revisions[i], *state, i, hashes, inspector,
                       factsWantedOf(revisions[i], within, parents), result);
    }
    checkTransactionHash(tx, hashes);
  }
  if (parents != nullptr) parents->addParentsOf(tx);
  result.tx = std::move(tx);
  return result;
}

// The text a file was read from when it was its value's canonical text, so
// that hashes are taken from it; else empty.
std::string_view canonicalTextOf(const strict_json::FileReading& file) {
  return file.reading.canonical ? std::string_view(file.bytes) : std::string_view();
}

const Json& emptyObject() {
  static const Json kEmpty{JsonObject{}};
  return kEmpty;
}

// Short texts that repeat in nearly every transaction (format ids, the vault
// id, operation and payload kinds), one shared value per text and thread.
Json sharedText(const Json& text) {
  constexpr std::size_t kLongestShared = 48;
  thread_local StringMap<Json> texts;
  if (text.asString().size() > kLongestShared) return text;
  const auto [found, inserted] = texts.try_emplace(text.asString(), text);
  return found->second;
}

// Puts shared values in place of the members' own equal ones: the empty
// list, the empty map, and shared short texts.
void shareMembers(JsonObject& fields, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    Json* value = fields.findMutable(key);
    if (value == nullptr) continue;
    if (isEmptyList(*value)) {
      *value = emptyList();
    } else if (value->isObject() && value->asObject().empty()) {
      *value = emptyObject();
    } else if (value->isString()) {
      *value = sharedText(*value);
    }
  }
}

// Puts the shared empty lists, author record and texts in place of the
// revision's own (equal) values, in the revision and in the empty parts of
// its payload. A revision that nobody else holds is changed in place.
void shareValues(Json& revision) {
  const bool emptyFeatures = isEmptyList(revision["requiredFeatures"]);
  const bool emptyParents = isEmptyList(revision["parents"]);
  const Json* author = revision.find("author");
  Json sharedAuthor = author != nullptr ? VaultGraph::sharedAuthor(*author) : Json();
  JsonObject& fields = revision.mutableObject();
  if (emptyFeatures) fields.set("requiredFeatures", emptyList());
  if (emptyParents) fields.set("parents", emptyList());
  if (author != nullptr) fields.set("author", std::move(sharedAuthor));
  if (Json* payload = fields.findMutable("payload"); payload != nullptr && payload->isObject())
    shareMembers(payload->mutableObject(),
                 {"kind", "dataSet", "dataUnset", "deleteBlockIds", "upsertBlocks"});
}

bool holdsShared(const Json& value) { return !isEmptyList(value) || value.sameRep(emptyList()); }

// True when the transaction was registered before (taken from the memo) and
// so already holds the shared values: accepting it again changes nothing.
bool holdsSharedValues(const Json& tx) {
  if (!holdsShared(tx["requiredFeatures"])) return false;
  for (const Json& revision : tx["revisions"].asArray()) {
    if (!holdsShared(revision["requiredFeatures"]) || !holdsShared(revision["parents"])) return false;
    const Json* author = revision.find("author");
    if (author != nullptr && !author->sameRep(VaultGraph::sharedAuthor(*author))) return false;
  }
  return true;
}

const contract_schema::Node& transactionNode() {
  const contract_schema::Node* node = contract_schema::node("transaction");
  if (node == nullptr) throw FormatError(vault_messages::kSchemaValidationFailed);
  return *node;
}

// The text that tells apart operations made only of a kind, nulls, booleans
// and empty lists (a plain edit: nothing moved, no block named), member by
// member in their own order; empty for any other operation.
std::string plainOperationKey(const Json& operation) {
  std::string key;
  for (const auto& [name, value] : operation.asObject()) {
    key += name;
    if (value.isNull()) {
      key += "=n";
    } else if (value.isBool()) {
      key += value.asBool() ? "=t" : "=f";
    } else if (isEmptyList(value)) {
      key += "=l";
    } else if (name == "kind" && value.isString() && value.asString().size() <= 48) {
      // The kind's length ahead of it keeps a kind holding line breaks from
      // spelling out other members.
      key += "=s" + std::to_string(value.asString().size()) + ':' + value.asString();
    } else {
      return {};
    }
    key += '\n';
  }
  return key;
}

// One shared operation record per plain operation and thread: nearly every
// transaction of a long history is a plain edit whose record equals all the
// others'. Any other operation is returned as it is.
Json sharedOperation(const Json& operation) {
  thread_local StringMap<Json> operations;
  const std::string key = plainOperationKey(operation);
  if (key.empty()) return operation;
  return operations.try_emplace(key, operation).first->second;
}

// Puts shared values in place of the transaction's own equal ones. A
// transaction that nobody else holds is changed in place.
void shareTransactionValues(Json& tx) {
  const bool emptyFeatures = isEmptyList(tx["requiredFeatures"]);
  Json revisions = tx["revisions"];
  JsonObject& fields = tx.mutableObject();
  if (emptyFeatures) fields.set("requiredFeatures", emptyList());
  shareMembers(fields, {"formatId", "vaultId"});
  if (Json* operation = fields.findMutable("operation"); operation != nullptr && operation->isObject()) {
    shareMembers(operation->mutableObject(), {"affectedBlockIds", "kind"});
    *operation = sharedOperation(*operation);
  }
  fields.set("revisions", Json());  // leaves `revisions` as the only holder of the list
  for (Json& revision : revisions.mutableArray())
    shareValues(revision);
  fields.set("revisions", std::move(revisions));
}

// The status of the file a reading came from, for its spill reference: the
// one the file system took as it read, so that the reference never vouches
// for a file that replaced the one read; none when it gave none (the path is
// then asked).
std::optional<FileStatus> statusOfRead(const strict_json::FileReading& file) {
  if (!file.status) return std::nullopt;
  return fileStatusOf(*file.status);
}

// Reads and checks one file as a reading worker does; with `lean` the
// transaction is spilled against the file, and takes this thread's shared
// values, before it is handed back: the copy that crosses back is small.
// With `readBlocks`, the blocks of snapshot states that read as exactly
// blocks a reader read before for the same object are taken from it rather
// than made again, and the block maps read here go into it once the file
// passed its checks.
ReadResult readAndCheckOne(const std::string& path, const std::string& vaultId, const Inspector& inspector,
                           const contract_schema::Node& transactionNode, FileSystem& files, bool lean,
                           bool encode = false, ParentsNamed* parents = nullptr,
                           snapshot_blocks::ReadBlocks* readBlocks = nullptr) {
  std::optional<snapshot_blocks::BlockReading> blocks;
  if (readBlocks != nullptr) blocks.emplace(*readBlocks);
  strict_json::FileReading file = strict_json::readVaultJsonFileBytes(
      files, path, strict_json::kDefaultMaxBytes, blocks ? &*blocks : nullptr);
  const std::optional<FileStatus> read = statusOfRead(file);
  ReadResult result = checkRead(std::move(file.reading.value), canonicalTextOf(file), vaultId, inspector,
                                transactionNode, parents);
  if (blocks) {
    blocks->enterRead();
    result.takenBlocks = blocks->takenBlocks();
  }
  if (lean) {
    lean_graph::spillTransaction(result.tx, path, files, read ? &*read : nullptr);
    shareTransactionValues(result.tx);
    if (encode) result.encoded = std::make_shared<const EncodedTransaction>(result.tx);
  }
  return result;
}

std::uint64_t fileLength(FileSystem& files, const std::string& path) {
  std::optional<EntryStatus> status;
  try {
    status = files.status(path);
  } catch (const FileSystemError& error) {
    throw FileSystemError(vault_messages::kCannotRetrieveLength, path, error.osError().value_or(EIO));
  }
  if (!status) throw FileSystemError(vault_messages::kCannotRetrieveLength, path, ENOENT);
  return static_cast<std::uint64_t>(status->size);
}

}  // namespace

void OpenTables::addIssue(std::string_view code) {
  if (std::find(issues.begin(), issues.end(), code) == issues.end()) issues.emplace_back(code);
}

void OpenTables::vouchFor(const Json& revisionHash) {
  verifiedRevisions.insert(revisionHash);
  onlyReadersVerified = false;
}

void OpenTables::dropFactsOfParents() {
  if (ownerSummaries.empty() && inspections.empty()) return;
  for (std::size_t position = 0; position < revisions.size(); ++position) {
    const EncodedRevision* encoded = revisions.encodedAt(position);
    const Json& parents =
        encoded != nullptr ? encoded->parents : (*(revisions.begin() + position))["parents"];
    if (!parents.isArray()) continue;
    for (const Json& parent : parents.asArray()) {
      if (!parent.isString()) continue;
      ownerSummaries.erase(parent.asString());
      inspections.erase(parent.asString());
    }
  }
}

void OpenTables::dropFactsOfParentsOf(const Json& transaction) {
  if (ownerSummaries.empty() && inspections.empty()) return;
  forEachParentNamedIn(transaction, [this](const std::string& parent) {
    ownerSummaries.erase(parent);
    inspections.erase(parent);
  });
}

void OpenTables::reserveFor(std::size_t transactionCount) {
  revisions.reserve(revisions.size() + transactionCount);
  revisionTransaction.reserve(revisionTransaction.size() + transactionCount);
  transactionPaths.reserve(transactionPaths.size() + transactionCount);
}

const Json& emptyList() {
  // A list of its own rather than one of the empty values that parsing hands
  // out (one per thread), so that no transaction read from a file looks as
  // if it held the shared values already, whichever thread parsed it.
  static const Json kEmpty = [] {
    Json list = Json::array({Json()});
    list.mutableArray().clear();
    return list;
  }();
  return kEmpty;
}

namespace {

// validateTransaction, with the hashes taken from `canonicalText` when it is
// not empty (see RecordHashes).
void validateRead(const Json& tx, std::string_view canonicalText, std::string_view vaultId) {
  contract_schema::validateContract("transaction", tx);
  checkHeader(tx, vaultId);
  const RecordHashes hashes(tx, canonicalText);
  checkTransactionHash(tx, hashes);
  const JsonArray& revisions = tx["revisions"].asArray();
  for (std::size_t i = 0; i < revisions.size(); ++i)
    checkRevision(revisions[i], i, hashes);
}

}  // namespace

void validateTransaction(const Json& tx, std::string_view vaultId) { validateRead(tx, {}, vaultId); }

namespace {

// The values that transactions share with the ones accepted before them: the
// blocks of a document's last snapshot (only for a transaction that holds
// none of the shared values yet, as one freshly read) and the texts of
// revision hashes and object ids.
void shareAcross(CrossSharing sharing, Json& tx, bool fresh) {
  if (fresh) sharing.blocks.share(tx);
  sharing.texts.share(tx);
}

// Whether `tx` is shaped as every transaction that reaches the tables is,
// and surely holds none of the shared values (its own empty
// `requiredFeatures`), so that accepting it would share its values: its id
// and hash are texts and its revisions records with a text hash.
bool freshlyRead(const Json& tx) {
  if (!tx.isObject()) return false;
  const Json* id = tx.find("transactionId");
  const Json* hash = tx.find("transactionHash");
  const Json* features = tx.find("requiredFeatures");
  const Json* revisions = tx.find("revisions");
  if (id == nullptr || !id->isString() || hash == nullptr || !hash->isString()) return false;
  if (features == nullptr || !isEmptyList(*features) || features->sameRep(emptyList())) return false;
  if (revisions == nullptr || !revisions->isArray()) return false;
  return std::all_of(revisions->asArray().begin(), revisions->asArray().end(), [](const Json& revision) {
    const Json* revisionHash = revision.isObject() ? revision.find("revisionHash") : nullptr;
    return revisionHash != nullptr && revisionHash->isString();
  });
}

// A registered revision with the same hash must have the same state hash
// and parents.
void checkSameRevision(const Json& existing, const Json& revision) {
  if (existing["stateHash"] != revision["stateHash"] ||
      canonical::canonicalJson(existing["parents"]) != canonical::canonicalJson(revision["parents"]))
    throw FormatError(vault_messages::kRevisionHashCollision);
}

// As `registerTransaction` for tables that keep what they accept encoded:
// the transaction is encoded once, and each revision is held as its part of
// those bytes.
void registerEncoded(OpenTables& tables, const Json& tx, const Json& idValue, EncodedTransactionPtr ahead) {
  const std::string& id = idValue.asString();
  // Every registered transaction has a text hash, so a null one stands for
  // none registered under the id.
  if (const Json held = tables.transactions.hashOf(id); !held.isNull() && held != tx["transactionHash"])
    throw FormatError(vault_messages::kTransactionIdCollision);
  const EncodedTransactionPtr encoded =
      ahead ? std::move(ahead) : std::make_shared<const EncodedTransaction>(tx);
  tables.transactions.setEncoded(id, encoded);
  const JsonArray& revisions = tx["revisions"].asArray();
  for (std::size_t index = 0; index < revisions.size(); ++index) {
    const Json& revision = revisions[index];
    const std::string& revisionHash = revision["revisionHash"].asString();
    std::shared_ptr<const EncodedRevision> held = EncodedRevision::of(encoded, index, revision);
    if (!tables.revisions.insertNewEncoded(held)) {
      checkSameRevision(tables.revisions.record(revisionHash), revision);
      tables.revisions.setEncoded(std::move(held));
    }
    tables.revisionTransaction.insert_or_assign(revision["revisionHash"], idValue);
  }
}

// Enters a transaction whose values are shared into the tables.
Json registerTransaction(OpenTables& tables, Json tx, EncodedTransactionPtr encoded = nullptr) {
  // The id's own string value, so it outlives the changes to the tables.
  const Json idValue = tx["transactionId"];
  const std::string& id = idValue.asString();
  if (tables.keepEncoded) {
    registerEncoded(tables, tx, idValue, std::move(encoded));
    return tx;
  }
  // New ids and hashes, the usual case, are placed with a single lookup.
  if (!tables.transactions.insertNew(id, tx)) {
    if (tables.transactions.hashOf(id) != tx["transactionHash"])
      throw FormatError(vault_messages::kTransactionIdCollision);
    tables.transactions.set(id, tx);
  }

  for (const Json& revision : tx["revisions"].asArray()) {
    const std::string& revisionHash = revision["revisionHash"].asString();
    if (!tables.revisions.insertNew(revision)) {
      checkSameRevision(tables.revisions.get(revisionHash), revision);
      tables.revisions.set(revision);
    }
    tables.revisionTransaction.insert_or_assign(revision["revisionHash"], idValue);
  }
  return tx;
}

bool thinnedAway(const Json& tx, const ThinningIndex& thinning) {
  return thinning.removes(tx["transactionId"].asString(), tx["transactionHash"].asString());
}

}  // namespace

Json acceptTransaction(OpenTables& tables, Json tx, const ThinningIndex& thinning,
                       EncodedTransactionPtr encoded) {
  // A thinned transaction whose file still exists.
  if (thinnedAway(tx, thinning)) return tx;
  // A transaction handed over by its reader is changed in place; one that the
  // caller still holds is copied first, as values are copy-on-write.
  const bool fresh = !holdsSharedValues(tx);
  if (fresh) shareTransactionValues(tx);
  shareAcross(tables.crossSharing(), tx, fresh);
  return registerTransaction(tables, std::move(tx), std::move(encoded));
}

bool shareAhead(CrossSharing sharing, Json& tx, const ThinningIndex& thinning) {
  if (!freshlyRead(tx)) return false;
  if (!thinnedAway(tx, thinning)) shareAcross(sharing, tx, true);
  return true;
}

Json acceptSharedAhead(OpenTables& tables, Json tx, const ThinningIndex& thinning,
                       EncodedTransactionPtr encoded) {
  if (thinnedAway(tx, thinning)) return tx;
  shareTransactionValues(tx);
  return registerTransaction(tables, std::move(tx), std::move(encoded));
}

void registerSharedAheadRecord(OpenTables& tables, Json tx, const ThinningIndex& thinning,
                               EncodedTransactionPtr encoded) {
  if (!tables.keepEncoded || !encoded) throw ArgumentError("a record is registered only into encoded tables");
  if (thinnedAway(tx, thinning)) return;
  // Of the tree, the tables keep a revision's parents, hash, object id and
  // delta base; the texts among them were shared ahead.
  Json* revisions = tx.mutableObject().findMutable("revisions");
  if (revisions != nullptr && revisions->isArray())
    for (Json& revision : revisions->mutableArray())
      if (revision.isObject() && isEmptyList(revision["parents"]) &&
          !revision["parents"].sameRep(emptyList()))
        revision.mutableObject().set("parents", emptyList());
  const Json idValue = tx["transactionId"];
  registerEncoded(tables, tx, idValue, std::move(encoded));
}

void shareOutlineAhead(CrossSharing sharing, dense_record::RecordOutline& outline,
                       const ThinningIndex& thinning, shared_texts::SharedTexts::Prepared* prepared) {
  if (!thinning.removes(outline.transactionId.asString(), outline.transactionHash.asString()))
    sharing.texts.share(outline, prepared);
}

void registerOutline(OpenTables& tables, dense_record::RecordOutline& outline, const ThinningIndex& thinning,
                     EncodedTransactionPtr encoded) {
  if (!tables.keepEncoded || !encoded) throw ArgumentError("a record is registered only into encoded tables");
  const Json& idValue = outline.transactionId;
  const std::string& id = idValue.asString();
  const Json& hash = encoded->hash();
  if (thinning.removes(id, hash.asString())) return;
  // New ids, the usual case, are placed with a single lookup.
  if (!tables.transactions.insertNewEncoded(id, encoded)) {
    if (const Json held = tables.transactions.hashOf(id); !held.isNull() && held != hash)
      throw FormatError(vault_messages::kTransactionIdCollision);
    tables.transactions.setEncoded(id, encoded);
  }
  for (std::size_t index = 0; index < outline.revisions.size(); ++index) {
    dense_record::RecordOutline::Revision& revision = outline.revisions[index];
    // Handed over rather than copied: the tables are then their holders,
    // and letting the outline go touches none of them.
    Json parents = isEmptyList(revision.parents) ? emptyList() : std::move(revision.parents);
    Json base = revision.documentDelta ? std::move(revision.baseRevisionHash) : Json();
    std::shared_ptr<const EncodedRevision> held =
        EncodedRevision::of(encoded, index, revision.revisionHash, std::move(revision.objectId),
                            std::move(parents), std::move(base));
    if (!tables.revisions.insertNewEncoded(held)) {
      // The outline holds no state hash: a collision, rare, reads the record.
      checkSameRevision(tables.revisions.record(revision.revisionHash.asString()), held->record());
      tables.revisions.setEncoded(std::move(held));
    }
    tables.revisionTransaction.insert_or_assign(revision.revisionHash, idValue);
  }
}

namespace {

// Enters the revisions a reading thread verified as verified, each under
// its record's own hash value (a copy of the text only for a hash that no
// revision of the transaction carries).
void takeChecked(OpenTables& tables, const ReadResult& result) {
  const Json* revisions = result.tx.isObject() ? result.tx.find("revisions") : nullptr;
  for (const std::string& hash : result.checked) {
    const Json* own = nullptr;
    if (revisions != nullptr && revisions->isArray())
      for (const Json& revision : revisions->asArray()) {
        const Json* candidate = revision.isObject() ? revision.find("revisionHash") : nullptr;
        if (candidate != nullptr && candidate->isString() && candidate->asString() == hash) {
          own = candidate;
          break;
        }
      }
    tables.verifiedRevisions.insert(own != nullptr ? *own : Json(hash));
  }
}

// A lean open checks snapshot states while it holds the file, as a reading
// worker does, so that the spilled states need not be read back to be
// verified; what it verified counts as verified.
Json readLean(OpenTables& tables, const std::string& path, std::string_view vaultId, FileSystem& files,
              const FileStatus* status) {
  strict_json::FileReading file = strict_json::readVaultJsonFileBytes(files, path);
  const std::optional<FileStatus> read = statusOfRead(file);
  ReadResult checked = checkRead(std::move(file.reading.value), canonicalTextOf(file), std::string(vaultId),
                                 {}, transactionNode());
  // A status handed in was taken before the read, which is as safe.
  lean_graph::spillTransaction(checked.tx, path, files,
                               status != nullptr ? status : (read ? &*read : nullptr));
  takeChecked(tables, checked);
  for (auto& [hash, owner] : checked.owners)
    tables.ownerSummaries.insert_or_assign(hash, std::move(owner));
  return std::move(checked.tx);
}

}  // namespace

bool readFileTransaction(OpenTables& tables, const std::string& path, const std::string& relativePath,
                         std::string_view vaultId, const ThinningIndex& thinning, FileSystem& fileSystem,
                         const ReadFileOptions& options) {
  const auto failed = [&] {
    if (options.reportIssues) tables.addIssue(kInvalidTransaction);
    return false;
  };
  FileStatus status;
  if (options.memo) {
    try {
      status = options.status ? *options.status : fileStatusOf(path, fileSystem);
    } catch (const FileSystemError&) {
      return failed();
    }
    if (const VaultGraphMemo::RememberedFile* known = options.memo->file(relativePath, status)) {
      try {
        std::vector<Json> transactions = known->trees();
        // Encoded records are reused as they are unless spilling changes them.
        std::vector<EncodedTransactionPtr> encoded(transactions.size());
        for (std::size_t i = 0; i < transactions.size(); ++i)
          encoded[i] = known->encodedAt(i);
        bool spilled = false;
        if (options.lean)
          for (std::size_t i = 0; i < transactions.size(); ++i)
            if (lean_graph::spillTransaction(transactions[i], path, fileSystem, &status)) {
              spilled = true;
              encoded[i] = nullptr;
            }
        std::vector<Json> accepted;
        for (std::size_t i = 0; i < transactions.size(); ++i) {
          Json& tx = transactions[i];
          for (const Json& revision : tx["revisions"].asArray()) {
            const Json& hash = revision["revisionHash"];
            if (options.memo->states().contains(hash.asString())) tables.vouchFor(hash);
          }
          tables.transactionPaths.assign(tx["transactionId"], path);
          accepted.push_back(acceptTransaction(tables, std::move(tx), thinning,
                                               tables.keepEncoded ? std::move(encoded[i]) : nullptr));
        }
        // What the memo keeps for the file is the spilled form from now on.
        if (spilled) rememberAccepted(*options.memo, tables, relativePath, status, std::move(accepted));
        return true;
      } catch (const FormatError&) {
        return failed();
      } catch (const TypeError&) {
        return failed();
      } catch (const FileSystemError&) {
        return failed();
      }
    }
  }
  // Without a memo hit (or a verified cache) nothing spares the full read.
  if (options.fastOnly) return false;
  Json tx;
  try {
    if (options.lean) {
      tx = readLean(tables, path, vaultId, fileSystem, options.memo ? &status : nullptr);
    } else {
      strict_json::FileReading file = strict_json::readVaultJsonFileBytes(fileSystem, path);
      validateRead(file.reading.value, canonicalTextOf(file), vaultId);
      tx = std::move(file.reading.value);
    }
  } catch (const FormatError&) {
    return failed();
  } catch (const FileSystemError&) {
    return failed();
  } catch (const TypeError&) {
    return failed();
  }
  const std::string id = tx["transactionId"].asString();
  tables.transactionPaths.assign(tx["transactionId"], path);
  if (options.readInFull != nullptr) *options.readInFull = tx;
  if (!options.memo) {
    acceptTransaction(tables, std::move(tx), thinning);
    return true;
  }
  Json read = tx;
  acceptTransaction(tables, std::move(tx), thinning);
  rememberAccepted(*options.memo, tables, relativePath, status, {std::move(read)});
  return true;
}

void rememberAccepted(VaultGraphMemo& memo, const OpenTables& tables, std::string_view relativePath,
                      const FileStatus& status, std::vector<Json> read) {
  if (!tables.keepEncoded) {
    for (Json& tx : read) {
      const Json& id = tx["transactionId"];
      if (id.isString()) tx = acceptedForm(tables, id.asString(), std::move(tx));
    }
    memo.remember(relativePath, status, std::move(read));
    return;
  }
  std::vector<EncodedTransactionPtr> encoded;
  encoded.reserve(read.size());
  for (const Json& tx : read)
    encoded.push_back(encodedAsAccepted(tables, tx));
  memo.rememberEncoded(relativePath, status, std::move(encoded));
}

EncodedTransactionPtr encodedAsAccepted(const OpenTables& tables, const Json& read) {
  const Json& id = read["transactionId"];
  if (id.isString() && tables.transactions.hashOf(id.asString()) == read["transactionHash"])
    if (EncodedTransactionPtr held = tables.transactions.encodedOf(id.asString())) return held;
  return std::make_shared<const EncodedTransaction>(read);
}

Json acceptedForm(const OpenTables& tables, const std::string& transactionId, Json read) {
  if (!tables.transactions.contains(transactionId) ||
      tables.transactions.hashOf(transactionId) != read["transactionHash"])
    return read;
  return tables.transactions.find(transactionId);
}

std::vector<ReadResult> readAndCheck(const std::vector<std::string>& paths, const std::string& vaultId,
                                     const Inspector& inspector, FileSystem& files, bool lean) {
  std::vector<ReadResult> results(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    try {
      results[i] = readAndCheckOne(paths[i], vaultId, inspector, transactionNode(), files, lean);
    } catch (const FormatError&) {
    } catch (const FileSystemError&) {
    } catch (const TypeError&) {
    }
  }
  return results;
}

ReadResult checkTransaction(Json tx, const std::string& vaultId, const Inspector& inspector,
                            ParentsNamed* parents) {
  const contract_schema::Node* transactionNode = contract_schema::node("transaction");
  if (transactionNode == nullptr) throw FormatError(vault_messages::kSchemaValidationFailed);
  return checkRead(std::move(tx), {}, vaultId, inspector, *transactionNode, parents);
}

std::uint64_t ParentsNamed::keyOf(std::string_view revisionHash) noexcept {
  return std::hash<std::string_view>{}(revisionHash);
}

bool ParentsNamed::named(std::string_view revisionHash) const {
  const std::uint64_t key = keyOf(revisionHash);
  const Shard& shard = shards_[key % kShards];
  const std::lock_guard lock(shard.mutex);
  return shard.keys.contains(key);
}

void ParentsNamed::addParentsOf(const Json& transaction) {
  forEachParentNamedIn(transaction, [this](const std::string& parent) {
    const std::uint64_t key = keyOf(parent);
    Shard& shard = shards_[key % kShards];
    const std::lock_guard lock(shard.mutex);
    shard.keys.insert(key);
  });
}

void settleTakenBlocks(ReadResult& result, const snapshot_blocks::SnapshotBlocks& blocks) {
  if (result.takenBlocks.empty()) return;
  if (!blocks.sharesEach(result.tx, result.takenBlocks)) result.tx = json_reader::readAgain(result.tx);
  result.takenBlocks = {};
}

void takeVerified(OpenTables& tables, ReadResult& result) {
  takeChecked(tables, result);
  for (auto& [hash, owner] : result.owners)
    tables.ownerSummaries.insert_or_assign(hash, std::move(owner));
  for (auto& [hash, inspection] : result.inspected)
    tables.inspections.insert_or_assign(hash, std::move(inspection));
}

bool readsInParallelOn(std::size_t processors) noexcept { return processors >= 2; }

std::size_t workerCountFor(std::size_t processors) noexcept {
  const std::size_t spare = processors == 0 ? 0 : processors - 1;
  return std::clamp(spare, kMinWorkers, kMaxWorkers);
}

std::vector<std::vector<std::size_t>> bucketsBySize(const std::vector<std::uint64_t>& sizes,
                                                    std::size_t workerCount) {
  std::vector<std::vector<std::size_t>> buckets(std::max<std::size_t>(workerCount, 1));
  std::vector<std::uint64_t> totals(buckets.size(), 0);
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  for (const std::size_t file : order) {
    // min_element picks the first of equal totals: the lowest bucket number.
    const auto bucket =
        static_cast<std::size_t>(std::min_element(totals.begin(), totals.end()) - totals.begin());
    buckets[bucket].push_back(file);
    totals[bucket] += sizes[file];
  }
  return buckets;
}

// The sizes of the files, in path order: those in `knownSizes`, and the
// status of the others. A vault holds many thousands of files, so the status
// calls are spread over the workers and the calling thread, which claim
// tasks in turn; the first path whose size cannot be read fails the call, as
// a sequential pass would.
std::vector<std::uint64_t> fileLengths(const std::vector<std::string>& paths, worker::WorkerPool& pool,
                                       FileSystem& files,
                                       const std::vector<std::optional<std::uint64_t>>& knownSizes) {
  constexpr std::size_t kPerTask = 4096;
  const std::size_t tasks = (paths.size() + kPerTask - 1) / kPerTask;
  std::vector<std::uint64_t> sizes(paths.size());
  std::vector<std::exception_ptr> failures(tasks);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t task = next++; task < tasks; task = next++) {
      const std::size_t end = std::min(paths.size(), (task + 1) * kPerTask);
      try {
        for (std::size_t i = task * kPerTask; i < end; ++i)
          sizes[i] = i < knownSizes.size() && knownSizes[i] ? *knownSizes[i] : fileLength(files, paths[i]);
      } catch (...) {
        failures[task] = std::current_exception();
      }
    }
  };
  std::vector<std::future<void>> helpers;
  for (std::size_t t = 1; t < std::min(tasks, pool.threadCount() + 1); ++t)
    helpers.push_back(pool.submit(work));
  work();
  for (std::future<void>& helper : helpers)
    helper.get();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return sizes;
}

// The files of each worker: with one worker every file, asking no sizes
// (one bucket holds them all, however large each is); from two on,
// `bucketsBySize` over the sizes.
std::vector<std::vector<std::size_t>> bucketsFor(
    const std::vector<std::string>& paths, std::size_t workers, worker::WorkerPool& pool, FileSystem& files,
    const std::vector<std::optional<std::uint64_t>>& knownSizes) {
  if (workers <= 1) {
    std::vector<std::size_t> every(paths.size());
    std::iota(every.begin(), every.end(), std::size_t{0});
    return {std::move(every)};
  }
  return bucketsBySize(fileLengths(paths, pool, files, knownSizes), workers);
}

std::vector<ReadResult> readInParallel(const std::vector<std::string>& paths, const Inspector& inspector,
                                       const std::string& vaultId, FileSystem& files, bool lean) {
  std::vector<ReadResult> results(paths.size());
  if (paths.empty()) return results;
  ParallelReads reads(paths, inspector, vaultId, files, lean);
  for (std::size_t i = 0; i < paths.size(); ++i)
    results[i] = reads.take(i);
  reads.finish();
  return results;
}

namespace {
constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
}  // namespace

ParallelReads::ParallelReads(std::vector<std::string> paths, Inspector inspector, std::string vaultId,
                             FileSystem& files, bool lean,
                             const std::vector<std::optional<std::uint64_t>>& knownSizes, Step step,
                             bool encode, const snapshot_blocks::SnapshotBlocks* sharing)
    : paths_(std::move(paths)),
      inspector_(std::move(inspector)),
      vaultId_(std::move(vaultId)),
      files_(files),
      lean_(lean),
      encode_(encode),
      parents_(inspector_ && lean_ ? std::make_unique<ParentsNamed>() : nullptr),
      readBlocks_(sharing != nullptr && !lean_ && paths_.size() > 1
                      ? std::make_unique<snapshot_blocks::ReadBlocks>()
                      : nullptr),
      sharing_(readBlocks_ ? sharing : nullptr),
      results_(paths_.size()),
      step_(std::move(step)),
      steps_(paths_.size(), stepOverResults()),
      ready_(paths_.size(), 0),
      waitingFor_(kNobody) {
  if (paths_.empty()) return;
  const std::size_t workers = workerCountFor(worker::processorCount());
  // Never more workers than files; buckets beyond that stay empty.
  pool_ = std::make_unique<worker::WorkerPool>(std::min(workers, paths_.size()));
  buckets_ = bucketsFor(paths_, workers, *pool_, files_, knownSizes);
  std::erase_if(buckets_, [](const std::vector<std::size_t>& bucket) { return bucket.empty(); });
  // Which file goes to which worker is settled by bytes; the order within a
  // bucket only decides when each result arrives.
  bucketOf_.resize(paths_.size());
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    std::sort(buckets_[b].begin(), buckets_[b].end());
    for (const std::size_t index : buckets_[b])
      bucketOf_[index] = b;
  }
  cursors_ = std::make_unique<std::atomic<std::size_t>[]>(buckets_.size());
  failures_.resize(buckets_.size());
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    workers_.push_back(pool_->submit([this, b] {
      try {
        readBucket(b);
      } catch (...) {
        fail(b, std::current_exception());
      }
    }));
  }
}

ParallelReads::~ParallelReads() {
  stop_.store(true, std::memory_order_relaxed);
  steps_.stop();
  for (std::future<void>& worker : workers_)
    worker.wait();
}

in_order_steps::InOrderSteps::Step ParallelReads::stepOverResults() {
  if (!step_) return {};
  return [this](std::size_t index) {
    Json failed;
    if (results_[index] && sharing_ != nullptr) settleTakenBlocks(*results_[index], *sharing_);
    return step_(index, results_[index] ? results_[index]->tx : failed);
  };
}

std::size_t ParallelReads::claim(std::size_t bucket) {
  const std::size_t position = cursors_[bucket].fetch_add(1, std::memory_order_relaxed);
  return position < buckets_[bucket].size() ? buckets_[bucket][position] : kNobody;
}

void ParallelReads::readOne(std::size_t index, const std::string& vaultId, const Inspector& inspector,
                            const contract_schema::Node& node, bool step) {
  try {
    results_[index] = std::make_unique<ReadResult>(readAndCheckOne(
        paths_[index], vaultId, inspector, node, files_, lean_, encode_, parents_.get(), readBlocks_.get()));
  } catch (const FormatError&) {
  } catch (const FileSystemError&) {
  } catch (const TypeError&) {
  }
  publish(index, step);
}

void ParallelReads::readBucket(std::size_t bucket) {
  // Each worker keeps its own copies of the small inputs.
  const std::string vaultId = vaultId_;
  const Inspector inspector = inspector_;
  const contract_schema::Node& node = transactionNode();
  for (std::size_t index = claim(bucket); index != kNobody; index = claim(bucket)) {
    if (stop_.load(std::memory_order_relaxed)) return;
    readOne(index, vaultId, inspector, node, true);
  }
}

bool ParallelReads::helpRead(std::size_t awaited) {
  const std::size_t first = bucketOf_[awaited];
  for (std::size_t step = 0; step < buckets_.size(); ++step) {
    const std::size_t bucket = (first + step) % buckets_.size();
    const std::size_t index = claim(bucket);
    if (index == kNobody) continue;
    try {
      // The calling thread leaves the steps to the workers while it reads.
      readOne(index, vaultId_, inspector_, transactionNode(), false);
    } catch (...) {
      fail(bucket, std::current_exception());
    }
    return true;
  }
  return false;
}

void ParallelReads::publish(std::size_t index, bool step) {
  steps_.markReady(index, index + 1);
  if (step) steps_.runDue();
  bool awaited = false;
  {
    std::lock_guard lock(mutex_);
    ready_[index] = 1;
    awaited = waitingFor_ == index;
  }
  if (awaited) arrived_.notify_one();
}

void ParallelReads::fail(std::size_t bucket, std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (!failures_[bucket]) failures_[bucket] = std::move(error);
    failed_ = true;
  }
  // The other workers go on: should one of a lower bucket fail too, its
  // error is the one the call fails with, however the threads were timed.
  arrived_.notify_all();
}

ReadResult ParallelReads::take(std::size_t index) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (failed_) break;
      // While another thread runs the steps up to this result, this one
      // reads rather than waits.
      if (ready_[index] != 0 && steps_.settled(index)) break;
    }
    if (!helpRead(index)) break;
  }
  bool failed = false;
  {
    std::unique_lock lock(mutex_);
    waitingFor_ = index;
    arrived_.wait(lock, [&] { return ready_[index] != 0 || failed_; });
    waitingFor_ = kNobody;
    failed = failed_;
  }
  if (failed) finish();
  steps_.await(index);
  const std::unique_ptr<ReadResult> result = std::move(results_[index]);
  if (!result) return ReadResult();
  // One not stepped is settled here, as the results before it were taken.
  if (sharing_ != nullptr) settleTakenBlocks(*result, *sharing_);
  return std::move(*result);
}

void ParallelReads::finish() {
  for (std::future<void>& worker : workers_)
    worker.wait();
  // No worker reads any more: the blocks they made are only the results'.
  readBlocks_.reset();
  // No worker runs any more: the failures are read without the lock.
  for (const std::exception_ptr& failure : failures_)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vardle::transaction_reader
