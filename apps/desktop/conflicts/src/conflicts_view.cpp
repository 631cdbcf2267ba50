/*
 * Shows the open conflicts as a list of rows that can be tapped, or a centred message when there
 * are none. present() compares the new entries and busy flag with the last ones, then rebuilds the
 * page; the row callbacks hand the entry's id to the function given at construction. The show
 * event and a rebuild that removed the focused row both put keyboard focus on the first row.
 */
#include "desktop_conflicts/conflicts_view.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/list.h"
#include "desktop_ui/tokens.h"
#include "dialog_parts.h"

namespace qavro::conflicts {

ConflictsView::ConflictsView(std::function<void(const std::string&)> onInspect, QWidget* parent)
    : QScrollArea(parent), onInspect_(std::move(onInspect)) {
  setObjectName("conflicts-view");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(this);
  rows_ = new QVBoxLayout(page);
  rows_->setContentsMargins(28, 24, 28, 24);
  rows_->setSpacing(4);
  setWidget(page);
}

void ConflictsView::present(const std::vector<ConflictEntry>& entries, bool busy) {
  // Repeating the same state keeps the widgets, and with them the focus.
  if (shown_ == entries && busy_ == busy) return;
  // Must be read before the loop below, because deleting the list also drops its focus.
  const bool hadFocus = list_ && list_->isAncestorOf(QApplication::focusWidget());
  shown_ = entries;
  busy_ = busy;
  // Stretch items have no widget; deleting the null pointer is harmless.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  list_ = nullptr;
  QWidget* page = widget();
  if (entries.empty()) {
    auto* empty = new QLabel(conflictText("Keine Konflikte. Wenn zwei Geräte dasselbe Dokument gleichzeitig "
                                          "ändern, erscheinen beide Fassungen hier – nichts geht verloren."),
                             page);
    empty->setObjectName("conflicts-empty");
    empty->setTextFormat(Qt::PlainText);
    empty->setWordWrap(true);
    empty->setAlignment(Qt::AlignCenter);
    QFont font = empty->font();
    font.setPixelSize(14);
    empty->setFont(font);
    QPalette palette = empty->palette();
    palette.setColor(QPalette::WindowText, ui::MTokens::of(this).muted());
    empty->setPalette(palette);
    rows_->addStretch(1);
    rows_->addWidget(empty);
    rows_->addStretch(1);
    return;
  }
  std::vector<QWidget*> rows;
  for (const ConflictEntry& entry : entries) {
    // A missing and an empty label both show the placeholder title.
    const std::string label = entry.label && !entry.label->empty() ? *entry.label : l10n::tr("Ohne Titel");
    auto* row = new ui::MListRow(
        {.leading = ui::MIcon::outlined("call_split"),
         .title = QString::fromStdString(label),
         .subtitle = conflictText("{0} Fassungen – Konflikt prüfen", {std::to_string(entry.versions)}),
         .onTap =
             [this, id = entry.id] {
               if (!busy_ && onInspect_) onInspect_(id);
             }},
        page);
    row->setObjectName(QString::fromStdString("conflict-" + entry.id));
    rows.push_back(row);
  }
  list_ = new ui::MArrowList(rows, page);
  list_->setObjectName("conflicts-list");
  rows_->addWidget(list_);
  rows_->addStretch(1);
  if (hadFocus) focusFirstRow();
}

void ConflictsView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  // Waits for the next event loop pass; by then the view may be hidden or gone, so both are
  // checked.
  QTimer::singleShot(0, this, [view = QPointer<ConflictsView>(this)] {
    if (view && view->isVisible()) view->focusFirstRow();
  });
}

void ConflictsView::focusFirstRow() {
  if (!list_) return;
  if (auto* first = list_->findChild<ui::MListRow*>()) first->setFocus(Qt::OtherFocusReason);
}

}  // namespace qavro::conflicts
