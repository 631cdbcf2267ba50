// Assistive technology sees the editor as a container labelled with the
// strings' document label. As an editable text it reads the block of the
// caret, with its caret and selection inside it; its children are one node
// per built row: a multi-line text field per text block (its spoken kind,
// its links as "Öffnen: …" actions, a tap that puts the caret in it), a row
// node per table row holding its cells' text fields, a button per embed
// and per hidden run's chip, and the like for the other blocks. A task row
// holds its status mark (a checkable button) and its chips; a code row its
// language chip.
//
// A text row's node is an editable text too (inserts, deletes and
// replacements run through the controller as typing does) and, while it
// holds the caret of the focused view, offers copy, cut and paste actions.
// The view tells the nodes of built rows about text changes, the caret and
// the selection while assistive technology listens.
//
// Row nodes hold only the view and a key and read everything from the view
// when asked; a node whose row is no longer built is invalid. The view's
// interface owns the nodes it registered and deletes them with itself.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <map>
#include <memory>

#include "editor_accessibility.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_editor_ui/block_row.h"

namespace vardle::editor {
namespace {

using Row = BlockEditorView::AccessibleRow;

class EditorAccessible;

// The child of `parent` whose rectangle holds the global point, else null.
QAccessibleInterface* childAtPoint(const QAccessibleInterface& parent, int x, int y) {
  // Where rectangles overlap, the child with the lowest index wins.
  for (int i = 0; i < parent.childCount(); ++i)
    if (QAccessibleInterface* c = parent.child(i); c && c->rect().contains(x, y)) return c;
  return nullptr;
}

// A text with at most one selection, set through `setSelection`.
class SingleSelectionText : public QAccessibleTextInterface {
 public:
  // Counts through selection(), so each subclass defines its range in one place; a collapsed range
  // counts as no selection.
  int selectionCount() const override {
    int start = 0;
    int end = 0;
    selection(0, &start, &end);
    return start != end ? 1 : 0;
  }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  // Removing a selection means collapsing it at cursorPosition(), since the view expresses a bare
  // caret as an empty range.
  void removeSelection(int) override { setCursorPosition(cursorPosition()); }
};

// The caret rectangle at `offset` of a block's laid-out text, in global
// coordinates; empty while the block's row is not built.
QRect characterRectIn(BlockEditorView* view, const std::string& blockId, int offset) {
  RenderBlockText* text = view->textOf(blockId);
  if (!text) return {};
  // Three steps: the text's own coordinates, then the content's by adding the origin, then the
  // viewport's by taking off the scroll value. A caret at content height 500 with the view
  // scrolled by 300 lies at 200 in the viewport.
  const QRectF local = text->caretRect(offset).translated(text->origin());
  const QPoint topLeft = view->viewport()->mapToGlobal(QPoint(
      static_cast<int>(local.left()), static_cast<int>(local.top()) - view->verticalScrollBar()->value()));
  return QRect(topLeft, local.size().toSize());
}

// The text offset under a global point in a block's laid-out text; -1
// while the block's row is not built.
int offsetAtIn(BlockEditorView* view, const std::string& blockId, const QPoint& point) {
  RenderBlockText* text = view->textOf(blockId);
  if (!text) return -1;
  const QPoint inViewport = view->viewport()->mapFromGlobal(point);
  // The inverse of characterRectIn: the scroll value is added back before the point is made local
  // to the text.
  const QPointF content(inViewport.x(), inViewport.y() + view->verticalScrollBar()->value());
  return static_cast<int>(text->offsetForLocal(text->toLocal(content)));
}

// One node below the editor: a row, a control of a row, or a block inside a
// table row.
class RowNode : public QAccessibleInterface,
                public QAccessibleActionInterface,
                public SingleSelectionText,
                public QAccessibleEditableTextInterface {
 public:
  // The kind decides what sub_ means: empty for a row, the control's key for a control, the block
  // id for a cell. row_ is the key of the containing row in all three cases.
  enum class Kind { row, control, cell };
  RowNode(BlockEditorView* view, Kind kind, std::string row, QString sub)
      : view_(view), kind_(kind), row_(std::move(row)), sub_(std::move(sub)) {}

  // A control or cell needs more than its built row: the row must still list it, so a node turns
  // invalid when its chip or cell disappears.
  bool isValid() const override { return view_ && facts().has_value() && (kind_ == Kind::row || part()); }
  // Nodes have no QObject of their own, so window() supplies the native window instead.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int x, int y) const override { return childAtPoint(*this, x, y); }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int index) const override;
  int childCount() const override { return static_cast<int>(childKeys().size()); }
  int indexOfChild(const QAccessibleInterface* child) const override;
  QString text(QAccessible::Text t) const override;
  // Names and values are derived from the document, so they cannot be set here; text changes come
  // in through replaceText.
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  // The casts matter: each interface is a separate base with its own address inside the node. Text
  // interfaces are offered only while the block is a text block, and not for controls, whose
  // block() is the row's block and would otherwise expose the row's text as their own.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::TextInterface && kind_ != Kind::control && textBlock())
      return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface && kind_ != Kind::control && textBlock())
      return static_cast<QAccessibleEditableTextInterface*>(this);
    return nullptr;
  }

  // QAccessibleEditableTextInterface over the block's model text.
  void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  // The one path for edits: a deletion is a replacement with empty text, an insertion a
  // replacement of an empty range.
  void replaceText(int startOffset, int endOffset, const QString& text) override {
    if (const Block* b = block())
      view_->accessibleReplace(b->id(), startOffset, endOffset, text.toStdU16String());
  }

  // QAccessibleTextInterface over a text block's model text: the view's
  // selection where it reaches the block; setting one selects in the view.
  void selection(int index, int* start, int* end) const override;
  // The index is ignored because there is at most one selection.
  void setSelection(int, int start, int end) override {
    if (const Block* b = block()) view_->accessibleSelect(b->id(), start, end);
  }
  // Answers 0 while the caret is in another block, which looks the same as a caret at this block's
  // start; holdsCaret() tells the two apart.
  int cursorPosition() const override {
    const Block* b = block();
    const auto s = b ? view_->viewSelection() : std::nullopt;
    return s && s->extent.blockId == b->id() ? static_cast<int>(s->extent.offset) : 0;
  }
  void setCursorPosition(int position) override { setSelection(0, position, position); }
  // Takes an end offset where mid() wants a length: 3 to 7 reads four units.
  QString text(int startOffset, int endOffset) const override {
    const Block* b = block();
    return b ? QString::fromStdU16String(b->text()).mid(startOffset, endOffset - startOffset) : QString();
  }
  int characterCount() const override {
    const Block* b = block();
    return b ? static_cast<int>(b->length()) : 0;
  }
  QRect characterRect(int offset) const override {
    const Block* b = block();
    return b ? characterRectIn(view_, b->id(), offset) : QRect();
  }
  int offsetAtPoint(const QPoint& point) const override {
    const Block* b = block();
    return b ? offsetAtIn(view_, b->id(), point) : -1;
  }
  // Brings the block as a whole into view; the offsets are not used.
  void scrollToSubstring(int, int) override {
    if (const Block* b = block()) view_->scrollToBlock(b->id());
  }
  // Reports an empty run with no attributes, so styling is not exposed.
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

  QStringList actionNames() const override;
  void doAction(const QString& actionName) override;
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Asked afresh on each use and returned by value, so a node holds no row data that could go
  // stale; empty once the view is gone or the row is not built.
  std::optional<Row> facts() const { return view_ ? view_->accessibleRow(row_) : std::nullopt; }
  // The control or cell this node stands for.
  std::optional<block_row::Control> control() const;
  bool part() const {
    if (kind_ == Kind::control) return control().has_value();
    const auto f = facts();
    if (!f) return false;
    for (const auto& [id, rect] : f->cellTexts)
      if (QString::fromStdString(id) == sub_) return true;
    return false;
  }
  // The block this node reads: the row's, or the cell block's.
  const Block* block() const {
    // Looked up by id on each call instead of being kept, since edits may replace or remove the
    // block. A control takes the row's key and so reads the block it belongs to.
    if (!view_) return nullptr;
    const std::string id = kind_ == Kind::cell ? sub_.toStdString() : row_;
    return view_->controller().engine().document().maybeBlock(id);
  }
  std::vector<std::pair<Kind, QString>> childKeys() const;
  QRectF localRect() const;
  QString controlLabel(const block_row::Control& control) const;
  bool textBlock() const {
    const Block* b = block();
    return b != nullptr && block_row::kindOf(*b) == block_row::Kind::text;
  }
  // The block holds the caret of the focused view.
  bool holdsCaret() const {
    // Needs a live view even when there is no block, so callers first check facts() or isValid().
    const Block* b = block();
    const auto selection = b ? view_->viewSelection() : std::nullopt;
    return view_->hasFocus() && selection && selection->extent.blockId == b->id();
  }
  QAccessibleInterface* node(Kind kind, const QString& sub) const;
  // The interface of a hidden run's row widget while it is built.
  QAccessibleInterface* hiddenRunInterface() const {
    QWidget* chip = view_->hiddenRunWidget(row_);
    return chip ? QAccessible::queryAccessibleInterface(chip) : nullptr;
  }

  // Empties itself when the view is destroyed, which turns isValid() false instead of leaving a
  // dangling pointer.
  QPointer<BlockEditorView> view_;
  Kind kind_;
  std::string row_;
  QString sub_;
};

// The root node: QAccessibleWidget supplies the widget's geometry and window, while the text
// interface covers just the block of the caret. Its children are nodes for the built rows, made by
// node() and kept by key, so asking twice for one row gives the same object.
class EditorAccessible : public QAccessibleWidget, public SingleSelectionText {
 public:
  // The handler captures the shared map and not this interface, so it works whichever of the two
  // goes first. It uses only the stored ids, because the view's own members are already destroyed
  // when the signal comes.
  explicit EditorAccessible(BlockEditorView* view) : QAccessibleWidget(view, QAccessible::EditableText) {
    // The nodes go with the view, before the cache drops this interface.
    QObject::connect(view, &QObject::destroyed, [nodes = nodes_] {
      for (const auto& [key, id] : *nodes)
        QAccessible::deleteAccessibleInterface(id);
      nodes->clear();
    });
  }

  // The node of a key, made and registered on first use.
  QAccessibleInterface* node(RowNode::Kind kind, const std::string& row, const QString& sub) {
    // The leading number keeps the kinds apart even if a control key equals a block id: a row r1
    // is "0|r1|", a cell c1 in it "2|r1|c1".
    const std::string key = std::to_string(static_cast<int>(kind)) + '|' + row + '|' + sub.toStdString();
    // Goes through Qt's id table instead of a stored pointer, so an interface deleted elsewhere is
    // found missing and made anew.
    if (const auto it = nodes_->find(key); it != nodes_->end())
      if (QAccessibleInterface* known = QAccessible::accessibleInterface(it->second)) return known;
    // Registration hands the node to Qt's cache. It stays registered when its row is no longer
    // built and serves again, under the same id, once the row returns.
    auto* made = new RowNode(editor(), kind, row, sub);
    (*nodes_)[key] = QAccessible::registerAccessibleInterface(made);
    return made;
  }

  // Interfaces other than text, such as actions, are left to the widget's own implementation.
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
  // The value is the text of the caret's block, not of the whole document, to match the offsets of
  // the text interface. An empty document label falls back to the widget's name.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return blockText();
    if (t == QAccessible::Description) return editor()->caretCellLabel();
    if (t == QAccessible::Name && !editor()->strings().documentLabel.isEmpty())
      return editor()->strings().documentLabel;
    return QAccessibleWidget::text(t);
  }

  // The rows.
  int childCount() const override { return static_cast<int>(editor()->accessibleRows().size()); }
  // Qt asks through a const method, yet the node may have to be created and recorded here, hence
  // the const_cast.
  QAccessibleInterface* child(int index) const override {
    const auto rows = editor()->accessibleRows();
    if (index < 0 || index >= static_cast<int>(rows.size())) return nullptr;
    return const_cast<EditorAccessible*>(this)->node(RowNode::Kind::row,
                                                     rows[static_cast<std::size_t>(index)].key, QString());
  }
  // Comparing pointers works because node() answers the same object for the same key; rows not
  // asked for before get their nodes on the way.
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto rows = editor()->accessibleRows();
    auto* self = const_cast<EditorAccessible*>(this);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (self->node(RowNode::Kind::row, rows[i].key, QString()) == child) return static_cast<int>(i);
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override { return childAtPoint(*this, x, y); }

  // QAccessibleTextInterface over the caret block.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    const auto s = editor()->viewSelection();
    // A selection across blocks is reported as none, since its two offsets belong to different
    // texts. Within one block the ends are sorted, so an anchor at 7 and an extent at 3 give 3 to
    // 7.
    if (index != 0 || !s || s->isCollapsed() || s->anchor.blockId != s->extent.blockId) return;
    *start = static_cast<int>(std::min(s->anchor.offset, s->extent.offset));
    *end = static_cast<int>(std::max(s->anchor.offset, s->extent.offset));
  }
  // Applies to the block that holds the caret now and does nothing without one. The caret lands on
  // end, which becomes the extent.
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
    return s ? characterRectIn(editor(), s->extent.blockId, offset) : QRect();
  }
  int offsetAtPoint(const QPoint& point) const override {
    const auto s = editor()->viewSelection();
    return s ? offsetAtIn(editor(), s->extent.blockId, point) : -1;
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

 private:
  // The cast holds because the constructor takes nothing but a BlockEditorView.
  BlockEditorView* editor() const { return static_cast<BlockEditorView*>(widget()); }
  QString blockText() const {
    const auto s = editor()->viewSelection();
    const Block* block =
        s ? editor()->controller().engine().document().maybeBlock(s->extent.blockId) : nullptr;
    if (!block) return {};
    return QStringView(block->text()).toString();
  }

  std::shared_ptr<std::map<std::string, QAccessible::Id>> nodes_ =
      std::make_shared<std::map<std::string, QAccessible::Id>>();
};

// The cast relies on editorFactory having made the view's interface, so
// installEditorAccessibility() must run before that interface is first asked for.
EditorAccessible* rootOf(BlockEditorView* view) {
  return view ? static_cast<EditorAccessible*>(QAccessible::queryAccessibleInterface(view)) : nullptr;
}

QAccessibleInterface* RowNode::node(Kind kind, const QString& sub) const {
  EditorAccessible* root = rootOf(view_);
  return root ? root->node(kind, row_, sub) : nullptr;
}

// The tree has two levels below the editor: controls and cells hang from the row node with the
// same row_, and rows hang from the root.
QAccessibleInterface* RowNode::parent() const {
  if (kind_ == Kind::row) return rootOf(view_);
  return node(Kind::row, QString());
}

// Fixes the child order, controls first and then cells, that child(), childCount() and
// indexOfChild() share. With two controls and one cell, the cell has index 2. Controls and cells
// have no children themselves.
std::vector<std::pair<RowNode::Kind, QString>> RowNode::childKeys() const {
  std::vector<std::pair<Kind, QString>> keys;
  if (kind_ != Kind::row) return keys;
  const auto f = facts();
  if (!f) return keys;
  for (const block_row::Control& control : f->controls)
    keys.emplace_back(Kind::control, control.key);
  for (const auto& [id, rect] : f->cellTexts)
    keys.emplace_back(Kind::cell, QString::fromStdString(id));
  return keys;
}

QAccessibleInterface* RowNode::child(int index) const {
  const auto keys = childKeys();
  if (index < 0 || index >= static_cast<int>(keys.size())) return nullptr;
  const auto& [kind, sub] = keys[static_cast<std::size_t>(index)];
  return node(kind, sub);
}

int RowNode::indexOfChild(const QAccessibleInterface* child) const {
  for (int i = 0; i < childCount(); ++i)
    if (this->child(i) == child) return i;
  return -1;
}

// Gives the part of the view's selection that lies in this block. For a selection from offset 4 in
// block A through B to offset 2 in C, A answers 4 to its length, B its whole text and C 0 to 2.
void RowNode::selection(int index, int* start, int* end) const {
  *start = *end = 0;
  const Block* b = block();
  const auto s = b ? view_->viewSelection() : std::nullopt;
  if (index != 0 || !s || s->isCollapsed()) return;
  const EditorDocument& document = view_->controller().engine().document();
  // Both ends must still exist in the document, because the ordering below looks them up by id.
  if (!document.maybeBlock(s->anchor.blockId) || !document.maybeBlock(s->extent.blockId)) return;
  const auto [from, to] = orderedRange(document, *s);
  const auto at = document.orderIndexOf(b->id());
  const auto first = document.orderIndexOf(from.blockId);
  const auto last = document.orderIndexOf(to.blockId);
  if (at < first || at > last) return;
  *start = static_cast<int>(at == first ? from.offset : 0);
  *end = static_cast<int>(at == last ? to.offset : b->length());
}

std::optional<block_row::Control> RowNode::control() const {
  const auto f = facts();
  if (!f || kind_ != Kind::control) return std::nullopt;
  // Matched by key and returned as a copy, since the list belongs to the local snapshot.
  for (const block_row::Control& c : f->controls)
    if (c.key == sub_) return c;
  return std::nullopt;
}

QRectF RowNode::localRect() const {
  const auto f = facts();
  if (!f) return {};
  if (kind_ == Kind::control) {
    const auto c = control();
    return c ? c->rect : QRectF();
  }
  // A cell the row no longer lists falls through to the rectangle of the whole row, while a
  // missing control gives an empty one.
  if (kind_ == Kind::cell)
    for (const auto& [id, rect] : f->cellTexts)
      if (QString::fromStdString(id) == sub_) return rect;
  return f->rect;
}

// Row rectangles are taken as viewport coordinates already, so no scroll value is subtracted here,
// unlike in characterRectIn.
QRect RowNode::rect() const {
  if (!view_) return {};
  const QRectF local = localRect();
  return QRect(view_->viewport()->mapToGlobal(local.topLeft().toPoint()), local.size().toSize());
}

QString RowNode::controlLabel(const block_row::Control& c) const {
  const Block* b = block();
  if (b == nullptr) return {};
  const EditorStrings& strings = view_->strings();
  switch (c.kind) {
    case block_row::Control::Kind::taskMark: {
      // A status without a label in the strings is spoken as its raw value.
      const std::string value = block_row::taskStatus(*b);
      const auto label = strings.statusLabels.find(value);
      return label != strings.statusLabels.end() ? label->second : QString::fromStdString(value);
    }
    case block_row::Control::Kind::taskChip:
      // The control carries only its field, so the chips are built again from the block and
      // matched by that field to find the label.
      for (const block_row::Chip& chip : block_row::taskChips(*b, strings, view_->editorStyle()))
        if (chip.field == c.field) return chip.label;
      return {};
    case block_row::Control::Kind::languageChip:
      return block_row::codeChipLabel(*b, view_->codeHighlights().of(*b), strings);
  }
  return {};
}

QString RowNode::text(QAccessible::Text t) const {
  const auto f = facts();
  if (!f) return {};
  // Tested before anything else, as the row then stands for a chip widget and its key need not
  // name a readable block. Name, role and actions are passed on to that widget's own interface.
  if (!f->hiddenRun.empty()) {
    QAccessibleInterface* inner = hiddenRunInterface();
    return inner ? inner->text(t) : QString();
  }
  const EditorStrings& strings = view_->strings();
  if (kind_ == Kind::control) {
    const auto c = control();
    if (!c) return {};
    if (t == QAccessible::Name) return controlLabel(*c);
    if (t == QAccessible::Description) {
      if (c->kind == block_row::Control::Kind::taskMark) return strings.toggleDoneTooltip;
      if (c->kind == block_row::Control::Kind::languageChip) return strings.changeCodeLanguage;
    }
    return {};
  }
  const Block* b = block();
  if (b == nullptr) return {};
  // Comes before the switch on kindOf because a table row is described through its cells, not
  // through text of its own.
  if (b->type() == "table_row") {
    // Named by its first built cell's row ("Zeile 2" of "Zeile 2, Spalte 1").
    if (t != QAccessible::Name || f->cellTexts.empty()) return {};
    return view_->cellLabelOf(f->cellTexts.front().first).section(QStringLiteral(", "), 0, 0);
  }
  const QString plain = QString::fromStdU16String(b->text());
  switch (block_row::kindOf(*b)) {
    case block_row::Kind::text: {
      const QString cell = kind_ == Kind::cell ? view_->cellLabelOf(b->id()) : QString();
      const QString hint = view_->blockHint(*b);
      if (t == QAccessible::Value) return plain;
      if (t == QAccessible::Description) return hint;
      // A table cell is named by its position; a text outside a table uses the hint as both name
      // and description.
      if (t == QAccessible::Name) return !cell.isEmpty() ? cell : hint;
      return {};
    }
    case block_row::Kind::protectedBox:
      if (t != QAccessible::Name) return {};
      // A protected box titled "Locked" with the text "abc" reads "Locked: abc", and just "Locked"
      // when it has no text.
      return plain.isEmpty() ? strings.protectedTitle : strings.protectedTitle + QStringLiteral(": ") + plain;
    case block_row::Kind::image:
      return t == QAccessible::Name ? strings.imageLabel : QString();
    case block_row::Kind::attachment:
      return t == QAccessible::Name ? strings.attachmentLabel : QString();
    case block_row::Kind::embed: {
      if (t != QAccessible::Name) return {};
      // The delegate's title comes first; failing that, the first of the two attributes that holds
      // a string is used.
      if (const auto& embed = view_->delegate().embedDisplay)
        if (const auto display = embed(*b)) return QString::fromStdString(display->title);
      for (const char* key : {"fallbackLabel", "title"})
        if (const Json* value = b->attrs().find(key); value != nullptr && value->isString())
          return QString::fromStdString(value->asString());
      return {};
    }
    case block_row::Kind::divider:
      return {};
  }
  return {};
}

QAccessible::Role RowNode::role() const {
  const auto f = facts();
  if (!f) return QAccessible::NoRole;
  if (!f->hiddenRun.empty()) {
    QAccessibleInterface* inner = hiddenRunInterface();
    // Keeps the role steady as a button while the chip's widget is not there to ask.
    return inner ? inner->role() : QAccessible::Button;
  }
  if (kind_ == Kind::control) {
    const auto c = control();
    if (!c) return QAccessible::NoRole;
    const EditorDelegate& delegate = view_->delegate();
    // A chip counts as a button only if the delegate handles it; otherwise it is plain text.
    // actionNames() reads this role, so such a chip offers no press either.
    if (c->kind == block_row::Control::Kind::taskChip && !delegate.onTaskField)
      return QAccessible::StaticText;
    if (c->kind == block_row::Control::Kind::languageChip && !delegate.chooseCodeLanguage)
      return QAccessible::StaticText;
    return QAccessible::Button;
  }
  const Block* b = block();
  if (b == nullptr) return QAccessible::NoRole;
  if (b->type() == "table_row") return QAccessible::Row;
  switch (block_row::kindOf(*b)) {
    case block_row::Kind::text:
      return b->type() == "heading" ? QAccessible::Heading : QAccessible::EditableText;
    case block_row::Kind::divider:
      return QAccessible::Separator;
    case block_row::Kind::embed:
      return QAccessible::Button;
    case block_row::Kind::image:
      return QAccessible::Graphic;
    case block_row::Kind::attachment:
    case block_row::Kind::protectedBox:
      return QAccessible::StaticText;
  }
  return QAccessible::NoRole;
}

QAccessible::State RowNode::state() const {
  QAccessible::State s;
  // Must come first: the branches below use the view and the block without testing them again.
  if (!isValid()) {
    s.invalid = true;
    return s;
  }
  const bool readOnly = view_->controller().engine().readOnly();
  if (kind_ == Kind::control) {
    const auto c = control();
    if (c && c->kind == block_row::Control::Kind::taskMark) {
      s.checkable = true;
      // Just the status "done" reads as checked; any other status reads as unchecked.
      s.checked = block_row::taskStatus(*block()) == "done";
      s.disabled = readOnly;
    }
    return s;
  }
  if (textBlock()) {
    s.multiLine = true;
    s.focusable = true;
    s.editable = !readOnly;
    s.readOnly = readOnly;
    s.focused = holdsCaret();
  }
  return s;
}

// Lists what can be done right now, and doAction() checks control actions against this list. A
// control that is not a button offers nothing, and the menu action belongs to task marks whose
// field changes the delegate handles.
QStringList RowNode::actionNames() const {
  QStringList names;
  const auto f = facts();
  if (!f) return names;
  if (!f->hiddenRun.empty()) return {pressAction()};
  if (kind_ == Kind::control) {
    const auto c = control();
    if (!c || role() != QAccessible::Button) return names;
    names << pressAction();
    if (c->kind == block_row::Control::Kind::taskMark && view_->delegate().onTaskField)
      names << showMenuAction();
    return names;
  }
  if (!textBlock()) return names;
  names << pressAction();
  // Each link is an action named by its label, which doAction() matches against the same list to
  // find the link's index.
  for (const QString& link : view_->linkLabels(*block()))
    names << link;
  if (holdsCaret()) names << copyTextAction() << cutTextAction() << pasteTextAction();
  return names;
}

void RowNode::doAction(const QString& actionName) {
  const auto f = facts();
  if (!f) return;
  if (!f->hiddenRun.empty()) {
    QAccessibleInterface* inner = hiddenRunInterface();
    // The chip is pressed whatever action was named, since press is the one action a hidden run
    // offers.
    if (QAccessibleActionInterface* actions = inner ? inner->actionInterface() : nullptr)
      actions->doAction(pressAction());
    return;
  }
  if (kind_ == Kind::control) {
    // An action not offered at this moment is ignored, so the static chips cannot be pressed from
    // here.
    if (actionNames().contains(actionName))
      view_->pressRowControl(row_, sub_, actionName == showMenuAction());
    return;
  }
  if (!textBlock()) return;
  // A copy of the id, so it stays valid while the calls below change the view or the document.
  const std::string id = block()->id();
  if (actionName == pressAction()) {
    view_->accessibleTap(id);
    return;
  }
  // The clipboard actions work on the view's selection, so they run only while that selection's
  // caret is in this block.
  if (holdsCaret()) {
    if (actionName == copyTextAction()) return view_->copy();
    if (actionName == cutTextAction()) return view_->cut();
    if (actionName == pasteTextAction()) return view_->paste();
  }
  const auto links = view_->linkLabels(*block());
  // The view opens a link by its index in the block, so the label is turned back into that index;
  // the first match ends the search.
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i] == actionName) {
      view_->accessibleOpenLink(id, i);
      return;
    }
}

// The node of a block in a built row, or null.
QAccessibleInterface* blockNode(BlockEditorView& view, const std::string& rowKey,
                                const std::string& blockId) {
  EditorAccessible* root = rootOf(&view);
  if (root == nullptr) return nullptr;
  // A block that is its own row has the row key as its id; any other block is a cell inside that
  // row.
  const auto kind = rowKey == blockId ? RowNode::Kind::row : RowNode::Kind::cell;
  QAccessibleInterface* node =
      root->node(kind, rowKey, kind == RowNode::Kind::row ? QString() : QString::fromStdString(blockId));
  // node() makes a node for any key, so validity is tested here to keep events away from rows that
  // are not built.
  return node != nullptr && node->isValid() ? node : nullptr;
}

// Qt calls a factory with the class name of the object and then of its base classes; null leaves
// the object to other factories. The name must match the fully qualified name in the view's meta
// object.
QAccessibleInterface* editorFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("vardle::editor::BlockEditorView") && object && object->isWidgetType())
    return new EditorAccessible(static_cast<BlockEditorView*>(object));
  return nullptr;
}

}  // namespace

void installEditorAccessibility() {
  // The static's initializer runs once per process, so repeated calls do not install the factory
  // twice.
  static const bool installed = [] {
    QAccessible::installFactory(editorFactory);
    return true;
  }();
  (void)installed;
}

QString copyTextAction() { return QStringLiteral("copy"); }
QString cutTextAction() { return QStringLiteral("cut"); }
QString pasteTextAction() { return QStringLiteral("paste"); }

// Returned by reference so that setting, testing and calling all reach the same listener.
AccessibilityListener& accessibilityListener() {
  static AccessibilityListener listener;
  return listener;
}

void setAccessibilityListener(AccessibilityListener listener) {
  accessibilityListener() = std::move(listener);
}

// A listener counts as an active client, so events are produced without a running screen reader.
bool assistiveTechnologyActive() { return accessibilityListener() || QAccessible::isActive(); }

// The event goes to one receiver: with a listener set, Qt and the platform do not see it.
void tellAssistiveTechnology(QAccessibleEvent& event) {
  if (accessibilityListener())
    accessibilityListener()(event);
  else
    QAccessible::updateAccessibility(&event);
}

// Picks the event by which side is empty: turning "cat" into "cart" inserts "r" at 2 and removes
// nothing, so an insert event is sent. With both sides filled it is one update event, and with
// both empty none.
void announceTextChange(BlockEditorView& view, const std::string& rowKey, const std::string& blockId,
                        std::int64_t position, const QString& removed, const QString& inserted) {
  QAccessibleInterface* node = blockNode(view, rowKey, blockId);
  if (node == nullptr || (removed.isEmpty() && inserted.isEmpty())) return;
  const int at = static_cast<int>(position);
  if (removed.isEmpty()) {
    QAccessibleTextInsertEvent event(node, at, inserted);
    tellAssistiveTechnology(event);
  } else if (inserted.isEmpty()) {
    QAccessibleTextRemoveEvent event(node, at, removed);
    tellAssistiveTechnology(event);
  } else {
    QAccessibleTextUpdateEvent event(node, at, removed, inserted);
    tellAssistiveTechnology(event);
  }
}

void announceCaret(BlockEditorView& view, const std::string& rowKey, const std::string& blockId,
                   std::int64_t cursor, std::optional<std::pair<std::int64_t, std::int64_t>> selected) {
  QAccessibleInterface* node = blockNode(view, rowKey, blockId);
  if (node == nullptr) return;
  // An empty range is announced as a plain caret move.
  if (selected && selected->first != selected->second) {
    QAccessibleTextSelectionEvent event(node, static_cast<int>(selected->first),
                                        static_cast<int>(selected->second));
    // Qt's event assumes the cursor at the end of the range, which is wrong for a selection made
    // backwards: from 7 back to 3, the cursor is at 3.
    event.setCursorPosition(static_cast<int>(cursor));
    tellAssistiveTechnology(event);
    return;
  }
  QAccessibleTextCursorEvent event(node, static_cast<int>(cursor));
  tellAssistiveTechnology(event);
}

}  // namespace vardle::editor
