/*
 * Shows a resolved link target in a modal dialog with its title, kind and a scrollable excerpt
 * that can be selected but not edited. The button asks the route to close, and the dialog's result
 * handler then informs the caller.
 */
#include "desktop_editor_integration/reference_preview.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"

namespace qavro::editor_integration {
namespace {

QLabel* plainPreviewLabel(const QString& text, QWidget* place, int size, int weight) {
  auto* label = new QLabel(text);
  // Titles and excerpts are user text. Qt's default format detection could render something like
  // "<b>x</b>" as markup, while plain text shows it literally.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(ui::kitFont(place, size, weight));
  return label;
}

}  // namespace

void showReferencePreview(QWidget* place, const ResolvedTarget& target, std::function<void()> closed) {
  ui::showMDialog(
      place,
      [target](ui::DialogRoute& route) {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(plainPreviewLabel(QString::fromStdString(target.title), &route, 15, 600));
        layout->addWidget(plainPreviewLabel(QString::fromStdString(target.kind), &route, 12, 400));
        auto* excerpt = plainPreviewLabel(target.excerpt.empty() ? ui::trq("Noch kein Beschreibungstext.")
                                                                 : QString::fromStdString(target.excerpt),
                                          &route, 14, 400);
        excerpt->setObjectName("link-preview-content");
        excerpt->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        auto* scroll = new QScrollArea;
        scroll->setWidget(excerpt);
        // Lets the label take the width of the viewport so its word wrap follows the dialog; long
        // text then grows downwards and scrolls beyond the maximum height.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setMaximumHeight(440);
        layout->addWidget(scroll);
        auto* close = new ui::MButton(ui::MButtonKind::plain, ui::trq("Zur Auswahl"));
        close->setObjectName("link-preview-close");
        QObject::connect(close, &QAbstractButton::clicked, close, [&route] { route.requestClose(); });
        auto* dialog = new ui::MDialog(
            {.title = ui::trq("Vorschau"), .content = content, .actions = {close}, .width = 490}, route);
        dialog->setObjectName("link-preview");
        return dialog;
      },
      {},
      [closed = std::move(closed)](const QVariant&) {
        if (closed) closed();
      });
}

}  // namespace qavro::editor_integration
