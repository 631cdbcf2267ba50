#pragma once

// When the application packs the loose transactions of an open vault: 30 s
// after the last save (every save starts the wait again), and 300 s after an
// attempt that failed or wrote a pack (a pack takes 1,024 files at most, so
// more may be waiting). An attempt that found too little to pack waits for the
// next save. A failed attempt is reported as skipped and changes nothing
// else.
//
// The schedule keeps no timer of its own: its owner asks `due` (or calls
// `runIfDue`) when its own timer fires, at `nextAttempt`. Time is the steady
// time of the injected clock.
//
// Threads: belongs to the thread of its owner; `pack` runs on that thread
// (it typically hands a copy of the writer to a one-shot worker and waits).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vardle_worker/clock.h"

namespace vardle {

class PackingSchedule {
 public:
  static constexpr std::chrono::seconds kAfterSave{30};
  static constexpr std::chrono::seconds kRetry{300};

  enum class Outcome { notDue, packed, nothingToPack, skipped };

  // The system clock when `clock` is null.
  explicit PackingSchedule(std::shared_ptr<const worker::Clock> clock = worker::systemClock());

  // A save was committed: the next attempt is 30 s from now.
  void saved();

  // When the next attempt is due; nullopt while nothing is scheduled.
  std::optional<worker::TimePoint> nextAttempt() const { return next_; }
  bool due() const;

  // Runs `pack` (which returns the written pack file, or nothing when there
  // was too little to pack) when an attempt is due, and schedules the next
  // one by its outcome. A failure (any std::exception) is passed to the
  // skipped handler with its message and does not propagate.
  Outcome runIfDue(const std::function<std::optional<std::string>()>& pack);

  // Called with the failure's message when an attempt is skipped; the
  // application logs it as operation "pack" with outcome "skipped".
  void onSkipped(std::function<void(const std::string& message)> handler) { skipped_ = std::move(handler); }

 private:
  std::shared_ptr<const worker::Clock> clock_;
  std::optional<worker::TimePoint> next_;
  std::function<void(const std::string&)> skipped_;
};

}  // namespace vardle
