/*
 * Checks the lines around a document's header: which documents it derives from, where else it is
 * filed, and the links and chips that show this. The tests of the selecting functions build a
 * small history with trashed and forked entries, take a graph from it and compare the chosen ids.
 * The widget tests pass ids straight to the line builders and click the resulting buttons, with
 * callbacks that record what was opened.
 */
#include "desktop_workflow/document_header.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>

#include "desktop_ui/toggles.h"
#include "vardle_domain/json_reader.h"
#include "workflow_graphs.h"

namespace qavro::workflow {
namespace {

using test::document;
using test::entity;
using test::GraphBuilder;
using vardle::Json;

// The defaults describe a relation that can count as an origin, so each call below spells out just
// the part that should rule it out.
Json relationTo(const std::string& target, const char* kind = "derived_from",
                const char* targetKind = "document") {
  return Json::object({{"kind", kind}, {"targetId", target}, {"targetKind", targetKind}});
}

TEST(DocumentHeaderOrigins, OnlySingleHeadedDocumentsThatAreDerivedFrom) {
  GraphBuilder history;
  history.put(document("origin", Json::object({{"title", "Quelle"}})));
  Json trashed = document("trashed", Json::object({{"title", "Weg"}}));
  trashed.mutableObject().set("deletedAt", Json("2025-01-01T00:00:00Z"));
  history.put(trashed);
  history.put(document("conflicted", Json::object({{"title", "A"}})));
  history.fork(document("conflicted", Json::object({{"title", "B"}})));
  history.put(entity("project", "project", "Projekt"));
  const auto graph = history.graph();
  // Two of the eight entries remain. A trashed origin is kept, but the forked one is not. The
  // others fall out for a project as target kind, for claiming a document where the id belongs to
  // a project, for another relation kind, for not being an object, and for an id the graph doesn't
  // hold.
  const Json data = Json::object(
      {{"relations", Json::array({relationTo("origin"), relationTo("trashed"), relationTo("conflicted"),
                                  relationTo("project", "derived_from", "project"), relationTo("project"),
                                  relationTo("origin", "related"), Json("kaputt"), relationTo("unknown")})}});
  EXPECT_EQ(documentOrigins(data, *graph), (std::vector<std::string>{"origin", "trashed"}));
  // Relations that are not a list, and data that is not an object, count as having no origins.
  EXPECT_TRUE(documentOrigins(Json::object({{"relations", Json("nein")}}), *graph).empty());
  EXPECT_TRUE(documentOrigins(Json("keine Daten"), *graph).empty());
}

TEST(DocumentHeaderAlsoIn, LeavesOutTheBreadcrumbTrashedAndConflictedEntities) {
  GraphBuilder history;
  history.put(entity("p", "project", "P"));
  history.put(entity("q", "project", "Q"));
  Json gone = entity("gone", "project", "Weg");
  gone.mutableObject().set("deletedAt", Json("2025-01-01T00:00:00Z"));
  history.put(gone);
  history.put(entity("split", "project", "A"));
  history.fork(entity("split", "project", "B"));
  history.put(entity("t", "topic", "T"));
  const auto graph = history.graph();
  const Json data = vardle::json_reader::parse(
      R"({"primaryProjectId":"p","projectIds":["p","q","gone","split",5],"topicIds":["t"]})");
  // The last argument holds the ids the breadcrumb already shows, which removes "p". Unlike the
  // origins above, a trashed entity is dropped here, as are the forked one and the number 5.
  // Projects come before topics, and the flag tells them apart.
  const std::vector<AlsoInEntry> entries = alsoInEntries(data, *graph, {"p"});
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].id, "q");
  EXPECT_TRUE(entries[0].project);
  EXPECT_EQ(entries[1].id, "t");
  EXPECT_FALSE(entries[1].project);
  // Filed only under its primary project: no chips.
  EXPECT_TRUE(alsoInEntries(vardle::json_reader::parse(R"({"projectIds":["p"]})"), *graph, {"p"}).empty());
}

// The callbacks hold `opened` by reference, so it must outlive any widget that can still be
// clicked. The "doc " and "entity " prefixes show which of the two callbacks a click reached.
HeaderLineActions headerActions(std::vector<std::string>& opened, bool busy = false) {
  HeaderLineActions actions;
  actions.title = [](const std::string& id) { return "Titel " + id; };
  actions.name = [](const std::string& id) { return "<i>" + id + "</i>"; };
  actions.openDocument = [&opened](const std::string& id) { opened.push_back("doc " + id); };
  actions.openEntity = [&opened](const std::string& id) { opened.push_back("entity " + id); };
  actions.busy = busy;
  return actions;
}

TEST(DocumentHeaderLines, TwelveChildrenShowTheCountAndEightButtons) {
  QWidget window;
  std::vector<std::string> opened;
  std::vector<std::string> children;
  for (int i = 0; i < 12; ++i)
    children.push_back("c" + std::to_string(i));
  // The label counts all 12 children, but buttons exist just for the first eight, c0 to c7.
  QWidget* line = hierarchyLine({"o"}, children, headerActions(opened), &window);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->findChildren<QAbstractButton*>(QRegularExpression("^document-child-link-")).size(), 8);
  ASSERT_NE(line->findChild<QAbstractButton*>("document-child-link-c7"), nullptr);
  EXPECT_EQ(line->findChild<QAbstractButton*>("document-child-link-c8"), nullptr);
  bool counted = false;
  for (QLabel* label : line->findChildren<QLabel*>())
    counted = counted || label->text() == "Unterdokumente (12)";
  EXPECT_TRUE(counted);
  line->findChild<QAbstractButton*>("document-origin-link-o")->click();
  EXPECT_EQ(opened, std::vector<std::string>{"doc o"});
  // With neither origins nor children no widget is made, so callers must expect null. While busy
  // the button is still there but disabled.
  EXPECT_EQ(hierarchyLine({}, {}, headerActions(opened), &window), nullptr);
  QWidget* busy = hierarchyLine({}, {"c"}, headerActions(opened, true), &window);
  EXPECT_FALSE(busy->findChild<QAbstractButton*>("document-child-link-c")->isEnabled());
}

TEST(DocumentHeaderLines, ChipsOpenTheirEntityUnlessAnOperationRuns) {
  QWidget window;
  std::vector<std::string> opened;
  QWidget* line = alsoInLine({{"t", false}}, headerActions(opened), &window);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->objectName(), "document-also-in");
  auto* chip = line->findChild<ui::MChip*>("metadata-chip-t");
  ASSERT_NE(chip, nullptr);
  chip->click();
  EXPECT_EQ(opened, std::vector<std::string>{"entity t"});
  QWidget* busy = alsoInLine({{"t", false}}, headerActions(opened, true), &window);
  // The chip still exists while busy, but clicking it must add nothing: the size stays at the one
  // entry from the first click.
  busy->findChild<ui::MChip*>("metadata-chip-t")->click();
  EXPECT_EQ(opened.size(), 1U);
  EXPECT_EQ(alsoInLine({}, headerActions(opened), &window), nullptr);
}

}  // namespace
}  // namespace qavro::workflow
