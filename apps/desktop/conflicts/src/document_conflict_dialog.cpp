/*
 * Builds the dialog in which one variant of a document is chosen, merging is started, or the
 * decision is put off. The body stacks the explanatory lines and one entry per variant in a scroll
 * area, with the two general buttons below it. The outcome travels through the dialog route: a
 * variant's button accepts with its revision hash, the merge button accepts without one, and the
 * later button rejects. askForText turns that route into the asynchronous result.
 */
#include "desktop_conflicts/document_conflict_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "desktop_ui/tokens.h"
#include "dialog_parts.h"
#include "text_choice_dialog.h"

namespace qavro::conflicts {

namespace {

// One variant: its row (collapsed and open, one of them shown), and while
// it is open its preview and its button, in that order for the arrow keys.
class VariantEntry final : public QWidget {
 public:
  // Builds both rows up front and ends with showOpen(false), which touches all four widgets
  // without null checks, so it must stay after their creation.
  VariantEntry(int number, ConflictVariant variant, ui::DialogRoute& route, QWidget* parent)
      : QWidget(parent), number_(number), variant_(std::move(variant)), route_(&route) {
    setObjectName(QString("conflict-entry-%1").arg(number_));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    collapsed_ = variantRow(false);
    expanded_ = variantRow(true);
    preview_ = conflictLine(QString::fromStdString(variant_.preview), this);
    preview_->setObjectName(QString("conflict-preview-%1").arg(number_));
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Undoes the wrapping set by conflictLine, so a preview line marked with ▶ stays one line on
    // screen.
    preview_->setWordWrap(false);
    use_ =
        new ui::MButton(ui::MButtonKind::secondary, conflictText("Variante {0} verwenden", {number_}), this);
    use_->setObjectName(QString("conflict-use-%1").arg(number_));
    QObject::connect(use_, &ui::MButton::clicked, this, [this] {
      // Passes the full hash, not the shortened one shown in the row. The connection's context is
      // this entry and not the route, hence the check that the route still exists.
      if (route_) route_->accept(QString::fromStdString(variant_.revisionHash));
    });
    auto* useRow = new QHBoxLayout;
    useRow->addWidget(use_);
    useRow->addStretch(1);
    column->addWidget(collapsed_);
    column->addWidget(expanded_);
    column->addWidget(preview_);
    column->addLayout(useRow);
    showOpen(false);
  }

 private:
  // The icon and the tap action are fixed when a row is made, which is why an entry holds two rows
  // and swaps them. Both carry the same object name, so a lookup by name can also find the hidden
  // one. The subtitle shows the first 12 characters of the hash, or all of a shorter one.
  // Autofocus goes to the collapsed row of variant 1 alone.
  ui::MListRow* variantRow(bool open) {
    auto* row = new ui::MListRow(
        {.leading = ui::MIcon::outlined("description"),
         .title = conflictText("Variante {0}: {1}", {number_, variant_.title}),
         .subtitle = conflictText("Gerät {0} · {1} · Revision {2}",
                                  {variant_.device, variant_.time, variant_.revisionHash.substr(0, 12)}),
         .trailingIcon = ui::MIcon::outlined(open ? "expand_less" : "expand_more"),
         .onTap = [this, open] { toggle(!open); },
         .dense = true,
         .autofocus = number_ == 1 && !open},
        this);
    row->setObjectName(QString("conflict-variant-%1").arg(number_));
    return row;
  }

  void showOpen(bool open) {
    collapsed_->setVisible(!open);
    expanded_->setVisible(open);
    preview_->setVisible(open);
    use_->setVisible(open);
  }

  // The tapped row disappears here, so focus moves to its counterpart, and a second key press can
  // close the entry again. The swap comes first so that the row is visible when it receives focus.
  void toggle(bool open) {
    showOpen(open);
    (open ? expanded_ : collapsed_)->setFocus(Qt::OtherFocusReason);
  }

  int number_;
  ConflictVariant variant_;
  // Becomes null by itself when the route is destroyed before this entry.
  QPointer<ui::DialogRoute> route_;
  ui::MListRow* collapsed_ = nullptr;
  ui::MListRow* expanded_ = nullptr;
  QLabel* preview_ = nullptr;
  ui::MButton* use_ = nullptr;
};

// The height is fixed by the content, and the scroll area takes what the button row leaves, so the
// buttons stay in view however long an opened preview is. The lines and entries start without a
// parent, apart from the muted note, and are handed to the arrow list.
QWidget* conflictBody(const DocumentConflictContent& content, ui::DialogRoute& route) {
  auto* body = new QWidget;
  body->setFixedHeight(content.bodyHeight);
  body->setMaximumWidth(kConflictDialogWidth);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(22, 8, 22, 18);
  auto* scroll = new QScrollArea(body);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  std::vector<QWidget*> entries;
  entries.push_back(conflictLine(
      conflictText("Zwei Fassungen desselben Dokuments sind entstanden. Tippe eine Variante an, um "
                   "ihren vollständigen Inhalt zu sehen und sie zu wählen. Mit ▶ markierte Zeilen gibt "
                   "es nur in dieser Variante. Die nicht gewählte Fassung bleibt in der "
                   "Versionsgeschichte erhalten."),
      nullptr));
  QLabel* base = conflictLine(QString::fromStdString(content.baseLine), nullptr);
  base->setObjectName("conflict-base");
  entries.push_back(base);
  // This line gets the body as parent because the muted look reads its colour through the parent.
  QLabel* note = conflictLine(
      conflictText("Zeiten und Geräte dienen nur der Information; keine Variante gewinnt wegen ihrer Zeit."),
      body, LineLook::muted);
  QFont small = note->font();
  small.setPixelSize(12);
  note->setFont(small);
  entries.push_back(note);
  // Numbers shown to the user start at 1, so variants[0] becomes "Variante 1" with the object name
  // conflict-entry-1. Each entry takes its own copy of the variant, so its button doesn't depend
  // on the content reference later.
  for (std::size_t i = 0; i < content.variants.size(); ++i)
    entries.push_back(new VariantEntry(static_cast<int>(i + 1), content.variants[i], route, nullptr));
  auto* list = new ui::MArrowList(entries);
  list->setObjectName("conflict-variants");
  list->layout()->setSpacing(10);
  // Spare height collects below the last entry instead of spreading the rows apart; a layout of
  // another type is left as it is.
  if (auto* stack = qobject_cast<QVBoxLayout*>(list->layout())) stack->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* compose = new ui::MButton(ui::MButtonKind::plain, conflictText("Blockweise zusammenführen…"), body);
  compose->setObjectName("compose-start");
  compose->setEnabled(content.composable);
  if (!content.composable) compose->setTooltip(conflictText("Nicht verfügbar"));
  // With the route as context, the connection ends when the route is destroyed, so the captured
  // reference isn't used after that.
  QObject::connect(compose, &ui::MButton::clicked, &route, [&route] { route.accept(QString()); });
  auto* later = new ui::MButton(ui::MButtonKind::plain, conflictText("Später entscheiden"), body);
  later->setObjectName("conflict-later");
  QObject::connect(later, &ui::MButton::clicked, &route, [&route] { route.reject(); });
  buttons->addWidget(compose);
  buttons->addWidget(later);
  column->addLayout(buttons);
  return body;
}

}  // namespace

device::AsyncResult<std::optional<std::string>> askDocumentConflict(QWidget* place,
                                                                    DocumentConflictContent content) {
  return askForText(place, [&](ui::DialogRoute& route) {
    auto* dialog = new ui::MDialog({.title = conflictText("Dokumentkonflikt prüfen"),
                                    .width = kConflictDialogWidth,
                                    .body = conflictBody(content, route)},
                                   route);
    dialog->setObjectName("document-conflict-dialog");
    return dialog;
  });
}

}  // namespace qavro::conflicts
