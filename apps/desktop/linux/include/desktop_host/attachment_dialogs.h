#pragma once

// The dialogs of attachments and images, in the control kit's frame
// (ui::showMDialog over the window of `place`, 440 px wide unless said
// otherwise). Each answers once it closes; Escape, the close button and a
// click beside it answer like "Abbrechen". Names and texts of files are
// shown as plain text, never as markup.
//
//   confirmImport     "Bild einfügen" / "Anhang hinzufügen": the line that
//                     names the file, its size ("Größe: {0}"), for an image
//                     the field "Bildbeschreibung" (focused, Return
//                     confirms; key "attachment-description"); "Abbrechen"
//                     and "Hinzufügen" (key "attachment-confirm"). The
//                     description (empty for an attachment) when confirmed.
//   askExecutable     "Ausführbare Datei" (warning text at most 420 wide):
//                     "Abbrechen", "Im Dateimanager zeigen" ("reveal", key
//                     "attachment-reveal"), "Trotzdem öffnen" ("open", key
//                     "attachment-open-anyway").
//   showTextPreview   titled with the file name, a 680 × 450 area: the
//                     limit line when shortened and the selectable text
//                     (key "attachment-preview-text"), or one status line;
//                     "Schließen" (key "attachment-preview-close").
//
// UI thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"

class QWidget;

namespace qavro::host {

struct ImportQuestion {
  bool image = false;
  std::string name;
  std::int64_t size = 0;
  std::string description;
};
device::AsyncResult<std::optional<std::string>> confirmImport(QWidget* place, const ImportQuestion& question);

device::AsyncResult<std::optional<std::string>> askExecutable(QWidget* place, const std::string& name);

struct TextPreview {
  std::string name;
  std::string status;
  std::string text;
  bool shortened = false;
};
// The line a preview shows for a status other than "ready".
std::string previewStatusLine(const std::string& status);
device::AsyncResult<void> showTextPreview(QWidget* place, const TextPreview& preview);

}  // namespace qavro::host
