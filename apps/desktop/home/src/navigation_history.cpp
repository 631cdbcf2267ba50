/*
 * Keeps a back and a forward stack of visited places and moves between them. A move opens the
 * target first and changes the stacks once that opening has taken effect, so a failed or overtaken
 * move leaves the history as it was. The stacks live in shared storage that the asynchronous
 * continuation watches weakly, as it may finish after the history object is gone.
 */
#include "desktop_home/navigation_history.h"

#include "async_steps.h"

namespace qavro::home {

struct NavigationHistory::Stacks {
  std::vector<NavigationPoint> back;
  std::vector<NavigationPoint> forward;

  // Past the limit the oldest entry falls off the front; the newest is at the back.
  static void push(std::vector<NavigationPoint>& stack, NavigationPoint point) {
    stack.push_back(std::move(point));
    if (stack.size() > kHistoryLimit) stack.erase(stack.begin());
  }
  std::vector<NavigationPoint>& source(HistoryDirection direction) {
    return direction == HistoryDirection::back ? back : forward;
  }
  // The stack that receives the place being left. Going back from X with back [A, B] opens B and
  // leaves back [A] and X on top of forward.
  std::vector<NavigationPoint>& target(HistoryDirection direction) {
    return direction == HistoryDirection::back ? forward : back;
  }
};

NavigationHistory::NavigationHistory() : stacks_(std::make_shared<Stacks>()) {}

void NavigationHistory::remember(NavigationPoint point) {
  Stacks::push(stacks_->back, std::move(point));
  // A new visit starts a new branch, so the places ahead no longer follow from the current one.
  stacks_->forward.clear();
}

void NavigationHistory::reset() {
  stacks_->back.clear();
  stacks_->forward.clear();
}

const std::vector<NavigationPoint>& NavigationHistory::backStack() const { return stacks_->back; }
const std::vector<NavigationPoint>& NavigationHistory::forwardStack() const { return stacks_->forward; }

bool NavigationHistory::canMove(HistoryDirection direction) const {
  return !stacks_->source(direction).empty();
}

device::AsyncResult<bool> NavigationHistory::move(HistoryDirection direction, const MoveHooks& hooks,
                                                  state::Alive home) {
  if (!canMove(direction) || (hooks.busy && hooks.busy())) return device::AsyncResult<bool>::completed(false);
  std::optional<NavigationPoint> current = hooks.current ? hooks.current() : std::nullopt;
  // A copy, since the entry stays on its stack until the opening succeeds and the stack may change
  // before then.
  NavigationPoint place = stacks_->source(direction).back();
  const void* editorBefore = hooks.actingEditor ? hooks.actingEditor() : nullptr;

  device::AsyncResult<void> opening = startStep<void>([&] { return hooks.open(place); });
  device::AsyncPromise<bool> done;
  std::weak_ptr<Stacks> weak = stacks_;
  // Captures by value, the hooks included, because the caller's arguments may be gone when the
  // opening completes.
  opening.whenReady([=]() mutable {
    std::shared_ptr<Stacks> stacks = weak.lock();
    // Opening without an error is not enough: the acting editor must also differ from the one
    // noted before the move. An open that ends in the same editor counts as no move and yields
    // false.
    bool tookEffect = !opening.failure() && stacks && home() &&
                      (hooks.actingEditor ? hooks.actingEditor() : nullptr) != editorBefore;
    // The place must still be the last one of its stack: a move or a visit
    // meanwhile may have changed the stacks.
    if (tookEffect && (stacks->source(direction).empty() || !(stacks->source(direction).back() == place)))
      tookEffect = false;
    if (tookEffect) {
      stacks->source(direction).pop_back();
      if (current) Stacks::push(stacks->target(direction), std::move(*current));
      if (hooks.restore) hooks.restore(place);
    }
    done.complete(tookEffect);
  });
  return done.result();
}

}  // namespace qavro::home
