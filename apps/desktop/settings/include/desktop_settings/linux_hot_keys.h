#pragma once

// The Linux form of the global quick-capture keys, one definition for the
// shortcut settings and for the host's key grab. Under X11 the host answers
// "shortcutSettings" with "platform": "linux" and each binding as
//   {"key": X keysym, "modifiers": X modifier mask, "label": "Strg+Alt+T"},
// the mask made of Shift 1, Control 4, Mod1 (Alt) 8 and Mod4 (Super) 64. The
// Lock (2) and Mod2 (Num Lock, 16) bits never belong to a binding: the grab
// registers each binding with and without them. Under Wayland no client may
// grab keys: the host answers {"available": false, "reason": text} and the
// settings show the reason instead of the switch.
//
// Labels name the modifiers in the order Strg, Super, Alt, Umschalt (each
// through the translation table, followed by "+"), then the key upper-cased:
// "Strg+Alt+T", "Strg+Super+F5". A binding is acceptable when Control, Alt or
// Super is held (Shift alone never counts) and the key is a single letter or
// digit of any script, or F1 to F20.
//
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "vardle_domain/json.h"

namespace qavro::settings {

inline constexpr const char* kLinuxPlatform = "linux";

namespace x11_mask {
inline constexpr std::uint32_t kShift = 1;
inline constexpr std::uint32_t kLock = 2;
inline constexpr std::uint32_t kControl = 4;
inline constexpr std::uint32_t kAlt = 8;       // Mod1
inline constexpr std::uint32_t kNumLock = 16;  // Mod2
inline constexpr std::uint32_t kSuper = 64;    // Mod4
// The bits a binding may carry.
inline constexpr std::uint32_t kBindable = kShift | kControl | kAlt | kSuper;
}  // namespace x11_mask

namespace x11_keysym {
inline constexpr std::uint32_t kF1 = 0xFFBE;
inline constexpr std::uint32_t kF20 = 0xFFD1;
inline constexpr std::uint32_t kSpace = 0x20;
// Keysyms of characters outside Latin-1: this offset plus the code point.
inline constexpr std::uint32_t kUnicodeOffset = 0x01000000;
}  // namespace x11_keysym

struct HotKey {
  std::uint32_t keysym = 0;
  std::uint32_t modifiers = 0;  // x11_mask bits
  std::string label;

  // {"key", "modifiers", "label"}.
  vardle::Json toJson() const;
  // A map with non-negative integer `key` and `modifiers` below 2^32 and a
  // text `label`; none for anything else.
  static std::optional<HotKey> fromJson(const vardle::Json& value);

  friend bool operator==(const HotKey&, const HotKey&) = default;
};

// The keysym of a key that produces `character` unshifted: Latin-1 code
// points as they are (letters in lower case), others with the Unicode
// offset; none for control characters.
std::optional<std::uint32_t> keysymOfCharacter(char32_t character);
// The keysym of F1 to F20 (`number` 1 to 20), none otherwise.
std::optional<std::uint32_t> keysymOfFunctionKey(int number);
// Upper-case letters A to Z and the Latin-1 upper-case letters folded to
// their lower-case keysyms (a shifted press reports the upper-case one).
std::uint32_t normalizedKeysym(std::uint32_t keysym);

// The modifier part of a label for `modifiers`: "Strg+Alt+" (translated).
std::string modifierLabel(std::uint32_t modifiers);
// Whether `modifiers` holds Control, Alt or Super.
bool hasCommandModifier(std::uint32_t modifiers);
// Whether `keyLabel` is one letter or digit (one code point of category L or
// N) or "F1" to "F20".
bool isHotKeyLabel(const std::string& keyLabel);

}  // namespace qavro::settings
