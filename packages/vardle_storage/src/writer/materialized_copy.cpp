/*
 * Keeps one readable JSON copy of an object's state beside the revision history, and decides
 * whether a copy already on disk may be overwritten. Writing goes from writeCopies through
 * writeCopy, which pairs each revision with its state by hash before it builds and replaces the
 * file. Checking goes through ensureMirrorSafe, which reduces a stored copy to its claims and has
 * showsHistory compare them with the graph. The commit runs the check before it publishes a
 * transaction and writes the copies after, so a refused copy stops the commit while nothing has
 * been stored.
 */
#include "vardle_storage/writer/materialized_copy.h"

#include <cerrno>
#include <optional>

#include "graph/record_text.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::materialized_copy {
namespace {

// A string member of an object, or none when the value is no object or the
// member is missing or of another kind; hand-edited records may hold anything.
std::optional<std::string_view> stringMember(const Json& record, std::string_view key) {
  if (!record.isObject()) return std::nullopt;
  const Json* member = record.find(key);
  if (member == nullptr || !member->isString()) return std::nullopt;
  // The view points into the record's own text, so the record must outlive it; callers that return
  // the value copy it into a string first.
  return std::string_view(member->asString());
}

std::string folderOf(const std::string& vaultDirectory, const Json& state) {
  return vault_layout::join(vaultDirectory, folderNameFor(state));
}

// Guards against storing a state under a revision that does not describe it: the ids must agree,
// and the hash computed from the state must equal the one the revision records.
void checkPairing(const Json& revision, const Json& state, const StateHasher& hashState) {
  const auto objectId = stringMember(revision, "objectId");
  const auto stateId = stringMember(state, "id");
  const auto stateHash = stringMember(revision, "stateHash");
  if (!objectId || !stateId || !stateHash || *objectId != *stateId)
    throw FormatError(vault_messages::kMaterializedStateDiffers);
  // An empty hasher falls back to hashing the state's canonical JSON here; the commit pipeline
  // passes its own stateHash instead.
  const std::string actual = hashState ? hashState(state) : canonical::jsonHash(state);
  if (actual != *stateHash) throw FormatError(vault_messages::kMaterializedStateDiffers);
}

}  // namespace

bool showsHistory(const Json& copy, std::string_view vaultId, std::string_view objectId,
                  const RevisionStateHash& stateHashOf) {
  return showsHistory(claimsOf(copy), vaultId, objectId, stateHashOf);
}

namespace {

// The claims of `copy` but the hash of its state.
CopyClaims claimsBesideTheState(const Json& copy) {
  CopyClaims claims;
  if (!copy.isObject()) return claims;
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    if (const auto member = stringMember(copy, key)) return std::string(*member);
    return std::nullopt;
  };
  const Json& version = copy["formatVersion"];
  // A number equal to 1 in either kind, as the record's contract compares numbers.
  claims.formatMatches = stringMember(copy, "formatId") == std::string_view(kFormatId) &&
                         version.isNumber() && version.asNumber() == static_cast<double>(kFormatVersion);
  claims.vaultId = text("vaultId");
  claims.objectId = text("objectId");
  claims.displayRevisionHash = text("displayRevisionHash");
  claims.stateHash = text("stateHash");
  const Json& shown = copy["headRevisionHashes"];
  // Only a single head is taken over: ["a"] gives "a", while [] or ["a","b"] leaves the claim
  // unset.
  if (shown.isArray() && shown.size() == 1 && shown[0].isString())
    claims.soleHeadRevisionHash = shown[0].asString();
  return claims;
}

}  // namespace

CopyClaims claimsOf(const Json& copy) {
  CopyClaims claims = claimsBesideTheState(copy);
  // This hash is computed from the state the copy holds, whereas claims.stateHash is only what the
  // copy says about itself. Keeping both lets showsHistory notice a state edited under an
  // unchanged stateHash.
  if (const Json& state = copy["state"]; state.isObject()) claims.hashOfState = canonical::jsonHash(state);
  return claims;
}

// The text must be the canonical text of this same copy, because the state's hash is taken from a
// stretch of it without serialising the state again.
CopyClaims claimsOf(const Json& copy, std::string_view canonicalText) {
  CopyClaims claims = claimsBesideTheState(copy);
  const Json& state = copy["state"];
  if (!state.isObject()) return claims;
  // The state's canonical text is a stretch of the record's; where it cannot
  // be placed, the state is written again.
  const std::optional<std::string_view> stateText =
      record_text::member(canonicalText, copy.asObject(), "state");
  claims.hashOfState = stateText ? digest::sha256Hex(*stateText) : canonical::jsonHash(state);
  return claims;
}

bool showsHistory(const CopyClaims& claims, std::string_view vaultId, std::string_view objectId,
                  const RevisionStateHash& stateHashOf) {
  if (!claims.formatMatches || claims.vaultId != vaultId || claims.objectId != objectId) return false;
  if (!claims.displayRevisionHash) return false;
  // The lookup decides which revisions count. With the one from ensureMirrorSafe, an older
  // revision in the graph serves as well as a head, so a copy left behind by an interrupted commit
  // does not block the next.
  const std::optional<std::string> historyHash = stateHashOf(*claims.displayRevisionHash);
  if (!historyHash) return false;
  // All three hashes must be one. If history says "h1" and the copy says "h1" but its state hashes
  // to "h2", the answer is false; an unset claim never equals a hash either.
  return claims.stateHash == *historyHash && claims.hashOfState == *historyHash;
}

std::string_view folderNameFor(const Json& state) {
  return state["kind"].asString() == "document" ? vault_layout::kDocumentsDirectory
                                                : vault_layout::kEntitiesDirectory;
}

// Must name the same file as the target in writeCopy, since ensureMirrorSafe inspects this path on
// behalf of that later write.
std::string copyPath(const std::string& vaultDirectory, const Json& state) {
  return folderOf(vaultDirectory, state) + "/" + state["id"].asString() + ".json";
}

// Takes stateHash from the revision without computing it, so the pair has to pass checkPairing
// first.
Json copyRecord(std::string_view vaultId, const Json& revision, const Json& state) {
  const Json& revisionHash = revision["revisionHash"];
  JsonObject record;
  record.set("formatId", Json(kFormatId));
  record.set("formatVersion", Json(kFormatVersion));
  record.set("vaultId", Json(vaultId));
  record.set("objectId", state["id"]);
  record.set("headRevisionHashes", Json::array({revisionHash}));
  record.set("status", Json("clean"));
  record.set("displayRevisionHash", revisionHash);
  record.set("stateHash", revision["stateHash"]);
  record.set("state", state);
  return Json(std::move(record));
}

void writeCopy(const std::string& vaultDirectory, std::string_view vaultId, const Json& revision,
               const Json& state, const IdSource& newId, FileSystem& files, const StateHasher& hashState) {
  checkPairing(revision, state, hashState);
  const std::string folder = folderOf(vaultDirectory, state);
  directory_durability::createDirectoryDurably(files, folder);

  const std::string& objectId = state["id"].asString();
  const std::string text = json_text::compact(copyRecord(vaultId, revision, state));
  // The temporary file lies in the target's folder, hence on the same file system, which an atomic
  // rename needs. The fresh id keeps two attempts for one object apart.
  const std::string temporary = folder + "/." + objectId + "." + newId() + ".tmp";
  const std::string target = folder + "/" + objectId + ".json";
  durable_file::replaceAtomically(files, temporary, target, text);
}

void writeCopies(const std::string& vaultDirectory, std::string_view vaultId, const Json& transaction,
                 std::span<const Json> states, const IdSource& newId, FileSystem& files,
                 const StateHasher& hashState) {
  const JsonArray& revisions = transaction["revisions"].asArray();
  // Pairing by position only works when both lists line up; a short list of
  // states must not leave later revisions without a partner.
  if (revisions.size() != states.size()) throw FormatError(vault_messages::kMaterializedStateDiffers);
  // Copies are written one by one: if the second of three pairs fails its check, the first copy is
  // already in place and the third is not written.
  for (std::size_t i = 0; i < revisions.size(); ++i)
    writeCopy(vaultDirectory, vaultId, revisions[i], states[i], newId, files, hashState);
}

void ensureMirrorSafe(const std::string& vaultDirectory, std::string_view vaultId, const Json& state,
                      const VaultGraph& graph, FileSystem& files) {
  const std::string path = copyPath(vaultDirectory, state);
  const std::optional<EntryStatus> entry = inspectEntry(files, path, false, "Status");
  // No copy yet (or no folder for copies): nothing can be lost by writing.
  if (!entry) return;
  if (entry->type != EntryType::regularFile) throw FormatError(vault_messages::kMaterializedNotRegular);

  const Json copy = strict_json::readVaultJsonFile(files, path);
  const std::string& objectId = state["id"].asString();
  const auto stateHashOf = [&](std::string_view revisionHash) -> std::optional<std::string> {
    const RevisionStatePtr* shown = graph.states().find(revisionHash);
    // A revision of another object cannot vouch for this copy, even when its hash is in the graph.
    if (shown == nullptr || !*shown || (*shown)->objectId() != objectId) return std::nullopt;
    const Json shownRecord = (*shown)->revision();
    const auto hash = stringMember(shownRecord, "stateHash");
    if (!hash) return std::nullopt;
    return std::string(*hash);
  };
  if (!showsHistory(copy, vaultId, objectId, stateHashOf))
    throw FormatError(vault_messages::kMaterializedDiffersFromHistory);
}

}  // namespace vardle::materialized_copy
