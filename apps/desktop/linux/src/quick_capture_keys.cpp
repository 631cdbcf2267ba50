/*
 * Converts the quick capture hot keys between settings and JSON, and loads and stores them on
 * disk. The two readers differ in strictness: a stored file is completed with defaults binding by
 * binding, while a save request is accepted whole or refused. Both pass each binding through
 * bindingFromJson, so the same limits on keysym, modifiers and label hold on either path.
 */
#include "desktop_host/quick_capture_keys.h"

#include <set>
#include <utility>

#include "vardle_domain/json_reader.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::host::quick_capture {

using vardle::Json;
namespace x11_mask = settings::x11_mask;

namespace {

// A stored settings file larger than this is not read.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

// The range check comes before the narrowing cast, so low must not be negative and high must fit
// 32 bits; otherwise a value could wrap instead of being refused.
std::optional<std::uint32_t> integerIn(const Json& value, std::int64_t low, std::int64_t high) {
  if (!value.isInt() || value.asInt() < low || value.asInt() > high) return std::nullopt;
  return static_cast<std::uint32_t>(value.asInt());
}

// Starts from the defaults and overwrites only the kinds whose stored binding passes validation,
// so one damaged entry does not cost the others. Anything but an object gives capture switched off
// with default keys.
Settings settingsOfStoredMap(const Json& stored) {
  Settings settings;
  settings.enabled = stored.isObject() && stored["enabled"] == Json(true);
  settings.bindings = defaultBindings();
  if (!stored.isObject()) return settings;
  for (const Kind kind : kKinds)
    if (const auto binding = bindingFromJson(stored[wireName(kind)])) settings.bindings[kind] = *binding;
  return settings;
}

}  // namespace

// These names are the JSON keys of both the stored file and the wire form. Renaming one makes
// bindings already stored under it fall back to the default.
const char* wireName(Kind kind) {
  switch (kind) {
    case Kind::task:
      return "task";
    case Kind::appointment:
      return "appointment";
    case Kind::document:
      return "document";
  }
  return "task";
}

// The cast relies on the kinds being numbered 1 to 3; 0 and 4 give nullopt.
std::optional<Kind> kindFromId(int id) {
  if (id < 1 || id > 3) return std::nullopt;
  return static_cast<Kind>(id);
}

std::optional<Binding> bindingFromJson(const Json& value) {
  if (!value.isObject()) return std::nullopt;
  const auto key = integerIn(value["key"], 1, kMaxKeysym);
  const auto modifiers = integerIn(value["modifiers"], 0, 0xFFFF);
  const Json& label = value["label"];
  if (!key || !modifiers || !label.isString() || label.asString().size() > kMaxLabelLength)
    return std::nullopt;
  // At least one command modifier is required, and a single bit outside kBindable rejects the
  // binding rather than being masked off.
  if (!settings::hasCommandModifier(*modifiers) || (*modifiers & ~x11_mask::kBindable) != 0)
    return std::nullopt;
  return Binding{*key, *modifiers, label.asString()};
}

Bindings defaultBindings() {
  constexpr std::uint32_t kModifiers = x11_mask::kControl | x11_mask::kShift | x11_mask::kAlt;
  const std::string prefix = settings::modifierLabel(kModifiers);
  // The lower-case character doubles as the keysym, since X11 keysyms for Latin letters equal
  // their character codes; the label shows the capital.
  return {{Kind::task, {'t', kModifiers, prefix + "T"}},
          {Kind::appointment, {'e', kModifiers, prefix + "E"}},
          {Kind::document, {'n', kModifiers, prefix + "N"}}};
}

Json wireBindings(const Bindings& bindings) {
  vardle::JsonObject wire;
  for (const auto& [kind, binding] : bindings)
    wire.set(wireName(kind), binding.toJson());
  return Json(std::move(wire));
}

std::optional<Settings> settingsFromSave(const Json& argument) {
  if (!argument.isObject() || !argument["enabled"].isBool() || !argument["bindings"].isObject())
    return std::nullopt;
  const Json& given = argument["bindings"];
  Settings settings{.enabled = argument["enabled"].asBool(), .bindings = {}};
  std::set<std::pair<std::uint32_t, std::uint32_t>> combinations;
  for (const Kind kind : kKinds) {
    const auto binding = bindingFromJson(given[wireName(kind)]);
    // Uniqueness is judged by keysym and modifiers, not by label. If task and document both ask
    // for 't' with the same modifiers, the second insert fails and the whole save is refused.
    if (!binding || !combinations.insert({binding->keysym, binding->modifiers}).second) return std::nullopt;
    settings.bindings[kind] = *binding;
  }
  return settings;
}

// Does not throw: a missing file, a read error and malformed JSON all end in the disabled
// defaults.
Settings loadSettings(vardle::FileSystem& files, const std::string& path) {
  try {
    const std::optional<std::string> bytes = files.readRegularFile(path, kMaxSettingsBytes);
    if (!bytes) return settingsOfStoredMap(Json());
    return settingsOfStoredMap(vardle::json_reader::parse(*bytes));
  } catch (...) {
    return settingsOfStoredMap(Json());
  }
}

// The kinds are stored beside "enabled" at the top level, as settingsOfStoredMap reads them,
// whereas settingsFromSave expects them nested under "bindings".
void storeSettings(vardle::FileSystem& files, const std::string& path, const Settings& settings) {
  vardle::JsonObject stored;
  stored.set("enabled", Json(settings.enabled));
  for (const auto& [kind, binding] : settings.bindings)
    stored.set(wireName(kind), binding.toJson());
  const std::string temporary = path + ".tmp";
  // Clears a leftover from an interrupted store before the same temporary name is used again.
  files.remove(temporary);
  vardle::durable_file::replaceAtomically(files, temporary, path, Json(std::move(stored)).dump());
}

}  // namespace qavro::host::quick_capture
