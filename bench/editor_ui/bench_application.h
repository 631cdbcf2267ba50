#pragma once

// The offscreen application the editor benchmarks draw in, with the DejaVu
// font the tests use, and timers that never fire.

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <cstdlib>

#include "vardle_editor_ui/block_text.h"

namespace {

inline void application() {
  static int argc = 1;
  static char name[] = "qavro_bench_editor_ui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto* created = new QApplication(argc, argv);
    const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (id >= 0) {
      QFont font(QFontDatabase::applicationFontFamilies(id).front());
      font.setPixelSize(13);
      QApplication::setFont(font);
    }
    return created;
  }();
  (void)app;
}

class NoTimers : public vardle::editor::EditorTimers {
 public:
  TimerId startSingleShot(std::chrono::milliseconds, std::function<void()>) override { return ++next_; }
  void cancel(TimerId) override {}

 private:
  TimerId next_ = 0;
};

}  // namespace
