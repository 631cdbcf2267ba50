// The terms section through the real program, whose index is built on
// opening: Strg+7 shows it; a tile selects a term, its recognised mention
// shows and opens its document at the block; "Bearbeiten" renames the term
// through its dialog and its alias gets a trigger of its own; the abbreviation the index proposes is
// dismissed, proposed again and adopted as a new term. The vault on disk is checked after the run; the
// section is photographed in German and English.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <string>

#include "program_home.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::host {
namespace terms_section_road {

using vardle::Json;
namespace kit = vardle::testkit;

const std::string kContent = kit::numberedId(1811), kPermit = kit::numberedId(1812);
const std::string kPlan = kit::numberedId(1821), kNotes = kit::numberedId(1822);
const std::string kPlanPara = kit::numberedId(1831), kNotesPara = kit::numberedId(1832);
const std::string kAlias = kit::numberedId(1841);

Json termNamed(const std::string& id, const std::string& name, Json aliases) {
  return kit::aggregateEnvelope(
      id, "term",
      Json::object({{"name", name},
                    {"description", "Inhalte pflegen"},
                    {"aliases", std::move(aliases)},
                    {"scope", Json::object({{"projectIds", Json::array({})}, {"topicIds", Json::array({})}})},
                    {"definitionDocumentId", nullptr}}));
}

Json noteWith(const std::string& id, const std::string& title, const std::string& blockId,
              const std::string& text) {
  Json data = kit::noteData(kit::idArray({blockId}), kit::blockMap({kit::paragraphBlock(blockId, text)}));
  data.mutableObject().set("title", title);
  data.mutableObject().set("documentType", "note");
  data.mutableObject().set("meeting", nullptr);
  return kit::aggregateEnvelope(id, "document", std::move(data));
}

std::vector<Json> liveStates(const std::string& vault) {
  std::vector<Json> states;
  const auto graph = kit::openGraph(vault);
  for (const std::string& id : graph->objectIds()) {
    const auto heads = graph->heads(id);
    if (heads.size() == 1) states.push_back(heads.front()->state());
  }
  return states;
}

std::optional<Json> liveOfKind(const std::string& vault, const std::string& kind,
                               const std::string& name = {}) {
  for (const Json& state : liveStates(vault))
    if (state["kind"] == Json(kind) && (name.empty() || state["data"]["name"] == Json(name))) return state;
  return std::nullopt;
}

// The dismissed suggestions stored in the workspace settings.
Json dismissedOnDisk(const std::string& vault) {
  const auto settings = liveOfKind(vault, "workspace_settings");
  if (!settings) return Json();
  const Json* extensions = settings->find("extensions");
  const Json* extension =
      extensions && extensions->isObject() ? extensions->find("qavro.termSuggestions") : nullptr;
  return extension ? (*extension)["dismissed"] : Json();
}

void runRoad(const QString& language, const QString& tag) {
  ProgramHome home;
  home.useUsualWindow();
  vardle::VaultWriter writer = home.rememberedVault("Begriffe");
  const std::string vault = writer.vaultDirectory();
  {
    const Json alias = Json::object({{"id", kAlias},
                                     {"text", "CM"},
                                     {"matchPolicy", "exact"},
                                     {"scope", nullptr},
                                     {"expansion", nullptr}});
    std::vector<Json> states{
        termNamed(kContent, "Content Management", Json::array({alias})),
        termNamed(kPermit, "Bauantrag", Json::array({})),
        noteWith(kPlan, "Projektplan", kPlanPara, "Wir nutzen CM für die Website."),
        noteWith(kNotes, "Notizen", kNotesPara,
                 "Dafür brauchen wir eine Application Programming Interface (API) und mehr."),
    };
    vardle::VaultWriter::ExpectedHeads heads;
    for (const Json& state : states)
      heads[state["id"].asString()] = {};
    writer.beginWrite().commitSnapshots(states, heads, "create_document");
  }
  const QString artefacts = ProgramHome::roadArtefacts();
  const QString content = QString::fromStdString(kContent);
  const QString mention = QString::fromStdString("term-mention-" + kPlanPara + "-11-CM");
  const QStringList output = home.runScript(
      "terms-" + tag,
      {"activate", "wait sidebar", "key Ctrl+7", "wait term-view", "wait term-count=2",
       // The first term by name is shown; Content Management's tile shows it.
       "wait term-detail-name=Bauantrag", "click term-" + content, "wait term-detail-name=Content Management",
       "wait term-expansion-" + QString::fromStdString(kAlias), "gone index-busy", "wait " + mention,
       "shot " + artefacts + "/terms-term-" + tag + ".png", "say mention",
       // The passage opens the plan.
       "click occurrence-open-" + mention, "gone term-view", "wait document-title=Projektplan", "say opened",
       // Back in the section, the term is renamed through its dialog.
       "key Ctrl+7", "wait term-detail-name=Content Management", "click term-edit", "wait entity-name",
       "click entity-name", "key Ctrl+A", "type Content Management System", "click entity-save",
       "gone entity-save", "wait term-detail-name=Content Management System", "say renamed",
       // The alias gets a trigger of its own.
       "click term-expansion-" + QString::fromStdString(kAlias), "wait term-expansion-trigger",
       "shot " + artefacts + "/terms-alias-" + tag + ".png", "click term-expansion-trigger", "key Ctrl+A",
       "type ;crm", "click alias-expansion-save", "gone alias-expansion-save", "say aliased",
       // The suggestion: dismissed, listed, proposed again, adopted.
       "click term-suggestions-entry", "wait term-suggestion-API",
       "shot " + artefacts + "/terms-suggestions-" + tag + ".png", "click term-suggestion-dismiss-API",
       "gone term-suggestion-API", "wait term-suggestions-dismissed-toggle",
       "click term-suggestions-dismissed-toggle", "wait term-suggestion-dismissed-API",
       "shot " + artefacts + "/terms-dismissed-" + tag + ".png", "say dismissed",
       "click term-suggestion-restore-API", "gone term-suggestion-dismissed-API",
       "wait term-suggestion-adopt-API", "click term-suggestion-adopt-API", "wait entity-name",
       "click entity-save", "gone entity-save", "wait term-detail-name=Application Programming Interface",
       "shot " + artefacts + "/terms-adopted-" + tag + ".png", "say adopted", "quit"},
      language);
  for (const char* said : {"mention", "opened", "renamed", "aliased", "dismissed", "adopted"})
    EXPECT_TRUE(output.contains(said)) << said << ": " << output.join('\n').toStdString();

  // On disk: the renamed term, the adopted one with its alias, and the
  // settings' dismissed list written twice (dismissed, then restored).
  const auto renamed = liveOfKind(vault, "term", "Content Management System");
  ASSERT_TRUE(renamed);
  EXPECT_EQ((*renamed)["id"], Json(kContent));
  EXPECT_EQ((*renamed)["data"]["aliases"][0]["text"], Json("CM"));
  EXPECT_EQ((*renamed)["data"]["aliases"][0]["expansion"]["trigger"], Json(";crm"));
  EXPECT_EQ((*renamed)["data"]["aliases"][0]["expansion"]["enabled"], Json(true));
  const auto adopted = liveOfKind(vault, "term", "Application Programming Interface");
  ASSERT_TRUE(adopted);
  ASSERT_EQ((*adopted)["data"]["aliases"].size(), 1u);
  EXPECT_EQ((*adopted)["data"]["aliases"][0]["text"], Json("API"));
  EXPECT_EQ(dismissedOnDisk(vault), Json::array({}));
}

TEST(TermsSectionRoadTest, ShowsTermsMentionsAndSuggestionsInGerman) { runRoad("de_DE.UTF-8", "de"); }

TEST(TermsSectionRoadTest, ShowsTermsMentionsAndSuggestionsInEnglish) { runRoad("en_US.UTF-8", "en"); }

}  // namespace terms_section_road
}  // namespace qavro::host
