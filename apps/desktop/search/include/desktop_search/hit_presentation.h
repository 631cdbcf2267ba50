#pragma once

// How the global search shows its hits and its state, without the toolkit:
// the label of a hit's match reason, the element-key suffix of a hit, the
// fixed height of a result row, the status line of the similar-passages
// index, which of the body's states applies, how the results area is laid
// out for the space it gets, and how the arrow keys move the selection.
//
// Pure functions; the label texts are translated through l10n::tr (UI
// thread, like the table they read).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_index/search_hit.h"

namespace qavro::search {

using vardle::search_index::SearchHit;

// The German source text of a reason code's label ("title_exact" "Exakter
// Titel", ...); "Wörtlicher Treffer" for any code the table does not name.
// Labels of the fuzzy and similar-passage reasons hold "{0}".
std::string_view searchReasonSource(std::string_view reason);
// The hit's reason label in the user's language, "{0}" filled with the hit's
// `detail` (the empty text without one).
std::string searchReason(const SearchHit& hit);

// `documentId`, "-", then the block id, or "doc" for a hit without a block.
std::string hitKeySuffix(const SearchHit& hit);

// The height of one result row for a text scaler (a font size to its scaled
// size): one title line (13), two meta lines (11) and two excerpt lines (12)
// at line height 1.25, plus 20. 93.75 without scaling.
double globalResultHeight(const std::function<double(double)>& scaled);

// The body of the search section shows the first state that applies.
enum class GlobalBodyState {
  buildingIndex,  // "Lokalen Suchindex aufbauen…"
  indexError,     // the text of the failed index run
  searchError,    // the text of the failed search
  spinner,        // a search runs and nothing was shown before
  syntaxError,    // nothing: the message stands under the field
  prompt,         // "Ein Wort oder einen Namen eingeben"
  noHits,         // "Keine wörtlichen Treffer"
  results,
};

struct GlobalBodyInputs {
  bool indexOpen = false;
  bool indexBusy = false;
  bool swapping = false;
  bool indexError = false;
  bool searchError = false;
  bool busy = false;
  bool hasHits = false;
  bool settledEmpty = false;
  bool syntaxError = false;
  // The query text, trimmed, is empty.
  bool queryBlank = true;
  bool hasFacets = false;
};

GlobalBodyState globalBodyState(const GlobalBodyInputs& inputs);

// The results area by the size of the body: the preview beside the list
// (width at least 680), the list alone (height below 320) or the preview on
// top.
enum class GlobalResultsLayout { previewBeside, listOnly, previewOnTop };
GlobalResultsLayout globalResultsLayout(int width, int height);

// An arrow key's move of the selection over `count` hits: clamped to the
// ends (no wrap-around). `handled` is false without hits (the key goes to
// the field); `moved` tells whether the index changed.
struct SelectionMove {
  bool handled = false;
  bool moved = false;
  int index = 0;
};
SelectionMove globalSelectionMove(int selected, int count, int step);

// The index a view may address: `selected` clamped to 0 .. count - 1 (0
// without hits), so a shorter list never leaves it past the end.
int validSelection(int selected, std::size_t count);

}  // namespace qavro::search
