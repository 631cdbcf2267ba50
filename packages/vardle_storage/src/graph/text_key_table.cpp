#include "vardle_storage/graph/text_key_table.h"

#include <cstring>

namespace vardle {
namespace {

std::uint64_t textWordAt(const char* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

constexpr std::uint64_t kTextHashOdd1 = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kTextHashOdd2 = 0xbf58476d1ce4e5b9ull;
constexpr std::uint64_t kTextHashOdd3 = 0x94d049bb133111ebull;

// One word into the state: an exclusive or, a multiplication by an odd
// number and a shift folded back, each of which can be undone. For a given
// state, different words therefore give different states, and the steps
// after them keep them apart: texts of one length that differ in a single
// word never share a hash.
std::uint64_t textHashStep(std::uint64_t state, std::uint64_t word) noexcept {
  state = (state ^ word) * kTextHashOdd3;
  return state ^ (state >> 29);
}

// The smallest index that holds `count` positions at most half full.
constexpr std::size_t kSmallestIndex = 16;

}  // namespace

std::uint64_t textHash(std::string_view text) noexcept {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  // The length goes in first, so the zeros that fill out the last word do
  // not make texts of different lengths alike.
  std::uint64_t state = kTextHashOdd1 ^ (static_cast<std::uint64_t>(size) * kTextHashOdd2);
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8)
    state = textHashStep(state, textWordAt(bytes + at));
  if (at < size) {
    std::uint64_t last = 0;
    std::memcpy(&last, bytes + at, size - at);
    state = textHashStep(state, last);
  }
  state ^= state >> 32;
  state *= kTextHashOdd2;
  return state ^ (state >> 29);
}

namespace text_key_detail {

void Index::reserve(std::size_t count) {
  std::size_t size = places_.empty() ? kSmallestIndex : places_.size();
  while (size < count * 2)
    size *= 2;
  if (size == places_.size()) return;
  std::vector<Place> old = std::move(places_);
  places_.assign(size, Place{});
  const std::size_t mask = size - 1;
  for (const Place& place : old) {
    if (place.position == kFree) continue;
    std::size_t at = place.hash & mask;
    while (places_[at].position != kFree)
      at = (at + 1) & mask;
    places_[at] = place;
  }
}

void Index::free(std::size_t at) noexcept {
  const std::size_t mask = places_.size() - 1;
  std::size_t hole = at;
  for (std::size_t next = (hole + 1) & mask; places_[next].position != kFree; next = (next + 1) & mask) {
    // A place may fill the hole when its home is not after the hole on the
    // way to it: the probe from its home then passes the hole first.
    const std::size_t home = places_[next].hash & mask;
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      places_[hole] = places_[next];
      hole = next;
    }
  }
  places_[hole] = Place{};
}

}  // namespace text_key_detail
}  // namespace vardle
