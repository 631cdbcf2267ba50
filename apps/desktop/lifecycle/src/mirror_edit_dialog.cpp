/*
 * Asks what to do with a readable file that was changed outside the app, showing a preview of it.
 * The buttons close the route with the chosen answer as a number, and the result handler turns it
 * back into a MirrorEditAnswer. Deciding later, closing the dialog and having no parent widget all
 * give an empty answer, so the caller handles them alike. The file itself is not touched here.
 */
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop_lifecycle/mirror_edit_review.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/texts.h"

namespace qavro::lifecycle {

namespace {

constexpr char kMirrorEditTitle[] = "Von Hand geänderte Datei";
constexpr char kMirrorEditText[] =
    "Diese lesbare Datei wurde außerhalb der App verändert und entspricht keiner Version im Verlauf. Mit ▶ "
    "markierte Zeilen weichen vom aktuellen Stand ab. Eine Kopie der geänderten Datei bleibt auf jeden Fall "
    "erhalten.";
constexpr char kMirrorEditLater[] = "Später entscheiden";
constexpr char kMirrorEditDiscard[] = "Verwerfen";
constexpr char kMirrorEditAdopt[] = "Als neue Version übernehmen";
constexpr int kMirrorEditAreaWidth = 640;
constexpr int kMirrorEditAreaHeight = 380;

// The preview is file content, so it is shown as plain text and any markup in it stays visible as
// written.
QLabel* mirrorEditLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// The explanation and the preview in their scrolling area.
QWidget* mirrorEditArea(const MirrorEditQuestion& question) {
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(mirrorEditLabel(ui::trq(kMirrorEditText)));
  QLabel* preview = mirrorEditLabel(QString::fromStdString(question.preview));
  preview->setObjectName("mirror-edit-preview");
  preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(preview);
  // Takes up the spare height, so a short preview stays directly below the explanation.
  column->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("mirror-edit-area");
  // The inner widget follows the width of the area, so the labels wrap to it. That is what lets
  // the horizontal scroll bar be switched off below.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedSize(kMirrorEditAreaWidth, kMirrorEditAreaHeight);
  // The scroll area takes ownership of the inner widget.
  scroll->setWidget(inner);
  return scroll;
}

// An empty `answer` closes the route with an invalid QVariant. A set one travels as an int, which
// is valid even when the number is 0, so it cannot be mistaken for a dismissal.
ui::MButton* mirrorEditButton(ui::MButtonKind kind, const char* label, const char* key,
                              ui::DialogRoute& route, std::optional<MirrorEditAnswer> answer) {
  auto* button = new ui::MButton(kind, ui::trq(label));
  button->setObjectName(key);
  QObject::connect(button, &QAbstractButton::clicked, button, [&route, answer] {
    route.requestClose(answer ? QVariant(static_cast<int>(*answer)) : QVariant());
  });
  return button;
}

}  // namespace

device::AsyncResult<std::optional<MirrorEditAnswer>> mirrorEditDialog(QWidget* place,
                                                                      const MirrorEditQuestion& question) {
  device::AsyncPromise<std::optional<MirrorEditAnswer>> promise;
  // Without a parent widget no dialog is shown, and the caller gets a result that is ready at
  // once.
  if (place == nullptr) {
    promise.complete(std::nullopt);
    return promise.result();
  }
  auto* route = ui::showMDialog(
      place,
      [question](ui::DialogRoute& route) {
        std::vector<QWidget*> actions{
            mirrorEditButton(ui::MButtonKind::plain, kMirrorEditLater, "mirror-edit-later", route,
                             std::nullopt),
            mirrorEditButton(ui::MButtonKind::secondary, kMirrorEditDiscard, "mirror-edit-discard", route,
                             MirrorEditAnswer::discard)};
        // Adopting is left out when the question does not offer it; deciding later and discarding
        // are there in both cases.
        if (question.offerAdopt)
          actions.push_back(mirrorEditButton(ui::MButtonKind::primary, kMirrorEditAdopt, "mirror-edit-adopt",
                                             route, MirrorEditAnswer::adopt));
        // The dialog is 44 pixels wider than the fixed scroll area, 684 in all, so that area fits
        // inside its margins.
        auto* dialog = new ui::MDialog({.title = ui::trq(kMirrorEditTitle),
                                        .content = mirrorEditArea(question),
                                        .actions = std::move(actions),
                                        .width = kMirrorEditAreaWidth + 44},
                                       route);
        dialog->setObjectName("mirror-edit");
        return dialog;
      },
      {},
      [promise](const QVariant& result) mutable {
        // Both this handler and the one for the destroyed route check first, so whichever runs
        // first gives the answer and the other does nothing.
        if (promise.result().ready()) return;
        promise.complete(result.isValid()
                             ? std::optional<MirrorEditAnswer>(static_cast<MirrorEditAnswer>(result.toInt()))
                             : std::nullopt);
      });
  QObject::connect(route, &QObject::destroyed, [promise]() mutable {
    if (!promise.result().ready()) promise.complete(std::nullopt);
  });
  return promise.result();
}

}  // namespace qavro::lifecycle
