#pragma once

// The three quick-capture kinds, their global key bindings and how the host
// keeps them. Bindings use the Linux key scheme of the shortcut settings
// (desktop_settings/linux_hot_keys.h): an X keysym, an X modifier mask and a
// label chosen by the application, stored and returned as received.
//
// Kinds: task (1), appointment (2), document (3); the number doubles as the
// hot key's id, the name is the wire name and the key in the stored file.
// Iteration always runs task, appointment, document.
//
// A binding read from a map exists only when "key" is an integer keysym
// 1..0x1FFFFFFF, "modifiers" an integer holding Control, Alt or Super and no
// bit outside Shift, Control, Alt and Super (Lock and Num Lock never belong to
// a binding), and "label" a text of at most kMaxLabelLength UTF-8 bytes.
//
// Defaults (built afresh on every use, labels in the current language):
// Strg+Alt+Umschalt+T, +E and +N.
//
// Stored settings: the device folder's "quick-capture.json"
// (LocalDeviceStore::quickCaptureFile), the map
// {"enabled": boolean, "task": binding, "appointment": binding, "document":
// binding}, written whole through a temporary file and a rename, and only
// after a successful "saveShortcuts". Reading forgives entry by entry: a
// missing, unreadable or non-JSON file, or a damaged entry, gives the
// default for that entry ("enabled" false); nothing is reported.
//
// Plain values and functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "desktop_settings/linux_hot_keys.h"
#include "vardle_domain/json.h"

namespace vardle {
class FileSystem;
}

namespace qavro::host::quick_capture {

enum class Kind { task = 1, appointment = 2, document = 3 };

inline constexpr std::array<Kind, 3> kKinds = {Kind::task, Kind::appointment, Kind::document};
// The highest keysym X can carry (29 bits).
inline constexpr std::uint32_t kMaxKeysym = 0x1FFFFFFF;
inline constexpr std::size_t kMaxLabelLength = 200;

const char* wireName(Kind kind);
// The kind of hot-key id 1, 2 or 3; none for any other value.
std::optional<Kind> kindFromId(int id);

using Binding = settings::HotKey;
using Bindings = std::map<Kind, Binding>;

// The binding a map describes, or none (rules above).
std::optional<Binding> bindingFromJson(const vardle::Json& value);
Bindings defaultBindings();
// {wire name: {"key", "modifiers", "label"}} for every kind present.
vardle::Json wireBindings(const Bindings& bindings);

struct Settings {
  bool enabled = false;
  Bindings bindings;  // always all three kinds
};

// The argument of "saveShortcuts" checked: {"enabled": boolean, "bindings":
// {wire name: binding}} with a binding for every kind and no two kinds on the
// same keysym and mask (labels are not compared); entries under other names
// are ignored. None for anything else.
std::optional<Settings> settingsFromSave(const vardle::Json& argument);

// The stored settings at `path`, forgiving as above; never throws.
Settings loadSettings(vardle::FileSystem& files, const std::string& path);
// Writes `settings` to `path` through "<path>.tmp"; throws the file system's
// error when it cannot.
void storeSettings(vardle::FileSystem& files, const std::string& path, const Settings& settings);

}  // namespace qavro::host::quick_capture
