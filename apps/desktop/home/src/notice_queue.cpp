/*
 * Holds notices in arrival order with at most one per id. Showing an id again replaces its entry
 * and moves it to the end; beyond kMaxNotices the oldest are dropped from the front.
 */
#include "desktop_home/notice_queue.h"

#include <algorithm>

namespace qavro::home {

void NoticeQueue::show(Notice notice) {
  std::erase_if(notices_, [&](const Notice& queued) { return queued.id == notice.id; });
  notices_.push_back(std::move(notice));
  while (notices_.size() > kMaxNotices)
    notices_.erase(notices_.begin());
}

bool NoticeQueue::close(const std::string& id) {
  return std::erase_if(notices_, [&](const Notice& queued) { return queued.id == id; }) > 0;
}

// The pointer refers into the vector, so a later show() or close() can invalidate it.
const Notice* NoticeQueue::find(const std::string& id) const {
  auto found = std::find_if(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.id == id; });
  return found == notices_.end() ? nullptr : &*found;
}

}  // namespace qavro::home
