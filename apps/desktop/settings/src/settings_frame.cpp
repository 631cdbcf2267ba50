/*
 * Turns Qt key events into the RecorderKey values that the shortcut recorder reads, and supplies
 * small building blocks for the settings dialogs. recorderKeyOf fills phase, modifiers and logical
 * key itself and leaves keysym and label to globalKeyOf. The other functions build the tab switch
 * and section headings, and run a continuation once a dialog route is gone. They keep no state
 * between calls.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

#include "desktop_frame/key_bindings.h"
#include "desktop_settings/settings_dialogs.h"
#include "desktop_ui/fields.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"

namespace qavro::settings {

namespace {

bool isModifierOrLockKey(int key) {
  switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
      return true;
    default:
      return false;
  }
}

// The keysym and label of the pressed key, from the platform's keysym when
// it reports one (xcb does), else from the toolkit's key.
void globalKeyOf(const QKeyEvent& event, RecorderKey& key) {
  const int code = event.key();
  // Function keys are numbered from F1, so Qt::Key_F5 gives 5 and the label "F5". F21 and above
  // miss this branch and end at the range check below with neither label nor keysym set.
  if (code >= Qt::Key_F1 && code <= Qt::Key_F20) {
    const int number = code - Qt::Key_F1 + 1;
    key.keysym = keysymOfFunctionKey(number);
    key.keyLabel = "F" + std::to_string(number);
    return;
  }
  // Qt numbers its non-character keys from 0x01000000, so arrows, Tab and modifiers stop here and
  // the key keeps its defaults.
  if (code <= 0 || code >= 0x01000000) return;
  const char32_t point = static_cast<char32_t>(code);
  const QString character = QString::fromUcs4(&point, 1);
  key.keyLabel = character.toUpper().toStdString();
  // Qt reports a letter key by its upper-case code, so for K the label is "K" while the keysym is
  // looked up from "k".
  const QList<uint> lower = character.toLower().toUcs4();
  if (!lower.isEmpty()) key.keysym = keysymOfCharacter(static_cast<char32_t>(lower.front()));
  // A native keysym comes last so that it replaces the one derived from the character; zero means
  // the platform gave none.
  if (const quint32 native = event.nativeVirtualKey(); native != 0) key.keysym = normalizedKeysym(native);
}

}  // namespace

RecorderKey recorderKeyOf(const QKeyEvent& event) {
  RecorderKey key;
  // Release is tested before auto-repeat, so a release that is flagged as repeated still counts as
  // up. A first press keeps the default phase.
  if (event.type() == QEvent::KeyRelease)
    key.phase = RecorderKey::Phase::up;
  else if (event.isAutoRepeat())
    key.phase = RecorderKey::Phase::repeat;
  key.escape = event.key() == Qt::Key_Escape;
  key.modifierOnly = isModifierOrLockKey(event.key());
  const Qt::KeyboardModifiers held = event.modifiers();
  key.control = held.testFlag(Qt::ControlModifier);
  key.alt = held.testFlag(Qt::AltModifier);
  key.shift = held.testFlag(Qt::ShiftModifier);
  key.super = held.testFlag(Qt::MetaModifier);
  key.logicalKey = frame::keyPressOf(event).key;
  globalKeyOf(event, key);
  return key;
}

// Runs next once route has been destroyed, or immediately, within this call, when there is no
// route.
void whenGone(QObject* route, std::function<void()> next) {
  if (route == nullptr) {
    if (next) next();
    return;
  }
  // The destroyed signal fires while the object is still being torn down, so next is queued on the
  // application and runs in a later turn of the event loop.
  QObject::connect(route, &QObject::destroyed, qApp, [next = std::move(next)] {
    QMetaObject::invokeMethod(
        qApp,
        [next] {
          if (next) next();
        },
        Qt::QueuedConnection);
  });
}

// The returned widget has no parent yet; the caller's layout takes it over.
QWidget* settingsTabs(std::function<void()> onSwitch, bool shortcutsSelected) {
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  auto* tabs =
      new ui::MSegmented({.items = {{false, ui::trq("Allgemein")}, {true, ui::trq("Tastenkürzel")}},
                          .value = shortcutsSelected,
                          .onChanged =
                              [onSwitch = std::move(onSwitch), shortcutsSelected](const QVariant& value) {
                                // Choosing the tab that is already shown does nothing; only a
                                // change to the other one calls onSwitch.
                                if (value.toBool() != shortcutsSelected && onSwitch) onSwitch();
                              },
                          .semanticLabel = ui::trq("Einstellungen"),
                          .keyFor =
                              [](const QVariant& value) {
                                return value.toBool() ? QStringLiteral("settings-tab-shortcuts")
                                                      : QStringLiteral("settings-tab-general");
                              }});
  tabs->setObjectName("settings-tabs");
  row->addWidget(tabs);
  row->addStretch(1);
  return holder;
}

QWidget* settingsSection(const QString& title) {
  QString shown = title;
  // The check is needed because an empty string has no first character to replace.
  if (!shown.isEmpty()) shown[0] = shown[0].toUpper();
  auto* heading = new QLabel(shown);
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(ui::kitFont(heading, 14, 600));
  heading->setContentsMargins(0, 14, 0, 4);
  heading->setAccessibleName(shown);
  return heading;
}

}  // namespace qavro::settings
