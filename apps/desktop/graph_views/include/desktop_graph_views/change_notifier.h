#pragma once

// A list of listeners told about every change of the object that owns it.
// Listeners run synchronously on the notifying thread, in the order they
// were added; removing one during a notification takes effect for the next.
// UI thread only.

#include <functional>
#include <map>

namespace qavro::graphview {

class ChangeNotifier {
 public:
  int listen(std::function<void()> listener) {
    listeners_.emplace(next_, std::move(listener));
    return next_++;
  }
  void unlisten(int token) { listeners_.erase(token); }
  void notify() {
    const auto current = listeners_;
    for (const auto& [token, listener] : current)
      listener();
  }

 private:
  std::map<int, std::function<void()>> listeners_;
  int next_ = 0;
};

}  // namespace qavro::graphview
