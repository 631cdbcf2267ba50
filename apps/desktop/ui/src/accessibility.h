#pragma once

// Accessibility of the kit's custom-painted widgets. Pressables answer from
// their own state; other kit widgets mark themselves with kit roles and
// states through the setters below.

#include <QAccessible>
#include <optional>

class QWidget;

namespace qavro::ui::accessibility {

// Installs the kit's accessibility factory (once).
void ensureInstalled();

// Gives a plain kit widget a role and, optionally, checked and selected
// states.
void mark(QWidget* widget, QAccessible::Role role, std::optional<bool> checked = std::nullopt,
          std::optional<bool> selected = std::nullopt);

}  // namespace qavro::ui::accessibility
