/*
 * Checks how a block's runs become styled display pieces and how offsets convert between the model
 * text and the shown text. The OffsetMap tests build maps by hand, while the BlockDisplay tests go
 * through display(), which fixes the style inputs so that only runs, decorations and revision
 * vary. Worked cases pin exact values, and seeded random cases check the general rules. The last
 * test covers the date and byte formatting helpers.
 */
#include "vardle_editor_ui/spans.h"

#include <gtest/gtest.h>

#include <random>

#include "editor_view_fixture.h"
#include "vardle_editor_ui/style.h"

namespace vardle::editor {
namespace {

using test::lightStyle;
using testing::referenceRun;

const TextStylePtr& body() { return lightStyle().fields().body; }

// Everything not passed in here is the same on each call, so in the cache test a different result
// can only come from the runs, the decorations or the revision.
BlockDisplayPtr display(const RunList& runs, const std::vector<InlineDecoration>& decorations = {},
                        std::int64_t revision = 0) {
  return spans::blockDisplay(runs, body(), lightStyle(), decorations, nullptr, revision);
}

// The range is half open: 4 to 8 covers the units 4, 5, 6 and 7. Without a label argument the
// decoration carries no semantics label at all, which differs from an empty one.
InlineDecoration decoration(std::int64_t start, std::int64_t end, QColor color,
                            std::optional<std::u16string> label = std::nullopt) {
  InlineDecoration d;
  d.range = {start, end};
  d.style.color = color;
  d.semanticsLabel = std::move(label);
  return d;
}

TEST(OffsetMap, ConvertsAroundAnEntryBothWays) {
  // An entry is model start, model length, display start, display length. Here the model units 5
  // to 9 are shown as 5 to 7, so everything after the entry shifts by two: 12 becomes 10.
  const OffsetMap map({{5, 4, 5, 2}});
  // Offsets inside the entry go to one of its ends: 6 falls back to 5, while the halfway offset 7
  // and also 8 go on to the end, 7.
  const std::pair<std::int64_t, std::int64_t> toDisplay[] = {{3, 3}, {5, 5}, {6, 5},  {7, 7},
                                                             {8, 7}, {9, 7}, {12, 10}};
  for (const auto& [model, shown] : toDisplay)
    EXPECT_EQ(map.toDisplay(model), shown) << model;
  // Display offset 6 is halfway through the two shown units and goes to the model end, 9. After
  // the entry the shift is undone: 8 becomes 10.
  const std::pair<std::int64_t, std::int64_t> toModel[] = {{5, 5}, {6, 9}, {7, 9}, {8, 10}, {2, 2}};
  for (const auto& [shown, model] : toModel)
    EXPECT_EQ(map.toModel(shown), model) << shown;
  EXPECT_EQ(OffsetMap::empty()->toDisplay(17), 17);
  EXPECT_EQ(OffsetMap::empty()->toModel(17), 17);
}

// Random entries: offsets outside every entry round-trip exactly, offsets
// inside one land on an end of it, and both conversions keep the order.
TEST(OffsetMap, RoundTripsOverRandomEntries) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<OffsetMap::Entry> entries;
    std::int64_t model = 0;
    std::int64_t shown = 0;
    // The bound is drawn again on each pass. The first pass always enters and the sixth never can,
    // so a round has one to five entries.
    for (int i = 0; i < 1 + static_cast<int>(random() % 5); ++i) {
      // A gap of zero makes two entries touch. Outside the entries both sides advance equally, so
      // the gap is added to both.
      const std::int64_t gap = random() % 6;
      model += gap;
      shown += gap;
      const std::int64_t modelLength = 1 + random() % 7;
      // At least one unit: an empty display run folds both model ends onto
      // one display offset, which then answers the start.
      const std::int64_t displayLength = 1 + random() % 7;
      entries.push_back({model, modelLength, shown, displayLength});
      model += modelLength;
      shown += displayLength;
    }
    const OffsetMap map(entries);
    std::int64_t lastShown = -1;
    // Runs three units past the last entry, to cover the tail where only the accumulated shift
    // applies.
    for (std::int64_t m = 0; m <= model + 3; ++m) {
      const std::int64_t d = map.toDisplay(m);
      EXPECT_GE(d, lastShown);
      lastShown = d;
      const bool inside = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        // Both comparisons are strict: the two ends of an entry count as outside, since they must
        // convert back exactly.
        return m > e.modelStart && m < e.modelStart + e.modelLength;
      });
      if (!inside) {
        EXPECT_EQ(map.toModel(d), m) << "round " << round << " model " << m;
      } else {
        // The search always finds an entry because inside is true, and entries do not overlap, so
        // it is the only one that contains m.
        const auto& e = *std::find_if(entries.begin(), entries.end(), [&](const auto& x) {
          return m > x.modelStart && m < x.modelStart + x.modelLength;
        });
        EXPECT_TRUE(d == e.displayStart || d == e.displayStart + e.displayLength);
      }
    }
  }
}

// Random run lists with references, links and decorations: the pieces spell
// the model text, and every offset maps onto itself and back.
TEST(BlockDisplay, RandomRunListsMapOffsetsOntoThemselves) {
  std::mt19937 random(9);
  for (int round = 0; round < 100; ++round) {
    Runs list;
    for (int i = 0; i < 1 + static_cast<int>(random() % 6); ++i) {
      // Each run repeats a letter of its own, so text that is lost or out of order shows up in the
      // spelled string.
      const std::u16string text(1 + random() % 5, static_cast<char16_t>(u'a' + i));
      switch (random() % 3) {
        case 0:
          list.push_back(textRun(text));
          break;
        case 1:
          list.push_back(linkRun(text, "https://x.test"));
          break;
        default:
          list.push_back(referenceRun(std::string(1 + random() % 4, 'R')));
          break;
      }
    }
    const RunList runs(list);
    const auto length = static_cast<std::int64_t>(runs.length());
    std::vector<InlineDecoration> decorations;
    for (int i = 0; i < static_cast<int>(random() % 4); ++i) {
      // The start may equal the text length and the range may be empty or reach up to five units
      // past the start, so decorations that run beyond the text are covered too.
      const std::int64_t start = random() % (length + 1);
      decorations.push_back(decoration(start, start + random() % 6, Qt::red, u"d"));
    }
    const auto shown = display(runs, decorations);
    std::u16string spelled;
    int labels = 0;
    for (const SpanPtr& piece : shown->text->children()) {
      spelled += piece->ownText();
      // An empty label marks a further piece of a decoration whose label was already given, so
      // only non-empty ones are counted.
      if (piece->semanticsLabel() && !piece->semanticsLabel()->empty()) ++labels;
    }
    EXPECT_EQ(spelled, runs.text());
    EXPECT_EQ(shown->plain, runs.text());
    // Only an upper bound holds: a decoration with an empty range, or one that starts at the end
    // of the text, covers no piece that could carry its label.
    EXPECT_LE(labels, static_cast<int>(decorations.size()));
    for (std::int64_t m = 0; m <= length; ++m) {
      EXPECT_EQ(shown->map->toModel(shown->map->toDisplay(m)), m);
      EXPECT_EQ(shown->map->toDisplay(m), m);
    }
  }
}

TEST(BlockDisplay, PiecesStylesAndAnEmptyMap) {
  const auto empty = display(RunList());
  EXPECT_TRUE(empty->text->children().empty());
  EXPECT_EQ(empty->map, OffsetMap::empty());
  EXPECT_TRUE(display(RunList(testing::runs("~")))->text->children().empty());

  Marks highlight;
  highlight.set("highlight", Json("purple"));
  Marks unknownHighlight;
  // A highlight name without a colour of its own is expected to fall back to yellow, checked on
  // the fifth piece below.
  unknownHighlight.set("highlight", Json("teal"));
  Marks code;
  code.set("inline_code", Json(true));
  const RunList runs(Runs{textRun(u"plain "), linkRun(u"link", "https://x.test"), referenceRun("Ann"),
                          textRun(u"p", highlight), textRun(u"t", unknownHighlight), textRun(u"c", code)});
  const auto shown = display(runs);
  EXPECT_EQ(shown->plain, u"plain linkAnnptc");
  EXPECT_EQ(shown->map, OffsetMap::empty());
  const auto& pieces = shown->text->children();
  // Stops the test on a wrong count, as the indexing below would otherwise read outside the list.
  ASSERT_EQ(pieces.size(), 6u);
  EXPECT_FALSE(pieces[0]->style());
  const EditorStyleFields& f = lightStyle().fields();
  EXPECT_EQ(pieces[1]->style()->color, style::qColor(f.linkColor));
  EXPECT_EQ(pieces[1]->style()->underline, true);
  EXPECT_EQ(pieces[2]->style()->color, style::qColor(f.referenceColor));
  EXPECT_EQ(pieces[2]->style()->decorationColor->alpha(), 115);
  EXPECT_EQ(pieces[3]->style()->background, style::qColor(lightStyle().highlight(Json("purple"))));
  EXPECT_EQ(pieces[4]->style()->background, style::qColor(lightStyle().highlight(Json("yellow"))));
  EXPECT_EQ(pieces[5]->style()->background, style::qColor(f.inlineCodeBackground));
  // The product is 13.8, compared with a tolerance because it is a floating-point value.
  EXPECT_NEAR(*pieces[5]->style()->fontSize, 0.92 * 15, 1e-9);
}

TEST(BlockDisplay, DecorationsCutRunsAndLabelOnce) {
  const RunList runs(testing::runs("abcdef|*ghij|@Ann"));
  const QColor red(255, 0, 0);
  const QColor green(0, 255, 0);
  // The text is abcdefghijAnn, with run borders at 6 and 10. The decorations add cuts at 2, 4, 5
  // and 8. The range 10 to 12 lies inside the reference, which stays one piece, so there is no cut
  // at 12.
  const auto shown = display(runs, {decoration(4, 8, red, u"term"), decoration(5, 6, green),
                                    decoration(10, 12, red), decoration(2, 2, green)});
  std::vector<std::u16string> texts;
  for (const SpanPtr& piece : shown->text->children())
    texts.push_back(piece->ownText());
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"ab", u"cd", u"e", u"f", u"gh", u"ij", u"Ann"}));
  const auto& pieces = shown->text->children();
  EXPECT_EQ(pieces[2]->semanticsLabel(), u"term");
  EXPECT_EQ(pieces[2]->style()->color, red);
  EXPECT_EQ(pieces[3]->style()->color, green);  // the later decoration wins
  EXPECT_EQ(pieces[3]->semanticsLabel(), std::nullopt);
  EXPECT_EQ(pieces[4]->semanticsLabel(), u"");  // read once, on the first piece
  EXPECT_EQ(pieces[4]->style()->fontWeight, 700);
  EXPECT_EQ(pieces[4]->style()->color, red);
  EXPECT_FALSE(pieces[6]->style()->background);  // the reference is left alone
  EXPECT_EQ(pieces[6]->style()->color, style::qColor(lightStyle().fields().referenceColor));
  EXPECT_EQ(pieces[0]->style(), pieces[1]->style());  // a zero-length cut changes no style
}

TEST(BlockDisplay, IsCachedPerRunsListAndInputs) {
  const RunList runs(Runs{textRun(u"same")});
  // The results are compared as pointers, so equality means the cached object itself came back and
  // not merely one with the same content.
  const auto first = display(runs);
  EXPECT_EQ(display(runs), first);
  EXPECT_EQ(display(RunList(runs)), first);  // a copy is the same list
  EXPECT_NE(display(runs, {}, 1), first);
  const auto decorated = display(runs, {decoration(0, 1, Qt::red)});
  EXPECT_NE(decorated, first);
  // The decorations are a newly built vector with the same values, so the cache has to match them
  // by value.
  EXPECT_EQ(display(runs, {decoration(0, 1, Qt::red)}), decorated);
  EXPECT_NE(display(RunList(Runs{textRun(u"same")})), decorated);  // an equal but new list
}

TEST(Style, GermanDateAndBytes) {
  // The parts are reordered as written, without padding, so 3 and 7 keep one digit. Input without
  // all three parts comes back unchanged.
  EXPECT_EQ(style::germanDate("2024-03-07"), "07.03.2024");
  EXPECT_EQ(style::germanDate("2024-3-7"), "7.3.2024");
  EXPECT_EQ(style::germanDate("2024-03"), "2024-03");
  // Units step by 1024: 1536 / 1024 is 1.5, written with a decimal comma, and 12 stays in bytes.
  EXPECT_EQ(style::formatBytes(1536, true), QStringLiteral("1,5 KB"));
  EXPECT_EQ(style::formatBytes(10240, false), QStringLiteral("10 KB"));
  EXPECT_EQ(style::formatBytes(12, true), QStringLiteral("12 B"));
}

}  // namespace
}  // namespace vardle::editor
