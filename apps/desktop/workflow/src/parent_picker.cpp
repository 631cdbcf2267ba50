/*
 * Asks for a document's parent in a modal list and delivers the answer asynchronously. A tapped
 * row closes the route with its value, and the closing callback turns that into the result, which
 * keeps "no parent" apart from "no answer".
 */
#include "desktop_workflow/parent_picker.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "desktop_ui/view_helpers.h"

namespace qavro::workflow {
namespace {

QString pickerText(std::string_view text) { return QString::fromStdString(l10n::tr(text)); }

constexpr int kPickerWidth = 520;
constexpr int kPickerHeight = 480;

// The rows; each answers through the route.
QWidget* parentRows(const vardle::VaultGraph& graph, const std::vector<std::string>& candidates,
                    const std::optional<std::string>& current, ui::DialogRoute& route) {
  auto* scroll = new QScrollArea();
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setMaximumSize(kPickerWidth, kPickerHeight);
  auto* rows = new QWidget(scroll);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // Rows hold the route weakly, so a tap that arrives after the route is gone does nothing.
  QPointer<ui::DialogRoute> answer(&route);
  auto add = [&](const QString& title, const QString& key, const QString& value, bool selected) {
    auto* row = new ui::MListRow({.title = title,
                                  .onTap =
                                      [answer, value] {
                                        if (answer) answer->requestClose(value);
                                      },
                                  .selected = selected,
                                  .dense = true},
                                 rows);
    row->setObjectName(key);
    column->addWidget(row);
  };
  // The empty string stands for having no parent. It is still a string, which is how the closing
  // callback tells it from a cancel. This row is marked when there is no current parent.
  add(pickerText("Kein übergeordnetes Dokument"), "parent-option-none", QString(""), !current);
  for (const std::string& id : candidates) {
    const std::string title = ui::titleFromSummary(graph, id);
    // A document without a title is shown by its id, so its row is never blank.
    const QString shown = QString::fromStdString(title.empty() ? id : title);
    // If the current parent is not among the candidates, no row is marked.
    add(shown, QString::fromStdString("parent-option-" + id), QString::fromStdString(id), current == id);
  }
  column->addStretch(1);
  scroll->setWidget(rows);
  return scroll;
}

}  // namespace

// Nullopt means nothing was chosen, an empty string means the parent is to be removed, and other
// strings are the id of the chosen candidate.
device::AsyncResult<std::optional<std::string>> pickParentDocument(
    QWidget* place, std::shared_ptr<const vardle::VaultGraph> graph, std::vector<std::string> candidates,
    std::optional<std::string> current) {
  device::AsyncPromise<std::optional<std::string>> promise;
  if (!graph || !place) {
    promise.complete(std::nullopt);
    return promise.result();
  }
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, pickerText("Abbrechen"));
        cancel->setObjectName("parent-cancel");
        // Closes without a value, so the callback below finds no string.
        QObject::connect(cancel, &ui::MButton::clicked, cancel, [&route] { route.requestClose(); });
        auto* dialog = new ui::MDialog({.title = pickerText("Übergeordnetes Dokument"),
                                        .content = parentRows(*graph, candidates, current, route),
                                        .actions = {cancel},
                                        .width = kPickerWidth},
                                       route);
        dialog->setObjectName("parent-picker");
        return dialog;
      },
      {},
      [promise](const QVariant& result) mutable {
        // The type decides, not the content: "" gives an optional holding "", while a result of
        // another type gives nullopt.
        promise.complete(result.typeId() == QMetaType::QString
                             ? std::optional(result.toString().toStdString())
                             : std::nullopt);
      });
  return promise.result();
}

}  // namespace qavro::workflow
