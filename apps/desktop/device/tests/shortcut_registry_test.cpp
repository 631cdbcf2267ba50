/*
 * Tests key combinations on their own first, then the profile that lays user overrides over a
 * catalogue of default combinations. Profiles are built from JSON text or by assign and reset
 * calls, then read back through combos, label or overrides. Scope decides what conflicts: one
 * combination may serve an app action and an editor action at once, and assign takes it only from
 * actions of its own scope. The last test replays random steps against a small model of these
 * rules.
 */
#include "desktop_device/shortcut_registry.h"

#include <filesystem>
#include <map>
#include <random>

#include "device_files.h"
#include "device_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {
namespace {

KeyCombo ctrl(char key) { return {key, true, false, false}; }
KeyCombo combo(LogicalKeyId key, bool primary, bool shift, bool alt) { return {key, primary, shift, alt}; }

// The tests lean on its overlap: ctrl+k belongs to commands.open in the app scope and to
// editor.link in the editor scope. Only commands.open fills the last field, the list that replaces
// its defaults when macStyle is true.
std::shared_ptr<const ShortcutCatalogue> catalogue() {
  return std::make_shared<const ShortcutCatalogue>(ShortcutCatalogue{
      {"navigation.back",
       "Zurück",
       ShortcutScope::app,
       {ctrl('['), combo(logicalIdOf(NamedKey::arrowLeft), false, false, true)},
       std::nullopt},
      {"document.create", "Neue Notiz", ShortcutScope::app, {ctrl('n')}, std::nullopt},
      {"document.createMeeting",
       "Neues Meeting",
       ShortcutScope::app,
       {combo('n', true, true, false)},
       std::nullopt},
      {"document.saveNow", "Jetzt sichern", ShortcutScope::app, {ctrl('s')}, std::nullopt},
      {"commands.open",
       "Befehle",
       ShortcutScope::app,
       {ctrl('k'), ctrl('p')},
       std::vector<KeyCombo>{ctrl('p')}},
      {"editor.link", "Link einfügen", ShortcutScope::editor, {ctrl('k')}, std::nullopt},
      {"editor.bold", "Fett", ShortcutScope::editor, {ctrl('b')}, std::nullopt},
  });
}

ShortcutProfile fromText(const std::string& text, bool macStyle = false) {
  return ShortcutProfile::fromJson(files::parseJson(text), catalogue(), macStyle);
}

TEST(KeyCombo, LabelsInBothStyles) {
  struct Case {
    KeyCombo combo;
    const char* symbols;
    const char* text;
  };
  // Shift and slash merge into "?" unless alt is held too; with alt the slash stays and the
  // modifiers are all written out. Id 0xE4 is "ä", so upper-casing for the label has to reach
  // beyond ASCII.
  const Case cases[] = {
      {combo('/', true, true, false), "⌘?", "Strg+?"},
      {combo('/', false, true, false), "?", "?"},
      {combo('/', true, true, true), "⌥⇧⌘/", "Strg+Alt+Umschalt+/"},
      {combo('k', true, true, true), "⌥⇧⌘K", "Strg+Alt+Umschalt+K"},
      {ctrl('s'), "⌘S", "Strg+S"},
      {combo(logicalIdOf(NamedKey::enter), true, false, false), "⌘Enter", "Strg+Enter"},
      {combo(logicalIdOf(NamedKey::arrowUp), false, false, true), "⌥↑", "Alt+↑"},
      {combo(logicalIdOf(NamedKey::f5), false, true, false), "⇧F5", "Umschalt+F5"},
      {combo(0xE4, true, false, false), "⌘Ä", "Strg+Ä"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.combo.label(true), c.symbols);
    EXPECT_EQ(c.combo.label(false), c.text);
  }
}

// Ids are written to the profile file, so a changed value would orphan saved shortcuts. Printable
// keys use their character code, while enter, for example, is 4294967296 plus 13.
TEST(KeyCombo, KeyTableIdsAreTheStoredOnes) {
  EXPECT_EQ(logicalIdOf(NamedKey::enter), 4294967309);
  EXPECT_EQ(logicalIdOf(NamedKey::arrowDown), 4294968065);
  EXPECT_EQ(logicalIdOf(NamedKey::arrowUp), 4294968068);
  EXPECT_EQ(logicalIdOf(NamedKey::f1), 4294969345);
  EXPECT_EQ(logicalIdOf(NamedKey::f10), 4294969354);
  EXPECT_EQ(logicalIdOf(NamedKey::f12), 4294969356);
  // Round trip from the first enumerator to f12; a key added after f12 falls outside the loop
  // until its bound is raised.
  for (int k = 0; k <= static_cast<int>(NamedKey::f12); ++k)
    EXPECT_EQ(namedKeyOf(logicalIdOf(static_cast<NamedKey>(k))), static_cast<NamedKey>(k));
  EXPECT_EQ(logicalIdOfCharacter(U'/'), 47);
  EXPECT_EQ(logicalIdOfCharacter(U'a'), 97);
  EXPECT_EQ(logicalIdOfCharacter(U'A'), std::nullopt);
  EXPECT_FALSE(isKnownKey(4294967296 + 5000));
}

TEST(KeyCombo, ReadsOnlyExactTypesAndKnownKeys) {
  EXPECT_EQ(KeyCombo::fromJson(ctrl('k').toJson()), ctrl('k'));
  EXPECT_EQ(vardle::json_text::compact(ctrl('k').toJson()),
            R"({"keyId":107,"primary":true,"shift":false,"alt":false})");
  // Each text has one defect: 1 in place of true, a quoted id, 107.0 for an integer, 65 for a
  // capital A, no alt field, an array in place of an object. The answer is an empty optional, not
  // an exception.
  for (const char* json : {R"({"keyId":107,"primary":1,"shift":false,"alt":false})",
                           R"({"keyId":"107","primary":true,"shift":false,"alt":false})",
                           R"({"keyId":107.0,"primary":true,"shift":false,"alt":false})",
                           R"({"keyId":65,"primary":true,"shift":false,"alt":false})",
                           R"({"keyId":107,"primary":true,"shift":false})", R"([107])"})
    EXPECT_EQ(KeyCombo::fromJson(files::parseJson(json)), std::nullopt) << json;
}

// Shift alone does not stop a letter from typing, and enter counts as text, but a function key
// does not. check rejects typing combinations, so this answer limits what can be bound.
TEST(KeyCombo, TypingAndFunctionKeys) {
  EXPECT_TRUE(combo('a', false, true, false).typesText());
  EXPECT_FALSE(combo(logicalIdOf(NamedKey::f5), false, false, false).typesText());
  EXPECT_FALSE(combo(logicalIdOf(NamedKey::f5), false, true, false).typesText());
  EXPECT_TRUE(combo(logicalIdOf(NamedKey::enter), false, false, false).typesText());
}

TEST(ShortcutProfileReading, LegacyRenamesAndTheLaterEntryWins) {
  const auto saveOnly = fromText(R"({"formatId":"vardle/shortcuts","formatVersion":1,"overrides":{
      "document.save":[{"keyId":119,"primary":true,"shift":false,"alt":false}]}})");
  EXPECT_EQ(saveOnly.combos("document.saveNow"), std::vector<KeyCombo>{ctrl('w')});
  // Old and new id both address document.saveNow here. The later one, with key 101 for "e",
  // replaces the first instead of adding to it.
  const auto both = fromText(R"({"formatId":"vardle/shortcuts","formatVersion":1,"overrides":{
      "document.save":[{"keyId":119,"primary":true,"shift":false,"alt":false}],
      "document.saveNow":[{"keyId":101,"primary":true,"shift":false,"alt":false}],
      "navigation.commands":[],
      "document.newNote":[{"keyId":116,"primary":true,"shift":false,"alt":false}],
      "document.newMeeting":[{"keyId":109,"primary":true,"shift":false,"alt":false}]}})");
  EXPECT_EQ(both.combos("document.saveNow"), std::vector<KeyCombo>{ctrl('e')});
  // An empty list is an override in its own right: the action stays unbound and does not fall back
  // to ctrl+k and ctrl+p.
  EXPECT_TRUE(both.combos("commands.open").empty());
  EXPECT_EQ(both.combos("document.create"), std::vector<KeyCombo>{ctrl('t')});
  EXPECT_EQ(both.combos("document.createMeeting"), std::vector<KeyCombo>{ctrl('m')});
}

TEST(ShortcutProfileReading, DropsWhatCannotBeBound) {
  // A fault inside overrides costs only the faulty part. Shift+a would type text, "Strg+K" is not
  // a list and 99999999999 is no known key, yet document.create still gets its second combination,
  // key 111 for "o".
  const auto profile = fromText(R"({"formatId":"vardle/shortcuts","formatVersion":1,"overrides":{
      "editor.bold":[{"keyId":97,"primary":false,"shift":true,"alt":false},
                     {"keyId":98,"primary":true,"shift":false,"alt":false}],
      "unknown.action":[{"keyId":98,"primary":true,"shift":false,"alt":false}],
      "editor.link":"Strg+K",
      "document.create":[{"keyId":99999999999,"primary":true,"shift":false,"alt":false},
                         {"keyId":111,"primary":true,"shift":false,"alt":false}]}})");
  EXPECT_EQ(profile.combos("editor.bold"), std::vector<KeyCombo>{ctrl('b')});  // catalogue again
  EXPECT_EQ(profile.combos("document.create"), std::vector<KeyCombo>{ctrl('o')});
  // Only document.create counts; editor.bold is back at its catalogue combination and is not kept
  // as an override.
  EXPECT_EQ(profile.overrides().size(), 1u);
}

TEST(ShortcutProfileReading, NotAProfile) {
  // Unlike a bad entry, a wrong envelope rejects the whole text: another format id, another
  // version, overrides that are no object, or an array at the top level.
  for (const char* text : {R"({"formatId":"vardle/other","formatVersion":1,"overrides":{}})",
                           R"({"formatId":"vardle/shortcuts","formatVersion":2,"overrides":{}})",
                           R"({"formatId":"vardle/shortcuts","formatVersion":1,"overrides":[]})", "[]"})
    test::expectFailure<vardle::FormatError>([&] { fromText(text); }, "Kein Tastenkürzel-Profil");
}

TEST(ShortcutProfileFile, ForgivingLoadAndRoundTrip) {
  test::ScratchDirectory dir;
  const std::string file = dir / "shortcuts.json";
  EXPECT_TRUE(ShortcutProfile::load(file, catalogue(), false).overrides().empty());
  test::writeFile(file, "{broken");
  EXPECT_TRUE(ShortcutProfile::load(file, catalogue(), false).overrides().empty());
  EXPECT_EQ(test::readFile(file), "{broken");  // nothing renamed or deleted

  ShortcutProfile profile(catalogue(), false);
  profile.assign("document.create", combo('n', true, false, true));
  profile.assign("commands.open", ctrl('j'));
  profile.save(file);
  const auto loaded = ShortcutProfile::load(file, catalogue(), false);
  EXPECT_EQ(loaded.overrides(), profile.overrides());
  EXPECT_EQ(files::parseJson(test::readFile(file))["formatId"].asString(), "vardle/shortcuts");

  // A directory in the file's place cannot be read at all. That error reaches the caller, since an
  // empty profile would hide the failure.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_THROW(ShortcutProfile::load(file, catalogue(), false), vardle::FileSystemError);
}

TEST(ShortcutProfileBinding, RejectsTypingAndReservedCombinations) {
  const ShortcutProfile profile(catalogue(), false);
  const std::string typing = "Bitte mit Strg oder Alt kombinieren, damit Tippen nicht verschluckt wird.";
  const std::string reserved =
      "Diese Kombination ist für Bearbeiten reserviert (Kopieren, Ausschneiden, Einfügen, Rückgängig, Alles "
      "auswählen).";
  struct Case {
    KeyCombo combo;
    std::optional<std::string> reason;
  };
  // Reservation looks at the whole combination, not only the key: ctrl+z and ctrl+shift+z are
  // taken, but ctrl+alt+z and ctrl+shift+c are free. F5 needs no modifier because it types no
  // text.
  const Case cases[] = {
      {combo('a', false, true, false), typing},
      {combo('q', false, false, false), typing},
      {ctrl('c'), reserved},
      {ctrl('x'), reserved},
      {ctrl('v'), reserved},
      {ctrl('z'), reserved},
      {combo('z', true, true, false), reserved},
      {ctrl('a'), reserved},
      {combo('z', true, false, true), std::nullopt},
      {combo('c', true, true, false), std::nullopt},
      {combo(logicalIdOf(NamedKey::f5), false, false, false), std::nullopt},
      {combo(logicalIdOf(NamedKey::f5), false, true, false), std::nullopt},
  };
  for (const auto& c : cases) {
    // A BindingConflict also reads as no reason here; only BindingRejected carries one.
    const BindingCheck result = profile.check("document.create", c.combo);
    const auto* rejected = std::get_if<BindingRejected>(&result);
    EXPECT_EQ(rejected ? std::optional(rejected->reason) : std::nullopt, c.reason) << c.combo.label(false);
  }
  ShortcutProfile changed(catalogue(), false);
  // assign refuses with the same text as check and leaves no override behind.
  test::expectFailure<vardle::ArgumentError>([&] { changed.assign("document.create", ctrl('c')); }, reserved);
  EXPECT_TRUE(changed.overrides().empty());
}

TEST(ShortcutProfileBinding, ConflictsStayInTheirScopeAndAssignTakesTheCombination) {
  ShortcutProfile profile(catalogue(), false);
  const BindingCheck result = profile.check("document.create", ctrl('k'));
  ASSERT_TRUE(std::holds_alternative<BindingConflict>(result));
  EXPECT_EQ(std::get<BindingConflict>(result).actionIds, std::vector<std::string>{"commands.open"});
  EXPECT_TRUE(std::holds_alternative<BindingOk>(profile.check("document.create", ctrl('j'))));
  EXPECT_TRUE(std::holds_alternative<BindingOk>(profile.check("commands.open", ctrl('k'))));  // its own

  // A conflict does not stop assign: the combination moves, and commands.open keeps its second
  // default, ctrl+p.
  profile.assign("document.create", ctrl('k'));
  EXPECT_EQ(profile.combos("document.create"), std::vector<KeyCombo>{ctrl('k')});
  EXPECT_EQ(profile.combos("commands.open"), std::vector<KeyCombo>{ctrl('p')});
  EXPECT_EQ(profile.combos("editor.link"), std::vector<KeyCombo>{ctrl('k')});  // other scope untouched

  // Takes the last combination commands.open had. The empty list must persist as an override, else
  // the defaults would come back.
  profile.assign("document.saveNow", ctrl('p'));
  EXPECT_TRUE(profile.combos("commands.open").empty());  // left unbound
  EXPECT_EQ(profile.label("commands.open"), "");
  EXPECT_EQ(profile.primaryCombo("commands.open"), std::nullopt);

  // reset restores the whole default list, although both combinations were assigned to other
  // actions in the meantime.
  profile.reset("commands.open");
  EXPECT_EQ(profile.combos("commands.open"), (std::vector<KeyCombo>{ctrl('k'), ctrl('p')}));
  const auto before = profile.overrides();
  profile.reset("editor.bold");
  EXPECT_EQ(profile.overrides(), before);
}

TEST(ShortcutProfileBinding, EditorPrecedenceAndMacCombinations) {
  ShortcutProfile profile(catalogue(), false);
  // Each pair names an editor action and the app action that shares a combination with it, here
  // ctrl+k.
  EXPECT_EQ(profile.editorPrecedence(),
            (std::vector<std::pair<std::string, std::string>>{{"editor.link", "commands.open"}}));
  EXPECT_EQ(profile.label("commands.open"), "Strg+K");
  // The Mac list holds ctrl+p alone and replaces the defaults, so the overlap on ctrl+k
  // disappears.
  const ShortcutProfile mac(catalogue(), true);
  EXPECT_EQ(mac.combos("commands.open"), std::vector<KeyCombo>{ctrl('p')});
  EXPECT_TRUE(mac.editorPrecedence().empty());
  EXPECT_EQ(mac.label("commands.open"), "⌘P");
  // action throws on an unknown id where find answers null. For a known id both lead to the same
  // object, so the addresses match.
  EXPECT_THROW(profile.action("no.such"), vardle::StateError);
  EXPECT_EQ(profile.find("no.such"), nullptr);
  EXPECT_EQ(profile.find("commands.open"), &profile.action("commands.open"));
}

}  // namespace
}  // namespace qavro::device

namespace qavro::device {
namespace {

// Random assigns and resets against the binding rules: after an assign the
// action holds exactly the combination, no other action of its scope holds
// it, every other action lost at most that combination, and the file form
// reads back to the same profile.
TEST(ShortcutProfileBinding, RandomAssignsKeepEveryScopeFreeOfTheAssignedCombination) {
  const auto rows = catalogue();
  std::mt19937 random(20261216);
  // The keys reach different outcomes: a and z are reserved with ctrl, k and p are held by
  // defaults, enter types text and f5 does not.
  const std::vector<LogicalKeyId> keys = {
      'a', 'b', 'k', 'p', 'z', '/', logicalIdOf(NamedKey::f5), logicalIdOf(NamedKey::enter)};
  for (int run = 0; run < 40; ++run) {
    ShortcutProfile profile(rows, false);
    for (int step = 0; step < 30; ++step) {
      const std::string& id = (*rows)[random() % rows->size()].id;
      if (random() % 5 == 0) {
        profile.reset(id);
        EXPECT_EQ(profile.combos(id), profile.action(id).defaults);
        continue;
      }
      // Braced initialisers are evaluated from left to right, so the order of the random calls is
      // fixed and the constant seed gives the same combinations on each run.
      const KeyCombo c{keys[random() % keys.size()], random() % 2 == 0, random() % 2 == 0, random() % 3 == 0};
      std::map<std::string, std::vector<KeyCombo>> before;
      for (const auto& row : *rows)
        before[row.id] = profile.combos(row.id);
      const bool rejected = std::holds_alternative<BindingRejected>(profile.check(id, c));
      if (rejected) {
        EXPECT_THROW(profile.assign(id, c), vardle::ArgumentError);
      } else {
        profile.assign(id, c);
      }
      // Model of one step: if ctrl+k goes to document.create, that row must hold just ctrl+k,
      // commands.open loses it if it had it, and editor.link in the other scope keeps it. After a
      // rejection the rows must equal their snapshots.
      for (const auto& row : *rows) {
        auto expected = before[row.id];
        if (!rejected && row.id == id) expected = {c};
        if (!rejected && row.id != id && row.scope == profile.action(id).scope) std::erase(expected, c);
        EXPECT_EQ(profile.combos(row.id), expected) << row.id << " after " << id << " " << c.label(false);
      }
    }
    const auto reread = ShortcutProfile::fromJson(profile.toJson(), rows, false);
    for (const auto& row : *rows)
      EXPECT_EQ(reread.combos(row.id), profile.combos(row.id));
  }
}

}  // namespace
}  // namespace qavro::device
