/*
 * Signals cancellation and activity through two marker files, so the two sides need to share no
 * more than a path. The existence of the token file means cancelled; a recently modified busy file
 * means that other work should go first. CancelYield polls both from a loop that calls beforeStep,
 * and dispose removes both files.
 */
#include "vardle_storage/recovery/cancel_token.h"

#include <cerrno>
#include <thread>

#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/vault_error.h"

namespace vardle {

CancelToken::CancelToken(std::string tokenFile, Sources sources)
    : tokenFile_(std::move(tokenFile)), sources_(std::move(sources)) {}

CancelToken CancelToken::inside(const std::string& directory, const std::string& name, Sources sources) {
  return CancelToken(directory + "/" + name + ".cancel", std::move(sources));
}

FileSystem& CancelToken::files() const { return *sources_.fileSystem; }

std::int64_t CancelToken::nowMicros() const {
  // Wall time, because isBusy compares it with the modification time of a file.
  return (sources_.clock ? sources_.clock : worker::systemClock())->wallNow().time_since_epoch().count();
}

void CancelToken::cancel() const {
  try {
    durable_file::writeNewFile(files(), tokenFile_, "cancel");
  } catch (const FileSystemError& error) {
    // Cancelling twice is cancelling once.
    if (error.osError() != EEXIST) throw;
  }
}

void CancelToken::throwIfCancelled() const {
  if (files().linkStatus(tokenFile_)) throw VaultError::cancelled();
}

void CancelToken::markBusy() const {
  const std::string busy = busyFile();
  // The fresh id keeps two markers written at once from sharing a temporary file. Renaming it over
  // the old marker renews the modification time that isBusy reads.
  const std::string temporary = busy + "." + ids::newVaultId() + ".tmp";
  try {
    FileSystem& fs = files();
    std::unique_ptr<NewFile> file = fs.createNew(temporary);
    file->write("busy");
    file->close();
    fs.renameReplacing(temporary, busy);
  } catch (const FileSystemError&) {
    try {
      files().remove(temporary);
    } catch (const FileSystemError&) {
      // The marker is advisory; nothing to report.
    }
  }
}

bool CancelToken::isBusy() const {
  try {
    const std::optional<EntryStatus> status = files().linkStatus(busyFile());
    if (!status || status->type != EntryType::regularFile) return false;
    return nowMicros() - status->modifiedMicros < kBusyFreshMicros;
  } catch (const FileSystemError&) {
    return false;
  }
}

void CancelToken::dispose() const {
  files().remove(tokenFile_);
  files().remove(busyFile());
}

// lastLook_ starts at construction, so the first look at the busy marker comes one interval later
// at the earliest.
CancelYield::CancelYield(CancelToken token, std::chrono::microseconds interval,
                         std::shared_ptr<const worker::Clock> clock, Wait wait)
    : token_(std::move(token)),
      interval_(interval),
      clock_(clock ? std::move(clock) : worker::systemClock()),
      wait_(wait ? std::move(wait)
                 : Wait([](std::chrono::microseconds pause) { std::this_thread::sleep_for(pause); })),
      lastLook_(clock_->now()) {}

void CancelYield::beforeStep() {
  token_.throwIfCancelled();
  // Cancellation is checked at each step, the marker once per interval. With 100 ms, steps at 30
  // and 60 skip it; one at 120 looks and, if busy, waits until about 220.
  if (clock_->now() - lastLook_ < interval_) return;
  if (token_.isBusy()) wait_(std::chrono::duration_cast<std::chrono::microseconds>(interval_));
  // Read again after the wait, so the pause does not count towards the next interval.
  lastLook_ = clock_->now();
}

}  // namespace vardle
