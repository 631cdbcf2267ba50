/*
 * Shows the text formatting controls of the block editor: a bar with a block style picker and
 * buttons, and a small toolbar that floats beside a non-empty selection. Both condense the
 * engine's state through formatFactsOf and ask formatButtonActive which buttons to light. Neither
 * edits the document itself; a press hands a command string to the hooks. A controller listener
 * drives both: the bar refreshes at once, while the toolbar queues its placing behind the current
 * event. After construction, both check that the life hook has not expired before they touch the
 * controller.
 */
#include "desktop_editor_integration/format_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>
#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/select.h"
#include "desktop_ui/tokens.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/queries.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_editor_ui/block_text.h"

namespace qavro::editor_integration {

namespace {

QString trFormat(const char* text) { return QString::fromStdString(l10n::tr(text)); }

// A vertical hairline with 8 px on either side.
QWidget* formatBarSeparator(QWidget* parent) {
  auto* rule = new QWidget(parent);
  rule->setFixedSize(1, 21);
  // A plain child widget paints no background of its own, so the Window colour set below shows
  // only with auto fill on.
  rule->setAutoFillBackground(true);
  QPalette palette = rule->palette();
  palette.setColor(QPalette::Window, ui::MTokens::of(parent).line());
  rule->setPalette(palette);
  return rule;
}

ui::MIconButton* formatBarButton(const char* icon, const QString& label, const QString& key,
                                 QWidget* parent) {
  auto* button = new ui::MIconButton(ui::MIcon::outlined(icon), label, parent);
  button->setObjectName(key);
  button->setSize(30);
  button->setIconSize(17);
  // A click must leave the keyboard focus in the editor: the selection toolbar hides itself once
  // the editor has lost it.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// Touches the button only where its look changes (each change repaints it).
void showActive(ui::MIconButton& button, bool active, bool enabled, const QColor& accent,
                const QColor& idle) {
  const QColor color = active ? accent : idle;
  if (button.isActive() != active) button.setActive(active);
  // The last colour handed out is kept as a dynamic property. Before the first call the property
  // is unset and reads as an invalid QColor, which differs from a real colour, so the first colour
  // gets through.
  if (button.property("formatColor").value<QColor>() != color) {
    button.setProperty("formatColor", color);
    button.setColor(color);
  }
  if (button.isEnabled() != enabled) button.setEnabled(enabled);
}

// The rectangle from the selection's start to its end in the editor's
// content coordinates, from the caret boxes of the ends whose rows are laid
// out; the caret's own box when neither is; none when that is not laid out
// either.
std::optional<QRectF> selectionContentRect(vardle::editor::BlockEditorView& editor,
                                           const vardle::editor::DocSelection& selection) {
  const vardle::editor::EditorDocument& document = editor.controller().engine().document();
  std::optional<QRectF> shown;
  // orderedRange needs both ends in the tree. With one end missing the loop is skipped and the
  // caret's box decides alone.
  if (document.isInTree(selection.anchor.blockId) && document.isInTree(selection.extent.blockId)) {
    const auto [start, end] = vardle::editor::orderedRange(document, selection);
    for (const vardle::editor::DocPosition& at : {start, end}) {
      // Just the two ends are measured, however many rows lie between them. Caret boxes at y 100
      // and y 160, both 20 high, give a rectangle from 100 to 180; its width runs from caret to
      // caret, not over the full rows.
      vardle::editor::RenderBlockText* text = editor.textOf(at.blockId);
      if (text == nullptr || !text->hasSize()) continue;
      const QRectF box = text->caretRect(at.offset).translated(text->origin());
      shown = shown ? shown->united(box) : box;
    }
  }
  return shown ? shown : editor.caretRect();
}

}  // namespace

// Translates a block's type into an id of the style picker. A heading carries its level in the id,
// so level 2 gives "heading2", and a heading without an integer level counts as level 1. No block,
// or a type not named here, reads as "paragraph".
std::string blockStyleId(const vardle::editor::Block* block) {
  if (block == nullptr) return "paragraph";
  const std::string& type = block->type();
  if (type == "heading") {
    const vardle::Json* level = block->attrs().find("level");
    const std::int64_t value = level != nullptr && level->isInt() ? level->asInt() : 1;
    return "heading" + std::to_string(value);
  }
  if (type == "task") return "todo_list";
  if (type == "bullet_item") return "bulleted_list";
  if (type == "numbered_item") return "numbered_list";
  if (type == "quote" || type == "callout") return type;
  if (type == "code") return "code_block";
  return "paragraph";
}

// The values have to be the ids that blockStyleId returns, because refresh passes such an id to
// the picker as its value. The labels are keys for trFormat, translated when the bar is built.
const std::vector<BlockStyleChoice>& blockStyleChoices() {
  static const std::vector<BlockStyleChoice> choices{
      {"paragraph", "Absatz"},
      {"heading1", "Überschrift 1"},
      {"heading2", "Überschrift 2"},
      {"heading3", "Überschrift 3"},
      {"bulleted_list", "Aufzählung"},
      {"numbered_list", "Nummerierung"},
      {"quote", "Zitat"},
      {"callout", "Hinweis"},
      {"code_block", "Codeblock"},
      {"todo_list", "Aufgabe"},
  };
  return choices;
}

// The entries with a true last field must stay together at the front: the bar draws one separator
// at the first entry without it. The bar also keeps pointers to these entries, so the list has to
// stay unchanged once built.
const std::vector<FormatButton>& formatBarButtons() {
  static const std::vector<FormatButton> buttons{
      {"Fett", "format_bold", "format.bold", true},
      {"Kursiv", "format_italic", "format.italic", true},
      {"Unterstrichen", "format_underlined", "format.underline", true},
      {"Durchgestrichen", "strikethrough_s", "format.strike", true},
      {"Hervorheben", "format_color_fill", "format.highlight", true},
      {"Weblink", "public", "format.webLink", true},
      {"Aufgabe umwandeln", "check_box", "block.toggleTask", false},
      {"Trennlinie einfügen", "horizontal_rule", "block.insertDivider", false},
      {"Tabelle einfügen", "table_chart", "block.insertTable", false},
      {"Bild einfügen", "image", "image.insert", false},
      {"Anhang hinzufügen", "attach_file", "attachment.add", false},
      {"Internen Link einfügen", "link", "link.insert", false},
      {"Als Referenz einfügen", "account_tree", "link.insertEmbed", false},
      {"Webseite als Karte einfügen…", "web", "link.insertWebCard", false},
      {"Link zum Block kopieren", "link", "link.copyBlock", false},
  };
  return buttons;
}

// The toolbar keeps pointers to these entries, which the static vector keeps valid. The first
// field becomes part of the button's object name, so it stays the same in every language.
const std::vector<ToolbarButton>& selectionToolbarButtons() {
  static const std::vector<ToolbarButton> buttons{
      {"bold", "Fett", "format_bold", "format.bold"},
      {"italic", "Kursiv", "format_italic", "format.italic"},
      {"underline", "Unterstrichen", "format_underlined", "format.underline"},
      {"strike", "Durchgestrichen", "strikethrough_s", "format.strike"},
      {"highlight", "Hervorheben", "format_color_fill", "format.highlight"},
      {"weblink", "Weblink", "public", "format.webLink"},
      {"link", "Internen Link einfügen", "link", "link.insert"},
  };
  return buttons;
}

FormatFacts formatFactsOf(vardle::editor::EditorEngine& engine) {
  FormatFacts facts;
  facts.selection = engine.selection();
  // Without a selection the facts keep their default style, marks and link flag, and the empty
  // selection is what disables the bar.
  if (!facts.selection) return facts;
  const vardle::editor::EditorDocument& document = engine.document();
  const std::string& anchor = facts.selection->anchor.blockId;
  const std::string& extent = facts.selection->extent.blockId;
  // The style comes from the end that stands first in the document, whichever way the selection
  // was drawn. Dragging up from order index 5 to 2 makes the anchor 5 and the extent 2; 5 <= 2
  // fails, so the extent's block is used. An end outside the tree gives way to the other, and with
  // both outside the style is "paragraph".
  std::string start = extent;
  if (document.isInTree(anchor) &&
      (!document.isInTree(extent) || document.orderIndexOf(anchor) <= document.orderIndexOf(extent)))
    start = anchor;
  facts.style = blockStyleId(document.isInTree(start) ? document.maybeBlock(start) : nullptr);
  facts.marks = vardle::editor::selectionMarks(engine);
  facts.webLink = vardle::editor::selectionLinkUrl(engine).has_value();
  return facts;
}

// Tells whether a command's button is lit for the given facts. Commands that insert or copy
// something have no state to show and fall through to false.
bool formatButtonActive(std::string_view command, const FormatFacts& facts) {
  const auto isTrue = [&](const char* mark) {
    const vardle::Json* found = facts.marks.find(mark);
    return found != nullptr && found->isBool() && found->asBool();
  };
  if (command == "format.bold") return isTrue("bold");
  if (command == "format.italic") return isTrue("italic");
  if (command == "format.underline") return isTrue("underline");
  if (command == "format.strike") return isTrue("strike");
  // The presence of the highlight mark is enough, whatever value it holds; the four marks above
  // must be boolean true.
  if (command == "format.highlight") return facts.marks.contains("highlight");
  if (command == "format.webLink") return facts.webLink;
  if (command == "block.toggleTask") return facts.style == "todo_list";
  return false;
}

// Finds the toolbar's top left corner in the area's coordinates: above the selection with a 6 px
// gap, or below it when there is no room. With a toolbar height of 40, a selection at y 100 gives
// 54. At y 30 the result would be -16, so a selection 20 high puts the toolbar at 50 + 6 = 56.
std::optional<QPoint> selectionToolbarPlace(QSize area, QRect selection) {
  const int x = selection.x();
  const int y = selection.y();
  const int bottom = y + selection.height();
  // A selection scrolled wholly out above or below the area gets no toolbar.
  if (bottom < 0 || y > area.height()) return std::nullopt;
  // The inner max keeps the upper bound at 0 or more in an area narrower than the reach;
  // std::clamp is undefined when its bounds are reversed.
  const int left = std::clamp(x, 0, std::max(0, area.width() - kSelectionToolbarReach));
  int top = y - kSelectionToolbarHeight - 6;
  if (top < 0) top = bottom + 6;
  // A selection taller than the area would push the toolbar out of it
  // below: it stays at the area's bottom edge, over the selection.
  top = std::min(top, std::max(0, area.height() - kSelectionToolbarHeight));
  return QPoint(left, top);
}

// --- EditorFormatBar ---------------------------------------------------------------

EditorFormatBar::EditorFormatBar(vardle::editor::EditorController& controller, FormatBarHooks hooks,
                                 QWidget* parent)
    : QWidget(parent), controller_(&controller), hooks_(std::move(hooks)) {
  setObjectName("format-bar");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("format-bar-scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  // The row grows to the bar's width, where the stretch at its end takes up the spare room. In a
  // narrower window the row keeps its minimum width and scrolls sideways.
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);
  auto* row = new QWidget(scroll);
  row->setAutoFillBackground(false);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(28, 9, 28, 9);
  layout->setSpacing(0);

  std::vector<ui::MSelectItem> items;
  for (const BlockStyleChoice& choice : blockStyleChoices())
    items.push_back({QString::fromUtf8(choice.value), trFormat(choice.label),
                     QString("block-style-") + QString::fromUtf8(choice.value)});
  style_ = new ui::MSelect(std::move(items), row);
  style_->setObjectName("block-style");
  style_->setExpand(false);
  style_->setFixedWidth(168);
  style_->setToolTip(trFormat("Blocktyp ändern · / am Absatzanfang öffnet die Auswahl"));
  connect(style_, &ui::MSelect::chosen, this, [this](const QVariant& value) {
    if (!enabled_ || !hooks_.formatBlock || (hooks_.writable && !hooks_.writable())) return;
    // The hook receives the selection stored by the last refresh, not one read from the engine at
    // this moment.
    hooks_.formatBlock(value.toString().toStdString(), selection_);
  });
  layout->addWidget(style_);

  // Stays true until the first button that is not a mark, so the loop adds its separator once.
  bool marks = true;
  auto separate = [&] {
    layout->addSpacing(8);
    layout->addWidget(formatBarSeparator(row));
    layout->addSpacing(8);
  };
  separate();
  for (const FormatButton& button : formatBarButtons()) {
    if (marks && !button.mark) {
      separate();
      marks = false;
    }
    const QString label = trFormat(button.label);
    ui::MIconButton* widget = formatBarButton(button.icon, label, "format-" + label, row);
    connect(widget, &QAbstractButton::clicked, this,
            [this, command = std::string(button.command)] { press(command); });
    layout->addWidget(widget);
    // The pointer leads into the static list of formatBarButtons and so outlives the bar. The
    // position in buttons_ is also the button's bit number in refresh.
    buttons_.emplace_back(&button, widget);
  }
  layout->addStretch(1);
  scroll->setWidget(row);
  // Measured after the row has all its children, since the size hint depends on them.
  setFixedHeight(row->sizeHint().height() + 2);

  listener_ = controller_->addListener([this] { refresh(); });
  // Fills in the present state, so the bar need not wait for the first change.
  refresh();
}

// The listener captures this and must be gone before the bar is. Once life has expired the
// controller may not be touched, so nothing is removed then.
EditorFormatBar::~EditorFormatBar() {
  if (listener_ != 0 && !hooks_.life.expired()) controller_->removeListener(listener_);
}

// Brings the picker and the buttons in line with the engine, and stores the selection and enabled
// state that the picker's handler and press rely on.
void EditorFormatBar::refresh() {
  ++refreshes_;
  if (hooks_.life.expired()) return;
  const FormatFacts facts = formatFactsOf(controller_->engine());
  selection_ = facts.selection;
  // A missing writable hook counts as writable, here and in the other checks.
  enabled_ = (!hooks_.writable || hooks_.writable()) && facts.selection.has_value();
  // Only what changed is handed on: a new value lays the row out again.
  const QString style = QString::fromStdString(facts.style);
  if (style_->value().toString() != style) style_->setValue(style);
  if (style_->isEnabled() != enabled_) style_->setEnabled(enabled_);
  // Bit i stands for buttons_[i]. With bold and underline lit, bits 0 and 2 are set and the mask
  // is 5. The 32 bits are the upper limit for the number of buttons.
  std::uint32_t active = 0;
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    if (formatButtonActive(buttons_[i].first->command, facts)) active |= 1u << i;
  // Typing mostly changes none of the buttons.
  if (shownActive_ == active && shownEnabled_ == enabled_) return;
  shownActive_ = active;
  shownEnabled_ = enabled_;
  const ui::MTokens tokens = ui::MTokens::of(this);
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    showActive(*buttons_[i].second, (active >> i) & 1u, enabled_, tokens.accent(), tokens.muted());
}

// A palette or style change can arrive before the constructor has made the picker, hence the null
// check.
void EditorFormatBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new appearance: the colours are handed out again.
  if (style_ != nullptr && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
    // An empty shownActive_ equals no mask, so refresh cannot return early and fetches the tokens
    // anew.
    shownActive_.reset();
    refresh();
  }
}

void EditorFormatBar::press(const std::string& command) {
  // A press that reaches a button of a stale bar is checked again here.
  if (hooks_.life.expired()) return;
  // enabled_ dates from the last refresh, so the writable hook and the selection are asked again
  // at the moment of the press.
  if (!enabled_ || (hooks_.writable && !hooks_.writable()) || !controller_->engine().selection()) return;
  if (hooks_.run) hooks_.run(command);
}

// --- SelectionToolbar --------------------------------------------------------------

SelectionToolbar::SelectionToolbar(vardle::editor::BlockEditorView& editor, FormatBarHooks hooks,
                                   QWidget* area)
    : QWidget(area), editor_(&editor), hooks_(std::move(hooks)) {
  setObjectName("selection-toolbar");
  setAttribute(Qt::WA_StyledBackground, false);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(0);
  for (const ToolbarButton& button : selectionToolbarButtons()) {
    ui::MIconButton* widget =
        formatBarButton(button.icon, trFormat(button.label), QString("selection-") + button.name, this);
    connect(widget, &QAbstractButton::clicked, this, [this, command = std::string(button.command)] {
      if (hooks_.life.expired() || !editor_ || !isVisible() || (hooks_.writable && !hooks_.writable()))
        return;
      if (hooks_.run) hooks_.run(command);
    });
    layout->addWidget(widget);
    buttons_.emplace_back(&button, widget);
  }
  setFixedHeight(kSelectionToolbarHeight);
  // No layout of the area manages the toolbar, so it has to take its width from its own size hint.
  adjustSize();
  // An explicit hide keeps the toolbar from appearing together with its parent; place shows it
  // when there is a selection to serve.
  hide();
  listener_ = editor.controller().addListener([this] { schedule(); });
  // The editor's filter reports focus, resizing and hiding, and the area's filter reports its
  // resizing. Scrolling moves the selection without either, so the scroll bar is connected
  // separately.
  editor.installEventFilter(this);
  area->installEventFilter(this);
  connect(editor.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { schedule(); });
}

// The editor and its controller can go before the toolbar, so both the editor pointer and life are
// checked. Qt drops the event filters by itself.
SelectionToolbar::~SelectionToolbar() {
  if (listener_ != 0 && editor_ && !hooks_.life.expired()) editor_->controller().removeListener(listener_);
}

// Joins several triggers into one call of place: while a call is queued, further triggers return
// at once.
void SelectionToolbar::schedule() {
  if (scheduled_) return;
  // Typing at a caret while the toolbar is hidden changes nothing.
  if (!isVisible() && editor_ && !hooks_.life.expired()) {
    const std::optional<vardle::editor::DocSelection> selection = editor_->controller().engine().selection();
    if (!selection || selection->isCollapsed()) return;
  }
  scheduled_ = true;
  // After the editor's own listener has laid the rows out.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before place runs, so a trigger raised during the placing can queue another
        // round.
        scheduled_ = false;
        place();
      },
      Qt::QueuedConnection);
}

// Watches without consuming: the event goes on to its receiver. A hiding area needs no handling,
// as the toolbar is its child and disappears with it.
bool SelectionToolbar::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::FocusIn || type == QEvent::FocusOut || type == QEvent::Resize ||
      (type == QEvent::Hide && watched == editor_))
    schedule();
  return QWidget::eventFilter(watched, event);
}

// Decides afresh whether the toolbar is shown and where. Each condition that fails hides it, so no
// caller has to check beforehand.
void SelectionToolbar::place() {
  QWidget* area = parentWidget();
  const auto drop = [this] {
    if (isVisible()) hide();
  };
  if (!editor_ || hooks_.life.expired() || area == nullptr) return drop();
  vardle::editor::EditorEngine& engine = editor_->controller().engine();
  const std::optional<vardle::editor::DocSelection> selection = engine.selection();
  if ((hooks_.writable && !hooks_.writable()) || !selection || selection->isCollapsed() ||
      !editor_->hasFocus() || area->width() <= 0 || area->height() <= 0 || !editor_->isVisible())
    return drop();
  const std::optional<QRectF> shown = selectionContentRect(*editor_, *selection);
  if (!shown) return drop();
  // The rectangle is in content coordinates. Taking off the scroll value gives viewport
  // coordinates (content y 900 at scroll 700 is y 200), and the way through global coordinates
  // leads to the area's own.
  const int scroll = editor_->verticalScrollBar()->value();
  const QPoint topLeft = area->mapFromGlobal(
      editor_->viewport()->mapToGlobal(QPoint(int(shown->left()), int(shown->top()) - scroll)));
  // At least 1 px each way, so that a thin caret box does not become an empty rectangle.
  const QRect rect(topLeft, QSize(std::max(1, int(shown->width())), std::max(1, int(shown->height()))));
  const std::optional<QPoint> at = selectionToolbarPlace(area->size(), rect);
  if (!at) return drop();
  const FormatFacts facts = formatFactsOf(engine);
  const ui::MTokens tokens = ui::MTokens::of(this);
  // Enabled is simply true here, because a document that is not writable has already hidden the
  // toolbar above.
  for (auto& [button, widget] : buttons_)
    showActive(*widget, formatButtonActive(button->command, facts), true, tokens.accent(), tokens.text());
  // Moved before it is shown, so it does not flash at its previous place; raise puts it over its
  // siblings.
  move(*at);
  show();
  raise();
}

void SelectionToolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ui::MTokens tokens = ui::MTokens::of(this);
  // The face ends 2 px above the bottom edge, which leaves room for the shadow drawn 1.5 px lower;
  // otherwise the widget's edge would clip it.
  const QRectF face = QRectF(rect()).adjusted(1, 1, -1, -2);
  // A soft shadow under the raised surface.
  QPainterPath shadow;
  shadow.addRoundedRect(face.translated(0, 1.5), 8, 8);
  painter.fillPath(shadow, ui::withOpacity(QColor(0, 0, 0), 0.18));
  QPainterPath surface;
  surface.addRoundedRect(face, 8, 8);
  painter.fillPath(surface, tokens.listColor());
  painter.setPen(QPen(tokens.line(), 1));
  // The painter has no brush set, so this draws just the outline over the filled surface.
  painter.drawPath(surface);
}

}  // namespace qavro::editor_integration
