#pragma once

// The kit's tooltip: one look and one wait for every tooltip of the window.
// It shows after the pointer has rested 600 ms on its widget, below the
// widget (above it when there is no room), and goes away when the pointer
// leaves, on a click, or when the widget hides. The look follows the
// brightness at the widget: light text on a dark, slightly translucent box in
// the light appearance, dark text on a light opaque box in the dark one; high
// contrast does not change it. All waits go through the kit's TimeSource.

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>

#include "desktop_ui/time_source.h"

class QWidget;

namespace qavro::ui {

class MTooltip final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kWait{600};
  // How long the tooltip stays after the pointer has left.
  static constexpr std::chrono::milliseconds kExitDelay{100};

  // Gives `child` the tooltip `message`, replacing one it had. An empty
  // message removes the tooltip. Unless `excludeFromSemantics`, the message
  // becomes the child's accessible description. The tooltip is owned by the
  // child.
  static void attach(QWidget* child, const QString& message, bool excludeFromSemantics = false);
  // The tooltip of `child`, or nullptr.
  static MTooltip* of(const QWidget* child);
  // The tooltip box on screen, or nullptr. At most one is shown at a time.
  static QWidget* shownPopup();
  // The text of the tooltip on screen, or an empty text.
  static QString shownMessage();

  const QString& message() const { return message_; }
  ~MTooltip() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MTooltip(QWidget* child, QString message);
  void startWait();
  void stopWait();
  void show();
  void hide();

  QWidget* child_;
  QString message_;
  TimerId wait_ = 0;
  TimerId exit_ = 0;
};

}  // namespace qavro::ui
