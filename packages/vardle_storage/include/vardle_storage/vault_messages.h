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
// The writer's write transactions.
inline constexpr char kWrittenByAnotherProcess[] = "Vault is being written by another process";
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

// --- The writer's commits and vault creation (FormatError unless noted) --------------

inline constexpr char kEmptyTransaction[] = "Empty transaction";
inline constexpr char kInvalidOperationId[] = "Invalid operation ID";
inline constexpr char kDuplicateAggregate[] = "Duplicate aggregate in transaction";
inline constexpr char kMissingDeltaBase[] = "Missing delta base";
inline constexpr char kMissingChainRevision[] = "Missing revision in delta chain";
inline constexpr char kInvalidDeltaChain[] = "Invalid delta chain";
inline constexpr char kStagedTransactionFailed[] = "Staged transaction failed verification";
inline constexpr char kStagedManifestDiffers[] = "Staged vault manifest differs";
inline constexpr char kMaterializedStateDiffers[] = "Materialized state differs from revision";
inline constexpr char kMaterializedDiffersFromHistory[] = "Materialized file differs from history";
// FileSystemError, without a path.
inline constexpr char kTransactionTargetExists[] = "Transaction target exists";
inline constexpr char kVaultDirectoryExists[] = "Vault directory already exists";

// --- The per-device replica file (FormatError) ---------------------------------------

inline constexpr char kReplicaOfAnotherVault[] = "Local replica belongs to a different vault";
inline constexpr char kInvalidReplicaFile[] = "Local replica file is invalid";
inline constexpr char kReplicaFileNotRegular[] = "Local replica file is not a regular file";

// --- Reading transactions and building the graph (FormatError unless noted) ----------

inline constexpr char kInvalidTransaction[] = "Invalid transaction";
inline constexpr char kInvalidRevision[] = "Invalid revision";
inline constexpr char kSchemaValidationFailed[] = "Vault schema validation failed";
inline constexpr char kTransactionIdCollision[] = "Transaction ID collision";
inline constexpr char kRevisionHashCollision[] = "Revision hash collision";
inline constexpr char kGenesisMissing[] = "Genesis transaction missing";
inline constexpr char kInvalidGenesisState[] = "Invalid genesis state";
inline constexpr char kStateHashMismatch[] = "Revision state hash mismatch";
inline constexpr char kCrossObjectParent[] = "Cross-object revision parent";
inline constexpr char kStateOfAnotherObject[] = "State of another object";
inline constexpr char kRevisionDirectoryIsSymlink[] = "Revision directory is a symlink";
inline constexpr char kPackDirectoryIsSymlink[] = "Pack directory is a symlink";
// A block that two current documents hold.
inline constexpr char kBlockConflict[] = "Block has multiple current owners";
// The owner index's stored form.
inline constexpr char kUnexpectedNull[] = "Unexpected null";
inline constexpr char kUnexpectedEndOfData[] = "Unexpected end of data";
// FileSystemError, followed by the path.
inline constexpr char kCannotRetrieveLength[] = "Cannot retrieve length of file";
// ArgumentError: a caller that breaks the contract.
inline constexpr char kRevisionStateNeedsSource[] = "Revision state needs a state or a loader";
inline constexpr char kEncodedRevisionMissing[] = "Encoded revision is missing";
inline constexpr char kChainTablesMissing[] = "Chain resolution needs every working table";

// --- Large snapshot states left in their files (FormatError) --------------------------
// The classifier takes every "Spilled snapshot" text for a missing source.

inline constexpr char kSpilledSnapshotUnavailable[] = "Spilled snapshot is unavailable";
inline constexpr char kSpilledSnapshotChanged[] = "Spilled snapshot changed on disk";
inline constexpr char kSpilledSnapshotRevisionMissing[] = "Spilled snapshot revision missing";
inline constexpr char kSnapshotUnavailable[] = "Snapshot unavailable";
inline constexpr char kAnchorBaseUnavailable[] = "Anchor base is unavailable";
inline constexpr char kDeltaParentNotBase[] = "Delta must have exactly its base as parent";
inline constexpr char kDeltaBaseUnavailable[] = "Delta base is unavailable";
inline constexpr char kUnknownRevisionPayload[] = "Unknown revision payload";

// --- Revision packs (FormatError) ----------------------------------------------------

inline constexpr char kPackSourceDiffers[] = "Pack source differs from validated graph";
inline constexpr char kEncodedPackTooLarge[] = "Encoded pack exceeds size limit";
inline constexpr char kExistingPackDiffers[] = "Existing pack differs from content hash";
inline constexpr char kStagedPackDiffers[] = "Staged pack differs from sources";
inline constexpr char kInvalidPackTransactionCount[] = "Invalid pack transaction count";
inline constexpr char kPackOfAnotherVault[] = "Pack belongs to another vault or format";
inline constexpr char kPackTransactionTooLarge[] = "Pack transaction exceeds size limit";
inline constexpr char kPackTransactionLengthMismatch[] = "Pack transaction length mismatch";
inline constexpr char kPackTransactionHashMismatch[] = "Pack transaction hash mismatch";
inline constexpr char kPackSourceNotRegular[] = "Pack source is not a regular file";
inline constexpr char kPackSourceTooLarge[] = "Pack source exceeds size limit";
inline constexpr char kPackSourcesTooLarge[] = "Pack sources exceed size limit";
inline constexpr char kPackTooLarge[] = "Pack exceeds compressed size limit";
inline constexpr char kPackEntryCountMismatch[] = "Pack entry count mismatch";
inline constexpr char kInvalidPackTransactionPath[] = "Invalid pack transaction path";
inline constexpr char kUndeclaredZipEntry[] = "Undeclared ZIP entry";
inline constexpr char kPackNotRegular[] = "Pack is not a regular file";
inline constexpr char kPackFilenameHashMismatch[] = "Pack filename hash mismatch";
inline constexpr char kUnpackedTransactionDiffers[] = "Unpacked transaction differs from its pack";
inline constexpr char kInvalidUnpackedTransactionId[] = "Invalid unpacked transaction id";

// --- The ZIP form of packs (FormatError) ---------------------------------------------

inline constexpr char kZipMemberTooLarge[] = "ZIP member too large for the format";
inline constexpr char kZipDeflateFailed[] = "ZIP deflate failed";
inline constexpr char kUnsupportedZipDirectory[] = "Unsupported ZIP directory";
inline constexpr char kInvalidZipEntryName[] = "Invalid ZIP entry name";
inline constexpr char kUnexpectedZipPath[] = "Unexpected ZIP path";
inline constexpr char kDuplicateZipPath[] = "Duplicate ZIP path";
inline constexpr char kTruncatedZip[] = "Truncated ZIP";
inline constexpr char kInvalidZipDirectoryBounds[] = "Invalid ZIP directory bounds";
inline constexpr char kInvalidZipDirectoryEntry[] = "Invalid ZIP directory entry";
inline constexpr char kUnsafeZipEntry[] = "Unsafe ZIP entry";
inline constexpr char kPackExpandedTooLarge[] = "Pack exceeds expanded size limit";
inline constexpr char kIncompleteZipDirectory[] = "Incomplete ZIP directory";
inline constexpr char kTruncatedZipStructure[] = "Truncated ZIP structure";
inline constexpr char kInvalidZipStructure[] = "Invalid ZIP structure";
inline constexpr char kInvalidZipDeflateData[] = "Invalid ZIP deflate data";
inline constexpr char kZipInflationLimit[] = "ZIP inflation limit";
inline constexpr char kZipEntryTooLarge[] = "ZIP entry too large";
inline constexpr char kUnsupportedZipCompression[] = "Unsupported ZIP compression";
inline constexpr char kMissingZipBytes[] = "Missing ZIP bytes";

// --- Thinning of history (FormatError unless noted) ----------------------------------

inline constexpr char kInvalidThinningRecord[] = "Invalid thinning record";
inline constexpr char kInvalidRemovedTransaction[] = "Invalid removed transaction";
inline constexpr char kInvalidAnchor[] = "Invalid anchor";
inline constexpr char kInvalidSnapshotAnchor[] = "Invalid snapshot anchor";
inline constexpr char kInvalidDeltaAnchor[] = "Invalid delta anchor";
inline constexpr char kUnknownAnchorPayload[] = "Unknown anchor payload";
inline constexpr char kInvalidKeptRevision[] = "Invalid kept revision";
inline constexpr char kInvalidDeletedBlocks[] = "Invalid deleted blocks";
inline constexpr char kThinningDirectoryIsSymlink[] = "Thinning directory is a symlink";
inline constexpr char kThinnedHistoryUnresolved[] = "Thinned history does not resolve";
inline constexpr char kRemovedTransactionsStillRead[] = "Removed transactions are still read";
inline constexpr char kThinningChangedObjects[] = "Thinning changed the objects";
inline constexpr char kThinningChangedCurrentVersion[] = "Thinning changed a current version";
inline constexpr char kHistoryIncompleteRetryLater[] = "History is incomplete; retry later";
inline constexpr char kInvalidReplicaAck[] = "Invalid replica acknowledgement";
inline constexpr char kInvalidAcknowledgedDays[] = "Invalid acknowledged days";
// StateError.
inline constexpr char kNothingToThin[] = "Nothing to thin";
// FileSystemError, followed by the folder.
inline constexpr char kRevisionDirectoryNotDurable[] = "Revision directory is not durable";

}  // namespace vardle::vault_messages
