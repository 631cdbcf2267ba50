/*
 * Tests the shortcut editor without any widgets: key presses are built by hand, fed to capture(),
 * and the resulting rows, messages and bindings are compared. A Fixture joins an editor with a
 * Linux host reply and notes each switch of host recording. The tests go from app combinations
 * over global keys, host replies and imports to saving, where fake hooks count what reaches the
 * host, the file and the running app. Texts are compared in full, so changed wording in the editor
 * or the catalogue shows up here.
 */
#include "desktop_settings/shortcut_editor.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <fstream>

#include "desktop_device/shortcut_catalogue.h"
#include "vardle_domain/json_reader.h"
#include "vardle_platform_bridge/host_channel.h"

namespace qavro::settings {
namespace {

using device::KeyCombo;
using device::logicalIdOf;
using device::logicalIdOfCharacter;
using device::NamedKey;
using vardle::Json;

// A new profile for each call, so overrides made in one test or case cannot reach the next.
device::ShortcutProfile defaults() { return device::ShortcutProfile(device::shortcutActions(), false); }

// Sets no keysym and no key label. That is enough for an action; recorded for a global kind, such
// a press would be refused.
RecorderKey pressed(device::LogicalKeyId key, bool control = false, bool shift = false, bool alt = false) {
  RecorderKey event;
  event.logicalKey = key;
  event.control = control;
  event.shift = shift;
  event.alt = alt;
  return event;
}

// Dereferences without a check, so it is meant for characters that do have a logical id, such as
// the ASCII letters used here.
device::LogicalKeyId letter(char c) { return *logicalIdOfCharacter(static_cast<char32_t>(c)); }

// A host key press: the keysym and label of `c` with the modifiers held.
RecorderKey hostKey(char32_t c, std::string label, bool control, bool alt, bool shift, bool super = false) {
  RecorderKey event;
  event.keysym = keysymOfCharacter(c);
  event.keyLabel = std::move(label);
  event.control = control;
  event.alt = alt;
  event.shift = shift;
  event.super = super;
  // Filled in as well, so the same press could also be judged as an app combination; which way it
  // goes depends on the target and on host recording.
  event.logicalKey = logicalIdOfCharacter(c);
  return event;
}

Json binding(long long keysym, long long modifiers, const char* label) {
  return Json::object({{"key", Json(keysym)}, {"modifiers", Json(modifiers)}, {"label", Json(label)}});
}

// The Linux host's answer: Strg+Alt+T/A/N by default, the document key moved to Strg+Alt+D.
Json linuxHost(bool registrationFailed = false) {
  const Json defaults = Json::object({{"task", binding('t', 12, "Strg+Alt+T")},
                                      {"appointment", binding('a', 12, "Strg+Alt+A")},
                                      {"document", binding('n', 12, "Strg+Alt+N")}});
  // Task and appointment equal their defaults; only the document key differs, so it is the one
  // kind that can be restored.
  const Json bindings = Json::object({{"task", binding('t', 12, "Strg+Alt+T")},
                                      {"appointment", binding('a', 12, "Strg+Alt+A")},
                                      {"document", binding('d', 12, "Strg+Alt+D")}});
  return Json::object({{"platform", Json("linux")},
                       {"enabled", Json(true)},
                       {"registrationFailed", Json(registrationFailed)},
                       {"bindings", bindings},
                       {"defaults", defaults}});
}

struct Fixture {
  // Stands before the editor so that it is built first and destroyed last, as the editor's
  // callback writes into it. The callback holds `this`, so a Fixture must not be moved.
  std::vector<bool> recordCalls;
  ShortcutEditor editor;

  explicit Fixture(std::optional<Json> host = linuxHost(), device::ShortcutProfile inForce = defaults())
      : editor(inForce, HostKeySettings::fromReply(host), [this](bool on) { recordCalls.push_back(on); }) {}

  // Reads the rows as the dialog would show them, so an active query can hide an action; "(not
  // listed)" then keeps that apart from "aus".
  std::string keys(const std::string& id) const {
    for (const auto& row : editor.actionRows())
      if (row.id == id) return row.keys;
    return "(not listed)";
  }
};

// --- App combinations ---------------------------------------------------------------

struct AppCase {
  const char* name;
  const char* target;
  RecorderKey key;
  const char* message;  // "" when accepted
  // What the target shows afterwards: its old key when the press was refused or is in conflict,
  // the new one when accepted.
  const char* keysAfter;
};

TEST(ShortcutRecorder, JudgesAppCombinationsInTheLinuxNotation) {
  // Strg+B on italic collides with bold and only asks, so italic keeps Strg+I. Strg+K on bold
  // passes although the link action has it, because the two live in different scopes. Shift does
  // not lift the reservation of Strg+Z, but Alt does. F-keys type nothing, so they need no
  // modifier.
  const AppCase cases[] = {
      {"bold's key on italic", "format.italic", pressed(letter('b'), true),
       "Strg+B ist belegt durch „Fett“. Übernehmen entfernt es dort.", "Strg+I"},
      {"link's key on bold, another scope", "format.bold", pressed(letter('k'), true), "", "Strg+K"},
      {"Umschalt+A types text", "format.bold", pressed(letter('a'), false, true),
       "Bitte mit Strg oder Alt kombinieren, damit Tippen nicht verschluckt wird.", "Strg+B"},
      {"Strg+Z is reserved", "format.bold", pressed(letter('z'), true),
       "Diese Kombination ist für Bearbeiten reserviert (Kopieren, Ausschneiden, Einfügen, Rückgängig, Alles "
       "auswählen).",
       "Strg+B"},
      {"Strg+Umschalt+Z is reserved", "format.bold", pressed(letter('z'), true, true),
       "Diese Kombination ist für Bearbeiten reserviert (Kopieren, Ausschneiden, Einfügen, Rückgängig, Alles "
       "auswählen).",
       "Strg+B"},
      {"Strg+Alt+Z is free", "format.bold", pressed(letter('z'), true, false, true), "", "Strg+Alt+Z"},
      {"F5 alone", "format.bold", pressed(logicalIdOf(NamedKey::f5)), "", "F5"},
      {"Umschalt+F5", "format.bold", pressed(logicalIdOf(NamedKey::f5), false, true), "", "Umschalt+F5"},
  };
  for (const AppCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.editor.recordAction(c.target);
    EXPECT_TRUE(f.editor.capture(c.key));
    EXPECT_EQ(f.editor.message().value_or(""), c.message);
    // A message means that recording goes on, so the target must still be set; acceptance clears
    // both.
    EXPECT_EQ(f.editor.target().has_value(), std::string(c.message) != "");
    EXPECT_EQ(f.keys(c.target), c.keysAfter);
  }
}

TEST(ShortcutRecorder, TakingAConflictMovesTheKeyAndEscapeDiscardsIt) {
  Fixture taken;
  taken.editor.recordAction("format.italic");
  taken.editor.capture(pressed(letter('b'), true));
  // Asserted first, because acceptPending() does nothing without a pending key and the checks
  // below would then fail for a less obvious reason.
  ASSERT_TRUE(taken.editor.pending());
  taken.editor.acceptPending();
  // Bold loses its only combination, and an action without any is shown as "aus".
  EXPECT_EQ(taken.keys("format.bold"), "aus");
  EXPECT_EQ(taken.keys("format.italic"), "Strg+B");
  EXPECT_FALSE(taken.editor.target());
  EXPECT_FALSE(taken.editor.message());

  Fixture dropped;
  dropped.editor.recordAction("format.italic");
  dropped.editor.capture(pressed(letter('b'), true));
  // Only the escape flag is set; capture() looks at it before it asks for a logical key.
  RecorderKey escape;
  escape.escape = true;
  dropped.editor.capture(escape);
  EXPECT_FALSE(dropped.editor.pending());
  EXPECT_FALSE(dropped.editor.target());
  EXPECT_EQ(dropped.keys("format.bold"), "Strg+B");
  EXPECT_EQ(dropped.keys("format.italic"), "Strg+I");
}

TEST(ShortcutRecorder, AnOverlapAcrossScopesIsNotedWhateverTheQuery) {
  Fixture f;
  f.editor.recordAction("format.bold");
  f.editor.capture(pressed(letter('k'), true));
  // The query hides most rows but must not hide the note. Bold has just taken the link action's
  // Strg+K, so bold wins inside the text and the link action elsewhere.
  f.editor.setQuery("Suchen");
  const auto notes = f.editor.overlapNotes();
  const bool noted = std::any_of(notes.begin(), notes.end(), [](const auto& note) {
    return note.text == "Gleiche Taste: „Fett“ gilt im Text, „Internen Link einfügen“ überall sonst.";
  });
  EXPECT_TRUE(noted);
}

TEST(ShortcutRecorder, RepeatsReleasesAndModifiersAloneRecordNothing) {
  Fixture f;
  f.editor.recordAction("format.bold");
  // Carries a full Strg+A besides the flag, so only modifierOnly keeps it from being judged.
  RecorderKey modifier = pressed(letter('a'), true);
  modifier.modifierOnly = true;
  // As a plain press Strg+Alt+K would be taken by bold. Repeat and release differ from that in the
  // phase alone, so an unchanged Strg+B shows that the phase was respected.
  RecorderKey repeat = pressed(letter('k'), true, false, true);
  repeat.phase = RecorderKey::Phase::repeat;
  RecorderKey release = repeat;
  release.phase = RecorderKey::Phase::up;
  for (const RecorderKey& ignored : {modifier, repeat, release})
    EXPECT_TRUE(f.editor.capture(ignored));
  EXPECT_EQ(f.editor.target(), std::optional<std::string>("format.bold"));
  EXPECT_FALSE(f.editor.message());
  EXPECT_EQ(f.keys("format.bold"), "Strg+B");
}

TEST(ShortcutRecorder, SearchFindsLabelsAndPrimaryKeys) {
  Fixture f;
  // Written in small letters while the rows say "Strg+K": the search ignores case and covers keys
  // as well as labels.
  f.editor.setQuery("strg+k");
  const auto rows = f.editor.actionRows();
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.id == "link.insert"; }));
  f.editor.setQuery("fett");
  ASSERT_EQ(f.editor.actionRows().size(), 1u);
  EXPECT_EQ(f.editor.actionRows().front().id, "format.bold");
  // "fett" matches neither the name nor the key of a global kind, so the whole section disappears
  // with its rows.
  EXPECT_FALSE(f.editor.globalSectionShown());
  f.editor.setQuery("");
  EXPECT_EQ(f.editor.actionRows().size(), device::shortcutActions()->size());
}

// --- Global bindings ---------------------------------------------------------------

TEST(ShortcutRecorder, JudgesGlobalBindingsOfTheLinuxHost) {
  struct GlobalCase {
    const char* name;
    RecorderKey key;
    const char* message;
  };
  // Strg is held, so the modifiers are fine and only the label " " is at fault.
  RecorderKey space = hostKey(U' ', " ", true, false, false);
  // Each case records for "task", which has Strg+Alt+T. Strg+Alt+A belongs to the appointment and
  // is refused, whereas Strg+Alt+T is the task's own key and is accepted. Super alone is enough as
  // a command modifier, Umschalt alone is not.
  const GlobalCase cases[] = {
      {"Umschalt alone does not count", hostKey(U't', "T", false, false, true),
       "Globale Kürzel brauchen Strg, Alt oder Super und einen Buchstaben, eine Zahl oder eine F-Taste."},
      {"the space bar is no letter", space,
       "Globale Kürzel brauchen Strg, Alt oder Super und einen Buchstaben, eine Zahl oder eine F-Taste."},
      {"another kind's key", hostKey(U'a', "A", true, true, false),
       "Dieses globale Kürzel ist bereits belegt."},
      {"Strg+Alt+5", hostKey(U'5', "5", true, true, false), ""},
      {"the kind's own key", hostKey(U't', "T", true, true, false), ""},
      {"Super+Umschalt+Ä", hostKey(U'ä', "Ä", false, false, true, true), ""},
  };
  for (const GlobalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.editor.recordKind("task");
    f.editor.capture(c.key);
    EXPECT_EQ(f.editor.message().value_or(""), c.message);
    const bool accepted = std::string(c.message).empty();
    // An accepted key counts as a change even if it equals the old one. A refused key changes
    // nothing and keeps the host recording for the next try.
    EXPECT_EQ(f.editor.globalChanged(), accepted);
    EXPECT_EQ(f.editor.hostRecording(), !accepted);
  }
  Fixture f;
  f.editor.recordKind("task");
  f.editor.capture(hostKey(U'5', "5", true, true, false));
  // The label is put together from the modifier names and the key's own label, here "Strg+Alt+"
  // and "5".
  const HotKey& task = f.editor.globalBindings().at("task");
  EXPECT_EQ(task.keysym, static_cast<std::uint32_t>('5'));
  EXPECT_EQ(task.modifiers, x11_mask::kControl | x11_mask::kAlt);
  EXPECT_EQ(task.label, "Strg+Alt+5");
}

TEST(ShortcutRecorder, HostRecordingEndsOnEveryWayOut) {
  RecorderKey escape;
  escape.escape = true;
  // Each way is run on a fresh editor that is recording a kind, and each must lead to the same
  // record calls.
  const std::vector<std::pair<const char*, std::function<void(ShortcutEditor&)>>> ways = {
      {"Escape", [&](ShortcutEditor& e) { e.capture(escape); }},
      {"an action's Ändern", [](ShortcutEditor& e) { e.recordAction("format.bold"); }},
      {"an accepted binding", [](ShortcutEditor& e) { e.capture(hostKey(U'9', "9", true, true, false)); }},
      {"the dialog closing", [](ShortcutEditor& e) { e.close(); }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    Fixture f;
    f.editor.recordKind("task");
    f.editor.recordKind("appointment");  // moving between kinds keeps the host suspended
    f.editor.capture(hostKey(U' ', " ", true, false, false));  // a refusal keeps it too
    way(f.editor);
    // A second ending must stay silent: the host has already heard false, so the list holds
    // exactly one pair in all four cases.
    f.editor.close();
    EXPECT_EQ(f.recordCalls, (std::vector<bool>{true, false}));
  }
}

TEST(ShortcutRecorder, RestoreAndResetAllTakeTheHostDefaults) {
  Fixture f;
  const auto rows = f.editor.kindRows();
  ASSERT_EQ(rows.size(), 3u);
  // Rows follow the fixed order of the kinds, not the order of the map; the moved document key is
  // the third.
  EXPECT_FALSE(rows[0].restorable);
  EXPECT_TRUE(rows[2].restorable);
  f.editor.restoreKind("document");
  EXPECT_EQ(f.editor.globalBindings().at("document").label, "Strg+Alt+N");
  EXPECT_TRUE(f.editor.globalChanged());

  Fixture all;
  // An app override and a moved global key are both in place before resetAll(), so both halves of
  // it are tested.
  all.editor.recordAction("format.bold");
  all.editor.capture(pressed(letter('k'), true));
  all.editor.resetAll();
  EXPECT_TRUE(all.editor.working().overrides().empty());
  EXPECT_EQ(all.editor.globalBindings().at("document").label, "Strg+Alt+N");
  // Resetting concerns the keys only; whether global keys are switched on stays as the host
  // reported it.
  EXPECT_TRUE(all.editor.globalEnabled());
}

// --- Host replies --------------------------------------------------------------------

TEST(ShortcutRecorder, ReadsHostRepliesForgivingly) {
  EXPECT_FALSE(HostKeySettings::fromReply(std::nullopt));
  EXPECT_FALSE(HostKeySettings::fromReply(Json("settings")));
  // Neither "yes" nor 1 is JSON true. Of the four bindings, a negative keysym, a key given as text
  // and the unknown kind "note" drop out, which leaves the document. Defaults given as an array
  // read as empty.
  const Json odd =
      Json::object({{"enabled", Json("yes")},
                    {"registrationFailed", Json(1)},
                    {"bindings", Json::object({{"task", binding(-1, 12, "x")},
                                               {"appointment", Json::object({{"key", Json("a")}})},
                                               {"document", binding('d', 12, "Strg+Alt+D")},
                                               {"note", binding('q', 12, "Strg+Alt+Q")}})},
                    {"defaults", Json::array({})}});
  const auto read = HostKeySettings::fromReply(odd);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->enabled);
  EXPECT_FALSE(read->registrationFailed);
  EXPECT_EQ(read->bindings.size(), 1u);
  EXPECT_TRUE(read->bindings.count("document"));
  EXPECT_TRUE(read->defaults.empty());
  // A binding without a default has nothing to restore.
  Fixture f(odd);
  ASSERT_EQ(f.editor.kindRows().size(), 1u);
  EXPECT_FALSE(f.editor.kindRows().front().restorable);

  const Json wayland =
      Json::object({{"platform", Json("linux")},
                    {"available", Json(false)},
                    {"reason", Json("Unter Wayland kann Qavro keine globalen Kürzel belegen.")}});
  Fixture w(wayland);
  // The section stays visible without rows, so there is a place for the host's reason.
  EXPECT_TRUE(w.editor.globalSectionShown());
  EXPECT_TRUE(w.editor.kindRows().empty());
  EXPECT_EQ(w.editor.host()->unavailableReason, "Unter Wayland kann Qavro keine globalen Kürzel belegen.");
}

TEST(ShortcutRecorder, AFailedRegistrationReadsTheLinuxWay) {
  // The message is there from the start, before any key is recorded, and the platform "linux"
  // selects the wording about the desktop session.
  Fixture f(linuxHost(true));
  EXPECT_EQ(f.editor.message().value_or(""),
            "Die Desktop-Sitzung konnte mindestens ein Kürzel nicht reservieren.");
}

// --- Import --------------------------------------------------------------------------

TEST(ShortcutRecorder, ImportsOnlyProfiles) {
  // Broken JSON, valid JSON of the wrong type, an object with a foreign format id, and no text at
  // all. Each must leave the earlier Strg+K override standing.
  const char* refused[] = {"{ nicht json", "[]",
                           R"({"formatId": "vardle/other", "formatVersion": 1, "overrides": {}})", ""};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    Fixture f;
    f.editor.recordAction("format.bold");
    f.editor.capture(pressed(letter('k'), true));
    f.editor.importText(text);
    EXPECT_EQ(f.editor.message().value_or(""), "Datei ist kein gültiges Profil.");
    EXPECT_EQ(f.keys("format.bold"), "Strg+K");
  }
  Fixture f;
  // An override that the file does not mention, to show that an import replaces the whole set
  // instead of merging: italic returns to Strg+I.
  f.editor.recordAction("format.italic");
  f.editor.capture(pressed(letter('j'), true));
  // Unknown ids and a key that would type text are dropped; every earlier override goes.
  f.editor.importText(R"({"formatId": "vardle/shortcuts", "formatVersion": 1, "overrides": {
      "format.bold": [{"keyId": 107, "primary": true, "shift": false, "alt": true}],
      "no.such": [{"keyId": 107, "primary": true, "shift": false, "alt": false}],
      "format.underline": [{"keyId": 117, "primary": false, "shift": false, "alt": false}]}})");
  EXPECT_FALSE(f.editor.message());
  // keyId 107 is the character code of "k", and "primary" stands for Strg here, so with alt this
  // reads Strg+Alt+K. Bold is the only entry that survives, hence one override.
  EXPECT_EQ(f.keys("format.bold"), "Strg+Alt+K");
  EXPECT_EQ(f.keys("format.italic"), "Strg+I");
  EXPECT_EQ(f.editor.working().overrides().size(), 1u);
}

// --- Saving --------------------------------------------------------------------------

struct SaveRun {
  int sent = 0;
  int written = 0;
  int taken = 0;
  // Stays empty until the callback runs, so a save that never reports back differs from one that
  // reports false.
  std::optional<bool> saved;
};

// The hooks refer to `run`, which must outlive the save. The host answers inside sendToHost, so
// save() has finished by the time it returns and tests can check at once. A null failure means the
// host agreed.
ShortcutEditor::SaveHooks hooksFor(SaveRun& run, std::exception_ptr hostFailure) {
  return {.sendToHost =
              [&run, hostFailure](Json, bool, std::function<void(std::exception_ptr)> done) {
                ++run.sent;
                done(hostFailure);
              },
          .writeProfile = [&run](const device::ShortcutProfile&) { ++run.written; },
          .takeProfile = [&run](const device::ShortcutProfile&) { ++run.taken; }};
}

TEST(ShortcutRecorder, AHostThatRefusesAKeyKeepsTheFileAndTheDialog) {
  Fixture f;
  // One app shortcut and one global key are changed, so there is a file to write and a reason to
  // ask the host first. The refusal must then stop the write.
  f.editor.recordAction("format.bold");
  f.editor.capture(pressed(letter('k'), true, false, true));
  f.editor.recordKind("task");
  f.editor.capture(hostKey(U'9', "9", true, true, false));
  SaveRun run;
  f.editor.save(
      hooksFor(run, std::make_exception_ptr(vardle::bridge::HostCallError("unavailableShortcut", "grab"))),
      [&](bool saved) { run.saved = saved; });
  EXPECT_EQ(run.saved, std::optional<bool>(false));
  EXPECT_EQ(run.sent, 1);
  EXPECT_EQ(run.written, 0);
  EXPECT_EQ(run.taken, 0);
  EXPECT_EQ(f.editor.message().value_or(""),
            "Die Desktop-Sitzung konnte mindestens ein Kürzel nicht reservieren.");
  // The change is still marked as unsent and the editor is free again, which is what lets the two
  // further saves below reach the host.
  EXPECT_TRUE(f.editor.globalChanged());
  EXPECT_FALSE(f.editor.saving());

  SaveRun other;
  f.editor.save(
      hooksFor(other, std::make_exception_ptr(vardle::bridge::HostCallError("invalidShortcuts", "x"))),
      [&](bool saved) { other.saved = saved; });
  EXPECT_EQ(f.editor.message().value_or(""), "Tastenkürzel konnten nicht gespeichert werden.");

  SaveRun accepted;
  // The same edits go through unchanged once the host agrees: nothing was lost by the two
  // failures, and the profile is written and taken once.
  f.editor.save(hooksFor(accepted, nullptr), [&](bool saved) { accepted.saved = saved; });
  EXPECT_EQ(accepted.saved, std::optional<bool>(true));
  EXPECT_EQ(accepted.written, 1);
  EXPECT_EQ(accepted.taken, 1);
}

TEST(ShortcutRecorder, SavingWithoutChangesWritesNothingAndContactsNoHost) {
  Fixture f;
  SaveRun run;
  f.editor.save(hooksFor(run, nullptr), [&](bool saved) { run.saved = saved; });
  EXPECT_EQ(run.saved, std::optional<bool>(true));
  // Saving still reports true: having nothing to do is a success.
  EXPECT_EQ(run.sent + run.written + run.taken, 0);

  Fixture recording;
  // A target that is being recorded blocks saving until the recording has ended.
  recording.editor.recordAction("format.bold");
  EXPECT_FALSE(recording.editor.canSave());
}

TEST(ShortcutRecorder, AFileWriteThatFailsIsAMessage) {
  Fixture f;
  f.editor.resetAction("format.bold");
  f.editor.recordAction("format.bold");
  f.editor.capture(pressed(letter('k'), true, false, true));
  SaveRun run;
  ShortcutEditor::SaveHooks hooks = hooksFor(run, nullptr);
  // Replaces only the write hook. No global key was changed, so save() goes straight to the file;
  // the exception skips takeProfile, and its own text is not shown to the user.
  hooks.writeProfile = [](const device::ShortcutProfile&) { throw std::runtime_error("Kein Platz"); };
  f.editor.save(std::move(hooks), [&](bool saved) { run.saved = saved; });
  EXPECT_EQ(run.saved, std::optional<bool>(false));
  EXPECT_EQ(run.taken, 0);
  EXPECT_EQ(f.editor.message().value_or(""), "Tastenkürzel konnten nicht gespeichert werden.");
}

TEST(ShortcutRecorder, AProfileFileOfTenThousandOverridesOpensWithWhatItMayHold) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("shortcuts.json").toStdString();
  {
    std::ofstream out(file);
    out << R"({"formatId": "vardle/shortcuts", "formatVersion": 1, "overrides": {)";
    // Every generated entry ends in a comma, which is valid only because the three known actions
    // follow and close the object.
    for (int i = 0; i < 10000; ++i)
      out << "\"unknown.action" << i
          << R"(": [{"keyId": 107, "primary": true, "shift": false, "alt": false}],)";
    // Two actions on one combination, and one that would swallow typing.
    out << R"("format.bold": [{"keyId": 107, "primary": true, "shift": false, "alt": true}],)"
        << R"("format.italic": [{"keyId": 107, "primary": true, "shift": false, "alt": true}],)"
        << R"("format.underline": [{"keyId": 117, "primary": false, "shift": false, "alt": false}]}})";
  }
  const auto loaded = device::ShortcutProfile::load(file, device::shortcutActions(), false);
  Fixture f(linuxHost(), loaded);
  // None of the 10000 unknown ids becomes a row: the list is as long as the catalogue.
  EXPECT_EQ(f.editor.actionRows().size(), device::shortcutActions()->size());
  // Loading keeps a combination shared by two actions, as each is acceptable by itself. The bare
  // "u" for underline would swallow typing, so that action keeps its default Strg+U.
  EXPECT_EQ(f.keys("format.bold"), "Strg+Alt+K");
  EXPECT_EQ(f.keys("format.italic"), "Strg+Alt+K");
  EXPECT_EQ(f.keys("format.underline"), "Strg+U");
  // Recording on one of the two finds the other in the way.
  f.editor.recordAction("format.bold");
  // Bold already holds this very combination, but an action is not in conflict with itself, so the
  // message names only italic.
  f.editor.capture(pressed(letter('k'), true, false, true));
  EXPECT_EQ(f.editor.message().value_or(""),
            "Strg+Alt+K ist belegt durch „Kursiv“. Übernehmen entfernt es dort.");
}

}  // namespace
}  // namespace qavro::settings
