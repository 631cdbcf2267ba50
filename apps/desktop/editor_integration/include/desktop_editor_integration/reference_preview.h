#pragma once

// "Vorschau": a modal 490-wide dialog over the window of `place` showing a
// resolved reference target — its title (emphasised), its kind line
// (small), the excerpt as selectable plain text in a scrollable area of at
// most 440 px ("link-preview-content"; "Noch kein Beschreibungstext." when
// empty) — and "Zur Auswahl" ("link-preview-close"), which closes it.
// `closed` runs once it is closed. UI thread only.

#include <functional>

#include "desktop_editor_integration/reference_opening.h"

class QWidget;

namespace qavro::editor_integration {

void showReferencePreview(QWidget* place, const ResolvedTarget& target, std::function<void()> closed = {});

}  // namespace qavro::editor_integration
