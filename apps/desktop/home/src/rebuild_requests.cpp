/*
 * Merges bursts of rebuild requests into one refresh. Each request sets flags in a shared core and
 * posts a task unless one is already waiting; that task, or a flush, turns the flags into a single
 * refresh.
 */
#include "desktop_home/rebuild_requests.h"

namespace qavro::home {

struct RebuildRequests::Core {
  std::function<void(std::function<void()>)> post;
  std::function<void(const Refresh&)> refresh;
  bool structural = false;
  bool statusOnly = false;
  bool keepRows = false;
  bool posted = false;
  bool stopped = false;

  void run() {
    posted = false;
    if (stopped || (!structural && !statusOnly)) return;
    // Structural work wins: statusOnly followed by keepRows gives {false, true}.
    Refresh next{!structural, keepRows};
    // Cleared before the callback, so that a request made inside refresh is kept and posted anew.
    structural = statusOnly = keepRows = false;
    refresh(next);
  }
};

RebuildRequests::RebuildRequests(std::function<void(std::function<void()>)> post,
                                 std::function<void(const Refresh&)> refresh)
    : core_(std::make_shared<Core>()) {
  core_->post = std::move(post);
  core_->refresh = std::move(refresh);
}

void RebuildRequests::request(RebuildMode mode, const std::function<void()>& change) {
  Core& core = *core_;
  if (core.stopped) return;
  switch (mode) {
    case RebuildMode::structural:
      core.structural = true;
      break;
    case RebuildMode::statusOnly:
      core.statusOnly = true;
      break;
    case RebuildMode::keepRows:
      core.structural = true;
      core.keepRows = true;
      break;
  }
  if (change) change();
  if (core.posted) return;
  core.posted = true;
  // Weak, so a task that runs after the owner is gone does nothing.
  std::weak_ptr<Core> weak = core_;
  core.post([weak] {
    if (auto alive = weak.lock()) alive->run();
  });
}

bool RebuildRequests::pending() const { return core_->structural || core_->statusOnly; }

void RebuildRequests::flush() {
  if (pending()) core_->run();
}

void RebuildRequests::stop() { core_->stopped = true; }

}  // namespace qavro::home
