/*
 * Decides what the global search view shows, from plain arguments and without shared state. It
 * covers the text and key of a hit, the row height, what the body displays, where the preview goes
 * and how the selection moves within the list.
 */
#include "desktop_search/hit_presentation.h"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop_i18n/l10n.h"

namespace qavro::search {

namespace {

// Maps the reason code of a hit to a source text for translation, where {0} takes the detail of
// the hit. The array size must follow the number of entries, since unfilled places would become
// empty pairs.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kReasonLabels{{
    {"title_exact", "Exakter Titel"},
    {"filter", "Metadaten passen zu den Filtern"},
    {"name_exact", "Exakter Name"},
    {"name_prefix", "Namensanfang"},
    {"id_exact", "Exakte ID"},
    {"title_prefix", "Titelanfang"},
    {"title_word_prefix", "Wortanfang im Titel"},
    {"body_prefix", "Wortanfang im Inhalt"},
    {"person_participant", "Teilnehmer laut Metadaten"},
    {"person_assignee", "Zuständig laut Metadaten"},
    {"person_email", "E-Mail der Person"},
    {"person_role", "Rolle der Person"},
    {"person_team", "Team der Person"},
    {"person_company", "Firma der Person"},
    {"term_alias", "Begriff oder Alias"},
    {"term_reference", "Bestätigter Begriffslink"},
    {"term_mention", "Über erkannten Begriff"},
    {"term_mention_ambiguous", "Möglicher Begriff · mehrdeutig"},
    {"body_literal", "Wörtlich im Inhalt"},
    {"body_fuzzy", "Ähnliche Schreibweise · {0}"},
    {"title_fuzzy", "Name in ähnlicher Schreibweise · {0}"},
    {"body_semantic", "Inhaltlich ähnlich (Vorschlag) · {0}"},
    {"asset_name", "Anhangname"},
    {"asset_text", "Text im Anhang"},
}};

constexpr std::string_view kLiteralHitLabel = "Wörtlicher Treffer";

}  // namespace

// An unknown code gets the label for a literal hit. The view points to static text, so it stays
// valid.
std::string_view searchReasonSource(std::string_view reason) {
  const auto found = std::find_if(kReasonLabels.begin(), kReasonLabels.end(),
                                  [reason](const auto& entry) { return entry.first == reason; });
  return found == kReasonLabels.end() ? kLiteralHitLabel : found->second;
}

std::string searchReason(const SearchHit& hit) {
  return l10n::tr(searchReasonSource(hit.reason), {hit.detail.value_or(std::string())});
}

// Keeps several hits of one document apart: document d1 gives "d1-b7" for block b7 and "d1-doc"
// without a block.
std::string hitKeySuffix(const SearchHit& hit) { return hit.documentId + "-" + hit.blockId.value_or("doc"); }

// With unscaled fonts this is (13 + 22 + 24) * 1.25 + 20 = 93.75.
double globalResultHeight(const std::function<double(double)>& scaled) {
  return (scaled(13) + 2 * scaled(11) + 2 * scaled(12)) * 1.25 + 20;
}

// The order of the tests is the priority: a search error hides the spinner, and a syntax error
// hides the prompt.
GlobalBodyState globalBodyState(const GlobalBodyInputs& in) {
  if (!in.indexOpen && in.indexBusy && !in.swapping) return GlobalBodyState::buildingIndex;
  if (!in.indexOpen && in.indexError) return GlobalBodyState::indexError;
  if (in.searchError) return GlobalBodyState::searchError;
  // Old hits, or a last settled result that was empty, stay on screen while busy instead of
  // flickering to a spinner.
  if (in.busy && !in.hasHits && !in.settledEmpty) return GlobalBodyState::spinner;
  if (in.syntaxError) return GlobalBodyState::syntaxError;
  if (in.queryBlank && !in.hasFacets) return GlobalBodyState::prompt;
  if (!in.hasHits) return GlobalBodyState::noHits;
  return GlobalBodyState::results;
}

// Height matters only below 680 in width: 679 by 320 puts the preview on top, 679 by 319 shows the
// list alone.
GlobalResultsLayout globalResultsLayout(int width, int height) {
  if (width >= 680) return GlobalResultsLayout::previewBeside;
  if (height < 320) return GlobalResultsLayout::listOnly;
  return GlobalResultsLayout::previewOnTop;
}

SelectionMove globalSelectionMove(int selected, int count, int step) {
  if (count <= 0) return {};
  const int from = std::clamp(selected, 0, count - 1);
  const int to = std::clamp(from + step, 0, count - 1);
  // Compares with the unclamped selection, so a stale index is corrected even at the end: selected
  // 9 of 5 with step 1 gives index 4 and moved true.
  return {.handled = true, .moved = to != selected, .index = to};
}

int validSelection(int selected, std::size_t count) {
  // Without this return the upper bound would be -1, below the lower one, which std::clamp does
  // not allow.
  if (count == 0) return 0;
  return std::clamp(selected, 0, static_cast<int>(count) - 1);
}

}  // namespace qavro::search
