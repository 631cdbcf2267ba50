#pragma once

// Stage timings of one long operation (a graph open, a commit): a line such
// as "graph_open list=3 fast=0 read=41" naming every stage with the whole
// milliseconds it took since the previous stage ended.
//
// The library never writes the line anywhere itself: it goes to the sink the
// caller injected, else to the process's timing sink when the program set
// one (the desktop application points it at its log), else nowhere.
//
// Threads: a timer belongs to the thread of its operation. The process sink
// is set once at start-up, before any operation runs.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_worker/clock.h"

namespace vardle::stage_timer {

using Sink = std::function<void(const std::string& line)>;

// `note="<text>"`: how a line carries a note (StageTimer::note), also for
// operations that write their stage entries themselves.
std::string noteEntry(std::string_view text);

// Where timing lines go when an operation names no sink of its own.
void setProcessSink(Sink sink);

class StageTimer {
 public:
  // A timer that measures nothing when `on` is false, on the steady time of
  // `clock` (the system clock when null).
  StageTimer(std::string label, bool on, std::shared_ptr<const worker::Clock> clock = worker::systemClock(),
             Sink sink = {});

  bool on() const noexcept { return on_; }
  // Ends the stage `name` now and starts the next one.
  void stageEnded(std::string_view name);
  // Adds `note="<text>"` to the line after the stages ended so far: what the
  // operation met that explains its time (a cache it could not use).
  void note(std::string_view text);
  // "<label> <stage>=<ms> ...".
  std::string line() const;
  // Hands the line to the sink (nothing when off or without a sink).
  void emit() const;

 private:
  std::string label_;
  bool on_;
  std::shared_ptr<const worker::Clock> clock_;
  Sink sink_;
  worker::TimePoint start_;
  std::vector<std::string> entries_;
};

}  // namespace vardle::stage_timer
