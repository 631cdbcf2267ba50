#pragma once

// The notices of the main window: cards at its top right for events that
// need the user's attention even when the status line is overlooked (due
// reminders). At most three are queued, oldest first; a new notice with the
// id of a queued one replaces it and becomes the newest.
//
// Threads: user-interface thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qavro::home {

inline constexpr std::size_t kMaxNotices = 3;

struct NoticeAction {
  std::string label;  // a German source text
  std::function<void()> run;
};

struct Notice {
  std::string id;  // also in the keys "notice-<id>", "notice-close-<id>" and "notice-action-<n>-<id>"
  std::string title;
  std::string text;
  std::vector<NoticeAction> actions;
};

class NoticeQueue {
 public:
  // Replaces a queued notice of the same id, appends, drops the oldest
  // beyond three.
  void show(Notice notice);
  // Removes the notice with `id`; false when none is queued.
  bool close(const std::string& id);
  void closeAll() { notices_.clear(); }

  // Oldest first.
  const std::vector<Notice>& notices() const noexcept { return notices_; }
  const Notice* find(const std::string& id) const;

 private:
  std::vector<Notice> notices_;
};

}  // namespace qavro::home
