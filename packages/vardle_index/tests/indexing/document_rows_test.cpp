#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indexed_vault.h"
#include "vardle_domain/term_annotations.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/graph_relations.h"
#include "vardle_storage/page_capture/page_capture_store.h"
#include "vardle_testkit/generators.h"

namespace vardle::index_rows_test {
namespace {

using testkit::blockWithRuns;
using testkit::idArray;
using testkit::numberedId;
using testkit::paragraphBlock;
using testkit::smallDocument;
using testkit::textRun;
using testkit::withDataMember;

std::string rowsId(int n) { return numberedId(5000 + n); }

Json externalLinkRun(const std::string& text, const std::string& url) {
  return Json::object({{"kind", "external_link"}, {"text", text}, {"url", url}, {"marks", Json::object()}});
}

Json personReference(const std::string& runId, const std::string& personId) {
  return testkit::referenceRun(
      {.id = runId, .targetId = personId, .targetKind = "person", .fallbackLabel = "Eva"});
}

Json taskBlock(const std::string& id, const std::string& text, Json assignees = Json::array()) {
  return blockWithRuns(id, "task", testkit::taskAttrs({.assigneeIds = std::move(assignees)}),
                       text.empty() ? Json::array() : Json::array({textRun(text)}));
}

Json webCardBlock(const std::string& id, const std::string& url, Json snapshots, Json current) {
  return blockWithRuns(id, "web_card",
                       Json::object({{"url", url},
                                     {"title", "Seite"},
                                     {"snapshots", std::move(snapshots)},
                                     {"current", std::move(current)}}),
                       Json::array());
}

Json snapshotEntry(const std::string& id, const std::string& hash) {
  return Json::object({{"id", id},
                       {"capturedAt", "2026-01-01T00:00:00.000Z"},
                       {"asset", Json::object({{"hash", hash}, {"length", 4}})}});
}

Json attachmentBlock(const std::string& id, const std::string& hash, std::int64_t length,
                     const std::string& name) {
  return blockWithRuns(
      id, "attachment",
      Json::object({{"asset", Json::object({{"hash", hash}, {"length", length}, {"name", name}})}}),
      Json::array());
}

std::vector<std::string> rowsOf(IndexedVault& vault, const std::string& sql) {
  return queryRows(vault.connection(), sql);
}

// --- Against the oracle -----------------------------------------------------------------

TEST(DocumentRowsOracle, GeneratedDocumentsLeaveExactlyTheOraclesRows) {
  IndexedVault vault;
  std::vector<Json> states;
  for (int i = 0; i < 12; ++i) {
    Json state = vault.vault().newDocument(3 + i * 5);
    states.push_back(state);
    vault.commit(state);
  }
  for (int i = 0; i < 4; ++i)
    vault.commit(testkit::meetingNoteState(6 + i * 7, 900 + std::uint64_t(i)));
  vault.open();
  ASSERT_EQ(vault.documentIds().size(), 17u);
  search_index::SkippedDocuments skipped;
  const std::int64_t blocks = vault.indexAll(skipped);
  EXPECT_EQ(skipped.count(), 0);

  OracleRows expected;
  for (const std::string& documentId : vault.documentIds())
    addOracleRows(documentId, vault.graph()->heads(documentId).front()->state(), expected);
  expected = sortedOracle(std::move(expected));
  // The generated documents exercise every kind the oracle knows.
  for (const char* table : {"tags", "memberships", "owners", "blocks", "references", "tasks", "people"})
    EXPECT_FALSE(expected[table].empty()) << table;
  const OracleRows actual = indexedRows(vault.connection());
  for (const auto& [table, rows] : expected)
    EXPECT_EQ(actual.at(table), rows) << table;
  EXPECT_EQ(blocks, static_cast<std::int64_t>(expected["blocks"].size()));
  EXPECT_EQ(rowInvariantProblems(vault.connection()), std::vector<std::string>{});
}

// --- Edge cases of one document -------------------------------------------------------------

TEST(DocumentRows, DocumentWithoutBlocksKeepsItsOwnRowsOnly) {
  IndexedVault vault;
  Json state = smallDocument(rowsId(1), {}, {}, "Leer");
  state = withDataMember(state, "tags", idArray({"Alpha", "alpha", "Beta"}));
  state = withDataMember(state, "projectIds", idArray({rowsId(90)}));
  state = withDataMember(state, "primaryProjectId", Json(rowsId(91)));
  state = withDataMember(state, "topicIds", idArray({rowsId(92)}));
  vault.commit(state);
  vault.open();
  search_index::SkippedDocuments skipped;
  EXPECT_EQ(vault.indexAll(skipped), 0);
  EXPECT_EQ(rowsOf(vault, "SELECT tag FROM indexed_document_tags WHERE document_id = '" + rowsId(1) + "'"),
            (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(
      rowsOf(vault, "SELECT collection_kind, collection_id FROM indexed_memberships"),
      (std::vector<std::string>{"project|" + rowsId(90), "project|" + rowsId(91), "topic|" + rowsId(92)}));
  EXPECT_EQ(
      rowsOf(vault, "SELECT title, title_key, event_start FROM indexed_documents WHERE document_id = '" +
                        rowsId(1) + "'"),
      (std::vector<std::string>{"Leer|leer|NULL"}));
  EXPECT_EQ(
      rowsOf(vault, "SELECT * FROM indexed_block_owners WHERE document_id = '" + rowsId(1) + "'").size(), 0u);
}

TEST(DocumentRows, PersonGetsParticipantAssigneeAndMentionedOnce) {
  IndexedVault vault;
  const std::string person = rowsId(80);
  Json state = testkit::meetingNoteState(0, 7);
  const std::string documentId = state["id"].asString();
  Json blocks =
      testkit::blockMap({taskBlock(rowsId(2), "Anrufen", idArray({person})),
                         blockWithRuns(rowsId(3), "paragraph", Json::object(),
                                       Json::array({personReference(rowsId(4), person), textRun(" und "),
                                                    personReference(rowsId(5), person)}))});
  state = withDataMember(state, "blocksById", blocks);
  state = withDataMember(state, "rootBlockIds", idArray({rowsId(2), rowsId(3)}));
  Json meeting = state["data"]["meeting"];
  meeting.mutableObject().set("participantIds", idArray({person}));
  state = withDataMember(state, "meeting", meeting);
  vault.commit(state);
  vault.open();
  search_index::SkippedDocuments skipped;
  vault.indexAll(skipped);
  ASSERT_EQ(skipped.count(), 0);
  EXPECT_EQ(
      rowsOf(vault, "SELECT relation FROM indexed_document_people WHERE document_id = '" + documentId + "'"),
      (std::vector<std::string>{"assignee", "mentioned", "participant"}));
  EXPECT_EQ(rowsOf(vault, "SELECT task_id, person_id FROM indexed_task_assignees"),
            (std::vector<std::string>{rowsId(2) + "|" + person}));
}

TEST(DocumentRows, EmptyTaskHasTaskAndOwnerRowsButNoFullTextRow) {
  IndexedVault vault;
  vault.commit(smallDocument(rowsId(1), {rowsId(2)}, {taskBlock(rowsId(2), "")}));
  vault.open();
  search_index::SkippedDocuments skipped;
  EXPECT_EQ(vault.indexAll(skipped), 0);
  EXPECT_EQ(rowsOf(vault, "SELECT task_id, title FROM indexed_tasks"),
            (std::vector<std::string>{rowsId(2) + "|"}));
  EXPECT_EQ(
      rowsOf(vault, "SELECT block_id FROM indexed_block_owners WHERE document_id = '" + rowsId(1) + "'"),
      (std::vector<std::string>{rowsId(2)}));
  EXPECT_EQ(rowsOf(vault, "SELECT rowid FROM indexed_blocks WHERE document_id = '" + rowsId(1) + "'").size(),
            0u);
}

TEST(DocumentRows, ThousandAndOneBlocksAllReachTheFullText) {
  IndexedVault vault;
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  for (int i = 0; i < 1001; ++i) {
    roots.push_back(numberedId(100000 + i));
    blocks.push_back(paragraphBlock(roots.back(), "Zeile " + std::to_string(i)));
  }
  vault.commit(smallDocument(rowsId(1), roots, blocks));
  vault.open();
  search_index::SkippedDocuments skipped;
  EXPECT_EQ(vault.indexAll(skipped), 1001);
  EXPECT_EQ(vault.connection().queryInteger("SELECT count(*) FROM indexed_blocks WHERE document_id = '" +
                                            rowsId(1) + "'"),
            1001);
  // The full-text rows take the row ids of their row-map rows, in order.
  EXPECT_EQ(
      vault.connection().queryInteger("SELECT count(*) FROM indexed_blocks b JOIN indexed_block_rows r ON "
                                      "r.fts_rowid = b.rowid WHERE b.block_id = '" +
                                      roots[1000] + "'"),
      1);
  EXPECT_EQ(rowInvariantProblems(vault.connection()), std::vector<std::string>{});
}

TEST(DocumentRows, ReferenceExcerptHoldsTheFirst180CodePoints) {
  IndexedVault vault;
  // 200 code points, each a surrogate pair: a cut by units would split one.
  std::string longText;
  for (int i = 0; i < 200; ++i)
    longText += "\xF0\x9F\x98\x80";
  const Json reference =
      testkit::referenceRun({.id = rowsId(10), .targetId = rowsId(11), .fallbackLabel = ""});
  vault.commit(smallDocument(
      rowsId(1), {rowsId(2), rowsId(3)},
      {blockWithRuns(rowsId(2), "paragraph", Json::object(), Json::array({textRun(longText), reference})),
       blockWithRuns(rowsId(3), "paragraph", Json::object(),
                     Json::array({textRun(std::string(100, 'x')),
                                  testkit::referenceRun(
                                      {.id = rowsId(12), .targetId = rowsId(11), .fallbackLabel = ""})}))}));
  vault.open();
  search_index::SkippedDocuments skipped;
  vault.indexAll(skipped);
  std::string first180;
  for (int i = 0; i < 180; ++i)
    first180 += "\xF0\x9F\x98\x80";
  EXPECT_EQ(rowsOf(vault,
                   "SELECT source_excerpt FROM indexed_references WHERE reference_id = '" + rowsId(10) + "'"),
            (std::vector<std::string>{first180}));
  EXPECT_EQ(rowsOf(vault,
                   "SELECT source_excerpt FROM indexed_references WHERE reference_id = '" + rowsId(12) + "'"),
            (std::vector<std::string>{std::string(100, 'x')}));
}

TEST(DocumentRows, AttachmentsGiveOneRowPerPageOrOneWithoutPages) {
  IndexedVault vault;
  const std::string pdfBytes = "%PDF-1.4 three pages";
  const std::string pdfHash = vault.storeAsset(pdfBytes);
  const std::string textHash = vault.storeAsset("Notizen im Anhang");
  vault.commit(
      smallDocument(rowsId(1), {rowsId(2), rowsId(3)},
                    {attachmentBlock(rowsId(2), pdfHash, std::int64_t(pdfBytes.size()), "Bericht.pdf"),
                     attachmentBlock(rowsId(3), textHash, 17, "notizen.txt")}));
  vault.open();
  vault.pdf().reply = pdf_text::replyOf("ready", {"eins", "zwei", "drei"});
  search_index::SkippedDocuments skipped;
  vault.indexAll(skipped);
  ASSERT_EQ(skipped.count(), 0);
  EXPECT_EQ(rowsOf(vault,
                   "SELECT block_id, body, status, typeof(page_number), page_number, "
                   "typeof(parser_version) FROM indexed_assets"),
            (std::vector<std::string>{rowsId(2) + "|drei|ready|integer|3|integer",
                                      rowsId(2) + "|eins|ready|integer|1|integer",
                                      rowsId(2) + "|zwei|ready|integer|2|integer",
                                      rowsId(3) + "|Notizen im Anhang|ready|integer|0|integer"}));
  EXPECT_EQ(rowsOf(vault,
                   "SELECT block_id, asset_hash, status, parser_version, pages FROM indexed_extraction_jobs"),
            (std::vector<std::string>{rowsId(2) + "|" + pdfHash + "|ready|3|3",
                                      rowsId(3) + "|" + textHash + "|ready|3|0"}));
  // The crash guard lives inside the index folder; a finished parse leaves no marker.
  EXPECT_TRUE(std::filesystem::is_directory(vault.indexDirectory() + "/extraction-guard"));
  EXPECT_EQ(rowInvariantProblems(vault.connection()), std::vector<std::string>{});
}

TEST(DocumentRows, WebCardsCaptureTextSitesAndUnavailableCaptures) {
  IndexedVault vault;
  const std::string captureHash = std::string(64, 'a');
  vault.commit(
      smallDocument(rowsId(1), {rowsId(2), rowsId(3), rowsId(4)},
                    {webCardBlock(rowsId(2), "https://WWW.Example.org./a",
                                  Json::array({snapshotEntry(rowsId(20), captureHash)}), Json(rowsId(20))),
                     webCardBlock(rowsId(3), "https://example.org/b",
                                  Json::array({snapshotEntry(rowsId(21), captureHash)}), nullptr),
                     blockWithRuns(rowsId(4), "paragraph", Json::object(),
                                   Json::array({externalLinkRun("eins", "https://example.org/c"),
                                                externalLinkRun("zwei", "http://example.org:8080/")}))}));
  vault.open();
  search_index::SkippedDocuments skipped;
  vault.indexAll(skipped);
  ASSERT_EQ(skipped.count(), 0);
  // The vault holds no capture of that hash: "unavailable".
  EXPECT_EQ(
      rowsOf(vault, "SELECT block_id, name, body, status, page_number FROM indexed_assets"),
      (std::vector<std::string>{rowsId(2) + "|Seite|Seite\nhttps://WWW.Example.org./a\n|unavailable|0"}));
  EXPECT_EQ(rowsOf(vault, "SELECT site FROM indexed_web_links"),
            (std::vector<std::string>{"example.org", "example.org:8080"}));
}

// The current capture of a card is read from the vault's assets: its text
// after the card's title and address; a stored asset that is no capture
// reads as "unavailable".
TEST(DocumentRows, WebCardsIndexTheTextOfTheirStoredCapture) {
  IndexedVault vault;
  page_capture::CapturedPage page;
  page.capturedAt = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
  page.requestedUrl = page.finalUrl = "https://example.org/a";
  page.mode = "plain";
  page.status = 200;
  page.pageBytes = "<p>Erster Satz</p><p>Zweiter Satz</p>";
  page.extract.title = "Seite";
  page.extract.rootBlockIds = {"p1", "p2"};
  for (const auto& [id, text] : {std::pair{"p1", "Erster Satz"}, std::pair{"p2", "Zweiter Satz"}})
    page.extract.blocksById.mutableObject().set(
        id, blockWithRuns(id, "paragraph", Json::object(), Json::array({textRun(text)})));
  const Json reference = page_capture::storePageCapture(*FileSystem::posix(), vault.vaultDirectory(), page);
  const std::string notACapture = vault.storeAsset("{\"format\":\"other\"}");
  Json otherSnapshot = snapshotEntry(rowsId(21), notACapture);
  otherSnapshot.mutableObject().set("asset", Json::object({{"hash", notACapture}, {"length", 18}}));
  vault.commit(smallDocument(
      rowsId(1), {rowsId(2), rowsId(3)},
      {webCardBlock(rowsId(2), "https://example.org/a", Json::array({reference}), reference["id"]),
       webCardBlock(rowsId(3), "https://example.org/b", Json::array({otherSnapshot}), Json(rowsId(21)))}));
  vault.open();
  search_index::SkippedDocuments skipped;
  vault.indexAll(skipped);
  ASSERT_EQ(skipped.count(), 0);
  EXPECT_EQ(
      rowsOf(vault, "SELECT block_id, body, status FROM indexed_assets ORDER BY block_id"),
      (std::vector<std::string>{rowsId(2) + "|Seite\nhttps://example.org/a\nErster Satz\nZweiter Satz|ready",
                                rowsId(3) + "|Seite\nhttps://example.org/b\n|unavailable"}));
}

TEST(DocumentRows, CaptureTextIsCutAtAMillionUnitsWithoutSplittingAPair) {
  struct Case {
    std::string text;
    std::size_t expectedUnits;
  };
  const std::vector<Case> cases{
      {std::string(1'000'001, 'a'), 1'000'000},
      {std::string(999'999, 'a') + "\xF0\x9F\x98\x80" + "b", 1'000'001},
      {std::string(10, 'a'), 10},
  };
  for (const Case& testCase : cases) {
    IndexedVault vault;
    vault.commit(smallDocument(
        rowsId(1), {rowsId(2)},
        {webCardBlock(rowsId(2), "https://example.org/",
                      Json::array({snapshotEntry(rowsId(20), std::string(64, 'b'))}), Json(rowsId(20)))}));
    vault.open();
    vault.pageCaptures = [&](FileSystem&, const std::string&, const Json&) { return testCase.text; };
    search_index::SkippedDocuments skipped;
    vault.indexAll(skipped);
    const std::vector<std::string> bodies = rowsOf(vault, "SELECT body FROM indexed_assets");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(rowsOf(vault, "SELECT status FROM indexed_assets"), std::vector<std::string>{"ready"});
    const std::string prefix = "Seite\nhttps://example.org/\n";
    EXPECT_EQ(utf16::length(bodies[0]) - utf16::length(prefix), testCase.expectedUnits);
    EXPECT_TRUE(utf16::isWellFormed(bodies[0]));
  }
}

TEST(DocumentRows, ReferenceEmbedsNeedTargetAndKind) {
  IndexedVault vault;
  vault.commit(smallDocument(
      rowsId(1), {rowsId(2), rowsId(3)},
      {blockWithRuns(
           rowsId(2), "reference_embed",
           Json::object({{"targetId", rowsId(30)}, {"targetKind", "document"}, {"fallbackLabel", "Plan"}}),
           Json::array()),
       blockWithRuns(rowsId(3), "reference_embed", Json::object({{"targetId", rowsId(31)}}),
                     Json::array())}));
  vault.open();
  search_index::SkippedDocuments skipped;
  vault.indexAll(skipped);
  ASSERT_EQ(skipped.count(), 0);
  EXPECT_EQ(rowsOf(vault,
                   "SELECT source_block_id, reference_id, target_id, target_kind, source_excerpt FROM "
                   "indexed_references"),
            (std::vector<std::string>{rowsId(2) + "|" + rowsId(2) + "|" + rowsId(30) + "|document|Plan"}));
}

TEST(DocumentRows, CandidateKeyCountsEveryOccurrenceFromItsFirst) {
  IndexedVault vault;
  vault.commit(smallDocument(rowsId(1), {rowsId(2), rowsId(3)},
                             {paragraphBlock(rowsId(2), "Das KBS hilft. Noch einmal KBS."),
                              paragraphBlock(rowsId(3), "Das Knowledge Base System (KBS) steht.")}));
  vault.open();
  search_index::SkippedDocuments skipped;
  vault.indexAll(skipped);
  EXPECT_EQ(rowsOf(vault,
                   "SELECT candidate_key, long_form, occurrences, block_id, start_offset, end_offset FROM "
                   "indexed_term_candidates"),
            (std::vector<std::string>{"KBS|Knowledge Base System|3|" + rowsId(2) + "|4|7"}));
}

TEST(DocumentRows, MentionsCarryExcerptsAndIgnoredMarks) {
  IndexedVault vault;
  const std::string termId = rowsId(70);
  vault.commit(testkit::aggregateEnvelope(
      termId, "term",
      Json::object({{"name", "Zebra"},
                    {"description", ""},
                    {"definitionDocumentId", nullptr},
                    {"scope", Json::object({{"projectIds", Json::array()}, {"topicIds", Json::array()}})},
                    {"aliases", Json::array()}})));
  // "Zebra" at 50..55 in 100 units, and at 10..15.
  const std::string late = std::string(50, ' ') + "Zebra" + std::string(45, ' ');
  const std::string early = std::string(10, ' ') + "Zebra" + std::string(85, ' ');
  // A window bound inside a surrogate pair moves outward: the emoji stays whole
  // (SQLite's length() counts it once).
  const std::string pair = "\xF0\x9F\x98\x80";
  const std::string paired = "a" + pair + std::string(44, ' ') + "Zebra Zebra";
  Json document = smallDocument(
      rowsId(1), {rowsId(2), rowsId(3), rowsId(4)},
      {paragraphBlock(rowsId(2), late), paragraphBlock(rowsId(3), early), paragraphBlock(rowsId(4), paired)});
  // The second mention in the last block is marked as not meaning the term.
  ASSERT_TRUE(term_annotations::ignoreTermMention(document, {.aliasId = termId,
                                                             .blockId = rowsId(4),
                                                             .end = 58,
                                                             .expectedText = "Zebra",
                                                             .start = 53,
                                                             .termId = termId}));
  vault.commit(document);
  vault.open();
  search_index::SkippedDocuments skipped;
  vault.indexAll(skipped);
  ASSERT_EQ(skipped.count(), 0);
  const std::vector<std::string> rows = rowsOf(
      vault,
      "SELECT block_id, start_offset, end_offset, ignored, length(source_excerpt) FROM indexed_mentions");
  EXPECT_EQ(rows, (std::vector<std::string>{rowsId(2) + "|50|55|0|95", rowsId(3) + "|10|15|0|90",
                                            rowsId(4) + "|47|52|0|56", rowsId(4) + "|53|58|1|50"}));
  const std::vector<std::string> excerpts =
      rowsOf(vault, "SELECT source_excerpt FROM indexed_mentions WHERE block_id = '" + rowsId(4) +
                        "' AND start_offset = 47");
  ASSERT_EQ(excerpts.size(), 1u);
  EXPECT_TRUE(excerpts[0].starts_with(pair));
  // The relation readers skip the ignored one.
  std::int64_t termRelations = 0;
  graph_relations::readGraphRelations(vault.indexDirectory() + "/search.sqlite",
                                      [&](int kind, const std::string&, const std::string&) {
                                        if (kind == graph_relations::termMention) ++termRelations;
                                      });
  EXPECT_EQ(termRelations, 3);
}

// --- Documents that cannot be indexed ------------------------------------------------------

TEST(DocumentRowsSkipped, BadDocumentIsLeftOutAndRecordedWhileTheRestIsIndexed) {
  struct Case {
    const char* name;
    std::function<Json(const Json&)> spoil;
  };
  const std::vector<Case> cases{
      {"unknown run kind",
       [](const Json& state) {
         Json block = state["data"]["blocksById"][rowsId(3)];
         block.mutableObject().set(
             "runs", Json::array({textRun("vor "), Json::object({{"kind", "formula"}, {"tex", "x^2"}})}));
         Json blocks = state["data"]["blocksById"];
         blocks.mutableObject().set(rowsId(3), block);
         return withDataMember(state, "blocksById", blocks);
       }},
      {"missing block",
       [](const Json& state) {
         return withDataMember(state, "rootBlockIds", idArray({rowsId(2), rowsId(99)}));
       }},
      {"title of another type", [](const Json& state) { return withDataMember(state, "title", Json(5)); }},
      {"invalid asset hash",
       [](const Json& state) {
         Json blocks = state["data"]["blocksById"];
         blocks.mutableObject().set(rowsId(3), attachmentBlock(rowsId(3), "not-a-hash", 3, "a.txt"));
         return withDataMember(state, "blocksById", blocks);
       }},
      {"attachment length of another type",
       [](const Json& state) {
         Json blocks = state["data"]["blocksById"];
         blocks.mutableObject().set(rowsId(3), attachmentBlock(rowsId(3), std::string(64, 'c'), 3, "a.txt"));
         Json block = blocks[rowsId(3)];
         Json attrs = block["attrs"];
         Json asset = attrs["asset"];
         asset.mutableObject().set("length", "drei");
         attrs.mutableObject().set("asset", asset);
         block.mutableObject().set("attrs", attrs);
         blocks.mutableObject().set(rowsId(3), block);
         return withDataMember(state, "blocksById", blocks);
       }},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    IndexedVault vault;
    const Json bad =
        smallDocument(rowsId(1), {rowsId(2), rowsId(3)},
                      {taskBlock(rowsId(2), "Eine Aufgabe"), paragraphBlock(rowsId(3), "Text")}, "Schlecht");
    vault.commit(bad);
    vault.commit(smallDocument(rowsId(11), {rowsId(12)}, {paragraphBlock(rowsId(12), "Gut")}, "Gut"));
    vault.open();
    std::vector<std::string> logged;
    search_index::SkippedDocuments skipped([&](const std::string& line) { logged.push_back(line); });
    const std::int64_t blocks = vault.indexAll(skipped, {{rowsId(1), testCase.spoil(bad)}});
    EXPECT_EQ(skipped.ids(), std::vector<std::string>{rowsId(1)});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("Document " + rowsId(1) + " cannot be indexed: ")) << logged[0];
    EXPECT_EQ(rowsOfDocument(vault.connection(), rowsId(1)), 0);
    EXPECT_GT(rowsOfDocument(vault.connection(), rowsId(11)), 0);
    EXPECT_GE(blocks, 1);
    EXPECT_EQ(rowInvariantProblems(vault.connection()), std::vector<std::string>{});
  }
}

TEST(DocumentRowsSkipped, ChildrenThatFormACycleAreVisitedOnce) {
  IndexedVault vault;
  const Json good =
      smallDocument(rowsId(1), {rowsId(2)},
                    {paragraphBlock(rowsId(2), "oben", {rowsId(3)}), paragraphBlock(rowsId(3), "unten")});
  vault.commit(good);
  vault.open();
  Json blocks = good["data"]["blocksById"];
  blocks.mutableObject().set(rowsId(3), paragraphBlock(rowsId(3), "unten", {rowsId(2)}));
  search_index::SkippedDocuments skipped;
  EXPECT_EQ(vault.indexAll(skipped, {{rowsId(1), withDataMember(good, "blocksById", blocks)}}), 2);
  EXPECT_EQ(
      rowsOf(vault, "SELECT block_id FROM indexed_block_owners WHERE document_id = '" + rowsId(1) + "'"),
      (std::vector<std::string>{rowsId(2), rowsId(3)}));
}

TEST(DocumentRowsSkipped, IndexFailuresOtherThanTheDocumentsPropagate) {
  IndexedVault vault;
  vault.commit(smallDocument(rowsId(1), {rowsId(2)}, {paragraphBlock(rowsId(2), "Text")}));
  vault.open();
  vault.connection().execute("DROP TABLE indexed_block_owners");
  search_index::SkippedDocuments skipped;
  EXPECT_THROW(vault.indexAll(skipped), db::SqliteError);
  EXPECT_EQ(skipped.count(), 0);
  EXPECT_EQ(vault.connection().queryInteger("SELECT count(*) FROM indexed_documents"), 0);
}

TEST(DocumentRowsHelpers, EventStartReadsDateAndTimedMeetings) {
  EXPECT_EQ(search_index::eventStart(
                Json::object({{"when", Json::object({{"kind", "date"}, {"date", "2026-05-01"}})}})),
            "2026-05-01");
  EXPECT_EQ(search_index::eventStart(Json::object(
                {{"when", Json::object({{"kind", "timed"}, {"startsAt", "2026-05-01T09:00:00Z"}})}})),
            "2026-05-01T09:00:00Z");
  EXPECT_EQ(search_index::eventStart(Json::object({{"when", nullptr}})), std::nullopt);
  EXPECT_EQ(search_index::eventStart(Json::object({{"when", Json::object({{"kind", "range"}})}})),
            std::nullopt);
  EXPECT_EQ(search_index::eventStart(Json()), std::nullopt);
}

}  // namespace
}  // namespace vardle::index_rows_test

namespace vardle::index_rows_test {
namespace {

TEST(DocumentRowsLarge, HugeDocumentsIndexWhole) {
  IndexedVault vault;
  const Json small = testkit::smallDocument(rowsId(1), {}, {});
  vault.commit(small);
  vault.open();
  constexpr int kBlocks = 10'000;
  std::vector<std::string> roots;
  JsonObject blocks;
  for (int i = 0; i < kBlocks; ++i) {
    roots.push_back(testkit::numberedId(200000 + i));
    blocks.set(roots.back(), testkit::paragraphBlock(roots.back(), i % 2 ? "Text" : ""));
  }
  JsonArray tags;
  for (int i = 0; i < 10'000; ++i)
    tags.emplace_back("Tag" + std::to_string(i % 5000));
  Json huge = testkit::withDataMember(small, "rootBlockIds", testkit::idArray(roots));
  huge = testkit::withDataMember(huge, "blocksById", Json(std::move(blocks)));
  huge = testkit::withDataMember(huge, "tags", Json(std::move(tags)));
  huge = testkit::withDataMember(huge, "title", Json(std::string(1 << 20, 'T')));
  huge = testkit::withDataMember(huge, "meeting",
                                 Json::object({{"when", nullptr}, {"participantIds", Json::array()}}));
  search_index::SkippedDocuments skipped;
  EXPECT_EQ(vault.indexAll(skipped, {{rowsId(1), huge}}), kBlocks / 2);
  EXPECT_EQ(skipped.count(), 0);
  EXPECT_EQ(vault.connection().queryInteger("SELECT count(*) FROM indexed_block_owners"), kBlocks);
  EXPECT_EQ(vault.connection().queryInteger("SELECT count(*) FROM indexed_document_tags"), 5000);
  EXPECT_EQ(vault.connection().queryInteger(
                "SELECT length(title_key) FROM indexed_documents WHERE document_id = '" + rowsId(1) + "'"),
            1 << 20);
  EXPECT_EQ(vault.connection().queryInteger(
                "SELECT event_start IS NULL FROM indexed_documents WHERE document_id = '" + rowsId(1) + "'"),
            1);
}

}  // namespace
}  // namespace vardle::index_rows_test
