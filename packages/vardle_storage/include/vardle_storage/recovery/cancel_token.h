#pragma once

// Cancellation shared between workers and processes through two marker files:
// the token file "<name>.cancel", whose existence means "stop", and the busy
// marker "<name>.cancel.busy", which the user interface touches while the user
// is active so that background jobs pause briefly between steps. The contents
// of both files carry no meaning; only the token file's existence and the busy
// marker's modification time are read.
//
// Threads and processes: the two files are the only shared state; any number
// of tokens for the same path may be used at once without a lock. A token
// itself is a small value and may be copied to another worker.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vardle_storage/file_system/file_system.h"
#include "vardle_worker/clock.h"

namespace vardle {

class CancelToken {
 public:
  // A busy marker younger than this counts as fresh (a time in the future too).
  static constexpr std::int64_t kBusyFreshMicros = 2'000'000;

  // Where the token takes the time from (the clock's wall time, compared with
  // the marker's modification time) and which file system it uses (required);
  // an empty clock means the system clock.
  struct Sources {
    std::shared_ptr<const worker::Clock> clock;
    SharedFileSystem fileSystem;
  };

  // The job side: a token for the token file at `tokenFile`. Touches no file.
  CancelToken(std::string tokenFile, Sources sources);

  // The token whose file is "<directory>/<name>.cancel".
  static CancelToken inside(const std::string& directory, const std::string& name, Sources sources);

  const std::string& tokenFile() const noexcept { return tokenFile_; }
  // The token file's path followed by ".busy".
  std::string busyFile() const { return tokenFile_ + ".busy"; }

  // Writes "cancel" to the token file and flushes it; a token file that is
  // already there leaves the token cancelled. FileSystemError on any other
  // failure.
  void cancel() const;

  // Throws VaultError of kind `cancelled` while the token file exists.
  // File-system failures of the status call propagate.
  void throwIfCancelled() const;

  // Writes "busy" to the busy marker (through a fresh file renamed over it),
  // renewing its modification time. Every file-system failure is swallowed:
  // the marker is advisory.
  void markBusy() const;

  // True when the busy marker is a regular file modified less than 2 s before
  // now, or in the future; false when it is missing, not a regular file,
  // older, or on any file-system failure.
  bool isBusy() const;

  // Deletes the token file and the busy marker, each when it exists.
  // FileSystemError on a failing removal.
  void dispose() const;

 private:
  FileSystem& files() const;
  std::int64_t nowMicros() const;

  std::string tokenFile_;
  Sources sources_;
};

// The pause a job makes for the user: between units of work it checks the
// token, and once at least `interval` of work has passed since its last look
// it asks whether the user is busy; when so it waits `interval` before going
// on. Then it restarts its stopwatch.
//
// One yield belongs to one job and is used on that job's thread only.
class CancelYield {
 public:
  using Wait = std::function<void(std::chrono::microseconds)>;

  static constexpr std::chrono::microseconds kDefaultInterval{100'000};

  // The stopwatch runs on the steady time of `clock`. Empty `clock` and `wait`
  // mean the system clock and sleeping the thread. The stopwatch starts now.
  CancelYield(CancelToken token, std::chrono::microseconds interval = kDefaultInterval,
              std::shared_ptr<const worker::Clock> clock = worker::systemClock(), Wait wait = {});

  // Call before each unit of work: throws VaultError `cancelled` when the
  // token is cancelled, and pauses as above.
  void beforeStep();

 private:
  CancelToken token_;
  worker::Duration interval_;
  std::shared_ptr<const worker::Clock> clock_;
  Wait wait_;
  worker::TimePoint lastLook_;
};

}  // namespace vardle
