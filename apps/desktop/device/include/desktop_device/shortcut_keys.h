#pragma once

// Keyboard keys of the shortcut profile and the one table that ties them to
// the logical key ids stored in `shortcuts.json`. The stored ids must stay
// readable on every machine, so they are fixed here and the toolkit's own
// key codes are mapped onto `NamedKey` and characters by the interface layer.
//
// A character key is stored as the Unicode code point of its unshifted
// character (a to z as 97 to 122, "/" as 47); every other key as the id in
// the table below (Enter 4294967309, Arrow Down 4294968065, F1 4294969345).

#include <cstdint>
#include <optional>
#include <string>

namespace qavro::device {

enum class NamedKey {
  enter,
  escape,
  tab,
  backspace,
  deleteKey,
  insert,
  home,
  end,
  pageUp,
  pageDown,
  arrowDown,
  arrowLeft,
  arrowRight,
  arrowUp,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
};

using LogicalKeyId = std::int64_t;

LogicalKeyId logicalIdOf(NamedKey key);
// The id of a character key from its unshifted character; none for a
// character no key of the table produces (upper-case letters, controls).
std::optional<LogicalKeyId> logicalIdOfCharacter(char32_t unshifted);

// The named key of a stored id; none for character keys and unknown ids.
std::optional<NamedKey> namedKeyOf(LogicalKeyId id);
// Whether the id names a key of the table or a character key.
bool isKnownKey(LogicalKeyId id);
// Whether the key is one of F1 to F12.
bool isFunctionKey(LogicalKeyId id);

// The key's name in labels: "Enter", arrows as "←", "→", "↑", "↓", other
// named keys by their name ("F5", "Page Up"), characters upper-cased ("K").
std::string keyName(LogicalKeyId id);

}  // namespace qavro::device
