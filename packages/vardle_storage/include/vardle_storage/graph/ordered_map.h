#pragma once

// A string-keyed map that remembers insertion order: the revision graph walks
// its revisions, objects and heads in the order it took them in, and those
// orders are visible in query results.
//
// Copies are cheap. A copy shares the entries of the map it was taken from;
// whichever of the two is changed first stacks a small layer of its own over
// the shared entries, which are never changed again. A graph generation that
// adds, replaces or removes a few entries of the maps of the previous
// generation therefore pays for those entries, not for the vault, and the
// previous generation stays as it was. A stack holds at most `kMaxDepth`
// layers over its bottom map; a deeper one is squashed first, so lookups stay
// fast after any number of generations.
//
// Order: that of a plain insertion-ordered map given the same changes. A key
// set again keeps its position; a removed key that is set again comes last.
//
// Threads: like a standard container, a map is changed by one thread at a
// time, and maps that share entries may be used by different threads.
// `values()`, and `keys()` of a stacked map, build their lists on first use,
// which is a change: where that matters, iterate instead.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_storage/history/history_thinning.h"

namespace vardle {

template <typename Value>
class OrderedMap {
  struct Layer;

 public:
  // Layers a stack may hold over its bottom map.
  static constexpr int kMaxDepth = 6;
  // Squashing a stack keeps its bottom map when that holds at least this
  // many entries per entry set or removed on the layers above; otherwise it
  // copies.
  static constexpr std::size_t kKeepBottomRatio = 8;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<const std::string&, const Value&>;
    using difference_type = std::ptrdiff_t;

    const_iterator() = default;
    value_type operator*() const { return {layers_[level_]->keys[index_], *current_}; }
    const_iterator& operator++() {
      ++position_;
      ++index_;
      settle();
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

    // A value that a higher layer set again for a lower layer's key, or
    // (null) the removal of that key.
    struct Override {
      std::size_t position;
      const Value* value;
    };

    explicit const_iterator(std::size_t position) noexcept : position_(position) {}

    // The first entry of the stack topped by `top`: layers are walked bottom
    // up, each through the keys it added; a key set again higher up shows
    // the topmost value at its original position, and a key removed higher
    // up (or on its own layer) is passed over.
    explicit const_iterator(const Layer* top) {
      for (const Layer* layer = top; layer != nullptr; layer = layer->parent.get())
        layers_[levels_++] = layer;
      std::reverse(layers_.begin(), layers_.begin() + levels_);
      std::vector<Override> overrides;
      for (int level = levels_ - 1; level >= 0; --level)
        for (const Change& change : layers_[level]->changes)
          overrides.push_back({change.position, change.value ? &*change.value : nullptr});
      if (!overrides.empty()) {
        // Stable, so that the topmost layer's word comes first and stays.
        std::stable_sort(overrides.begin(), overrides.end(),
                         [](const Override& a, const Override& b) { return a.position < b.position; });
        overrides.erase(
            std::unique(overrides.begin(), overrides.end(),
                        [](const Override& a, const Override& b) { return a.position == b.position; }),
            overrides.end());
        overrides_ = std::make_shared<const std::vector<Override>>(std::move(overrides));
      }
      settle();
    }

    // Moves to the next position that holds an entry, or to the end.
    void settle() noexcept {
      for (;;) {
        while (level_ < levels_ && index_ == layers_[level_]->keys.size()) {
          ++level_;
          index_ = 0;
        }
        if (level_ == levels_) return;
        while (overrides_ && nextOverride_ < overrides_->size() &&
               (*overrides_)[nextOverride_].position < position_)
          ++nextOverride_;
        if (overrides_ && nextOverride_ < overrides_->size() &&
            (*overrides_)[nextOverride_].position == position_) {
          current_ = (*overrides_)[nextOverride_].value;
        } else {
          const std::optional<Value>& own = layers_[level_]->values[index_];
          current_ = own ? &*own : nullptr;
        }
        if (current_ != nullptr) return;
        ++position_;
        ++index_;
      }
    }

    std::array<const Layer*, kMaxDepth + 1> layers_{};
    int levels_ = 0;
    int level_ = 0;
    std::size_t index_ = 0;
    std::size_t position_ = 0;
    const Value* current_ = nullptr;
    std::shared_ptr<const std::vector<Override>> overrides_;
    std::size_t nextOverride_ = 0;
  };

  // A new map stacked over `parent`: it holds the parent's entries, and its
  // changes go into a layer of its own, never into the parent.
  static OrderedMap over(const OrderedMap& parent) {
    OrderedMap layered = parent;
    if (layered.top_) layered.writable();
    return layered;
  }

  // The map of `keys` with `values`, in that order, given the `keyCode` of
  // each key: the map that setting them one after another into an empty map
  // gives, made without looking each key up first. The keys must be
  // distinct (a key given twice would be held twice, the first found).
  // std::invalid_argument "Ordered map lists differ in length" when the
  // three lists are not of one length.
  static OrderedMap ofDistinct(std::vector<std::string> keys, const std::vector<std::size_t>& codes,
                               std::vector<Value> values) {
    if (keys.size() != codes.size() || keys.size() != values.size())
      throw std::invalid_argument("Ordered map lists differ in length");
    OrderedMap map;
    if (keys.empty()) return map;
    Layer& layer = map.writable();
    layer.keys = std::move(keys);
    layer.values.reserve(values.size());
    for (Value& value : values)
      layer.values.emplace_back(std::move(value));
    freeVector(values);
    layer.count = layer.keys.size();
    layer.slots.reserve(layer.count);
    // Each key's slot is asked for a few keys ahead of storing it.
    constexpr std::size_t kAhead = 8;
    for (std::size_t own = 0; own < layer.count; ++own) {
      if (own + kAhead < layer.count) layer.slots.prefetch(codes[own + kAhead]);
      layer.slots.insert(codes[own], Slot{own, kNone});
    }
    return map;
  }

  std::size_t size() const noexcept { return top_ ? top_->count : 0; }
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const { return top_ ? const_iterator(top_.get()) : end(); }
  const_iterator end() const noexcept { return const_iterator(top_ ? top_->end() : 0); }

  // Keys and values in order. The values, and the keys of a stacked map or
  // of one that lost keys, are listed on first use and kept until a change.
  const std::vector<std::string>& keys() const {
    static const std::vector<std::string> kNone;
    if (!top_) return kNone;
    if (!top_->parent && top_->dead == 0) return top_->keys;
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
    const std::size_t code = codeOf(key);
    if (Slot* found = layer.slotOf(key, code)) return layer.heldValue(*found);
    std::size_t position = 0;
    const Value* shared = lookup(layer.parent.get(), key, code, &position);
    return &layer.replace(std::string(key), code, position, Value(*shared));
  }

  // Sets the value of a key; an existing key keeps its position.
  void set(std::string key, Value value) { writable().assign(std::move(key), std::move(value)); }

  // The code by which the map places a key. A caller that fills a large map
  // may work each key's code out a few keys ahead of setting it, ask for its
  // slot meanwhile, and then set the key with its code.
  static std::size_t keyCode(std::string_view key) noexcept { return codeOf(key); }
  // `set` of a key whose `keyCode` is `code`.
  void setCoded(std::string key, std::size_t code, Value value) {
    writable().assign(std::move(key), code, std::move(value));
  }
  // Asks the memory system for where a key of code `code` is looked up first
  // on the top layer; a hint only, it changes nothing.
  void prefetchSlot(std::size_t code) const noexcept {
    if (top_) top_->slots.prefetch(code);
  }

  // The value of a key, appended default-constructed when absent.
  Value& getOrInsert(std::string_view key) {
    if (Value* existing = findMutable(key)) return *existing;
    return writable().assign(std::string(key), Value());
  }

  // Removes a key and hands its value back; nothing, and no change, when the
  // key is absent. Setting the key again appends it at the end.
  std::optional<Value> erase(std::string_view key) {
    if (!contains(key)) return std::nullopt;
    return writable().remove(key);
  }

  void reserve(std::size_t count) {
    if (count <= size()) return;
    Layer& layer = writable();
    const std::size_t added = count - layer.count;
    layer.keys.reserve(layer.keys.size() + added);
    layer.values.reserve(layer.values.size() + added);
    layer.slots.reserve(layer.slots.size() + added);
  }

  // Layers stacked over the bottom map: 0 for a map that shares nothing and
  // was never stacked, at most `kMaxDepth`.
  int depth() const noexcept { return top_ ? top_->depth : 0; }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // A layer whose own keys are mostly removed ones is compacted past this.
  static constexpr std::size_t kCompactAfter = 32;

  // A key of a lower layer set again on this one (with its new value) or
  // removed on this one (no value).
  struct Change {
    std::size_t position;
    std::string key;
    std::optional<Value> value;
  };

  // Where a layer holds a key: among the keys it added (`own`), among its
  // changes to lower keys (`change`), or both when it removed a lower key
  // and added it again.
  struct Slot {
    std::size_t own = kNone;
    std::size_t change = kNone;
  };

  // A layer's slots by key: open addressing with linear probing over (hash
  // code, slot) pairs. The keys' texts are not held here but read from the
  // layer (`Layer::keyOf`), so that a layer holds each text once and adding
  // a key allocates nothing but, now and then, a larger table. A slot that
  // holds neither own key nor change is no slot: it is erased, never stored.
  class SlotIndex {
   public:
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    // Makes room for `count` slots without growing step by step.
    void reserve(std::size_t count) {
      if (capacityFor(count) > entries_.size()) rehash(capacityFor(count));
    }

    // Where the slot of the key whose code is `code` is stored, or `kNone`;
    // `textOf(slot)` gives a stored slot's key.
    template <typename TextOf>
    std::size_t locate(std::string_view key, std::size_t code, const TextOf& textOf) const {
      if (count_ == 0) return kNone;
      for (std::size_t at = code & mask_;; at = (at + 1) & mask_) {
        const Entry& entry = entries_[at];
        if (!entry.used()) return kNone;
        if (entry.code == code && textOf(entry.slot) == key) return at;
      }
    }
    void prefetch(std::size_t code) const noexcept {
      if (!entries_.empty()) __builtin_prefetch(&entries_[code & mask_]);
    }
    Slot& slotAt(std::size_t at) noexcept { return entries_[at].slot; }
    const Slot& slotAt(std::size_t at) const noexcept { return entries_[at].slot; }

    // Stores the slot of a key that has none yet.
    void insert(std::size_t code, Slot slot) {
      if ((count_ + 1) * 4 > entries_.size() * 3) rehash(std::max<std::size_t>(8, entries_.size() * 2));
      std::size_t at = code & mask_;
      while (entries_[at].used())
        at = (at + 1) & mask_;
      entries_[at] = {code, slot};
      ++count_;
    }

    // Removes the slot stored at `at`. Later entries of its run move up into
    // the gap where their probes would otherwise stop short of them.
    void erase(std::size_t at) {
      std::size_t gap = at;
      for (std::size_t next = (gap + 1) & mask_; entries_[next].used(); next = (next + 1) & mask_) {
        const std::size_t home = entries_[next].code & mask_;
        // Whether `home` lies cyclically in (gap, next]: the entry is then
        // found before the gap is reached and stays.
        const bool staysPut = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
        if (staysPut) continue;
        entries_[gap] = entries_[next];
        gap = next;
      }
      entries_[gap] = Entry{};
      --count_;
    }

    // Every stored slot, for renumbering in place.
    template <typename Visit>
    void forEach(const Visit& visit) {
      for (Entry& entry : entries_)
        if (entry.used()) visit(entry.slot);
    }

   private:
    struct Entry {
      std::size_t code = 0;
      Slot slot;
      bool used() const noexcept { return slot.own != kNone || slot.change != kNone; }
    };

    // Tables are powers of two, at most three quarters full.
    static std::size_t capacityFor(std::size_t count) {
      std::size_t capacity = 8;
      while (capacity * 3 < count * 4)
        capacity *= 2;
      return capacity;
    }

    void rehash(std::size_t capacity) {
      std::vector<Entry> held(capacity);
      held.swap(entries_);
      mask_ = capacity - 1;
      for (const Entry& entry : held) {
        if (!entry.used()) continue;
        std::size_t at = entry.code & mask_;
        while (entries_[at].used())
          at = (at + 1) & mask_;
        entries_[at] = entry;
      }
    }

    std::vector<Entry> entries_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
  };

  static std::size_t codeOf(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

  // Gives the vector's memory back.
  static void freeVector(std::vector<Value>& values) noexcept { std::vector<Value>().swap(values); }

  // One layer of a stack: the keys it added after those below, and its
  // changes to the keys below. Once shared, a layer is never changed.
  struct Layer {
    std::shared_ptr<const Layer> parent;
    int depth = 0;
    // Positions below this layer: where its own keys start.
    std::size_t base = 0;
    // Entries the stack topped by this layer holds.
    std::size_t count = 0;
    std::vector<std::string> keys;
    // No value: the key was added and removed again on this layer.
    std::vector<std::optional<Value>> values;
    std::size_t dead = 0;
    std::vector<Change> changes;
    SlotIndex slots;

    // One past the position of this layer's last key.
    std::size_t end() const noexcept { return base + keys.size(); }

    // The key of a stored slot.
    std::string_view keyOf(const Slot& slot) const noexcept {
      return slot.own != kNone ? std::string_view(keys[slot.own])
                               : std::string_view(changes[slot.change].key);
    }
    std::size_t slotPlace(std::string_view key, std::size_t code) const {
      return slots.locate(key, code, [this](const Slot& slot) { return keyOf(slot); });
    }
    Slot* slotOf(std::string_view key, std::size_t code) {
      const std::size_t at = slotPlace(key, code);
      return at == kNone ? nullptr : &slots.slotAt(at);
    }
    const Slot* slotOf(std::string_view key, std::size_t code) const {
      const std::size_t at = slotPlace(key, code);
      return at == kNone ? nullptr : &slots.slotAt(at);
    }

    // The value the slot holds, or null when it holds a removal.
    Value* heldValue(const Slot& slot) {
      if (slot.own != kNone) return &*values[slot.own];
      std::optional<Value>& changed = changes[slot.change].value;
      return changed ? &*changed : nullptr;
    }

    // Adds the key after this layer's own keys, under `slot` when the layer
    // has one for it (a removal of a lower key), else under a new one.
    Value& append(std::string key, std::size_t code, Value value, Slot* slot) {
      const std::size_t own = keys.size();
      keys.push_back(std::move(key));
      values.emplace_back(std::move(value));
      ++count;
      if (slot != nullptr)
        slot->own = own;
      else
        slots.insert(code, Slot{own, kNone});
      return *values.back();
    }
    Value& replace(std::string key, std::size_t code, std::size_t position, Value value) {
      changes.push_back({position, std::move(key), std::move(value)});
      slots.insert(code, Slot{kNone, changes.size() - 1});
      return *changes.back().value;
    }

    Value& assign(std::string key, Value value) {
      const std::size_t code = codeOf(key);
      return assign(std::move(key), code, std::move(value));
    }
    Value& assign(std::string key, std::size_t code, Value value) {
      if (Slot* slot = slotOf(key, code)) {
        if (Value* held = heldValue(*slot)) return *held = std::move(value);
        // Removed from below on this layer: it comes back last.
        return append(std::move(key), code, std::move(value), slot);
      }
      std::size_t position = 0;
      if (parent && lookup(parent.get(), key, code, &position) != nullptr)
        return replace(std::move(key), code, position, std::move(value));
      return append(std::move(key), code, std::move(value), nullptr);
    }

    // Removes a key the stack holds.
    std::optional<Value> remove(std::string_view key) {
      --count;
      const std::size_t code = codeOf(key);
      const std::size_t at = slotPlace(key, code);
      if (at == kNone) {
        std::size_t position = 0;
        Value held = *lookup(parent.get(), key, code, &position);
        changes.push_back({position, std::string(key), std::nullopt});
        slots.insert(code, Slot{kNone, changes.size() - 1});
        return held;
      }
      Slot* slot = &slots.slotAt(at);
      if (slot->own == kNone) return std::exchange(changes[slot->change].value, std::nullopt);
      std::optional<Value> held = std::exchange(values[slot->own], std::nullopt);
      ++dead;
      // A key this layer added is below it only when a removal recorded so.
      if (slot->change == kNone)
        slots.erase(at);
      else
        slot->own = kNone;
      if (dead > kCompactAfter && 2 * dead > keys.size()) compact();
      return held;
    }

    // Drops the removed keys of a layer nobody else holds: its own
    // positions are referred to by no other layer.
    void compact() {
      std::vector<std::size_t> keptAs(keys.size(), kNone);
      std::size_t kept = 0;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!values[i]) continue;
        if (kept != i) {
          keys[kept] = std::move(keys[i]);
          values[kept] = std::move(values[i]);
        }
        keptAs[i] = kept;
        ++kept;
      }
      keys.resize(kept);
      values.resize(kept);
      slots.forEach([&keptAs](Slot& slot) {
        if (slot.own != kNone) slot.own = keptAs[slot.own];
      });
      dead = 0;
    }
  };

  // The value of a key in the stack topped by `layer`, with its position.
  static const Value* lookup(const Layer* layer, std::string_view key, std::size_t* position) {
    return layer == nullptr ? nullptr : lookup(layer, key, codeOf(key), position);
  }
  static const Value* lookup(const Layer* layer, std::string_view key, std::size_t code,
                             std::size_t* position) {
    for (; layer != nullptr; layer = layer->parent.get()) {
      if (layer->slots.empty()) continue;
      const Slot* found = layer->slotOf(key, code);
      if (found == nullptr) continue;
      const Slot& slot = *found;
      if (slot.own != kNone) {
        if (position != nullptr) *position = layer->base + slot.own;
        return &*layer->values[slot.own];
      }
      const Change& change = layer->changes[slot.change];
      if (!change.value) return nullptr;
      if (position != nullptr) *position = change.position;
      return &*change.value;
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
      aboveEntries += bottom->keys.size() - bottom->dead + bottom->changes.size();
      bottom = bottom->parent;
    }
    auto result = std::make_shared<Layer>();
    if (bottom->count < kKeepBottomRatio * aboveEntries) {
      result->keys.reserve(top->count);
      result->values.reserve(top->count);
      result->slots.reserve(top->count);
      for (const_iterator entry(top.get()), end(top->end()); entry != end; ++entry)
        result->assign((*entry).first, (*entry).second);
      return result;
    }
    result->depth = 1;
    result->base = bottom->end();
    result->count = bottom->count;
    result->parent = std::move(bottom);
    // Lowest layer first, so that higher layers' words win: first its
    // changes to the keys below it, then the keys it added.
    for (auto layer = above.rbegin(); layer != above.rend(); ++layer) {
      for (const Change& change : (*layer)->changes) {
        if (change.value) {
          result->assign(change.key, *change.value);
        } else if (lookup(result.get(), change.key, nullptr) != nullptr) {
          result->remove(change.key);
        }
      }
      for (std::size_t i = 0; i < (*layer)->keys.size(); ++i)
        if ((*layer)->values[i]) result->assign((*layer)->keys[i], *(*layer)->values[i]);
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
      layer->base = below->end();
      layer->count = below->count;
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
