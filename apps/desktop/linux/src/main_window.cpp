/*
 * Restores the main window's saved frame, reveals the window when it is ready, and writes the
 * frame back after moves, resizes and on close. The constructor places the window before it is
 * shown; open shows it fully transparent, and the first reveal, from a caller or from the timeout,
 * makes it opaque. A close may first be put to closeRequest_, whose approval can come during the
 * close event or later.
 */
#include "desktop_host/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QtDebug>

namespace qavro::host {

namespace {

// Each move or resize restarts this wait, so a drag with events at 0, 200 and 400 ms is saved
// once, at 900 ms.
constexpr std::chrono::milliseconds kSaveDelay{500};

QList<QRect> visibleScreenAreas() {
  QList<QRect> areas;
  for (QScreen* screen : QGuiApplication::screens())
    areas.append(screen->availableGeometry());
  return areas;
}

}  // namespace

MainWindow::MainWindow(std::shared_ptr<FrameStore> frames, QWidget* parent)
    : QMainWindow(parent), frames_(std::move(frames)) {
  setObjectName("main-window");
  setWindowTitle("Qavro");
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  placeWindow();
}

MainWindow::~MainWindow() {
  // The timers belong to the shared time source rather than to the window, so they would otherwise
  // stay scheduled after it is gone.
  ui::timeSource().cancel(revealTimer_);
  ui::timeSource().cancel(saveTimer_);
}

void MainWindow::placeWindow() {
  std::optional<QRect> saved;
  if (const std::optional<QString> text = frames_->load()) {
    saved = window_frame::parse(*text);
    // An unreadable frame is logged and then handled like a missing one, with the default frame.
    if (!saved) qWarning().noquote() << "Qavro ignored a damaged saved window frame:" << *text;
  }
  if (saved) {
    // The saved frame may come from a monitor that is no longer attached, so it is fitted to the
    // areas available now.
    setGeometry(window_frame::clampToScreens(*saved, visibleScreenAreas()));
  } else {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRectF frame = window_frame::defaultFrame(
        screen != nullptr ? std::optional<QRectF>(screen->availableGeometry()) : std::nullopt);
    setGeometry(frame.toRect());
  }
  // Set last, so that move and resize events caused by the placement itself do not schedule a
  // save.
  placed_ = true;
}

void MainWindow::open() {
  // Has to precede show, or the window would be visible before reveal.
  setWindowOpacity(0.0);
  show();
  QPointer<MainWindow> self(this);
  revealTimer_ = ui::timeSource().startSingleShot(kRevealTimeout, [self] {
    if (self) self->reveal("after timeout");
  });
}

void MainWindow::reveal(const QString& reason) {
  // Only the first reveal counts; a later one neither raises the window again nor emits the signal
  // twice.
  if (revealed_) return;
  revealed_ = true;
  ui::timeSource().cancel(revealTimer_);
  qInfo().noquote() << "Qavro window shown" << reason;
  setWindowOpacity(1.0);
  if (!isVisible()) show();
  raise();
  activateWindow();
  Q_EMIT revealedWith(reason);
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  scheduleSave();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  scheduleSave();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (closeRequest_ && !closeApproved_) {
    QPointer<MainWindow> self(this);
    askingClose_ = true;
    closeRequest_([self] {
      if (!self) return;
      self->closeApproved_ = true;
      // An approval given at once, within this event, is taken below: a
      // nested close would do nothing.
      if (!self->askingClose_) self->close();
    });
    askingClose_ = false;
    if (!closeApproved_) {
      event->ignore();
      return;
    }
  }
  // Saves at once, because a pending delayed save may be cancelled by the destructor and the last
  // move lost.
  saveFrame();
  QMainWindow::closeEvent(event);
}

void MainWindow::scheduleSave() {
  if (!placed_ || !isVisible()) return;
  ui::timeSource().cancel(saveTimer_);
  QPointer<MainWindow> self(this);
  saveTimer_ = ui::timeSource().startSingleShot(kSaveDelay, [self] {
    if (self) self->saveFrame();
  });
}

void MainWindow::saveFrame() {
  if (!placed_) return;
  frames_->save(window_frame::format(geometry()));
}

}  // namespace qavro::host
