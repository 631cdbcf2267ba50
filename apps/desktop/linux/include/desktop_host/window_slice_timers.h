#pragma once

// The slices of the typing engines' background work (sliced_run.h) on the
// program's time source: each pause is one zero-delay timer of the window's
// event loop. User-interface thread only.

#include <chrono>
#include <functional>

#include "desktop_typing/sliced_run.h"
#include "desktop_ui/time_source.h"

namespace qavro::host {

class WindowSliceTimers final : public typing::SliceTimers {
 public:
  TimerId startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) override {
    return ui::timeSource().startSingleShot(delay, std::move(fire));
  }
  void cancel(TimerId id) override { ui::timeSource().cancel(id); }
};

}  // namespace qavro::host
