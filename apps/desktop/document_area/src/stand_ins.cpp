/*
 * Supplies a minimal document list and editor pane behind two factory functions. The list is a
 * coloured fill that takes focus and ignores refresh and reveal calls. The pane stacks an optional
 * breadcrumb header, an optional find bar and a block editor in one column. A factory creates the
 * object under the given parent, and the pane has no editor until its update call brings a session
 * with a controller.
 */
#include "desktop_document_area/stand_ins.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPointer>

#include "area_parts.h"
#include "editor_kit.h"

namespace qavro::document_area {
namespace {

class PlainList final : public home::DocumentListPanel {
 public:
  explicit PlainList(QWidget* parent) : widget_(new parts::Fill(parts::Fill::Color::list, parent)) {
    widget_->setObjectName("document-list");
  }
  QWidget* widget() override { return widget_; }
  void refresh(const std::optional<std::string>&, bool) override {}
  void revealOpenDocument() override {}
  void focusList() override { widget_->setFocus(Qt::OtherFocusReason); }

 private:
  QWidget* widget_;
};

class EditorPane final : public home::DocumentPaneView {
 public:
  EditorPane(QWidget* parent, home::PaneParts parts) : widget_(new QWidget(parent)) {
    widget_->setObjectName("document-pane");
    column_ = new QVBoxLayout(widget_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    if (parts.breadcrumb) {
      auto* header = new QHBoxLayout;
      header->setContentsMargins(24, 10, 24, 6);
      header->addWidget(parts.breadcrumb(widget_));
      column_->addLayout(header);
    }
    if (parts.findBar) column_->addWidget(parts.findBar(widget_));
  }
  // Runs before the members are destroyed, so the editor goes while the kit's timers and style
  // still exist. If Qt already deleted it with its parent widget, the QPointer is null and the
  // delete does nothing.
  ~EditorPane() override { delete editor_.data(); }

  QWidget* widget() override { return widget_; }
  // An unchanged session with a live editor returns early, which keeps the same editor widget. A
  // null session, or one without a controller, leaves the pane empty and editor() null.
  void update(const home::PaneSpec& spec) override {
    if (spec.session == session_ && editor_) return;
    session_ = spec.session;
    delete editor_.data();
    vardle::editor::EditorController* controller = session_ ? controllerOf(*session_) : nullptr;
    if (!controller) return;
    editor_ = new vardle::editor::BlockEditorView(*controller, kit_.timers, kit_.style, widget_);
    editor_->setObjectName(spec.second ? "second-pane-editor" : "main-editor");
    column_->addWidget(editor_, 1);
  }
  vardle::editor::BlockEditorView* editor() override { return editor_; }
  void focusTitle(bool) override {
    if (editor_) editor_->setFocus(Qt::OtherFocusReason);
  }

 private:
  EditorKit kit_;
  QWidget* widget_;
  QVBoxLayout* column_;
  state::DocumentSessionPtr session_;
  QPointer<vardle::editor::BlockEditorView> editor_;
};

}  // namespace

home::ListFactory plainListFactory() {
  return [](home::HomeScreen&, QWidget* parent) { return std::make_unique<PlainList>(parent); };
}

home::PaneFactory editorPaneFactory() {
  return [](home::HomeScreen&, QWidget* parent, home::PaneParts parts) {
    return std::make_unique<EditorPane>(parent, std::move(parts));
  };
}

}  // namespace qavro::document_area
