/*
 * Shows the given rows in a modal dialog and answers with the index of the chosen one. A tapped
 * row closes the route with its index as the result, and the close callback turns that into the
 * answer for `done`. Closing without a result answers nullopt.
 */
#include "desktop_editor_integration/abbreviation_chooser.h"

#include <QVariant>

#include "desktop_editor_integration/alias_expansion.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "desktop_ui/texts.h"

namespace qavro::editor_integration {

// The rows are copied into the builder, so the caller's vector need not outlive this call. The
// first row takes the focus.
void chooseAbbreviation(QWidget* parent, const std::vector<std::string>& rows,
                        std::function<void(std::optional<std::size_t>)> done) {
  ui::showMDialog(
      parent,
      [rows](ui::DialogRoute& route) {
        std::vector<QWidget*> entries;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          auto* row =
              new ui::MListRow({.title = QString::fromStdString(rows[i]),
                                .onTap = [&route, i] { route.requestClose(static_cast<qulonglong>(i)); },
                                .autofocus = i == 0});
          row->setObjectName(QString::fromStdString("abbreviation-row-" + std::to_string(i)));
          entries.push_back(row);
        }
        auto* list = new ui::MArrowList(entries);
        list->setObjectName("abbreviation-rows");
        auto* dialog = new ui::MDialog(
            {.title = ui::trq(kChooseAbbreviation), .content = list, .width = kAbbreviationChooserWidth},
            route);
        dialog->setObjectName("abbreviation-chooser");
        return dialog;
      },
      {},
      [done = std::move(done)](const QVariant& result) {
        // Validity decides, not the number: index 0 is a valid result and must not be read as a
        // cancelled dialog.
        done(result.isValid() ? std::optional<std::size_t>(result.toULongLong()) : std::nullopt);
      });
}

}  // namespace qavro::editor_integration
