// Facets and saved search views through the real program: in the search
// section of a generated vault the type menu narrows the hits of a meeting
// note's title (decisions only: gone; meetings only: back), "Ansicht
// speichern" stores text and facet as a named view in the vault, and after
// the vault was opened again the saved views menu, and the view's entry in
// the sidebar, bring the same text, facet and hit back. The bar is photographed in German and
// English.

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>

#include "search_road_vault.h"
#include "vardle_domain/iso8601.h"
#include "vardle_testkit/domain_builders.h"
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

  const std::vector<Json> views = liveSavedViews(vault.folder);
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

namespace qavro::host {
namespace {

namespace tk = vardle::testkit;
using vardle::VaultWriter;

const std::string kConflicted = tk::numberedId(861);
const std::string kUnsupported = tk::numberedId(862);
const std::string kGoneProject = tk::numberedId(863);
const std::string kDeletable = tk::numberedId(864);

Json storedView(const std::string& id, const std::string& name, Json query) {
  return tk::aggregateEnvelope(id, "saved_view",
                               Json::object({{"name", name},
                                             {"query", std::move(query)},
                                             {"sort", Json::array()},
                                             {"columns", Json::array()}}));
}

Json viewQuery(Json children) { return Json::object({{"kind", "all"}, {"children", std::move(children)}}); }

Json viewFilter(const std::string& field, const std::string& op, Json value) {
  return Json::object({{"kind", "filter"}, {"field", field}, {"operator", op}, {"value", std::move(value)}});
}

// Saved views as other replicas leave them: one edited on two replicas (two
// heads, so not listed), one whose task statuses are numbers, one naming a
// project the vault does not hold, and a plain one to delete.
void writeForeignViews(vardle::VaultWriter& writer) {
  const Json tag = viewFilter("tag", "in", Json::array({Json("review")}));
  std::vector<Json> states{
      storedView(kConflicted, "Zwei Köpfe", viewQuery(Json::array({tag}))),
      storedView(kUnsupported, "Zahlen",
                 viewQuery(Json::array(
                     {viewFilter("task", "contains", Json::object({{"status", Json::array({Json(3)})}}))}))),
      storedView(
          kGoneProject, "Altes Projekt",
          viewQuery(Json::array({Json::object(
              {{"kind", "any"},
               {"children", Json::array({viewFilter("projectId", "eq", Json(tk::numberedId(899)))})}})}))),
      storedView(kDeletable, "Weg damit", viewQuery(Json::array({tag}))),
  };
  writer.beginWrite().commitSnapshots(states, {}, "create_saved_view");
  // A second replica renames the first view while this one's rename is
  // staged: both land on the same base.
  const auto head = tk::openGraph(writer.vaultDirectory())->heads(kConflicted).front();
  auto renamed = [&](const char* name) {
    Json state = head->state();
    state.mutableObject().set("data", storedView(kConflicted, name, viewQuery(Json::array({tag})))["data"]);
    return std::vector<Json>{state};
  };
  const VaultWriter::ExpectedHeads base{{kConflicted, {head->revisionHash()}}};
  bool fired = false;
  VaultWriter::Sources sources = tk::realSources();
  sources.afterWriteStep = [&](std::string_view step) {
    if (step != "staged" || fired) return;
    fired = true;
    std::vector<Json> mine = renamed("Zwei Köpfe B");
    writer.beginWrite().commitSnapshots(mine, base, "create_saved_view");
  };
  QTemporaryDir otherLocal;
  VaultWriter other = VaultWriter::open(writer.vaultDirectory(), otherLocal.path().toStdString(), sources);
  std::vector<Json> theirs = renamed("Zwei Köpfe A");
  other.beginWrite().commitSnapshots(theirs, base, "create_saved_view");
}

TEST(SavedViewsRoadTest, ForeignViewsThatCannotBeShownAreRefusedAndDeletingAsksFirst) {
  ProgramHome home;
  vardle::VaultWriter writer = home.rememberedVault("Ansichten");
  writeForeignViews(writer);
  ASSERT_EQ(tk::openGraph(writer.vaultDirectory())->heads(kConflicted).size(), 2U);
  auto choose = [](const std::string& value) {
    return QStringList{"click saved-search-views", "menu saved-search-views-" + QString::fromStdString(value),
                       "gone m-menu"};
  };
  // The view in conflict is not listed; the other three are.
  QStringList steps{"activate", "wait sidebar", "click nav-entry-7", "wait saved-search-views=Ansichten (3)"};
  steps << choose(kUnsupported) << "status Diese Suchansicht verwendet noch nicht unterstützte Filter."
        << choose(kGoneProject) << "status Suchansicht verweist auf ein nicht verfügbares Projekt oder Thema."
        << "gone global-facets-clear" << choose("delete:" + kDeletable) << "wait saved-view-delete-confirm"
        << "shot " + ProgramHome::roadArtefacts() + "/delete-saved-view-de.png"
        << "click saved-view-delete-confirm"
        << "gone saved-view-delete-confirm"
        << "wait saved-search-views=Ansichten (2)"
        << "say deleted"
        << "click global-search-syntax-help"
        << "wait search-syntax-text@typ:meeting,notiz · tag:review"
        << "click search-syntax-close"
        << "gone search-syntax-text"
        << "say syntax"
        << "quit";
  const QStringList output = home.runScript("foreign-views", steps, "de_DE.UTF-8");
  EXPECT_TRUE(output.contains("deleted")) << output.join('\n').toStdString();
  EXPECT_TRUE(output.contains("syntax")) << output.join('\n').toStdString();
  const auto graph = tk::openGraph(writer.vaultDirectory());
  // The conflicted view was left as it was; the other one is deleted on its head.
  EXPECT_EQ(graph->heads(kConflicted).size(), 2U);
  for (const auto& head : graph->heads(kConflicted))
    EXPECT_TRUE(head->state()["deletedAt"].isNull());
  const auto deleted = graph->heads(kDeletable);
  ASSERT_EQ(deleted.size(), 1U);
  EXPECT_TRUE(deleted.front()->state()["deletedAt"].isString());
  EXPECT_TRUE(vardle::iso8601::isStrictDateTime(deleted.front()->state()["deletedAt"].asString()));
  EXPECT_EQ(deleted.front()->state()["data"]["name"], Json("Weg damit"));
  EXPECT_EQ(graph->heads(kUnsupported).front()->state()["deletedAt"], Json());
}

}  // namespace
}  // namespace qavro::host
