/*
 * Reads and rewrites the list of dismissed term suggestions inside the settings state, under
 * extensions, kExtension, dismissed. Reading is lenient and skips what has the wrong type, a
 * separate check reports such damage, and writing refuses to replace damaged containers. The
 * functions keep no state; a change is returned as a new settings value for the caller to save.
 */
#include "desktop_people/term_suggestions.h"

#include <stdexcept>

#include "vardle_domain/utf16.h"

namespace qavro::people::term_suggestions {

namespace {

const vardle::Json* suggestionsExtension(const vardle::Json& state) {
  if (!state.isObject()) return nullptr;
  const vardle::Json* extensions = state.find("extensions");
  if (!extensions || !extensions->isObject()) return nullptr;
  const vardle::Json* extension = extensions->find(kExtension);
  return extension && extension->isObject() ? extension : nullptr;
}

}  // namespace

bool CodeUnitLess::operator()(const std::string& a, const std::string& b) const {
  return vardle::utf16::less(a, b);
}

DismissedKeys dismissedTermSuggestions(const vardle::Json& settingsState) {
  DismissedKeys keys;
  const vardle::Json* extension = suggestionsExtension(settingsState);
  const vardle::Json* dismissed = extension ? extension->find("dismissed") : nullptr;
  if (!dismissed || !dismissed->isArray()) return keys;
  for (const vardle::Json& entry : dismissed->asArray())
    if (entry.isString()) keys.insert(entry.asString());
  return keys;
}

// A missing level is normal and gives false; a level of the wrong type gives true. For the list
// ["A", 3] this returns true, while dismissedTermSuggestions still returns "A".
bool termSuggestionsMalformed(const vardle::Json& settingsState) {
  if (!settingsState.isObject()) return false;
  const vardle::Json* extensions = settingsState.find("extensions");
  if (!extensions) return false;
  if (!extensions->isObject()) return true;
  const vardle::Json* extension = extensions->find(kExtension);
  if (!extension) return false;
  if (!extension->isObject()) return true;
  const vardle::Json* dismissed = extension->find("dismissed");
  if (!dismissed) return false;
  if (!dismissed->isArray()) return true;
  for (const vardle::Json& entry : dismissed->asArray())
    if (!entry.isString()) return true;
  return false;
}

std::optional<vardle::Json> withTermSuggestionDismissed(const vardle::Json& settingsState,
                                                        const std::string& key, bool dismissed) {
  DismissedKeys keys = dismissedTermSuggestions(settingsState);
  // Tested before the shape checks, so a request that changes nothing does not throw. If
  // extensions is an array, restoring "A" returns nullopt, but dismissing "A" goes on and throws.
  if (keys.contains(key) == dismissed) return std::nullopt;
  if (!settingsState.isObject()) throw std::invalid_argument(kSettingsDamaged);
  vardle::Json state = settingsState;
  vardle::Json extensions = vardle::Json::object();
  if (const vardle::Json* stored = state.find("extensions")) {
    if (!stored->isObject()) throw std::invalid_argument(kSettingsDamaged);
    extensions = *stored;
  }
  vardle::Json extension = vardle::Json::object();
  if (const vardle::Json* stored = extensions.find(kExtension)) {
    if (!stored->isObject()) throw std::invalid_argument(kSettingsDamaged);
    extension = *stored;
  }
  if (dismissed)
    keys.insert(key);
  else
    keys.erase(key);
  vardle::JsonArray list;
  list.reserve(keys.size());
  for (const std::string& entry : keys)
    list.emplace_back(entry);
  // Put back from the inside out, so the other members of the extension, of extensions and of the
  // settings are kept. The list itself is written anew from the keys, which drops entries that
  // were not strings.
  extension.mutableObject().set("dismissed", vardle::Json(std::move(list)));
  extensions.mutableObject().set(kExtension, std::move(extension));
  state.mutableObject().set("extensions", std::move(extensions));
  return state;
}

// Joins the keys in set order, so equal sets give equal text: "A" and "B" become "A", a newline,
// "B", and an empty set gives an empty string. TermView uses the text to select its suggestion
// list.
std::string dismissedKeysText(const DismissedKeys& keys) {
  std::string text;
  for (const std::string& key : keys) {
    if (!text.empty()) text.push_back('\n');
    text += key;
  }
  return text;
}

}  // namespace qavro::people::term_suggestions
