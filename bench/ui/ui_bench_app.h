#pragma once

// The offscreen application of the UI benchmarks, with the fixed test font
// and the icon fonts loaded; created on first use.

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "desktop_ui/icons.h"

namespace qavro::bench {

// One application for the whole benchmark program (an inline function: one
// instance across its files).
inline QApplication& application() {
  static int argc = 1;
  static char name[] = "qavro_bench_ui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto* created = new QApplication(argc, argv);
    const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    if (id >= 0) {
      QFont font(QFontDatabase::applicationFontFamilies(id).front());
      font.setPixelSize(13);
      QApplication::setFont(font);
    }
    qavro::ui::icons::ensureLoaded();
    return created;
  }();
  return *app;
}

// A shown top-level window of 1200 × 800 for dialogs to open over; the
// application is made first.
inline std::unique_ptr<QWidget> shownWindow() {
  application();
  auto window = std::make_unique<QWidget>();
  window->resize(1200, 800);
  window->show();
  return window;
}

}  // namespace qavro::bench
