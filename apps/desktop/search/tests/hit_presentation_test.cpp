/*
 * Pins the text and arithmetic that turn search hits and search state into what the screen shows.
 * Most tests are tables: each row holds an input and the expected answer, and a loop at the end
 * feeds the rows to a free function and prints the row's name on a mismatch. The functions take
 * plain values, so no index, window or worker is set up. The one thing the tests share is the
 * current language, which has to be German whenever a label is compared.
 */
#include "desktop_search/hit_presentation.h"
#include "desktop_search/semantic_home.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_i18n/l10n.h"

namespace qavro::search {
namespace {

// A reason maps to a label, and for some reasons the detail is appended after a separator. The
// last two rows hold the fallback: an unknown reason and an empty one both get the general literal
// label. A fuzzy hit without a detail keeps its separator, because nothing is put in the detail's
// place.
TEST(HitPresentationTest, EveryReasonHasItsLabel) {
  struct Case {
    const char* reason;
    std::optional<std::string> detail;
    const char* label;
  };
  const std::vector<Case> cases{
      {"title_exact", {}, "Exakter Titel"},
      {"filter", {}, "Metadaten passen zu den Filtern"},
      {"name_exact", {}, "Exakter Name"},
      {"name_prefix", {}, "Namensanfang"},
      {"id_exact", {}, "Exakte ID"},
      {"title_prefix", {}, "Titelanfang"},
      {"title_word_prefix", {}, "Wortanfang im Titel"},
      {"body_prefix", {}, "Wortanfang im Inhalt"},
      {"person_participant", {}, "Teilnehmer laut Metadaten"},
      {"person_assignee", {}, "Zuständig laut Metadaten"},
      {"person_email", {}, "E-Mail der Person"},
      {"person_role", {}, "Rolle der Person"},
      {"person_team", {}, "Team der Person"},
      {"person_company", {}, "Firma der Person"},
      {"term_alias", {}, "Begriff oder Alias"},
      {"term_reference", {}, "Bestätigter Begriffslink"},
      {"term_mention", {}, "Über erkannten Begriff"},
      {"term_mention_ambiguous", {}, "Möglicher Begriff · mehrdeutig"},
      {"body_literal", {}, "Wörtlich im Inhalt"},
      {"body_fuzzy", "tagug → tagung", "Ähnliche Schreibweise · tagug → tagung"},
      {"body_fuzzy", {}, "Ähnliche Schreibweise · "},
      {"title_fuzzy", "mier → meier", "Name in ähnlicher Schreibweise · mier → meier"},
      {"body_semantic", "82 %", "Inhaltlich ähnlich (Vorschlag) · 82 %"},
      {"asset_name", {}, "Anhangname"},
      {"asset_text", {}, "Text im Anhang"},
      {"something_new", {}, "Wörtlicher Treffer"},
      {"", {}, "Wörtlicher Treffer"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(searchReason(SearchHit{.reason = c.reason, .detail = c.detail}), c.label) << c.reason;
}

// The language is process-wide state, so German has to be set again before the test ends or later
// label comparisons in the same run would fail. EXPECT_NE rather than ASSERT_NE matters here: a
// mismatch does not return early and skip the reset.
TEST(HitPresentationTest, LabelsFollowTheLanguage) {
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  EXPECT_NE(searchReason(SearchHit{.reason = "title_exact"}), "Exakter Titel");
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
}

TEST(HitPresentationTest, KeySuffixAndRowHeight) {
  EXPECT_EQ(hitKeySuffix(SearchHit{.documentId = "d1", .blockId = "b2"}), "d1-b2");
  // A hit without a block takes "doc" in the block's place, so a document hit and a block hit of
  // one document get different suffixes.
  EXPECT_EQ(hitKeySuffix(SearchHit{.documentId = "d1"}), "d1-doc");
  // The callback scales text sizes. Both results fit 73.75 that scales plus 20 that does not:
  // 73.75 + 20 = 93.75, and 73.75 * 1.5 + 20 = 130.625. Scaling the whole height by 1.5 would give
  // 140.625 instead.
  EXPECT_DOUBLE_EQ(globalResultHeight([](double size) { return size; }), 93.75);
  EXPECT_DOUBLE_EQ(globalResultHeight([](double size) { return size * 1.5; }), 130.625);
}

// No line at all (nullopt) is expected where there is nothing to report: off, not synced, and
// everything indexed. Percentages are whole numbers, so 1 of 3 reads 33 and 40 of 200 reads 20.
TEST(HitPresentationTest, TheSemanticLineOfEachState) {
  using K = SemanticStatus::Kind;
  struct Case {
    const char* name;
    SemanticStatus status;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases{
      {"off", {.kind = K::off}, std::nullopt},
      {"no model", {.kind = K::noModel}, "Ähnliche Inhalte: Modell nicht installiert – nur wörtliche Suche"},
      {"failed", {.kind = K::failed, .total = 3}, "Ähnliche Inhalte: Index konnte nicht aktualisiert werden"},
      {"1 of 3",
       {.kind = K::syncing, .done = 1, .total = 3},
       "Ähnliche Inhalte: Index wird aufgebaut (33 %)"},
      {"40 of 200",
       {.kind = K::partial, .indexed = 40, .documents = 200},
       "Ähnliche Inhalte: 20 % der Dokumente indexiert"},
      {"none yet",
       {.kind = K::partial, .indexed = 0, .documents = 3},
       "Ähnliche Inhalte: 0 % der Dokumente indexiert"},
      {"all indexed", {.kind = K::complete, .indexed = 200, .documents = 200}, std::nullopt},
      {"not synced", {.kind = K::notSynced}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(semanticStatusLine(c.status), c.line) << c.name;
}

// Several inputs can be true at once, so the rows pin which one wins. A busy index hides both
// errors unless a swap is running; an index error counts only while no index is open; a search
// error beats the spinner. While busy, earlier hits or a settled empty result stay in place of the
// spinner. Facets alone count as a query, so they give noHits, not the prompt.
TEST(HitPresentationTest, BodyStatesInTheirOrder) {
  using S = GlobalBodyState;
  struct Case {
    const char* name;
    GlobalBodyInputs in;
    S state;
  };
  const std::vector<Case> cases{
      {"building", {.indexBusy = true, .indexError = true, .searchError = true}, S::buildingIndex},
      {"swapping goes on", {.indexBusy = true, .swapping = true, .queryBlank = true}, S::prompt},
      {"index error", {.indexError = true, .searchError = true}, S::indexError},
      {"index error with an index open",
       {.indexOpen = true, .indexError = true, .queryBlank = false},
       S::noHits},
      {"search error", {.indexOpen = true, .searchError = true, .busy = true}, S::searchError},
      {"spinner", {.indexOpen = true, .busy = true, .syntaxError = true}, S::spinner},
      {"busy after empty",
       {.indexOpen = true, .busy = true, .settledEmpty = true, .queryBlank = false},
       S::noHits},
      {"busy over hits", {.indexOpen = true, .busy = true, .hasHits = true, .queryBlank = false}, S::results},
      {"syntax error", {.indexOpen = true, .syntaxError = true}, S::syntaxError},
      {"prompt", {.indexOpen = true}, S::prompt},
      {"facets without text", {.indexOpen = true, .queryBlank = true, .hasFacets = true}, S::noHits},
      {"results", {.indexOpen = true, .hasHits = true, .queryBlank = false}, S::results},
  };
  for (const Case& c : cases)
    EXPECT_EQ(globalBodyState(c.in), c.state) << c.name;
}

TEST(HitPresentationTest, LayoutsSelectionMovesAndValidSelections) {
  // Width decides first: 680 is already wide enough for the preview beside the list, even at
  // height 200. At width 600 the height decides, with 320 enough for a preview on top and 300 not.
  EXPECT_EQ(globalResultsLayout(700, 200), GlobalResultsLayout::previewBeside);
  EXPECT_EQ(globalResultsLayout(680, 200), GlobalResultsLayout::previewBeside);
  EXPECT_EQ(globalResultsLayout(600, 300), GlobalResultsLayout::listOnly);
  EXPECT_EQ(globalResultsLayout(600, 320), GlobalResultsLayout::previewOnTop);
  EXPECT_EQ(globalResultsLayout(600, 400), GlobalResultsLayout::previewOnTop);

  // Handled says that the key was consumed, moved that the index changed. An empty list handles
  // nothing; a step against either end is handled without a move.
  struct Move {
    int selected, count, step;
    SelectionMove move;
  };
  // In the last row the selection 7 is stale for 3 hits. The step lands on the last index, 2, and
  // counts as moved because it is compared with 7 and not with a corrected start.
  const std::vector<Move> moves{
      {0, 0, 1, {false, false, 0}}, {0, 3, -1, {true, false, 0}}, {0, 3, 1, {true, true, 1}},
      {2, 3, 1, {true, false, 2}},  {2, 3, -1, {true, true, 1}},  {7, 3, 1, {true, true, 2}},
  };
  for (const Move& m : moves) {
    const SelectionMove got = globalSelectionMove(m.selected, m.count, m.step);
    EXPECT_EQ(got.handled, m.move.handled) << m.selected << "/" << m.count;
    EXPECT_EQ(got.moved, m.move.moved) << m.selected << "/" << m.count;
    EXPECT_EQ(got.index, m.move.index) << m.selected << "/" << m.count;
  }
  // Clamps into 0 to count - 1, and an empty list gives 0, so 0 is not proof that a hit exists.
  EXPECT_EQ(validSelection(4, 2), 1);
  EXPECT_EQ(validSelection(-1, 2), 0);
  EXPECT_EQ(validSelection(3, 0), 0);
  EXPECT_EQ(validSelection(1, 5), 1);
}

}  // namespace
}  // namespace qavro::search
