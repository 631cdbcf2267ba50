/*
 * A bar for finding and replacing text in the current editor. session_ holds the query, the
 * matches and the current position, while FindBar binds it to the editor's controller, forwards
 * the user's actions and shows the outcome. Searching and replacing first call bindEditor, since
 * the current editor may have changed since the last action. Most actions end in present(), which
 * brings counter, buttons and highlights in line with the session.
 */
#include "desktop_document_area/find_bar.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>

#include "area_parts.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/text_field.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::document_area {

using parts::q;
using parts::trq;

namespace {

ui::MIconButton* stepButton(const char* icon, const char* label, const char* key, QWidget* parent) {
  auto* button = new ui::MIconButton(ui::MIcon::outlined(icon), trq(label), parent);
  button->setObjectName(key);
  button->setSize(30);
  button->setIconSize(17);
  return button;
}

ui::MButton* plainButton(const char* label, const char* key, QWidget* parent) {
  auto* button = new ui::MButton(ui::MButtonKind::plain, trq(label), parent);
  button->setObjectName(key);
  return button;
}

}  // namespace

FindBar::FindBar(FindBarHooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName("find-bar");
  auto* row = new QHBoxLayout(this);
  // The bottom margin is one pixel larger than the top one; paintEvent draws its separating line
  // in the lowest pixel row.
  row->setContentsMargins(12, 6, 12, 7);
  row->setSpacing(8);
  query_ = new ui::MTextField({.hint = trq("Suchen"),
                               .onChanged = [this](const QString&) { updateFind(); },
                               .prefixIcon = ui::MIcon::outlined("search"),
                               .dense = true},
                              this);
  query_->setObjectName("find-query");
  query_->setFixedWidth(240);
  row->addWidget(query_);
  counter_ = parts::mutedLabel(QString(), 12, this);
  counter_->setObjectName("find-counter");
  row->addWidget(counter_);
  previous_ = stepButton("arrow_upward", "Vorheriger Treffer", "find-previous", this);
  next_ = stepButton("arrow_downward", "Nächster Treffer", "find-next", this);
  connect(previous_, &ui::MIconButton::clicked, this, [this] { stepFind(-1); });
  connect(next_, &ui::MIconButton::clicked, this, [this] { stepFind(+1); });
  row->addWidget(previous_);
  row->addWidget(next_);
  replacement_ = new ui::MTextField({.hint = trq("Ersetzen durch"), .dense = true}, this);
  replacement_->setObjectName("find-replacement");
  replacement_->setFixedWidth(200);
  row->addWidget(replacement_);
  replaceOne_ = plainButton("Ersetzen", "find-replace-one", this);
  replaceAll_ = plainButton("Alle ersetzen", "find-replace-all", this);
  openReplace_ = plainButton("Ersetzen …", "find-open-replace", this);
  connect(replaceOne_, &ui::MButton::clicked, this, [this] { replaceCurrent(); });
  connect(replaceAll_, &ui::MButton::clicked, this, [this] { replaceAll(); });
  connect(openReplace_, &ui::MButton::clicked, this, [this] {
    replaceOpen_ = true;
    present();
  });
  row->addWidget(replaceOne_);
  row->addWidget(replaceAll_);
  row->addWidget(openReplace_);
  row->addStretch(1);
  close_ = stepButton("close", "Schließen", "find-close", this);
  connect(close_, &ui::MIconButton::clicked, this, [this] { closeFind(); });
  row->addWidget(close_);
  // Runs after all children are created, because findChildren sees only those that exist. It
  // searches recursively, so the inner editors of the text fields are covered and Escape and Enter
  // work from there too.
  for (QWidget* child : findChildren<QWidget*>())
    child->installEventFilter(this);
  installEventFilter(this);
  hide();
}

FindBar::~FindBar() {
  if (!boundView_) session_.forget();
}

QString FindBar::counterText() const { return counter_->text(); }

// Points the session at the controller of the current editor, or at none. A null boundView_ means
// that no view stands behind the controller the session may still hold, so the session forgets it
// before attach() is called.
void FindBar::bindEditor() {
  vardle::editor::BlockEditorView* view = editor();
  if (!boundView_) session_.forget();
  session_.attach(view ? &view->controller() : nullptr);
  boundView_ = view;
}

// Returns false and leaves the bar as it is when there is no editor to search. Otherwise selected
// text, if there is some, becomes the query.
bool FindBar::openFind(bool replace) {
  bindEditor();
  if (!session_.controller()) return false;
  if (auto selected = session_.selectedText()) query_->setText(QString::fromStdU16String(*selected));
  // Must be set before updateFind(), which returns at once while the bar is closed.
  open_ = true;
  replaceOpen_ = replace && !blocked();
  show();
  updateFind();
  if (hooks_.changed) hooks_.changed();
  // The hook may run this later, when the field could already be gone, hence the QPointer.
  // Selecting the whole query lets the next typed character replace it.
  auto focusField = [field = QPointer<ui::MTextField>(query_)] {
    if (!field) return;
    field->editor()->setFocus(Qt::ShortcutFocusReason);
    if (auto* line = qobject_cast<QLineEdit*>(field->editor())) line->selectAll();
  };
  hooks_.afterFrame ? hooks_.afterFrame(focusField) : focusField();
  return true;
}

void FindBar::closeFind() { closeFind(true); }

void FindBar::closeFind(bool focusEditor) {
  if (!open_) return;
  // Cleared before pushHighlights(), which then takes the branch that removes the highlights from
  // the view.
  open_ = false;
  replaceOpen_ = false;
  session_.clearMatches();
  pushHighlights();
  hide();
  if (hooks_.changed) hooks_.changed();
  if (!focusEditor) return;
  if (vardle::editor::BlockEditorView* view = editor()) view->setFocus(Qt::OtherFocusReason);
}

// Runs the query again. Without select, the counter and highlights are refreshed but the editor's
// selection and scroll position are left alone.
void FindBar::updateFind(bool select) {
  if (!open_) return;
  bindEditor();
  if (!session_.controller()) return;
  session_.setQuery(query_->text().toStdU16String());
  if (select && session_.hasMatches()) showMatch();
  present();
}

void FindBar::stepFind(int step) {
  if (!session_.hasMatches()) return;
  session_.step(step);
  showMatch();
  present();
}

// Selects the current match in the editor and scrolls to the block that contains it; does nothing
// if the session reports no block.
void FindBar::showMatch() {
  const std::optional<std::string> block = session_.selectCurrent();
  if (!block) return;
  if (vardle::editor::BlockEditorView* view = editor()) view->scrollToBlock(*block);
}

// When replacing is blocked or the session replaces nothing, the bar stays unchanged. Otherwise
// the match that is current afterwards is shown, so repeated clicks work through the text.
void FindBar::replaceCurrent() {
  bindEditor();
  if (blocked() || !session_.replaceCurrent(replacement_->text().toStdU16String())) return;
  if (session_.hasMatches()) showMatch();
  present();
}

void FindBar::replaceAll() {
  bindEditor();
  if (blocked() || !session_.controller()) return;
  const std::int64_t replaced = session_.replaceAll(replacement_->text().toStdU16String());
  // No match is current any more: the selection that showed one would now
  // mark the replacement (or text beside it) as if it were found.
  if (replaced > 0) session_.collapseSelection();
  // Reported even when nothing was found, with a count of 0.
  if (hooks_.status) hooks_.status(l10n::tr("{0} Treffer ersetzt", {replaced}));
  present();
}

void FindBar::pushHighlights() {
  vardle::editor::BlockEditorView* view = editor();
  if (!view) return;
  if (open_ && session_.hasMatches()) {
    // The view is touched only if it still shows highlights, which spares it a needless update.
    view->setFindHighlights(session_.matches(), session_.index());
  } else if (view->findHighlightCount() != 0) {
    view->setFindHighlights({}, std::nullopt);
  }
}

void FindBar::present() {
  counter_->setText(q(session_.counterText()));
  const bool matches = session_.hasMatches();
  previous_->setEnabled(matches);
  next_->setEnabled(matches);
  // Blocking does not hide replace controls that are already open, it disables their buttons; the
  // button that opens them disappears instead.
  const bool canReplace = !blocked();
  replacement_->setVisible(replaceOpen_);
  replaceOne_->setVisible(replaceOpen_);
  replaceAll_->setVisible(replaceOpen_);
  replaceOne_->setEnabled(matches && canReplace);
  replaceAll_->setEnabled(matches && canReplace);
  openReplace_->setVisible(!replaceOpen_ && canReplace);
  pushHighlights();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  // Escape belongs to the bar before any shortcut of the window.
  if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Accepting the override makes Qt deliver Escape as an ordinary key press, which the branch
    // below turns into closeFind().
    event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      closeFind();
      return true;
    }
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // On the three replace buttons Enter is left to the button itself, so it does not step to
    // another match. Elsewhere Enter goes forward and Shift+Enter back.
    if (enter && watched != replaceOne_ && watched != replaceAll_ && watched != openReplace_) {
      stepFind(key->modifiers().testFlag(Qt::ShiftModifier) ? -1 : +1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FindBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const ui::MTokens tokens = ui::MTokens::of(this);
  painter.fillRect(rect(), tokens.surface());
  // A one-pixel line along the bottom edge: at a height of 40 it fills row 39.
  painter.fillRect(QRect(0, height() - 1, width(), 1), tokens.line());
}

}  // namespace qavro::document_area
