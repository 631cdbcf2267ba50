#pragma once

// The chooser between abbreviations of equal length: the kit's modal dialog
// "Abkürzung wählen" ("abbreviation-chooser"), 440 px wide, without action
// buttons, one row per candidate ("abbreviation-row-<index>", its text drawn
// as plain text), the first one focused; Up and Down move between rows.
// Choosing a row (click, Return, Space) closes it with that row's index;
// Escape or the close button answers none. `done` runs once, when the
// dialog has closed, and the focus goes back where it was. User-interface
// thread only.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qavro::editor_integration {

inline constexpr int kAbbreviationChooserWidth = 440;

void chooseAbbreviation(QWidget* parent, const std::vector<std::string>& rows,
                        std::function<void(std::optional<std::size_t>)> done);

}  // namespace qavro::editor_integration
