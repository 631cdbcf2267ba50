/*
 * Pins the German texts the term view shows for mentions and suggestions, calling the text
 * functions directly without a window. Mention labels depend on three flags, a suggestion's reason
 * on its counts and on whether a long form and a matching term are known.
 */
#include <gtest/gtest.h>

#include "desktop_people/term_view.h"

namespace qavro::people {
namespace {

TEST(TermMentionLabels, StaleFirstThenIgnoredOverAmbiguous) {
  struct Case {
    bool current, ignored, ambiguous;
    std::vector<std::string> labels;
  };
  // The stale label stands beside the others, but an ignored mention hides that it is ambiguous:
  // true, true, true gives "Ignoriert" alone.
  const std::vector<Case> cases = {
      {true, false, false, {}},
      {false, false, false, {"Wird aktualisiert"}},
      {true, false, true, {"Mehrdeutig"}},
      {true, true, true, {"Ignoriert"}},
      {false, true, false, {"Wird aktualisiert", "Ignoriert"}},
      {false, false, true, {"Wird aktualisiert", "Mehrdeutig"}},
  };
  for (const Case& c : cases) {
    TermMentionHit mention;
    mention.ignored = c.ignored;
    mention.ambiguous = c.ambiguous;
    EXPECT_EQ(termMentionLabels(mention, c.current), c.labels) << c.current << c.ignored << c.ambiguous;
  }
}

TEST(TermSuggestionReason, CountsAndTheThreeKinds) {
  TermSuggestion plain;
  plain.candidateKey = "CM";
  plain.documents = 1;
  plain.occurrences = 1;
  EXPECT_EQ(termSuggestionReason(plain), "Abkürzung · einmal in 1 Dokument");
  plain.documents = 3;
  plain.occurrences = 7;
  EXPECT_EQ(termSuggestionReason(plain), "Abkürzung · 7-mal in 3 Dokumenten");

  // Copied after the counts were raised, so 7 and 3 carry over to both later texts.
  TermSuggestion spelled = plain;
  spelled.longForm = "Content Management";
  EXPECT_EQ(termSuggestionReason(spelled),
            "In Klammern als „Content Management“ ausgeschrieben · 7-mal in 3 Dokumenten");

  TermSuggestion known = spelled;
  // The long form stays set; the known term takes precedence in the wording.
  known.termId = "t1";
  known.termName = "Content Management";
  EXPECT_EQ(termSuggestionReason(known),
            "„Content Management“ ausgeschrieben, das ist schon ein Begriff · 7-mal in 3 Dokumenten");
}

}  // namespace
}  // namespace qavro::people
