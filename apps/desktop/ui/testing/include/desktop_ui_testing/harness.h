#pragma once

// The harness of every UI test: a headless application (offscreen platform)
// with a fixed font (DejaVu Sans, so text widths are the same on every
// machine), the icon fonts loaded, a manual clock installed for each test
// (it drives the kit's timers and, through an animation driver of its own,
// Qt's animations),
// and helpers to find controls by key, inject appearance and sample pixels.
//
// Register UiEnvironment once per test program:
//   static auto* const env = ::testing::AddGlobalTestEnvironment(new qavro::ui::testing::UiEnvironment);

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "desktop_ui/time_source.h"
#include "desktop_ui/tokens.h"

class QApplication;

namespace qavro::ui::testing {

// Creates the application before the first test and ends it after the last.
// Sets QT_QPA_PLATFORM=offscreen: UI tests never open a real window.
class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// A fixture with a shown, active 800 x 600 window in the light appearance and
// a manual clock. Controls are put into window() by the test.
class UiTest : public ::testing::Test {
 protected:
  UiTest();
  ~UiTest() override;

  QWidget& window() { return *window_; }
  ManualTimeSource& clock() { return clock_; }
  // Moves the clock in frames of 16 ms; timers fire and animations advance
  // frame by frame.
  void advance(std::chrono::milliseconds step);
  // Lets every pending animation and transition finish.
  void settle() { advance(std::chrono::milliseconds(2000)); }

  void useAppearance(const Appearance& appearance);
  // Shows and activates the window, lays it out and processes posted events.
  void showWindow();
  // Processes posted events (deferred deletes, queued focus moves).
  void flush();

  // The widget whose object name is `key` inside the window; fails the test
  // when there is none or more than one.
  template <typename W = QWidget>
  W* byKey(const QString& key) {
    const QList<W*> found = window_->findChildren<W*>(key);
    EXPECT_EQ(found.size(), 1) << "key " << key.toStdString();
    return found.isEmpty() ? nullptr : found.front();
  }

  // A rendering of the whole window, and one pixel of it at `local` inside
  // `widget`.
  QImage grabWindow();
  QColor pixel(QWidget* widget, QPoint local);
  QColor pixel(const QImage& image, QWidget* widget, QPoint local);

  // Pointer and key helpers that go through the widgets' event handlers.
  void hover(QWidget* widget);
  void unhover(QWidget* widget);
  void click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint(-1, -1));
  void key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           bool autoRepeat = false);

 private:
  ManualTimeSource clock_;
  ScopedTimeSource scoped_{clock_};
  std::unique_ptr<class ClockAnimationDriver> driver_;
  std::unique_ptr<QWidget> window_;
};

// `button` with `action` connected to its clicked() signal, enabled exactly
// when `action` is not empty (the tests' short form for both).
template <typename Button>
Button* withAction(Button* button, std::function<void()> action) {
  button->setEnabled(static_cast<bool>(action));
  if (action) QObject::connect(button, &QAbstractButton::clicked, button, std::move(action));
  return button;
}

// Asserts that two colours agree within `tolerance` per channel (antialiasing
// and alpha blending round differently on different rasterisers).
::testing::AssertionResult colorNear(const QColor& actual, const QColor& expected, int tolerance = 2);
// `top` blended over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom);

}  // namespace qavro::ui::testing

// Readable colours in test failures.
void PrintTo(const QColor& color, std::ostream* out);
