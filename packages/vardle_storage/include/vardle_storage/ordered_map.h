#pragma once

// A string-keyed map that remembers insertion order: the revision graph walks
// its revisions, objects and heads in the order it took them in, and those
// orders are visible in query results.
//
// Copies are cheap. A copy shares the entries of the map it was taken from;
// whichever of the two is changed first stacks a small layer of its own over
// the shared entries, which are never changed again. A graph generation that
// adds a few revisions to the maps of the previous generation therefore pays
// for the few entries, not for the vault, and the previous generation stays
// as it was. A stack holds at most `kMaxDepth` layers over its bottom map;
// a deeper one is squashed first, so lookups stay fast after any number of
// generations.
//
// Order: the keys of the shared entries in their order, then the keys set on
// top in the order they were first set; a key set again keeps its position.
//
// Threads: like a standard container, a map is changed by one thread at a
// time, and maps that share entries may be used by different threads.
// `values()`, and `keys()` of a stacked map, build their lists on first use,
// which is a change: where that matters, iterate instead.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vardle_storage/history_thinning.h"

namespace vardle {

template <typename Value>
class OrderedMap {
  struct Layer;

 public:
  // Layers a stack may hold over its bottom map.
  static constexpr int kMaxDepth = 6;
  // Squashing a stack keeps its bottom map when that holds at least this
  // many entries per entry of the layers above; otherwise it copies.
  static constexpr std::size_t kKeepBottomRatio = 8;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<const std::string&, const Value&>;
    using difference_type = std::ptrdiff_t;

    const_iterator() = default;
    value_type operator*() const {
      const Layer& layer = *layers_[level_];
      if (overridden()) return {layer.keys[index_], *(*overrides_)[nextOverride_].value};
      return {layer.keys[index_], layer.values[index_].value};
    }
    const_iterator& operator++() {
      if (overridden()) ++nextOverride_;
      ++position_;
      ++index_;
      skipExhaustedLayers();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.position_ == b.position_;
    }

   private:
    friend class OrderedMap;

    // A value of a lower layer's key that a higher layer set again.
    struct Override {
      std::size_t position;
      const Value* value;
    };

    explicit const_iterator(std::size_t position) noexcept : position_(position) {}

    // The first entry of the stack topped by `top`: layers are walked bottom
    // up, each through the keys it added, and a key set again higher up
    // shows the topmost value at its original position.
    explicit const_iterator(const Layer* top) {
      for (const Layer* layer = top; layer != nullptr; layer = layer->parent.get())
        layers_[levels_++] = layer;
      std::reverse(layers_.begin(), layers_.begin() + levels_);
      std::vector<Override> overrides;
      for (int level = levels_ - 1; level >= 0; --level)
        for (const Replacement& replaced : layers_[level]->replaced)
          overrides.push_back({replaced.position, &replaced.value});
      if (!overrides.empty()) {
        // Stable, so that the topmost layer's value comes first and stays.
        std::stable_sort(overrides.begin(), overrides.end(),
                         [](const Override& a, const Override& b) { return a.position < b.position; });
        overrides.erase(
            std::unique(overrides.begin(), overrides.end(),
                        [](const Override& a, const Override& b) { return a.position == b.position; }),
            overrides.end());
        overrides_ = std::make_shared<const std::vector<Override>>(std::move(overrides));
      }
      skipExhaustedLayers();
    }

    bool overridden() const noexcept {
      return overrides_ && nextOverride_ < overrides_->size() &&
             (*overrides_)[nextOverride_].position == position_;
    }
    void skipExhaustedLayers() noexcept {
      while (level_ < levels_ && index_ == layers_[level_]->keys.size()) {
        ++level_;
        index_ = 0;
      }
    }

    std::array<const Layer*, kMaxDepth + 1> layers_{};
    int levels_ = 0;
    int level_ = 0;
    std::size_t index_ = 0;
    std::size_t position_ = 0;
    std::shared_ptr<const std::vector<Override>> overrides_;
    std::size_t nextOverride_ = 0;
  };

  std::size_t size() const noexcept { return top_ ? top_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const { return top_ ? const_iterator(top_.get()) : end(); }
  const_iterator end() const noexcept { return const_iterator(size()); }

  // Keys and values in order, position by position. The values, and the keys
  // of a stacked map, are listed on first use and kept until a change.
  const std::vector<std::string>& keys() const {
    static const std::vector<std::string> kNone;
    if (!top_) return kNone;
    if (!top_->parent) return top_->keys;
    if (!keysCache_) {
      auto keys = std::make_shared<std::vector<std::string>>();
      keys->reserve(size());
      for (const auto& entry : *this)
        keys->push_back(entry.first);
      keysCache_ = std::move(keys);
    }
    return *keysCache_;
  }
  const std::vector<Value>& values() const {
    static const std::vector<Value> kNone;
    if (!top_) return kNone;
    if (!valuesCache_) {
      auto values = std::make_shared<std::vector<Value>>();
      values->reserve(size());
      for (const auto& entry : *this)
        values->push_back(entry.second);
      valuesCache_ = std::move(values);
    }
    return *valuesCache_;
  }

  bool contains(std::string_view key) const { return lookup(top_.get(), key, nullptr) != nullptr; }
  const Value* find(std::string_view key) const { return lookup(top_.get(), key, nullptr); }
  // The value of a key for changing it in place, or null when absent. A value
  // shared with another map is copied first, so that map never sees the
  // change.
  Value* findMutable(std::string_view key) {
    if (!contains(key)) return nullptr;
    Layer& layer = writable();
    const auto found = layer.slots.find(key);
    if (found != layer.slots.end()) return &layer.valueAt(found->second);
    std::size_t position = 0;
    const Value* shared = lookup(layer.parent.get(), key, &position);
    return &layer.replace(std::string(key), position, Value(*shared));
  }

  // Sets the value of a key; an existing key keeps its position.
  void set(std::string key, Value value) { writable().assign(std::move(key), std::move(value)); }

  // The value of a key, appended default-constructed when absent.
  Value& getOrInsert(std::string_view key) {
    if (Value* existing = findMutable(key)) return *existing;
    return writable().append(std::string(key), Value());
  }

  void reserve(std::size_t count) {
    if (count <= size()) return;
    Layer& layer = writable();
    const std::size_t added = count - layer.base;
    layer.keys.reserve(added);
    layer.values.reserve(added);
    layer.slots.reserve(added);
  }

  // Layers stacked over the bottom map: 0 for a map that shares nothing and
  // was never stacked, at most `kMaxDepth`.
  int depth() const noexcept { return top_ ? top_->depth : 0; }

 private:
  // Slot numbers of keys set again over a lower layer carry this bit.
  static constexpr std::size_t kReplacedSlot = std::size_t{1}
                                               << (std::numeric_limits<std::size_t>::digits - 1);

  // A value in a box of its own, so that every kind of value, `bool`
  // included, can be handed out by reference.
  struct Cell {
    Value value;
  };

  struct Replacement {
    std::size_t position;
    std::string key;
    Value value;
  };

  // One layer of a stack: the keys it added after those below, and the keys
  // below it set again. Once shared, a layer is never changed.
  struct Layer {
    std::shared_ptr<const Layer> parent;
    int depth = 0;
    // Entries below this layer: the parent's size.
    std::size_t base = 0;
    std::vector<std::string> keys;
    std::vector<Cell> values;
    std::vector<Replacement> replaced;
    // Key to its index in `keys`, or to its index in `replaced` with
    // `kReplacedSlot` set.
    StringMap<std::size_t> slots;

    std::size_t size() const noexcept { return base + keys.size(); }

    Value& valueAt(std::size_t slot) {
      return (slot & kReplacedSlot) != 0 ? replaced[slot & ~kReplacedSlot].value : values[slot].value;
    }
    Value& append(std::string key, Value value) {
      slots.emplace(key, keys.size());
      keys.push_back(std::move(key));
      values.push_back({std::move(value)});
      return values.back().value;
    }
    Value& replace(std::string key, std::size_t position, Value value) {
      slots.emplace(key, replaced.size() | kReplacedSlot);
      replaced.push_back({position, std::move(key), std::move(value)});
      return replaced.back().value;
    }
    Value& assign(std::string key, Value value) {
      const auto found = slots.find(key);
      if (found != slots.end()) return valueAt(found->second) = std::move(value);
      std::size_t position = 0;
      if (lookup(parent.get(), key, &position) != nullptr)
        return replace(std::move(key), position, std::move(value));
      return append(std::move(key), std::move(value));
    }
  };

  // The value of a key in the stack topped by `layer`, with its position.
  static const Value* lookup(const Layer* layer, std::string_view key, std::size_t* position) {
    for (; layer != nullptr; layer = layer->parent.get()) {
      if (layer->slots.empty()) continue;
      const auto found = layer->slots.find(key);
      if (found == layer->slots.end()) continue;
      const std::size_t slot = found->second;
      if ((slot & kReplacedSlot) != 0) {
        const Replacement& replaced = layer->replaced[slot & ~kReplacedSlot];
        if (position != nullptr) *position = replaced.position;
        return &replaced.value;
      }
      if (position != nullptr) *position = layer->base + slot;
      return &layer->values[slot].value;
    }
    return nullptr;
  }

  // One stack with the contents of the given one: a single layer over the
  // same bottom map when the layers above it are small beside it, else a
  // fresh bottom map.
  static std::shared_ptr<const Layer> squashed(const std::shared_ptr<const Layer>& top) {
    std::vector<const Layer*> above;
    std::size_t aboveEntries = 0;
    std::shared_ptr<const Layer> bottom = top;
    while (bottom->parent) {
      above.push_back(bottom.get());
      aboveEntries += bottom->keys.size() + bottom->replaced.size();
      bottom = bottom->parent;
    }
    auto result = std::make_shared<Layer>();
    if (bottom->size() < kKeepBottomRatio * aboveEntries) {
      result->keys.reserve(top->size());
      result->values.reserve(top->size());
      result->slots.reserve(top->size());
      for (const_iterator entry(top.get()), end(top->size()); entry != end; ++entry)
        result->append((*entry).first, (*entry).second);
      return result;
    }
    result->depth = 1;
    result->base = bottom->size();
    result->parent = std::move(bottom);
    // Lowest layer first, so that higher layers' values win; a key set again
    // refers to one added below it, which is then in place already.
    for (auto layer = above.rbegin(); layer != above.rend(); ++layer) {
      for (const Replacement& replaced : (*layer)->replaced)
        result->assign(replaced.key, replaced.value);
      for (std::size_t i = 0; i < (*layer)->keys.size(); ++i)
        result->assign((*layer)->keys[i], (*layer)->values[i].value);
    }
    return result;
  }

  // The top layer, ready to be changed: a layer nobody else holds is changed
  // in place; a shared one gets a new layer stacked over it.
  Layer& writable() {
    keysCache_.reset();
    valuesCache_.reset();
    if (!top_) {
      top_ = std::make_shared<Layer>();
    } else if (top_.use_count() == 1) {
      // Pairs with the release of the last other holder, whose reads of the
      // layer must be over before it is changed here.
      std::atomic_thread_fence(std::memory_order_acquire);
    } else {
      std::shared_ptr<const Layer> below = top_;
      if (below->depth >= kMaxDepth) below = squashed(below);
      auto layer = std::make_shared<Layer>();
      layer->depth = below->depth + 1;
      layer->base = below->size();
      layer->parent = std::move(below);
      top_ = std::move(layer);
    }
    return *top_;
  }

  std::shared_ptr<Layer> top_;
  mutable std::shared_ptr<const std::vector<std::string>> keysCache_;
  mutable std::shared_ptr<const std::vector<Value>> valuesCache_;
};

}  // namespace vardle
