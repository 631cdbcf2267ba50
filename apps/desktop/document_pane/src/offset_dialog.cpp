/*
 * Asks which UTC offset is meant when a wall-clock time occurs twice, as 02:30 can when clocks go
 * back from 03:00 to 02:00. Each label gets a button, and `done` receives the chosen index, 0 for
 * the earlier and 1 for the later. The labels must therefore arrive with the earlier one first.
 */
#include "desktop_document_pane/offset_dialog.h"

#include <QLabel>
#include <QVariant>

#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"

namespace qavro::pane {

void chooseRepeatedTimeOffset(QWidget* near, const std::string& zone, std::vector<std::string> labels,
                              std::function<void(std::optional<int>)> done) {
  // With any other count there is no pair to choose from. `done` then runs before this function
  // returns, so callers must cope with an immediate answer.
  if (labels.size() != 2) return done(std::nullopt);
  ui::showMDialog(
      near,
      [zone, labels](ui::DialogRoute& route) {
        auto* text =
            new QLabel(ui::trq("Durch die Zeitumstellung gibt es diesen Zeitpunkt in {0} zweimal. Bitte den "
                               "UTC-Offset auswählen.",
                               {zone}));
        // The zone name is inserted into the text, and plain format keeps it from being read as
        // markup.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(ui::kitFont(&route, 14));
        auto* earlier = new ui::MButton(ui::MButtonKind::plain, ui::trq("Früher · {0}", {labels[0]}));
        earlier->setObjectName("offset-earlier");
        QObject::connect(earlier, &QAbstractButton::clicked, earlier, [&route] { route.requestClose(0); });
        auto* later = new ui::MButton(ui::MButtonKind::primary, ui::trq("Später · {0}", {labels[1]}));
        later->setObjectName("offset-later");
        QObject::connect(later, &QAbstractButton::clicked, later, [&route] { route.requestClose(1); });
        auto* dialog = new ui::MDialog({.title = ui::trq("Uhrzeit kommt zweimal vor"),
                                        .content = text,
                                        .actions = {earlier, later},
                                        .width = 440},
                                       route);
        dialog->setObjectName("repeated-time-dialog");
        return dialog;
      },
      {},
      [done](const QVariant& result) {
        // An invalid result means neither button was used, which must stay distinct from index 0.
        done(result.isValid() ? std::optional<int>(result.toInt()) : std::nullopt);
      });
}

}  // namespace qavro::pane
