#pragma once

// Holds a child and takes the keyboard focus for itself once, on the turn of
// the event loop after it is first shown, provided it is still shown then;
// every key press that reaches it (from itself or bubbling up from the
// child) goes to `keys`, which answers whether it handled the press (an
// unhandled one goes on to the parents). The line that records a new key
// combination uses it, so that the next press reaches the recorder without
// a click.
//
// UI thread only.

#include <QWidget>
#include <functional>

class QKeyEvent;

namespace qavro::home {

class FocusOnShow final : public QWidget {
 public:
  FocusOnShow(std::function<bool(QKeyEvent& event)> keys, QWidget* child, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<bool(QKeyEvent&)> keys_;
  bool asked_ = false;
};

}  // namespace qavro::home
