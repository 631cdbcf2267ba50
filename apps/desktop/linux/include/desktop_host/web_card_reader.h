#pragma once

// The reader of a web card's stored page: one version shown read-only in a
// block editor over 92 % of the window, modal, with the version's title, a
// source line ("Gespeichert am …", the site name, "mit Skripten geladen"
// for a rendered capture), the note that the page may have changed, and:
//   - "web-card-reader-versions" (two or more versions): "{0} Versionen",
//     a menu of the versions newest first ("web-card-version-<n>", n the
//     version's place in the card from 1, the shown one checked); choosing
//     one loads it (`loadVersion`);
//   - "web-card-reader-refresh" (with `refresh`): "Aktualisieren" closes
//     the reader and saves a new version;
//   - "web-card-reader-use": "Diese Version in der Karte zeigen", while a
//     version other than the card's current one is shown and `useVersion`
//     is given; it calls `useVersion` with the shown id and closes;
//   - "web-card-reader-browser": opens the card's address (`openLink`);
//   - "web-card-reader-close" and Escape close it.
// A version that cannot be loaded leaves the shown one and says "Diese
// Version ist nicht verfügbar oder beschädigt." ("web-card-reader-error").
// A load that answers after the reader closed, or after another version
// was chosen, is dropped.
//
// Object name "web-card-reader". User-interface thread only.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_web_cards/page_capture_reading.h"
#include "vardle_domain/json.h"
#include "vardle_editor_ui/block_editor_view.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qavro::host {

struct WebCardReaderSetup {
  std::string url;
  std::vector<vardle::Json> versions;  // the card's references, oldest first
  std::string currentId;
  std::shared_ptr<const vardle::editor::EditorStyle> style;  // required
  std::shared_ptr<const vardle::editor::EditorStrings> strings;
  std::function<void(const std::string& url)> openLink;
  std::function<void(const vardle::Json& reference, vardle::bridge::Done<web_cards::PageCaptureReading> done)>
      loadVersion;
  // Empty: the version cannot be made current (another operation runs, or
  // the vault is read-only).
  std::function<void(const std::string& id)> useVersion;
  // Empty: no new version can be saved now.
  std::function<void()> refresh;
};

class WebCardReader final : public QDialog {
 public:
  // Takes the reading's document (each reading is shown once).
  WebCardReader(WebCardReaderSetup setup, web_cards::PageCaptureReading first, QWidget* window);
  ~WebCardReader() override;

 private:
  void showReading(web_cards::PageCaptureReading reading, std::string id);
  void choose(const vardle::Json& reference);
  void refreshHeader();
  const vardle::Json* shownReference() const;

  WebCardReaderSetup setup_;
  web_cards::PageCaptureReading reading_;
  std::string shownId_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  vardle::editor::QtEditorTimers timers_;
  std::unique_ptr<vardle::editor::EditorEngine> engine_;
  std::unique_ptr<vardle::editor::EditorController> controller_;
  vardle::editor::BlockEditorView* view_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* source_ = nullptr;
  QLabel* error_ = nullptr;
  QToolButton* versionsButton_ = nullptr;
  QPushButton* use_ = nullptr;
};

}  // namespace qavro::host
