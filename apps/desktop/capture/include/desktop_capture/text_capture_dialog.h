#pragma once

// The window's capture dialog: a modal card, 420 px of content, with one
// text field; every change of the field is previewed at once and the line
// under the field shows how the text will be understood (announced to
// screen readers); "Erstellen" or Enter stores it.
//
//                  task                               appointment
//   title          "Neue Aufgabe"                     "Neuer Termin"
//   field key      "new-task-title"                   "new-appointment-title"
//   hint           "Was ist zu erledigen?"            "Zum Beispiel Projekt besprechen
//                                                      nächsten Montag um 15 Uhr"
//   length limit   600 characters                     2000 characters
//   example line   "Mit Fälligkeit: „Angebot prüfen   none
//                  morgen um 14 Uhr“" while no line
//                  is shown ("text-capture-example")
//
// The line ("text-capture-message") is the preview's line or refusal; an
// empty (or all-blank) field shows none. "Erstellen" ("text-capture-create")
// is enabled only while the preview gave a token and no submit runs; Enter in
// the field does the same. While a submit runs the field, "Abbrechen"
// ("text-capture-cancel") and "Erstellen" are disabled. A submit answered
// "ok" closes the dialog; any other answer shows its message and keeps its
// new token, or the old one (so "Erstellen" can be pressed again). Escape
// closes the dialog; a click beside it does not.
//
// Threads: user-interface thread.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "vardle_domain/json.h"

namespace qavro::capture {

// What the preview of a text gives: the line, and the token when the text
// can be stored.
struct CapturePreview {
  std::string message;
  std::optional<std::string> confirmation;
};

struct TextCaptureHooks {
  // Never throws: failures come back as their line without a token.
  std::function<CapturePreview(const std::string& kind, const std::string& text)> preview;
  // The submit's reply map ("ok", "message", maybe "confirmation").
  std::function<device::AsyncResult<vardle::Json>(const std::string& kind, const std::string& text,
                                                  const std::string& confirmation)>
      submit;
};

// Shows the dialog for `kind` ("task" or "appointment") over the window of
// `place`; completes when it has closed.
device::AsyncResult<void> showTextCapture(QWidget* place, const std::string& kind, TextCaptureHooks hooks);

}  // namespace qavro::capture
