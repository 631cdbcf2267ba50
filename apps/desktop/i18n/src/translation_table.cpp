#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "desktop_i18n/l10n.h"

namespace qavro::l10n {
namespace {

constexpr TranslationRow kRows[] = {
#include "translation_rows.inc"
};
constexpr std::size_t kRowCount = std::size(kRows);

// Open addressing over a power-of-two table at most half full, built by the
// compiler. A slot holds a row index plus one; zero marks an empty slot.
constexpr std::size_t kSlotCount = [] {
  std::size_t slots = 1;
  while (slots < 2 * kRowCount)
    slots *= 2;
  return slots;
}();
using Slot = std::uint16_t;
static_assert(kRowCount < 0xFFFF, "row indexes must fit a slot");

constexpr std::uint64_t word(const char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  if (std::is_constant_evaluated()) {
    for (std::size_t i = 0; i < count; ++i) {
      value |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
  } else {
    std::memcpy(&value, bytes, count);  // little-endian machines only, like the rest of the program
  }
  return value;
}

constexpr std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  hash = (hash ^ value) * 0x9E3779B97F4A7C15ULL;
  return hash ^ (hash >> 29);
}

// Texts up to 32 bytes are hashed whole; longer ones by their length, their
// first 16 and their last 16 bytes, which tells the table's long texts apart
// well enough and keeps the cost of a lookup independent of their length.
constexpr std::uint64_t textHash(std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::uint64_t hash = mix(0x243F6A8885A308D3ULL, size);
  if (size <= 32) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8)
      hash = mix(hash, word(data + at, 8));
    if (at < size) hash = mix(hash, word(data + at, size - at));
  } else {
    hash = mix(hash, word(data, 8));
    hash = mix(hash, word(data + 8, 8));
    hash = mix(hash, word(data + size - 16, 8));
    hash = mix(hash, word(data + size - 8, 8));
  }
  return hash;
}

constexpr std::array<Slot, kSlotCount> buildSlots() {
  std::array<Slot, kSlotCount> slots{};
  for (std::size_t row = 0; row < kRowCount; ++row) {
    std::size_t at = textHash(kRows[row].german) & (kSlotCount - 1);
    while (slots[at] != 0)
      at = (at + 1) & (kSlotCount - 1);
    slots[at] = static_cast<Slot>(row + 1);
  }
  return slots;
}

constexpr std::array<Slot, kSlotCount> kSlots = buildSlots();

}  // namespace

std::optional<std::string_view> englishFor(std::string_view german) {
  std::size_t at = textHash(german) & (kSlotCount - 1);
  while (const Slot slot = kSlots[at]) {
    const TranslationRow& row = kRows[slot - 1];
    if (row.german.size() == german.size() &&
        std::memcmp(row.german.data(), german.data(), german.size()) == 0) {
      return row.english;
    }
    at = (at + 1) & (kSlotCount - 1);
  }
  return std::nullopt;
}

std::span<const TranslationRow> translationRows() { return kRows; }

}  // namespace qavro::l10n
