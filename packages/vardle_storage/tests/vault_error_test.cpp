/*
 * Checks how storage failures become a VaultError, which carries one kind and an optional
 * operation id. An existing VaultError passes through as it is, file system errors are sorted by
 * errno, FormatErrors by their message text, and other failures become unknown. The first tests
 * fix the names and text forms of the kinds; the rest feed tables of failures to
 * classifyVaultError, as exception objects or as exception pointers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/vault_error.h"
#include "vardle_storage/vault_messages.h"

using namespace vardle;
using vault_error::classifyVaultError;
using Kind = VaultErrorKind;

namespace {

// Passed to the classifier so that a test can tell an id attached by it from a missing one or from
// one the failure already had.
const std::string kOperation = "0f8e2a52-3b1c-4d6e-9a7b-1c2d3e4f5a6b";

}  // namespace

TEST(VaultErrorKind, NamesFollowTheDeclarationOrderAndRoundTrip) {
  // Listed in the order of the enum. A kind added or moved there needs the same change here,
  // because the loop compares by position.
  const char* const names[] = {"temporarilyUnavailable", "accessDenied",  "diskFull", "sourceMissing",
                               "unsupportedFormat",      "corruptSource", "conflict", "cancelled",
                               "migrationRequired",      "invalidInput",  "unknown"};
  // ASSERT rather than EXPECT: the loop runs to the size of kAllVaultErrorKinds and would read
  // past the end of `names` if that were longer.
  ASSERT_EQ(std::size(names), kAllVaultErrorKinds.size());
  for (size_t i = 0; i < kAllVaultErrorKinds.size(); ++i) {
    const Kind kind = kAllVaultErrorKinds[i];
    // Value, position and name are tied together. Position 6, for example, must be the kind with
    // value 6, the name "conflict" and the text "VaultErrorKind.conflict", and the name must lead
    // back to that same kind.
    EXPECT_EQ(static_cast<size_t>(kind), i);
    EXPECT_EQ(vaultErrorKindName(kind), names[i]);
    EXPECT_EQ(vaultErrorKindText(kind), std::string("VaultErrorKind.") + names[i]);
    EXPECT_EQ(vaultErrorKindFromName(names[i]), kind);
  }
  // Names match only as a whole and in exact case. Even the text form with the "VaultErrorKind."
  // prefix is not accepted as a name, and a stray trailing space is enough to give unknown instead
  // of an exception.
  for (const char* other : {"", "Conflict", "VaultErrorKind.conflict", "disk_full", "conflict "}) {
    EXPECT_EQ(vaultErrorKindFromName(other), Kind::unknown) << other;
  }
}

TEST(VaultError, TextFormOmitsTheOperationId) {
  const VaultError error(Kind::conflict, kOperation);
  EXPECT_EQ(error.toString(), "VaultError(conflict)");
  EXPECT_STREQ(error.what(), "VaultError(conflict)");
  EXPECT_EQ(error.typeName(), "VaultError");
  // The id is reachable only through this accessor, so code that logs what() and wants the id has
  // to add it itself.
  EXPECT_EQ(error.operationId(), kOperation);
  EXPECT_EQ(VaultError(Kind::diskFull).operationId(), std::nullopt);
}

TEST(VaultError, SharedCancelledInstance) {
  const VaultError& cancelled = VaultError::cancelled();
  // Compares addresses: repeated calls must return one and the same object. Being shared between
  // callers, it carries no operation id.
  EXPECT_EQ(&cancelled, &VaultError::cancelled());
  EXPECT_EQ(cancelled.kind(), Kind::cancelled);
  EXPECT_EQ(cancelled.operationId(), std::nullopt);
  EXPECT_EQ(cancelled.toString(), "VaultError(cancelled)");
}

TEST(ClassifyVaultError, FileSystemErrorsByErrno) {
  // Several numbers share a kind: a full disk and an exhausted quota both give diskFull, and an
  // I/O error counts as accessDenied. Busy or existing files, numbers without a rule and a missing
  // errno all end as temporarilyUnavailable.
  const std::pair<std::optional<int>, Kind> cases[] = {
      {ENOSPC, Kind::diskFull},
      {EDQUOT, Kind::diskFull},
      {EPERM, Kind::accessDenied},
      {EACCES, Kind::accessDenied},
      {EROFS, Kind::accessDenied},
      {ENOENT, Kind::sourceMissing},
      {ENOTDIR, Kind::sourceMissing},
      {EIO, Kind::accessDenied},
      {EBUSY, Kind::temporarilyUnavailable},
      {EEXIST, Kind::temporarilyUnavailable},
      // Numbers that mean disk full or path missing on another system only.
      {112, Kind::temporarilyUnavailable},
      {3, Kind::temporarilyUnavailable},
      {std::nullopt, Kind::temporarilyUnavailable},
  };
  for (const auto& [errnoValue, expected] : cases) {
    SCOPED_TRACE(errnoValue ? std::to_string(*errnoValue) : "none");
    const VaultError error =
        classifyVaultError(FileSystemError("failed", "/vault/x", errnoValue), kOperation);
    EXPECT_EQ(error.kind(), expected);
    EXPECT_EQ(error.operationId(), kOperation);
  }
}

TEST(ClassifyVaultError, StoreFailuresWithoutErrnoAreTemporarilyUnavailable) {
  // The "(2)" is merely part of the text. It must not be taken for an errno, which would give
  // sourceMissing where ENOENT is 2. The operation id is left out here, and the result then has
  // none.
  const VaultError error = classifyVaultError(FileSystemError("Directory open for sync failed (2)"));
  EXPECT_EQ(error.kind(), Kind::temporarilyUnavailable);
  EXPECT_EQ(error.operationId(), std::nullopt);
}

TEST(ClassifyVaultError, StandardFileSystemErrorsByErrno) {
  // The category of the code matters as well as its number. The standard gives io_errc::stream the
  // value 1, which is EPERM on Linux and macOS, so judging by the number alone would turn the last
  // case into accessDenied. Codes of both the generic and the system category are read as errno
  // values.
  const std::pair<std::error_code, Kind> cases[] = {
      {std::make_error_code(std::errc::no_space_on_device), Kind::diskFull},
      {std::make_error_code(std::errc::permission_denied), Kind::accessDenied},
      {std::error_code(ENOENT, std::system_category()), Kind::sourceMissing},
      {std::make_error_code(std::io_errc::stream), Kind::temporarilyUnavailable},
  };
  for (const auto& [code, expected] : cases) {
    SCOPED_TRACE(code.message());
    EXPECT_EQ(classifyVaultError(std::filesystem::filesystem_error("copy", code)).kind(), expected);
  }
}

TEST(ClassifyVaultError, FormatErrorsByMessage) {
  // The rules are tried in order and the first match wins. "Unsupported JSON number" is therefore
  // settled by its first word, while "Has Unsupported parts" shows that this word counts only at
  // the start. A text that no rule matches, such as "Expected object key", falls through to
  // invalidInput.
  const std::pair<const char*, Kind> cases[] = {
      {vault_messages::kStaleRevision, Kind::conflict},
      {"Stale aggregate revision!", Kind::invalidInput},
      {vault_messages::kNewerAppRequired, Kind::migrationRequired},
      {vault_messages::kFeaturesUnsupported, Kind::migrationRequired},
      {vault_messages::kSpilledSnapshotRevisionMissing, Kind::sourceMissing},
      {"Spilled snapshot", Kind::sourceMissing},
      {vault_messages::kIncompleteVault, Kind::sourceMissing},
      {vault_messages::kIncompleteOrInvalidFiles, Kind::sourceMissing},
      {vault_messages::kUnsupportedVaultFormat, Kind::unsupportedFormat},
      {"Unknown aggregate kind", Kind::unsupportedFormat},
      // Earlier rules win over the corruption words.
      {"Unsupported JSON number", Kind::unsupportedFormat},
      {"Unknown ZIP compression", Kind::unsupportedFormat},
      {"Transaction hash mismatch", Kind::corruptSource},
      {"Truncated value", Kind::corruptSource},
      {"Transaction id collision", Kind::corruptSource},
      {"Pack entry is a symlink", Kind::corruptSource},
      {"JSON exceeds size limit", Kind::corruptSource},
      {"Invalid ZIP archive", Kind::corruptSource},
      {vault_messages::kMaterializedDiffersFromHistory, Kind::corruptSource},
      // Exact comparisons and case-sensitive tests.
      {"Invalid Hash", Kind::invalidInput},
      {"truncated value", Kind::invalidInput},
      {"unsupported value", Kind::invalidInput},
      {"Has Unsupported parts", Kind::invalidInput},
      {vault_messages::kStagedTransactionFailed, Kind::invalidInput},
      {"Expected object key", Kind::invalidInput},
      {"", Kind::invalidInput},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE(message);
    const VaultError error = classifyVaultError(FormatError(message), kOperation);
    EXPECT_EQ(error.kind(), expected);
    // The id is attached whatever the kind, including the fallback.
    EXPECT_EQ(error.operationId(), kOperation);
  }
}

// Callers tell failures apart by kind, so a reworded text must not move its
// failure to another kind unnoticed: every fixed FormatError text of the
// writer, the graph open, packs and thinning, grouped by the kind it gives.
TEST(ClassifyVaultError, EachFixedTextOfTheStoreHasItsKind) {
  using namespace vault_messages;
  // The groups are kept by hand: a new fixed text is checked only once it is added under its kind.
  // Since invalidInput is also the fallback, the first group shows that none of its texts is
  // caught by a rule, for instance through a word that marks corruption.
  const std::pair<Kind, std::vector<std::string_view>> groups[] = {
      {Kind::invalidInput,
       {kEmptyTransaction,
        kInvalidOperationId,
        kDuplicateAggregate,
        kMissingDeltaBase,
        kMissingChainRevision,
        kInvalidDeltaChain,
        kStagedTransactionFailed,
        kReplicaOfAnotherVault,
        kInvalidReplicaFile,
        vault_messages::kInvalidTransaction,  // the reader's issue code has this name too
        kInvalidRevision,
        kSchemaValidationFailed,
        kGenesisMissing,
        kInvalidGenesisState,
        kCrossObjectParent,
        kStateOfAnotherObject,
        kBlockConflict,
        kUnexpectedNull,
        kUnexpectedEndOfData,
        kSnapshotUnavailable,
        kAnchorBaseUnavailable,
        kDeltaParentNotBase,
        kDeltaBaseUnavailable,
        kEncodedPackTooLarge,
        kInvalidPackTransactionCount,
        kPackOfAnotherVault,
        kPackTransactionTooLarge,
        kPackTransactionLengthMismatch,
        kPackSourceNotRegular,
        kPackSourceTooLarge,
        kPackSourcesTooLarge,
        kPackTooLarge,
        kPackEntryCountMismatch,
        kInvalidPackTransactionPath,
        kPackNotRegular,
        kInvalidUnpackedTransactionId,
        kPackExpandedTooLarge,
        kInvalidThinningRecord,
        kInvalidRemovedTransaction,
        kInvalidAnchor,
        kInvalidSnapshotAnchor,
        kInvalidDeltaAnchor,
        kInvalidKeptRevision,
        kInvalidDeletedBlocks,
        kThinnedHistoryUnresolved,
        kRemovedTransactionsStillRead,
        kThinningChangedObjects,
        kThinningChangedCurrentVersion,
        kHistoryIncompleteRetryLater,
        kInvalidReplicaAck,
        kInvalidAcknowledgedDays}},
      {Kind::corruptSource,
       {kStagedManifestDiffers,
        kMaterializedStateDiffers,
        kMaterializedDiffersFromHistory,
        kTransactionIdCollision,
        kRevisionHashCollision,
        kStateHashMismatch,
        kRevisionDirectoryIsSymlink,
        kPackDirectoryIsSymlink,
        kPackSourceDiffers,
        kExistingPackDiffers,
        kStagedPackDiffers,
        kPackTransactionHashMismatch,
        kUndeclaredZipEntry,
        kPackFilenameHashMismatch,
        kUnpackedTransactionDiffers,
        kZipMemberTooLarge,
        kZipDeflateFailed,
        kInvalidZipEntryName,
        kUnexpectedZipPath,
        kDuplicateZipPath,
        kTruncatedZip,
        kInvalidZipDirectoryBounds,
        kInvalidZipDirectoryEntry,
        kUnsafeZipEntry,
        kIncompleteZipDirectory,
        kTruncatedZipStructure,
        kInvalidZipStructure,
        kInvalidZipDeflateData,
        kZipInflationLimit,
        kZipEntryTooLarge,
        kMissingZipBytes,
        kThinningDirectoryIsSymlink}},
      {Kind::sourceMissing,
       {kSpilledSnapshotUnavailable, kSpilledSnapshotChanged, kSpilledSnapshotRevisionMissing}},
      {Kind::unsupportedFormat,
       {kUnknownRevisionPayload, kUnsupportedZipDirectory, kUnsupportedZipCompression,
        kUnknownAnchorPayload}},
  };
  for (const auto& [expected, texts] : groups) {
    for (std::string_view text : texts) {
      SCOPED_TRACE(text);
      // The text is the only input here, so rewording a constant can change its kind without any
      // change to the classifier. The trace above names the text that moved.
      EXPECT_EQ(classifyVaultError(FormatError(std::string(text))).kind(), expected);
    }
  }
}

TEST(ClassifyVaultError, VaultErrorsComeBackUnchanged) {
  // An id is offered but must not be added: a failure that is already a VaultError keeps its own
  // state, here the absence of an id.
  const VaultError cancelled = classifyVaultError(VaultError::cancelled(), kOperation);
  EXPECT_EQ(cancelled.kind(), Kind::cancelled);
  EXPECT_EQ(cancelled.operationId(), std::nullopt);

  // The id "own" wins over the one passed in, so classifying again in an outer layer does not
  // overwrite the operation that failed first.
  const VaultError withOwnId = classifyVaultError(VaultError(Kind::diskFull, "own"), kOperation);
  EXPECT_EQ(withOwnId.kind(), Kind::diskFull);
  EXPECT_EQ(withOwnId.operationId(), "own");
}

TEST(ClassifyVaultError, OtherFailuresAreUnknown) {
  // The type is judged before the text. The stale revision message gives conflict in a FormatError
  // but unknown in a StateError, and "disk full" in a plain runtime_error means nothing to the
  // classifier. Values that are no exceptions, such as a string or an integer, are accepted too,
  // and the integer is not read as an errno. A null pointer needs a check of its own, since
  // rethrowing it is undefined behaviour.
  const std::pair<const char*, std::exception_ptr> cases[] = {
      {"state error", std::make_exception_ptr(StateError(vault_messages::kStaleRevision))},
      {"argument error", std::make_exception_ptr(ArgumentError("Unsupported argument"))},
      {"type error", std::make_exception_ptr(TypeError("JSON value is not a string"))},
      {"standard exception", std::make_exception_ptr(std::runtime_error("disk full"))},
      {"plain string", std::make_exception_ptr(std::string("failed"))},
      {"integer", std::make_exception_ptr(28)},
      {"null", nullptr},
  };
  for (const auto& [name, failure] : cases) {
    SCOPED_TRACE(name);
    const VaultError error = classifyVaultError(failure, kOperation);
    EXPECT_EQ(error.kind(), Kind::unknown);
    // Even an unknown failure keeps the operation id, so it can still be matched to the operation
    // it came from.
    EXPECT_EQ(error.operationId(), kOperation);
  }
}

TEST(ClassifyVaultError, CaughtFailuresClassifyAlike) {
  const std::pair<std::exception_ptr, Kind> cases[] = {
      {std::make_exception_ptr(FileSystemError("failed", "/v", ENOSPC)), Kind::diskFull},
      {std::make_exception_ptr(FormatError(vault_messages::kStaleRevision)), Kind::conflict},
      {std::make_exception_ptr(VaultError::cancelled()), Kind::cancelled},
  };
  for (const auto& [failure, expected] : cases) {
    try {
      // Throws for real, so that the classifier gets its pointer from std::current_exception()
      // inside a catch-all handler, where the static type is lost. The kinds must equal those from
      // the tests that pass the exception directly.
      std::rethrow_exception(failure);
    } catch (...) {
      EXPECT_EQ(classifyVaultError(std::current_exception()).kind(), expected);
    }
  }
}
