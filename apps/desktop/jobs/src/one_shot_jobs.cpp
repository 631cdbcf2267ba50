// The one-shot jobs: each copies its arguments into a thread of its own and
// forwards to one operation of the storage or domain layer.

#include "desktop_jobs/one_shot_jobs.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop_vault_worker/vault_writes.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_worker/job_threads.h"

namespace qavro::jobs {

namespace {

using vardle::VaultWriter;
using vardle::worker::Nothing;

// The jobs work on the real folders of the vault and of the device.
VaultWriter::Sources realSources() { return {.fileSystem = vardle::FileSystem::posix()}; }

// Runs `operation(transaction)` on a thread of its own, in a write
// transaction of a memo-free copy of `writer`.
template <typename Operation, typename Value>
void runWriterJob(Executor caller, const VaultWriter& writer, Operation operation, JobDone<Value> done) {
  // The copy is made here, on the calling thread: the lambda's captures are initialised before
  // runJob is entered. The job's thread therefore works through its own writer, and the caller's
  // reference is not used once this function returns. Capturing `writer` by reference instead
  // would leave the thread with an object whose lifetime the caller decides.
  runJob(
      std::move(caller),
      [writer = vault_worker::transferableWriter(writer), operation = std::move(operation)]() mutable {
        // The transaction needs a name because the operations take it by non-const reference. It
        // lives until the operation's result has been built, so everything the operation does
        // falls within this one transaction. An operation that returns void goes through the same
        // return statement.
        vardle::WriteTransaction transaction = writer.beginWrite();
        return operation(transaction);
      },
      std::move(done));
}

}  // namespace

// The strings are taken by value and moved on into the closure, so the job owns them and the
// caller may drop its own at once. On success the new vault's writer is the job's value.
void createVaultInWorker(Executor caller, std::string vaultDirectory, std::string localDirectory,
                         std::string timeZone, JobDone<VaultWriter> done) {
  runJob(
      std::move(caller),
      [vaultDirectory = std::move(vaultDirectory), localDirectory = std::move(localDirectory),
       timeZone = std::move(timeZone)] {
        // Only the time zone is set; the other options keep their defaults.
        VaultWriter::CreateOptions options;
        options.timeZone = timeZone;
        // The sources are built inside the body, on the job's thread, not while the caller is
        // still in this function.
        return VaultWriter::create(vaultDirectory, localDirectory, options, realSources());
      },
      std::move(done));
}

// Asks for the id alone, through the static manifest reader, and opens no graph in this job.
void vaultIdInWorker(Executor caller, std::string vaultDirectory, JobDone<std::string> done) {
  runJob(
      std::move(caller),
      [vaultDirectory = std::move(vaultDirectory)] {
        // The lambda's return type is deduced as a plain value, so the id is an object of its own
        // and does not refer into the manifest it was read from. The file system is passed by
        // reference, and the temporary pointer behind it lasts until the end of the full
        // expression, which covers the read.
        return vardle::VaultGraph::readManifest(vaultDirectory, *vardle::FileSystem::posix()).vaultId;
      },
      std::move(done));
}

void moveLocalStateInWorker(Executor caller, std::string currentFolder, std::string newFolder,
                            JobDone<Nothing> done) {
  runJob(
      std::move(caller),
      [currentFolder = std::move(currentFolder), newFolder = std::move(newFolder)] {
        // The call stands as a statement without return, so the job has no value of its own and
        // `done` is typed with Nothing.
        moveLocalState(currentFolder, newFolder, {.fileSystem = vardle::FileSystem::posix()});
      },
      std::move(done));
}

void integrityInWorker(Executor caller, std::string vaultDirectory,
                       JobDone<vardle::vault_integrity::VaultIntegrityReport> done) {
  runJob(
      std::move(caller),
      [vaultDirectory = std::move(vaultDirectory)] {
        // VD_GRAPH_TIMING=1 writes the check's stage line and its open's to
        // standard error, as the vault worker's opens write theirs.
        const char* timing = std::getenv("VD_GRAPH_TIMING");
        // The variable is read again for each check, so a change in the process's environment
        // counts from the next job on. Exactly "1" switches the lines on: unset, "" and "true" all
        // leave them off. The null test has to come first, because building a string_view from a
        // null pointer is undefined. The sink is set either way and adds the line break itself.
        const vardle::vault_integrity::CheckTiming checkTiming{
            .on = timing != nullptr && std::string_view(timing) == "1",
            .sink = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }};
        return vardle::vault_integrity::checkVaultIntegrity(
            vaultDirectory, vardle::FileSystem::posix(), vardle::worker::JobThreads::process(), checkTiming);
      },
      std::move(done));
}

// This uses runJob directly, since runWriterJob would hold one transaction around the whole list.
// With ids a, b and c, each temporary transaction is destroyed at the end of its statement, before
// the next one begins. If b throws, the transaction of a has already ended and c is not started.
// An empty list begins no transaction and succeeds.
void repairMirrorsInWorker(Executor caller, const VaultWriter& writer, std::vector<std::string> objectIds,
                           std::string keptCopies, JobDone<Nothing> done) {
  runJob(
      std::move(caller),
      [writer = vault_worker::transferableWriter(writer), objectIds = std::move(objectIds),
       keptCopies = std::move(keptCopies)]() mutable {
        // A transaction per repair, so that commits go on between them.
        for (const std::string& objectId : objectIds)
          writer.beginWrite().repairMirror(objectId, keptCopies);
      },
      std::move(done));
}

void modifiedMirrorsInWorker(Executor caller, std::string vaultDirectory,
                             JobDone<std::vector<ModifiedMirrorRecord>> done) {
  // The body calls modifiedMirrors, which opens the vault's graph itself; the path is all it
  // needs, so no writer is passed in.
  runJob(
      std::move(caller),
      [vaultDirectory = std::move(vaultDirectory)] { return modifiedMirrors(vaultDirectory); },
      std::move(done));
}

void discardMirrorInWorker(Executor caller, const VaultWriter& writer, std::string objectId,
                           std::string backupFolder, JobDone<Nothing> done) {
  runWriterJob(
      std::move(caller), writer,
      [objectId = std::move(objectId), backupFolder = std::move(backupFolder)](vardle::WriteTransaction& w) {
        // There is no return here, unlike in the adopting job below, so the caller learns that the
        // edit was discarded but gets no value.
        w.discardMirrorEdit(objectId, backupFolder);
      },
      std::move(done));
}

void adoptMirrorInWorker(Executor caller, const VaultWriter& writer, std::string objectId,
                         std::string backupFolder, JobDone<std::string> done) {
  runWriterJob(
      std::move(caller), writer,
      [objectId = std::move(objectId), backupFolder = std::move(backupFolder)](vardle::WriteTransaction& w) {
        // The string that adoptMirrorEdit returns becomes the job's value unchanged.
        return w.adoptMirrorEdit(objectId, backupFolder);
      },
      std::move(done));
}

void packInWorker(Executor caller, const VaultWriter& writer, JobDone<std::optional<std::string>> done) {
  // The operation captures nothing, as packing needs only the transaction. An empty optional is an
  // ordinary result and reaches `done` as a success.
  runWriterJob(
      std::move(caller), writer, [](vardle::WriteTransaction& w) { return w.packLooseTransactions(); },
      std::move(done));
}

void pruneInWorker(Executor caller, const VaultWriter& writer, std::string backupFolder,
                   JobDone<std::int64_t> done) {
  runWriterJob(
      std::move(caller), writer,
      [backupFolder = std::move(backupFolder)](vardle::WriteTransaction& w) {
        // The pruning is a free function, not a method of the transaction, but it receives the
        // same transaction that runWriterJob began and so works inside it.
        return vardle::vault_backup::prunePackedLooseTransactions(w, backupFolder);
      },
      std::move(done));
}

// Works from paths, not from a writer. The three directories are all plain strings, so the
// compiler accepts them in any order; callers must keep source, target, local. The job owns its
// token, so a caller that wants to cancel later keeps a copy before passing it.
void compactInWorker(Executor caller, std::string sourceDirectory, std::string targetDirectory,
                     std::string localDirectory, vardle::CancelToken cancel,
                     JobDone<vardle::vault_storage::CompactionResult> done) {
  runJob(
      std::move(caller),
      [sourceDirectory = std::move(sourceDirectory), targetDirectory = std::move(targetDirectory),
       localDirectory = std::move(localDirectory), cancel = std::move(cancel)] {
        return vardle::vault_storage::compactVaultInto(sourceDirectory, targetDirectory, localDirectory,
                                                       cancel, realSources());
      },
      std::move(done));
}

void backupInWorker(Executor caller, std::string vaultDirectory, std::string targetFolder,
                    vardle::CancelToken cancel, JobDone<std::string> done) {
  runJob(
      std::move(caller),
      [vaultDirectory = std::move(vaultDirectory), targetFolder = std::move(targetFolder),
       cancel = std::move(cancel)] {
        // The pointer leads to the token held by the closure, not to the caller's. The closure
        // exists for as long as its body runs, so the pointer stays valid throughout the call.
        return vardle::vault_backup::createVerifiedVaultBackup(vaultDirectory, targetFolder, &cancel,
                                                               realSources());
      },
      std::move(done));
}

// The backup comes first and the vault to be written second; both are strings, so swapping them
// still compiles. Like the creating job, this one hands back a writer.
void restoreInWorker(Executor caller, std::string backupFolder, std::string vaultDirectory,
                     std::string localDirectory, JobDone<VaultWriter> done) {
  runJob(
      std::move(caller),
      [backupFolder = std::move(backupFolder), vaultDirectory = std::move(vaultDirectory),
       localDirectory = std::move(localDirectory)] {
        return vardle::vault_backup::restoreVaultBackup(backupFolder, vaultDirectory, localDirectory,
                                                        realSources());
      },
      std::move(done));
}

void pruneBackupsInWorker(Executor caller, std::string backupsFolder, std::int64_t keep,
                          JobDone<vardle::vault_backup::PruneResult> done) {
  runJob(
      std::move(caller),
      [backupsFolder = std::move(backupsFolder), keep] {
        // `keep` is passed on exactly as given, so what a small or zero value means is settled by
        // pruneVaultBackups.
        return vardle::vault_backup::pruneVaultBackups(backupsFolder, keep, realSources());
      },
      std::move(done));
}

void storageUsageInWorker(Executor caller, std::string vaultDirectory, std::int64_t objects,
                          std::int64_t revisions, JobDone<vardle::vault_storage::VaultStorageUsage> done) {
  // The two counts come from the caller and are copied into the closure; this job does not count
  // objects or revisions itself.
  runJob(
      std::move(caller),
      [vaultDirectory = std::move(vaultDirectory), objects, revisions] {
        return vardle::vault_storage::measureVaultStorage(vaultDirectory, objects, revisions,
                                                          *vardle::FileSystem::posix());
      },
      std::move(done));
}

void resolveConflictInWorker(Executor caller, const VaultWriter& writer, std::string objectId,
                             std::string chosenRevisionHash, std::vector<std::string> seenHeads,
                             JobDone<std::string> done) {
  runWriterJob(
      std::move(caller), writer,
      [objectId = std::move(objectId), chosen = std::move(chosenRevisionHash),
       seenHeads = std::move(seenHeads)](vardle::WriteTransaction& w) {
        // The order changes here: the job takes the chosen hash before the seen heads, while the
        // operation takes the seen heads first. The heads are those the caller knew when the
        // choice was made.
        return w.resolveDocumentConflict(objectId, seenHeads, chosen);
      },
      std::move(done));
}

void resolveComposedInWorker(Executor caller, const VaultWriter& writer, std::string objectId,
                             Json composedState, std::vector<std::string> seenHeads,
                             JobDone<std::string> done) {
  runWriterJob(
      std::move(caller), writer,
      [objectId = std::move(objectId), composed = std::move(composedState),
       seenHeads = std::move(seenHeads)](vardle::WriteTransaction& w) {
        // Same shape as the choice of one revision, but the third argument is a whole composed
        // state where the other job passes a hash.
        return w.resolveDocumentConflictWithState(objectId, seenHeads, composed);
      },
      std::move(done));
}

void resolveJointInWorker(Executor caller, const VaultWriter& writer, std::string objectId,
                          std::int64_t sideIndex, VaultWriter::ExpectedHeads seenHeads,
                          JobDone<std::string> done) {
  // The side is picked by its index, and the heads have the writer's ExpectedHeads type instead of
  // a list of hashes, so they cannot be exchanged with those of the two jobs above.
  runWriterJob(
      std::move(caller), writer,
      [objectId = std::move(objectId), sideIndex, seenHeads = std::move(seenHeads)](
          vardle::WriteTransaction& w) { return w.resolveJointConflict(objectId, sideIndex, seenHeads); },
      std::move(done));
}

void publishRecoveryInWorker(Executor caller, const VaultWriter& writer, vardle::RecoveryDraft draft,
                             JobDone<std::string> done) {
  runWriterJob(
      std::move(caller), writer,
      [draft = std::move(draft)](vardle::WriteTransaction& w) {
        // The draft moves into the closure whole, though only its state and its expected heads are
        // used here.
        return w.publishRecoveryBranch(draft.state, draft.expectedHeads);
      },
      std::move(done));
}

void publishBranchInWorker(Executor caller, const VaultWriter& writer, Json state,
                           std::vector<std::string> expectedHeads, JobDone<std::string> done) {
  runWriterJob(
      std::move(caller), writer,
      [state = std::move(state), expectedHeads = std::move(expectedHeads)](vardle::WriteTransaction& w) {
        // Ends in the same operation as the draft job above, for callers that hold the state and
        // the heads separately.
        return w.publishRecoveryBranch(state, expectedHeads);
      },
      std::move(done));
}

void blockOwnerInWorker(Executor caller, std::string vaultDirectory, std::string blockId,
                        JobDone<std::optional<std::string>> done) {
  runJob(
      std::move(caller),
      [vaultDirectory = std::move(vaultDirectory), blockId = std::move(blockId)] {
        // An empty optional has two causes that the caller cannot tell apart: no live document
        // holds the block, or more than one does.
        return blockOwner(vaultDirectory, blockId);
      },
      std::move(done));
}

void redirectTargetInWorker(Executor caller, std::string vaultDirectory, std::string objectId,
                            JobDone<std::optional<std::string>> done) {
  runJob(
      std::move(caller),
      [vaultDirectory = std::move(vaultDirectory), objectId = std::move(objectId)] {
        // The lookup opens the vault's graph and goes through all its objects, which is why it
        // runs on a job's thread.
        return redirectTarget(vaultDirectory, objectId);
      },
      std::move(done));
}

void stageAttachmentInWorker(Executor caller, std::string vaultDirectory, std::string hash,
                             std::int64_t length, std::string targetFile, JobDone<std::string> done) {
  runJob(
      std::move(caller),
      [vaultDirectory = std::move(vaultDirectory), hash = std::move(hash), length,
       targetFile = std::move(targetFile)] {
        // Hash and length both travel with the request, so stageAttachment receives the expected
        // identity and size along with the target. The string it returns is the job's value.
        return stageAttachment(vaultDirectory, hash, length, targetFile,
                               {.fileSystem = vardle::FileSystem::posix()});
      },
      std::move(done));
}

void prepareExtractionInWorker(Executor caller, ExtractionRequest request, JobDone<PreparedExtraction> done) {
  // The lambda is not mutable, so prepareExtraction sees the request as const.
  runJob(
      std::move(caller), [request = std::move(request)] { return prepareExtraction(request); },
      std::move(done));
}

}  // namespace qavro::jobs
