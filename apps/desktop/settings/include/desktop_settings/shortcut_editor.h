#pragma once

// The state of one shortcut settings dialog and its key recorder, apart from
// the widgets that show it: a working copy of the profile in force (never in
// the symbol style on Linux), the host's global quick-capture keys as the
// host reported them (linux_hot_keys.h), the search query, the recording
// target, the message and a combination waiting for "Übernehmen".
//
// Nothing here takes effect until `save`: it sends the global keys to the
// host when they changed, then writes the profile file only when the working
// profile differs from the one in force, and hands the profile over.
//
// Host recording: while a quick-capture kind is being recorded the host's hot
// keys are suspended ("recordShortcut" true); every way out (an accepted
// binding, Escape, turning to an action, `close`) sends false once.
//
// Messages (German source texts through the translation table):
//   "Die Desktop-Sitzung konnte mindestens ein Kürzel nicht reservieren."
//     (at opening when the host reports a failed registration, and when the
//     host refuses a key at saving; "Windows …" on a Windows host),
//   "Globale Kürzel brauchen Strg, Alt oder Super und einen Buchstaben, eine
//     Zahl oder eine F-Taste.", "Dieses globale Kürzel ist bereits belegt.",
//   the profile's refusals, "{0} ist belegt durch „{1}“. Übernehmen entfernt
//     es dort.", "Datei ist kein gültiges Profil.",
//   "Tastenkürzel konnten nicht gespeichert werden.".
//
// Threads: one thread (the user-interface thread); callbacks may run before
// the call that started them returns.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/shortcut_registry.h"
#include "desktop_settings/linux_hot_keys.h"
#include "vardle_domain/json.h"

namespace qavro::settings {

inline constexpr const char* kExportFileName = "Qavro-Tastenkuerzel.json";
// An import file larger than this is not read.
inline constexpr std::int64_t kMaxImportBytes = 1 << 20;
// The quick-capture kinds, in the order they are listed.
inline constexpr const char* kCaptureKinds[] = {"task", "appointment", "document"};

// The host's answer to "shortcutSettings", read forgivingly: a value of the
// wrong type counts as missing, a binding that is not {key, modifiers,
// label} is left out, kinds other than the three are ignored.
struct HostKeySettings {
  bool enabled = false;
  bool registrationFailed = false;
  bool windows = false;
  // False when the desktop session allows no global keys (Wayland).
  bool available = true;
  std::string unavailableReason;
  std::map<std::string, HotKey> bindings;
  std::map<std::string, HotKey> defaults;

  // None for none (no handler); anything but a map is none, too.
  static std::optional<HostKeySettings> fromReply(const std::optional<vardle::Json>& reply);
};

// One key event as the recorder sees it.
struct RecorderKey {
  enum class Phase { down, repeat, up };
  Phase phase = Phase::down;
  bool escape = false;
  // A modifier key on its own (Control, Shift, Alt, AltGr, Meta, Super,
  // Hyper) or a lock key (Caps Lock, Num Lock).
  bool modifierOnly = false;
  // The key by its unshifted character or name (app combinations).
  std::optional<device::LogicalKeyId> logicalKey;
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // The X keysym (normalized) and the key's label upper-cased (global keys).
  std::optional<std::uint32_t> keysym;
  std::string keyLabel;
};

class ShortcutEditor {
 public:
  struct ActionRow {
    std::string id;
    std::string label;
    device::ShortcutScope scope;
    std::string keys;  // "aus" or the labels joined by " · "
    bool resettable = false;
  };
  struct KindRow {
    std::string kind;
    std::string name;
    std::string label;
    bool restorable = false;
  };
  struct OverlapNote {
    std::string text;
  };
  struct SaveHooks {
    // "saveShortcuts"; `done` gets the failure or null.
    std::function<void(vardle::Json bindings, bool enabled, std::function<void(std::exception_ptr)> done)>
        sendToHost;
    // Writes the profile file (ShortcutProfile::save); throws on failure.
    std::function<void(const device::ShortcutProfile& profile)> writeProfile;
    // Makes the profile the one in force.
    std::function<void(const device::ShortcutProfile& profile)> takeProfile;
  };

  // `recordShortcut` sends "recordShortcut" to the host (may be empty).
  ShortcutEditor(const device::ShortcutProfile& inForce, std::optional<HostKeySettings> host,
                 std::function<void(bool recording)> recordShortcut);

  const device::ShortcutProfile& working() const { return working_; }
  const std::optional<HostKeySettings>& host() const { return host_; }
  const std::map<std::string, HotKey>& globalBindings() const { return bindings_; }
  bool globalEnabled() const { return enabled_; }
  bool globalChanged() const { return globalChanged_; }
  bool hostRecording() const { return hostRecording_; }
  bool saving() const { return saving_; }
  const std::string& query() const { return query_; }
  const std::optional<std::string>& target() const { return target_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<device::KeyCombo>& pending() const { return pending_; }

  // The kind's name or the action's label.
  std::string name(const std::string& targetId) const;
  // Whether the global section is listed: host settings exist and the query
  // is empty or a kind row matches.
  bool globalSectionShown() const;
  std::vector<KindRow> kindRows() const;
  std::vector<ActionRow> actionRows() const;
  std::vector<OverlapNote> overlapNotes() const;
  // "Speichern" may run: not saving and no recording.
  bool canSave() const { return !saving_ && !target_; }

  void setQuery(std::string query) { query_ = std::move(query); }
  void setGlobalEnabled(bool enabled);
  // "Ändern" of a kind or of an action.
  void recordKind(const std::string& kind);
  void recordAction(const std::string& actionId);
  void restoreKind(const std::string& kind);
  void resetAction(const std::string& actionId);
  void resetAll();
  // "Übernehmen": assigns the pending combination to the target.
  void acceptPending();
  // The recorder: true for every event (none goes on to the dialog).
  bool capture(const RecorderKey& key);

  // Replaces every override by those of the file's text; the message
  // "Datei ist kein gültiges Profil." for text that is not a profile.
  void importText(const std::string& text);
  void importFailed();
  // After a written export: the message is cleared.
  void exported() { message_.reset(); }
  // A message of the dialog's own (a host that failed to answer).
  void showMessage(std::string text) { message_ = std::move(text); }

  // Sends and writes as the header says; `done` gets true once saved (the
  // dialog then closes), false with the message set when it failed.
  void save(SaveHooks hooks, std::function<void(bool saved)> done);

  // The dialog closes: host recording ends.
  void close();

 private:
  void recordGlobally(bool on);
  void captureGlobal(const RecorderKey& key);
  void captureAction(const RecorderKey& key);
  void endRecording();
  std::string refusedText() const;
  bool matches(const std::string& a, const std::string& b) const;

  device::ShortcutProfile inForce_;
  device::ShortcutProfile working_;
  std::optional<HostKeySettings> host_;
  std::function<void(bool)> recordShortcut_;
  std::map<std::string, HotKey> bindings_;
  bool enabled_ = false;
  bool globalChanged_ = false;
  bool hostRecording_ = false;
  bool saving_ = false;
  std::string query_;
  std::optional<std::string> target_;
  std::optional<std::string> message_;
  std::optional<device::KeyCombo> pending_;
};

}  // namespace qavro::settings
