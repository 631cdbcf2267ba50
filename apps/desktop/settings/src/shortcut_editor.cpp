/*
 * Keeps an editable copy of the app shortcuts and the global capture keys until the user saves or
 * drops them. Recording picks a target first; each key press then goes through capture(), which
 * judges it as a global or an app combination and either stores it or leaves a message. The row
 * and note methods derive what is shown from the same working state and the search query. save()
 * sends changed global keys to the host first and writes the profile only after the host has
 * agreed, so a refused key leaves the file as it was.
 */
#include "desktop_settings/shortcut_editor.h"

#include <algorithm>
#include <variant>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/text_case.h"
#include "vardle_platform_bridge/host_channel.h"

namespace qavro::settings {

using device::KeyCombo;
using vardle::Json;
using vardle::JsonObject;

namespace {

constexpr const char* kSessionRefused = "Die Desktop-Sitzung konnte mindestens ein Kürzel nicht reservieren.";
constexpr const char* kWindowsRefused = "Windows konnte mindestens ein Kürzel nicht reservieren.";
constexpr const char* kGlobalNeeds =
    "Globale Kürzel brauchen Strg, Alt oder Super und einen Buchstaben, eine Zahl oder eine F-Taste.";
constexpr const char* kGlobalTaken = "Dieses globale Kürzel ist bereits belegt.";
constexpr const char* kNotAProfile = "Datei ist kein gültiges Profil.";
constexpr const char* kNotSaved = "Tastenkürzel konnten nicht gespeichert werden.";

bool isCaptureKind(const std::string& kind) {
  return std::any_of(std::begin(kCaptureKinds), std::end(kCaptureKinds),
                     [&](const char* known) { return kind == known; });
}

// Walks the known kinds rather than the keys of the JSON, so an unknown kind is ignored and one
// malformed binding drops out without taking the others with it. Anything but an object gives an
// empty map.
std::map<std::string, HotKey> hotKeysOf(const Json& value) {
  std::map<std::string, HotKey> keys;
  if (!value.isObject()) return keys;
  for (const char* kind : kCaptureKinds)
    if (auto key = HotKey::fromJson(value[kind])) keys.emplace(kind, std::move(*key));
  return keys;
}

// Strict on purpose of the comparison: only JSON true counts, so "yes", 1 or a missing entry read
// as false.
bool flag(const Json& map, const char* name) { return map[name] == Json(true); }

std::string kindName(const std::string& kind) {
  if (kind == "task") return l10n::tr("Aufgabe schnell erfassen");
  if (kind == "appointment") return l10n::tr("Termin schnell erfassen");
  return l10n::tr("Notiz schnell erfassen");
}

// The separator depends on text already being there: "A" and "B" with " · " become "A · B", and an
// empty list gives "".
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

}  // namespace

// A missing or non-object reply means there are no host settings at all. Inside an object each
// field falls back on its own, so a partly odd reply is still usable.
std::optional<HostKeySettings> HostKeySettings::fromReply(const std::optional<Json>& reply) {
  if (!reply || !reply->isObject()) return std::nullopt;
  const Json& map = *reply;
  HostKeySettings settings;
  settings.enabled = flag(map, "enabled");
  settings.registrationFailed = flag(map, "registrationFailed");
  settings.windows = map["platform"] == Json("windows");
  // The test is reversed compared with flag(): a host that does not mention "available" counts as
  // available, and only an explicit false switches it off.
  settings.available = map["available"] != Json(false);
  if (map["reason"].isString()) settings.unavailableReason = map["reason"].asString();
  settings.bindings = hotKeysOf(map["bindings"]);
  settings.defaults = hotKeysOf(map["defaults"]);
  return settings;
}

// The working copy is rebuilt from the JSON of the profile in force, over the same catalogue, so
// edits stay apart from inForce_ and save() can compare the two. An unavailable host leaves
// bindings_ empty, which in turn makes recordKind() and kindRows() do nothing.
ShortcutEditor::ShortcutEditor(const device::ShortcutProfile& inForce, std::optional<HostKeySettings> host,
                               std::function<void(bool recording)> recordShortcut)
    : inForce_(inForce),
      working_(device::ShortcutProfile::fromJson(inForce.toJson(), inForce.catalogue(), false)),
      host_(std::move(host)),
      recordShortcut_(std::move(recordShortcut)) {
  if (host_ && host_->available) {
    bindings_ = host_->bindings;
    enabled_ = host_->enabled;
    if (host_->registrationFailed) message_ = refusedText();
  }
}

std::string ShortcutEditor::refusedText() const {
  return l10n::tr(host_ && host_->windows ? kWindowsRefused : kSessionRefused);
}

// An id the catalogue lookup throws on is shown as it stands, so a message can still be built
// around it.
std::string ShortcutEditor::name(const std::string& targetId) const {
  if (isCaptureKind(targetId)) return kindName(targetId);
  try {
    return working_.action(targetId).label;
  } catch (...) {
    return targetId;
  }
}

// Either text may contain the query, ignoring case. An empty query is found at position 0 and
// therefore matches everything.
bool ShortcutEditor::matches(const std::string& a, const std::string& b) const {
  const std::string needle = vardle::text::lowerCase(query_);
  return vardle::text::lowerCase(a).find(needle) != std::string::npos ||
         vardle::text::lowerCase(b).find(needle) != std::string::npos;
}

// An unavailable host keeps its section only while nothing is searched, as it has no rows that
// could match.
bool ShortcutEditor::globalSectionShown() const {
  if (!host_) return false;
  if (!host_->available) return query_.empty();
  return query_.empty() || !kindRows().empty();
}

std::vector<ShortcutEditor::KindRow> ShortcutEditor::kindRows() const {
  std::vector<KindRow> rows;
  if (!host_ || !host_->available) return rows;
  for (const char* kind : kCaptureKinds) {
    const auto binding = bindings_.find(kind);
    if (binding == bindings_.end()) continue;
    const std::string kindText = kindName(kind);
    if (!matches(kindText, binding->second.label)) continue;
    const auto fallback = host_->defaults.find(kind);
    // Restorable needs a host default whose label differs from the current one; a binding without
    // a default offers nothing to go back to.
    rows.push_back({kind, kindText, binding->second.label,
                    fallback != host_->defaults.end() && fallback->second.label != binding->second.label});
  }
  return rows;
}

std::vector<ShortcutEditor::ActionRow> ShortcutEditor::actionRows() const {
  std::vector<ActionRow> rows;
  const auto& overrides = working_.overrides();
  for (const device::ShortcutAction& action : *working_.catalogue()) {
    const std::string primary = working_.label(action.id);
    // The search looks at the action's label and its primary combination, while the row lists all
    // combinations, or "aus" when there are none.
    if (!query_.empty() && !matches(action.label, primary)) continue;
    std::vector<std::string> labels;
    for (const KeyCombo& combo : working_.combos(action.id))
      labels.push_back(combo.label(false));
    const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                        [&](const auto& entry) { return entry.first == action.id; });
    rows.push_back({action.id, action.label, action.scope,
                    labels.empty() ? l10n::tr("aus") : joined(labels, " · "), overridden});
  }
  return rows;
}

std::vector<ShortcutEditor::OverlapNote> ShortcutEditor::overlapNotes() const {
  std::vector<OverlapNote> notes;
  for (const auto& [editorAction, appAction] : working_.editorPrecedence())
    notes.push_back({l10n::tr("Gleiche Taste: „{0}“ gilt im Text, „{1}“ überall sonst.",
                              {name(editorAction), name(appAction)})});
  return notes;
}

// Passes on changes only, so the host sees true and false strictly in turn, however often callers
// ask for the same state.
void ShortcutEditor::recordGlobally(bool on) {
  if (hostRecording_ == on) return;
  hostRecording_ = on;
  if (recordShortcut_) recordShortcut_(on);
}

void ShortcutEditor::setGlobalEnabled(bool enabled) {
  if (saving_) return;
  enabled_ = enabled;
  globalChanged_ = true;
}

// Host recording goes on before the target is set. Moving from one kind to another leaves it on,
// without a second call to the host.
void ShortcutEditor::recordKind(const std::string& kind) {
  if (saving_ || !isCaptureKind(kind) || !bindings_.count(kind)) return;
  recordGlobally(true);
  target_ = kind;
  message_.reset();
  pending_.reset();
}

// Host recording has to end here, because the app itself receives and judges keys meant for an
// action.
void ShortcutEditor::recordAction(const std::string& actionId) {
  recordGlobally(false);
  target_ = actionId;
  message_.reset();
  pending_.reset();
}

void ShortcutEditor::restoreKind(const std::string& kind) {
  if (saving_ || !host_) return;
  const auto fallback = host_->defaults.find(kind);
  const auto current = bindings_.find(kind);
  if (fallback == host_->defaults.end() || current == bindings_.end()) return;
  if (fallback->second.label == current->second.label) return;
  current->second = fallback->second;
  globalChanged_ = true;
}

void ShortcutEditor::resetAction(const std::string& actionId) { working_.reset(actionId); }

void ShortcutEditor::resetAll() {
  if (saving_) return;
  // The ids are copied first: reset() changes the overrides, which must not happen while they are
  // being iterated.
  std::vector<std::string> ids;
  for (const auto& entry : working_.overrides())
    ids.push_back(entry.first);
  for (const std::string& id : ids)
    working_.reset(id);
  if (bindings_.empty() || !host_) return;
  for (auto& [kind, binding] : bindings_)
    if (const auto fallback = host_->defaults.find(kind); fallback != host_->defaults.end())
      binding = fallback->second;
  globalChanged_ = true;
}

// If assign() throws, its text becomes the message, and target and pending key stay for another
// try. Only success ends the recording.
void ShortcutEditor::acceptPending() {
  if (!target_ || !pending_) return;
  try {
    working_.assign(*target_, *pending_);
  } catch (const std::exception& refused) {
    message_ = refused.what();
    return;
  }
  endRecording();
}

// Leaves host recording alone; a caller that may be recording a kind calls recordGlobally(false)
// itself.
void ShortcutEditor::endRecording() {
  target_.reset();
  message_.reset();
  pending_.reset();
}

// Answers true even for keys it ignores. Escape is handled before the modifier check and the
// judging, so it cancels and can never be recorded.
bool ShortcutEditor::capture(const RecorderKey& key) {
  if (key.phase != RecorderKey::Phase::down || !target_) return true;
  if (key.escape) {
    recordGlobally(false);
    endRecording();
    return true;
  }
  if (key.modifierOnly) return true;
  if (hostRecording_ && isCaptureKind(*target_))
    captureGlobal(key);
  else
    captureAction(key);
  return true;
}

void ShortcutEditor::captureGlobal(const RecorderKey& key) {
  std::uint32_t modifiers = 0;
  if (key.control) modifiers |= x11_mask::kControl;
  if (key.alt) modifiers |= x11_mask::kAlt;
  if (key.shift) modifiers |= x11_mask::kShift;
  if (key.super) modifiers |= x11_mask::kSuper;
  // A refused key returns before anything is changed: target and host recording stay, so the user
  // can press another one.
  if (!key.keysym || !hasCommandModifier(modifiers) || !isHotKeyLabel(key.keyLabel)) {
    message_ = l10n::tr(kGlobalNeeds);
    return;
  }
  // Compares keysym and modifiers, not labels. The target's own binding is skipped, so pressing
  // its present key again is accepted.
  for (const auto& [kind, binding] : bindings_)
    if (kind != *target_ && binding.keysym == *key.keysym && binding.modifiers == modifiers) {
      message_ = l10n::tr(kGlobalTaken);
      return;
    }
  bindings_[*target_] = HotKey{*key.keysym, modifiers, modifierLabel(modifiers) + key.keyLabel};
  globalChanged_ = true;
  recordGlobally(false);
  target_.reset();
  message_.reset();
}

void ShortcutEditor::captureAction(const RecorderKey& key) {
  if (!key.logicalKey) return;
  const KeyCombo combo{*key.logicalKey, key.control, key.shift, key.alt};
  const device::BindingCheck verdict = working_.check(*target_, combo);
  if (const auto* rejected = std::get_if<device::BindingRejected>(&verdict)) {
    message_ = rejected->reason;
    pending_.reset();
    return;
  }
  if (const auto* conflict = std::get_if<device::BindingConflict>(&verdict)) {
    std::vector<std::string> names;
    for (const std::string& id : conflict->actionIds)
      names.push_back(name(id));
    message_ = l10n::tr("{0} ist belegt durch „{1}“. Übernehmen entfernt es dort.",
                        {combo.label(false), joined(names, "“, „")});
    // Nothing is assigned yet. The combination waits here until acceptPending() takes it from the
    // other actions, or another key or Escape drops it.
    pending_ = combo;
    return;
  }
  working_.assign(*target_, combo);
  endRecording();
}

// Parsing and reading finish before working_ is replaced, so a text that throws leaves all earlier
// edits in place.
void ShortcutEditor::importText(const std::string& text) {
  try {
    const Json decoded = vardle::json_reader::parse(text);
    working_ = device::ShortcutProfile::fromJson(decoded, working_.catalogue(), false);
    message_.reset();
  } catch (...) {
    importFailed();
  }
}

void ShortcutEditor::importFailed() { message_ = l10n::tr(kNotAProfile); }

// The callbacks hold `this`, so the editor must still exist when the host answers. globalChanged_
// stays set after a failure, which makes a retry send the bindings again.
void ShortcutEditor::save(SaveHooks hooks, std::function<void(bool saved)> done) {
  if (!canSave()) return;
  saving_ = true;
  auto fail = [this, done](const std::string& text) {
    saving_ = false;
    message_ = text;
    if (done) done(false);
  };
  auto writeFile = [this, hooks, done, fail] {
    try {
      // Equal JSON means there is nothing to write. Otherwise the file comes before takeProfile,
      // so a failed write never puts the new profile in force.
      if (vardle::json_text::compact(working_.toJson()) != vardle::json_text::compact(inForce_.toJson())) {
        if (hooks.writeProfile) hooks.writeProfile(working_);
        if (hooks.takeProfile) hooks.takeProfile(working_);
      }
    } catch (...) {
      fail(l10n::tr(kNotSaved));
      return;
    }
    saving_ = false;
    if (done) done(true);
  };
  if (!globalChanged_ || !hooks.sendToHost) return writeFile();
  JsonObject bindings;
  for (const auto& [kind, binding] : bindings_)
    bindings.set(kind, binding.toJson());
  hooks.sendToHost(Json(std::move(bindings)), enabled_, [this, writeFile, fail](std::exception_ptr failure) {
    if (!failure) return writeFile();
    // Any other exception leaves the code empty and ends in the general message; only
    // "unavailableShortcut" gets the wording about reserved keys.
    std::string code;
    try {
      std::rethrow_exception(failure);
    } catch (const vardle::bridge::HostCallError& error) {
      code = error.code();
    } catch (...) {
    }
    fail(code == "unavailableShortcut" ? refusedText() : l10n::tr(kNotSaved));
  });
}

void ShortcutEditor::close() {
  recordGlobally(false);
  target_.reset();
  pending_.reset();
}

}  // namespace qavro::settings
