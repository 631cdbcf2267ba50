// Facets and saved search views through the real program: in the search
// section of a generated vault the type menu narrows the hits of a meeting
// note's title (decisions only: gone; meetings only: back), "Ansicht
// speichern" stores text and facet as a named view in the vault, and after
// the vault was opened again the saved views menu, and the view's entry in
// the sidebar, bring the same text, facet and hit back. The bar is photographed in German and
// English.

#include <gtest/gtest.h>
#include <QFileInfo>
#include <string>

#include "search_road_vault.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;

// A title that one indexed document of `type` alone carries (and no other
// document), free of the search syntax, and that document's id.
std::pair<std::string, std::string> uniqueTitleOfType(const QString& indexFile, const std::string& type) {
  vardle::search_index::SearchIndex index(indexFile.toStdString(), vardle::db::OpenMode::existing,
                                          vardle::search_index::SearchIndex::InCallingThread{});
  vardle::db::Statement pick = index.connection().prepare(
      "SELECT title, min(document_id), min(document_type) FROM indexed_documents WHERE length(title) > 3 "
      "AND instr(title, ':') = 0 AND instr(title, '\"') = 0 GROUP BY title_key HAVING count(*) = 1 "
      "AND min(document_type) = ? ORDER BY title LIMIT 1");
  pick.bind(1, type);
  EXPECT_TRUE(pick.step());
  return {pick.text(0), pick.text(1)};
}

// The live saved views of the vault on disk.
std::vector<Json> storedViews(const std::string& vault) {
  std::vector<Json> views;
  const auto graph = vardle::testkit::openGraph(vault);
  for (const std::string& id : graph->objectIds()) {
    const auto heads = graph->heads(id);
    if (heads.size() != 1) continue;
    const Json state = heads.front()->state();
    if (state["kind"] == Json("saved_view") && state["deletedAt"].isNull()) views.push_back(state);
  }
  return views;
}

TEST(SavedViewsRoadTest, ATypeFacetSavedAsAViewComesBackAfterReopening) {
  ProgramHome home;
  const ProgramHome::GeneratedHomeVault vault = home.rememberedGeneratedVault(
      "Wissen", {.documents = 60, .documentsPerSave = 60, .editSaves = 0, .maxBlocks = 6, .seed = 86});
  const QString indexFile = vault.stateFolder + "/search.sqlite";
  home.useUsualWindow();
  home.runScript("build", {"file " + indexFile, "gone index-busy", "quit"}, "de_DE.UTF-8");
  ASSERT_TRUE(QFileInfo::exists(indexFile));
  const auto [titleText, documentId] = uniqueTitleOfType(indexFile, "meeting");
  const QString title = QString::fromStdString(titleText);
  const QString meeting = QString::fromStdString("global-result-" + documentId + "-doc");
  const QString artefacts = ProgramHome::roadArtefacts();

  const QStringList saved = home.runScript(
      "save-view",
      {"activate", "wait sidebar", "gone index-busy", "click nav-entry-7", "wait global-search-facets",
       "wait saved-search-views=Ansichten (0)", "disabled saved-search-views", "disabled save-search-view",
       "focused global-search-query-editor", "type " + title, "wait " + meeting,
       // Decisions only: the meeting note goes; meetings only: it comes back.
       "click global-facet-type", "menu global-facet-type-decision", "gone m-menu",
       "wait global-facet-type=Typ (1)", "gone " + meeting, "click global-facet-type",
       "menu global-facet-type-decision", "gone m-menu", "wait global-facet-type=Typ",
       "click global-facet-type", "menu global-facet-type-meeting", "gone m-menu",
       "wait global-facet-type=Typ (1)", "wait " + meeting, "focused global-search-query-editor",
       "shot " + artefacts + "/search-facets-de.png", "click save-search-view", "wait saved-view-name",
       "click name-dialog-confirm", "wait saved-view-name", "type   Besprechungen  ",
       "click name-dialog-confirm", "gone saved-view-name", "wait saved-search-views=Ansichten (1)",
       "say saved", "quit"},
      "de_DE.UTF-8");
  ASSERT_TRUE(saved.contains("saved")) << saved.join('\n').toStdString();

  const std::vector<Json> views = storedViews(vault.folder);
  ASSERT_EQ(views.size(), 1U);
  const Json& data = views.front()["data"];
  EXPECT_EQ(data["name"], Json("Besprechungen"));
  const std::string query = data["query"].dump();
  EXPECT_NE(query.find("\"documentType\""), std::string::npos) << query;
  EXPECT_NE(query.find("\"meeting\""), std::string::npos) << query;
  EXPECT_EQ(query.find("\"decision\""), std::string::npos) << query;
  const QString id = QString::fromStdString(views.front()["id"].asString());

  // German through the bar's menu, English through the sidebar's entry of the view.
  for (const char* language : {"de", "en"}) {
    const bool german = QString(language) == "de";
    QStringList steps{"activate", "wait sidebar", "gone index-busy", "wait nav-entry-11@Besprechungen"};
    if (german)
      steps << "click nav-entry-7"
            << "wait global-search-facets"
            << "gone " + meeting << "click saved-search-views"
            << "menu saved-search-views-" + id << "gone m-menu";
    else
      steps << "click nav-entry-11";
    steps << (german ? "wait global-facet-type=Typ (1)" : "wait global-facet-type=Type (1)")
          << "wait " + meeting << "wait global-search-query-editor=" + title
          << "focused global-search-query-editor"
          << "shot " + artefacts + "/saved-view-applied-" + language + ".png"
          << "say applied"
          << "quit";
    const QStringList output =
        home.runScript(QString("apply-view-") + language, steps, german ? "de_DE.UTF-8" : "en_US.UTF-8");
    EXPECT_TRUE(output.contains("applied")) << language << ": " << output.join('\n').toStdString();
  }
}

}  // namespace
}  // namespace qavro::host
