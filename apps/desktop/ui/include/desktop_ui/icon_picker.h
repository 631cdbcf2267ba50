#pragma once

// Entity icons: icon ids, the catalogue a user chooses from, its search and
// the picker dialog.
//
// Icon ids are stored in vault objects, so their form is fixed: one of the
// eight fixed ids ("folder", "topic", "star", "bookmark", "flag", "idea",
// "work", "people") or "m:" followed by a catalogue name ("m:rocket_launch").
//
// The catalogue is every glyph of the outlined Material Icons font in the
// tree, named as the icon set's index names them: lower case with
// underscores, names that begin with digits spelled out ("10k" is
// "ten_k", "123" is "onetwothree") and listed first, then the rest in
// alphabetical order.
//
// UI thread only for the dialog; the catalogue and search are constant data
// and pure functions.

#include <QString>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "desktop_ui/icons.h"

class QWidget;

namespace qavro::ui {

class DialogRoute;

// Catalogue names in catalogue order.
std::span<const std::string_view> iconCatalog();
// The font glyph name of a catalogue name (they differ for spelled-out
// digits); nullopt for a name not in the catalogue.
std::optional<std::string_view> catalogGlyphName(std::string_view catalogName);

// The icon of an id: the fixed icon, the catalogue icon of "m:" + name, or
// nullopt (no id, an unknown name, anything else).
std::optional<MIcon> iconForId(std::string_view id);

// Catalogue names that contain the query (trimmed, lower-cased, blanks as
// "_") or a fragment of a German keyword that starts with the query or that
// the query starts with; every name when the query is blank. Catalogue order.
std::vector<std::string_view> searchIconCatalog(std::string_view query);

// Opens the picker dialog ("icon-catalog") over `place`'s window. `done`
// gets "m:" + the chosen name, or nullopt when it was closed without one.
DialogRoute* showIconCatalogPicker(QWidget* place, const QString& currentId,
                                   std::function<void(std::optional<QString>)> done);

}  // namespace qavro::ui
