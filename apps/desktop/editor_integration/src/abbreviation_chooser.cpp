#include "desktop_editor_integration/abbreviation_chooser.h"

#include <QDialog>
#include <QListWidget>
#include <QVBoxLayout>
#include <memory>

#include "desktop_editor_integration/alias_expansion.h"
#include "desktop_i18n/l10n.h"

namespace qavro::editor_integration {

void chooseAbbreviation(QWidget* parent, const std::vector<std::string>& rows,
                        std::function<void(std::optional<std::size_t>)> done) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName("abbreviation-chooser");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QString::fromStdString(l10n::tr(kChooseAbbreviation)));
  dialog->setFixedWidth(kAbbreviationChooserWidth);
  auto* layout = new QVBoxLayout(dialog);
  auto* list = new QListWidget(dialog);
  list->setObjectName("abbreviation-rows");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto* item = new QListWidgetItem(QString::fromStdString(rows[i]), list);
    item->setData(Qt::UserRole, static_cast<qulonglong>(i));
    item->setData(Qt::AccessibleDescriptionRole,
                  QString::fromStdString("abbreviation-row-" + std::to_string(i)));
  }
  if (!rows.empty()) list->setCurrentRow(0);
  layout->addWidget(list);
  auto chosen = std::make_shared<std::optional<std::size_t>>();
  QObject::connect(list, &QListWidget::itemActivated, dialog, [dialog, chosen](QListWidgetItem* item) {
    *chosen = static_cast<std::size_t>(item->data(Qt::UserRole).toULongLong());
    dialog->accept();
  });
  QObject::connect(list, &QListWidget::itemClicked, dialog, [dialog, chosen](QListWidgetItem* item) {
    *chosen = static_cast<std::size_t>(item->data(Qt::UserRole).toULongLong());
    dialog->accept();
  });
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [chosen, done = std::move(done)](int) { done(*chosen); });
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  list->setFocus();
}

}  // namespace qavro::editor_integration
