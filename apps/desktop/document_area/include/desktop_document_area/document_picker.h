#pragma once

// The type-ahead document picker: a dialog (440 wide) with the given title,
// a query field "Dokument suchen" ("supersede-query", focused) and below it
// the candidates, one row each ("supersede-" followed by the document id)
// with the title and below it the subtitle (the type label), narrowed as the
// user types to the titles that contain the trimmed query in any letter case
// (all of them for an empty query), in the candidates' order and at most
// kPickerRows of them; "Kein Dokument gefunden." without any. The first row
// is highlighted; Up and Down move the highlight, Enter takes it and a click
// takes its row. "Abbrechen", Escape and a click beside the dialog answer
// none, and so does Enter with no row.
//
// UI thread only.

#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"

class QWidget;

namespace qavro::document_area {

inline constexpr std::size_t kPickerRows = 50;

struct PickerCandidate {
  std::string id;
  QString title;
  QString subtitle{};
};

// The indexes of the candidates that the query shows, in order.
std::vector<std::size_t> pickerMatches(const std::vector<PickerCandidate>& candidates, const QString& query);

// Shows the picker over `place`'s window; the chosen id or none.
device::AsyncResult<std::optional<std::string>> pickDocumentId(QWidget* place, const QString& title,
                                                               std::vector<PickerCandidate> candidates);

}  // namespace qavro::document_area
