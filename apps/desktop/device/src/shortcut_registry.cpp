/*
 * Works out which key combinations trigger which action, from a shared catalogue of defaults and a
 * sparse list of user overrides. combos() is where an override wins over a default, and labels,
 * conflict checks and the editor precedence list all read through it. A change goes through
 * assign(), which runs check() first, takes the combination away from conflicting actions and then
 * stores the new override. load() and save() carry just the overrides, so an action nobody changed
 * keeps following the catalogue.
 */
#include "desktop_device/shortcut_registry.h"

#include <algorithm>
#include <array>

#include "desktop_device/ui_text.h"
#include "device_files.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {

using vardle::Json;
using vardle::JsonObject;

namespace {

constexpr LogicalKeyId kSlash = '/';

// Overrides stored under a left-hand id are applied to the right-hand one, so a stored
// "document.save" ends up as "document.saveNow". The profile then holds the new id, and the next
// save writes that one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLegacyIds = {{
    {"document.newNote", "document.create"},
    {"document.newMeeting", "document.createMeeting"},
    {"document.save", "document.saveNow"},
    {"navigation.commands", "commands.open"},
}};

// The editing combinations no action may take: copy, cut, paste, undo, redo
// and select all.
constexpr std::array<KeyCombo, 6> kReserved = {{
    {'c', true, false, false},
    {'x', true, false, false},
    {'v', true, false, false},
    {'z', true, false, false},
    {'z', true, true, false},
    {'a', true, false, false},
}};

// The answer views either the static table or the caller's own text, so it must not outlive
// `stored`.
std::string_view currentId(std::string_view stored) {
  for (const auto& [legacy, current] : kLegacyIds)
    if (legacy == stored) return current;
  return stored;
}

bool contains(const std::vector<KeyCombo>& combos, const KeyCombo& combo) {
  return std::find(combos.begin(), combos.end(), combo) != combos.end();
}

std::string symbolLabel(const KeyCombo& c) {
  // Shift with slash is shown as the character it stands for, "?" or "⌘?". With Alt held as well,
  // the modifiers are spelled out instead.
  if (c.key == kSlash && c.shift && !c.alt) return c.primary ? "⌘?" : "?";
  std::string text;
  if (c.alt) text += "⌥";
  if (c.shift) text += "⇧";
  if (c.primary) text += "⌘";
  return text + keyName(c.key);
}

// Puts the primary key first, unlike symbolLabel, which puts it last: primary, Alt and Shift come
// out as "Strg+Alt+Umschalt+" and the key name.
std::string textLabel(const KeyCombo& c) {
  if (c.key == kSlash && c.shift && !c.alt) return c.primary ? l10n::tr("Strg") + "+?" : "?";
  std::string text;
  const auto add = [&](const std::string& part) {
    // The separator goes in only once something precedes it, so a key without modifiers gets no
    // leading plus.
    if (!text.empty()) text += '+';
    text += part;
  };
  if (c.primary) add(l10n::tr("Strg"));
  if (c.alt) add("Alt");
  if (c.shift) add(l10n::tr("Umschalt"));
  add(keyName(c.key));
  return text;
}

}  // namespace

std::string KeyCombo::label(bool macStyle) const { return macStyle ? symbolLabel(*this) : textLabel(*this); }

// Shift alone does not stop a key from typing, since Shift with a letter still enters a capital.
// Function keys enter nothing and may therefore stand without a modifier.
bool KeyCombo::typesText() const { return !primary && !alt && !isFunctionKey(key); }

Json KeyCombo::toJson() const {
  return Json::object({{"keyId", Json(static_cast<long long>(key))},
                       {"primary", Json(primary)},
                       {"shift", Json(shift)},
                       {"alt", Json(alt)}});
}

// Refuses the whole combination when a field has the wrong type; a 1 in place of true is not
// converted. Key ids outside the known set are refused too.
std::optional<KeyCombo> KeyCombo::fromJson(const Json& value) {
  if (!value.isObject()) return std::nullopt;
  const Json& key = value["keyId"];
  const Json& primary = value["primary"];
  const Json& shift = value["shift"];
  const Json& alt = value["alt"];
  if (!key.isInt() || !primary.isBool() || !shift.isBool() || !alt.isBool()) return std::nullopt;
  if (!isKnownKey(key.asInt())) return std::nullopt;
  return KeyCombo{key.asInt(), primary.asBool(), shift.asBool(), alt.asBool()};
}

ShortcutProfile::ShortcutProfile(std::shared_ptr<const ShortcutCatalogue> catalogue, bool macStyle)
    : catalogue_(std::move(catalogue)), macStyle_(macStyle) {}

// Only a wrong envelope (format id, version 1, overrides object) throws. Problems inside a single
// override are skipped, so one bad entry does not cost the user the others.
ShortcutProfile ShortcutProfile::fromJson(const Json& value,
                                          std::shared_ptr<const ShortcutCatalogue> catalogue, bool macStyle) {
  const bool isProfile = value.isObject() && value["formatId"].isString() &&
                         value["formatId"].asString() == kShortcutsFormatId &&
                         value["formatVersion"].isInt() && value["formatVersion"].asInt() == 1 &&
                         value["overrides"].isObject();
  if (!isProfile) throw vardle::FormatError(std::string(kNotAShortcutProfile));

  ShortcutProfile profile(std::move(catalogue), macStyle);
  for (const auto& [storedId, list] : value["overrides"].asObject()) {
    const std::string_view id = currentId(storedId);
    // The catalogue parameter was moved into the profile above, so its rows have to be read
    // through the profile.
    const auto& rows = *profile.catalogue_;
    const bool known =
        std::any_of(rows.begin(), rows.end(), [&](const ShortcutAction& a) { return a.id == id; });
    // An id the catalogue does not know is dropped here and is therefore also gone after the next
    // save.
    if (!known || !list.isArray()) continue;
    std::vector<KeyCombo> combos;
    // Unreadable items are left out and the rest kept. An empty list is a valid override meaning
    // that the action has no shortcut.
    for (const auto& item : list.asArray())
      if (auto combo = KeyCombo::fromJson(item)) combos.push_back(*combo);
    // One combination that types text discards the whole override, and the action falls back to
    // its defaults.
    if (std::any_of(combos.begin(), combos.end(), [](const KeyCombo& c) { return c.typesText(); })) continue;
    // If a file has both the legacy and the current id of an action, the one read later replaces
    // the earlier.
    profile.setOverride(id, std::move(combos));
  }
  return profile;
}

// An override with no combinations is written as an empty array, which fromJson reads back as "no
// shortcut" and not as "use the defaults".
Json ShortcutProfile::toJson() const {
  JsonObject overrides;
  for (const auto& [id, combos] : overrides_) {
    vardle::JsonArray items;
    for (const auto& combo : combos)
      items.push_back(combo.toJson());
    overrides.set(id, Json(std::move(items)));
  }
  return Json::object({{"formatId", Json(kShortcutsFormatId)},
                       {"formatVersion", Json(1)},
                       {"overrides", Json(std::move(overrides))}});
}

// A missing file and a FormatError both lead to a profile with pure defaults; other errors reach
// the caller. The file itself is not touched.
ShortcutProfile ShortcutProfile::load(const std::string& file,
                                      std::shared_ptr<const ShortcutCatalogue> catalogue, bool macStyle) {
  const auto text = files::readIfPresent(file);
  if (!text) return ShortcutProfile(std::move(catalogue), macStyle);
  try {
    // The catalogue is copied here and not moved, because the handler below still needs it.
    return fromJson(files::parseJson(*text), catalogue, macStyle);
  } catch (const vardle::FormatError&) {
    return ShortcutProfile(std::move(catalogue), macStyle);
  }
}

void ShortcutProfile::save(const std::string& file) const {
  files::writeReplacingInFolder(file, vardle::json_text::pretty(toJson()));
}

const ShortcutAction& ShortcutProfile::action(std::string_view id) const {
  if (const ShortcutAction* row = find(id)) return *row;
  throw vardle::StateError("No element");
}

// The pointer leads into the shared catalogue and is valid as long as that lives; null means an
// unknown id.
const ShortcutAction* ShortcutProfile::find(std::string_view id) const {
  for (const auto& row : *catalogue_)
    if (row.id == id) return &row;
  return nullptr;
}

std::vector<KeyCombo> ShortcutProfile::combos(std::string_view id) const {
  // A match ends the search even when its list is empty; that is how a removed shortcut stays
  // removed.
  for (const auto& [overridden, combos] : overrides_)
    if (overridden == id) return combos;
  const ShortcutAction& row = action(id);
  // Mac defaults replace the general ones and are not added to them. A row without them uses the
  // general list on a Mac too.
  if (macStyle_ && row.macDefaults) return *row.macDefaults;
  return row.defaults;
}

// The first combination in the list is the one shown to the user, so the order of defaults and
// overrides matters.
std::optional<KeyCombo> ShortcutProfile::primaryCombo(std::string_view id) const {
  const auto list = combos(id);
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::string ShortcutProfile::label(std::string_view id) const {
  const auto combo = primaryCombo(id);
  return combo ? combo->label(macStyle_) : std::string();
}

// Tests in order of severity: text keys and reserved editing keys are refused outright, while a
// clash with other actions is returned as a conflict the caller can still assign over. An unknown
// id throws only once the first two tests have passed.
BindingCheck ShortcutProfile::check(std::string_view id, const KeyCombo& combo) const {
  if (combo.typesText())
    return BindingRejected{
        l10n::tr("Bitte mit Strg oder Alt kombinieren, damit Tippen nicht verschluckt wird.")};
  if (std::find(kReserved.begin(), kReserved.end(), combo) != kReserved.end())
    return BindingRejected{
        l10n::tr("Diese Kombination ist für Bearbeiten reserviert (Kopieren, Ausschneiden, Einfügen, "
                 "Rückgängig, Alles "
                 "auswählen).")};
  const ShortcutScope scope = action(id).scope;
  BindingConflict conflict;
  for (const auto& row : *catalogue_)
    if (row.id != id && row.scope == scope && contains(combos(row.id), combo))
      conflict.actionIds.push_back(row.id);
  if (conflict.actionIds.empty()) return BindingOk{};
  return conflict;
}

void ShortcutProfile::assign(std::string_view id, const KeyCombo& combo) {
  const BindingCheck result = check(id, combo);
  // Throwing before the first setOverride leaves the profile unchanged when the combination is
  // refused.
  if (const auto* rejected = std::get_if<BindingRejected>(&result))
    throw vardle::ArgumentError(rejected->reason);
  if (const auto* conflict = std::get_if<BindingConflict>(&result)) {
    for (const auto& other : conflict->actionIds) {
      // The effective list is copied before the removal, which turns defaults into an override: an
      // action with defaults A and B that loses A is stored with just B. Losing its last one
      // leaves an empty override.
      auto remaining = combos(other);
      std::erase(remaining, combo);
      setOverride(other, std::move(remaining));
    }
  }
  // The new combination replaces all earlier ones of this action, including further defaults.
  setOverride(id, {combo});
}

void ShortcutProfile::reset(std::string_view id) {
  // Erasing the entry, unlike storing an empty list, lets combos() fall back to the catalogue.
  std::erase_if(overrides_, [&](const auto& entry) { return entry.first == id; });
}

// Lists (editor id, app id) for each editor action that shares a combination with an app action.
// Two shared combinations still give one pair, while an editor action that overlaps two app
// actions appears twice.
std::vector<std::pair<std::string, std::string>> ShortcutProfile::editorPrecedence() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& app : *catalogue_) {
    if (app.scope != ShortcutScope::app) continue;
    const auto appCombos = combos(app.id);
    for (const auto& editor : *catalogue_) {
      if (editor.scope != ShortcutScope::editor) continue;
      const auto editorCombos = combos(editor.id);
      if (std::any_of(appCombos.begin(), appCombos.end(),
                      [&](const KeyCombo& c) { return contains(editorCombos, c); }))
        pairs.emplace_back(editor.id, app.id);
    }
  }
  return pairs;
}

// Keeps at most one entry per id, which combos() relies on because it stops at the first match.
void ShortcutProfile::setOverride(std::string_view id, std::vector<KeyCombo> combos) {
  for (auto& [overridden, list] : overrides_) {
    if (overridden == id) {
      list = std::move(combos);
      return;
    }
  }
  overrides_.emplace_back(std::string(id), std::move(combos));
}

}  // namespace qavro::device
