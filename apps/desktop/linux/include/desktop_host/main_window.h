#pragma once

// The one main window of the program. It opens transparent (shown, so the
// application root can paint its first frame, but not yet seen where the
// desktop composites windows) and becomes visible through `reveal`: when the
// application reports its first frame ("with first frame") or 3 s after it
// was shown ("after timeout"), whichever comes first; the other does nothing.
// Each reveal writes one log line "Qavro window shown <reason>".
//
// Geometry: at least 900 x 600; the frame saved under "QavroMainWindow" when
// there is a readable one (kept on a screen that exists now), else the
// default frame on the primary screen. Later moves and resizes are saved
// under the same name, half a second after they settle and when the window
// closes. A damaged saved frame is logged and replaced by the default.
//
// Threads: user-interface thread. The reveal timer goes through the kit's
// time source, so tests run it instantly.

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

#include "desktop_host/window_frame.h"
#include "desktop_ui/time_source.h"

namespace qavro::host {

// How long the window waits for the application's first frame.
inline constexpr std::chrono::milliseconds kRevealTimeout{3000};

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(std::shared_ptr<FrameStore> frames, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Shows the window transparent and starts the reveal timer.
  void open();
  void reveal(const QString& reason);
  bool revealed() const { return revealed_; }

  // Asked when the user closes the window: the window stays open until the
  // request calls `approve` (for example after unsaved changes were saved),
  // and then closes. Without a request the window closes at once.
  using CloseRequest = std::function<void(std::function<void()> approve)>;
  void setCloseRequest(CloseRequest request) { closeRequest_ = std::move(request); }

 Q_SIGNALS:
  void revealedWith(const QString& reason);

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void placeWindow();
  void scheduleSave();
  void saveFrame();

  std::shared_ptr<FrameStore> frames_;
  CloseRequest closeRequest_;
  bool closeApproved_ = false;
  // Set while the close request is asked within a close event.
  bool askingClose_ = false;
  bool revealed_ = false;
  bool placed_ = false;
  ui::TimerId revealTimer_ = 0;
  ui::TimerId saveTimer_ = 0;
};

}  // namespace qavro::host
