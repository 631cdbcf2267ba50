/*
 * Shows a line of plain text and tells assistive technology when it changes, through the
 * accessible names, the focus target's description and an alert; a repeated line does nothing, and
 * an empty one hides the label without an alert.
 */
#include "desktop_ui/live_text.h"

#include <QAccessible>

namespace qavro::ui {

MLiveText::MLiveText(QWidget* focusTarget, QWidget* parent) : QLabel(parent), focusTarget_(focusTarget) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setVisible(false);
}

void MLiveText::setLiveText(const QString& line) {
  if (line == text()) return;
  setText(line);
  setVisible(!line.isEmpty());
  setAccessibleName(line);
  if (focusTarget_) focusTarget_->setAccessibleDescription(line);
  if (line.isEmpty()) return;
  QAccessibleEvent named(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&named);
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

}  // namespace qavro::ui
