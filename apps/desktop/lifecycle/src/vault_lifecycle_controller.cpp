/*
 * Drives a vault through its life on the desktop: opening, creating, closing, backup, restore,
 * integrity repair, pruning and compaction. Many public methods hand over to a coroutine that
 * checks the host, saves open documents, asks the user through services_, and looks at shown()
 * again after a wait. Openings, new vaults, restores and linked vaults meet in activate, which
 * publishes a new session to the host and gives it the writer lock. Until then the running step
 * holds the lock in a local variable and releases it when an exception ends the attempt. Reloads
 * put fresh contents on the current session, and long work holds the object from beginOperation so
 * that other steps see the host as busy.
 */
#include "desktop_lifecycle/vault_lifecycle_controller.h"

#include <chrono>
#include <filesystem>

#include "awaitable.h"
#include "desktop_device/backup_schedule.h"
#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/lifecycle_texts.h"
#include "desktop_lifecycle/storage_texts.h"
#include "desktop_ui/time_source.h"
#include "vardle_domain/errors.h"
#include "vardle_platform_bridge/deep_link.h"
#include "vardle_storage/file_system/local_writer_lock.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/recovery/recovery_journal.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::lifecycle {

namespace {

using device::AsyncResult;
std::chrono::microseconds elapsedSince(const vardle::worker::Clock& clock, vardle::worker::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(clock.now() - start);
}

// Cuts off the fraction: 1999 microseconds count as 1 millisecond. Sums of several parts can
// therefore be a little smaller than a total measured in one piece.
std::int64_t millisOf(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// The type of a stored exception can be seen by throwing it again, so the pointer must not be
// null. The case is told apart by the start of the message, which means that this prefix and the
// text of the thrown FormatError have to change together. A FormatError with another text gives
// false.
bool isSpilledSnapshot(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const vardle::FormatError& error) {
    return std::string_view(error.what()).starts_with("Spilled snapshot");
  } catch (...) {
    return false;
  }
}

// The last non-empty component of a folder path.
std::string folderName(const std::string& folder) {
  // A trailing slash leaves the last component empty: "/data/Notes/" has no filename, one step up
  // gives "/data/Notes", and the result is "Notes". An empty string gives an empty name.
  std::filesystem::path path(folder);
  while (!path.empty() && path.filename().empty())
    path = path.parent_path();
  return path.filename().string();
}

// Saves the schedule with the attempt's time and result; a success also
// becomes the last success.
void recordOutcome(device::BackupSchedule& schedule, const std::string& local, device::Instant now,
                   const std::string& result) {
  // The schedule is replaced through the reference, so scheduledSteps reads its settings from the
  // updated copy afterwards. Results other than "ok" set no lastSuccess in the changes. An
  // exception from save passes on to the caller.
  device::BackupSchedule::Changes changes;
  changes.lastAttempt = now;
  changes.lastResult = result;
  if (result == "ok") changes.lastSuccess = now;
  schedule = schedule.copyWith(changes);
  schedule.save(local);
}

}  // namespace

// recentUpdates_ is built from the members services_ and files_, because the parameters have been
// moved from by then. Members are initialised in the order of their declaration, so both must stay
// declared before recentUpdates_ in the class.
VaultLifecycleController::VaultLifecycleController(LifecycleServices services, LifecycleFiles files)
    : services_(std::move(services)),
      files_(std::move(files)),
      recentUpdates_(device::RecentVaultStore(files_.recentVaults, services_.clock, services_.recentFiles),
                     services_.recentFileWork, services_.recentAnswers) {}

VaultLifecycleController::~VaultLifecycleController() = default;

// The controller does not take ownership of the host. Null is accepted: shown() is then false, and
// status and log do nothing.
void VaultLifecycleController::attach(LifecycleHost* host) { host_ = host; }

// The window can go away during any co_await, so the steps ask this again after a wait, before
// they show something or change the session.
bool VaultLifecycleController::shown() const { return host_ && host_->shown(); }

// Text for a window that is gone is dropped, so callers need no check of their own. The argument
// is built before that check, however: a text made with host_->describeError needs an attached
// host.
void VaultLifecycleController::status(const std::string& text) {
  if (shown()) host_->status(text);
}

// Needs a host but no shown window, so events are still logged while status texts are dropped. The
// entry carries no duration; openSteps builds its LogEvent itself where it wants the elapsed time
// in it.
void VaultLifecycleController::log(std::string operation, std::string outcome,
                                   std::optional<std::string> code, device::LogIds ids) {
  if (!host_) return;
  host_->log(device::LogEvent{std::move(operation), std::move(outcome), std::move(code), std::nullopt,
                              std::move(ids)});
}

// Copies of a LockPtr share one lock, so resetting a single copy would not close it while another
// exists. Closing first frees the lock at once, and the emptied pointer makes a second call
// harmless.
void VaultLifecycleController::release(LockPtr& lock) noexcept {
  if (lock) lock->close();
  lock.reset();
}

// Empty without a host, a session or a graph. Comparing that empty result with the id of a link
// gives false, which the deep link code relies on when no vault is open.
std::optional<std::string> VaultLifecycleController::openVaultId() const {
  const auto session = host_ ? host_->session() : nullptr;
  if (!session || !session->contents().graph) return std::nullopt;
  return session->contents().graph->vaultId();
}

std::optional<std::string> VaultLifecycleController::openRoot() const {
  if (!host_) return std::nullopt;
  const auto session = host_->session();
  if (!session) return std::nullopt;
  return session->directory();
}

// --- Opening -------------------------------------------------------------------

AsyncResult<void> VaultLifecycleController::openVaultAt(const std::string& folder,
                                                        std::optional<std::string> expectedVaultId) {
  return openAndReopenSteps(folder, std::move(expectedVaultId));
}

// The strings are taken by value because they must live in the coroutine while it waits; the
// references given to openVaultAt may be gone by then. The second step does nothing unless
// activate has set reopenPending_.
AsyncResult<void> VaultLifecycleController::openAndReopenSteps(std::string folder,
                                                               std::optional<std::string> expectedVaultId) {
  // Keeps the controller alive until the coroutine ends, even if its other owners let go while it
  // waits. The other coroutines here hold self for the same reason.
  const auto self = shared_from_this();
  co_await openSteps(std::move(folder), std::move(expectedVaultId));
  co_await reopenLastDocument();
}

// Loads the graph and gives a damaged cache one second chance: if the first try fails with a
// spilled snapshot, the derived state is dropped and the graph loaded again. A second failure goes
// to the caller, so there is no endless retry.
AsyncResult<ContentsPtr> VaultLifecycleController::loadGraphHealing(std::string folder) {
  const auto self = shared_from_this();
  const std::string cache = services_.graphCacheFor(folder);
  // C++ does not allow co_await inside a catch block. The exception is therefore kept and handled
  // after the block, a pattern that returns in the other steps that still have to wait or clean up
  // after a failure.
  std::exception_ptr first;
  try {
    co_return co_await services_.loadGraph(folder, cache);
  } catch (...) {
    first = std::current_exception();
  }
  // Any other failure passes on unchanged and leaves the cache alone, since resetting it is the
  // answer to this one case.
  if (!isSpilledSnapshot(first)) std::rethrow_exception(first);
  log("open_vault_retry", "cache_reset");
  co_await services_.forgetDerivedState(folder, cache);
  co_return co_await services_.loadGraph(folder, cache);
}

AsyncResult<void> VaultLifecycleController::openSteps(std::string folder,
                                                      std::optional<std::string> expectedVaultId) {
  const auto self = shared_from_this();
  if (!host_) co_return;
  const auto started = services_.clock->now();
  // Opening the vault that is already open ends here, before a second try for its lock. Resolved
  // paths are compared, so another spelling of the same folder or a link to it is recognised too.
  if (const auto root = openRoot()) {
    const auto wanted = services_.realPath(folder);
    // Without the first test, two paths that cannot be resolved would compare equal as empty
    // results, and a different folder would be taken for the open vault.
    if (wanted && wanted == services_.realPath(*root)) co_return;
  }
  // A file or a folder of plain notes is no vault: said as such, not as damage.
  if (services_.holdsVault && !services_.holdsVault(folder)) {
    host_->log(
        device::LogEvent{"open_vault", "failed", "NotAVault", elapsedSince(*services_.clock, started), {}});
    status(l10n::tr(texts::kNotReadableVault));
    co_return;
  }
  // Declared outside the try block so that the code after it can still release the lock when
  // something in between throws.
  LockPtr lock;
  std::exception_ptr failure;
  try {
    const auto outcome = co_await services_.checkFormat(folder);
    // Open and migrated both mean that the folder can be loaded now. Any other outcome ends the
    // opening here, with no failure logged and no status set by this method.
    if (outcome != device::VaultFormatOutcome::open && outcome != device::VaultFormatOutcome::migrated)
      co_return;
    const auto gated = services_.clock->now();
    // Taken before the graph is loaded. A file that changes during the load then differs from the
    // seeded fingerprint and is noticed by a later scan; a fingerprint taken afterwards would
    // already contain the change and hide it.
    std::optional<std::string> fingerprint;
    try {
      fingerprint = co_await services_.fingerprint(folder);
    } catch (...) {
      // The monitor keeps the fingerprint it had and compares against that.
    }
    const auto fingerprinted = services_.clock->now();
    ContentsPtr contents = co_await loadGraphHealing(folder);
    const auto loaded = services_.clock->now();
    // Nothing has been locked or published up to here, so leaving needs no cleanup.
    if (!shown()) co_return;
    const std::string vaultId = contents->graph->vaultId();
    // A remembered folder can hold another vault by now. openRecentSteps passes the id it
    // remembers, and a mismatch is refused before the lock is tried; openings without an expected
    // id accept whichever vault is found.
    if (expectedVaultId && *expectedVaultId != vaultId) {
      status(l10n::tr(texts::kOtherVault));
      co_return;
    }
    const std::string local = services_.localState(vaultId, folder);
    services_.seedWriterCache(services_.graphCacheFor(folder), local);
    // An empty lock is no failure in this method: the vault opens without a writer and is shown as
    // read-only. createSteps and restoreSteps treat the same result as an error.
    lock = services_.tryLock(local);
    // A graph with features this app does not support must not be written to. Giving up the lock
    // is enough, because a writer is made below just when the lock is held.
    if (!contents->graph->unsupportedFeatures().empty()) release(lock);
    // A folder this user may not write opens read-only before anything is typed into it.
    const bool folderReadOnly = services_.writable && !services_.writable(folder);
    if (folderReadOnly) release(lock);
    WriterPtr writer = lock ? services_.openWriter(folder, local) : nullptr;
    const auto writerOpened = services_.clock->now();
    // The record is loaded before activation, so that the times it holds are there when
    // reopenLastDocument looks for the newest document.
    auto openedDocuments = co_await readOpenedDocuments(writer, folder);
    if (!shown()) co_return;
    const auto documentsRead = services_.clock->now();
    activate(Opened{folder, contents, writer, lock, folderReadOnly, std::move(openedDocuments)});
    lock.reset();  // the session's now
    // Seeded after activation, when this folder is the one that the monitor's currentVault hook
    // reports. If the fingerprint could not be read, the monitor is left as it is.
    if (fingerprint && monitor_) monitor_->seed(folder, *fingerprint);
    const auto activated = services_.clock->now();
    // The activate part spans the writer, documents and session parts, so it must not be added to
    // them. As each is cut to whole milliseconds, parts of 3.9, 4.9 and 2.9 appear as 3, 4 and 2,
    // while activate shows 11 for their 11.7.
    timing("open_parts", "gate" + std::to_string(millisOf(gated - started)) + "_fingerprint" +
                             std::to_string(millisOf(fingerprinted - gated)) + "_graph" +
                             std::to_string(millisOf(loaded - fingerprinted)) + "_activate" +
                             std::to_string(millisOf(activated - loaded)) + "_writer" +
                             std::to_string(millisOf(writerOpened - loaded)) + "_documents" +
                             std::to_string(millisOf(documentsRead - writerOpened)) + "_session" +
                             std::to_string(millisOf(activated - documentsRead)));
    device::LogEvent event{"open_vault",
                           writer ? "ok" : "read_only",
                           std::nullopt,
                           elapsedSince(*services_.clock, started),
                           {{"vault", vaultId}}};
    host_->log(event);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // If activation had finished, the local pointer is already empty and this does nothing; the
  // session's lock stays held. Before that point it closes the lock of the failed attempt.
  release(lock);
  host_->log(device::LogEvent{
      "open_vault", "failed", vardle::typeNameOf(failure), elapsedSince(*services_.clock, started), {}});
  status(l10n::tr(texts::kOpenFailed, {host_->describeError(failure)}));
}

// Builds the callbacks through which the format check asks the user and reports. They keep a copy
// of the folder and a weak pointer, so they do not hold the controller alive, and each has an
// answer for the case that it is gone: an error, a refusal, no folder or no report.
device::VaultFormatGateHooks VaultLifecycleController::formatGateHooks(const std::string& folder) {
  std::weak_ptr<VaultLifecycleController> weak = weak_from_this();
  device::VaultFormatGateHooks hooks;
  hooks.stateDirectoryFor = [weak, folder](const std::string& vaultId) {
    const auto self = weak.lock();
    if (!self)
      return AsyncResult<std::string>::failed(
          std::make_exception_ptr(vardle::StateError("Vault lifecycle gone")));
    return AsyncResult<std::string>::completed(self->services_.localState(vaultId, folder));
  };
  hooks.confirm = [weak](const device::VaultFormatStatus& format) {
    const auto self = weak.lock();
    // Without a window nobody can agree to a migration, so the answer is no.
    if (!self || !self->shown()) return AsyncResult<bool>::completed(false);
    // The leading space belongs to the inserted sentence. Without an interrupted migration the
    // placeholder becomes empty and leaves no double space in the text.
    const std::string resumes =
        format.interruptedJournal ? " " + l10n::tr(texts::kMigrationResumes) : std::string();
    return self->services_.confirm(
        {l10n::tr(texts::kMigrationTitle),
         l10n::tr(texts::kMigrationText, {format.formatVersion, format.targetVersion, resumes}),
         l10n::tr(texts::kMigrationLater), l10n::tr(texts::kMigrationStart)});
  };
  hooks.chooseBackupFolder = [weak] {
    const auto self = weak.lock();
    if (!self) return AsyncResult<std::optional<std::string>>::completed(std::nullopt);
    return self->services_.pickDirectory(texts::kMigrationBackupTitle, std::nullopt);
  };
  hooks.report = [weak](const device::VaultFormatReport& report) {
    if (const auto self = weak.lock()) self->reportFormat(report);
  };
  return hooks;
}

// Turns a report of the format check into a status text and, for unsupported, migrated and
// refused, also into a log entry. A status word not listed here is ignored, so a new one needs its
// own branch. A missing note is shown as empty text.
void VaultLifecycleController::reportFormat(const device::VaultFormatReport& report) {
  if (report.status == "unsupported") {
    log("vault_format", "unsupported");
    status(l10n::tr(texts::kFormatUnsupported, {report.fromVersion, report.toVersion}));
  } else if (report.status == "declined") {
    status(l10n::tr(texts::kFormatDeclined));
  } else if (report.status == "running") {
    status(l10n::tr(texts::kFormatRunning));
  } else if (report.status == "migrated") {
    log("vault_format", "migrated");
    status(l10n::tr(texts::kFormatMigrated, {report.toVersion, report.note.value_or("")}));
  } else if (report.status == "refused") {
    log("vault_format", "refused", report.note);
    status(l10n::tr(texts::kFormatRefused, {report.note.value_or("")}));
  }
}

// The common end of every successful opening. It runs without a wait from start to finish, so no
// other step on this thread sees a half-changed state. The contents must hold a graph, which is
// used here without a check. After the call the caller drops its own copy of the lock.
void VaultLifecycleController::activate(Opened opened) {
  // The opened vault would have nowhere to appear, so its lock is closed here and the former
  // session stays as it was.
  if (!shown()) {
    release(opened.lock);
    return;
  }
  // A journal is made just for a session with a writer; a read-only session gets an empty pointer.
  std::shared_ptr<const vardle::RecoveryJournal> journal;
  if (opened.writer)
    journal = std::make_shared<vardle::RecoveryJournal>(
        services_.localState(opened.writer->vaultId(), opened.folder), opened.writer->vaultId(),
        vardle::RecoveryJournal::Sources{.fileSystem = vardle::FileSystem::posix()});
  // Must be read before publishSession replaces it, because the lock of the former session is
  // closed further down.
  const auto previous = host_->session();
  const auto& graph = *opened.contents->graph;
  auto session = std::make_shared<state::VaultSession>(opened.folder, opened.writer, opened.lock, journal,
                                                       opened.contents);
  // State of the former vault is cleared before the new session is published, since the host may
  // call back at once. An old openDocument_, for example, would make vaultFilesBlockWrites look up
  // a document of the former vault in the new graph.
  offerGuide_ = false;
  placeholders_.clear();
  openDocument_.reset();
  openedDocuments_.reset();
  host_->publishSession(session);
  if (maintenance_) maintenance_->vaultActivated();
  // The first reason that applies is the one shown. A vault with unsupported features in a folder
  // without write access asks for a newer app, as a change of the folder's rights would not make
  // it writable. A missing writer is put down to the lock when neither of the first two reasons
  // applies.
  if (!graph.unsupportedFeatures().empty())
    status(l10n::tr(texts::kNeedsNewerApp));
  else if (!opened.writer && opened.folderReadOnly)
    status(l10n::tr(texts::kReadOnlyFolder));
  else if (!opened.writer)
    status(l10n::tr(texts::kReadOnlyLocked));
  else if (vaultFilesBlockWrites())
    status(l10n::tr(texts::kFilesBlockWrites));
  else
    status(l10n::tr(texts::kReady));
  // The former vault keeps its lock until the new session is in place. The comparison protects a
  // lock that both sessions share. If closing fails, the new vault stays open and the status just
  // set gives way to the warning.
  if (previous && previous->writerLock() && previous->writerLock() != opened.lock) {
    try {
      previous->writerLock()->close();
    } catch (...) {
      status(l10n::tr(texts::kPreviousLockNotReleased));
    }
  }
  // Not waited for: the list of recent vaults may follow later, and a problem with it does not
  // hold up the opening.
  rememberVault(opened.folder, graph.vaultId());
  openedDocuments_ = opened.openedDocuments;
  // createSteps and restoreSteps hand over no record, so one is made here without loading earlier
  // times. A session without a writer gets none, so showing documents in it records nothing.
  if (!openedDocuments_ && opened.writer && services_.openedDocuments)
    openedDocuments_ =
        services_.openedDocuments(services_.localState(opened.writer->vaultId(), opened.folder));
  // deepLinkIntoOtherVault passes false for reopenLast, so the last document does not take the
  // place of the linked object. Without a record there is nothing to choose from, and the flag
  // stays false too.
  reopenPending_ = opened.reopenLast && openedDocuments_;
}

// Gives an empty pointer without a writer or without the service; callers pass that on to activate
// as it is. The parameters are values because they are needed while the coroutine runs on its own.
AsyncResult<std::shared_ptr<device::OpenedDocuments>> VaultLifecycleController::readOpenedDocuments(
    WriterPtr writer, std::string folder) {
  const auto self = shared_from_this();
  if (!writer || !services_.openedDocuments) co_return nullptr;
  auto record = services_.openedDocuments(services_.localState(writer->vaultId(), folder));
  if (record) co_await record->load();
  co_return record;
}

// Opens the most recently shown document that still exists. It works once per activation and does
// nothing if the user has meanwhile chosen a document, because documentShown clears the flag.
AsyncResult<void> VaultLifecycleController::reopenLastDocument() {
  const auto self = shared_from_this();
  if (!reopenPending_ || !shown()) co_return;
  // Cleared before the wait below, so a second call during the reopening finds nothing left to do.
  reopenPending_ = false;
  const auto session = host_->session();
  if (!openedDocuments_ || !session || !session->contents().graph) co_return;
  // Only the recorded documents are looked at: the map of every current
  // document head is a walk over the whole graph that the list does not wait for.
  const vardle::VaultGraph& graph = *session->contents().graph;
  // Recorded ids can outlive their documents. An id that the graph does not know, that is deleted
  // or that belongs to another kind of object is passed over.
  const auto live = [&graph](const std::string& id) {
    const std::optional<vardle::ObjectSummary> summary = graph.summary(id);
    return summary && summary->kind == "document" && !summary->deleted;
  };
  // With a at 10, b at 30 but deleted, and c at 20, the loop takes a, refuses b, then replaces a
  // with c. The time is compared first, so the graph is asked just about entries that could win.
  // Of equal times the one met first stays.
  std::optional<std::pair<std::int64_t, std::string>> newest;
  for (const auto& [id, time] : openedDocuments_->times())
    if ((!newest || time > newest->first) && live(id)) newest.emplace(time, id);
  if (newest) co_await host_->reopenDocument(newest->second);
}

// Notes the time of showing, which decides at the next opening what reopenLastDocument picks. The
// result of the save is dropped on purpose: a missing entry costs no more than a different
// document at the next start.
void VaultLifecycleController::documentShown(const std::string& documentId) {
  reopenPending_ = false;  // the user's own choice stands
  if (!openedDocuments_) return;
  openedDocuments_->touch(documentId);
  (void)openedDocuments_->save();
}

AsyncResult<void> VaultLifecycleController::openVault() { return openVaultSteps(); }

AsyncResult<void> VaultLifecycleController::openVaultSteps() {
  const auto self = shared_from_this();
  if (!host_ || host_->busy()) co_return;
  // Set before the first wait, so that offerFirstRunGuide does not come up with its guide while
  // the user is already choosing a vault. It stays set even if the user cancels.
  vaultActionTaken_ = true;
  // Open documents are saved before another session can replace the one they belong to. A save
  // that fails ends the opening and leaves the current vault in place.
  if (!co_await host_->saveAll() || !shown()) co_return;
  const auto folder = co_await services_.pickDirectory(std::string(texts::kOpenVaultTitle), std::nullopt);
  if (!folder || !shown()) co_return;
  co_await openSteps(*folder, std::nullopt);
  co_await reopenLastDocument();
}

// --- Creating and closing ------------------------------------------------------------

AsyncResult<void> VaultLifecycleController::createVault() { return createSteps(); }

// Creates a vault in a new folder and opens it. Where the local state belongs depends on the id
// that the new vault reports, so the writer starts with a scratch folder, which then moves to its
// final place before the lock is taken there.
AsyncResult<void> VaultLifecycleController::createSteps() {
  const auto self = shared_from_this();
  if (!host_ || host_->busy()) co_return;
  vaultActionTaken_ = true;
  if (!co_await host_->saveAll() || !shown()) co_return;
  const auto parent = co_await services_.pickDirectory(std::string(texts::kCreateVaultTitle),
                                                       std::optional<std::string>(texts::kCreateVaultPrompt));
  if (!parent || !shown()) co_return;
  // This id supplies nothing but the folder name: "3f2a91c0-77de" gives "Qavro-3f2a91c0". The id
  // of the vault itself is read from the writer once it exists.
  const std::string vaultId = services_.newId();
  const std::string folder = (std::filesystem::path(*parent) / ("Qavro-" + vaultId.substr(0, 8))).string();
  // UTC applies when the service has no answer. If it throws, the creation ends here, before a
  // folder has been made.
  std::string timeZone = "UTC";
  try {
    if (const auto zone = services_.localTimeZone()) timeZone = *zone;
  } catch (...) {
    status(l10n::tr(texts::kNoLocalTimeZone));
    co_return;
  }
  LockPtr lock;
  std::exception_ptr failure;
  try {
    const std::string scratch = services_.scratchFolder("new", services_.newId());
    WriterPtr writer = co_await services_.createVault(folder, scratch, timeZone);
    const std::string local = services_.localState(writer->vaultId(), folder);
    co_await services_.moveLocalState(scratch, local);
    lock = services_.tryLock(local);
    // A new vault that cannot be written to would be of no use, so there is no read-only opening
    // as in openSteps.
    if (!lock) throw vardle::StateError("Local writer lock unavailable");
    ContentsPtr contents = co_await services_.loadGraph(folder, services_.graphCacheFor(folder));
    // The writer was bound to the scratch folder; it continues in its new place.
    writer = services_.openWriter(folder, local);
    activate(Opened{folder, contents, writer, lock});
    lock.reset();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  release(lock);
  status(l10n::tr(texts::kCreateFailed, {host_->describeError(failure)}));
}

AsyncResult<void> VaultLifecycleController::closeVault() { return closeSteps(); }

// Closes the open vault after a successful save. The host loses the session first and the lock is
// closed after that, so no new step can find the session and write through it without the lock.
AsyncResult<void> VaultLifecycleController::closeSteps() {
  const auto self = shared_from_this();
  if (!host_ || host_->busy() || !host_->session()) co_return;
  if (!co_await host_->saveAll() || !shown()) co_return;
  // Read again after the save, because a reload during the wait can have published another session
  // object.
  const auto session = host_->session();
  placeholders_.clear();
  openDocument_.reset();
  openedDocuments_.reset();
  // Otherwise a reopening still waiting from the closed vault could apply to the next one.
  reopenPending_ = false;
  host_->publishSession(nullptr);
  if (maintenance_) maintenance_->cancelTimers();
  status(l10n::tr(texts::kNoVaultOpen));
  if (session && session->writerLock()) {
    try {
      session->writerLock()->close();
    } catch (...) {
      status(l10n::tr(texts::kLockNotReleased));
    }
  }
  co_await loadRecentVaults();
}

// --- Backups and restore -----------------------------------------------------------------

AsyncResult<void> VaultLifecycleController::backupVault(std::optional<device::LedgerJob> resume) {
  return backupSteps(std::move(resume));
}

// Makes a backup of the open vault, or repeats one from the job ledger. A repeated job brings its
// own source and parent folder, so it asks for no folder and its vault need not be the open one.
AsyncResult<void> VaultLifecycleController::backupSteps(std::optional<device::LedgerJob> resume) {
  const auto self = shared_from_this();
  if (!host_ || host_->busy()) co_return;
  if (!co_await host_->saveAll() || !shown()) co_return;
  const auto source = resume ? std::optional<std::string>(resume->source) : openRoot();
  if (!source) co_return;
  // The object is held for its lifetime, not for its value: while it exists the host counts as
  // busy, and leaving by any path ends that. The same holds for the other uses of beginOperation.
  const auto operation = host_->beginOperation();
  std::exception_ptr failure;
  try {
    std::optional<std::string> target = resume ? std::optional<std::string>(resume->parent) : std::nullopt;
    if (!resume)
      target = co_await services_.pickDirectory(std::string(texts::kBackupTargetTitle), std::nullopt);
    if (!target || !shown()) co_return;
    const std::string backupFolder = backupFolderIn(*target);
    status(l10n::tr(texts::kBackupChecking));
    // The ledger gets the chosen parent, not the backup folder itself. A repeated job therefore
    // writes to a new folder with a fresh name instead of one left half-filled by the interrupted
    // run.
    co_await withJob<std::string>("backup", *source, *target, backupJob(*source, backupFolder));
    const std::string name = folderName(backupFolder);
    // Edits typed while the backup ran are not part of it, and the text then says so.
    status(l10n::tr(host_->actingDirty() ? texts::kBackupWithoutNewEdits : texts::kBackupDone, {name}));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) status(l10n::tr(texts::kBackupFailed, {host_->describeError(failure)}));
}

// Nothing is restored yet; the returned function does the work when withJob calls it, after the
// ledger entry is written. It holds a plain this, so it must run while the caller keeps the
// controller alive, as withJob does through self.
std::function<AsyncResult<WriterPtr>()> VaultLifecycleController::restoreJob(std::string backupFolder,
                                                                             std::string folder,
                                                                             std::string scratch) {
  return [this, backupFolder = std::move(backupFolder), folder = std::move(folder),
          scratch = std::move(scratch)] { return services_.restore(backupFolder, folder, scratch); };
}

// As with restoreJob, the work starts when the function is called. The strings are copied into
// both functions, so the inner one does not depend on the outer one once it has been handed to
// cancellable.
std::function<AsyncResult<std::string>()> VaultLifecycleController::backupJob(std::string source,
                                                                              std::string backupFolder) {
  return [this, source = std::move(source), backupFolder = std::move(backupFolder)] {
    return cancellable<std::string>([this, source, backupFolder](const vardle::CancelToken& cancel) {
      return services_.backup(source, backupFolder, cancel);
    });
  };
}

// Frames a run with a ledger entry: written before, removed after success as well as failure. An
// entry is thus left behind mainly when the process ends in between, and offerInterruptedJobsSteps
// asks about it later. The value or the exception of the run reaches the caller unchanged.
template <typename T>
AsyncResult<T> VaultLifecycleController::withJob(std::string kind, std::string source, std::string parent,
                                                 std::function<AsyncResult<T>()> run) {
  const auto self = shared_from_this();
  const auto jobId = co_await beginJob(std::move(kind), std::move(source), std::move(parent));
  std::exception_ptr failure;
  std::optional<T> value;
  try {
    value = co_await run();
  } catch (...) {
    failure = std::current_exception();
  }
  // Has to come before the exception is thrown again, or a job that simply failed would be offered
  // as an interrupted one.
  co_await endJob(jobId);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*value);
}

// Gives the run a token through which cancelOperation can reach it. The token is ended on success
// and on failure, before the result or the exception goes back to the caller.
template <typename T>
AsyncResult<T> VaultLifecycleController::cancellable(
    std::function<AsyncResult<T>(const vardle::CancelToken& cancel)> run) {
  const auto self = shared_from_this();
  const vardle::CancelToken cancel = beginCancellable();
  std::exception_ptr failure;
  std::optional<T> value;
  try {
    value = co_await run(cancel);
  } catch (...) {
    failure = std::current_exception();
  }
  endCancellable(cancel);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*value);
}

// Writes the ledger entry and returns its id. The ledger is a help, not a condition: without one,
// or when its file cannot be written, the result is empty and the job runs all the same.
// Exceptions of other types do stop the job.
AsyncResult<std::optional<std::string>> VaultLifecycleController::beginJob(std::string kind,
                                                                           std::string source,
                                                                           std::string parent) {
  const auto self = shared_from_this();
  if (!services_.jobs) co_return std::nullopt;
  device::LedgerJob job{services_.newId(),          std::move(kind),
                        std::move(source),          std::move(parent),
                        services_.clock->wallNow(), {}};
  // Copied now because the job is moved into the ledger on the next step.
  const std::string id = job.id;
  try {
    co_await services_.jobs->start(std::move(job));
  } catch (const vardle::FileSystemError&) {
    co_return std::nullopt;
  }
  co_return id;
}

AsyncResult<void> VaultLifecycleController::endJob(std::optional<std::string> jobId) {
  const auto self = shared_from_this();
  if (!jobId || !services_.jobs) co_return;
  try {
    co_await services_.jobs->finish(*jobId);
  } catch (const vardle::FileSystemError&) {
    // The entry stays and is offered at the next start.
  }
}

// Creates the token for one operation. With a folder for markers, the token gets a file name from
// a new id and becomes the active one. Without a folder its path is empty, activeCancel_ stays
// unset and the operation cannot be cancelled from here.
vardle::CancelToken VaultLifecycleController::beginCancellable() {
  const std::string folder = services_.cancelFolder ? services_.cancelFolder() : std::string();
  // The cancel markers are files of the device's own folder.
  const vardle::CancelToken::Sources markers{.fileSystem = vardle::FileSystem::posix()};
  vardle::CancelToken token = folder.empty()
                                  ? vardle::CancelToken(std::string(), markers)
                                  : vardle::CancelToken::inside(folder, services_.newId(), markers);
  if (folder.empty()) return token;
  activeCancel_ = token;
  if (host_) host_->lifecycleChanged();
  return token;
}

// An empty path marks a token made without a folder, for which nothing was stored. Otherwise the
// marker is removed first and the active token cleared after it, even if the removal failed.
void VaultLifecycleController::endCancellable(const vardle::CancelToken& token) {
  if (token.tokenFile().empty()) return;
  try {
    token.dispose();
  } catch (...) {
    // A marker left behind names no running operation; the next token has a new name.
  }
  // Compared by path, so the end of an earlier operation does not take away the token of one that
  // started later.
  if (activeCancel_ && activeCancel_->tokenFile() == token.tokenFile()) {
    activeCancel_.reset();
    if (host_) host_->lifecycleChanged();
  }
}

// A request and no more: the running operation has to notice the token itself. activeCancel_ stays
// set until that operation ends and endCancellable clears it, so a repeated call in between
// reaches the same token.
void VaultLifecycleController::cancelOperation() {
  if (!activeCancel_) return;
  try {
    activeCancel_->cancel();
  } catch (...) {
    if (shown()) status(host_->describeError(std::current_exception()));
  }
}

LifecycleServices::Confirmation VaultLifecycleController::interruptedQuestion(const device::LedgerJob& job) {
  // A kind without a text of its own is shown by its raw name. Backups and exports are described
  // by the folder they write to, restores by the backup they read.
  std::string described = job.kind;
  if (job.kind == "backup") described = l10n::tr(texts::kJobBackup, {job.parent});
  if (job.kind == "restore") described = l10n::tr(texts::kJobRestore, {job.source});
  if (job.kind == "export") described = l10n::tr(texts::kJobExport, {job.parent});
  LifecycleServices::Confirmation question;
  question.title = l10n::tr(texts::kInterruptedTitle);
  question.text = l10n::tr(texts::kInterruptedText, {described});
  question.cancelLabel = l10n::tr(texts::kInterruptedDiscard);
  question.confirmLabel = l10n::tr(texts::kInterruptedRun);
  question.key = std::string("interrupted-job-") + job.kind;
  question.confirmKey = std::string("interrupted-job-run");
  return question;
}

// Asks about each job that a former run left in the ledger, one after the other. A refusal drops
// that job and goes on to the next; a closed window ends the round and leaves the remaining
// entries for later.
AsyncResult<void> VaultLifecycleController::offerInterruptedJobsSteps() {
  const auto self = shared_from_this();
  if (!services_.jobs || !shown()) co_return;
  // Taken as a list of its own, because the loop removes entries from the ledger and repeated jobs
  // add new ones.
  const std::vector<device::LedgerJob> pending = services_.jobs->pending();
  for (const auto& job : pending) {
    if (!shown()) co_return;
    const bool rerun = co_await services_.confirm(interruptedQuestion(job));
    // The old entry goes whatever the answer was. A repeated backup or restore writes its own
    // through withJob, so keeping this one would offer the same job twice after another
    // interruption.
    co_await endJob(job.id);
    if (!rerun || !shown()) continue;
    if (job.kind == "backup") co_await backupSteps(job);
    if (job.kind == "restore") co_await restoreSteps(job);
    if (job.kind == "export" && exportRerun_) exportRerun_(job);
  }
}

// Each call draws a new id, so the callers keep the result and use it for both the copy and the
// message. An id beginning "3f2a91c0" gives "Qavro-Sicherung-3f2a91c0" below the target.
std::string VaultLifecycleController::backupFolderIn(const std::string& target) {
  return (std::filesystem::path(target) / ("Qavro-Sicherung-" + services_.newId().substr(0, 8))).string();
}

AsyncResult<void> VaultLifecycleController::restoreVault(std::optional<device::LedgerJob> resume) {
  return restoreSteps(std::move(resume));
}

// Restores a backup into a new folder and opens it in place of the current vault. As in
// createSteps, local state starts in a scratch folder and moves once the writer has told the
// vault's id. The current session is not replaced until all of that has succeeded.
AsyncResult<void> VaultLifecycleController::restoreSteps(std::optional<device::LedgerJob> resume) {
  const auto self = shared_from_this();
  if (!host_ || host_->busy()) co_return;
  vaultActionTaken_ = true;
  if (!co_await host_->saveAll() || !shown()) co_return;
  // Remembered after the save, so that any edit made during the long restore shows up as a
  // different number before the session is replaced.
  const std::int64_t epoch = host_->editEpoch();
  const auto operation = host_->beginOperation();
  LockPtr lock;
  std::exception_ptr failure;
  try {
    std::optional<std::string> backupFolder =
        resume ? std::optional<std::string>(resume->source) : std::nullopt;
    if (!resume)
      backupFolder = co_await services_.pickDirectory(std::string(texts::kRestoreSourceTitle), std::nullopt);
    if (!backupFolder || !shown()) co_return;
    std::optional<std::string> target = resume ? std::optional<std::string>(resume->parent) : std::nullopt;
    if (!resume)
      target = co_await services_.pickDirectory(std::string(texts::kRestoreTargetTitle), std::nullopt);
    if (!target || !shown()) co_return;
    const std::string folder =
        (std::filesystem::path(*target) / ("Qavro-" + services_.newId().substr(0, 8))).string();
    const std::string scratch = services_.scratchFolder("restore", services_.newId());
    status(l10n::tr(texts::kRestoreChecking));
    WriterPtr writer = co_await withJob<WriterPtr>("restore", *backupFolder, *target,
                                                   restoreJob(*backupFolder, folder, scratch));
    const std::string local = services_.localState(writer->vaultId(), folder);
    co_await services_.moveLocalState(scratch, local);
    // A backup of an older format passes the gate like any vault it opens.
    const auto outcome = co_await services_.checkFormat(folder);
    if (outcome != device::VaultFormatOutcome::open && outcome != device::VaultFormatOutcome::migrated)
      co_return;
    ContentsPtr contents = co_await services_.loadGraph(folder, services_.graphCacheFor(folder));
    lock = services_.tryLock(local);
    if (!lock) throw vardle::StateError("Local writer lock unavailable");
    // Activation would take the editor away from edits that are not saved yet, so the restore
    // stops with an error instead. No wait lies between this check and activate, which leaves no
    // gap for another edit.
    if (host_->actingDirty() || host_->editEpoch() != epoch)
      throw vardle::StateError(texts::kEditorChangedDuringRestore);
    writer = services_.openWriter(folder, local);
    activate(Opened{folder, contents, writer, lock});
    lock.reset();
    // Replaces the status that activate has just set.
    status(l10n::tr(texts::kRestoreDone));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  release(lock);
  status(l10n::tr(texts::kRestoreFailed, {host_->describeError(failure)}));
}

AsyncResult<void> VaultLifecycleController::runScheduledBackup(bool force) { return scheduledSteps(force); }

// Runs the backup that the schedule asks for. With force, the user's own request, it does not wait
// for the due time and does not stay away from unsaved edits, but it needs a writer and an idle
// host all the same. Every attempt that reaches the target check successfully or not is recorded
// with its result.
AsyncResult<void> VaultLifecycleController::scheduledSteps(bool force) {
  const auto self = shared_from_this();
  const auto session = host_ ? host_->session() : nullptr;
  if (!session || !session->contents().graph || !session->writer()) co_return;
  if (host_->busy() || scheduledBackupRunning_) co_return;
  if (!force && host_->actingDirty()) co_return;
  scheduledBackupRunning_ = true;
  // Serves as a scope guard: a shared_ptr built with a deleter calls it even for a null pointer,
  // so the flag is cleared on every way out from here, including exceptions. The deleter holds
  // self, which keeps the flag's owner alive that long.
  const std::shared_ptr<void> running(nullptr, [self](void*) { self->scheduledBackupRunning_ = false; });
  const std::string folder = session->directory();
  std::exception_ptr failure;
  std::optional<std::string> local;
  device::BackupSchedule schedule;
  // Read once, so the attempt is recorded with the time it began, however long the copy takes.
  const auto now = services_.clock->wallNow();
  try {
    local = services_.localState(session->contents().graph->vaultId(), folder);
    schedule = device::BackupSchedule::load(*local);
    if (!force && !schedule.isDue(now)) co_return;
    const auto target = schedule.settings().targetPath;
    if (!target) co_return;
    // A missing target, such as a drive that is not connected, is recorded as an attempt of its
    // own kind and does not count as a success.
    if (!services_.directoryExists(*target)) {
      recordOutcome(schedule, *local, now, "unreachable");
      status(l10n::tr(force ? texts::kBackupNowUnreachable : texts::kScheduleUnreachable));
      co_return;
    }
    // The wait for the save leaves room to close or switch the vault. The backup then stops, since
    // the schedule read above belongs to the former folder.
    if (!co_await host_->saveAll() || !shown() || openRoot() != folder) co_return;
    const std::string backupFolder = backupFolderIn(*target);
    bool backedUp = false;
    try {
      // Run without withJob, so an interrupted scheduled backup leaves no ledger entry and no
      // question at the next start.
      const auto job = backupJob(folder, backupFolder);
      co_await job();
      backedUp = true;
    } catch (...) {
      // Caught here and not by the outer block, so that the failed attempt can still be written to
      // the schedule before the error is shown at the end.
      failure = std::current_exception();
    }
    if (!backedUp) {
      recordOutcome(schedule, *local, now, "failed");
    } else {
      recordOutcome(schedule, *local, now, "ok");
      try {
        // Reached just after a successful backup, so a failed run removes no older one. The
        // success is already recorded, and trouble while pruning does not change it.
        co_await services_.pruneBackups(*target, schedule.settings().keep);
      } catch (...) {
        // Old backups stay until the next successful run prunes them.
      }
      log("scheduled_backup", "ok");
      // "Jetzt sichern" is the user's own backup and says so.
      status(l10n::tr(force ? texts::kBackupDone : texts::kScheduleDone, {folderName(backupFolder)}));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    status(l10n::tr(force ? texts::kBackupFailed : texts::kScheduleFailed, {host_->describeError(failure)}));
}

namespace {

// The chooser of the schedule dialog's "Ziel wählen…": a folder and the
// host's bookmark of it.
AsyncResult<std::optional<std::pair<std::string, std::optional<std::string>>>> chooseScheduleTarget(
    std::weak_ptr<VaultLifecycleController> weak, LifecycleServices services) {
  // Keeps the controller alive while the folder dialog is open. The services arrive as a copy that
  // belongs to this coroutine.
  const auto self = weak.lock();
  if (!self) co_return std::nullopt;
  const auto folder = co_await services.pickDirectory(std::string(texts::kScheduleTargetTitle), std::nullopt);
  if (!folder) co_return std::nullopt;
  std::optional<std::string> bookmark;
  if (services.bookmark) bookmark = co_await services.bookmark(*folder);
  co_return std::make_pair(*folder, bookmark);
}

}  // namespace

// The returned function is no coroutine itself; it passes its captures as values to one. The
// dialog can therefore discard the function while the folder is still being chosen.
decltype(ScheduleQuestion::chooseTarget) VaultLifecycleController::targetChooser() {
  return [weak = weak_from_this(), services = services_] { return chooseScheduleTarget(weak, services); };
}

// Gives object ids a readable label: the title if the graph knows a non-empty one, otherwise the
// first eight characters, so "3f2a91c0-77de" becomes "3f2a91c0". A null graph is allowed and leads
// to the short form for every id. The function shares ownership of the graph.
std::function<std::string(const std::string&)> VaultLifecycleController::labelsOf(
    std::shared_ptr<const vardle::VaultGraph> graph) {
  return [graph = std::move(graph)](const std::string& id) -> std::string {
    if (graph) {
      if (const auto summary = graph->summary(id); summary && summary->title && !summary->title->empty())
        return *summary->title;
    }
    return id.substr(0, 8);
  };
}

AsyncResult<void> VaultLifecycleController::editBackupSchedule() { return scheduleSteps(); }

AsyncResult<void> VaultLifecycleController::scheduleSteps() {
  const auto self = shared_from_this();
  const auto session = host_ ? host_->session() : nullptr;
  if (!session || !session->contents().graph || !services_.editSchedule) co_return;
  const std::string local = services_.localState(session->contents().graph->vaultId(), session->directory());
  ScheduleQuestion question{device::BackupSchedule::load(local).settings(), {}};
  question.chooseTarget = targetChooser();
  const ScheduleAnswer answer = co_await services_.editSchedule(question);
  if (answer.kind == ScheduleAnswer::Kind::cancel || !shown()) co_return;
  try {
    // Saved before the choice to back up now is followed, because scheduledSteps loads the
    // schedule again and would otherwise use the former target. If saving fails, no backup starts.
    device::BackupSchedule(answer.settings).save(local);
  } catch (...) {
    status(l10n::tr(texts::kSettingNotSaved, {host_->describeError(std::current_exception())}));
    co_return;
  }
  if (answer.kind == ScheduleAnswer::Kind::backupNow) {
    co_await scheduledSteps(true);
    co_return;
  }
  status(l10n::tr(answer.settings.enabled ? texts::kScheduleSaved : texts::kScheduleOff));
}

// --- Integrity ----------------------------------------------------------------------

AsyncResult<void> VaultLifecycleController::checkRecentIntegrity(const device::RecentVault& entry) {
  return integritySteps(entry.path());
}

AsyncResult<void> VaultLifecycleController::checkOpenIntegrity() {
  const auto root = openRoot();
  if (!root) return AsyncResult<void>::completed();
  return integritySteps(*root);
}

// Checks the vault in a folder and offers what can be done about the result. The folder need not
// be the open vault; conflicts and repairs are offered just for the open one, because they work on
// its session. A check that throws is shown as unreadable, without details.
AsyncResult<void> VaultLifecycleController::integritySteps(std::string folder) {
  const auto self = shared_from_this();
  if (!host_ || !services_.checkIntegrity) co_return;
  status(l10n::tr(texts::kIntegrityRunning));
  std::optional<IntegrityReport> report;
  try {
    report = co_await services_.checkIntegrity(folder);
  } catch (...) {
  }
  if (!shown()) co_return;
  if (!report) {
    status(l10n::tr(texts::kIntegrityUnreadable));
    co_return;
  }
  status(l10n::tr(report->intact() ? texts::kIntegrityIntact : texts::kIntegrityProblems));
  const auto session = host_->session();
  const auto root = openRoot();
  // Compared through resolved paths, and after the check, since the open vault can have changed
  // while it ran. A folder that cannot be resolved counts as not open.
  const bool isOpen =
      root && services_.realPath(folder) && services_.realPath(folder) == services_.realPath(*root);
  const auto graph = isOpen && session ? session->contents().graph : nullptr;
  IntegrityQuestion question{*report, {}, false, false};
  question.label = labelsOf(graph);
  question.offerConflicts = isOpen && !report->conflictedObjectIds().empty();
  // Stale copies first, then the ones edited outside the app: each blocks
  // saving its entry, and the rewrite keeps what an edited one held.
  std::vector<std::string> repairIds = report->staleCopyObjectIds();
  repairIds.insert(repairIds.end(), report->editedCopyObjectIds().begin(),
                   report->editedCopyObjectIds().end());
  // A repair writes into the vault, so it needs a writer, supported features, no blocking files
  // and an idle host. It also needs a place for the contents of edited copies, hence the test for
  // mirrorEditBackups, which is called right after.
  question.offerRepair = isOpen && !repairIds.empty() && session && session->writer() && !host_->busy() &&
                         graph && graph->unsupportedFeatures().empty() && !vaultFilesBlockWrites() &&
                         services_.mirrorEditBackups;
  if (question.offerRepair) question.keptCopiesFolder = services_.mirrorEditBackups(graph->vaultId());
  // Restoring goes to a new folder, so it can be offered for a vault that is not open as well.
  // Damaged assets are enough to offer it, even without other issues.
  question.offerRestore = (!report->issues().empty() || report->assetsDamaged() > 0) && !host_->busy();
  const auto choice = co_await services_.showIntegrity(question);
  if (!choice || !shown()) co_return;
  if (*choice == "conflicts") host_->runCommand("navigation.section2");
  if (*choice == "restore") co_await restoreVault();
  if (*choice == "repair") co_await repairSteps(std::move(repairIds), question.keptCopiesFolder);
}

// Rewrites the copies of the given objects and reloads. The conditions are tested again because
// the user may have left the result open for a while and other work may have begun.
AsyncResult<void> VaultLifecycleController::repairSteps(std::vector<std::string> staleIds,
                                                        std::string keptCopies) {
  const auto self = shared_from_this();
  const auto session = host_->session();
  if (!session || !session->writer() || !services_.repairMirrors || host_->busy()) co_return;
  const auto operation = host_->beginOperation();
  std::exception_ptr failure;
  try {
    co_await services_.repairMirrors(session->writer(), staleIds, keptCopies);
    // True makes the reload publish even if the same graph comes back.
    co_await reloadSteps(true);
    status(l10n::tr(texts::kIntegrityRepaired, {static_cast<std::int64_t>(staleIds.size())}));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && shown()) status(l10n::tr(texts::kIntegrityRepairFailed, {host_->describeError(failure)}));
}

// --- Deep links ---------------------------------------------------------------------

AsyncResult<void> VaultLifecycleController::openDeepLink(const std::string& link) {
  vaultActionTaken_ = true;
  return openDeepLinkFrom(link, false);
}

// The link is a reference and is read before the first wait; everything after that uses the parsed
// copy. A link into the open vault opens its object directly, and any other leads to a question
// for the folder.
AsyncResult<void> VaultLifecycleController::openDeepLinkFrom(const std::string& link, bool fromReminder) {
  const auto self = shared_from_this();
  if (!host_) co_return;
  const auto parsed = vardle::bridge::VaultDeepLink::parse(link);
  if (!parsed) {
    log("deep_link", "invalid");
    status(l10n::tr(texts::kInvalidLink));
    co_return;
  }
  // A reminder names a vault that may be in the list of recent ones, so that one is opened without
  // asking for a folder. If it is not listed or does not open, the code below goes on as for any
  // other link.
  if (fromReminder && openVaultId() != parsed->vaultId() && !host_->busy()) {
    for (const auto& entry : recent_) {
      if (entry.vaultId() != parsed->vaultId()) continue;
      // The wait can replace recent_, after which the loop must not go on; the break right behind
      // it sees to that. The entry itself is copied for the call.
      co_await openRecentSteps(entry, false);
      break;
    }
  }
  if (!shown()) co_return;
  if (openVaultId() == parsed->vaultId()) {
    log("deep_link", "open_target");
    host_->openObject(parsed->objectId());
    co_return;
  }
  log("deep_link", "other_vault");
  co_await deepLinkIntoOtherVault(parsed->vaultId(), parsed->objectId());
}

// Lets the user point to the folder of the linked vault and opens it if the id is the right one.
// Nothing is locked or published before that comparison, so a wrong folder leaves the open vault
// untouched.
AsyncResult<void> VaultLifecycleController::deepLinkIntoOtherVault(std::string vaultId,
                                                                   std::string objectId) {
  const auto self = shared_from_this();
  if (host_->busy()) co_return;
  if (!co_await host_->saveAll() || !shown()) co_return;
  const auto folder = co_await services_.pickDirectory(std::string(texts::kLinkVaultTitle), std::nullopt);
  if (!folder || !shown()) co_return;
  LockPtr lock;
  bool failed = false;
  try {
    // The linked vault passes the same format gate as any other opening.
    const auto outcome = co_await services_.checkFormat(*folder);
    if (outcome != device::VaultFormatOutcome::open && outcome != device::VaultFormatOutcome::migrated)
      co_return;
    ContentsPtr contents = co_await services_.loadGraph(*folder, services_.graphCacheFor(*folder));
    if (!shown()) co_return;
    if (contents->graph->vaultId() != vaultId) {
      status(l10n::tr(texts::kNotLinkedVault));
      co_return;
    }
    const std::string local = services_.localState(vaultId, *folder);
    lock = services_.tryLock(local);
    if (!contents->graph->unsupportedFeatures().empty()) release(lock);
    WriterPtr writer = lock ? services_.openWriter(*folder, local) : nullptr;
    auto openedDocuments = co_await readOpenedDocuments(writer, *folder);
    if (!shown()) co_return;
    // The last false keeps activate from scheduling the last document, because the linked object
    // is to be shown instead.
    activate(Opened{*folder, contents, writer, lock, false, std::move(openedDocuments), false});
    lock.reset();
    if (shown()) host_->openObject(objectId);
  } catch (...) {
    failed = true;
  }
  if (!failed) co_return;
  release(lock);
  status(l10n::tr(texts::kLinkedVaultFailed));
}

// --- Reloads ------------------------------------------------------------------------

AsyncResult<void> VaultLifecycleController::reload(bool afterLocalSave) {
  return reloadSteps(afterLocalSave);
}

// Loads the graph of the open folder again and puts it on the session. It has no test for a busy
// host, which lets repairSteps and pruneSteps call it inside their own operation.
AsyncResult<void> VaultLifecycleController::reloadSteps(bool afterLocalSave) {
  const auto self = shared_from_this();
  const auto session = host_ ? host_->session() : nullptr;
  if (!session) co_return;
  const auto before = session->contents().graph;
  const auto started = services_.clock->now();
  ContentsPtr contents =
      co_await services_.loadGraph(session->directory(), services_.graphCacheFor(session->directory()));
  const auto answered = services_.clock->now();
  if (!shown()) co_return;
  // The session is read again after the load. Contents of a vault that has been closed or replaced
  // meanwhile are dropped, and otherwise they go onto the newest session object, so a change
  // published during the wait is kept.
  const auto current = host_->session();
  if (!current || current->directory() != session->directory()) co_return;
  // The same graph object means that nothing has changed, and publishing it would be wasted work.
  // After a local save the session is published regardless.
  if (!afterLocalSave && contents->graph == before) co_return;
  host_->publishSession(current->withContents(contents));
  if (vaultFilesBlockWrites()) status(l10n::tr(texts::kFilesBlockWrites));
  // Measured before lifecycleChanged, while the apply part below is measured after it. With 4 ms
  // to publish and 3 ms to notify, the entry reads apply7 and state4, so state is a part of apply.
  const auto published = elapsedSince(*services_.clock, answered);
  host_->lifecycleChanged();
  // Reminders refresh with the reminders subsystem; until then their stage takes no time.
  timing("reload_parts", "worker" + std::to_string(millisOf(answered - started)) + "_apply" +
                             std::to_string(millisOf(elapsedSince(*services_.clock, answered))) + "_state" +
                             std::to_string(millisOf(published)) + "_reminders0");
}

// Without the timing service nothing is written to the log either. The service gets one line, such
// as "reload_parts worker40_apply7_state4_reminders0", and the log gets the second half as its
// code.
void VaultLifecycleController::timing(const std::string& operation, const std::string& code) {
  if (!services_.timing) return;
  services_.timing(operation + " " + code);
  log(operation, "ok", code);
}

// Connects the change monitor to the controller through weak pointers, so the monitor does not
// keep it alive. When the controller is gone, the hooks report no vault, allow no scan and finish
// a reload at once.
device::ChangeMonitorHooks VaultLifecycleController::monitorHooks(
    std::function<std::string(const std::string&)> fingerprint, std::function<bool()> anyDirty) {
  std::weak_ptr<VaultLifecycleController> weak = weak_from_this();
  device::ChangeMonitorHooks hooks;
  hooks.fingerprint = std::move(fingerprint);
  hooks.currentVault = [weak]() -> std::optional<std::string> {
    const auto self = weak.lock();
    return self ? self->openRoot() : std::nullopt;
  };
  hooks.canScan = [weak, anyDirty = std::move(anyDirty)](bool requested) {
    const auto self = weak.lock();
    if (!self || !self->shown() || self->host_->busy()) return false;
    // A scan that the user asked for goes ahead with unsaved edits, since changedOutside saves
    // them before it reloads. A scan in the background waits until nothing is dirty.
    return requested || !anyDirty();
  };
  hooks.reload = [weak](bool requested) {
    const auto self = weak.lock();
    if (!self) return AsyncResult<void>::completed();
    return self->changedOutside(requested);
  };
  hooks.onResume = [weak] {
    // A failed reload leaves the vault as it was; the next scan tries again.
    if (const auto self = weak.lock()) self->resumeAndCheckReminders();
  };
  return hooks;
}

// Called when files have changed outside the app. Open documents are saved before the reload, and
// a failed save is thrown so that the monitor learns of it; a missing window ends the call
// quietly. The reload publishes just a changed graph, while the text for a requested scan appears
// in either case.
AsyncResult<void> VaultLifecycleController::changedOutside(bool requested) {
  const auto self = shared_from_this();
  if (!shown()) co_return;
  // A save that does not succeed leaves the vault as it is; the monitor
  // tries again at its next scan.
  if (!co_await host_->saveAll()) throw vardle::StateError("Open documents were not saved");
  if (!shown()) co_return;
  co_await reloadSteps(false);
  if (requested) status(l10n::tr(texts::kRescanned));
}

// Unlike changedOutside, a failed save ends this quietly. The vault is checked before and after
// the save because it can be closed during the wait. resumeFollowUp_ runs after the reload, so it
// sees the fresh contents, and an exception from the reload skips it.
AsyncResult<void> VaultLifecycleController::resumeAndCheckReminders() {
  const auto self = shared_from_this();
  if (!shown() || !openRoot()) co_return;
  if (!co_await host_->saveAll()) co_return;
  if (!shown() || !openRoot()) co_return;
  co_await reloadSteps(false);
  if (resumeFollowUp_) resumeFollowUp_();
}

void VaultLifecycleController::applicationStateChanged(device::AppLifecycleState state) {
  if (monitor_) monitor_->didChangeAppLifecycleState(state);
}

AsyncResult<void> VaultLifecycleController::scanExternalChanges() {
  const auto self = shared_from_this();
  if (!monitor_) co_return;
  std::exception_ptr failure;
  try {
    // True marks the scan as requested by the user. That value comes back through the hooks and
    // decides there about unsaved edits and the closing text.
    co_await monitor_->scan(true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) status(l10n::tr(texts::kRescanFailed, {host_->describeError(failure)}));
}

void VaultLifecycleController::startExternalChanges() {
  if (monitor_) monitor_->start();
}

void VaultLifecycleController::stopExternalChanges() {
  if (monitor_) monitor_->dispose();
}

// --- Incomplete vaults ----------------------------------------------------------------

bool VaultLifecycleController::vaultFilesBlockWrites() const {
  // Without a session or a graph the answer is false, which does not mean that writing is
  // possible; callers test for the session and its writer separately.
  const auto session = host_ ? host_->session() : nullptr;
  if (!session) return false;
  const auto& graph = session->contents().graph;
  if (!graph) return false;
  if (!graph->issues().empty()) return true;
  if (!graph->unresolved().empty()) return true;
  if (!openDocument_) return false;
  // One head is the normal case. Two heads of the open document block writing, and so does none.
  // Other documents are not looked at here.
  return graph->heads(*openDocument_).size() != 1;
}

// The new set replaces the former one as a whole. An equal set ends the call without telling the
// host, so repeated scans with the same result cause no updates.
void VaultLifecycleController::setPlaceholderPaths(std::set<std::string> paths) {
  if (paths == placeholders_) return;
  placeholders_ = std::move(paths);
  if (host_) host_->lifecycleChanged();
}

// Builds the notice from what is missing. Three unresolved changes and two unreadable files are
// joined with a dot into one sentence about staying read-only; four placeholders add a second
// sentence after a space. Placeholders alone give just that second one, as they do not block
// writing. With nothing missing the text is empty.
std::string VaultLifecycleController::incompleteVaultText() const {
  const auto session = host_ ? host_->session() : nullptr;
  if (!session || !session->contents().graph) return {};
  const auto& graph = *session->contents().graph;
  std::vector<std::string> sentences;
  std::string parts;
  if (!graph.unresolved().empty())
    parts = l10n::tr(texts::kPendingChanges, {static_cast<std::int64_t>(graph.unresolved().size())});
  if (!graph.issues().empty()) {
    if (!parts.empty()) parts += " · ";
    parts += l10n::tr(texts::kUnreadableFiles, {static_cast<std::int64_t>(graph.issues().size())});
  }
  std::string text;
  if (!parts.empty()) text = l10n::tr(texts::kStaysReadOnly, {parts});
  if (!placeholders_.empty()) {
    if (!text.empty()) text += " ";
    text += l10n::tr(texts::kOnlineOnly, {static_cast<std::int64_t>(placeholders_.size())});
  }
  return text;
}

AsyncResult<void> VaultLifecycleController::explainIncompleteVault() {
  if (!services_.showText) return AsyncResult<void>::completed();
  return services_.showText(l10n::tr(texts::kExplainTitle), l10n::tr(texts::kExplainText));
}

// --- Recent vaults ----------------------------------------------------------------------

void VaultLifecycleController::replaceRecent(std::vector<device::RecentVault> entries) {
  // Without a window the new list is dropped here; what the store holds is not affected.
  if (!shown()) return;
  recent_ = std::move(entries);
  host_->lifecycleChanged();
}

AsyncResult<void> VaultLifecycleController::loadRecentVaults() {
  try {
    replaceRecent(recentUpdates_.store().load());
  } catch (...) {
    // The list stays as it was.
  }
  return AsyncResult<void>::completed();
}

// activate calls this without waiting, and its references may be gone when the coroutine
// continues. Both strings are therefore copied before the first co_await and used in that form
// from then on.
AsyncResult<void> VaultLifecycleController::rememberVault(const std::string& folder,
                                                          const std::string& vaultId) {
  const auto self = shared_from_this();
  const std::string opened = folder;
  const std::string id = vaultId;
  try {
    const auto now = services_.clock->wallNow();
    std::optional<std::string> bookmark;
    if (services_.bookmark) bookmark = co_await services_.bookmark(opened);
    // The file is read and rewritten durably off this thread; the list
    // shows once it is written. What waits for that holds the controller
    // weakly, so that an answer a closed loop drops takes nothing with it.
    const auto remembered = recentUpdates_.rememberOpened(opened, id, folderName(opened), now, bookmark);
    // The callback runs later, outside the try block around it. Since get() throws if the write
    // failed, it needs a handler of its own.
    remembered.whenReady([weak = weak_from_this(), remembered] {
      const auto controller = weak.lock();
      if (!controller) return;
      try {
        controller->replaceRecent(remembered.get());
      } catch (...) {
        // Remembering is a courtesy: the vault stays open, the list as it was.
      }
    });
  } catch (...) {
    // Remembering is a courtesy: the vault stays open, the list as it was.
  }
}

AsyncResult<void> VaultLifecycleController::openRecent(const device::RecentVault& entry, bool atStartup) {
  return openRecentSteps(entry, atStartup);
}

// The entry is a copy, because the list it came from can be replaced while this waits. openSteps
// reports its own failures, so the handler here is for what goes wrong before it, such as a save
// that throws.
AsyncResult<void> VaultLifecycleController::openRecentSteps(device::RecentVault entry, bool atStartup) {
  const auto self = shared_from_this();
  if (!host_ || host_->busy()) co_return;
  vaultActionTaken_ = true;
  const auto operation = host_->beginOperation();
  if (atStartup) status(l10n::tr(texts::kOpeningLast));
  std::exception_ptr failure;
  try {
    if (!co_await host_->saveAll() || !shown()) co_return;
    const std::string folder = entry.path();
    if (!services_.directoryExists(folder)) {
      status(l10n::tr(texts::kRecentMissing));
      co_return;
    }
    // The remembered id goes along, so a different vault that now lies in this folder is refused.
    co_await openSteps(folder, entry.vaultId());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && shown()) status(l10n::tr(texts::kOpenFailed, {host_->describeError(failure)}));
  // The last document opens while the opening still marks the window busy,
  // so no opening of the user's own comes between.
  if (!failure) co_await reopenLastDocument();
}

AsyncResult<void> VaultLifecycleController::forgetRecent(const device::RecentVault& entry) {
  return forgetSteps(entry);
}

AsyncResult<void> VaultLifecycleController::forgetSteps(device::RecentVault entry) {
  const auto self = shared_from_this();
  const LifecycleServices::Confirmation question{l10n::tr(texts::kForgetTitle),
                                                 l10n::tr(texts::kForgetText, {entry.displayName()}),
                                                 l10n::tr(texts::kCancel), l10n::tr(texts::kForgetConfirm)};
  const bool yes = co_await services_.confirm(question);
  if (!yes) co_return;
  // No test of shown() is needed after these waits, because replaceRecent makes it.
  replaceRecent(co_await recentUpdates_.forget(entry));
}

AsyncResult<void> VaultLifecycleController::remapRecent(const device::RecentVault& entry) {
  return remapSteps(entry);
}

// Points an entry to the folder where its vault lies now. The id in the chosen folder must match
// the entry's, so an entry cannot be turned into one for another vault. A folder whose id cannot
// be read is treated like one without a vault.
AsyncResult<void> VaultLifecycleController::remapSteps(device::RecentVault entry) {
  const auto self = shared_from_this();
  const auto folder = co_await services_.pickDirectory(std::string(texts::kRemapTitle), std::nullopt);
  if (!folder || !shown()) co_return;
  std::optional<std::string> vaultId;
  try {
    vaultId = co_await services_.readVaultId(*folder);
  } catch (...) {
  }
  if (!vaultId) {
    status(l10n::tr(texts::kNotReadableVault));
    co_return;
  }
  if (*vaultId != entry.vaultId()) {
    status(l10n::tr(texts::kRemapOtherVault));
    co_return;
  }
  std::optional<std::string> bookmark;
  if (services_.bookmark) bookmark = co_await services_.bookmark(*folder);
  device::RecentVault::Changes changes;
  changes.path = *folder;
  if (bookmark) changes.bookmark = bookmark;
  replaceRecent(co_await recentUpdates_.replace(entry, entry.copyWith(changes)));
  status(l10n::tr(texts::kRemapped));
}

AsyncResult<void> VaultLifecycleController::renameRecent(const device::RecentVault& entry) {
  return renameSteps(entry);
}

AsyncResult<void> VaultLifecycleController::renameSteps(device::RecentVault entry) {
  const auto self = shared_from_this();
  const LifecycleServices::NameQuestion question{l10n::tr(texts::kRenameTitle), entry.displayName(),
                                                 l10n::tr(texts::kRename), "recent-vault-name",
                                                 l10n::tr(texts::kRenameHelp)};
  const auto answer = co_await services_.askName(question);
  if (!answer) co_return;
  // Blanks and line ends around the name are cut off. In "  Work " the first other character is at
  // 2 and the last at 5, so four characters are taken and "Work" remains. A name of blanks alone
  // is treated like a cancelled question, and an unchanged one causes no write.
  const auto begin = answer->find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) co_return;
  const auto end = answer->find_last_not_of(" \t\r\n");
  const std::string name = answer->substr(begin, end - begin + 1);
  if (name == entry.displayName()) co_return;
  device::RecentVault::Changes changes;
  changes.displayName = name;
  replaceRecent(co_await recentUpdates_.replace(entry, entry.copyWith(changes)));
}

void VaultLifecycleController::revealRecent(const device::RecentVault& entry) {
  try {
    services_.reveal(entry.path());
  } catch (...) {
    status(l10n::tr(texts::kRevealFailed));
  }
}

// --- First run and notices ---------------------------------------------------------------

AsyncResult<void> VaultLifecycleController::offerFirstRunGuide() {
  // Either file shows that the app has been used before, so no guide is offered. If the check
  // itself fails, the guide is left out as well, so an unreadable folder does not bring it up at
  // every start.
  try {
    if (std::filesystem::exists(files_.gettingStartedSeen)) return AsyncResult<void>::completed();
    if (std::filesystem::exists(files_.preferences)) return AsyncResult<void>::completed();
  } catch (...) {
    return AsyncResult<void>::completed();
  }
  // A vault may have been opened, or the choice of one begun, before this point; the guide would
  // then get in the way.
  if (shown() && !vaultActionTaken_ && !host_->session()) {
    offerGuide_ = true;
    host_->lifecycleChanged();
  }
  return AsyncResult<void>::completed();
}

AsyncResult<void> VaultLifecycleController::chooseGettingStarted(bool start) {
  const auto self = shared_from_this();
  if (!offerGuide_) co_return;
  // Cleared before anything is written, so a second choice does nothing and the offer disappears
  // even if the file below cannot be created.
  offerGuide_ = false;
  if (host_) host_->lifecycleChanged();
  try {
    const std::filesystem::path file(files_.gettingStartedSeen);
    std::filesystem::create_directories(file.parent_path());
    // Append mode creates the file if it is missing and leaves an existing one as it is. Its
    // content does not matter, because offerFirstRunGuide tests just for its existence.
    std::FILE* created = std::fopen(file.c_str(), "a");
    if (!created) throw vardle::FileSystemError("Cannot create file", file.string(), errno);
    std::fclose(created);
  } catch (...) {
    status(l10n::tr(texts::kSettingNotSaved, {host_->describeError(std::current_exception())}));
  }
  if (start && shown()) co_await showGettingStarted();
}

AsyncResult<void> VaultLifecycleController::showGettingStarted() { return showGettingStartedSteps(); }

// Offers what can be done right now. Without a vault that is creating one and the shortcuts; with
// a writable vault it is a note, a task, search and shortcuts; with a read-only vault search and
// shortcuts remain. While the host is busy, creating is left out in both cases.
GuideOffer VaultLifecycleController::guideOffer() const {
  const auto session = host_ ? host_->session() : nullptr;
  const bool busy = host_ && host_->busy();
  GuideOffer offer{session ? "notes" : "vault", {}};
  if (!session && !busy) offer.actions.emplace_back("vault", l10n::tr(texts::kGuideCreateVault));
  if (session && !busy && session->writer() && !vaultFilesBlockWrites()) {
    offer.actions.emplace_back("notes", l10n::tr(texts::kGuideNewNote));
    offer.actions.emplace_back("tasks", l10n::tr(texts::kGuideNewTask));
  }
  if (session) offer.actions.emplace_back("search", l10n::tr(texts::kGuideSearch));
  offer.actions.emplace_back("capture", l10n::tr(texts::kGuideShortcuts));
  return offer;
}

AsyncResult<void> VaultLifecycleController::showGettingStartedSteps() {
  const auto self = shared_from_this();
  if (!services_.showGettingStarted || !host_) co_return;
  const auto topic = co_await services_.showGettingStarted(guideOffer());
  // The names compared below are the ones that guideOffer gives to its actions, so both methods
  // have to change together. An unknown name does nothing.
  if (!topic || !shown()) co_return;
  if (*topic == "vault") co_await createSteps();
  if (*topic == "notes") host_->runCommand("document.create");
  if (*topic == "tasks") host_->runCommand("task.createInbox");
  if (*topic == "search") host_->runCommand("search.global");
  if (*topic == "capture") host_->runCommand("settings.shortcuts");
}

AsyncResult<void> VaultLifecycleController::showPrivacyNotice() {
  if (!services_.showText) return AsyncResult<void>::completed();
  return services_.showText(l10n::tr(texts::kPrivacyTitle), l10n::tr(texts::kPrivacyText));
}

AsyncResult<void> VaultLifecycleController::runBench(const std::string& mode) { return benchSteps(mode); }

// A pause that does not block the thread. The callback holds a copy of the promise, which
// completes the result returned here when the timer fires.
AsyncResult<void> VaultLifecycleController::after(std::chrono::milliseconds delay) {
  device::AsyncPromise<void> promise;
  ui::timeSource().startSingleShot(delay, [promise]() mutable { promise.complete(); });
  return promise.result();
}

// Bench mode: waits while the window exists until a vault with documents is
// open and nothing is busy, then reports "VD_BENCH ready" for a bench copy;
// any other vault gets "VD_BENCH error not-a-bench-vault" and is left alone.
// Any mode but "start" then measures (bench_run.h).
AsyncResult<void> VaultLifecycleController::benchSteps(std::string mode) {
  const auto self = shared_from_this();
  constexpr std::chrono::milliseconds kBenchPoll{5};
  const auto ready = [this] {
    const auto session = host_ ? host_->session() : nullptr;
    return session && session->contents().graph && !host_->busy() &&
           !session->contents().graph->currentDocumentHeads().keys().empty();
  };
  while (shown() && !ready())
    co_await after(kBenchPoll);
  if (!shown() || !services_.benchLine) co_return;
  // The loop above ends with a shown window just when ready() was true, and no wait has come
  // since, so the session is certain to exist here.
  const std::string folder = host_->session()->directory();
  if (!services_.benchVault || !services_.benchVault(folder)) {
    services_.benchLine("VD_BENCH error not-a-bench-vault");
    co_return;
  }
  // If there is a bench, the ready line waits for its frame, so a reader of the output does not
  // start timing before that.
  if (bench_) co_await bench_->frameDone();
  if (!shown()) co_return;
  services_.benchLine("VD_BENCH ready");
  if (mode == "start" || !bench_) co_return;
  co_await runBenchMeasures(std::move(mode), *bench_, services_.benchLine);
}

// --- Storage upkeep

AsyncResult<void> VaultLifecycleController::prunePackedHistory() { return pruneSteps(); }

// Moves through save, question and folder before it begins the operation, so the host is not
// marked busy while the user is still deciding. The history is removed together with a backup, for
// which the target folder is needed.
AsyncResult<void> VaultLifecycleController::pruneSteps() {
  const auto self = shared_from_this();
  const auto session = host_ ? host_->session() : nullptr;
  if (!session || !session->writer() || host_->busy() || vaultFilesBlockWrites()) co_return;
  const WriterPtr writer = session->writer();
  const std::string folder = session->directory();
  if (!co_await host_->saveAll() || !shown()) co_return;
  LifecycleServices::Confirmation question;
  question.title = l10n::tr(texts::kPruneTitle);
  question.text = l10n::tr(texts::kPruneText);
  question.cancelLabel = l10n::tr(texts::kCancel);
  question.confirmLabel = l10n::tr(texts::kPruneConfirm);
  question.key = std::string("prune");
  question.confirmKey = std::string("prune-confirm");
  const bool confirmed = co_await services_.confirm(question);
  if (!confirmed || !shown()) co_return;
  const auto target = co_await services_.pickDirectory(l10n::tr(texts::kPruneTarget), std::nullopt);
  if (!target || !shown()) co_return;
  const std::string backupFolder = backupFolderIn(*target);
  const auto operation = host_->beginOperation();
  std::exception_ptr failure;
  try {
    // The ledger entry has the kind "backup". After an interruption it is therefore offered as an
    // ordinary backup of this vault into the same parent folder, and the pruning itself is not
    // repeated.
    const std::int64_t removed = co_await withJob<std::int64_t>(
        "backup", folder, *target,
        [this, writer, backupFolder] { return services_.prunePacked(writer, backupFolder); });
    co_await reload();
    status(removed == 0 ? l10n::tr(texts::kNothingPruned)
                        : l10n::tr(texts::kPruned, {std::to_string(removed), folderName(backupFolder)}));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && shown()) status(l10n::tr(texts::kPruneFailed, {host_->describeError(failure)}));
}

AsyncResult<void> VaultLifecycleController::compactHistory() { return compactSteps(); }

// Backs up the vault, then writes a compacted one to a new folder and offers to open it. The open
// session stays as it is until the user agrees to the new vault. Cancelling a folder choice ends
// the work without an error, and a backup made by then is kept.
AsyncResult<void> VaultLifecycleController::compactSteps() {
  const auto self = shared_from_this();
  const auto session = host_ ? host_->session() : nullptr;
  if (!session || !session->writer() || host_->busy() || vaultFilesBlockWrites()) co_return;
  const std::string folder = session->directory();
  LifecycleServices::Confirmation question;
  question.title = l10n::tr(texts::kCompactTitle);
  question.text = l10n::tr(texts::kCompactText);
  question.cancelLabel = l10n::tr(texts::kCancel);
  question.confirmLabel = l10n::tr(texts::kCompactStart);
  question.key = std::string("compact");
  question.confirmKey = std::string("compact-start");
  const bool confirmed = co_await services_.confirm(question);
  if (!confirmed || !shown()) co_return;
  if (!co_await host_->saveAll() || !shown()) co_return;
  // Not const, unlike in the other steps, because it is released by hand before the new vault is
  // opened.
  auto operation = host_->beginOperation();
  // Both outlive the try block: scratch so that the folder can be removed after a failure too,
  // openNew so that the opening can wait until the cleanup is done.
  std::optional<std::string> scratch;
  std::optional<std::string> openNew;
  std::exception_ptr failure;
  try {
    const auto target = co_await services_.pickDirectory(l10n::tr(texts::kCompactBackupTarget), std::nullopt);
    if (target && shown()) {
      // One suffix serves all three folders, which shows that they belong together:
      // "Qavro-Sicherung-3f2a91c0" is the backup made for "Qavro-kompakt-3f2a91c0".
      const std::string suffix = services_.newId().substr(0, 8);
      status(l10n::tr(texts::kBackupChecking));
      const std::string backupFolder =
          (std::filesystem::path(*target) / ("Qavro-Sicherung-" + suffix)).string();
      co_await cancellable<std::string>([this, folder, backupFolder](const vardle::CancelToken& cancel) {
        return services_.backup(folder, backupFolder, cancel);
      });
      // If the window has closed during the backup, no dialog is opened and the empty result takes
      // the same way out as a cancelled one.
      const auto place = shown()
                             ? co_await services_.pickDirectory(l10n::tr(texts::kCompactPlace), std::nullopt)
                             : std::optional<std::string>();
      if (!place) {
        status(l10n::tr(texts::kCompactNoPlace));
      } else {
        const std::string newVault = (std::filesystem::path(*place) / ("Qavro-kompakt-" + suffix)).string();
        scratch = services_.scratchFolder("compaction", suffix);
        status(l10n::tr(texts::kCompactChecking));
        const auto result = co_await cancellable<vardle::vault_storage::CompactionResult>(
            [this, folder, newVault, scratch = *scratch](const vardle::CancelToken& cancel) {
              return services_.compact(folder, newVault, scratch, cancel);
            });
        log("compact_vault", "ok");
        if (shown()) {
          LifecycleServices::Confirmation question;
          question.title = l10n::tr(texts::kCompactDoneTitle);
          question.text = l10n::tr(texts::kCompactDoneText,
                                   {std::to_string(result.objects), std::to_string(result.assets)});
          question.cancelLabel = l10n::tr(texts::kCompactLater);
          question.confirmLabel = l10n::tr(texts::kCompactOpen);
          question.key = std::string("compact-done");
          question.confirmKey = std::string("compact-open");
          const bool open = co_await services_.confirm(question);
          // Just noted here. Opening at this point would run inside the operation and before the
          // scratch folder is removed.
          if (open) openNew = newVault;
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log("compact_vault", "failed");
    bool conflicts = false;
    try {
      std::rethrow_exception(failure);
    } catch (const vardle::FormatError& error) {
      // Unresolved conflicts are recognised by the exact message, so the thrown text and
      // kResolveConflictsFirst must stay the same. They get a status of their own, because the
      // user can do something about them; other failures show their description.
      conflicts = std::string(error.what()) == texts::kResolveConflictsFirst;
    } catch (...) {
    }
    status(conflicts ? l10n::tr(texts::kCompactConflicts)
                     : l10n::tr(texts::kCompactFailed, {host_->describeError(failure)}));
  }
  if (scratch) {
    std::error_code ignored;
    // The form with an error code does not throw for file system errors. A scratch folder that
    // cannot be removed therefore changes neither the result nor the status already shown.
    std::filesystem::remove_all(*scratch, ignored);
  }
  // Ends the busy state of the compaction, so the opening of the new vault and of its last
  // document does not run under it.
  operation.reset();
  if (openNew && shown()) co_await openVaultAt(*openNew);
}

}  // namespace qavro::lifecycle
