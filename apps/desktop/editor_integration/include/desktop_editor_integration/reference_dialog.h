#pragma once

// The insert-reference dialog: "Internen Link einfügen" (or "Als Referenz
// einfügen" with `asBlock`), 610 wide and as high as the window less 130,
// kept within 260..580.
//
// Search mode ("link-search"): the field "link-query" (hint "Dokument,
// Person oder Text suchen", focused), the hits grouped under their group's
// label in upper case ("link-group-<n>"), each row
// "link-result-<documentId>-<blockId or doc>" with an eye button
// ("link-preview-<row key>", tooltip "Vorschau"), and at the bottom
// "Webadresse eingeben…" ("link-web-address", not with `asBlock`) and
// "Abbrechen" ("link-cancel"). An empty query lists the recent documents;
// every change of the text starts a search at once (reference_search.h):
// the index's hits (at most 20, none without an index or when it fails)
// after the name hits. Only the latest search is shown: the answer of an
// older one, or one that arrives after the dialog closed, is dropped. While
// nothing is shown and a search is pending a spinner stands in the list;
// an empty outcome says "Keine Treffer".
//
// Choosing a document opens block mode ("link-blocks", title "Block
// auswählen"): "Zurück zu den Ergebnissen" ("link-back"), the row "Ganzes
// Dokument" ("link-target-document") and one row per block
// ("link-target-<blockId>", "Überschrift" or "Absatz" under its label);
// the dialog itself then takes the keys.
//
// Keys (key presses; ↓ and ↑ also repeat): Escape closes without a result;
// → previews the highlighted row (in the field: only with the caret at the
// end of the text); ↓ and ↑ move the highlight, wrapping at both ends;
// Enter chooses the highlighted row. Without rows ↓, ↑ and Enter do
// nothing. The highlight goes back to the first row on every change of the
// text and on entering block mode.
//
// `done` runs once when the dialog has closed: the choice, the web choice
// ("", "web", "") or none. Texts pass through l10n::tr; titles and labels
// from the vault are plain text. User-interface thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_editor_integration/link_targets.h"
#include "desktop_editor_integration/reference_search.h"

class QWidget;

namespace qavro::ui {
class DialogRoute;
}

namespace qavro::editor_integration {

inline constexpr int kReferenceDialogWidth = 610;

// The dialog's height for a window of `windowHeight`.
int referenceDialogHeight(int windowHeight);

struct ReferenceDialogSources {
  // The open vault's graph (required): every lookup of this opening uses it.
  std::shared_ptr<const vardle::VaultGraph> graph;
  // The live documents in list order.
  std::vector<std::string> documentIds;
  // The sorted targets of the "[[" menu for `graph`; empty: no name hits.
  std::function<const std::vector<LinkTargetEntry>&()> targets;
  // The open index's hits for a query (at most `kReferenceIndexHits`),
  // answered on the user-interface thread; an empty list when it fails.
  // Empty: no index is open.
  std::function<void(const std::string& query, std::function<void(std::vector<SearchHit>)> done)> indexSearch;
  // Shows a preview over `over` (the dialog); empty: the eye buttons and →
  // do nothing.
  std::function<void(QWidget* over, const std::string& targetId, const std::optional<std::string>& ownerId)>
      preview;
  DocumentTypeLabel typeLabel;
};

ui::DialogRoute* showReferenceDialog(QWidget* place, ReferenceDialogSources sources, bool asBlock,
                                     std::function<void(std::optional<ReferenceChoice>)> done);

}  // namespace qavro::editor_integration
