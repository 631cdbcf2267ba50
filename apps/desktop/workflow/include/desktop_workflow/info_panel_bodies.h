#pragma once

// The widgets of the inspector's "Details" and "Gliederung" tabs over the
// values of document_details.h.
//
// Details: a scrolled list (key "inspector-details") of sections, each a
// title (13 px semibold) and its rows; a row shows its label in capitals
// above its value and is a pressable surface (key "details-<row key>") that
// runs the row's action when it has one, read as "<label>: <value>".
//
// Outline: "Noch keine Überschriften." without headings, else a scrolled
// list (key "outline-list") of one row per heading (key "outline-<id>"),
// indented by its level, ending with the number of open tasks under it
// (key "outline-open-<id>", read as "{0} offene Aufgaben") when there are
// any. Activating a row calls `open` with the heading id.
//
// All user text is shown as plain text. UI thread only; the widgets belong
// to `parent`.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "desktop_workflow/document_details.h"

namespace qavro::workflow {

// With `current`, the body is a document_area::RefreshableBody: its refresh
// reads `current` again and, when the same sections and rows show (titles,
// keys, labels, warning colour and whether a row acts), sets the changed
// values and the rows' actions in place; other changes decline.
QWidget* detailsBody(const std::vector<DetailsSection>& sections, QWidget* parent,
                     std::function<std::vector<DetailsSection>()> current = {});

QWidget* outlineBody(const std::vector<OutlineRow>& rows,
                     std::function<void(const std::string& headingId)> open, QWidget* parent);

// A text that changes whenever the outline's rows would.
std::string outlineStamp(const std::vector<OutlineRow>& rows);

}  // namespace qavro::workflow
