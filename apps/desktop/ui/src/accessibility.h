#pragma once

// Accessibility of the kit's custom-painted widgets. Pressables answer from
// their own state; other kit widgets mark themselves with kit roles and
// states through the setters below.

#include <QAccessible>
#include <QString>
#include <optional>

class QWidget;

namespace qavro::ui::accessibility {

// Installs the kit's accessibility factory (once).
void ensureInstalled();

// Gives a plain kit widget a role and, optionally, checked and selected
// states.
void mark(QWidget* widget, QAccessible::Role role, std::optional<bool> checked = std::nullopt,
          std::optional<bool> selected = std::nullopt);

// Offers the custom action `name` on a pressable; running it emits the
// pressable's secondaryTapped(), as a right click does. Empty: none.
void offerMenuAction(QWidget* pressable, const QString& name);

}  // namespace qavro::ui::accessibility
