#pragma once

// The home screen's rebuild requests, coalesced into one refresh per turn of
// the event loop.
//
//   structural   may change what the document panes show (the default);
//   statusOnly   changes only status text, progress, busy state and similar
//                decorations: the document pane then reuses its editor;
//   keepRows     structural, but the editor keeps its rows.
//
// A request runs its change at once, then asks for the refresh, which runs
// once at the next turn, however many requests came meanwhile. The refresh
// reuses the editor only when every request since the last one was
// status-only; one structural (or keep-rows) request in the same turn wins.
// The refresh clears the flags.
//
// Threads: user-interface thread only. `stop` drops a pending refresh for
// good (teardown).

#include <functional>
#include <memory>

namespace qavro::home {

enum class RebuildMode { structural, statusOnly, keepRows };

struct Refresh {
  bool reuseEditor = false;  // only status-only requests since the last refresh
  bool keepRows = false;
};

class RebuildRequests {
 public:
  // `post` runs a task once at the next turn of the event loop; `refresh`
  // rebuilds the window.
  RebuildRequests(std::function<void(std::function<void()>)> post,
                  std::function<void(const Refresh&)> refresh);

  void request(RebuildMode mode, const std::function<void()>& change = {});

  bool pending() const;
  // Runs a pending refresh now (the window's own rebuild before painting).
  void flush();
  void stop();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace qavro::home
