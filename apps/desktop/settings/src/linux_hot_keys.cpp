/*
 * Converts X11 hot keys between JSON, keysyms, modifier masks and label text, and holds no state.
 * Characters and function keys are turned into keysyms here, with letters folded to lower case so
 * that a shifted and an unshifted press compare equal. The label functions build the modifier
 * prefix and judge the key part separately. Input that does not fit yields an empty optional or
 * false instead of an exception.
 */
#include "desktop_settings/linux_hot_keys.h"

#include <QChar>
#include <QString>
#include <limits>

#include "desktop_i18n/l10n.h"

namespace qavro::settings {

using vardle::Json;

namespace {

// The range is checked on the 64-bit value before the cast; otherwise 4294967296 would wrap to 0
// and pass as a field.
std::optional<std::uint32_t> hotKeyField(const Json& value) {
  if (!value.isInt()) return std::nullopt;
  const std::int64_t number = value.asInt();
  if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

}  // namespace

Json HotKey::toJson() const {
  return Json::object({{"key", Json(static_cast<long long>(keysym))},
                       {"modifiers", Json(static_cast<long long>(modifiers))},
                       {"label", Json(label)}});
}

std::optional<HotKey> HotKey::fromJson(const Json& value) {
  if (!value.isObject()) return std::nullopt;
  const auto key = hotKeyField(value["key"]);
  const auto modifiers = hotKeyField(value["modifiers"]);
  const Json& label = value["label"];
  if (!key || !modifiers || !label.isString()) return std::nullopt;
  return HotKey{*key, *modifiers, label.asString()};
}

std::optional<std::uint32_t> keysymOfCharacter(char32_t character) {
  // Besides the controls below the space, this refuses DEL, the block 0x80 to 0x9F and values
  // beyond the last Unicode code point.
  if (character < 0x20 || (character >= 0x7F && character < 0xA0) || character > 0x10FFFF)
    return std::nullopt;
  if (character <= 0xFF) return normalizedKeysym(static_cast<std::uint32_t>(character));
  // For example U+0451 becomes 0x01000451.
  return x11_keysym::kUnicodeOffset + static_cast<std::uint32_t>(character);
}

std::optional<std::uint32_t> keysymOfFunctionKey(int number) {
  if (number < 1 || number > 20) return std::nullopt;
  // F5 gives 0xFFBE + 4 = 0xFFC2, and F20 gives 0xFFD1.
  return x11_keysym::kF1 + static_cast<std::uint32_t>(number - 1);
}

std::uint32_t normalizedKeysym(std::uint32_t keysym) {
  if (keysym >= 'A' && keysym <= 'Z') return keysym + ('a' - 'A');
  // Latin-1 upper-case letters À to Þ, without the multiplication sign.
  if (keysym >= 0xC0 && keysym <= 0xDE && keysym != 0xD7) return keysym + 0x20;
  return keysym;
}

// Mask 12 (4 + 8) gives "Strg+Alt+"; Lock and Num Lock bits add no text.
std::string modifierLabel(std::uint32_t modifiers) {
  std::string text;
  if (modifiers & x11_mask::kControl) text += l10n::tr("Strg") + "+";
  if (modifiers & x11_mask::kSuper) text += "Super+";
  if (modifiers & x11_mask::kAlt) text += "Alt+";
  if (modifiers & x11_mask::kShift) text += l10n::tr("Umschalt") + "+";
  return text;
}

bool hasCommandModifier(std::uint32_t modifiers) {
  return (modifiers & (x11_mask::kControl | x11_mask::kAlt | x11_mask::kSuper)) != 0;
}

bool isHotKeyLabel(const std::string& keyLabel) {
  const QString text = QString::fromStdString(keyLabel);
  const QList<uint> points = text.toUcs4();
  if (points.size() == 1) {
    const auto point = static_cast<char32_t>(points.front());
    return QChar::isLetter(point) || QChar::isNumber(point);
  }
  if (text.size() < 2 || text.size() > 3 || text.front() != u'F') return false;
  bool number = false;
  const int value = text.mid(1).toInt(&number);
  // toInt alone would also take "05" and "+5", so the character after the F is checked as well.
  return number && text[1] != u'0' && text[1] != u'+' && value >= 1 && value <= 20;
}

}  // namespace qavro::settings
