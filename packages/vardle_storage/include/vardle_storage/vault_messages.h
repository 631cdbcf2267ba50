#pragma once

// The fixed texts of the store's failures. Callers, the error classifier
// (vault_error::classifyVaultError) and the application recognise a failure
// by its text, so each text is part of the interface and is written here
// once; the code that throws, the classifier and the tests all take it from
// here. The exception type that carries each text is noted per group.

#include <array>
#include <string_view>

namespace vardle::vault_messages {

// --- The vault as a whole (FormatError) ---------------------------------------

// A manifest whose identity or version this program cannot use.
inline constexpr char kUnsupportedVaultFormat[] = "Unsupported vault format";
inline constexpr char kNewerAppRequired[] = "Vault requires a newer app version";
inline constexpr char kFeaturesUnsupported[] = "Required vault features are unsupported";
// A graph that lists an issue or holds a revision without a state; writers and
// maintenance refuse it.
inline constexpr char kIncompleteVault[] = "Vault has unreadable or pending revisions";
inline constexpr char kIncompleteOrInvalidFiles[] = "Vault is incomplete or has invalid files";
// An object's heads moved since the caller read them.
inline constexpr char kStaleRevision[] = "Stale aggregate revision";
// A link, folder or other entry where a materialized copy should be.
inline constexpr char kMaterializedNotRegular[] = "Materialized file is not regular";

// How the classifier reads the rest: texts beginning with these name a
// missing source or an unsupported format, and texts holding one of the words
// name a corrupt source.
inline constexpr std::string_view kSpilledSnapshotPrefix = "Spilled snapshot";
inline constexpr std::array<std::string_view, 2> kUnsupportedPrefixes{"Unsupported", "Unknown"};
inline constexpr std::array<std::string_view, 7> kCorruptionWords{"hash", "Truncated", "collision", "symlink",
                                                                  "JSON", "ZIP",       "differs"};

// --- Recovery drafts -----------------------------------------------------------

inline constexpr char kInvalidRecoveryDraft[] = "Invalid recovery draft";
inline constexpr char kRecoveryRequiresDocument[] = "Recovery requires a document";
inline constexpr char kDuplicateRecoveryHead[] = "Duplicate recovery base head";
inline constexpr char kRecoveryVerificationFailed[] = "Recovery write verification failed";
inline constexpr char kRecoveryDraftOfAnotherObject[] = "Recovery draft belongs to another object";
// ArgumentError: a document id names a folder, so it must be a lower-case UUID.
inline constexpr char kInvalidDocumentId[] = "Invalid document id";

// --- Recovery branches ------------------------------------------------------------

inline constexpr char kRecoveryNeedsDocumentBase[] = "Recovery branch requires a document base";
inline constexpr char kRecoveryBaseUnrelated[] = "Recovery base is missing or unrelated";
inline constexpr char kRecoveryBaseCurrent[] = "Recovery base is still current";

// --- Conflict resolution ----------------------------------------------------------

inline constexpr char kConflictChangedOrUnsupported[] = "Document conflict changed or is unsupported";
inline constexpr char kStructuralConflict[] = "Structural conflict needs joint resolution";
inline constexpr char kJointConflictUnsafe[] = "Joint conflict cannot be resolved safely";
inline constexpr char kUnknownConflictSide[] = "Unknown conflict side";
inline constexpr char kConflictChanged[] = "Document conflict changed";

// --- Hand-edited materialized copies --------------------------------------------

inline constexpr char kObjectHasConflict[] = "Object has a conflict";
inline constexpr char kNotAHandEdit[] = "File is not a readable hand edit";
inline constexpr char kEditChangedKind[] = "Edited file changed the object kind";
inline constexpr char kMirrorRepairNeedsOneHead[] = "Mirror repair requires one head";
inline constexpr char kMirrorBackupIncomplete[] = "Backup of the edited file is incomplete";

// --- People ----------------------------------------------------------------------------

inline constexpr char kPersonMergedIntoItself[] = "A person cannot be merged into itself";
inline constexpr char kPeopleUnavailable[] = "Both people must exist and be unambiguous";
inline constexpr char kPersonAlreadyMerged[] = "Person is already merged";
inline constexpr char kTargetPersonMergedAway[] = "Target person was merged away";
inline constexpr char kNotAnActivePersonMerge[] = "Not an active person merge";
inline constexpr char kMergedPersonUnavailable[] = "Merged person is not available";
// ArgumentError.
inline constexpr char kNotARealDate[] = "Not a real date";

// --- Projects and topics ---------------------------------------------------------------

inline constexpr char kEntryMergedIntoItself[] = "An entry cannot be merged into itself";
inline constexpr char kNotAnEntity[] = "Only projects and topics can be merged";
// TypeError.
inline constexpr char kFilingNotAList[] = "Document filing is not a list of ids";

// --- Document history and relations ------------------------------------------------

// StateError.
inline constexpr char kObjectNotDeleted[] = "Object is not deleted";
inline constexpr char kObjectAlreadyDeleted[] = "Object is already deleted";
// ArgumentError.
inline constexpr char kVersionsOfDifferentObjects[] = "Versions belong to different objects";
inline constexpr char kNotADocument[] = "Only documents can supersede documents";
inline constexpr char kSupersedesItself[] = "A document cannot supersede itself";
inline constexpr char kSupersededUnavailable[] = "Superseded document is not available";
inline constexpr char kSupersessionCycle[] = "Supersession would form a cycle";
inline constexpr char kAlreadySuperseded[] = "Already marked as superseded";
// TypeError.
inline constexpr char kDocumentDataNotAnObject[] = "Document data must be an object";
inline constexpr char kRelationsNotAList[] = "Document relations must be a list";

}  // namespace vardle::vault_messages
