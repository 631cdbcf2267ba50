/*
 * Runs ranked search against real SQLite indexes and pins which hits come back, in which order and
 * with which excerpt. Many tests describe their content to a SearchVault, query its connection
 * with rankedSearch and compare the reasons and ids of the hits. Where exact rows, counts or age
 * matter, tests insert into the index tables directly, and the tests of damage, blank text and
 * threads go through SearchIndex, which hands its result to a callback as an Outcome. The expected
 * lists also fix the order of the search stages: exact titles and names come before prefixes, and
 * prefixes before bodies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search/search_vault.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/search_highlight.h"
#include "vardle_index/ranked_search.h"
#include "vardle_index/search_spelling.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"

namespace vardle::search_test {
namespace {

using search_index::rankedSearch;
using search_index::SearchHit;
using search_index::SearchOptions;
using testkit::numberedId;

// Ties between hits are settled by id, so expected orders rely on ids sorting like n. Callers keep
// n distinct within a vault by using offsets such as 100 + i for blocks and 200 + i for
// collections.
std::string rankedId(int n) { return numberedId(30000 + n); }

// Held as std::string so that expectations can join the markers to plain literals with +.
const std::string kMarkOpen = search_highlight::kMatchOpen;
const std::string kMarkClose = search_highlight::kMatchClose;

// reason:id[:block] of each hit, in order.
std::vector<std::string> rankedHitKeys(const std::vector<SearchHit>& hits) {
  std::vector<std::string> keys;
  for (const SearchHit& hit : hits)
    keys.push_back(hit.reason + ":" + hit.documentId + (hit.blockId ? ":" + *hit.blockId : ""));
  return keys;
}

// Drops the ids, for tests where only the stage that produced each hit matters. The order of the
// hits is kept, so an index into the result is a rank.
std::vector<std::string> rankedReasons(const std::vector<SearchHit>& hits) {
  std::vector<std::string> reasons;
  for (const SearchHit& hit : hits)
    reasons.push_back(hit.reason);
  return reasons;
}

// Leaves type, participants, projects and attachments at their defaults; tests that need them set
// the fields on the returned document before building the vault.
SearchDocument rankedTitled(int n, const std::string& title, std::vector<SearchBlock> blocks = {}) {
  return SearchDocument{.id = rankedId(n), .title = title, .blocks = std::move(blocks)};
}

SearchBlock rankedBlock(int n, const std::string& text) {
  return SearchBlock{.id = rankedId(n), .text = text};
}

// A text may have up to 256 units, counted after the surrounding blanks are cut. Blank text is an
// empty answer, while text that is too long is a FormatError.
TEST(RankedSearch, BlankTextsAnswerNothingAndLongTextsFail) {
  SearchVault vault({.documents = {rankedTitled(1, std::string(256, 'a'))}});
  EXPECT_TRUE(rankedSearch(vault.connection(), "").empty());
  // The bytes C2 A0 are a no-break space, so blank means more than ASCII whitespace.
  EXPECT_TRUE(rankedSearch(vault.connection(), " \t\n\xC2\xA0 ").empty());
  // This text has 260 characters with its four spaces, yet it passes: trimming comes before the
  // length check. The capitals still give title_exact, because titles are compared without regard
  // to case.
  const auto found = rankedSearch(vault.connection(), "  " + std::string(256, 'A') + "  ");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].reason, "title_exact");
  try {
    // One unit past the limit, with nothing to trim.
    rankedSearch(vault.connection(), std::string(257, 'a'));
    FAIL() << "no failure";
  } catch (const FormatError& failure) {
    EXPECT_STREQ(failure.what(), "Search text is too long");
  }
  // Units, not bytes: 128 characters outside the BMP are 256 units.
  std::string wide;
  // Each of these characters takes four bytes in UTF-8 but two units in UTF-16, so the loop builds
  // 512 bytes and exactly 256 units. A byte count would reject the text; one more letter makes 257
  // units and must fail.
  for (int i = 0; i < 128; ++i)
    wide += "\xF0\x9F\x98\x80";
  EXPECT_NO_THROW(rankedSearch(vault.connection(), wide));
  EXPECT_THROW(rankedSearch(vault.connection(), wide + "a"), FormatError);
}

// The limit is forced into the range 1 to 50: 0 and -5 both give one hit, and 100 gives 50.
TEST(RankedSearch, LimitsAreClampedAndExactTitlesComeFirst) {
  SearchVaultContent content;
  // Sixty equal titles exceed the maximum of 50, so a result of 50 shows the clamp at work and not
  // a lack of matches.
  for (int i = 0; i < 60; ++i)
    content.documents.push_back(rankedTitled(i, "Plan"));
  // Matches only as a prefix. The exact titles alone fill the limit of 50, so this document must
  // not appear in the answer.
  content.documents.push_back(rankedTitled(100, "plan B"));
  SearchVault vault(content);
  EXPECT_EQ(rankedSearch(vault.connection(), "PLAN", {.limit = 0}).size(), 1u);
  EXPECT_EQ(rankedSearch(vault.connection(), "PLAN", {.limit = -5}).size(), 1u);
  EXPECT_EQ(rankedSearch(vault.connection(), "PLAN", {.limit = 100}).size(), 50u);
  const auto hits = rankedSearch(vault.connection(), "plan", {.limit = 50});
  for (const SearchHit& hit : hits)
    EXPECT_EQ(hit.reason, "title_exact");
  // Ordered by title key, then id.
  EXPECT_EQ(hits.front().documentId, rankedId(0));
  // Of the ids 0 to 59, the answer keeps 0 to 49. The limit therefore cuts the ordered list, not
  // an arbitrary set of 50 matches.
  EXPECT_EQ(hits.back().documentId, rankedId(49));
}

// Searching for an id ignores case and reaches an archived person even without includeArchived.
// Searching for the same person by name needs that option.
TEST(RankedSearch, IdsInUpperCaseFindDocumentsAndArchivedEntities) {
  SearchVault vault({.documents = {rankedTitled(1, "Eins")},
                     .persons = {{.id = rankedId(2), .name = "Alte Kollegin", .archived = true}}});
  std::string upper = rankedId(1);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Comparing the whole list also proves that an id search brings no further hits from other
  // stages.
  EXPECT_EQ(rankedHitKeys(rankedSearch(vault.connection(), upper)),
            (std::vector<std::string>{"id_exact:" + rankedId(1)}));
  EXPECT_EQ(rankedHitKeys(rankedSearch(vault.connection(), rankedId(2))),
            (std::vector<std::string>{"id_exact:" + rankedId(2)}));
  // Archived persons are otherwise left out.
  EXPECT_TRUE(rankedSearch(vault.connection(), "Alte Kollegin").empty());
  EXPECT_EQ(rankedReasons(rankedSearch(vault.connection(), "Alte Kollegin", {.includeArchived = true})),
            (std::vector<std::string>{"name_exact"}));
}

// Five exact titles and eighteen exact names make 23 hits. With default options the answer ends
// there, although a longer title and five block texts match as well.
TEST(RankedSearch, FiveTitlesAndEighteenNamesGiveTwentyThreeHits) {
  SearchVaultContent content;
  for (int i = 0; i < 5; ++i)
    content.documents.push_back(rankedTitled(i, "Orbit", {rankedBlock(100 + i, "Orbit im Text")}));
  // The collections have the same name as the titles, so only the stage order puts all the
  // documents ahead of them.
  for (int i = 0; i < 18; ++i)
    content.collections.push_back({.id = rankedId(200 + i), .kind = "topic", .name = "Orbit"});
  content.documents.push_back(rankedTitled(50, "Orbit Zwei"));
  SearchVault vault(content);
  const auto hits = rankedSearch(vault.connection(), "orbit");
  // An assertion that stops the test, since the loops below read up to hits[22].
  ASSERT_EQ(hits.size(), 23u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(hits[i].reason, "title_exact");
  for (int i = 5; i < 23; ++i)
    EXPECT_EQ(hits[i].reason, "name_exact");
  // With fewer names the later stages run: prefixes, then bodies.
  const auto fewer = rankedSearch(vault.connection(), "orbit", {.limit = 30});
  // Indexes 0 to 4 are titles and 5 to 22 are names, so 23 is the first place a later stage can
  // fill. It goes to \"Orbit Zwei\", and the first block text follows at 24.
  EXPECT_EQ(rankedReasons(fewer)[23], "title_prefix");
  EXPECT_EQ(rankedReasons(fewer)[24], "body_literal");
}

// A person found by name also brings the documents that have blocks assigned to them. A document
// that is already in the answer is not added again, and a match in a person's role is shown with
// the matching part marked.
TEST(RankedSearch, PersonsBringTheirDocumentsAndFieldHitsMarkTheMatch) {
  const std::string eva = rankedId(1);
  // Eva is linked to this document twice, as a participant and as the assignee of a block. It
  // still gives a single hit, with the reason person_assignee.
  SearchDocument meeting =
      rankedTitled(10, "Runde", {SearchBlock{.id = rankedId(11), .text = "Angebot", .assignee = eva}});
  meeting.type = "meeting";
  meeting.participants = {eva};
  SearchDocument task =
      rankedTitled(12, "Aufgaben", {SearchBlock{.id = rankedId(13), .text = "Anruf", .assignee = eva}});
  // Found by its title first, so the block assigned to Eva does not bring it back as a
  // person_assignee hit.
  SearchDocument named =
      rankedTitled(14, "Eva", {SearchBlock{.id = rankedId(15), .text = "x", .assignee = eva}});
  SearchVault vault(
      {.documents = {meeting, task, named},
       .persons = {{.id = eva, .name = "Eva", .role = "Head of Sales", .email = "eva@sales.example"},
                   {.id = rankedId(2), .name = "Max", .role = "Head of Sales"}}});
  const auto hits = rankedSearch(vault.connection(), "eva");
  // Documents 12 and 10 come only through Eva, after her own name hit. Document 14 appears once,
  // under title_exact.
  EXPECT_EQ(rankedHitKeys(hits),
            (std::vector<std::string>{"title_exact:" + rankedId(14), "name_exact:" + eva,
                                      "person_assignee:" + rankedId(12), "person_assignee:" + rankedId(10)}));
  const auto sal = rankedSearch(vault.connection(), "sal");
  // Eva's email and role both match; only the first row of each person counts.
  ASSERT_EQ(sal.size(), 2u);
  // Eva's email contains \"sal\" too, but her role is the row that counts, so both persons are
  // reported by role.
  EXPECT_EQ(sal[0].reason, "person_role");
  // Three letters were searched, so three are marked and the rest of \"Sales\" follows the closing
  // marker. The marked part keeps the capital of the stored value.
  EXPECT_EQ(*sal[0].excerpt, "Head of " + kMarkOpen + "Sal" + kMarkClose + "es");
  EXPECT_EQ(sal[1].reason, "person_role");
  // The marked stretch is as long as the text, cut at the value's end.
  const auto long_ = rankedSearch(vault.connection(), "sales");
  ASSERT_FALSE(long_.empty());
  EXPECT_EQ(*long_[0].excerpt, "Head of " + kMarkOpen + "Sales" + kMarkClose);
  // A person found by name gets no field hit; a filter drops persons.
  for (const SearchHit& hit : hits)
    EXPECT_FALSE(hit.reason.starts_with("person_") && hit.documentId == eva);
}

// A filter on document types lets only matching documents through: the person, the term and the
// document that is not a report all vanish. Without the filter the same text finds all four.
TEST(RankedSearch, FiltersDropEntitiesAndKeepTermsOfTheirCondition) {
  SearchDocument report = rankedTitled(1, "Zebra Bericht");
  report.type = "report";
  // The person has the searched word as name and as role, but gives only one hit, name_exact, in
  // the unfiltered answer.
  SearchVault vault({.documents = {report, rankedTitled(2, "Zebra Notiz")},
                     .persons = {{.id = rankedId(3), .name = "Zebra", .role = "Zebra"}},
                     .terms = {{.id = rankedId(4), .name = "Zebra"}}});
  const auto types = std::make_shared<search_query::SearchDocumentTypes>(std::vector<std::string>{"report"});
  const auto hits = rankedSearch(vault.connection(), "zebra", {.filter = types});
  EXPECT_EQ(rankedHitKeys(hits), (std::vector<std::string>{"title_prefix:" + rankedId(1)}));
  const auto unfiltered = rankedSearch(vault.connection(), "zebra");
  // A term found by its own name is reported as term_alias too; this term has no alias at all.
  EXPECT_EQ(rankedReasons(unfiltered),
            (std::vector<std::string>{"name_exact", "term_alias", "title_prefix", "title_prefix"}));
  // A filter that throws while compiling ends the search with its failure.
  class BrokenFilter final : public search_query::SearchFilter {
    void write(std::string_view, search_query::SqlCondition&) const override {
      throw FormatError("broken filter");
    }
  };
  EXPECT_THROW(rankedSearch(vault.connection(), "zebra", {.filter = std::make_shared<BrokenFilter>()}),
               FormatError);
}

// Under a membership filter a term stays only if its own projectIds contain the project. Term 3
// does and is kept, while term 4 has the same name but no project and is dropped.
TEST(RankedSearch, AFilterRestrictsTermsByTheirOwnMemberships) {
  const std::string project = rankedId(9);
  SearchDocument filed = rankedTitled(1, "Anker im Projekt");
  filed.projectIds = {project};
  SearchVault vault({.documents = {filed, rankedTitled(2, "Anker lose")},
                     .collections = {{.id = project, .kind = "project", .name = "Anker"}},
                     .terms = {{.id = rankedId(3), .name = "Anker", .projectIds = {project}},
                               {.id = rankedId(4), .name = "Anker"}}});
  const auto inProject =
      std::make_shared<search_query::SearchMembership>(search_query::SearchCollectionKind::project, project);
  // The project itself is missing here, although its name matches and the filter names it: the
  // filter selects members, not the collection.
  EXPECT_EQ(rankedHitKeys(rankedSearch(vault.connection(), "anker", {.filter = inProject})),
            (std::vector<std::string>{"term_alias:" + rankedId(3), "title_prefix:" + rankedId(1)}));
  // The control run without a filter shows that every dropped entry does match the text, so the
  // shorter list above is due to the filter alone.
  EXPECT_EQ(rankedHitKeys(rankedSearch(vault.connection(), "anker")),
            (std::vector<std::string>{"name_exact:" + project, "term_alias:" + rankedId(3),
                                      "term_alias:" + rankedId(4), "title_prefix:" + rankedId(1),
                                      "title_prefix:" + rankedId(2)}));
}

// With literalOnly, stages that match word beginnings, similar spellings or terms are skipped,
// while whole words in block texts are still found.
TEST(RankedSearch, LiteralOnlyLeavesOutTheLooseStages) {
  const std::string term = rankedId(1);
  // Each entry feeds a different stage. \"Der Kompass\" has the word inside the title,
  // \"Kompassnadel\" only begins with it, \"Kompas\" is one letter short, and the label of the
  // term reference supplies it as a whole word within a block.
  SearchVault vault({.documents = {rankedTitled(2, "Der Kompass",
                                                {rankedBlock(3, "Kompassnadel"), rankedBlock(4, "Kompas")}),
                                   rankedTitled(5, "Notiz",
                                                {SearchBlock{.id = rankedId(6),
                                                             .text = "siehe ",
                                                             .termReference = term,
                                                             .termLabel = "Kompass"}})},
                     .terms = {{.id = term, .name = "Kompass"}}});
  // The loose run is the control: it shows that this vault does yield term_alias,
  // title_word_prefix and body_prefix, so their absence from the literal run comes from the
  // option.
  const auto loose = rankedReasons(rankedSearch(vault.connection(), "kompass", {.limit = 50}));
  const auto literal =
      rankedReasons(rankedSearch(vault.connection(), "kompass", {.limit = 50, .literalOnly = true}));
  for (const char* reason : {"term_alias", "title_word_prefix", "body_prefix"})
    EXPECT_NE(std::find(loose.begin(), loose.end(), reason), loose.end()) << reason;
  for (const char* reason : {"term_alias", "title_word_prefix", "body_prefix", "title_fuzzy", "body_fuzzy",
                             "term_reference", "term_mention", "term_mention_ambiguous"})
    EXPECT_EQ(std::find(literal.begin(), literal.end(), reason), literal.end()) << reason;
  EXPECT_NE(std::find(literal.begin(), literal.end(), "body_literal"), literal.end());
}

// Finding a term also finds the blocks that refer to it and the blocks that mention its name. This
// holds when the searched text is just an alias that occurs in no block.
TEST(RankedSearch, TermsBringTheirReferencesAndMentions) {
  const std::string term = rankedId(1);
  SearchVault vault(
      {.documents = {rankedTitled(2, "Verweis",
                                  {SearchBlock{.id = rankedId(3),
                                               .text = "siehe ",
                                               .termReference = term,
                                               .termLabel = "Begriff"}}),
                     rankedTitled(4, "Erwähnung", {rankedBlock(5, "Hier steht das Quorum im Satz")})},
       .terms = {{.id = term,
                  .name = "Quorum",
                  .aliases = {{.id = rankedId(6), .text = "QRM", .policy = "exact"}}}}});
  const auto hits = rankedSearch(vault.connection(), "QRM");
  ASSERT_GE(hits.size(), 1u);
  EXPECT_EQ(rankedHitKeys(hits)[0], "term_alias:" + term);
  // The excerpt shows the alias that matched, not the term's name \"Quorum\".
  EXPECT_EQ(*hits[0].excerpt, "QRM");
  // An exact alias matches its own spelling only.
  EXPECT_TRUE(rankedSearch(vault.connection(), "qrm").empty() ||
              rankedSearch(vault.connection(), "qrm")[0].reason != "term_alias");
  const auto byName = rankedSearch(vault.connection(), "quorum");
  const auto keys = rankedHitKeys(byName);
  // Block 3 holds \"siehe \" and the label \"Begriff\", never the searched word. It is found
  // through the id of the term that it refers to.
  EXPECT_NE(std::find(keys.begin(), keys.end(), "term_reference:" + rankedId(2) + ":" + rankedId(3)),
            keys.end());
  // The mention's block is a body hit first; the mention adds no second hit.
  EXPECT_NE(std::find(keys.begin(), keys.end(), "body_literal:" + rankedId(4) + ":" + rankedId(5)),
            keys.end());
  // Counts by document and block while ignoring the reason, so a second hit for the same block
  // under term_mention would raise the count to 2.
  EXPECT_EQ(
      std::count_if(keys.begin(), keys.end(),
                    [&](const std::string& key) { return key.ends_with(rankedId(4) + ":" + rankedId(5)); }),
      1);
  // Through the alias, which no block holds, the term's reference and its
  // mention by name are found.
  const auto viaAlias = rankedSearch(vault.connection(), "QRM");
  EXPECT_EQ(
      rankedHitKeys(viaAlias),
      (std::vector<std::string>{"term_alias:" + term, "term_reference:" + rankedId(2) + ":" + rankedId(3),
                                "term_mention:" + rankedId(4) + ":" + rankedId(5)}));
  // Must stop the test on failure, because viaAlias[2] is read next.
  ASSERT_EQ(viaAlias.size(), 3u);
  // The expected prefix begins with the two UTF-8 bytes of a capital U with umlaut. The literal is
  // split after them because the following \"be\" would otherwise be read as more hex digits of
  // the escape.
  EXPECT_TRUE(
      viaAlias[2].excerpt->starts_with("\xC3\x9C"
                                       "ber Alias Quorum: "))
      << *viaAlias[2].excerpt;
}

// A word written with ss finds the spelling with sharp s and the other way round, in lower case
// and in capitals.
TEST(RankedSearch, SharpSSpellingsFindEachOther) {
  SearchVault vault({
      .documents = {rankedTitled(1, "Eins", {rankedBlock(2, "Die Strasse ist lang")}),
                    rankedTitled(3, "Zwei",
                                 {rankedBlock(4,
                                              "Die Stra\xC3\x9F"
                                              "e ist kurz")}),
                    rankedTitled(5, "Drei", {rankedBlock(6, "Am Flu\xC3\x9F")})},
  });
  // Searches with literalOnly, so a match cannot come from the prefix or fuzzy stages. Sorting the
  // ids makes the comparison independent of how the two spellings rank against each other.
  const auto blocksOf = [&](const std::string& text) {
    std::vector<std::string> ids;
    for (const SearchHit& hit : rankedSearch(vault.connection(), text, {.literalOnly = true}))
      if (hit.blockId) ids.push_back(*hit.blockId);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(blocksOf("Stra\xC3\x9F"
                     "e"),
            (std::vector<std::string>{rankedId(2), rankedId(4)}));
  EXPECT_EQ(blocksOf("Strasse"), (std::vector<std::string>{rankedId(2), rankedId(4)}));
  EXPECT_EQ(blocksOf("STRASSE"), (std::vector<std::string>{rankedId(2), rankedId(4)}));
  // Only the spelling with sharp s is stored for this word, so the hit depends entirely on
  // searching for the variant.
  EXPECT_EQ(blocksOf("Fluss"), (std::vector<std::string>{rankedId(6)}));
}

// An attachment can match by its file name or by its text, and the excerpt starts with the file
// name in both cases.
TEST(RankedSearch, AttachmentsAreFoundByNameAndByText) {
  SearchDocument document = rankedTitled(1, "Anh\xC3\xA4nge");
  document.attachments = {{.blockId = rankedId(2), .name = "plan.txt", .text = "Die Strasse und der Plan"},
                          {.blockId = rankedId(3), .name = "notiz.txt", .text = "Nichts weiter"}};
  SearchVault vault({.documents = {document}});
  const auto byText = rankedSearch(vault.connection(),
                                   "Stra\xC3\x9F"
                                   "e");
  ASSERT_EQ(byText.size(), 1u);
  EXPECT_EQ(byText[0].reason, "asset_text");
  // The query uses sharp s but the text has ss. The marks surround the spelling found in the text,
  // not the one that was typed.
  EXPECT_EQ(*byText[0].excerpt,
            "plan.txt \xC2\xB7 Die " + kMarkOpen + "Strasse" + kMarkClose + " und der Plan");
  EXPECT_FALSE(byText[0].pageNumber);
  const auto byName = rankedSearch(vault.connection(), "notiz");
  ASSERT_EQ(byName.size(), 1u);
  EXPECT_EQ(byName[0].reason, "asset_name");
  // A name hit has no passage to quote, so the status of the attachment follows the name.
  EXPECT_EQ(*byName[0].excerpt, "notiz.txt \xC2\xB7 ready");
  EXPECT_EQ(*byName[0].blockId, rankedId(3));
  // "plan" matches the name and the text of an attachment without pages:
  // both hits share the seen key of page 0, so the name hit stays alone.
  EXPECT_EQ(rankedReasons(rankedSearch(vault.connection(), "plan")),
            (std::vector<std::string>{"asset_name"}));
}

// Rows for single pages are inserted by hand here. The page number has to reach both the hit and
// its excerpt, and rows that belong to an earlier state of the document must be ignored.
TEST(RankedSearch, AttachmentPagesShowInTheExcerpt) {
  SearchVault vault({.documents = {rankedTitled(1, "Bericht")}});
  db::Connection& connection = vault.connection();
  // Both hashes are copied from the document's own row, which makes this attachment row belong to
  // the current state. With made-up hashes it would be skipped like the stale row below.
  db::Statement insert = connection.prepare(
      "INSERT INTO indexed_assets (document_id, block_id, asset_hash, name, body, status, state_hash, "
      "revision_hash, "
      "parser_version, page_number) SELECT document_id, ?, 'h', 'bericht.pdf', 'Seite mit Quartalszahlen', "
      "'ready', "
      "state_hash, revision_hash, '3', ? FROM indexed_documents WHERE document_id = ?");
  // The values follow the order of the question marks: block id, page number, then the document id
  // of the WHERE clause.
  insert.bindAll(rankedId(2), std::int64_t(3), rankedId(1));
  insert.run();
  // A row of an older state of the document is not read.
  db::Statement stale = connection.prepare(
      "INSERT INTO indexed_assets (document_id, block_id, asset_hash, name, body, status, state_hash, "
      "revision_hash, "
      "parser_version, page_number) VALUES (?, ?, 'h', 'alt.pdf', 'Quartalszahlen', 'ready', 'old', 'old', "
      "'3', 1)");
  stale.bindAll(rankedId(1), rankedId(3));
  stale.run();
  const auto hits = rankedSearch(connection, "quartalszahlen");
  // The stale row contains the same word, so reading it would add a second hit.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].reason, "asset_text");
  EXPECT_EQ(hits[0].pageNumber, 3);
  EXPECT_EQ(*hits[0].excerpt,
            "bericht.pdf \xC2\xB7 Seite 3 \xC2\xB7 Seite mit " + kMarkOpen + "Quartalszahlen" + kMarkClose);
}

// A misspelled word is replaced by a near word from the index, and the hits found that way carry
// the fuzzy reasons together with a note of what was changed.
TEST(RankedSearch, TypingErrorsAreCorrectedFromTheVocabulary) {
  SearchVault vault(
      {.documents = {rankedTitled(1, "Tagung im Herbst", {rankedBlock(2, "Zur Tagung kommen alle")}),
                     rankedTitled(3, "Andere", {rankedBlock(4, "Tagungen")})}});
  const auto correction = search_index::correctSpelling(vault.connection(), "Tagug");
  ASSERT_TRUE(correction);
  EXPECT_EQ(correction->words, std::vector<std::string>{"tagung"});
  // The bytes E2 86 92 are an arrow, so the note reads as the typed word in lower case, an arrow,
  // and the corrected word.
  EXPECT_EQ(correction->text, "tagug \xE2\x86\x92 tagung");
  const auto hits = rankedSearch(vault.connection(), "Tagug");
  // \"Tagungen\" in document 3 begins with the corrected word but is not found: after a correction
  // whole words are matched, not beginnings.
  EXPECT_EQ(rankedHitKeys(hits), (std::vector<std::string>{"title_fuzzy:" + rankedId(1),
                                                           "body_fuzzy:" + rankedId(1) + ":" + rankedId(2)}));
  EXPECT_EQ(*hits[0].detail, "tagug \xE2\x86\x92 tagung");
  EXPECT_EQ(*hits[1].detail, "tagug \xE2\x86\x92 tagung");
  // Known, short, too many or uncorrectable words give no correction.
  for (const char* text : {"tagung", "tag", "eins zwei drei vier fuenf sechs sieben", "qqqqqqq", ""})
    EXPECT_FALSE(search_index::correctSpelling(vault.connection(), text)) << text;
  // Only one of the two words is wrong. The words field holds the full corrected query, including
  // the unchanged \"herbst\", while the text field names only the replacement.
  const auto two = search_index::correctSpelling(vault.connection(), "herbst tagug");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->words, (std::vector<std::string>{"herbst", "tagung"}));
  EXPECT_EQ(two->text, "tagug \xE2\x86\x92 tagung");
}

// Candidates are ranked by edit distance first and by their count second.
TEST(RankedSearch, CorrectionPrefersNearerThenMoreFrequentTerms) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  // From \"mangel\", both \"mantel\" and \"mandel\" are one edit away, so the count of 9 beats 3.
  // \"marmel\" needs two edits and loses in spite of its count of 50. From \"abcdefgx\",
  // \"abcdefgh\" is one edit away and \"abcdefyy\" two.
  connection.execute(
      "INSERT INTO indexed_vocab (term, doc) VALUES ('mantel', 3), ('mandel', 9), ('marmel', 50), "
      "('abcdefgh', 1), ('abcdefyy', 100)");
  EXPECT_EQ(search_index::correctSpelling(connection, "mangel")->words, std::vector<std::string>{"mandel"});
  // Distance 1 beats distance 2 whatever the counts.
  EXPECT_EQ(search_index::correctSpelling(connection, "abcdefgx")->words,
            std::vector<std::string>{"abcdefgh"});
}

// Ranking looks at no more than the 4000 newest matching blocks. The best match is inserted first
// and so is the oldest: with 4000 blocks it is just inside and wins, with 4001 it is just outside
// and cannot be found.
TEST(RankedSearch, OnlyTheNewestFourThousandMatchingBlocksAreRanked) {
  for (const int count : {4000, 4001}) {
    index_test::FreshIndex fresh;
    db::Connection& connection = fresh.index.connection();
    connection.execute(
        "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, state_hash, "
        "revision_hash) VALUES ('d', 'v', 'Viele', 'viele', 'note', 's', 'r')");
    // Groups thousands of inserts into one commit; otherwise each insert would be a transaction of
    // its own and the test far slower.
    db::Transaction transaction(connection);
    db::Statement insert =
        connection.prepare("INSERT INTO indexed_blocks (document_id, block_id, body) VALUES ('d', ?, ?)");
    for (int i = 0; i < count; ++i) {
      // SQLite refuses new values on a statement that has been stepped until it is reset. On the
      // first pass there is nothing to undo.
      insert.reset();
      // The oldest block is the best match by far.
      insert.bindAll(
          std::string(i == 0 ? "best" : "b" + std::to_string(100000 + i)),
          std::string(i == 0 ? "gemeinsam gemeinsam gemeinsam" : "gemeinsam und viele andere worte hier"));
      insert.run();
    }
    transaction.commit();
    // The filter accepts the only document, so it removes nothing. Its run checks that the cut at
    // 4000 blocks is the same when a filter condition is part of the query.
    for (const bool filtered : {false, true}) {
      SearchOptions options{.limit = 1, .literalOnly = true};
      if (filtered)
        options.filter =
            std::make_shared<search_query::SearchDocumentTypes>(std::vector<std::string>{"note"});
      const auto hits = rankedSearch(connection, "gemeinsam", options);
      ASSERT_EQ(hits.size(), 1u);
      // Both sides are truth values: \"best\" must be the single hit for 4000 blocks and must not
      // be for 4001.
      EXPECT_EQ(*hits[0].blockId == "best", count == 4000) << count << " filtered " << filtered;
    }
  }
}

// All 100000 blocks match the same word, yet the answer is the requested 50 hits, taken from the
// newest 4000 blocks.
TEST(RankedSearch, AHundredThousandMatchingBlocksAnswerTheLimit) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  connection.execute(
      "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, state_hash, "
      "revision_hash) VALUES ('d', 'v', 'Viele', 'viele', 'note', 's', 'r')");
  // The recursive query counts from 1 to 100000 inside SQLite and inserts one block per number, so
  // higher numbers are newer.
  connection.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) INSERT INTO "
      "indexed_blocks "
      "(document_id, block_id, body) SELECT 'd', 'b' || i, 'wort ' || i FROM n");
  const auto hits = rankedSearch(connection, "wort", {.limit = 50});
  ASSERT_EQ(hits.size(), 50u);
  for (const SearchHit& hit : hits) {
    EXPECT_EQ(hit.reason, "body_literal");
    // Dropping the leading \"b\" leaves the number of the block. The newest 4000 are 96001 to
    // 100000, hence the strict comparison with 96000.
    EXPECT_GT(std::stoi(hit.blockId->substr(1)), 96000);
  }
}

// The full-text syntax inside a text is never read as syntax: each text
// finds what its plain words find, without an error.
TEST(RankedSearch, UserTextNeverSteersTheFullTextSyntax) {
  SearchVault vault(
      {.documents = {
           rankedTitled(1, "Eins", {rankedBlock(2, "alpha beta gamma"), rankedBlock(3, "alpha near beta")}),
           rankedTitled(4, "Zwei", {rankedBlock(5, "beta and gamma or delta")})}});
  // text carries characters or words with a meaning in the full-text query language; plain is the
  // same query reduced to its words. Both have to give the same hits.
  struct Case {
    std::string text;
    std::string plain;
  };
  // Operators such as AND and NEAR become ordinary words, and punctuation, control characters and
  // the bytes of a lone surrogate (ED A0 80) only separate words. The entry with a NUL passes its
  // length of 10, since building the string from a plain literal would end at the NUL.
  const std::vector<Case> cases{
      {"alpha AND beta", "alpha and beta"},
      {"alpha OR beta", "alpha or beta"},
      {"NOT beta", "not beta"},
      {"NEAR(alpha beta)", "near alpha beta"},
      {"^alpha", "alpha"},
      {"alph*", "alph"},
      {"body:alpha", "body alpha"},
      {"(alpha beta)", "alpha beta"},
      {"\"alpha", "alpha"},
      {"alpha\" OR \"beta", "alpha or beta"},
      {"alpha\\beta", "alpha beta"},
      {std::string("alpha\0beta", 10), "alpha beta"},
      {"alpha\x01\x1f"
       "beta",
       "alpha beta"},
      {"alpha\xED\xA0\x80"
       "beta",
       "alpha beta"},
      {"- beta", "beta"},
      {"gamma:", "gamma"},
      {"{body}: beta", "body beta"},
      {"beta +", "beta"},
  };
  for (const Case& c : cases) {
    // Both modes run because the loose one goes through further stages, each of which has to cope
    // with the same text.
    for (const bool literal : {false, true}) {
      std::vector<SearchHit> hits;
      ASSERT_NO_THROW(hits = rankedSearch(vault.connection(), c.text, {.limit = 50, .literalOnly = literal}))
          << c.text;
      // The keys hold reason and block in result order, so equal lists mean the same stages and
      // the same ranking. Hits without a block are left out of the comparison.
      std::vector<std::string> keys, plainKeys;
      for (const SearchHit& hit : hits)
        if (hit.blockId) keys.push_back(hit.reason + ":" + *hit.blockId);
      for (const SearchHit& hit :
           rankedSearch(vault.connection(), c.plain, {.limit = 50, .literalOnly = literal}))
        if (hit.blockId) plainKeys.push_back(hit.reason + ":" + *hit.blockId);
      EXPECT_EQ(keys, plainKeys) << c.text;
    }
  }
}

// Text that consists of punctuation yields no token for the full-text index. It is not blank, but
// it must give an empty answer and no error, even where a block contains those very characters.
TEST(RankedSearch, PhrasesWithoutTokensMatchNothing) {
  SearchVault vault(
      {.documents = {rankedTitled(1, "Eins", {rankedBlock(2, "--- trennt"), rankedBlock(3, "\"\" leer")})}});
  for (const std::string text : {"---", "\"\"", "\"", "***", "\xE2\x80\xA6"}) {
    std::vector<SearchHit> hits;
    ASSERT_NO_THROW(hits = rankedSearch(vault.connection(), text)) << text;
    EXPECT_TRUE(hits.empty()) << text;
  }
  // This SQLite's FTS5 reads an empty phrase, plain or as a prefix, alone or
  // beside another, as matching nothing rather than as an error.
  for (const std::string& expression :
       {search_index::literalExpression("---"), search_index::prefixExpression("---"),
        search_index::literalExpression(""),
        search_index::prefixExpression(""
                                       ""),
        search_index::columnExpression("body", "---")}) {
    // The column expression starts with the column it restricts and is run against the attachment
    // table; the others are run on the block table. The table name is joined into the SQL because
    // a bound value cannot stand for a table.
    const char* table = expression.starts_with("body") ? "indexed_assets" : "indexed_blocks";
    db::Statement count = vault.connection().prepare(std::string("SELECT count(*) FROM ") + table +
                                                     " WHERE " + table + " MATCH ?");
    count.bind(1, expression);
    ASSERT_NO_THROW(count.step()) << expression;
    EXPECT_EQ(count.integer(0), 0) << expression;
  }
  db::Statement beside =
      vault.connection().prepare("SELECT count(*) FROM indexed_blocks WHERE indexed_blocks MATCH ?");
  // The tokenless phrase must not spoil its neighbour: the OR still finds the one block with
  // \"trennt\".
  beside.bind(1, "\"---\" OR \"trennt\"");
  beside.step();
  EXPECT_EQ(beside.integer(0), 1);
}

// Characters that are wildcards or escapes in LIKE must stand for themselves in a title search,
// whether the prefix is looked up as a range or through LIKE.
TEST(RankedSearch, PrefixesKeepPercentUnderscoreAndBackslashLiteral) {
  const std::string top = "\xF4\x8F\xBF\xBF";  // U+10FFFF: no prefix range, so LIKE decides
  // The titles come in pairs that differ only where a wildcard or escape would blur them: \"100%\"
  // and \"100x\", \"a_b\" and \"axb\", one backslash and two. Reading a typed character as a
  // pattern would bring in the partner.
  SearchVault vault({.documents = {rankedTitled(1, "100% sicher"), rankedTitled(2, "100x sicher"),
                                   rankedTitled(3, "a_b" + top + "c"), rankedTitled(4, "axb" + top + "c"),
                                   rankedTitled(5, "c\\d" + top), rankedTitled(6, "c\\\\d" + top),
                                   rankedTitled(7, "Reise nach 100% Erfolg")}});
  // Document 7 contains \"100%\" too, but in the middle of its title, and literalOnly leaves out
  // matches at later words.
  EXPECT_EQ(rankedHitKeys(rankedSearch(vault.connection(), "100%", {.literalOnly = true})),
            (std::vector<std::string>{"title_prefix:" + rankedId(1)}));
  EXPECT_EQ(rankedHitKeys(rankedSearch(vault.connection(), "a_b" + top, {.literalOnly = true})),
            (std::vector<std::string>{"title_prefix:" + rankedId(3)}));
  EXPECT_EQ(rankedHitKeys(rankedSearch(vault.connection(), "c\\d" + top)),
            (std::vector<std::string>{"title_exact:" + rankedId(5)}));
  const auto words = rankedHitKeys(rankedSearch(vault.connection(), "100%"));
  // Without literalOnly the word inside title 7 is found, and \"100x\" in title 2 must still stay
  // out.
  EXPECT_NE(std::find(words.begin(), words.end(), "title_word_prefix:" + rankedId(7)), words.end());
  EXPECT_EQ(std::find(words.begin(), words.end(), "title_word_prefix:" + rankedId(2)), words.end());
}

// Damage inside the index file reaches the callback as IndexDamaged, which callers can also catch
// as UnusableIndex.
TEST(RankedSearch, ADamagedIndexFailsAsDamaged) {
  SearchVaultContent content;
  // Forty long block texts make the file grow well beyond its first pages, so that there is
  // content to overwrite.
  for (int i = 0; i < 40; ++i)
    content.documents.push_back(rankedTitled(i, "Dokument " + std::to_string(i),
                                             {rankedBlock(1000 + i, std::string(300, 'x') + " wort")}));
  SearchVault vault(content);
  const std::string file = vault.indexFile();
  // In write-ahead mode recent changes may sit in a separate log. The checkpoint moves them into
  // the main file, whose bytes are read and overwritten next.
  vault.connection().execute("PRAGMA wal_checkpoint");
  // Everything after the first page (which holds the header) is overwritten.
  std::string bytes = index_test::fileBytes(file);
  ASSERT_GT(bytes.size(), 8192u);
  for (std::size_t at = 4096; at < bytes.size(); ++at)
    bytes[at] = char(0x5A ^ (at & 0xFF));
  index_test::writeBytes(file, bytes);
  // With the first page intact the file can still be opened as a database, so the damage shows up
  // in the search and not here.
  search_index::SearchIndex damaged(file, db::OpenMode::existing,
                                    search_index::SearchIndex::InCallingThread{});
  // Empty until the callback runs. InCallingThread delivers the answer before search returns,
  // which is why it can be checked directly afterwards.
  std::optional<worker::Outcome<std::vector<SearchHit>>> answer;
  damaged.search("wort", {},
                 [&](worker::Outcome<std::vector<SearchHit>> outcome) { answer = std::move(outcome); });
  ASSERT_TRUE(answer);
  try {
    // The search itself does not throw; the failure is stored in the outcome and is raised by get.
    answer->get();
    FAIL() << "no failure";
  } catch (const search_index::IndexDamaged& failure) {
    EXPECT_TRUE(std::string(failure.what()).starts_with("Search index damaged: ")) << failure.what();
    // Callers that rebuild an unusable index catch it as one.
    EXPECT_TRUE(dynamic_cast<const search_index::UnusableIndex*>(&failure));
  }
}

// Blank and overlong texts are decided from the text alone. The index file does not exist, so an
// attempt to use it could not give these answers.
TEST(RankedSearch, SearchIndexAnswersBlankAndLongTextsWithoutOpening) {
  testkit::ScratchDirectory scratch;
  search_index::SearchIndex missing(scratch / "missing.sqlite", db::OpenMode::existing,
                                    search_index::SearchIndex::InCallingThread{});
  std::optional<worker::Outcome<std::vector<SearchHit>>> blank, tooLong;
  missing.search("   ", {}, [&](auto outcome) { blank = std::move(outcome); });
  missing.search(std::string(300, 'a'), {}, [&](auto outcome) { tooLong = std::move(outcome); });
  ASSERT_TRUE(blank && tooLong);
  EXPECT_TRUE(blank->get().empty());
  // 300 characters exceed the limit of 256. The FormatError comes out of the outcome, not out of
  // the call to search.
  EXPECT_THROW(tooLong->get(), FormatError);
  // Checks that neither search created the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(scratch / "missing.sqlite"));
}

// In background mode the work goes to job threads, but the callbacks run on the thread that drives
// the event loop, in the order of the requests.
TEST(RankedSearch, ABackgroundIndexAnswersOnTheCallersLoop) {
  SearchVault vault(
      {.documents = {rankedTitled(1, "Hintergrund", {rankedBlock(2, "Im Hintergrund gesucht")})}});
  const std::string file = vault.indexFile();
  // The loop and the threads are declared outside the inner block so that they outlive the index,
  // which uses both.
  worker::EventLoop loop;
  worker::JobThreads threads;
  {
    search_index::SearchIndex index(file, db::OpenMode::existing,
                                    search_index::SearchIndex::InBackground{loop.executor(), &threads});
    // Recorded before any search starts, then compared within each callback to prove that no
    // callback runs on a job thread.
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::vector<std::string>> answers;
    for (const std::string text : {"hintergrund", "gesucht", " "})
      index.search(text, {}, [&](worker::Outcome<std::vector<SearchHit>> outcome) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        answers.push_back(rankedHitKeys(outcome.get()));
      });
    // Callbacks are delivered while the loop runs, so nothing would arrive without this call. The
    // blank text is sent last and needs no lookup, yet its answer must still be third.
    ASSERT_TRUE(loop.runUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers[0], (std::vector<std::string>{"title_exact:" + rankedId(1),
                                                    "body_literal:" + rankedId(1) + ":" + rankedId(2)}));
    EXPECT_EQ(answers[1], (std::vector<std::string>{"body_literal:" + rankedId(1) + ":" + rankedId(2)}));
    EXPECT_TRUE(answers[2].empty());
  }
  // Runs after the inner block has destroyed the index, so no index is left that could hand work
  // to the stopped threads.
  threads.stopAndJoin();
}

}  // namespace
}  // namespace vardle::search_test
