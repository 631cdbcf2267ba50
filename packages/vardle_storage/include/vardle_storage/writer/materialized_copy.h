#pragma once

// Materialized copies: one plain JSON file per object, holding the latest
// state this replica wrote for it ("documents/<objectId>.json" for documents,
// "entities/<objectId>.json" for every other kind). People may read and even
// edit these files; the revision graph stays the only source of truth. The
// writer therefore rewrites a copy only after checking that its content comes
// from history, so that a hand edit is never lost silently.
//
// These are the vault writer's building blocks; the writer supplies its vault
// folder, vault id, identifier source and graph.
//
// Failures are FormatError with these messages: "Materialized state differs
// from revision" (a state handed in with a revision it does not belong to),
// "Materialized file is not regular" (a link, folder or other entry where a
// copy belongs) and "Materialized file differs from history" (a copy that
// does not show a revision of history). Failures of the strict reader and of
// the file system propagate.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"

namespace vardle {
class VaultGraph;
}

namespace vardle::materialized_copy {

inline constexpr char kFormatId[] = "vardle/materialized";
inline constexpr std::int64_t kFormatVersion = 1;

// A fresh lower-case UUID for each temporary file name.
using IdSource = std::function<std::string()>;
// The hash of a state's canonical JSON; lets the writer serve it from the
// hashes it already computed for the commit.
using StateHasher = std::function<std::string(const Json& state)>;

// "documents" for a state of kind "document", "entities" for every other kind.
std::string_view folderNameFor(const Json& state);

// "<vaultDirectory>/<folder>/<id>.json" for the state's kind and id.
std::string copyPath(const std::string& vaultDirectory, const Json& state);

// The copy record showing `revision` with its `state`, members in the order
// they are written. Does not check that the two belong together.
Json copyRecord(std::string_view vaultId, const Json& revision, const Json& state);

// Writes the copy of one revision: checks that `state` is the revision's
// state (same object, `stateHash` equal to the state's hash through
// `hashState`, canonical::jsonHash when empty), creates the folder, writes the
// compact record to ".<objectId>.<uuid>.tmp" beside the target, renames it
// over "<objectId>.json" and synchronises the folder.
void writeCopy(const std::string& vaultDirectory, std::string_view vaultId, const Json& revision,
               const Json& state, const IdSource& newId, FileSystem& files,
               const StateHasher& hashState = {});

// Writes the copies of a transaction's revisions one after another, pairing
// the i-th revision with the i-th state. A failure leaves the copies written
// before it in place; a transaction whose revision count differs from the
// number of states is refused before anything is written.
void writeCopies(const std::string& vaultDirectory, std::string_view vaultId, const Json& transaction,
                 std::span<const Json> states, const IdSource& newId, FileSystem& files,
                 const StateHasher& hashState = {});

// The `stateHash` of the revision `revisionHash` of the object in question,
// or none when history holds no such revision of that object with a state.
using RevisionStateHash = std::function<std::optional<std::string>(std::string_view revisionHash)>;

// Whether the copy record `copy` shows a revision of `objectId`'s history
// unchanged: format id and version, vault id and object id are the copy's
// own; `displayRevisionHash` names a revision of the object (through
// `stateHashOf`); `stateHash` is that revision's and the hash of `state`.
// Which revision it shows (the head or an older one) is not asked.
bool showsHistory(const Json& copy, std::string_view vaultId, std::string_view objectId,
                  const RevisionStateHash& stateHashOf);

// What a copy record claims about the history it shows, taken from the
// record alone, so that a copy can be read and its state hashed before that
// history is at hand (the integrity check reads the copies while the graph
// opens). Members the record lacks or holds in another kind stay empty.
struct CopyClaims {
  // `formatId` and `formatVersion` are those of a copy record.
  bool formatMatches = false;
  std::optional<std::string> vaultId;
  std::optional<std::string> objectId;
  std::optional<std::string> displayRevisionHash;
  std::optional<std::string> stateHash;
  // canonical::jsonHash of `state`, when that is an object.
  std::optional<std::string> hashOfState;
  // The one entry of `headRevisionHashes`, when it is a list of one text.
  std::optional<std::string> soleHeadRevisionHash;
};
// The claims of `copy`; any JSON value is taken (a non-object claims
// nothing). Its state is hashed whenever it is an object.
CopyClaims claimsOf(const Json& copy);
// The same claims of a copy whose canonical text is `canonicalText` (as the
// strict reader tells of the bytes it read, json_reader::Reading::canonical):
// the state is hashed from its stretch of that text rather than written
// again. Other text for `canonicalText` gives a wrong hash.
CopyClaims claimsOf(const Json& copy, std::string_view canonicalText);
// showsHistory over a copy's claims: the same answer as for the record they
// were taken from.
bool showsHistory(const CopyClaims& claims, std::string_view vaultId, std::string_view objectId,
                  const RevisionStateHash& stateHashOf);

// Returns when the copy of `state`'s object is absent or shows a revision of
// that object that `graph` holds with a state (an older one included); throws
// otherwise. Nothing is written.
void ensureMirrorSafe(const std::string& vaultDirectory, std::string_view vaultId, const Json& state,
                      const VaultGraph& graph, FileSystem& files);

}  // namespace vardle::materialized_copy
