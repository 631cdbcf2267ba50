#pragma once

// One-shot jobs: every slow or blocking operation of the application that
// must not run on the user-interface loop, each on a fresh thread of its own
// (vardle_worker's runOneShot). A job's `...InWorker` function copies its
// arguments into the thread, runs the operation there and calls `done` on the
// caller's loop with the result or with the very failure the operation raised
// (its type and message kept). A thread that cannot be started fails `done`
// with std::system_error instead. Nothing survives a job but what it wrote to
// disk and its result; any number may run at once.
//
// Writers: a job that writes a vault takes a memo-free copy of the caller's
// writer (vault_worker::transferableWriter; the caller's writer is not
// updated) and runs each writer operation in a write transaction of that
// copy (vardle::WriteTransaction), which holds the vault's in-process write
// lock that the vault worker's commits take too, so that a pack, a
// loose-file prune, a mirror repair, a conflict resolution or a recovery
// branch never interleaves with a commit of this process. The writer's own
// checks (expected heads, pending revisions) then refuse a job that comes too
// late.
//
// Cancelling: backups and compactions take a CancelToken, whose marker file
// the caller sets from its own loop; the cancelled operation's failure
// reaches `done`.
//
// The operations with logic of their own (block owner, redirect target,
// modified mirrors, attachment staging, local state move, extraction) are
// also offered as plain functions that run on the calling thread; the jobs
// call them.
//
// Threads: `...InWorker` functions are called on the caller's loop; `done`
// runs there. The plain functions run on any thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "vardle_domain/block_extraction.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/maintenance/vault_storage.h"
#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_storage/recovery/recovery_journal.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/one_shot.h"
#include "vardle_worker/outcome.h"

namespace qavro::jobs {

using vardle::Json;
using vardle::worker::Executor;

inline constexpr char kAttachmentBytesDoNotMatch[] = "Attachment bytes do not match";
inline constexpr char kNoBlocksExtracted[] = "No blocks were extracted";
inline constexpr char kParentTaskBlockMissing[] = "Extraction needs the parent task block";
inline constexpr char kLocalStateTargetExists[] = "Local state target already exists";
inline constexpr char kLocalStateCopyDiffers[] = "Local state copy differs from its source";
inline constexpr char kLocalStateNotRegular[] = "Local state holds a non-regular entry";

template <typename T>
using JobDone = std::function<void(vardle::worker::Outcome<T>)>;

// Runs `work` on a thread of its own and hands its outcome to `done` on
// `caller`'s loop; a thread that cannot be started reaches `done` as that
// failure, also as a task of `caller`'s loop.
template <typename Work>
void runJob(Executor caller, Work work, JobDone<vardle::worker::OneShotValue<Work>> done) {
  try {
    vardle::worker::runOneShot(caller, std::move(work), done);
  } catch (const std::system_error&) {
    caller.post([done = std::move(done), failure = std::current_exception()] {
      done(vardle::worker::Outcome<vardle::worker::OneShotValue<Work>>::failure(failure));
    });
  }
}

// --- Plain operations ---------------------------------------------------------

// The one live document with a single head whose "data.blocksById" holds
// `blockId`; none when no such document holds it or when two do. Opens a lean
// graph and releases every state it inspected that it does not keep.
std::optional<std::string> blockOwner(const std::string& vaultDirectory, const std::string& blockId);

// Where a link to `objectId` leads now (deep_link::resolveRedirect over the
// single-head states of the vault, with the "fromId"s of conflicted redirects);
// none when it was never redirected. Its failures ("Invalid redirect",
// "Competing redirects", "Conflicting redirect revisions", "Redirect cycle",
// "Redirect chain too long") pass unchanged.
std::optional<std::string> redirectTarget(const std::string& vaultDirectory, const std::string& objectId);

// A hand-edited materialized copy as it crosses back: the object, the copy's
// file path and the state it holds (null when unreadable).
struct ModifiedMirrorRecord {
  std::string objectId;
  std::string path;
  Json state;
  bool operator==(const ModifiedMirrorRecord&) const = default;
};
std::vector<ModifiedMirrorRecord> modifiedMirrors(const std::string& vaultDirectory);

struct FileSources {
  // Every file goes through it; required.
  vardle::SharedFileSystem fileSystem;
  // Names of temporary files; empty for random UUIDs.
  std::function<std::string()> newId;
};

// A copy of the vault's asset `hash` at `targetFile`, for another program to
// open; returns `targetFile`. FormatError kAttachmentBytesDoNotMatch, with
// nothing copied, unless the asset is there with that length and hash. A
// target that already holds exactly those bytes (same SHA-256, not just the
// same length) is kept; otherwise the asset is copied into a temporary file
// beside the target (missing folders created), checked against the hash
// while copying, and renamed over the target.
std::string stageAttachment(const std::string& vaultDirectory, const std::string& hash, std::int64_t length,
                            const std::string& targetFile, const FileSources& sources);

// Moves a per-device vault folder to `newFolder` (its parent created durably)
// and synchronises both parents. FileSystemError kLocalStateTargetExists (the
// target as path, EEXIST) when anything is at `newFolder`. When the rename
// crosses file systems (EXDEV), the folder is copied into a temporary sibling
// of the target, compared file by file (sizes and SHA-256) with the source,
// renamed into place and only then deleted at its old place; a copy that
// differs fails with FormatError kLocalStateCopyDiffers, a link or special
// entry with FileSystemError kLocalStateNotRegular, and in both cases the
// source stays whole and the partial copy is removed.
void moveLocalState(const std::string& currentFolder, const std::string& newFolder,
                    const FileSources& sources);

// What `prepareExtraction` is asked for: moving or copying blocks of a
// document into another one (new when `targetState` is null).
struct ExtractionRequest {
  bool arbitrarySelection = false;
  vardle::block_extraction::Filing collections;
  bool copy = false;
  std::string targetDocumentId;
  std::optional<std::string> parentBlockId;
  std::vector<std::string> selectedBlockIds;
  bool rootBlocks = false;
  Json sourceState;
  Json targetState;
  std::optional<std::string> parentTaskBlockId;
  std::string targetTitle;
};

struct PreparedExtraction {
  Json sourceState;
  Json targetState;
  // The target's root blocks that it did not have before, in their order.
  std::vector<std::string> newRootBlockIds;
};

// Dispatches to the block extraction operation the request names:
//   arbitrary selection              -> extractArbitraryBlocks (copy flag)
//   root blocks                      -> copyRootBlocks / extractRootBlocks
//   a parent block id                -> copyChildBlocks / extractChildBlocks
//   otherwise, the parent task block -> copyTaskResults / extractTaskResults
// FormatError kParentTaskBlockMissing when the last row lacks its parent task
// block id; kNoBlocksExtracted when the target gained no root block. The
// operations' own failures pass unchanged.
PreparedExtraction prepareExtraction(const ExtractionRequest& request,
                                     const vardle::block_extraction::Sources& sources = {});

// --- Jobs -----------------------------------------------------------------------

// Vault lifecycle.
void createVaultInWorker(Executor caller, std::string vaultDirectory, std::string localDirectory,
                         std::string timeZone, JobDone<vardle::VaultWriter> done);
void vaultIdInWorker(Executor caller, std::string vaultDirectory, JobDone<std::string> done);
void moveLocalStateInWorker(Executor caller, std::string currentFolder, std::string newFolder,
                            JobDone<vardle::worker::Nothing> done);
void integrityInWorker(Executor caller, std::string vaultDirectory,
                       JobDone<vardle::vault_integrity::VaultIntegrityReport> done);

// Materialized copies. Repairs run in the given order; the first failure
// ends the job, the copies repaired before it stay repaired. A copy that
// does not show history is first kept in `keptCopies`
// (VaultWriter::repairMirror with a backup folder).
void repairMirrorsInWorker(Executor caller, const vardle::VaultWriter& writer,
                           std::vector<std::string> objectIds, std::string keptCopies,
                           JobDone<vardle::worker::Nothing> done);
void modifiedMirrorsInWorker(Executor caller, std::string vaultDirectory,
                             JobDone<std::vector<ModifiedMirrorRecord>> done);
void discardMirrorInWorker(Executor caller, const vardle::VaultWriter& writer, std::string objectId,
                           std::string backupFolder, JobDone<vardle::worker::Nothing> done);
void adoptMirrorInWorker(Executor caller, const vardle::VaultWriter& writer, std::string objectId,
                         std::string backupFolder, JobDone<std::string> done);

// Storage upkeep.
void packInWorker(Executor caller, const vardle::VaultWriter& writer,
                  JobDone<std::optional<std::string>> done);
void pruneInWorker(Executor caller, const vardle::VaultWriter& writer, std::string backupFolder,
                   JobDone<std::int64_t> done);
void compactInWorker(Executor caller, std::string sourceDirectory, std::string targetDirectory,
                     std::string localDirectory, vardle::CancelToken cancel,
                     JobDone<vardle::vault_storage::CompactionResult> done);
void backupInWorker(Executor caller, std::string vaultDirectory, std::string targetFolder,
                    vardle::CancelToken cancel, JobDone<std::string> done);
void restoreInWorker(Executor caller, std::string backupFolder, std::string vaultDirectory,
                     std::string localDirectory, JobDone<vardle::VaultWriter> done);
void pruneBackupsInWorker(Executor caller, std::string backupsFolder, std::int64_t keep,
                          JobDone<vardle::vault_backup::PruneResult> done);
void storageUsageInWorker(Executor caller, std::string vaultDirectory, std::int64_t objects,
                          std::int64_t revisions, JobDone<vardle::vault_storage::VaultStorageUsage> done);

// Conflicts and recovery branches; each answers the transaction or revision
// hash.
void resolveConflictInWorker(Executor caller, const vardle::VaultWriter& writer, std::string objectId,
                             std::string chosenRevisionHash, std::vector<std::string> seenHeads,
                             JobDone<std::string> done);
void resolveComposedInWorker(Executor caller, const vardle::VaultWriter& writer, std::string objectId,
                             Json composedState, std::vector<std::string> seenHeads,
                             JobDone<std::string> done);
void resolveJointInWorker(Executor caller, const vardle::VaultWriter& writer, std::string objectId,
                          std::int64_t sideIndex, vardle::VaultWriter::ExpectedHeads seenHeads,
                          JobDone<std::string> done);
void publishRecoveryInWorker(Executor caller, const vardle::VaultWriter& writer, vardle::RecoveryDraft draft,
                             JobDone<std::string> done);
void publishBranchInWorker(Executor caller, const vardle::VaultWriter& writer, Json state,
                           std::vector<std::string> expectedHeads, JobDone<std::string> done);

// Searches and preparations.
void blockOwnerInWorker(Executor caller, std::string vaultDirectory, std::string blockId,
                        JobDone<std::optional<std::string>> done);
void redirectTargetInWorker(Executor caller, std::string vaultDirectory, std::string objectId,
                            JobDone<std::optional<std::string>> done);
void stageAttachmentInWorker(Executor caller, std::string vaultDirectory, std::string hash,
                             std::int64_t length, std::string targetFile, JobDone<std::string> done);
void prepareExtractionInWorker(Executor caller, ExtractionRequest request, JobDone<PreparedExtraction> done);

}  // namespace qavro::jobs
