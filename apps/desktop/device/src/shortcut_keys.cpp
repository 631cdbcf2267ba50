/*
 * Gives each key a number and turns numbers back into keys and names. A character key has its code
 * point as id, at most 0xFF, while the other keys have fixed ids above 2^32 from a table, so the
 * two kinds can't collide.
 */
#include "desktop_device/shortcut_keys.h"

#include <array>
#include <string_view>

namespace qavro::device {
namespace {

struct KeyRow {
  NamedKey key;
  LogicalKeyId id;
  std::string_view name;
};

// The keys besides characters; their ids are interface and never change.
constexpr std::array<KeyRow, 26> kNamedKeys = {{
    {NamedKey::enter, 4294967309, "Enter"},
    {NamedKey::escape, 4294967323, "Escape"},
    {NamedKey::tab, 4294967305, "Tab"},
    {NamedKey::backspace, 4294967304, "Backspace"},
    {NamedKey::deleteKey, 4294967423, "Delete"},
    {NamedKey::insert, 4294968327, "Insert"},
    {NamedKey::home, 4294968070, "Home"},
    {NamedKey::end, 4294968069, "End"},
    {NamedKey::pageUp, 4294968072, "Page Up"},
    {NamedKey::pageDown, 4294968071, "Page Down"},
    {NamedKey::arrowDown, 4294968065, "↓"},
    {NamedKey::arrowLeft, 4294968066, "←"},
    {NamedKey::arrowRight, 4294968067, "→"},
    {NamedKey::arrowUp, 4294968068, "↑"},
    {NamedKey::f1, 4294969345, "F1"},
    {NamedKey::f2, 4294969346, "F2"},
    {NamedKey::f3, 4294969347, "F3"},
    {NamedKey::f4, 4294969348, "F4"},
    {NamedKey::f5, 4294969349, "F5"},
    {NamedKey::f6, 4294969350, "F6"},
    {NamedKey::f7, 4294969351, "F7"},
    {NamedKey::f8, 4294969352, "F8"},
    {NamedKey::f9, 4294969353, "F9"},
    {NamedKey::f10, 4294969354, "F10"},
    {NamedKey::f11, 4294969355, "F11"},
    {NamedKey::f12, 4294969356, "F12"},
}};

const KeyRow* rowOf(LogicalKeyId id) {
  for (const auto& row : kNamedKeys)
    if (row.id == id) return &row;
  return nullptr;
}

// Characters a key can produce unshifted: printable ASCII without capitals,
// and the Latin-1 small letters of European layouts (ä, ö, ü, ß, é ...).
bool isKeyCharacter(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return !(c >= 'A' && c <= 'Z');
  // Runs from ß (0xDF) to ÿ (0xFF); 0xF7 is the division sign, which sits among the letters.
  return c >= 0xDF && c <= 0xFF && c != 0xF7;
}

// Two bytes reach up to 0x7FF, and keyName() passes at most 0xFF. For ä, 0xE4 becomes 0xC3 0xA4.
std::string utf8(char32_t c) {
  std::string text;
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text;
}

char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // ß and ÿ stay as they are, since neither has a capital within Latin-1; ä (0xE4) becomes Ä
  // (0xC4).
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

}  // namespace

// Uses the enum value as the row index, so the table must list its rows in the order of NamedKey,
// with a row for each value.
LogicalKeyId logicalIdOf(NamedKey key) { return kNamedKeys[static_cast<std::size_t>(key)].id; }

std::optional<LogicalKeyId> logicalIdOfCharacter(char32_t unshifted) {
  if (!isKeyCharacter(unshifted)) return std::nullopt;
  return static_cast<LogicalKeyId>(unshifted);
}

std::optional<NamedKey> namedKeyOf(LogicalKeyId id) {
  const KeyRow* row = rowOf(id);
  if (row == nullptr) return std::nullopt;
  return row->key;
}

bool isKnownKey(LogicalKeyId id) {
  if (rowOf(id) != nullptr) return true;
  // The range is tested before the cast, which would otherwise cut 4294967393 down to 97 and take
  // it for the letter a.
  return id >= 0 && id <= 0xFF && isKeyCharacter(static_cast<char32_t>(id));
}

bool isFunctionKey(LogicalKeyId id) {
  // The table numbers F1 to F12 without a gap, so the two ends are enough.
  return id >= logicalIdOf(NamedKey::f1) && id <= logicalIdOf(NamedKey::f12);
}

// Letters are shown as capitals, so id 97 gives "A"; an id outside both ranges gives an empty
// name.
std::string keyName(LogicalKeyId id) {
  if (const KeyRow* row = rowOf(id)) return std::string(row->name);
  if (id >= 0 && id <= 0xFF) return utf8(upper(static_cast<char32_t>(id)));
  return {};
}

}  // namespace qavro::device
