// The global search's commands through the palette of the real program,
// keys only: "Suche filtern…" switches the meeting type on through its two
// pickers, the literal switch turns on (its row then offers the way back),
// and "Suche als Ansicht speichern…" stores the view under a name in the
// vault; after the vault was opened again, "Gespeicherte Ansicht öffnen…"
// picks it and brings the facet back (in English).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search_road_vault.h"

namespace qavro::host {
namespace {

using vardle::Json;

// The palette opened, `query` typed and the row of `id` run with Return.
QStringList paletteRuns(const QString& query, const QString& id) {
  return {"key Ctrl+Shift+P",   "wait command-query", "type " + query,
          "wait command-" + id, "key Return",         "gone command-query"};
}

TEST(SearchCommandsRoadTest, AFilterAndTheLiteralSwitchSavedAsAViewOpenAgainFromThePalette) {
  ProgramHome home;
  const std::string vault = home.rememberedVault("Wissen").vaultDirectory();
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();

  QStringList steps{"activate", "wait sidebar", "gone index-busy"};
  steps << paletteRuns("suche filtern", "search.filter")
        << QStringList{"wait pick-query", "type typ", "wait pick-0@Typ", "gone pick-1", "key Return",
                       // The value picker follows; the meeting type switches on.
                       "wait pick-3@Entscheidung", "type meeting", "wait pick-0@Meeting", "gone pick-1",
                       "shot " + artefacts + "/search-command-values-de.png", "key Return", "gone pick-query",
                       "wait global-facet-type=Typ (1)"}
        << paletteRuns("nur wörtliche", "search.toggleLiteral")
        << QStringList{"key Ctrl+Shift+P",
                       "wait command-query",
                       "type search.toggleLiteral",
                       "wait command-search.toggleLiteral@Suche: auch Begriffe und Aliasse finden",
                       "key Escape",
                       "gone command-query"}
        << paletteRuns("als ansicht speichern", "search.saveView")
        << QStringList{"wait saved-view-name",
                       "type Meetings wörtlich",
                       "click name-dialog-confirm",
                       "gone saved-view-name",
                       "wait saved-search-views=Ansichten (1)",
                       "say saved",
                       "quit"};
  const QStringList saved = home.runScript("save", steps, "de_DE.UTF-8");
  ASSERT_TRUE(saved.contains("saved")) << saved.join('\n').toStdString();

  const std::vector<Json> views = liveSavedViews(vault);
  ASSERT_EQ(views.size(), 1U);
  const Json& data = views.front()["data"];
  EXPECT_EQ(data["name"], Json("Meetings wörtlich"));
  const std::string query = data["query"].dump();
  EXPECT_NE(query.find("\"meeting\""), std::string::npos) << query;

  QStringList reopen{"activate", "wait sidebar", "gone index-busy"};
  reopen << paletteRuns("search.openView", "search.openView")
         << QStringList{"wait pick-query",
                        "wait pick-0@Meetings wörtlich",
                        "gone pick-1",
                        "shot " + artefacts + "/search-command-open-view-en.png",
                        "key Return",
                        "gone pick-query",
                        "wait global-facet-type=Type (1)",
                        "say applied",
                        "quit"};
  const QStringList applied = home.runScript("open", reopen, "en_US.UTF-8");
  EXPECT_TRUE(applied.contains("applied")) << applied.join('\n').toStdString();
}

}  // namespace
}  // namespace qavro::host
