#pragma once

// The dialog "Zusammenhängende Konflikte" ("joint-conflict", 440 px wide)
// for conflicts of several documents that one operation changed together:
// the explanation, "Betroffene Dokumente: " with their titles, then either
// the note that they cannot be decided together safely
// ("joint-unresolvable", and only "Schließen"), or one framed card per side
// ("joint-side-" + number from 1: "Seite {0}", per document its title and
// its preview, selectable, and "Seite {0} für alle verwenden",
// "joint-use-" + number) and "Später entscheiden" ("joint-later").
//
// The future: the chosen side's index counted from 0; none when closed. It
// never fails; without a place it is none at once.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"

namespace qavro::conflicts {

struct JointDocumentView {
  std::string title;    // trimmed, "(ohne Titel)" when empty
  std::string preview;  // its readable lines, each marked "▶ "
};

struct JointConflictContent {
  std::vector<std::string> documentTitles;  // in the order of the related ids
  bool resolvable = false;
  std::vector<std::vector<JointDocumentView>> sides;
};

device::AsyncResult<std::optional<std::int64_t>> askJointSide(QWidget* place, JointConflictContent content);

}  // namespace qavro::conflicts
