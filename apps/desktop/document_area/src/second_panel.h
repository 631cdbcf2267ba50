#pragma once

// The second view's panel ("second-view"): header with the title, "In der
// Hauptansicht öffnen" ("second-open-main", not in the shared form) and
// "Zweite Ansicht schließen" ("second-close"), the subtitle
// ("second-subtitle"), a hairline and the body of the form: a second editor
// on the main controller (shared), the second session's pane (own) or the
// readable blocks of the head ("second-block-<id>", read-only).

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_document_area/breadcrumb.h"
#include "desktop_document_area/second_view.h"
#include "desktop_editor_integration/editor_host.h"
#include "desktop_home/document_views.h"
#include "editor_kit.h"
#include "vardle_domain/json.h"

class QLabel;

namespace qavro::ui {
class MIconButton;
}

namespace qavro::document_area {

// One row of the read-only body.
struct ReadableBlock {
  std::string blockId;
  std::string kind;  // "text", "heading", "bullet", "numbered", "task", "image", "attachment", "reference"
  std::size_t depth = 0;
  std::string text;
  bool done = false;
};
// The readable blocks of a stored state (its `data`), in reading order.
std::vector<ReadableBlock> readableBlocks(const vardle::Json& state);
// The text a row shows for a block.
std::string readableText(const ReadableBlock& block);

struct SecondContent {
  SecondForm form = SecondForm::none;
  std::string documentId;
  std::optional<std::string> blockId;
  std::string title;
  std::string subtitle;
  bool busy = false;
  bool editable = true;
  state::DocumentSessionPtr session;  // the main session (shared) or the second one (own)
  // Read-only: the head state, or none with the text of why not.
  std::optional<vardle::Json> state;
  std::string unavailableText;
  const void* graphIdentity = nullptr;  // the rendering is reused while it stays the same
  bool reuseEditor = false;
  CrumbLine crumbs;  // of the own form's document
};

class SecondPanel final : public QWidget {
  Q_OBJECT
 public:
  // `breadcrumb` makes the breadcrumb lent to the own form's pane.
  SecondPanel(home::HomeScreen& home, home::PaneFactory paneFactory, std::shared_ptr<EditorKit> kit,
              std::function<Breadcrumb*(QWidget*)> breadcrumb, std::function<void()> openInMain,
              std::function<void()> close, QWidget* parent = nullptr);
  ~SecondPanel() override;
  void present(const SecondContent& content);
  vardle::editor::BlockEditorView* editor() const;
  // The own form's pane, else null.
  home::DocumentPaneView* pane() const { return pane_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuildBody(const SecondContent& content);
  // The host's texts and look for the shared editor, when they changed.
  void applySharedLook();

  home::HomeScreen& home_;
  home::PaneFactory paneFactory_;
  std::shared_ptr<EditorKit> kit_;
  std::function<Breadcrumb*(QWidget*)> makeBreadcrumb_;
  QPointer<Breadcrumb> crumbs_;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  ui::MIconButton* openMain_ = nullptr;
  QWidget* body_ = nullptr;
  std::unique_ptr<home::DocumentPaneView> pane_;
  vardle::editor::BlockEditorView* shared_ = nullptr;
  // What the body shows now.
  SecondForm shownForm_ = SecondForm::none;
  std::string shownId_;
  state::DocumentSessionPtr shownSession_;
  const void* shownGraph_ = nullptr;
  std::optional<std::string> shownBlock_;
  editor_integration::EditorLookHolder sharedLook_;  // what the shared editor was last handed
};

}  // namespace qavro::document_area
