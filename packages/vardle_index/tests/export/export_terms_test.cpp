/*
 * Checks how an export writes out an abbreviation at its first use, so that "CRM" becomes "CRM
 * (Customer Relationship Management)" once and stays short afterwards. Most tests build small
 * document data, pass it with alias definitions to expandAbbreviations and compare the block
 * texts; where nothing is to be written out, sameRep checks that the result is the input itself.
 * Two tables then pin down the helpers that recognise an existing long form and insert text into
 * runs. The last tests go through expandTermsForExport, which takes the definitions from an index
 * file and falls back to the unchanged data when it finds none.
 */
#include "vardle_index/export_terms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "index_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/term_annotations.h"
#include "vardle_domain/utf16.h"
#include "vardle_testkit/small_documents.h"

namespace vardle::export_terms {
namespace {

using alias_mentions::AliasDefinition;
using testkit::blockWithRuns;
using testkit::numberedId;
using testkit::paragraphBlock;
using testkit::textRun;

constexpr char kCrmName[] = "Customer Relationship Management";
// Begins with a space because it is inserted directly behind the mention.
const std::string kWrittenCrm = std::string(" (") + kCrmName + ")";

// Numbers used below: 1 is the document, 10 and up are blocks, 50 and 51 a reference and its
// target, 800 and 900 are terms, and the numbers just above those are their aliases.
std::string exportId(int n) { return numberedId(60000 + n); }
std::string crmTermId() { return exportId(900); }

// A term's name is the definition whose id equals its termId; an alias has an id of its own.
AliasDefinition exportName(const std::string& termId, const std::string& name) {
  return AliasDefinition({.termId = termId, .id = termId, .text = name});
}
AliasDefinition exportAlias(const std::string& termId, const std::string& aliasId, const std::string& text) {
  return AliasDefinition({.termId = termId, .id = aliasId, .text = text});
}

std::vector<AliasDefinition> crmDefinitions() {
  return {exportName(crmTermId(), kCrmName), exportAlias(crmTermId(), exportId(901), "CRM")};
}

// The data of a document whose roots are these blocks, in order.
Json exportData(const std::vector<Json>& blocks) {
  std::vector<std::string> roots;
  for (const Json& block : blocks)
    roots.push_back(block["id"].asString());
  // Every block passed in becomes a root, so the order given is also the order of the walk unless
  // a test replaces rootBlockIds.
  return testkit::smallDocument(exportId(1), roots, blocks)["data"];
}

// The first run's text of each block, by block id order given.
std::vector<std::string> exportedTexts(const Json& data, int blocks) {
  std::vector<std::string> out;
  for (int i = 0; i < blocks; ++i) {
    std::string text;
    // Joins the texts of all runs in the block, so a mention split over several runs reads as one
    // string. A run without a string text adds nothing.
    for (const Json& run : data["blocksById"][exportId(10 + i)]["runs"].asArray())
      text += run["text"].isString() ? run["text"].asString() : "";
    out.push_back(text);
  }
  return out;
}

// Line i gets block id 10 + i, which is where exportedTexts looks for it.
Json exportParagraphs(const std::vector<std::string>& lines) {
  std::vector<Json> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i)
    blocks.push_back(paragraphBlock(exportId(10 + int(i)), lines[i]));
  return exportData(blocks);
}

// --- The written-out first use ---------------------------------------------------------------

TEST(ExportTerms, OnlyTheFirstUseIsWrittenOut) {
  const Json data = exportParagraphs({"Das CRM hilft.", "Noch ein CRM.", "CRM am Ende"});
  const Json expanded = expandAbbreviations(data, crmDefinitions());
  EXPECT_EQ(exportedTexts(expanded, 3),
            (std::vector<std::string>{"Das CRM" + kWrittenCrm + " hilft.", "Noch ein CRM.", "CRM am Ende"}));
  // The data passed in is unchanged.
  EXPECT_EQ(exportedTexts(data, 3),
            (std::vector<std::string>{"Das CRM hilft.", "Noch ein CRM.", "CRM am Ende"}));
}

// The long form may stand before or behind the short one, in any letter case and with loose
// spacing around the parenthesis. Such a first use settles the term, so the plain "CRM" in the
// next paragraph is not expanded either.
TEST(ExportTerms, AFirstUseWrittenOutAlreadyKeepsEveryUseShort) {
  for (const std::string first :
       {"Das CRM (Customer Relationship Management) hilft.",
        "Das CRM ( customer relationship MANAGEMENT ) hilft.",
        "Customer Relationship Management (CRM) hilft.", "customer relationship management( CRM)"}) {
    SCOPED_TRACE(first);
    const Json data = exportParagraphs({first, "Noch ein CRM."});
    const Json expanded = expandAbbreviations(data, crmDefinitions());
    EXPECT_TRUE(expanded.sameRep(data));
  }
}

TEST(ExportTerms, LowerCaseAliasesAndAbbreviationTest) {
  // An alias with a space in it is no abbreviation, however long the name is.
  const std::vector<AliasDefinition> spaced{exportName(crmTermId(), kCrmName),
                                            exportAlias(crmTermId(), exportId(902), "cust rel")};
  const Json spacedData = exportParagraphs({"Die cust rel Abteilung"});
  EXPECT_TRUE(expandAbbreviations(spacedData, spaced).sameRep(spacedData));

  const std::vector<AliasDefinition> lower{exportName(crmTermId(), kCrmName),
                                           exportAlias(crmTermId(), exportId(903), "crm")};
  EXPECT_EQ(exportedTexts(expandAbbreviations(exportParagraphs({"Das crm hilft."}), lower), 1),
            (std::vector<std::string>{"Das crm" + kWrittenCrm + " hilft."}));
  // "Crmish" has 6 letters, exactly twice the 3 of "crm", and that is not enough. The table below
  // shows the same edge: 7 letters pass for 3, and 5 pass for 2 where 4 do not.
  const std::vector<AliasDefinition> shortName{exportName(crmTermId(), "Crmish"),
                                               exportAlias(crmTermId(), exportId(903), "crm")};
  const Json shortData = exportParagraphs({"Das crm hilft."});
  EXPECT_TRUE(expandAbbreviations(shortData, shortName).sameRep(shortData));

  struct Case {
    std::string shortText, longText;
    bool abbreviates;
  };
  const std::vector<Case> cases{
      {"CRM", kCrmName, true},  {"", kCrmName, false},           {"crm", "Crmish", false},
      {"crm", "Crmishy", true}, {"CR M", kCrmName, false},       {"ABC", "abc", false},
      {"ÄÖ", "Äpfel Öl", true}, {"ab", "abcd", false},           {"ab", "abcde", true},
      {"CRM", "CRM", false},    {"crmx", "CRMX und mehr", true}, {"Ab", "Abcd", false},
  };
  for (const Case& testCase : cases)
    EXPECT_EQ(isAbbreviationOf(std::string_view(testCase.shortText), std::string_view(testCase.longText)),
              testCase.abbreviates)
        << testCase.shortText << " / " << testCase.longText;
}

TEST(ExportTerms, IgnoredAndAmbiguousMentionsArePassedOver) {
  // The whole document is kept here, not just its data, because ignoreTermMention changes the
  // state it is given.
  Json state = testkit::smallDocument(
      exportId(1), {exportId(10), exportId(11)},
      {paragraphBlock(exportId(10), "Das CRM hilft."), paragraphBlock(exportId(11), "Noch ein CRM.")});
  // Offsets count from the start of the block and the end is exclusive: "Das " fills 0 to 4, so
  // "CRM" is 4 to 7. An ignored mention does not use up the first use, which moves on to the
  // second paragraph.
  ASSERT_TRUE(term_annotations::ignoreTermMention(state, {.aliasId = exportId(901),
                                                          .blockId = exportId(10),
                                                          .end = 7,
                                                          .expectedText = "CRM",
                                                          .start = 4,
                                                          .termId = crmTermId()}));
  EXPECT_EQ(exportedTexts(expandAbbreviations(state["data"], crmDefinitions()), 2),
            (std::vector<std::string>{"Das CRM hilft.", "Noch ein CRM" + kWrittenCrm + "."}));

  // With the same alias under two terms there is no telling which name to write, so neither is
  // written.
  std::vector<AliasDefinition> shared = crmDefinitions();
  shared.push_back(exportName(exportId(800), "Cross Reference Matrix"));
  shared.push_back(exportAlias(exportId(800), exportId(801), "CRM"));
  const Json data = exportParagraphs({"Das CRM hilft."});
  EXPECT_TRUE(expandAbbreviations(data, shared).sameRep(data));
  // A term without its name among the definitions is never written out.
  const Json nameless = exportParagraphs({"Das CRM hilft."});
  EXPECT_TRUE(
      expandAbbreviations(nameless, {exportAlias(crmTermId(), exportId(901), "CRM")}).sameRep(nameless));
}

TEST(ExportTerms, LinkTextsReferenceLabelsAndInlineCodeAreNotMentions) {
  const Json link = Json::object(
      {{"kind", "external_link"}, {"text", "CRM"}, {"url", "https://x.example"}, {"marks", Json::object()}});
  const Json code = textRun("CRM", Json::object({{"inline_code", true}}));
  const Json reference =
      testkit::referenceRun({.id = exportId(50), .targetId = exportId(51), .label = "CRM"});
  // Each "CRM" here sits where it does not count as a mention: link text, inline code, a reference
  // label, a code block and a path. If one of them counted, the data would come back changed.
  const Json data =
      exportData({blockWithRuns(exportId(10), "paragraph", Json::object(),
                                Json::array({textRun("Siehe "), link, textRun(" und "), code,
                                             textRun(" und "), reference, textRun(".")})),
                  blockWithRuns(exportId(11), "code", Json::object(), Json::array({textRun("CRM")})),
                  paragraphBlock(exportId(12), "src/CRM/x")});
  EXPECT_TRUE(expandAbbreviations(data, crmDefinitions()).sameRep(data));
}

TEST(ExportTerms, InsertionsTakeTheMarksOfTheRunBeforeThem) {
  const Json bold = Json::object({{"bold", true}});
  // The mention runs from 4 to 7 across two bold runs. The insertion goes behind its last
  // character, so it lands in the run holding "M" and turns bold, while the plain run after it
  // keeps its text.
  const Json data = exportData({blockWithRuns(
      exportId(10), "paragraph", Json::object(),
      Json::array({textRun("Das "), textRun("CR", bold), textRun("M", bold), textRun(" hilft.")}))});
  const Json expanded = expandAbbreviations(data, crmDefinitions());
  const Json& runs = expanded["blocksById"][exportId(10)]["runs"];
  EXPECT_EQ(runs[2]["text"], Json("M" + kWrittenCrm));
  EXPECT_EQ(runs[2]["marks"], bold);
  EXPECT_EQ(runs[3]["text"], Json(" hilft."));
}

// --- The walk ---------------------------------------------------------------------------------

TEST(ExportTerms, TheWalkIsDepthFirstOnceEachAndSkipsWhatItCannotRead) {
  // Block 10 has child 12, which lists 10 again (a cycle); 11 follows 10; 13
  // is not reachable; 14 is named but missing; 15 holds a run of an unknown
  // kind.
  const Json unknown = blockWithRuns(exportId(15), "paragraph", Json::object(),
                                     Json::array({textRun("CRM "), Json::object({{"kind", "formula"}})}));
  Json data = exportData({paragraphBlock(exportId(10), "Oben", {exportId(15), exportId(12)}),
                          paragraphBlock(exportId(11), "Später CRM."),
                          paragraphBlock(exportId(12), "Kind CRM.", {exportId(10), exportId(14)}),
                          paragraphBlock(exportId(13), "Fern CRM."), unknown});
  // Replaces the roots set by exportData with a list holding a number, a missing id and a repeated
  // one. Blocks 12 and 15 are now reached only as children of 10, and 13 not at all.
  data.mutableObject().set("rootBlockIds", Json::array({Json(exportId(10)), Json(5), Json(exportId(11)),
                                                        Json(exportId(14)), Json(exportId(10))}));
  // The walk goes 10, 15, 12, 11. Block 15 comes first with a "CRM" but is passed over whole
  // because of its unknown run, so the first use falls to block 12, ahead of root 11.
  const Json expanded = expandAbbreviations(data, crmDefinitions());
  EXPECT_EQ(exportedTexts(expanded, 4),
            (std::vector<std::string>{"Oben", "Später CRM.", "Kind CRM" + kWrittenCrm + ".", "Fern CRM."}));
  EXPECT_EQ(expanded["blocksById"][exportId(15)], unknown);

  // Data of the wrong shape comes back equal to what was passed in, without an exception.
  for (const Json& odd : {Json(5), Json::object(), testkit::withMember(data, "blocksById", Json::array()),
                          testkit::withMember(data, "rootBlockIds", Json("x"))})
    EXPECT_EQ(expandAbbreviations(odd, crmDefinitions()), odd);
}

TEST(ExportTerms, AMegabyteParagraphAndLongOddNamesStayLinear) {
  // No time is measured; work that grew with the square of the length would show as a test that
  // hardly ends.
  const std::string filler(1'000'000, 'x');
  const Json data = exportParagraphs({filler + " CRM " + filler});
  const Json expanded = expandAbbreviations(data, crmDefinitions());
  EXPECT_EQ(exportedTexts(expanded, 1)[0], filler + " CRM" + kWrittenCrm + " " + filler);

  // Names full of pattern characters, and one of 10,000 characters.
  const std::u16string odd = u"C++ (Sprache) [a-z]*.?\\";
  const std::u16string text = u"XY (" + odd + u")";
  EXPECT_TRUE(_writtenOut(text, 0, 2, odd));
  // Names are compared character by character, so one backslash too many is already a different
  // name.
  EXPECT_FALSE(_writtenOut(text, 0, 2, u"C++ (Sprache) [a-z]*.?\\\\"));
  const std::u16string huge(10'000, u'(');
  const std::u16string hugeText = u"AB (" + huge + u")";
  EXPECT_TRUE(_writtenOut(hugeText, 0, 2, huge));
  // The text ends long before the name does, so the comparison has to stop at the end of the text.
  EXPECT_FALSE(_writtenOut(u"AB (((((", 0, 2, huge));
  // The mention starts behind the name, a space and a parenthesis, hence size + 2, and ends with
  // the text.
  EXPECT_TRUE(_writtenOut(huge + u" (AB", huge.size() + 2, huge.size() + 4, huge));
  // An end beyond the text gives false instead of reading past it.
  EXPECT_FALSE(_writtenOut(u"AB", 0, 5, u"A"));
}

TEST(ExportTerms, WrittenOutTable) {
  struct Case {
    std::u16string text;
    std::size_t start, end;
    bool writtenOut;
  };
  // The two directions differ. A name behind the mention needs its closing parenthesis, so "KB
  // (Knowledge Base" fails, while a name before it needs only the opening one, so "the Knowledge
  // Base ( KB" passes. Spaces, tabs and line breaks are allowed around the parenthesis and inside
  // it, but a comma or a longer word breaks the match.
  const std::u16string name = u"Knowledge Base";
  const std::vector<Case> cases{
      {u"KB (Knowledge Base)", 0, 2, true},
      {u"KB(knowledge base )", 0, 2, true},
      {u"KB \t( Knowledge Base\n)", 0, 2, true},
      {u"KB (Knowledge Base", 0, 2, false},
      {u"KB (Knowledge Bases)", 0, 2, false},
      {u"KB, (Knowledge Base)", 0, 2, false},
      {u"Knowledge Base (KB)", 16, 18, true},
      {u"Knowledge Base(KB)", 15, 17, true},
      {u"the Knowledge Base ( KB", 21, 23, true},
      {u"Knowledge Bas (KB)", 15, 17, false},
      {u"Base (KB)", 6, 8, false},
      {u"(KB)", 1, 3, false},
  };
  for (const Case& testCase : cases)
    EXPECT_EQ(_writtenOut(testCase.text, testCase.start, testCase.end, name), testCase.writtenOut)
        << utf16::toUtf8(testCase.text);
}

TEST(ExportTerms, InsertAtTable) {
  const Json link = Json::object(
      {{"kind", "external_link"}, {"text", "Link"}, {"url", "https://x.example"}, {"marks", Json::object()}});
  const Json reference =
      testkit::referenceRun({.id = exportId(50), .targetId = exportId(51), .label = "Ref"});
  // Offsets run over all runs, with a link counting by its text and a reference by its label. An
  // offset belongs to the run holding the character before it: 3 appends to "abc" although the
  // link starts there, and 11 falls 11 - 10 = 1 into "de". Offset 0 has no such character, 13 lies
  // past the end, and links and references take no insertion.
  const Json runs = Json::array({textRun("abc"), link, reference, textRun("de")});
  struct Case {
    std::int64_t offset;
    bool inserted;
    std::size_t run;
    std::string text;
  };
  // abc | Link (3..7) | Ref (7..10) | de (10..12)
  const std::vector<Case> cases{
      {0, false, 0, "abc"},  {1, true, 0, "a+bc"},  {3, true, 0, "abc+"},
      {4, false, 1, "Link"}, {7, false, 1, "Link"}, {8, false, 2, ""},
      {11, true, 3, "d+e"},  {12, true, 3, "de+"},  {13, false, 3, "de"},
  };
  for (const Case& testCase : cases) {
    // _insertAt edits its argument in place, so each case starts from a new copy, and a refused
    // insertion must leave that copy as it was.
    Json changed = runs;
    EXPECT_EQ(_insertAt(changed, testCase.offset, u"+"), testCase.inserted) << testCase.offset;
    // The run and text columns are read only for cases that insert.
    if (testCase.inserted) {
      EXPECT_EQ(changed[testCase.run]["text"], Json(testCase.text)) << testCase.offset;
    } else {
      EXPECT_TRUE(changed.sameRep(runs)) << testCase.offset;
    }
  }
  // A value that is no array is refused with false, not with an exception.
  Json notRuns = Json("runs");
  EXPECT_FALSE(_insertAt(notRuns, 1, u"+"));
}

// --- The stored definitions -------------------------------------------------------------------

void storeDefinitions(index_test::FreshIndex& fresh, const std::string& value) {
  // A plain insert needs the schema to exist and adds to what is there, so callers clear
  // index_meta before storing a second value.
  db::Statement statement = fresh.index.connection().prepare(
      "INSERT INTO index_meta (meta_key, value) VALUES ('alias_definitions', ?)");
  statement.bind(1, value);
  statement.run();
}

TEST(ExportTermsIndex, DefinitionsComeFromTheIndexOrTheDataStaysAsItIs) {
  const Json data = exportParagraphs({"Das CRM hilft."});
  testkit::ScratchDirectory scratch;
  // A missing file means no definitions, and the export goes ahead with the data it was given.
  EXPECT_TRUE(expandTermsForExport(scratch / "none.sqlite", data).sameRep(data));
  EXPECT_EQ(readStoredAliasDefinitions(scratch / "none.sqlite"), std::nullopt);

  index_test::FreshIndex fresh;
  fresh.index.connection();  // creates the schema
  // The schema without a stored row gives nullopt, the same answer as a missing file. The empty
  // list stored next is a real value but leaves the data alone as well.
  EXPECT_EQ(readStoredAliasDefinitions(fresh.file), std::nullopt);
  EXPECT_TRUE(expandTermsForExport(fresh.file, data).sameRep(data));
  storeDefinitions(fresh, alias_mentions::encodeAliasDefinitions({}));
  EXPECT_TRUE(expandTermsForExport(fresh.file, data).sameRep(data));
  fresh.index.connection().execute("DELETE FROM index_meta");
  storeDefinitions(fresh, alias_mentions::encodeAliasDefinitions(crmDefinitions()));
  EXPECT_EQ(readStoredAliasDefinitions(fresh.file), std::optional(crmDefinitions()));
  EXPECT_EQ(exportedTexts(expandTermsForExport(fresh.file, data), 1),
            (std::vector<std::string>{"Das CRM" + kWrittenCrm + " hilft."}));
  // The writer's open connection is not disturbed.
  EXPECT_EQ(fresh.index.connection().queryInteger("SELECT count(*) FROM index_meta"), 1);

  fresh.index.connection().execute("DELETE FROM index_meta");
  // A row that exists but cannot be decoded is an error for the caller, unlike a missing file or
  // row, which passes silently.
  storeDefinitions(fresh, "[[1, 2]]");
  EXPECT_THROW(expandTermsForExport(fresh.file, data), FormatError);
}

TEST(ExportTermsIndex, DamagedForeignOrFolderFilesLeaveTheDataAsItIs) {
  const Json data = exportParagraphs({"Das CRM hilft."});
  testkit::ScratchDirectory scratch;
  const std::filesystem::path damaged = scratch / "damaged.sqlite";
  // These bytes are no database, so the export treats the file as one without definitions.
  index_test::writeBytes(damaged, std::string(8192, '\x5a'));
  EXPECT_TRUE(expandTermsForExport(damaged, data).sameRep(data));
  const std::filesystem::path foreign = scratch / "foreign.sqlite";
  { db::Connection(foreign, db::OpenMode::createIfMissing).execute("CREATE TABLE index_meta (x)"); }
  // The foreign file has an index_meta table but not the columns the lookup needs. That counts as
  // having no definitions and does not raise the error an undecodable value does.
  EXPECT_TRUE(expandTermsForExport(foreign, data).sameRep(data));
  // A folder under the expected name cannot be opened as a database and is handled like the other
  // unusable files.
  std::filesystem::create_directories(scratch / "folder.sqlite");
  EXPECT_TRUE(expandTermsForExport(scratch / "folder.sqlite", data).sameRep(data));
  // Looking for definitions must not repair, replace or empty a file it cannot read.
  EXPECT_EQ(index_test::fileBytes(damaged), std::string(8192, '\x5a'));
}

}  // namespace
}  // namespace vardle::export_terms
