/*
 * Checks how a document's JSON and its counted facts turn into the texts a reader sees: detail
 * sections, outline rows and the widgets built from them. The first tests call plain functions: a
 * JSON document, optional facts and a set of naming callbacks go in, and the resulting sections
 * are searched by title or row key. The cache tests pass a counting function and read from its
 * result whether the facts were computed again. The last tests build Qt widgets, find them by
 * object name, click them and refresh them in place, so a QApplication has to exist before they
 * run.
 */
#include "desktop_workflow/document_details.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "desktop_document_area/info_panel.h"
#include "desktop_i18n/date_format.h"
#include "desktop_ui/list.h"
#include "desktop_workflow/info_panel_bodies.h"
#include "vardle_domain/json_reader.h"
#include "vardle_editor_core/operations.h"

namespace qavro::workflow {
namespace {

using document_facts::DocumentFacts;
using vardle::Json;
using vardle::editor::EditorDocument;

// `data` is spliced in as raw JSON, so it must be a complete JSON value such as `{}`. `createdAt`
// lands between quotes without escaping and therefore must not hold quotes or backslashes.
Json detailsDocument(const std::string& data, const std::string& createdAt = "2025-01-02T10:00:00Z") {
  return vardle::json_reader::parse(R"({"id":"doc","createdAt":")" + createdAt +
                                    R"(","updatedAt":"2025-01-03T10:00:00Z","data":)" + data + "}");
}

// Each naming callback adds its own prefix, so an expected text such as "T:up" shows which
// callback ran and with which id. `stamp` uses the real formatter instead, because one test
// depends on how it treats text it can't parse. Children, superseding documents and `openDocument`
// stay at their defaults; tests that need them set them afterwards.
DetailsInputs detailsInputs(Json document, std::optional<DocumentFacts> facts) {
  DetailsInputs in;
  in.document = std::move(document);
  in.facts = std::move(facts);
  in.name = [](const std::string& id) { return "N:" + id; };
  in.title = [](const std::string& id) { return "T:" + id; };
  in.typeLabel = [](const std::string& type) { return "Typ " + type; };
  in.stamp = [](const std::string& text) { return i18n::formatInstant(text); };
  in.day = [](const std::string& day) { return "Tag " + day; };
  return in;
}

// The result points into `sections`, so the vector must outlive it. A temporary may be passed only
// when the pointer is merely compared with null.
const DetailsSection* sectionNamed(const std::vector<DetailsSection>& sections, const std::string& title) {
  for (const DetailsSection& section : sections)
    if (section.title == title) return &section;
  return nullptr;
}

// Searches across section borders and returns the first match, so a key has to be unique in the
// whole list for a test to reach the row it means. As above, the pointer lives no longer than the
// vector.
const DetailsRow* rowKeyed(const std::vector<DetailsSection>& sections, const std::string& key) {
  for (const DetailsSection& section : sections)
    for (const DetailsRow& row : section.rows)
      if (row.key == key) return &row;
  return nullptr;
}

std::vector<std::string> titlesOf(const std::vector<DetailsSection>& sections) {
  std::vector<std::string> titles;
  for (const DetailsSection& section : sections)
    titles.push_back(section.title);
  return titles;
}

// Absent facts drop the two sections that depend on them. Empty lists still get a row reading
// "Keine", whereas a missing primary project gets no row at all.
TEST(DocumentDetails, SectionsInOrderAndWithoutFactsNoSizeOrTasks) {
  const auto sections =
      detailsSections(detailsInputs(detailsDocument(R"({"documentType":"note"})"), std::nullopt));
  EXPECT_EQ(titlesOf(sections), (std::vector<std::string>{"Dokument", "Ablage"}));
  EXPECT_EQ(rowKeyed(sections, "type")->value, "Typ note");
  EXPECT_EQ(rowKeyed(sections, "projects")->value, "Keine");
  EXPECT_EQ(rowKeyed(sections, "tags")->value, "Keine");
  EXPECT_EQ(rowKeyed(sections, "primary-project"), nullptr);
}

TEST(DocumentDetails, ReadingTimeTasksAndImagesFromTheFacts) {
  struct Case {
    std::int64_t words;
    std::optional<std::string> reading;
  };
  // The expected times fit 200 words a minute, rounded up: 200 words give 1 and 401 words give 3,
  // since 401 / 200 is just above 2. Zero words give no row instead of "0 Min.".
  for (const Case& c : {Case{401, "etwa 3 Min."}, Case{200, "etwa 1 Min."}, Case{0, std::nullopt}}) {
    DocumentFacts facts;
    facts.words = c.words;
    facts.characters = 7;
    const auto sections = detailsSections(detailsInputs(detailsDocument("{}"), facts));
    EXPECT_EQ(rowKeyed(sections, "text")->value, std::to_string(c.words) + " Wörter · 7 Zeichen");
    const DetailsRow* reading = rowKeyed(sections, "reading-time");
    // A missing row becomes an empty optional, so the case without a reading time and the cases
    // with one share a single comparison. The streamed word count names the case that failed.
    EXPECT_EQ(reading ? std::optional(reading->value) : std::nullopt, c.reading) << c.words;
    EXPECT_EQ(rowKeyed(sections, "tasks")->value, "Keine Aufgaben");
    EXPECT_EQ(rowKeyed(sections, "images"), nullptr);
  }
  // With tasks present, the overdue one gets its own row with the warning flag, and the earliest
  // due date passes through the `day` callback. One image is enough for the images row, which then
  // also shows the zero attachments; in the loop above, with no images, the row was absent.
  DocumentFacts facts;
  facts.openTasks = 2;
  facts.doneTasks = 1;
  facts.overdueTasks = 1;
  facts.earliestDue = "2025-01-04";
  facts.images = 1;
  const auto sections = detailsSections(detailsInputs(detailsDocument("{}"), facts));
  EXPECT_EQ(titlesOf(sections), (std::vector<std::string>{"Dokument", "Ablage", "Umfang", "Aufgaben"}));
  EXPECT_EQ(rowKeyed(sections, "tasks")->value, "2 offen · 1 erledigt");
  EXPECT_EQ(rowKeyed(sections, "overdue")->value, "1");
  EXPECT_TRUE(rowKeyed(sections, "overdue")->warning);
  EXPECT_EQ(rowKeyed(sections, "next-due")->value, "Tag 2025-01-04");
  EXPECT_EQ(rowKeyed(sections, "images")->value, "1 Bilder · 0 Anhänge");
}

// Elements of the wrong type are skipped and their neighbours kept, so `["p1",7,"p2"]` yields two
// names. A string where a list belongs counts as an empty list. Tags are shown as they are,
// without the "N:" of the name callback.
TEST(DocumentDetails, FilingNamesAndListsOfTheWrongTypes) {
  const auto sections = detailsSections(detailsInputs(
      detailsDocument(
          R"({"primaryProjectId":"p1","projectIds":["p1",7,"p2"],"topicIds":"t1","tags":["a",null,"b"]})"),
      std::nullopt));
  EXPECT_EQ(rowKeyed(sections, "primary-project")->value, "N:p1");
  EXPECT_EQ(rowKeyed(sections, "projects")->value, "N:p1, N:p2");
  EXPECT_EQ(rowKeyed(sections, "topics")->value, "Keine");
  EXPECT_EQ(rowKeyed(sections, "tags")->value, "a, b");
}

// The unreadable creation stamp must come through unchanged. For the valid change stamp the test
// asks only that it differs from the raw text, which leaves the exact format open.
TEST(DocumentDetails, StampsThatDoNotParseAreShownAsWritten) {
  const auto sections =
      detailsSections(detailsInputs(detailsDocument("{}", "gestern um vier"), std::nullopt));
  EXPECT_EQ(rowKeyed(sections, "created")->value, "gestern um vier");
  EXPECT_NE(rowKeyed(sections, "changed")->value, "2025-01-03T10:00:00Z");
}

TEST(DocumentDetails, RelationsWithParentChildrenAndSuperseding) {
  // With no parent, no children and nothing superseding the document, the whole section is left
  // out rather than shown empty.
  DetailsInputs none = detailsInputs(detailsDocument("{}"), std::nullopt);
  EXPECT_EQ(sectionNamed(detailsSections(none), "Beziehungen"), nullptr);

  std::vector<std::string> opened;
  DetailsInputs in = detailsInputs(detailsDocument(R"({"parentDocumentId":"up"})"), std::nullopt);
  in.children = {"c1", "c2", "c3", "c4", "c5"};
  in.supersededBy = {"s1", "s2"};
  in.openDocument = [&opened](const std::string& id) { opened.push_back(id); };
  const auto sections = detailsSections(in);
  const DetailsSection* relations = sectionNamed(sections, "Beziehungen");
  ASSERT_NE(relations, nullptr);
  // The order is fixed: parent, children, superseding documents. The parent row names one document
  // and carries an action that opens it; the row of five children has none. Its label gives the
  // full count, while its value lists three titles and the remainder, 5 - 3 = 2.
  ASSERT_EQ(relations->rows.size(), 3U);
  EXPECT_EQ(relations->rows[0].value, "T:up");
  ASSERT_TRUE(relations->rows[0].action);
  relations->rows[0].action();
  EXPECT_EQ(opened, std::vector<std::string>{"up"});
  EXPECT_EQ(relations->rows[1].label, "Unterdokumente (5)");
  EXPECT_EQ(relations->rows[1].value, "T:c1, T:c2, T:c3 und 2 weitere");
  EXPECT_FALSE(relations->rows[1].action);
  EXPECT_EQ(relations->rows[2].value, "T:s1, T:s2");
}

// The tail appears from the fourth title on and counts just the titles left out: 4 - 3 = 1 and
// 1000 - 3 = 997. An empty list gives an empty text.
TEST(DocumentDetailsTitles, ThreeTitlesThenTheCountOfTheOthers) {
  const auto title = [](const std::string& id) { return id; };
  EXPECT_EQ(titlesText({}, title), "");
  EXPECT_EQ(titlesText({"a", "b", "c"}, title), "a, b, c");
  EXPECT_EQ(titlesText({"a", "b", "c", "d"}, title), "a, b, c und 1 weitere");
  std::vector<std::string> many(1000, "x");
  EXPECT_EQ(titlesText(many, title), "x, x, x und 997 weitere");
}

// The task comes after the last heading, so it lies in the section of h9 and, because h9 is nested
// in h3 and h3 in h1, in those sections too. The headings also cover text with outer spaces, a
// heading without text and a level above 6.
EditorDocument headingsDocument() {
  return EditorDocument::fromStateData(vardle::json_reader::parse(R"({
    "rootBlockIds":["h1","p","h3","h9","t"],
    "blocksById":{
      "h1":{"id":"h1","type":"heading","attrs":{"level":1},"runs":[{"kind":"text","text":"  Anfang ","marks":{}}],"children":[]},
      "p":{"id":"p","type":"paragraph","attrs":{},"runs":[],"children":[]},
      "h3":{"id":"h3","type":"heading","attrs":{"level":3},"runs":[],"children":[]},
      "h9":{"id":"h9","type":"heading","attrs":{"level":9},"runs":[{"kind":"text","text":"Tief","marks":{}}],"children":[]},
      "t":{"id":"t","type":"task","attrs":{"task":{"status":"open"}},"runs":[],"children":[]}}})"));
}

TEST(DocumentOutline, LevelsTextsAndOpenTaskCounts) {
  const EditorDocument document = headingsDocument();
  const DocumentFacts facts = document_facts::documentFacts(document, "2025-01-05");
  const std::vector<OutlineRow> rows = outlineRows(document, &facts);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].text, "Anfang");
  EXPECT_EQ(rows[0].openTasks, 1);
  EXPECT_EQ(rows[1].text, "(ohne Text)");
  EXPECT_EQ(rows[1].openTasks, 1);  // the level-6 heading lies inside the level-3 section
  // The stored level 9 is brought down to 6, and the indent is capped in the same way. The checked
  // indents fit 14 per level: 16 + 5 * 14 = 86 at level 6, and still 86 at level 9.
  EXPECT_EQ(rows[2].level, 6);
  EXPECT_EQ(outlineIndent(rows[2].level), outlineIndent(6));
  EXPECT_EQ(outlineIndent(1), 16);
  EXPECT_EQ(outlineIndent(6), 86);
  EXPECT_EQ(outlineIndent(9), 86);
  // Null facts are allowed: the rows are still built, with open counts of 0. The stamp must differ
  // when just those counts differ, and must be equal for two lists built from the same input.
  const std::vector<OutlineRow> bare = outlineRows(document, nullptr);
  EXPECT_EQ(bare[0].openTasks, 0);
  EXPECT_NE(outlineStamp(rows), outlineStamp(bare));
  EXPECT_EQ(outlineStamp(rows), outlineStamp(outlineRows(document, &facts)));
}

// Facts whose word count numbers the computations.
std::function<DocumentFacts()> numberedFacts(int& runs) {
  // `runs` is captured by reference and must outlive the returned function. The first computation
  // yields 1, and a repeated number means the result came from the cache.
  return [&runs] {
    DocumentFacts facts;
    facts.words = ++runs;
    return facts;
  };
}

// Editor, transaction and day together form the key, and the calls change one of them at a time.
// The word counts run 1, 1, 2, 2, 3, 4: the repeated calls reuse a result, and the four distinct
// keys make four computations. The integers behind the pointers have no meaning of their own.
TEST(DocumentFactsCacheTest, ComputesOncePerEditorTransactionAndDay) {
  DocumentFactsCache cache;
  int runs = 0;
  const auto compute = numberedFacts(runs);
  auto editor = std::make_shared<int>(1);
  auto first = std::make_shared<int>(2);
  EXPECT_EQ(cache.factsFor(editor, nullptr, "2025-01-05", compute).words, 1);
  EXPECT_EQ(cache.factsFor(editor, nullptr, "2025-01-05", compute).words, 1);
  EXPECT_EQ(cache.factsFor(editor, first, "2025-01-05", compute).words, 2);
  EXPECT_EQ(cache.factsFor(editor, first, "2025-01-05", compute).words, 2);
  EXPECT_EQ(cache.factsFor(editor, first, "2025-01-06", compute).words, 3);
  auto other = std::make_shared<int>(3);
  EXPECT_EQ(cache.factsFor(other, first, "2025-01-06", compute).words, 4);
  EXPECT_EQ(cache.computations(), 4U);
}

TEST(DocumentFactsCacheTest, AnEditorAtTheAddressOfAClosedOneIsANewKey) {
  DocumentFactsCache cache;
  int runs = 0;
  const auto compute = numberedFacts(runs);
  // Two editors, one after the other, at the same address (the aliasing
  // constructor gives both the one pointer, as a reused allocation would).
  static int place = 0;
  {
    // `closed` gives up its ownership at the end of this block, while the address it pointed to
    // stays valid because `place` is static. A cache that compared bare addresses would take
    // `opened` for the same editor and return 1 again.
    const std::shared_ptr<const void> closed(std::make_shared<int>(1), &place);
    EXPECT_EQ(cache.factsFor(closed, nullptr, "2025-01-05", compute).words, 1);
  }
  const std::shared_ptr<const void> opened(std::make_shared<int>(2), &place);
  EXPECT_EQ(cache.factsFor(opened, nullptr, "2025-01-05", compute).words, 2);
  // This pointer shares its address with the editor, yet moving from no transaction to this one
  // must still count as a new key.
  const std::shared_ptr<const void> transaction(std::make_shared<int>(3), &place);
  EXPECT_EQ(cache.factsFor(opened, transaction, "2025-01-05", compute).words, 3);
}

TEST(InspectorBodies, DetailsRowsAreKeyedPlainTextAndRunTheirActions) {
  QWidget window;
  int opened = 0;
  // The value contains markup on purpose. A QLabel left at its default format would detect it and
  // render it as rich text, so the test requires plain text and the tags shown literally.
  DetailsSection section{"Beziehungen",
                         {{"parent", "Übergeordnet", "<b>Eltern</b>", false, [&opened] { ++opened; }}}};
  QWidget* body = detailsBody({section}, &window);
  ASSERT_NE(body->findChild<QWidget*>("inspector-details"), nullptr);
  auto* row = body->findChild<QAbstractButton*>("details-parent");
  ASSERT_NE(row, nullptr);
  auto* value = row->findChild<QLabel*>("details-value");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->textFormat(), Qt::PlainText);
  EXPECT_EQ(value->text(), "<b>Eltern</b>");
  row->click();
  EXPECT_EQ(opened, 1);
}

TEST(InspectorBodies, OutlineRowsOpenTheirHeadingAndShowOpenCounts) {
  QWidget window;
  std::vector<std::string> opened;
  // The second row has no open tasks and therefore must get no count widget, while the first has
  // one whose accessible name spells out the number. Clicking a row passes on the id of its
  // heading. An empty outline shows a notice and accepts an empty callback.
  const std::vector<OutlineRow> rows{{"h1", 1, "Eins", 2}, {"h2", 6, "Zwei", 0}};
  QWidget* body = outlineBody(
      rows, [&opened](const std::string& id) { opened.push_back(id); }, &window);
  ASSERT_NE(body->findChild<QWidget*>("outline-list"), nullptr);
  ASSERT_NE(body->findChild<QWidget*>("outline-open-h1"), nullptr);
  EXPECT_EQ(body->findChild<QWidget*>("outline-open-h2"), nullptr);
  EXPECT_EQ(body->findChild<QWidget*>("outline-open-h1")->accessibleName(), "2 offene Aufgaben");
  auto* second = body->findChild<ui::MListRow*>("outline-h2");
  ASSERT_NE(second, nullptr);
  second->click();
  EXPECT_EQ(opened, std::vector<std::string>{"h2"});
  QWidget* empty = outlineBody({}, {}, &window);
  auto* text = empty->findChild<QLabel*>("outline-empty");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Noch keine Überschriften.");
}

// What a details body shows: every label's text in order, and each row's
// key, spoken label, value colour and whether it takes the focus.
std::vector<std::string> shownDetails(QWidget* body) {
  // Children are visited in the order of the object tree, so two bodies give equal lists only if
  // their labels and rows also come in the same order.
  std::vector<std::string> shown;
  for (QLabel* label : body->findChildren<QLabel*>())
    shown.push_back(label->text().toStdString() + " " + label->styleSheet().toStdString());
  for (QAbstractButton* row : body->findChildren<QAbstractButton*>())
    shown.push_back(row->objectName().toStdString() + " " + row->accessibleName().toStdString() + " " +
                    std::to_string(row->focusPolicy()));
  return shown;
}

// Typing in a note while its details show: the body brought up to date in
// place shows what a body built afresh from the whole document shows.
TEST(InspectorBodies, DetailsFollowingABurstOfKeysEqualTheDetailsBuiltFresh) {
  QWidget window;
  EditorDocument note = EditorDocument::fromStateData(vardle::json_reader::parse(
      R"({"rootBlockIds":["p1","t1","p2"],"blocksById":{)"
      R"("p1":{"id":"p1","type":"paragraph","runs":[{"kind":"text","text":"Ein Anfang","marks":{}}],"children":[]},)"
      R"("t1":{"id":"t1","type":"task","attrs":{"task":{"status":"open"}},"runs":[{"kind":"text","text":"Tun","marks":{}}],"children":[]},)"
      R"("p2":{"id":"p2","type":"paragraph","runs":[],"children":[]}}})"));
  const Json stored = detailsDocument(R"({"documentType":"note","projectIds":[],"topicIds":[]})");
  document_facts::DocumentFactsMemo memo(i18n::systemLocalZone());
  // `followed` goes through the memo, which persists across edits; `fresh` counts the whole note
  // anew each time. Both read `note` by reference, so they see the edits made so far.
  const auto followed = [&] {
    return detailsSections(detailsInputs(stored, memo.facts(note, "2025-01-05")));
  };
  const auto fresh = [&] {
    return detailsSections(detailsInputs(stored, document_facts::documentFacts(note, "2025-01-05")));
  };
  // `followed()` supplies the first content, and `followed` itself is handed over as the source
  // that later refreshes draw on.
  auto* body = dynamic_cast<document_area::RefreshableBody*>(detailsBody(followed(), &window, followed));
  ASSERT_NE(body, nullptr);
  const std::vector<std::string> before = shownDetails(body);
  const std::vector<std::u16string> keys{u"x", u" ", u"Wort", u"1"};
  // Keys 0, 3, 6 and so on go to the empty paragraph, the others to the one with text. The
  // replaced range starts and ends at the block's current length, so each key is appended.
  // Refreshes follow keys 6, 13, 20, 27 and 34, so several edits pile up between them, and the
  // refresh after the loop picks up keys 35 to 39.
  for (int key = 0; key < 40; ++key) {
    const std::string block = key % 3 == 0 ? "p2" : "p1";
    const auto length = note.block(block).length();
    vardle::editor::ReplaceRuns(block, length, length, {vardle::editor::textRun(keys[key % keys.size()])})
        .apply(note);
    if (key % 7 == 6) {
      ASSERT_TRUE(body->refresh()) << "a count changed in place, key " << key;
    }
  }
  ASSERT_TRUE(body->refresh());
  QWidget* built = detailsBody(fresh(), &window);
  EXPECT_EQ(shownDetails(body), shownDetails(built));
  EXPECT_NE(shownDetails(body), before) << "the keys changed the counts";

  // An overdue task adds a row: that body is built again.
  vardle::editor::SetBlock(
      "t1", "task", vardle::json_reader::parse(R"({"task":{"status":"open","due":{"date":"2025-01-01"}}})"))
      .apply(note);
  EXPECT_FALSE(body->refresh());
}

// A row's action after a refresh is the one of the sections it shows now.
TEST(InspectorBodies, ARefreshedRowRunsItsCurrentAction) {
  QWidget window;
  std::string parent = "a";
  std::vector<std::string> opened;
  // `parent` is read anew on each call, but each action keeps its own copy of the id. If a refresh
  // changed the text and kept the old action, the click would record "a" instead of "b".
  const auto sections = [&] {
    return std::vector<DetailsSection>{{"Beziehungen",
                                        {{"parent", "Übergeordnet", "Eltern " + parent, false,
                                          [&opened, id = parent] { opened.push_back(id); }}}}};
  };
  auto* body = dynamic_cast<document_area::RefreshableBody*>(detailsBody(sections(), &window, sections));
  ASSERT_NE(body, nullptr);
  parent = "b";
  ASSERT_TRUE(body->refresh());
  auto* row = body->findChild<QAbstractButton*>("details-parent");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->findChild<QLabel*>("details-value")->text(), "Eltern b");
  row->click();
  EXPECT_EQ(opened, std::vector<std::string>{"b"});
  // The same sections are passed without the third argument, so the body has nothing to draw on
  // and reports that it could not refresh.
  EXPECT_FALSE(dynamic_cast<document_area::RefreshableBody*>(detailsBody(sections(), &window))->refresh())
      << "without a source of sections a body is built again";
}

}  // namespace
}  // namespace qavro::workflow
