#pragma once

// The document-conflict dialog "Dokumentkonflikt prüfen"
// ("document-conflict-dialog", 740 px wide): an explanation, the line of the
// common base ("conflict-base"), the note that times and devices only
// inform, then one entry per variant. An entry's row ("conflict-variant-" +
// number from 1) shows "Variante {0}: {1}" with the variant's title,
// "Gerät {0} · {1} · Revision {2}" and a chevron; tapping it (Enter, Space)
// shows or hides the variant's preview ("conflict-preview-" + number,
// selectable plain text) and the button "Variante {0} verwenden"
// ("conflict-use-" + number). Several variants may be open at once. Down and
// Up move between the rows and buttons.
//
// Below, "Blockweise zusammenführen…" ("compose-start"; disabled with the
// reason "Nicht verfügbar" when `composable` is false) and "Später
// entscheiden" ("conflict-later").
//
// The future: the chosen variant's revision hash; the empty text for
// "Blockweise zusammenführen…"; none for "Später entscheiden", Escape, the
// close button or a click beside the card. It never fails; without a place
// it is none at once.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"

namespace qavro::conflicts {

inline constexpr int kConflictDialogWidth = 740;

struct ConflictVariant {
  std::string revisionHash;
  std::string title;    // the `title` in the variant's `data`
  std::string device;   // its author's short label
  std::string time;     // its authoring time as shown
  std::string preview;  // its readable lines, unique ones marked "▶ "
  bool operator==(const ConflictVariant&) const = default;
};

struct DocumentConflictContent {
  std::vector<ConflictVariant> variants;  // in the order they are numbered
  std::string baseLine;                   // already translated
  int bodyHeight = 400;
  bool composable = false;
  bool operator==(const DocumentConflictContent&) const = default;
};

device::AsyncResult<std::optional<std::string>> askDocumentConflict(QWidget* place,
                                                                    DocumentConflictContent content);

}  // namespace qavro::conflicts
