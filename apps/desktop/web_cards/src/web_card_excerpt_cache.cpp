#include "desktop_web_cards/web_card_excerpt_cache.h"

namespace qavro::web_cards {

void WebCardExcerptCache::useRoot(const std::string& root) {
  if (root == root_) return;
  root_ = root;
  entries_.clear();
  order_.clear();
  reading_.clear();
}

const std::optional<WebCardExcerptCache::Lines>* WebCardExcerptCache::find(const Key& key) const {
  const auto it = entries_.find(key);
  return it != entries_.end() ? &it->second : nullptr;
}

bool WebCardExcerptCache::startRead(const Key& key) { return reading_.insert(key).second; }

void WebCardExcerptCache::store(const std::string& root, const Key& key, std::optional<Lines> lines) {
  if (root != root_) return;
  reading_.erase(key);
  if (const auto it = entries_.find(key); it != entries_.end()) {
    it->second = std::move(lines);
    return;
  }
  if (entries_.size() >= kCapacity) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  entries_.emplace(key, std::move(lines));
  order_.push_back(key);
}

}  // namespace qavro::web_cards
