#pragma once

// The two chores that keep an open vault's history small without the user:
//
//   packing    30 s after the last commit (every commit restarts the wait)
//              the loose transactions of the open vault are packed in a
//              worker. A failed attempt is logged as "pack"/"skipped" with
//              the failure's kind ("temporarilyUnavailable", ...) and tried
//              again 300 s plus 30 s later, but only while the writer it
//              used is still the open session's; a vault switch drops it.
//              After an attempt that did not fail, an unforced thinning run
//              follows.
//   thinning   120 s after a vault is activated, after a packing attempt,
//              and at once when the user asks (forced): this device's
//              acknowledgement is written and versions older than the
//              retention are reduced by the thinning service. An unforced
//              run happens at most once per local day and vault folder
//              (the key "YYYY-MM-DD|<folder>"); a forced one whenever no
//              run of this window is under way. Nothing starts while busy,
//              read-only, without a writer or graph, or when the window is
//              gone. The reply, with "at" (local time, ISO 8601) added, is
//              kept as the last result and logged as "history_thinning"
//              with outcome "ok" (or "error") and the status as code; a
//              "thinned" reply of the vault that is still open reloads it.
//              A reply that does not come within 10 minutes ends the run as
//              {"status": "error", "type": "crash"} (logged likewise); a late
//              reply is dropped.
//
// Neither chore shows anything. Timers run on the injected time source.
//
// Threads: user-interface thread only; the sources' asynchronous answers
// settle there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_device/diagnostic_log.h"
#include "desktop_lifecycle/lifecycle_services.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/time_source.h"
#include "vardle_domain/json.h"

namespace qavro::lifecycle {

inline constexpr std::chrono::milliseconds kPackDelay{30'000};
inline constexpr std::chrono::milliseconds kPackRetryDelay{300'000};
inline constexpr std::chrono::milliseconds kThinningStartDelay{120'000};
inline constexpr std::chrono::milliseconds kThinningReplyLimit{600'000};

// One thinning "run" request.
struct ThinningCall {
  std::string vaultPath;
  std::string localStatePath;  // the vault's per-device folder
  std::string replicaId;
  std::int64_t retentionDays = 0;  // 0 = off: only the acknowledgement
};

struct MaintenanceSources {
  // --- The window
  std::function<state::VaultSessionPtr()> session;  // null: no vault open
  std::function<bool()> shown;
  std::function<bool()> busy;
  // The open vault refuses writes (its files block them, or no writer).
  std::function<bool()> readOnly;
  std::function<void(const device::LogEvent& event)> log;
  // Reloads the open vault; its failures are ignored here.
  std::function<device::AsyncResult<void>()> reload;

  // --- Device and preferences
  std::function<std::string(const std::string& vaultId, const std::string& folder)> localState;
  std::function<std::int64_t()> retentionDays;
  // Local date-time now, ISO 8601 ("2026-12-19T18:30:00").
  std::function<std::string()> localNow;

  // --- Workers
  // Packs the writer's loose transactions; fails as the pack fails.
  std::function<device::AsyncResult<void>(const WriterPtr& writer)> pack;
  // Sends "run" to the thinning service and answers its reply map (a
  // failure of the request itself ends the run without result or log).
  std::function<device::AsyncResult<vardle::Json>(const ThinningCall& call)> thin;

  // Null: ui::timeSource().
  ui::TimeSource* timers = nullptr;
};

class BackgroundMaintenance final : public std::enable_shared_from_this<BackgroundMaintenance> {
 public:
  // Every source is required (ArgumentError "Maintenance needs <name>").
  static std::shared_ptr<BackgroundMaintenance> create(MaintenanceSources sources);
  ~BackgroundMaintenance();
  BackgroundMaintenance(const BackgroundMaintenance&) = delete;
  BackgroundMaintenance& operator=(const BackgroundMaintenance&) = delete;

  // (Re)arms packing of the open vault for 30 s; nothing without a writer,
  // when read-only or when the window is gone.
  void schedulePack();
  // Drops an armed pack timer.
  void cancelPacking();
  // Starts a thinning run when the rules above allow it.
  void maybeThinHistory(bool force = false);

  // A vault became the open one: packing stops, thinning starts in 120 s.
  void vaultActivated();
  // The vault closed or the window goes: every timer stops.
  void cancelTimers();

  bool packArmed() const { return packTimer_ != 0; }
  bool thinningRunning() const { return thinningRunning_; }
  // The last reply with "at" added; none before the first one.
  const std::optional<vardle::Json>& lastThinningResult() const { return lastResult_; }

 private:
  explicit BackgroundMaintenance(MaintenanceSources sources);
  ui::TimeSource& timers() const;
  WriterPtr openWriter() const;
  void packNow(WriterPtr writer);
  void packFailed(const WriterPtr& writer, const std::exception_ptr& failure);
  void thinningAnswered(std::uint64_t run, const std::string& folder, vardle::Json reply);
  void stop(ui::TimerId& timer);

  MaintenanceSources sources_;
  ui::TimerId packTimer_ = 0;
  ui::TimerId thinningStartTimer_ = 0;
  ui::TimerId replyLimitTimer_ = 0;
  bool thinningRunning_ = false;
  // Counts runs, so that a reply of a run that timed out is dropped.
  std::uint64_t thinningRun_ = 0;
  std::string lastKey_;
  std::optional<vardle::Json> lastResult_;
};

}  // namespace qavro::lifecycle
