#pragma once

// The controls under a web card in the editor, in one row with 4 pixels
// between items:
//   "web-card-open-<id>"    "Gespeicherte Seite öffnen", enabled with a
//                           current version;
//   "web-card-update-<id>"  "Wird geladen…" while the card's page is being
//                           saved, "Aktualisieren" with a current version,
//                           else "Jetzt speichern"; enabled while not saving
//                           and the card may be edited;
//   "web-card-more-<id>"    a menu button ("Weitere Aktionen"): "Mit
//                           Skripten neu laden" ("web-card-reload-rendered")
//                           and "Ohne Skripte neu laden"
//                           ("web-card-reload-plain"), enabled like the
//                           update button, and "Original im Browser öffnen"
//                           ("web-card-browser"), always;
//   "{0} Versionen"         muted, 12 point, with two versions or more.
// The state comes from `state` when the row is built and at every
// `refresh()`; the menu asks it again when it opens. The actions run as
// given; the widget holds no card and no editor.
//
// User-interface thread only.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "desktop_web_cards/web_card_capture.h"

class QLabel;

namespace qavro::ui {
class MButton;
}

namespace qavro::host {

struct WebCardControlState {
  bool hasCurrent = false;
  bool capturing = false;
  bool mayEdit = false;  // the window is idle and the vault writable
  std::int64_t versions = 0;
};

struct WebCardControlActions {
  std::function<void()> open;
  std::function<void(web_cards::WebCaptureMode mode)> capture;
  std::function<void()> openOriginal;
};

class WebCardControls final : public QWidget {
  Q_OBJECT
 public:
  WebCardControls(const std::string& blockId, std::function<WebCardControlState()> state,
                  WebCardControlActions actions, QWidget* parent = nullptr);

  void refresh();

 private:
  std::function<WebCardControlState()> state_;
  WebCardControlActions actions_;
  ui::MButton* open_;
  ui::MButton* update_;
  QLabel* versions_;
};

}  // namespace qavro::host
