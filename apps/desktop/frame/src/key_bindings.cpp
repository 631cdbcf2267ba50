/*
 * Translates Qt key presses into layout-aware shortcut matches and runs the matching actions.
 * `keyPressOf` reduces an event to modifiers, a logical key, a digit position and a "?" flag;
 * `BindingTable` flattens catalogue and profile into a list and compares presses against it;
 * `KeyLayer` filters the events of one object and calls the run callback for each match. Until a
 * table is set, the layer lets every event through.
 */
#include "desktop_frame/key_bindings.h"

#include <QKeyEvent>

namespace qavro::frame {

namespace {

// Return and the keypad's Enter both become `enter`, so one binding covers both.
std::optional<device::LogicalKeyId> namedKey(int key) {
  using device::NamedKey;
  struct Pair {
    int qt;
    NamedKey named;
  };
  static const Pair pairs[] = {
      {Qt::Key_Return, NamedKey::enter},
      {Qt::Key_Enter, NamedKey::enter},
      {Qt::Key_Escape, NamedKey::escape},
      {Qt::Key_Tab, NamedKey::tab},
      {Qt::Key_Backspace, NamedKey::backspace},
      {Qt::Key_Delete, NamedKey::deleteKey},
      {Qt::Key_Insert, NamedKey::insert},
      {Qt::Key_Home, NamedKey::home},
      {Qt::Key_End, NamedKey::end},
      {Qt::Key_PageUp, NamedKey::pageUp},
      {Qt::Key_PageDown, NamedKey::pageDown},
      {Qt::Key_Down, NamedKey::arrowDown},
      {Qt::Key_Left, NamedKey::arrowLeft},
      {Qt::Key_Right, NamedKey::arrowRight},
      {Qt::Key_Up, NamedKey::arrowUp},
  };
  for (const Pair& pair : pairs)
    if (pair.qt == key) return device::logicalIdOf(pair.named);
  // Maps by offset, so F5 becomes `f1` + 4. This relies on the function keys being consecutive in
  // `NamedKey` too.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
    return device::logicalIdOf(static_cast<NamedKey>(static_cast<int>(NamedKey::f1) + (key - Qt::Key_F1)));
  return std::nullopt;
}

std::optional<device::LogicalKeyId> characterKey(int key) {
  // Qt reports letters by their upper-case code with or without Shift, while logical ids use lower
  // case. This test must precede the ASCII range, which also contains A to Z.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return device::logicalIdOfCharacter(U'a' + (key - Qt::Key_A));
  if (key >= 0x20 && key < 0x7F) return device::logicalIdOfCharacter(static_cast<char32_t>(key));
  return std::nullopt;
}

// Finds the digit by comparing against the ids of all ten digits; other keys give no value.
std::optional<int> digitOf(device::LogicalKeyId key) {
  for (int digit = 0; digit <= 9; ++digit)
    if (device::logicalIdOfCharacter(U'0' + digit) == key) return digit;
  return std::nullopt;
}

}  // namespace

KeyPress keyPressOf(const QKeyEvent& event) {
  KeyPress press;
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  press.control = modifiers.testFlag(Qt::ControlModifier);
  press.shift = modifiers.testFlag(Qt::ShiftModifier);
  press.alt = modifiers.testFlag(Qt::AltModifier);
  // Either sign is enough: the key code or the typed text.
  press.question = event.key() == Qt::Key_Question || event.text() == QStringLiteral("?");
  press.key = namedKey(event.key());
  if (!press.key) press.key = characterKey(event.key());
  const quint32 code = event.nativeScanCode();
  // Scan codes 10 to 18 stand for digits 1 to 9 and 19 for 0. Qt reports 0 when it has no scan
  // code, which falls outside the range.
  if (code >= 10 && code <= 19) press.digitPosition = code == 19 ? 0 : static_cast<int>(code) - 9;
  return press;
}

BindingTable::BindingTable(const device::ShortcutCatalogue& catalogue,
                           const device::ShortcutProfile& profile) {
  bool help = false;
  for (const device::ShortcutAction& action : catalogue) {
    // Starting from the defaults means a throw from `combos` leaves them in place, as the
    // assignment then never happens.
    std::vector<device::KeyCombo> combos = action.defaults;
    try {
      combos = profile.combos(action.id);
    } catch (const std::exception&) {
      // A profile made for another catalogue: the action keeps its defaults.
    }
    for (const device::KeyCombo& combo : combos)
      bindings_.push_back({combo, false, action.id});
    help = help || action.id == "help.features";
  }
  // The combo here is a filler, since `match` handles question bindings by the flag alone. It is
  // added even if the profile leaves the help action without combos.
  if (help) bindings_.push_back({device::KeyCombo{0, true, false, false}, true, "help.features"});
}

std::vector<std::string> BindingTable::match(const KeyPress& press) const {
  std::vector<std::string> matched;
  for (const Binding& binding : bindings_) {
    const device::KeyCombo& combo = binding.combo;
    if (binding.question) {
      // The typed "?" already carries whatever Shift its layout needs.
      if (press.question && press.control && !press.alt) matched.push_back(binding.actionId);
      continue;
    }
    // Modifiers must agree exactly, so Ctrl+Shift+S does not trigger a Ctrl+S binding.
    if (combo.primary != press.control || combo.shift != press.shift || combo.alt != press.alt) continue;
    // With Shift held, a digit key yields another character: Shift+1 is "!" on a US layout. A
    // combo of Shift and 1 therefore also matches by scan code 10, position 1. The test for a
    // digit ensures that a non-digit combo cannot match by position.
    const std::optional<int> digit = combo.shift ? digitOf(combo.key) : std::nullopt;
    const bool byPosition = digit && press.digitPosition == digit;
    if (byPosition || press.key == combo.key) matched.push_back(binding.actionId);
  }
  return matched;
}

KeyLayer::KeyLayer(QObject* home, Run run, std::function<bool()> composing)
    : QObject(home), home_(home), run_(std::move(run)), composing_(std::move(composing)) {
  home_->installEventFilter(this);
}

bool KeyLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != home_ || event->type() != QEvent::KeyPress || !table_) return false;
  const std::vector<std::string> actions = table_->match(keyPressOf(static_cast<QKeyEvent&>(*event)));
  if (actions.empty()) return false;
  // Checked only after a match, so ordinary typing still reaches the composition. A shortcut
  // pressed meanwhile is consumed without running.
  if (composing_ && composing_()) return true;
  for (const std::string& id : actions)
    run_(id);
  return true;
}

}  // namespace qavro::frame
