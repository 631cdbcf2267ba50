/*
 * Checks the alias matcher, the splitting into words, the masking of block text and the stored
 * JSON form of alias definitions. Most tests walk a table of named cases and compare whole vectors
 * or strings, so order, count and offsets all matter. Offsets count UTF-16 code units and ends are
 * exclusive, which is why many rows put surrogates, lone or paired, next to a word. Masking
 * overwrites text with U+FFFC but keeps its length, and the segmentation cases show that this
 * character belongs to no word. Small builders make the definitions, mentions, runs and blocks
 * that the tables share.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "terms/term_test_text.h"
#include "vardle_domain/errors.h"
#include "vardle_index/alias_mentions.h"

namespace vardle::alias_mentions {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of AliasMention. Inside the unnamed namespace below it would not be found, and failures would
// print in the generic form.
void PrintTo(const AliasMention& mention, std::ostream* out) {
  *out << "{" << mention.termId << "/" << mention.aliasId << " " << mention.start << ".." << mention.end
       << (mention.ambiguous ? " ambiguous" : "") << "}";
}

namespace {

using term_test::loneUnit;
using term_test::units;

AliasDefinition aliasOf(std::string termId, std::string id, std::string text, bool exact = false) {
  // The scope lists left out here stay empty, which makes the definition unscoped: it applies
  // whatever projects and topics are passed.
  return AliasDefinition(
      {.termId = std::move(termId), .id = std::move(id), .text = std::move(text), .exact = exact});
}

AliasDefinition projectAlias(std::string termId, std::string id, std::string text,
                             std::vector<std::string> projects, std::vector<std::string> topics = {}) {
  // Fills only the lists of the term itself. The alias has its own pair, aliasProjectIds and
  // aliasTopicIds, which the scope and stored form tests set directly.
  return AliasDefinition({.termId = std::move(termId),
                          .id = std::move(id),
                          .text = std::move(text),
                          .termProjectIds = std::move(projects),
                          .termTopicIds = std::move(topics)});
}

// Rows are filled by position, so projects come before topics. Both default to empty, which lets
// rows that do not depend on scope leave them out.
struct RecognizeCase {
  const char* name;
  std::vector<AliasDefinition> definitions;
  std::u16string text;
  std::vector<AliasMention> expected;
  std::vector<std::string> projects = {};
  std::vector<std::string> topics = {};
};

// The range is half-open: in "the api works" the word takes units 4, 5 and 6, so the mention is
// 4..7.
AliasMention mentionOf(std::string termId, std::string aliasId, std::int64_t start, std::int64_t end,
                       bool ambiguous = false) {
  return {.termId = std::move(termId),
          .aliasId = std::move(aliasId),
          .start = start,
          .end = end,
          .ambiguous = ambiguous};
}

std::vector<RecognizeCase> recognizeCases() {
  const std::vector<AliasDefinition> api = {aliasOf("t1", "a1", "API")};
  const std::vector<AliasDefinition> gmbh = {aliasOf("t1", "a1", "GmbH", true)};
  // The two aliases share their first two words. "New York City" must give only the longer one,
  // 0..13, while "New York is" must fall back to the shorter one, 0..8.
  const std::vector<AliasDefinition> york = {aliasOf("t1", "a1", "New York"),
                                             aliasOf("t2", "a2", "New York City")};
  // The unscoped alias is listed first on purpose for the check: with project p1 the scoped t1
  // still wins alone, with no ambiguous mark, and with p2 it drops out and t2 is found.
  const std::vector<AliasDefinition> crmScoped = {aliasOf("t2", "b", "CRM"),
                                                  projectAlias("t1", "a", "CRM", {"p1"})};
  // Defined as t2 then t1, but expected as t1 then t2, so the order of equal spans does not follow
  // the order of definition. Both mentions carry the ambiguous mark.
  const std::vector<AliasDefinition> crmBoth = {aliasOf("t2", "b", "CRM"), aliasOf("t1", "a", "CRM")};
  // Scoped by a project and a topic at once. The rows using it show that both must match: p1 alone
  // or c1 alone finds nothing.
  const std::vector<AliasDefinition> scopedBoth = {projectAlias("t1", "a", "Kanban", {"p1"}, {"c1"})};
  // The "#" is part of the alias and of its range: in "see #tag now" the mention is 4..8, not
  // 5..8.
  const std::vector<AliasDefinition> tag = {aliasOf("t1", "a1", "#tag")};
  // A lone surrogate takes one unit and does not join a word, so after a lone 0xD800 the mention
  // starts at 1. U+1D400 is a letter stored as two units and does join, which blocks "api" behind
  // it. In the row about a pair, the alias starts with a lone 0xDC00, written as the bytes ED B0
  // 80. U+10000 is the pair 0xD800 0xDC00, so the units do match from index 1, but a mention must
  // not begin in the middle of a pair.
  return {
      {"lower case in a sentence", api, units("the api works"), {mentionOf("t1", "a1", 4, 7)}},
      {"full stop at the end", api, units("see API."), {mentionOf("t1", "a1", 4, 7)}},
      {"full stop before a space", api, units("API. Next"), {mentionOf("t1", "a1", 0, 3)}},
      {"full stop before punctuation", api, units("API.,"), {mentionOf("t1", "a1", 0, 3)}},
      {"underscore joins one word", api, units("api_docs"), {}},
      {"slash before", api, units("x/api"), {}},
      {"backslash before", api, units("x\\api"), {}},
      {"slash after", api, units("api/x"), {}},
      {"full stop before", api, units("x.api"), {}},
      {"full stop then a word", api, units("API.docs"), {}},
      {"at sign before", api, units("@api"), {}},
      {"at sign after", api, units("api@x"), {}},
      {"inside a longer word", api, units("rapid apis"), {}},
      {"exact differs in case", gmbh, units("GMBH"), {}},
      {"exact before a comma", gmbh, units("GmbH, ok"), {mentionOf("t1", "a1", 0, 4)}},
      {"longest at one start", york, units("New York City"), {mentionOf("t2", "a2", 0, 13)}},
      {"shorter where the longer does not fit", york, units("New York is"), {mentionOf("t1", "a1", 0, 8)}},
      {"scoped over unscoped", crmScoped, units("Our CRM"), {mentionOf("t1", "a", 4, 7)}, {"p1"}},
      {"scoped not applying", crmScoped, units("Our CRM"), {mentionOf("t2", "b", 4, 7)}, {"p2"}},
      {"two unscoped terms are ambiguous",
       crmBoth,
       units("Our CRM"),
       {mentionOf("t1", "a", 4, 7, true), mentionOf("t2", "b", 4, 7, true)}},
      {"project and topic: both", scopedBoth, units("Kanban"), {mentionOf("t1", "a", 0, 6)}, {"p1"}, {"c1"}},
      {"project and topic: project only", scopedBoth, units("Kanban"), {}, {"p1"}, {}},
      {"project and topic: topic only", scopedBoth, units("Kanban"), {}, {}, {"c1"}},
      {"alias starting with punctuation", tag, units("see #tag now"), {mentionOf("t1", "a1", 4, 8)}},
      {"punctuation-only alias is skipped", {aliasOf("t1", "a1", "!!!")}, units("wow !!! wow"), {}},
      {"lone high surrogate before", api, loneUnit(0xD800) + units("api"), {mentionOf("t1", "a1", 1, 4)}},
      {"lone low surrogate after", api, units("api") + loneUnit(0xDC00), {mentionOf("t1", "a1", 0, 3)}},
      {"supplementary letter joins the word", api, units("\U0001D400api"), {}},
      {"supplementary letter right after", york, units("New York\U0001D400"), {}},
      {"no mention inside a pair", {aliasOf("t1", "a1", "\xed\xb0\x80-tag")}, units("\U00010000-tag"), {}},
      {"mentions sorted by start",
       api,
       units("API and api"),
       {mentionOf("t1", "a1", 0, 3), mentionOf("t1", "a1", 8, 11)}},
  };
}

TEST(AliasRecognize, PartCases) {
  for (const RecognizeCase& c : recognizeCases()) {
    // Each row gets its own matcher, so definitions of one row cannot affect another. The row's
    // name is printed on failure because the table has a single shared assertion.
    const AliasMatcher matcher(c.definitions);
    EXPECT_EQ(matcher.recognize(c.text, c.projects, c.topics), c.expected) << c.name;
  }
}

TEST(AliasRecognize, TenThousandAliasesSharingOneFirstWord) {
  std::vector<AliasDefinition> definitions;
  // Produces "Acme 0" to "Acme 9999", all with alias id "a"; only the term id tells them apart.
  for (int i = 0; i < 10000; ++i)
    definitions.push_back(aliasOf("t" + std::to_string(i), "a", "Acme " + std::to_string(i)));
  const AliasMatcher matcher(std::move(definitions));
  // Only "Acme 4711" may match. "99x" is one word, so "Acme 99" does not end at a word boundary,
  // and "10000" is one past the last number, while "Acme 1000" would stop inside it.
  const auto mentions = matcher.recognize(units("Acme 4711 and Acme 99x and acme 10000"), {}, {});
  // Asserts instead of expecting, since the next line reads the first element and must not run on
  // an empty vector.
  ASSERT_EQ(mentions.size(), 1u);
  EXPECT_EQ(mentions[0], mentionOf("t4711", "a", 0, 9));
}

TEST(AliasRecognize, ScopesWithThousandsOfIds) {
  std::vector<std::string> projects;
  // The ids run from p0 to p4999. One shared id is enough to apply, so the unknown "x" beside
  // p4999 does no harm, while p5000 is just outside the scope and finds nothing.
  for (int i = 0; i < 5000; ++i)
    projects.push_back("p" + std::to_string(i));
  const AliasMatcher matcher({projectAlias("t1", "a", "CRM", projects)});
  EXPECT_EQ(matcher.recognize(units("CRM"), {"x", "p4999"}, {}).size(), 1u);
  EXPECT_TRUE(matcher.recognize(units("CRM"), {"p5000"}, {}).empty());
}

TEST(AliasRecognize, LongBlocksAndWords) {
  const AliasMatcher matcher({aliasOf("t1", "a1", "API")});
  // One word of a million units: it begins with the same letter as the alias when case is ignored,
  // yet holds no match and no inner boundary.
  std::u16string word(1'000'000, u'a');
  EXPECT_TRUE(matcher.recognize(word, {}, {}).empty());
  std::u16string block;
  // The comma ends each word, so every repetition is a separate mention: 100,000 pieces of five
  // units give 100,000 results.
  for (int i = 0; i < 100'000; ++i)
    block += u"API, ";
  EXPECT_EQ(matcher.recognize(block, {}, {}).size(), 100'000u);
  EXPECT_TRUE(matcher.recognize(std::u16string(1'000'000, u'\uFFFC'), {}, {}).empty());
}

TEST(AliasDefinitionScope, ScopedAndApplies) {
  // Without ids on the term or on the alias there is no scope, and the alias applies even when no
  // project or topic is passed.
  EXPECT_FALSE(aliasOf("t", "a", "x").scoped());
  EXPECT_TRUE(aliasOf("t", "a", "x").appliesTo({}, {}));
  // Given as c2, c1 and read back as c1, c2, because the definition keeps its ids as a sorted set.
  const AliasDefinition alias({.termId = "t", .id = "a", .text = "x", .aliasTopicIds = {"c2", "c1"}});
  EXPECT_TRUE(alias.scoped());
  EXPECT_EQ(alias.aliasTopicIds(), (IdSet{"c1", "c2"}));
  EXPECT_TRUE(alias.appliesTo({}, {"c2"}));
  // The same id passed as a project must not satisfy a topic scope; the two kinds are compared
  // separately.
  EXPECT_FALSE(alias.appliesTo({"c2"}, {}));
}

struct WordsCase {
  const char* name;
  std::u16string text;
  std::vector<WordSpan> expected;
};

TEST(AliasWordsSegmentation, Cases) {
  const std::vector<WordsCase> cases = {
      {"plain words", units("the api, works"), {{0, 3}, {4, 7}, {9, 14}}},
      {"punctuation only", units("...!? -- #"), {}},
      {"underscore and marks continue", units("a_b e\u0301x _x"), {{0, 3}, {4, 7}, {9, 10}}},
      {"a mark cannot start", units("\u0301a"), {{1, 2}}},
      {"supplementary letter is one code point", units("\U0001D400b c"), {{0, 3}, {4, 5}}},
      {"lone surrogates stand for themselves",
       loneUnit(0xD835) + units("ab") + loneUnit(0xDC00) + units("c"),
       {{1, 3}, {4, 5}}},
      {"digits and umlauts", units("Über 42x"), {{0, 4}, {5, 8}}},
      {"object replacement is no word", units("a\uFFFCb"), {{0, 1}, {2, 3}}},
  };
  for (const WordsCase& c : cases) {
    // The spans are gathered by iteration first, because the comparison needs a vector.
    std::vector<WordSpan> words;
    for (const WordSpan word : aliasWords(c.text))
      words.push_back(word);
    EXPECT_EQ(words, c.expected) << c.name;
  }
}

// Marks default to an empty object and not to nothing: a text run without marks is refused, as a
// case further down checks.
Json eligibleTextRun(std::string text, Json marks = Json::object()) {
  return Json::object({{"kind", Json("text")}, {"text", Json(std::move(text))}, {"marks", std::move(marks)}});
}

Json eligibleBlockOf(std::string type, JsonArray runs) {
  return Json::object({{"type", Json(std::move(type))}, {"runs", Json(std::move(runs))}});
}

// Overwrites the half-open range from..to in place, so the length and the offsets after it stay
// the same. The range must lie within the text, as there is no bounds check.
std::u16string maskedUnits(std::u16string text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    text[i] = u'\uFFFC';
  return text;
}

struct EligibleCase {
  const char* name;
  Json block;
  std::u16string expected;
};

TEST(MentionEligibleText, Cases) {
  const Json inlineCode = Json::object({{"inline_code", Json(true)}});
  const Json link =
      Json::object({{"kind", Json("external_link")}, {"text", Json("Link")}, {"url", Json("u")}});
  // Both labels are present and differ in length, so picking the wrong one shows: custom mode must
  // use "Lab", three units, and not "Fallback", eight.
  const Json custom = Json::object({{"kind", Json("reference")},
                                    {"label", Json("Lab")},
                                    {"labelMode", Json("custom")},
                                    {"fallbackLabel", Json("Fallback")}});
  const Json fallback = Json::object(
      {{"kind", Json("reference")}, {"labelMode", Json("title")}, {"fallbackLabel", Json("Fb")}});
  // A token is masked whole when a slash or backslash has something after it: in "open
  // src/api/README.md now" the 17 units from 5 to 22 go. In "a/ b /" nothing follows either slash,
  // so all stays. Tokens are formed across runs: the masked "Link" and the "/x" of the next run
  // make one token, 0..6. A code block is masked completely, its spaces included, which turns "API
  // x" into five U+FFFC.
  const std::vector<EligibleCase> cases = {
      {"plain paragraph", eligibleBlockOf("paragraph", {eligibleTextRun("see API")}), units("see API")},
      {"code block", eligibleBlockOf("code", {eligibleTextRun("API x")}), std::u16string(5, u'\uFFFC')},
      {"inline code",
       eligibleBlockOf("paragraph",
                       {eligibleTextRun("a "), eligibleTextRun("API", inlineCode), eligibleTextRun(" b")}),
       maskedUnits(units("a API b"), 2, 5)},
      {"inline code false stays",
       eligibleBlockOf("paragraph", {eligibleTextRun("API", Json::object({{"inline_code", Json(false)}}))}),
       units("API")},
      {"link text", eligibleBlockOf("paragraph", {eligibleTextRun("a "), link}),
       maskedUnits(units("a Link"), 2, 6)},
      {"reference labels", eligibleBlockOf("paragraph", {custom, eligibleTextRun(" "), fallback}),
       maskedUnits(maskedUnits(units("Lab Fb"), 0, 3), 4, 6)},
      {"path token", eligibleBlockOf("paragraph", {eligibleTextRun("open src/api/README.md now")}),
       maskedUnits(units("open src/api/README.md now"), 5, 22)},
      {"backslash token", eligibleBlockOf("paragraph", {eligibleTextRun("in C:\\api\\x ok")}),
       maskedUnits(units("in C:\\api\\x ok"), 3, 11)},
      {"slash at a token's end stays", eligibleBlockOf("paragraph", {eligibleTextRun("a/ b /")}),
       units("a/ b /")},
      {"slash at the start masks", eligibleBlockOf("paragraph", {eligibleTextRun("x /api y")}),
       maskedUnits(units("x /api y"), 2, 6)},
      {"and/or", eligibleBlockOf("paragraph", {eligibleTextRun("and/or API")}),
       maskedUnits(units("and/or API"), 0, 6)},
      {"masked link joins a path token", eligibleBlockOf("paragraph", {link, eligibleTextRun("/x y")}),
       maskedUnits(units("Link/x y"), 0, 6)},
      {"object replacement already in text", eligibleBlockOf("paragraph", {eligibleTextRun("a\uFFFC b")}),
       units("a\uFFFC b")},
      {"no-break space separates", eligibleBlockOf("paragraph", {eligibleTextRun("a/b\u00A0API")}),
       maskedUnits(units("a/b\u00A0API"), 0, 3)},
      {"empty runs", eligibleBlockOf("divider", {}), u""},
  };
  for (const EligibleCase& c : cases)
    EXPECT_EQ(mentionEligibleText(c.block), c.expected) << c.name;
}

TEST(MentionEligibleText, RefusesUnsupportedRuns) {
  // A block without "runs" is refused, whereas one with an empty list, like the divider above,
  // gives an empty text.
  const std::vector<std::pair<const char*, Json>> blocks = {
      {"unknown kind",
       eligibleBlockOf("paragraph", {Json::object({{"kind", Json("emoji")}, {"text", Json("x")}})})},
      {"text run without marks",
       eligibleBlockOf("paragraph", {Json::object({{"kind", Json("text")}, {"text", Json("x")}})})},
      {"marks not an object", eligibleBlockOf("paragraph", {eligibleTextRun("x", Json(true))})},
      {"text not a string",
       eligibleBlockOf("paragraph", {Json::object({{"kind", Json("text")}, {"marks", Json::object()}})})},
      {"run not an object", eligibleBlockOf("paragraph", {Json(3)})},
      {"no runs", Json::object({{"type", Json("paragraph")}})},
      {"block not an object", Json::array({eligibleTextRun("x")})},
      {"reference without labels",
       eligibleBlockOf("paragraph", {Json::object({{"kind", Json("reference")}})})},
  };
  for (const auto& [name, block] : blocks) {
    // Uses try and catch because the message is compared too, which EXPECT_THROW cannot do. Any
    // other exception type leaves the loop and fails the test.
    try {
      (void)mentionEligibleText(block);
      ADD_FAILURE() << name << ": no failure";
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), kUnsupportedIndexedRun) << name;
    }
  }
}

// Masks a long block on a thread with a small stack: the scan must neither
// recurse nor backtrack.
void* maskLongBlockOnSmallStack(void* result) {
  std::string text;
  text.reserve(1'000'000);
  // Each piece has four units, and every thousandth ends in a space. That gives 250 tokens of
  // 3,999 units, each followed by one space, a million units in all.
  for (int i = 0; i < 250'000; ++i)
    text += i % 1000 == 999 ? "a/b " : "a/b/";
  *static_cast<std::u16string*>(result) =
      mentionEligibleText(eligibleBlockOf("paragraph", {eligibleTextRun(std::move(text))}));
  // The outcome travels through the pointer argument, so the thread's own return value is not
  // used.
  return nullptr;
}

TEST(MentionEligibleText, MillionUnitPathBlockOnASmallStack) {
  std::u16string result;
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 256 KiB is much less than the usual default for a thread, so a call depth that grows with the
  // block would overflow it.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, maskLongBlockOnSmallStack, &result), 0);
  // The result is written by the other thread and may be read only after this join. It lives in
  // this function, so the thread must also end before the function returns.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(result.size(), 1'000'000u);
  for (std::size_t i = 0; i < result.size(); ++i) {
    // The space closes each group of 1000 pieces at 999 * 4 + 3 = 3999, and everything before it
    // belongs to a path token and is masked.
    const bool space = i % 4000 == 3999;
    ASSERT_EQ(result[i], space ? u' ' : u'\uFFFC') << i;
  }
}

TEST(AliasDefinitionsStoredForm, RoundTripsSorted) {
  // The repeated and unsorted p2, p1, p2 come out as p1, p2. The decoded definitions still equal
  // the originals, because those were sorted and freed of duplicates when they were built.
  const std::vector<AliasDefinition> definitions = {
      AliasDefinition({.termId = "t1",
                       .id = "t1",
                       .text = "Kundenbeziehung",
                       .termProjectIds = {"p2", "p1", "p2"},
                       .termTopicIds = {"\xef\xbf\xbd", "\xf0\x9f\x98\x80"}}),
      AliasDefinition({.termId = "t1", .id = "a1", .text = "CRM", .exact = true, .aliasProjectIds = {"p9"}})};
  // A record has eight positions: term id, id, text, exact, then the projects and topics of the
  // term, then those of the alias. Sorting the topics by UTF-8 bytes would give the opposite
  // order, since EF comes before F0.
  const std::string stored = encodeAliasDefinitions(definitions);
  // Sorted by UTF-16 code units: the supplementary character (a surrogate
  // pair) before U+FFFD.
  EXPECT_EQ(stored,
            "[[\"t1\",\"t1\",\"Kundenbeziehung\",false,[\"p1\",\"p2\"],[\"\xf0\x9f\x98\x80\","
            "\"\xef\xbf\xbd\"],[],[]],"
            "[\"t1\",\"a1\",\"CRM\",true,[],[],[\"p9\"],[]]]");
  EXPECT_EQ(decodeAliasDefinitions(stored), definitions);
  EXPECT_TRUE(decodeAliasDefinitions("[]").empty());
  // JSON cannot hold a lone surrogate: the writer refuses, never stores it.
  EXPECT_THROW((void)encodeAliasDefinitions({aliasOf("t", "a", "x\xed\xa0\x80")}), FormatError);
}

TEST(AliasDefinitionsStoredForm, RefusesOtherShapes) {
  // Each shape is valid JSON with one thing wrong. A record needs exactly eight entries, so seven
  // and nine are both refused, and types are not converted: 0 does not pass for false, nor an
  // object for a list.
  const char* const shapes[] = {
      "{}",
      "\"x\"",
      "[1]",
      "[[\"t\",\"a\",\"x\",false,[],[],[]]]",
      "[[\"t\",\"a\",\"x\",false,[],[],[],[],[]]]",
      "[[\"t\",\"a\",3,false,[],[],[],[]]]",
      "[[1,\"a\",\"x\",false,[],[],[],[]]]",
      "[[\"t\",null,\"x\",false,[],[],[],[]]]",
      "[[\"t\",\"a\",\"x\",0,[],[],[],[]]]",
      "[[\"t\",\"a\",\"x\",false,[1],[],[],[]]]",
      "[[\"t\",\"a\",\"x\",false,[],{},[],[]]]",
      "[[\"t\",\"a\",\"x\",false,[],[],[],\"p\"]]",
  };
  for (const char* shape : shapes) {
    try {
      (void)decodeAliasDefinitions(shape);
      ADD_FAILURE() << shape << ": no failure";
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), kMalformedAliasDefinitions) << shape;
    }
  }
  // These are not complete JSON texts, or have something after the end as in "[] x". Only the
  // exception type is checked here, not the message.
  for (const char* truncated : {"", "[[\"t\",\"a\"", "[[\"t\",\"a\",\"x\",false,[],[],[],[]]", "[] x"})
    EXPECT_THROW((void)decodeAliasDefinitions(truncated), FormatError) << truncated;
}

}  // namespace
}  // namespace vardle::alias_mentions
