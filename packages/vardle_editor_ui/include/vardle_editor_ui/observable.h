#pragma once

// A value that tells its listeners when it changes: the caret blink state of
// a view, the shared horizontal offset of a table's rows. Listeners run
// synchronously, in the order added; one may remove itself while running.
// User-interface thread only.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vardle::editor {

template <typename T>
class Observable {
 public:
  using ListenerId = std::uint64_t;

  explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& value() const noexcept { return value_; }
  // Notifies only when the value changes.
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    const auto listeners = listeners_;
    for (const auto& entry : listeners)
      entry.second();
  }
  ListenerId addListener(std::function<void()> listener) {
    listeners_.emplace_back(next_, std::move(listener));
    return next_++;
  }
  void removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
  }

 private:
  T value_;
  ListenerId next_ = 1;
  std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
};

// True while the caret is drawn; toggled by the view's blink timer.
class CaretBlink : public Observable<bool> {
 public:
  CaretBlink() : Observable<bool>(true) {}
};

}  // namespace vardle::editor
