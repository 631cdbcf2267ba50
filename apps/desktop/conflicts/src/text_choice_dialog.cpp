/*
 * Shows a modal dialog and completes a promise when it closes: an invalid result means none, while
 * a valid one gives its text, even an empty text.
 */
#include "text_choice_dialog.h"

namespace qavro::conflicts {

device::AsyncResult<std::optional<std::string>> askForText(
    QWidget* place, const std::function<ui::MDialog*(ui::DialogRoute& route)>& build) {
  device::AsyncPromise<std::optional<std::string>> promise;
  if (!place) {
    promise.complete(std::nullopt);
    return promise.result();
  }
  ui::showMDialog(place, build, {}, [promise](const QVariant& result) mutable {
    if (!result.isValid()) return promise.complete(std::nullopt);
    promise.complete(result.toString().toStdString());
  });
  return promise.result();
}

}  // namespace qavro::conflicts
