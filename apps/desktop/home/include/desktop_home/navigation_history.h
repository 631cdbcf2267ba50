#pragma once

// The back and forward history of places in the main window. A place
// (NavigationPoint) remembers the open document with its selection and first
// visible block, the section shown at the last build, the four selections of
// the navigation state and the second view's document. Each stack holds at
// most 100 places, oldest first.
//
// `move` goes back or forward: it opens the place's document without
// recording history and, only when the opening took effect (the acting
// editor is another one afterwards) and the home screen still lives, takes
// the place off its stack, puts the place it left on the other stack and
// restores the place's section, selections and second view. When the opening
// did not take effect (the document is gone, conflicted, or the opening was
// refused) both stacks stay as they were.
//
// Threads: user-interface thread only. A move that finishes after the
// history was destroyed does nothing.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_state/container.h"

namespace qavro::home {

inline constexpr std::size_t kHistoryLimit = 100;

struct NavigationPoint {
  std::string documentId;
  std::optional<std::string> startBlockId;
  int startOffset = 0;
  std::optional<std::string> endBlockId;
  int endOffset = 0;
  std::optional<std::string> visibleBlockId;
  int section = 0;
  std::optional<std::string> selectedPersonId;
  std::optional<std::string> selectedProjectId;
  std::optional<std::string> selectedTopicId;
  std::optional<std::string> selectedTermId;
  std::optional<std::string> secondDocumentId;
  std::optional<std::string> secondBlockId;

  friend bool operator==(const NavigationPoint&, const NavigationPoint&) = default;
};

enum class HistoryDirection { back, forward };

class NavigationHistory {
 public:
  // What a move needs of the window.
  struct MoveHooks {
    std::function<bool()> busy;
    // The current place, or none (no document open).
    std::function<std::optional<NavigationPoint>()> current;
    // The identity of the acting session's editor (null without one).
    std::function<const void*()> actingEditor;
    // Opens the place's document with the place to restore, recording no
    // history. Its failure counts as "did not take effect".
    std::function<device::AsyncResult<void>(const NavigationPoint&)> open;
    // Restores section, selections and the second view (one structural
    // rebuild); runs after the stacks changed.
    std::function<void(const NavigationPoint&)> restore;
  };

  NavigationHistory();

  // Appends `point` (dropping the oldest beyond 100) and clears the forward
  // stack.
  void remember(NavigationPoint point);
  void reset();

  const std::vector<NavigationPoint>& backStack() const;
  const std::vector<NavigationPoint>& forwardStack() const;
  bool canMove(HistoryDirection direction) const;

  // Answers whether the move took effect. Does nothing (answers false at
  // once) while `busy` or with an empty source stack. `home` is the home
  // screen's life: after a wait, a move of a home screen that went away
  // changes nothing.
  device::AsyncResult<bool> move(HistoryDirection direction, const MoveHooks& hooks, state::Alive home);

 private:
  struct Stacks;
  std::shared_ptr<Stacks> stacks_;
};

}  // namespace qavro::home
