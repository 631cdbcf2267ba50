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
//   showPdfPreview    titled with the file name, an 850 × 620 scrolling
//                     area with the drawn pages (key "attachment-pdf-pages")
//                     from `firstPage` on, or the line "PDF nicht lokal
//                     lesbar ({0})." with the status; "Schließen".
//
// UI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct PdfPreview {
  std::string name;
  std::string status;
  // PNG pictures of the pages, drawn by the PDF program; with "ready" only.
  std::vector<std::string> pages;
  int firstPage = 1;
};
device::AsyncResult<void> showPdfPreview(QWidget* place, const PdfPreview& preview);

}  // namespace qavro::host
