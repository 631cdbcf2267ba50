/*
 * Turns events into single-line JSON entries and appends them to a rotating log through one
 * background writer. record adds a line to a shared buffer and posts the writer only when none is
 * active; the writer takes the whole buffer as one batch, appends it and completes the promise
 * shared by that batch's callers. The mutex guards the buffer, promise and writing flag, but is
 * not held during file work. The writer shares ownership of the state, so it can finish after the
 * log object is gone.
 */
#include "desktop_device/diagnostic_log.h"

#include <mutex>

#include "device_files.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {

using vardle::Json;

namespace {

constexpr std::string_view kRedacted = "redacted";

std::string tokenOrRedacted(std::string_view text) {
  return std::string(isLogToken(text) ? text : kRedacted);
}

// Index 0 is the live `app.log`; 1 gives `app.1.log`, and higher numbers are older.
std::string logFile(const std::string& folder, int index) {
  return folder + (index == 0 ? "/app.log" : "/app." + std::to_string(index) + ".log");
}

}  // namespace

bool isLogToken(std::string_view text) noexcept {
  // Spaces and slashes fail the test below, so sentences and paths are replaced as a whole:
  // `save.ok` passes, `/home/x` becomes `redacted`.
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-';
    if (!plain) return false;
  }
  return true;
}

Json logEntry(const LogEvent& event, Instant at) {
  vardle::JsonObject entry;
  entry.set("at", Json(vardle::iso8601::writeUtc(at)));
  entry.set("version", Json(std::string(kAppVersion)));
  entry.set("operation", Json(tokenOrRedacted(event.operation)));
  entry.set("outcome", Json(tokenOrRedacted(event.outcome)));
  if (event.code) entry.set("code", Json(tokenOrRedacted(*event.code)));
  if (event.duration) {
    // The cast cuts off any fraction: 1.9 ms is logged as 1.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*event.duration).count();
    entry.set("ms", Json(static_cast<long long>(ms)));
  }
  if (!event.ids.empty()) {
    vardle::JsonObject ids;
    for (const auto& [key, value] : event.ids)
      ids.set(tokenOrRedacted(key), Json(std::string(vardle::ids::isLowerUuid(value) ? value : kRedacted)));
    entry.set("ids", Json(std::move(ids)));
  }
  return Json(std::move(entry));
}

struct DiagnosticLog::State {
  std::string folder;
  std::shared_ptr<const vardle::worker::Clock> clock;

  std::mutex mutex;
  std::string pending;
  AsyncPromise<void> batchDone;
  bool writing = false;
  std::optional<std::uint64_t> knownSize;  // touched by the writer only

  // Moves the oldest file first, so each name is free before the next file takes it. At the first
  // rotation there is no `app.1.log` yet, hence the check.
  void rotate() {
    files::removeFile(logFile(folder, 2));
    if (files::exists(logFile(folder, 1))) files::rename(logFile(folder, 1), logFile(folder, 2));
    files::rename(logFile(folder, 0), logFile(folder, 1));
  }

  void append(const std::string& batch) {
    try {
      // Empty at the first batch and after a failure; then the folder is created again if needed
      // and the file measured.
      if (!knownSize) {
        files::createDirectories(folder);
        knownSize = files::fileSize(logFile(folder, 0)).value_or(0);
      }
      // Tested before the append, so a file one byte short of the limit still takes a whole batch
      // and is rotated at the next one.
      if (*knownSize >= kLogRotationBytes) {
        rotate();
        knownSize = 0;
      }
      files::append(logFile(folder, 0), batch);
      *knownSize += batch.size();
    } catch (...) {
      knownSize.reset();  // the batch is dropped; the next one measures again
    }
  }

  // The single writer: appends batches until nothing is pending.
  static void drain(const std::shared_ptr<State>& self) {
    for (;;) {
      std::string batch;
      AsyncPromise<void> done;
      {
        std::lock_guard lock(self->mutex);
        if (self->pending.empty()) {
          // Cleared under the same lock as the empty check. A concurrent record either has its
          // line seen by this loop or finds the flag false and starts a new writer.
          self->writing = false;
          return;
        }
        batch.swap(self->pending);
        // Exchanged together with the text, so the promise belongs to exactly these lines; later
        // lines get the fresh one.
        done = std::exchange(self->batchDone, AsyncPromise<void>());
      }
      self->append(batch);
      // Completes even when append dropped the batch, so completion means handled, not stored.
      done.complete();
    }
  }
};

DiagnosticLog::DiagnosticLog(std::string logsFolder, std::shared_ptr<const vardle::worker::Clock> clock,
                             Executor writer)
    : state_(std::make_shared<State>()), writer_(std::move(writer)) {
  state_->folder = std::move(logsFolder);
  state_->clock = std::move(clock);
}

DiagnosticLog::~DiagnosticLog() = default;

AsyncResult<void> DiagnosticLog::record(LogEvent event) {
  bool startWriter = false;
  AsyncResult<void> result = AsyncResult<void>::completed();
  {
    std::lock_guard lock(state_->mutex);
    // Timed under the lock, so the times in the file rise in line order.
    state_->pending += vardle::json_text::compact(logEntry(event, state_->clock->wallNow()));
    state_->pending += '\n';
    // Taken under the lock, before a running writer can exchange the promise for the next batch's.
    result = state_->batchDone.result();
    startWriter = !std::exchange(state_->writing, true);
  }
  // Posted after the lock is released, since drain takes the same mutex.
  if (startWriter && !writer_.post([state = state_] { State::drain(state); })) {
    // The writer refused (the program stopped its job threads): the waiting
    // lines are dropped and their callers learn it.
    AsyncPromise<void> refused;
    {
      std::lock_guard lock(state_->mutex);
      state_->pending.clear();
      state_->writing = false;
      refused = std::exchange(state_->batchDone, AsyncPromise<void>());
    }
    // Failed outside the lock, so a callback that records again does not run into a held mutex.
    refused.fail(refusedWork());
  }
  return result;
}

std::string DiagnosticLog::current() const { return logFile(state_->folder, 0); }

// Lists the live file first, then older ones, leaving out those not yet created.
std::vector<std::string> DiagnosticLog::files() const {
  std::vector<std::string> present;
  for (int i = 0; i < kLogFileCount; ++i) {
    std::string file = logFile(state_->folder, i);
    if (files::exists(file)) present.push_back(std::move(file));
  }
  return present;
}

std::string DiagnosticLog::exportTo(const std::string& target) const {
  std::string digits;
  // Keeps only the digits for the folder name: a time starting 2024-01-02T03:04:05 gives digits
  // starting 20240102030405.
  for (const char c : vardle::iso8601::writeUtc(state_->clock->wallNow()))
    if (c >= '0' && c <= '9') digits += c;
  const std::string folder = target + "/Qavro-Diagnose-" + digits;
  files::createDirectory(folder);
  for (const auto& file : files())
    files::copyFile(file, folder + file.substr(file.rfind('/')));
  return folder;
}

}  // namespace qavro::device
