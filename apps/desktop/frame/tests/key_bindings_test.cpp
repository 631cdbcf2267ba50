// The binding table's rules and the key layer's dispatch, with key events
// as the German and US layouts deliver them.

#include <gtest/gtest.h>
#include <QKeyEvent>
#include <QWidget>

#include "desktop_device/shortcut_catalogue.h"
#include "desktop_frame/key_bindings.h"
#include "vardle_domain/json_reader.h"

namespace qavro::frame {
namespace {

using device::KeyCombo;
using device::ShortcutAction;
using device::ShortcutCatalogue;
using device::ShortcutProfile;
using device::ShortcutScope;

// Builds key events by hand and checks which action ids a BindingTable returns for them, first
// with a small catalogue, at the end with the program's own. An event passes through keyPressOf()
// to match(), which compares it with the catalogue's keys as changed by a ShortcutProfile. The
// KeyLayer test puts such a table behind an event filter and watches which ids reach its callback.
KeyCombo ctrl(char32_t c, bool shift = false) {
  return {*device::logicalIdOfCharacter(c), true, shift, false};
}

// Ctrl+P is bound twice, once for the app and once for the editor. help.features has no key of its
// own and must stay last, since one test removes it with pop_back().
std::shared_ptr<const ShortcutCatalogue> catalogue() {
  return std::make_shared<const ShortcutCatalogue>(ShortcutCatalogue{
      {"document.create", "Neue Notiz", ShortcutScope::app, {ctrl('n')}, std::nullopt},
      {"navigation.quickOpen", "Schnellöffnen", ShortcutScope::app, {ctrl('p')}, std::nullopt},
      {"view.sectionSeven", "Abschnitt", ShortcutScope::app, {ctrl('7', true)}, std::nullopt},
      {"format.bold", "Fett", ShortcutScope::editor, {ctrl('p')}, std::nullopt},
      {"help.features", "Funktionen", ShortcutScope::app, {}, std::nullopt},
  });
}

// A key event as X11 delivers it: the layout's key and text, and the
// keycode of the physical key.
QKeyEvent press(int key, Qt::KeyboardModifiers modifiers, const QString& text = {}, quint32 keycode = 0) {
  // The keycode goes in as the native scan code. It is 0 unless a test needs the physical key, and
  // then only key, modifiers and text describe the press.
  return QKeyEvent(QEvent::KeyPress, key, modifiers, keycode, 0, 0, text);
}

TEST(BindingTable, EqualCombinationsAllRunInCatalogueOrder) {
  const auto actions = catalogue();
  const BindingTable table(*actions, ShortcutProfile(actions, false));
  const auto event = press(Qt::Key_P, Qt::ControlModifier);
  // The table does not choose between the scopes; it returns both ids, in the order of the
  // catalogue.
  EXPECT_EQ(table.match(keyPressOf(event)),
            (std::vector<std::string>{"navigation.quickOpen", "format.bold"}));
  const auto shifted = press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  // Modifiers must agree exactly: an additional Shift makes it another combination.
  EXPECT_TRUE(table.match(keyPressOf(shifted)).empty());
}

TEST(BindingTable, AnEmptyOverrideRemovesTheKey) {
  const auto actions = catalogue();
  // An override takes the place of the action's default keys, so an empty list leaves
  // document.create with none.
  const ShortcutProfile profile = ShortcutProfile::fromJson(
      vardle::json_reader::parse(
          R"({"formatId":"vardle/shortcuts","formatVersion":1,"overrides":{"document.create":[]}})"),
      actions, false);
  const BindingTable table(*actions, profile);
  const auto event = press(Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(table.match(keyPressOf(event)).empty());
}

TEST(BindingTable, ControlShiftSevenMatchesOnGermanAndUsLayouts) {
  const auto actions = catalogue();
  const BindingTable table(*actions, ShortcutProfile(actions, false));
  const Qt::KeyboardModifiers modifiers = Qt::ControlModifier | Qt::ShiftModifier;
  // The number row has the keycodes 10 for "1" to 19 for "0", so 16 is the 7. With Shift, the
  // layouts report a slash or an ampersand, and only the keycode still leads to the digit.
  const auto german = press(Qt::Key_Slash, modifiers, "/", 16);
  const auto us = press(Qt::Key_Ampersand, modifiers, "&", 16);
  EXPECT_EQ(table.match(keyPressOf(german)), std::vector<std::string>{"view.sectionSeven"});
  EXPECT_EQ(table.match(keyPressOf(us)), std::vector<std::string>{"view.sectionSeven"});
  // Without Shift the digit is another combination.
  const auto plain = press(Qt::Key_7, Qt::ControlModifier, "7", 16);
  EXPECT_TRUE(table.match(keyPressOf(plain)).empty());
}

TEST(BindingTable, ControlQuestionMarkOpensTheFeaturesOnlyWhenTheCatalogueHasThem) {
  const auto actions = catalogue();
  const BindingTable table(*actions, ShortcutProfile(actions, false));
  const auto question = press(Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, "?");
  // The catalogue gives this action no key, so the match comes from the table's own rule for
  // Ctrl+?, whatever physical key types the question mark.
  EXPECT_EQ(table.match(keyPressOf(question)), std::vector<std::string>{"help.features"});
  const auto withAlt = press(Qt::Key_Question, Qt::ControlModifier | Qt::AltModifier, "?");
  EXPECT_TRUE(table.match(keyPressOf(withAlt)).empty());
  // The shared catalogue is const, so a copy is made, and removing its last action takes away
  // help.features.
  auto without = std::make_shared<ShortcutCatalogue>(*actions);
  without->pop_back();
  const BindingTable noHelp(*without, ShortcutProfile(without, false));
  EXPECT_TRUE(noHelp.match(keyPressOf(question)).empty());
}

TEST(KeyLayer, RunsMatchesAndSwallowsThemWhileAnInputMethodComposes) {
  QWidget home;
  std::vector<std::string> ran;
  bool composing = false;
  // The layer is a child of home and is deleted with it. It asks the second callback about the
  // input method, so flipping composing takes effect at the next event.
  auto* layer = new KeyLayer(
      &home, [&](const std::string& id) { ran.push_back(id); }, [&] { return composing; });
  const auto actions = catalogue();
  layer->setTable(BindingTable(*actions, ShortcutProfile(actions, false)));
  auto ctrlN = press(Qt::Key_N, Qt::ControlModifier, "\x0e");
  composing = true;
  // The filter is called directly. True means that the event goes no further, so while composing
  // the shortcut neither runs nor reaches the widget.
  EXPECT_TRUE(layer->eventFilter(&home, &ctrlN));
  EXPECT_TRUE(ran.empty());
  composing = false;
  EXPECT_TRUE(layer->eventFilter(&home, &ctrlN));
  EXPECT_EQ(ran, std::vector<std::string>{"document.create"});
  auto unbound = press(Qt::Key_J, Qt::ControlModifier);
  // False lets a key without a binding go on to the widget.
  EXPECT_FALSE(layer->eventFilter(&home, &unbound));
}

}  // namespace
}  // namespace qavro::frame

namespace qavro::frame {
namespace {

// The program's own catalogue: what its keys run, as X11 delivers them.
TEST(BindingTable, TheProgramsCatalogueBindsItsKeysToTheirCommands) {
  const auto actions = device::shortcutActions();
  const BindingTable table(*actions, ShortcutProfile(actions, false));
  struct Case {
    QKeyEvent event;
    std::vector<std::string> actions;
  };
  // The digits follow the order of the keyboard row: keycode 10 opens section 0 and keycode 19,
  // the "0" key, section 9. The last case has no modifier and must match nothing, or typing an n
  // would create a note.
  const Case cases[] = {
      {press(Qt::Key_N, Qt::ControlModifier), {"document.create"}},
      {press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier), {"document.createMeeting"}},
      {press(Qt::Key_1, Qt::ControlModifier, "1", 10), {"navigation.section0"}},
      {press(Qt::Key_0, Qt::ControlModifier, "0", 19), {"navigation.section9"}},
      {press(Qt::Key_F6, Qt::NoModifier), {"focus.nextPane"}},
      {press(Qt::Key_Left, Qt::AltModifier), {"navigation.back"}},
      {press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier), {"search.global"}},
      // German layout: Shift+ß types "?".
      {press(Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, "?", 20), {"help.features"}},
      {press(Qt::Key_B, Qt::ControlModifier), {"format.bold"}},
      {press(Qt::Key_N, Qt::NoModifier, "n"), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(table.match(keyPressOf(c.event)), c.actions) << c.event.key();
}

}  // namespace
}  // namespace qavro::frame
