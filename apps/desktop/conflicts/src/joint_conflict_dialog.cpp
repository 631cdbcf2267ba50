/*
 * Asks the user to settle several connected document conflicts with one choice. sideCard draws one
 * side with its documents and a button that accepts the route with the side's index as text;
 * askJointSide puts the cards into a dialog and turns that text back into a number. Closing or
 * deciding later gives none, and nothing is changed here in either case.
 */
#include "desktop_conflicts/joint_conflict_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "dialog_parts.h"
#include "text_choice_dialog.h"

namespace qavro::conflicts {

namespace {

// The index counts from 0 and is what the answer carries; the number counts from 1 and is used for
// labels and object names. The second side shows "Seite 2" and answers 1.
QWidget* sideCard(std::size_t index, const std::vector<JointDocumentView>& documents, ui::DialogRoute& route,
                  QWidget* parent) {
  const int number = static_cast<int>(index + 1);
  auto* card = new QFrame(parent);
  card->setObjectName(QString("joint-side-%1").arg(number));
  card->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(card);
  column->addWidget(conflictLine(conflictText("Seite {0}", {number}), card, LineLook::bold));
  for (const JointDocumentView& document : documents) {
    column->addWidget(conflictLine(QString::fromStdString(document.title), card, LineLook::bold));
    QLabel* preview = conflictLine(QString::fromStdString(document.preview), card);
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(preview);
  }
  auto* use = new ui::MButton(ui::MButtonKind::secondary,
                              conflictText("Seite {0} für alle verwenden", {number}), card);
  use->setObjectName(QString("joint-use-%1").arg(number));
  // With the route as context object, the connection ends when the route is destroyed, so the
  // captured reference is not used after that.
  QObject::connect(use, &ui::MButton::clicked, &route,
                   [&route, index] { route.accept(QString::number(static_cast<qlonglong>(index))); });
  auto* useRow = new QHBoxLayout;
  useRow->addWidget(use);
  useRow->addStretch(1);
  column->addLayout(useRow);
  return card;
}

}  // namespace

// Resolves to an index into content.sides, or to none when the dialog closes without a choice.
device::AsyncResult<std::optional<std::int64_t>> askJointSide(QWidget* place, JointConflictContent content) {
  // The builder reads content by reference, so it has to run before this function returns.
  const auto answer = askForText(place, [&](ui::DialogRoute& route) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumSize(720, 480);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(conflictLine(
        conflictText(
            "Ein Vorgang hat mehrere Dokumente gleichzeitig verändert, zum Beispiel einen verschobenen "
            "Absatz. Darum werden diese Dokumente gemeinsam entschieden: Wähle eine Seite für alle. Beide "
            "Seiten bleiben in der Versionsgeschichte erhalten."),
        page));
    std::string titles;
    for (const std::string& title : content.documentTitles)
      titles += (titles.empty() ? "" : ", ") + title;
    column->addWidget(conflictLine(
        conflictText("Betroffene Dokumente") + ": " + QString::fromStdString(titles), page, LineLook::bold));
    // Without a joint solution no side card is made, so the dialog explains the situation and
    // offers no button that picks a side.
    if (!content.resolvable) {
      QLabel* blocked =
          conflictLine(conflictText("Diese Konflikte lassen sich nicht sicher gemeinsam entscheiden. "
                                    "Beide Fassungen bleiben erhalten; es wurde nichts verändert."),
                       page);
      blocked->setObjectName("joint-unresolvable");
      column->addWidget(blocked);
    } else {
      for (std::size_t i = 0; i < content.sides.size(); ++i)
        column->addWidget(sideCard(i, content.sides[i], route, page));
    }
    column->addStretch(1);
    scroll->setWidget(page);
    // The label follows the same flag: "Später entscheiden" makes sense only where a decision is
    // possible. Both versions reject the route.
    auto* close = new ui::MButton(ui::MButtonKind::plain,
                                  conflictText(content.resolvable ? "Später entscheiden" : "Schließen"));
    close->setObjectName("joint-later");
    QObject::connect(close, &ui::MButton::clicked, &route, [&route] { route.reject(); });
    auto* dialog = new ui::MDialog({.title = conflictText("Zusammenhängende Konflikte"),
                                    .content = scroll,
                                    .actions = {close},
                                    .width = 440},
                                   route);
    dialog->setObjectName("joint-conflict");
    return dialog;
  });
  // A second promise is needed because askForText answers with text, while the caller expects a
  // number.
  device::AsyncPromise<std::optional<std::int64_t>> promise;
  answer.whenReady([answer, promise]() mutable {
    if (answer.failure() || !answer.get()) return promise.complete(std::nullopt);
    // The accepted text comes from sideCard, which writes a plain decimal index, so the conversion
    // has digits to read: "1" becomes 1.
    promise.complete(std::stoll(*answer.get()));
  });
  return promise.result();
}

}  // namespace qavro::conflicts
