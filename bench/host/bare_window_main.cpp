// The floor of the start-up benchmark: a bare main window whose central
// widget prints "first-frame" after its first paint and ends the program,
// as `qavro --exit-after-first-frame` does.

#include <QApplication>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>
#include <cstdio>

namespace {

class Canvas final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor(0xFA, 0xFB, 0xFE));
    if (painted_) return;
    painted_ = true;
    QTimer::singleShot(0, [] {
      std::printf("first-frame\n");
      std::fflush(stdout);
      QApplication::exit(0);
    });
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.setCentralWidget(new Canvas);
  window.resize(1280, 820);
  window.show();
  return QApplication::exec();
}
