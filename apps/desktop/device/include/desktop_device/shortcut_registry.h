#pragma once

// The user's keyboard shortcuts: key combinations, the catalogue rows they
// bind, and the profile of overrides stored in `shortcuts.json`.
//
// File: {"formatId": "vardle/shortcuts", "formatVersion": 1, "overrides":
// {action id: [{"keyId", "primary", "shift", "alt"}, ...]}}, two-space
// indentation. Reading renames the legacy ids "document.newNote",
// "document.newMeeting", "document.save" and "navigation.commands", and drops
// unknown ids, unreadable combinations, unknown keys and overrides that would
// swallow typing.
//
// The profile is a plain object owned by one thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop_device/shortcut_keys.h"
#include "vardle_domain/json.h"

namespace qavro::device {

inline constexpr std::string_view kShortcutsFormatId = "vardle/shortcuts";
inline constexpr std::string_view kNotAShortcutProfile = "Kein Tastenkürzel-Profil";

struct KeyCombo {
  LogicalKeyId key = 0;
  bool primary = false;  // Ctrl on Linux, ⌘ in the symbol style
  bool shift = false;
  bool alt = false;

  // The symbol style ("⌥⇧⌘K") or the text style ("Strg+Alt+Umschalt+K").
  std::string label(bool macStyle) const;
  // True when neither primary nor alt is set and the key is not F1 to F12:
  // such a combination would swallow what the user types.
  bool typesText() const;

  vardle::Json toJson() const;
  // An object with an integer `keyId` of a known key and boolean `primary`,
  // `shift` and `alt`; none for anything else.
  static std::optional<KeyCombo> fromJson(const vardle::Json& value);

  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

enum class ShortcutScope { app, editor };

// A row of the fixed catalogue of shortcut actions.
struct ShortcutAction {
  std::string id;  // dotted, unique
  std::string label;
  ShortcutScope scope = ShortcutScope::app;
  std::vector<KeyCombo> defaults;
  std::optional<std::vector<KeyCombo>> macDefaults;
};

using ShortcutCatalogue = std::vector<ShortcutAction>;

struct BindingOk {};
struct BindingConflict {
  std::vector<std::string> actionIds;  // same scope, catalogue order
};
struct BindingRejected {
  std::string reason;  // an interface text
};
using BindingCheck = std::variant<BindingOk, BindingConflict, BindingRejected>;

class ShortcutProfile {
 public:
  using Overrides = std::vector<std::pair<std::string, std::vector<KeyCombo>>>;

  // An empty profile: every action has its catalogue combinations. With
  // `macStyle` labels use symbols and an action's macOS combinations replace
  // its defaults where the catalogue has them.
  ShortcutProfile(std::shared_ptr<const ShortcutCatalogue> catalogue, bool macStyle);

  // FormatError kNotAShortcutProfile unless `value` is a profile object.
  static ShortcutProfile fromJson(const vardle::Json& value,
                                  std::shared_ptr<const ShortcutCatalogue> catalogue, bool macStyle);
  vardle::Json toJson() const;

  // Missing file, malformed JSON or not a profile: an empty profile, nothing
  // renamed or deleted. A file that cannot be read: FileSystemError.
  static ShortcutProfile load(const std::string& file, std::shared_ptr<const ShortcutCatalogue> catalogue,
                              bool macStyle);
  // Creates the folder, writes `<file>.tmp` and renames it onto `file`.
  void save(const std::string& file) const;

  // The catalogue row; StateError "No element" for an id not in it.
  const ShortcutAction& action(std::string_view id) const;
  // The catalogue row, null for an id not in it.
  const ShortcutAction* find(std::string_view id) const;
  // The override when there is one (even empty), else the catalogue's.
  std::vector<KeyCombo> combos(std::string_view id) const;
  std::optional<KeyCombo> primaryCombo(std::string_view id) const;
  // The primary combination's label in the profile's style, "" when none.
  std::string label(std::string_view id) const;

  BindingCheck check(std::string_view id, const KeyCombo& combo) const;
  // Binds `combo` alone to `id`, taking it from the conflicting actions.
  // ArgumentError carrying the reason when `check` rejects; nothing changes.
  void assign(std::string_view id, const KeyCombo& combo);
  // Drops the override, so the catalogue's combinations apply again.
  void reset(std::string_view id);

  // (editor action, app action) pairs where a combination of the app action
  // is also the editor action's; the editor's wins while it has the focus.
  std::vector<std::pair<std::string, std::string>> editorPrecedence() const;

  const Overrides& overrides() const { return overrides_; }
  bool macStyle() const { return macStyle_; }
  const std::shared_ptr<const ShortcutCatalogue>& catalogue() const { return catalogue_; }

 private:
  void setOverride(std::string_view id, std::vector<KeyCombo> combos);

  std::shared_ptr<const ShortcutCatalogue> catalogue_;
  bool macStyle_;
  Overrides overrides_;
};

}  // namespace qavro::device
