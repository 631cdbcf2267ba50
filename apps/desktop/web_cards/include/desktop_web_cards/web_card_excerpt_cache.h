#pragma once

// The excerpts of the web cards on screen, by the capture's asset hash and
// the card's address (the fragment picks the lines), each entry the lines
// or none for a capture that could not be read.
//
// At most 24 entries: before another is added to 24, the oldest one (by
// the time it was stored) goes, and a card whose entry went is read again
// when it is shown next. The entries belong to one vault folder: naming
// another (`useRoot`) empties the cache and forgets the reads under way, so
// a read that ends for the previous folder is not stored (`store` ignores
// it). A read of a key is started once until it is stored.
//
// Plain data; user-interface thread.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vardle_editor_core/embed_display.h"

namespace qavro::web_cards {

class WebCardExcerptCache {
 public:
  static constexpr std::size_t kCapacity = 24;
  using Lines = std::vector<vardle::editor::EmbedLine>;
  using Key = std::pair<std::string, std::string>;  // asset hash, card url

  void useRoot(const std::string& root);
  const std::string& root() const { return root_; }

  // The entry of `key`: null when none is stored.
  const std::optional<Lines>* find(const Key& key) const;
  // Marks a read of `key` for the current root as started; false when one
  // is already under way.
  bool startRead(const Key& key);
  bool reading(const Key& key) const { return reading_.contains(key); }
  // Ends the read of `key` and stores its result, unless `root` is no
  // longer the cache's root.
  void store(const std::string& root, const Key& key, std::optional<Lines> lines);

  std::size_t size() const { return entries_.size(); }

 private:
  std::string root_;
  std::map<Key, std::optional<Lines>> entries_;
  std::deque<Key> order_;  // oldest first
  std::set<Key> reading_;
};

}  // namespace qavro::web_cards
