/*
 * Checks the lookups that turn stored entity data into tints, icons, words, titles and places, and
 * also the standard buttons and the motion duration. The first tests pass hand-made JSON and
 * lists, while the vault test commits generated records to a temporary vault and asks its graph.
 * That test is one sequence: its lookups depend on the commits before them, and it ends with the
 * document in conflict.
 */
#include "desktop_ui/view_helpers.h"

#include <gtest/gtest.h>

#include "desktop_ui/buttons.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::ui {
namespace {

using vardle::Json;

Json dataWith(std::initializer_list<std::pair<std::string_view, Json>> members) {
  return Json(vardle::JsonObject(members));
}

TEST(ViewHelpers, TintsIconsAndWordsOfEntities) {
  struct TintCase {
    const char* token;
    std::optional<QColor> colour;
  };
  // A token outside the palette and an empty one both give no tint, as does a missing member
  // further down.
  const TintCase tints[] = {
      {"blue", QColor(0x5B7FFF)}, {"green", QColor(0x2E9D6A)},  {"amber", QColor(0xC98A00)},
      {"red", QColor(0xD04343)},  {"purple", QColor(0x8A5CF5)}, {"orange", std::nullopt},
      {"", std::nullopt}};
  for (const TintCase& c : tints) {
    EXPECT_EQ(entityTintFor(dataWith({{"colorToken", Json(c.token)}})), c.colour) << c.token;
  }
  EXPECT_EQ(entityTintFor(dataWith({})), std::nullopt);
  EXPECT_EQ(entityTintOf(nullptr, "p1"), std::nullopt);

  // An id outside the catalogue gives the kind's icon.
  EXPECT_EQ(entityIconFor(dataWith({{"iconId", Json("m:no_such_icon")}}), false).name, "grid_view");
  // The flag picks the fallback for an unknown icon, `folder` when true and `grid_view` when
  // false; an `m:` name that the catalogue knows is used without the prefix.
  EXPECT_EQ(entityIconFor(dataWith({{"iconId", Json("m:no_such_icon")}}), true).name, "folder");
  EXPECT_EQ(entityIconFor(dataWith({{"iconId", Json("star")}}), true).name, "star_outline");
  EXPECT_EQ(entityIconFor(dataWith({{"iconId", Json("m:rocket_launch")}}), false).name, "rocket_launch");

  EXPECT_EQ(entityWord("star"), "Stern");
  EXPECT_EQ(entityWord("green"), "Grün");
  EXPECT_EQ(entityWord("rocket"), "rocket");
}

TEST(ViewHelpers, PlacesLabelsAndCase) {
  const auto accepts = [](std::set<std::string> allowed) {
    // The set is captured by value, because the returned predicate outlives the parameter
    // `allowed`.
    return [allowed](const std::string& id) { return allowed.contains(id); };
  };
  const std::vector<std::string> projects{"p1", "p2", "p3"};
  const std::vector<std::string> topics{"t1", "t2"};
  EXPECT_EQ(documentPlace("p1", projects, topics, accepts({"p1", "p2"})), "p1");
  // The order of `projects` decides, not that of the accepted ids: p1 is refused, so p2 is taken
  // before p3. Topics come into play when no project is accepted, which is why t2 wins below.
  EXPECT_EQ(documentPlace("p1", projects, topics, accepts({"p3", "p2"})), "p2");
  EXPECT_EQ(documentPlace("p1", projects, topics, accepts({"t2"})), "t2");
  EXPECT_EQ(documentPlace(std::nullopt, {}, {}, accepts({"p1"})), std::nullopt);

  const auto& labels = documentTypeLabels();
  EXPECT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels.at("decision"), "Entscheidung");
  EXPECT_EQ(&documentTypeLabels(), &labels);

  EXPECT_EQ(cap(""), "");
  // The upper case of ß is two letters, so the result is one character longer than the input; the
  // second ß stays because only the first character changes.
  EXPECT_EQ(cap(QString::fromUtf8("ßtraße")), QString::fromUtf8("SStraße"));
  EXPECT_EQ(cap("ablage"), "Ablage");
}

TEST(ViewHelpers, LookupsInARealVault) {
  vardle::testkit::TemporaryVault vault;
  auto project = vardle::testkit::aggregate("project", 11);
  Json data = project["data"];
  data.mutableObject().set("colorToken", Json("green"));
  data.mutableObject().set("iconId", Json("m:rocket_launch"));
  project.mutableObject().set("data", data);
  const std::string projectId = project["id"].asString();
  // A topic without a tint whose icon id names no icon.
  auto topic = vardle::testkit::aggregate("topic", 12);
  Json topicData = topic["data"];
  topicData.mutableObject().set("colorToken", Json());
  topicData.mutableObject().set("iconId", Json("book"));
  topic.mutableObject().set("data", topicData);
  const std::string topicId = topic["id"].asString();
  auto document = vardle::testkit::documentState(2, 13);
  Json docData = document["data"];
  docData.mutableObject().set("title", Json("Nur im Thema"));
  // With no projects and a null primary project, the topic is the one place the document can have.
  docData.mutableObject().set("projectIds", Json(vardle::JsonArray{}));
  docData.mutableObject().set("primaryProjectId", Json());
  docData.mutableObject().set("topicIds", Json(vardle::JsonArray{Json(topicId)}));
  document.mutableObject().set("data", docData);
  const std::string documentId = document["id"].asString();
  auto person = vardle::testkit::aggregate("person", 14);
  std::vector<Json> created{project, topic, document, person};
  // The empty base lists mean that these records replace no earlier revision; the second commit
  // names the one it builds on.
  vault.writer.beginWrite().commitSnapshots(
      created, {{projectId, {}}, {topicId, {}}, {documentId, {}}, {person["id"].asString(), {}}},
      "edit_document");
  // A second head of the document makes it a conflict.
  auto graph = vault.graph();
  // Read before the second commit and kept, because both that commit and the recovery branch build
  // on this revision.
  const std::string base = graph->heads(documentId).front()->revisionHash();
  Json renamed = graph->heads(documentId).front()->state();
  docData.mutableObject().set("title", Json("Erste"));
  renamed.mutableObject().set("data", docData);
  std::vector<Json> edited{renamed};
  vault.writer.beginWrite().commitSnapshots(edited, {{documentId, {base}}}, "edit_document");
  graph = vault.graph();

  EXPECT_EQ(entityTintOf(graph.get(), projectId), QColor(0x2E9D6A));
  EXPECT_EQ(entityTintOf(graph.get(), topicId), std::nullopt);
  EXPECT_EQ(entityTintOf(graph.get(), std::nullopt), std::nullopt);
  ASSERT_TRUE(entityIconOf(graph.get(), projectId));
  EXPECT_EQ(entityIconOf(graph.get(), projectId)->name, "rocket_launch");
  // Unlike entityIconFor, this lookup has no fallback icon: an id that names no icon gives none.
  EXPECT_EQ(entityIconOf(graph.get(), topicId), std::nullopt);
  EXPECT_EQ(documentPlaceOf(graph.get(), documentId), topicId);
  EXPECT_EQ(documentPlaceOf(graph.get(), person["id"].asString()), std::nullopt);
  EXPECT_EQ(documentPlaceOf(nullptr, documentId), std::nullopt);
  EXPECT_EQ(titleFromSummary(*graph, documentId), "Erste");
  EXPECT_EQ(documentDisplayTitle(graph.get(), documentId), "Erste");
  EXPECT_EQ(documentDisplayTitle(nullptr, documentId), "Dokument nicht verfügbar");
  EXPECT_EQ(documentDisplayTitle(graph.get(), "unknown"), "Dokument nicht verfügbar");

  // Publishes the first state again on `base`, which the commit titled Erste already replaced.
  // Neither revision follows the other, so both stay heads.
  vault.writer.beginWrite().publishRecoveryBranch(document, {base});
  graph = vault.graph();
  ASSERT_EQ(graph->heads(documentId).size(), 2u);
  EXPECT_EQ(titleFromSummary(*graph, documentId), "") << "a conflict without an attached summary";
  EXPECT_EQ(documentDisplayTitle(graph.get(), documentId), "Dokument nicht verfügbar");
  // Both heads name the same topic, yet a document in conflict gets no place.
  EXPECT_EQ(documentPlaceOf(graph.get(), documentId), std::nullopt);
}

class MotionTest : public testing::UiTest {};

TEST_F(MotionTest, StandardButtonsAreDisabledWithoutAnAction) {
  int runs = 0;
  MButton* primary = platformButton(
      "Speichern", [&] { ++runs; }, true, &window());
  // An empty action is what disables a button here; the two disabled ones are not clicked, so
  // `runs` ends at one for each of the others.
  MButton* idle = platformButton("Später", {}, false, &window());
  MIconButton* action = brandAction(
      MIcon::outlined("share"), "Teilen", [&] { ++runs; }, "share-action", &window());
  MIconButton* none = brandAction(MIcon::outlined("share"), "Teilen", {}, {}, &window());
  showWindow();
  EXPECT_EQ(primary->kind(), MButtonKind::primary);
  EXPECT_EQ(idle->kind(), MButtonKind::secondary);
  EXPECT_FALSE(idle->isEnabled());
  EXPECT_FALSE(none->isEnabled());
  EXPECT_EQ(byKey("share-action"), action);
  const MIconButton plain(MIcon::outlined("share"), "Teilen");
  EXPECT_EQ(action->sizeHint(), plain.sizeHint() + QSize(2, 2)) << "a 32 px face, 2 px over the default";
  click(primary);
  click(action);
  EXPECT_EQ(runs, 2);
}

TEST_F(MotionTest, ReducedMotionHasNoDuration) {
  EXPECT_EQ(motionDuration(&window()), std::chrono::milliseconds(160));
  // The duration is asked for again after the change, since it depends on the appearance at the
  // time of the call.
  useAppearance({.reducedMotion = true});
  EXPECT_EQ(motionDuration(&window()), std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace qavro::ui
