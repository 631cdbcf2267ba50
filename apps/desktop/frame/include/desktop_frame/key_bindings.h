#pragma once

// The window's keyboard layer: the binding table built from the shortcut
// catalogue and the user's profile, and the filter that runs it for key
// presses that bubble up to the home screen unhandled.
//
// Table rules, per action in catalogue order: the profile's override list
// when it has one (an empty list leaves the action without keys), else the
// catalogue's defaults; each combination is one binding, Control standing
// for the primary modifier, Shift and Alt exactly as combined. Equal
// combinations are not merged: a press runs every matching binding in order.
// After them, when the catalogue has "help.features", Control+"?" runs it.
//
// Matching by key: a Shift+digit combination matches the digit's key by its
// position, so Control+Shift+7 works where Shift+7 types "/" (German) as well
// as "&" (US). Num Lock is ignored, auto-repeat triggers again.
//
// UI thread only for KeyLayer; BindingTable is a plain value.

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/shortcut_registry.h"

class QKeyEvent;

namespace qavro::frame {

// A key press reduced to what bindings compare.
struct KeyPress {
  std::optional<device::LogicalKeyId> key;  // by its unshifted character or name
  std::optional<int> digitPosition;         // 0..9 from the key's position on the keyboard
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool question = false;  // the typed character is "?"
};

// The key press of a Qt event; X11 keycodes 10..19 are the digit row.
KeyPress keyPressOf(const QKeyEvent& event);

class BindingTable {
 public:
  BindingTable(const device::ShortcutCatalogue& catalogue, const device::ShortcutProfile& profile);

  // The action ids of every binding matching `press`, in binding order.
  std::vector<std::string> match(const KeyPress& press) const;
  std::size_t size() const { return bindings_.size(); }

 private:
  struct Binding {
    device::KeyCombo combo;
    bool question = false;
    std::string actionId;
  };
  std::vector<Binding> bindings_;
};

// Runs the bindings of key presses that reach `home` unhandled. While
// `composing` answers true (an input method composes text in the acting
// editor) a matching press runs nothing and is still consumed.
class KeyLayer final : public QObject {
 public:
  using Run = std::function<void(const std::string& actionId)>;
  KeyLayer(QObject* home, Run run, std::function<bool()> composing);
  void setTable(BindingTable table) { table_ = std::move(table); }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QObject* home_;
  Run run_;
  std::function<bool()> composing_;
  std::optional<BindingTable> table_;
};

}  // namespace qavro::frame
