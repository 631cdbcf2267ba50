/*
 * Collects `name=milliseconds` entries and quoted notes behind a label and sends them as one line
 * to a sink. A timer that is off never reads its clock, records nothing and emits nothing.
 */
#include "vardle_storage/timing/stage_timer.h"

#include <utility>

namespace vardle::stage_timer {
namespace {

Sink& processSink() {
  static Sink sink;
  return sink;
}

}  // namespace

std::string noteEntry(std::string_view text) { return "note=\"" + std::string(text) + "\""; }

void setProcessSink(Sink sink) { processSink() = std::move(sink); }

StageTimer::StageTimer(std::string label, bool on, std::shared_ptr<const worker::Clock> clock, Sink sink)
    : label_(std::move(label)),
      on_(on),
      clock_(clock ? std::move(clock) : worker::systemClock()),
      sink_(std::move(sink)) {
  if (on_) start_ = clock_->now();
}

void StageTimer::stageEnded(std::string_view name) {
  if (!on_) return;
  const auto at = clock_->now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - start_).count();
  entries_.push_back(std::string(name) + "=" + std::to_string(elapsed));
  // Restarting here makes each entry cover its own stage: ends at 30 and 50 ms give 30 and 20.
  // Notes leave the start untouched.
  start_ = at;
}

void StageTimer::note(std::string_view text) {
  if (!on_) return;
  entries_.push_back(noteEntry(text));
}

std::string StageTimer::line() const {
  std::string text = label_;
  for (const std::string& entry : entries_)
    text += " " + entry;
  return text;
}

void StageTimer::emit() const {
  if (!on_) return;
  // The timer's own sink wins over the process-wide one; with neither set, the line is dropped.
  const Sink& sink = sink_ ? sink_ : processSink();
  if (sink) sink(line());
}

}  // namespace vardle::stage_timer
