#pragma once

// The operation log: a small local record of what the application did and
// how it went, for diagnosing problems without ever recording content.
//
// Each record is one line of compact JSON in `logs/app.log`, with the keys
// `at`, `version`, `operation`, `outcome`, and when given `code`, `ms` and
// `ids`. Every free text passes the redaction rule: names, outcomes, codes and
// id keys must be tokens (1 to 64 ASCII letters, digits, "_", "." or "-"),
// id values lower-case UUIDs; anything else is written as "redacted". So a
// line carries no document text, title, path or user name.
//
// The file rotates at 262,144 bytes into `app.1.log` and `app.2.log`; there
// are never more than three files. The size test comes before each append and
// a batch is never split.
//
// Threads: `record` may be called from any thread and never waits for the
// disk. One writer per log, run on the given executor, appends the lines in
// the order they were recorded; lines recorded while a batch is being written
// go together into the next append and share one completion. The log's state
// lives as long as a running writer needs it, even past the log object.
//
// Failures: when the executor refuses the writer (the program stopped its
// job threads), the waiting lines are dropped and their result fails with
// refusedWork() (executor.h). Write, size and rotation failures drop the
// batch, forget the known size (it is read again for the next batch) and are
// reported to no one; apart from a refusal, a record's completion never fails.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_device/device_clock.h"
#include "desktop_device/executor.h"
#include "vardle_domain/json.h"

namespace qavro::device {

inline constexpr std::string_view kAppVersion = "1.0.2";
inline constexpr std::uint64_t kLogRotationBytes = 262'144;
inline constexpr int kLogFileCount = 3;

// Id names and values of one record, in the order given.
using LogIds = std::vector<std::pair<std::string, std::string>>;

struct LogEvent {
  std::string operation;
  std::string outcome;
  std::optional<std::string> code;
  std::optional<std::chrono::microseconds> duration;
  LogIds ids;
};

// The line's object for `event` at `at`, redacted.
vardle::Json logEntry(const LogEvent& event, Instant at);

// Whether `text` may stand in a log line as it is.
bool isLogToken(std::string_view text) noexcept;

class DiagnosticLog {
 public:
  // Touches nothing on disk until the first line is written.
  DiagnosticLog(std::string logsFolder, std::shared_ptr<const vardle::worker::Clock> clock, Executor writer);
  ~DiagnosticLog();
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  // Queues the line and returns the completion of the batch holding it.
  AsyncResult<void> record(LogEvent event);

  // `logs/app.log`.
  std::string current() const;
  // The existing files among app.log, app.1.log, app.2.log, in that order.
  std::vector<std::string> files() const;

  // Copies the existing files into `<target>/Qavro-Diagnose-<digits of the
  // current UTC time>` (created; an existing one is reused; `target` must
  // exist) and returns that folder. Pending lines are not waited for.
  // Failures propagate as FileSystemError.
  std::string exportTo(const std::string& target) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Executor writer_;
};

}  // namespace qavro::device
