#pragma once

// The chooser between abbreviations of equal length: a window-modal dialog
// "Abkürzung wählen" ("abbreviation-chooser"), 440 px wide, without
// buttons, one plain-text row per candidate ("abbreviation-row-<index>").
// Activating a row (click, Return) closes it with that row's index;
// Escape or closing the window answers none. `done` runs once, after the
// dialog has closed. User-interface thread only; the dialog deletes itself.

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
