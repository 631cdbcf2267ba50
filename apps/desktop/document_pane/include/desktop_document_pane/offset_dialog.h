#pragma once

// "Uhrzeit kommt zweimal vor": the question which UTC offset a wall-clock
// time is meant in when the clocks go back and the zone shows it twice.
// A 440-wide dialog over the window of `near` naming the zone, with
// "Früher · <earlier offset>" ("offset-earlier") and the primary
// "Später · <later offset>" ("offset-later", so Enter takes the later).
// `done` gets 0 for the earlier, 1 for the later, none when the dialog was
// closed otherwise. `labels` are the two offset labels, earlier first.
//
// UI thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qavro::pane {

void chooseRepeatedTimeOffset(QWidget* near, const std::string& zone, std::vector<std::string> labels,
                              std::function<void(std::optional<int>)> done);

}  // namespace qavro::pane
