#include "desktop_web_cards/web_card_display.h"

#include <gtest/gtest.h>

#include "desktop_i18n/l10n.h"
#include "desktop_web_cards/web_card_excerpt.h"

namespace qavro::web_cards {
namespace {

using vardle::Json;

const std::string kShownHash(64, 'a');

Json shownCard(const char* title, bool withVersion) {
  Json snapshots = Json::array();
  if (withVersion)
    snapshots.mutableArray().push_back(Json::object(
        {{"id", Json("v1")},
         {"capturedAt", Json("2026-03-01T09:30:00.000Z")},
         {"asset",
          Json::object(
              {{"hash", Json(kShownHash)}, {"length", Json(10)}, {"name", Json("snapshot.json")}})}}));
  return Json::object({{"url", Json("https://Example.org/a#teil")},
                       {"title", Json(title)},
                       {"snapshots", std::move(snapshots)},
                       {"current", withVersion ? Json("v1") : Json()}});
}

TEST(WebCardDisplay, TitleSourceLabelAndExcerptFollowTheCardsState) {
  const std::string saved = webCardSavedLabel("2026-03-01T09:30:00.000Z");
  const WebCardExcerptCache::Key key{kShownHash, "https://Example.org/a#teil"};
  vardle::editor::EmbedLine line;
  line.text = "Erste Zeile";

  WebCardExcerptCache empty;
  empty.useRoot("/vault");
  WebCardExcerptCache reading = empty;
  reading.startRead(key);
  WebCardExcerptCache stored = empty;
  stored.store("/vault", key, WebCardExcerptCache::Lines{line});
  WebCardExcerptCache failed = empty;
  failed.store("/vault", key, std::nullopt);

  const struct {
    const char* name;
    Json attrs;
    bool capturing;
    const WebCardExcerptCache& cache;
    std::string title, label;
    std::optional<std::string> excerpt;
    std::size_t lines;
    bool read;
  } cases[] = {
      {"new card", shownCard("example.org", false), false, empty, "example.org",
       "example.org · " + l10n::tr("Noch nicht gespeichert"), std::nullopt, 0, false},
      {"empty title", shownCard("", false), false, empty, "example.org",
       "example.org · " + l10n::tr("Noch nicht gespeichert"), std::nullopt, 0, false},
      {"saving", shownCard("Artikel", true), true, stored, "Artikel",
       "example.org · " + l10n::tr("Wird gespeichert…"), std::nullopt, 0, false},
      {"not read yet", shownCard("Artikel", true), false, empty, "Artikel", "example.org · " + saved,
       l10n::tr("Wird geladen…"), 0, true},
      {"being read", shownCard("Artikel", true), false, reading, "Artikel", "example.org · " + saved,
       l10n::tr("Wird geladen…"), 0, false},
      {"read", shownCard("Artikel", true), false, stored, "Artikel", "example.org · " + saved, std::nullopt,
       1, false},
      {"read failed", shownCard("Artikel", true), false, failed, "Artikel",
       "example.org · " + saved + " · " + l10n::tr("Kopie fehlt oder ist beschädigt"), std::nullopt, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WebCardShown shown = webCardDisplay(c.attrs, c.capturing, c.cache);
    EXPECT_EQ(shown.display.title, c.title);
    EXPECT_EQ(shown.display.sourceLabel, c.label);
    EXPECT_EQ(shown.display.excerpt, c.excerpt);
    EXPECT_EQ(shown.display.lines.size(), c.lines);
    EXPECT_TRUE(shown.display.available);
    ASSERT_EQ(shown.read.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(shown.read->key, key);
      EXPECT_EQ(shown.read->asset["hash"], Json(kShownHash));
    }
  }
}

TEST(WebCardDisplay, AttributesOfTheWrongKindShowTheAddressAsItIs) {
  WebCardExcerptCache cache;
  const WebCardShown shown = webCardDisplay(
      Json::object(
          {{"url", Json(7)}, {"title", Json::array()}, {"snapshots", Json("x")}, {"current", Json(1)}}),
      false, cache);
  EXPECT_EQ(shown.display.title, "");
  EXPECT_EQ(shown.display.sourceLabel, " · " + l10n::tr("Noch nicht gespeichert"));
  EXPECT_FALSE(shown.read);
}

}  // namespace
}  // namespace qavro::web_cards
