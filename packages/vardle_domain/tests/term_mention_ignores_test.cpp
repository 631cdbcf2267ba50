/*
 * Follows ignore marks through whole documents: a mention is ignored, found again, restored, or
 * refused because it no longer fits. The text that offsets refer to comes from visibleBlockText,
 * which joins text runs, link texts and reference labels, so those rules are tested first. Both
 * editing calls change the document in place and return whether anything changed. Refusals are
 * compared by their exact message, and after the mentions that do not fit, the document must be
 * the same as before.
 */
#include <gtest/gtest.h>

#include <string>

#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/term_annotations.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/validation.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"

namespace vardle::term_annotations {
namespace {

// Separate numbers for block, term and alias, so a mixed-up member would show in the stored
// record.
const std::string kBlock = testkit::numberedId(1);
const std::string kIgnoredTerm = testkit::numberedId(2);
const std::string kIgnoredAlias = testkit::numberedId(3);

using testkit::textRun;

Json referenceRun(const std::string& labelMode, Json label, const std::string& fallback) {
  return testkit::referenceRun({.id = testkit::numberedId(8),
                                .targetId = testkit::numberedId(9),
                                .targetKind = "document",
                                .label = std::move(label),
                                .fallbackLabel = fallback,
                                .labelMode = labelMode});
}

Json blockOf(JsonArray runs) {
  return testkit::blockWithRuns(kBlock, "paragraph", Json::object(), Json(std::move(runs)));
}

// The block is filed under kBlock and is the only root, so an edited copy of the block can be
// turned back into a document by calling this again.
Json documentWith(const Json& block) {
  return testkit::smallDocument(testkit::numberedId(7), {kBlock}, {block});
}

// Returns a reference into the document, so copy the block before the document is replaced.
const Json& blockIn(const Json& document) { return document["data"]["blocksById"][kBlock]; }

// The initialiser follows the member order of TermMention, in which end comes before start, while
// the parameters here are start, then end.
TermMention mention(std::int64_t start, std::int64_t end, const std::string& expected) {
  return {kIgnoredAlias, kBlock, end, expected, start, kIgnoredTerm};
}

template <typename Call>
void expectFormatError(Call call, const std::string& message) {
  // Only FormatError is caught; another exception type leaves the helper and fails the test, and a
  // call that returns normally is reported as a failure.
  try {
    call();
    ADD_FAILURE() << "expected \"" << message << "\"";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.message(), message);
  }
}

TEST(VisibleBlockText, ShowsReferencesByTheirLabel) {
  struct Case {
    const char* name;
    Json reference;
    const char* text;
  };
  const Case cases[] = {
      {"custom label", referenceRun("custom", Json("API-Doku"), "Schnittstelle"), "Siehe API-Doku."},
      {"automatic label", referenceRun("automatic", Json("API-Doku"), "Schnittstelle"),
       "Siehe Schnittstelle."},
      {"custom without label", referenceRun("custom", Json(), "Schnittstelle"), "Siehe Schnittstelle."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(visibleBlockText(blockOf({textRun("Siehe "), c.reference, textRun(".")})), c.text) << c.name;
  const Json link = Json::object({{"kind", "external_link"}, {"text", "hier"}, {"url", "https://a.example"}});
  EXPECT_EQ(visibleBlockText(blockOf({link, textRun("!")})), "hier!");
}

TEST(VisibleBlockText, AnyOtherRunKindIsUnsupported) {
  const Json block = blockOf({textRun("API"), Json::object({{"kind", "math"}, {"text", "x"}})});
  expectFormatError([&] { visibleBlockText(block); }, kUnsupportedRun);
  Json document = documentWith(block);
  // The range 0 to 3 lies wholly in the supported text run, yet the unsupported run refuses the
  // whole block.
  expectFormatError([&] { ignoreTermMention(document, mention(0, 3, "API")); }, kUnsupportedRun);
  expectFormatError([&] { restoreIgnoredTermMention(document, mention(0, 3, "API")); }, kUnsupportedRun);
}

TEST(TermMentionIgnores, IgnoreAndRestoreAreIdempotent) {
  const Json original =
      documentWith(blockOf({textRun("Siehe "), referenceRun("custom", Json("API-Doku"), "Schnittstelle")}));
  Json document = original;
  // In "Siehe API-Doku" the first word and the space take units 0 to 5, so "API" inside the
  // reference's label is 6 to 9.
  const TermMention api = mention(6, 9, "api");  // differs only in letter case

  EXPECT_TRUE(ignoreTermMention(document, api));
  // Reports a broken document by throwing, so no expectation is needed around it.
  validation::validateAggregate(document);
  const std::string hash = canonical::jsonHash(Json("Siehe API-Doku"));
  EXPECT_EQ(blockIn(document)["extensions"].dump(),
            R"({"vardleIgnoredTermMentions":[{"termId":")" + kIgnoredTerm + R"(","aliasId":")" +
                kIgnoredAlias + R"(","startOffset":6,"endOffset":9,"textHash":")" + hash + R"("}]})");
  // The end offset, 9, is passed before the start, 6.
  EXPECT_TRUE(isTermMentionIgnored(blockIn(document), "Siehe API-Doku", kIgnoredAlias, 9, 6, kIgnoredTerm));

  const Json once = document;
  EXPECT_FALSE(ignoreTermMention(document, api));
  EXPECT_EQ(document, once);

  EXPECT_TRUE(restoreIgnoredTermMention(document, api));
  EXPECT_EQ(document, original);  // the last mark takes the key with it
  EXPECT_FALSE(restoreIgnoredTermMention(document, api));
  EXPECT_EQ(document, original);
}

TEST(TermMentionIgnores, RestoreKeepsOtherAndForeignRecords) {
  Json document = documentWith(blockOf({textRun("API und API")}));
  ASSERT_TRUE(ignoreTermMention(document, mention(0, 3, "API")));
  ASSERT_TRUE(ignoreTermMention(document, mention(8, 11, "API")));
  Json block = blockIn(document);
  JsonArray marks = block["extensions"][kIgnoredMentionsExtension].asArray();
  // The foreign entry goes first, so that the mark to remove is no longer at the index it was
  // stored under.
  marks.insert(marks.begin(), Json("not a record"));
  Json extensions = Json::object({{kIgnoredMentionsExtension, Json(marks)}});
  block.mutableObject().set("extensions", extensions);
  document = documentWith(block);

  EXPECT_TRUE(restoreIgnoredTermMention(document, mention(0, 3, "api")));
  const Json& left = blockIn(document)["extensions"][kIgnoredMentionsExtension];
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], Json("not a record"));
  // The second "API" of "API und API" starts at 8, which shows that the right mark was removed.
  EXPECT_EQ(left[1]["startOffset"], Json(8));
}

TEST(TermMentionIgnores, AMarkLapsesWhenTheTextChanges) {
  Json document = documentWith(blockOf({textRun("Das API")}));
  ASSERT_TRUE(ignoreTermMention(document, mention(4, 7, "API")));
  Json changed = blockIn(document);
  changed.mutableObject().set("runs", Json::array({textRun("Die neue API")}));
  document = documentWith(changed);

  // The hash was taken from "Das API", and 4 to 7 is now "neu".
  EXPECT_FALSE(isTermMentionIgnored(changed, visibleBlockText(changed), kIgnoredAlias, 7, 4, kIgnoredTerm));
  expectFormatError([&] { restoreIgnoredTermMention(document, mention(4, 7, "API")); }, kStaleOccurrence);
  // The stale record stays stored; the same words at their new place can be marked.
  EXPECT_TRUE(ignoreTermMention(document, mention(9, 12, "API")));
  EXPECT_EQ(blockIn(document)["extensions"][kIgnoredMentionsExtension].size(), 2u);
}

TEST(TermMentionIgnores, OccurrencesThatDoNotHold) {
  Json document = documentWith(blockOf({textRun("Das API")}));
  const Json before = document;
  // In turn: an end beyond the 7 units, a negative start, an empty range, a range that holds
  // "Das", and a text longer than its range.
  for (const TermMention& stale : {mention(4, 8, "API"), mention(-1, 2, "Da"), mention(4, 4, ""),
                                   mention(0, 3, "API"), mention(4, 7, "APIs")}) {
    expectFormatError([&] { ignoreTermMention(document, stale); }, kStaleOccurrence);
  }
  EXPECT_EQ(document, before);
}

TEST(TermMentionIgnores, LowerCasingThatChangesTheLength) {
  // "İ" is one code unit and lower-cases to two ("i" and a combining dot).
  EXPECT_EQ(text::lowerCase("İSTANBUL"), "i\u0307stanbul");
  EXPECT_EQ(text::lowerCase("ΟΔΟΣ"), "οδος");  // final sigma
  std::string dotted, lowered;
  for (int i = 0; i < 40; ++i) {
    dotted += "İ";
    lowered += "i\u0307";
  }
  EXPECT_EQ(text::lowerCase(dotted), lowered);  // twice as long
  Json document = documentWith(blockOf({textRun("Nach İstanbul")}));
  // "İstanbul" takes units 5 to 13, eight in all, while its lower case has nine; so the lengths
  // cannot be compared before both sides are lower-cased, and the stored end stays 13.
  EXPECT_TRUE(ignoreTermMention(document, mention(5, 13, "i\u0307stanbul")));
  EXPECT_EQ(blockIn(document)["extensions"][kIgnoredMentionsExtension][0]["endOffset"], Json(13));
  // Lower-casing is not case folding: "ß" and "ss" stay different.
  Json street = documentWith(blockOf({textRun("STRASSE")}));
  expectFormatError([&] { ignoreTermMention(street, mention(0, 7, "straße")); }, kStaleOccurrence);
}

TEST(TermMentionIgnores, StructuralFailures) {
  Json document = documentWith(blockOf({textRun("API")}));
  Json person = document;
  person.mutableObject().set("kind", "person");
  expectFormatError([&] { ignoreTermMention(person, mention(0, 3, "API")); }, kNotADocument);
  TermMention elsewhere = mention(0, 3, "API");
  elsewhere.blockId = testkit::numberedId(99);
  expectFormatError([&] { ignoreTermMention(document, elsewhere); }, kUnknownBlock);

  Json block = blockIn(document);
  block.mutableObject().set("extensions", Json::object({{kIgnoredMentionsExtension, Json::object()}}));
  Json odd = documentWith(block);
  // An object in place of the list counts as no marks when read, but a write refuses it.
  expectFormatError([&] { ignoreTermMention(odd, mention(0, 3, "API")); }, kUnsupportedAnnotations);

  block.mutableObject().erase("extensions");
  Json bare = documentWith(block);
  // A missing container raises TypeError, unlike the FormatErrors above.
  EXPECT_THROW(ignoreTermMention(bare, mention(0, 3, "API")), TypeError);
  Json noBlocks = document;
  // Nested values are edited as copies and then set back level by level.
  Json data = noBlocks["data"];
  data.mutableObject().erase("blocksById");
  noBlocks.mutableObject().set("data", data);
  EXPECT_THROW(ignoreTermMention(noBlocks, mention(0, 3, "API")), TypeError);
}

}  // namespace
}  // namespace vardle::term_annotations
