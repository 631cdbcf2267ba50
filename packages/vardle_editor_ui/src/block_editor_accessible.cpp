// Assistive technology sees the editor as one editable text: the block of
// the caret, with its caret and selection inside it.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

#include "vardle_editor_ui/block_editor_view.h"

namespace vardle::editor {
namespace {

class EditorAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit EditorAccessible(BlockEditorView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.focusable = true;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return blockText();
    if (t == QAccessible::Description) return editor()->caretCellLabel();
    return QAccessibleWidget::text(t);
  }

  // QAccessibleTextInterface over the caret block.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    const auto s = editor()->viewSelection();
    if (index != 0 || !s || s->isCollapsed() || s->anchor.blockId != s->extent.blockId) return;
    *start = static_cast<int>(std::min(s->anchor.offset, s->extent.offset));
    *end = static_cast<int>(std::max(s->anchor.offset, s->extent.offset));
  }
  int selectionCount() const override {
    int start = 0;
    int end = 0;
    selection(0, &start, &end);
    return start != end ? 1 : 0;
  }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int) override { setCursorPosition(cursorPosition()); }
  void setSelection(int, int start, int end) override {
    const auto s = editor()->viewSelection();
    if (!s) return;
    editor()->controller().select(DocSelection{{s->extent.blockId, start}, {s->extent.blockId, end}});
  }
  int cursorPosition() const override {
    const auto s = editor()->viewSelection();
    return s ? static_cast<int>(s->extent.offset) : 0;
  }
  void setCursorPosition(int position) override { setSelection(0, position, position); }
  QString text(int startOffset, int endOffset) const override {
    return blockText().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(blockText().size()); }
  QRect characterRect(int offset) const override {
    const auto s = editor()->viewSelection();
    RenderBlockText* text = s ? editor()->textOf(s->extent.blockId) : nullptr;
    if (!text) return {};
    const QRectF local = text->caretRect(offset).translated(text->origin());
    const QPoint topLeft = editor()->viewport()->mapToGlobal(
        QPoint(static_cast<int>(local.left()),
               static_cast<int>(local.top()) - editor()->verticalScrollBar()->value()));
    return QRect(topLeft, local.size().toSize());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const auto s = editor()->viewSelection();
    RenderBlockText* text = s ? editor()->textOf(s->extent.blockId) : nullptr;
    if (!text) return -1;
    const QPoint inViewport = editor()->viewport()->mapFromGlobal(point);
    const QPointF global(inViewport.x(), inViewport.y() + editor()->verticalScrollBar()->value());
    return static_cast<int>(text->offsetForLocal(text->toLocal(global)));
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

 private:
  BlockEditorView* editor() const { return static_cast<BlockEditorView*>(widget()); }
  QString blockText() const {
    const auto s = editor()->viewSelection();
    const Block* block =
        s ? editor()->controller().engine().document().maybeBlock(s->extent.blockId) : nullptr;
    if (!block) return {};
    return QStringView(block->text()).toString();
  }
};

QAccessibleInterface* editorFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("vardle::editor::BlockEditorView") && object && object->isWidgetType())
    return new EditorAccessible(static_cast<BlockEditorView*>(object));
  return nullptr;
}

}  // namespace

void installEditorAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(editorFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace vardle::editor
