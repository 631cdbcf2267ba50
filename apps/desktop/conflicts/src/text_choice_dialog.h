#pragma once

// A modal dialog of this area whose answer is a text: the text the route was
// accepted with, none when it closed otherwise or without a place.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_ui/dialog.h"

namespace qavro::conflicts {

device::AsyncResult<std::optional<std::string>> askForText(
    QWidget* place, const std::function<ui::MDialog*(ui::DialogRoute& route)>& build);

}  // namespace qavro::conflicts
