/*
 * Checks which stored ignore marks count for a block's text and which term occurrences they then
 * match. Each case builds a block as JSON, gives forBlock that block and a text, and compares
 * size() with the number of records whose hash fits the text, then asks contains() about single
 * occurrences. The two answers are checked apart because a record can be counted and still match
 * nothing. The last test pins down the key form that joins term, alias, start and end.
 */
#include "vardle_domain/term_annotations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vardle_domain/canonical.h"

namespace vardle::term_annotations {
namespace {

// Offsets in the cases count from zero with the end exclusive: "API" is 4 to 7 and "JSON" is 16 to
// 20.
const char* const kText = "Das API liefert JSON.";
// The hash of kText as a JSON string value ("\"Das API liefert JSON.\""),
// computed independently of the canonical writer.
const char* const kTextHash = "653bcf394c39cd69fcb3286eb1997ee06179de3b5fd223f06e32c179b9405ba8";
const char* const kTerm = "7e000000-0000-4000-8000-000000000001";
const char* const kAlias = "a1000000-0000-4000-8000-000000000001";
const char* const kOtherAlias = "a1000000-0000-4000-8000-000000000002";

// Start and end are Json and not integers so that cases can store 4.0, 4.5 or "4"; a different
// hash makes a mark for another text.
Json mark(std::string_view term, std::string_view alias, Json start, Json end,
          std::string_view hash = kTextHash) {
  return Json::object({{"termId", Json(term)},
                       {"aliasId", Json(alias)},
                       {"startOffset", std::move(start)},
                       {"endOffset", std::move(end)},
                       {"textHash", Json(hash)}});
}

// The runs stay empty because the text is handed to forBlock separately, so only the extensions
// value varies.
Json blockWith(Json extensions) {
  return Json::object({{"id", Json("b0000000-0000-4000-8000-000000000001")},
                       {"type", Json("paragraph")},
                       {"attrs", Json::object()},
                       {"runs", Json::array()},
                       {"children", Json::array()},
                       {"extensions", std::move(extensions)}});
}

Json blockWithMarks(JsonArray marks) {
  return blockWith(Json::object({{kIgnoredMentionsExtension, Json(std::move(marks))}}));
}

// One question to contains(): all four values must equal those of a counted mark, so 5 to 7 or 4
// to 8 is no hit for a mark at 4 to 7.
struct Query {
  const char* term;
  const char* alias;
  std::int64_t start;
  std::int64_t end;
  bool ignored;
};

TEST(TermMentionIgnores, HashIsTheCanonicalStringHash) {
  EXPECT_EQ(canonical::jsonHash(Json(kText)), kTextHash);
}

TEST(TermMentionIgnores, MarksOfABlock) {
  const struct {
    const char* name;
    Json block;
    const char* text;
    // Expected size(): objects whose textHash fits, even when their other members are missing or
    // unusable; strings, numbers and nulls in the list are skipped.
    std::size_t marks;
    std::vector<Query> queries;
  } cases[] = {
      {"no extensions member", Json::object({{"id", Json("x")}}), kText, 0, {{kTerm, kAlias, 4, 7, false}}},
      {"extensions null", blockWith(Json()), kText, 0, {{kTerm, kAlias, 4, 7, false}}},
      {"no ignore list",
       blockWith(Json::object({{"other", Json(1)}})),
       kText,
       0,
       {{kTerm, kAlias, 4, 7, false}}},
      {"ignore list is an object",
       blockWith(Json::object({{kIgnoredMentionsExtension, mark(kTerm, kAlias, 4, 7)}})),
       kText,
       0,
       {{kTerm, kAlias, 4, 7, false}}},
      {"list without objects",
       blockWithMarks({Json("x"), Json(3), Json()}),
       kText,
       0,
       {{kTerm, kAlias, 4, 7, false}}},
      {"one valid mark",
       blockWithMarks({mark(kTerm, kAlias, 4, 7)}),
       kText,
       1,
       {{kTerm, kAlias, 4, 7, true},
        {kTerm, kAlias, 5, 7, false},
        {kTerm, kAlias, 4, 8, false},
        {kTerm, kOtherAlias, 4, 7, false},
        {kAlias, kTerm, 4, 7, false}}},
      {"text edited outside the marked range",
       blockWithMarks({mark(kTerm, kAlias, 4, 7)}),
       "Das API liefert JSON!",
       0,
       {{kTerm, kAlias, 4, 7, false}}},
      {"two marks of one alias, non-objects skipped",
       blockWithMarks({mark(kTerm, kAlias, 4, 7), Json("noise"), mark(kTerm, kAlias, 16, 20)}),
       kText,
       2,
       {{kTerm, kAlias, 4, 7, true}, {kTerm, kAlias, 16, 20, true}, {kTerm, kOtherAlias, 16, 20, false}}},
      {"only marks of the current text count",
       blockWithMarks({mark(kTerm, kAlias, 4, 7, "0000"), mark(kTerm, kOtherAlias, 16, 20)}),
       kText,
       1,
       {{kTerm, kAlias, 4, 7, false}, {kTerm, kOtherAlias, 16, 20, true}}},
      {"offsets stored as numbers holding integers",
       blockWithMarks({mark(kTerm, kAlias, Json(4.0), Json(7.0))}),
       kText,
       1,
       {{kTerm, kAlias, 4, 7, true}}},
      {"record with missing members matches nothing",
       blockWithMarks({Json::object({{"termId", Json(kTerm)}, {"textHash", Json(kTextHash)}})}),
       kText,
       1,
       {{kTerm, kAlias, 4, 7, false}, {kTerm, "", 0, 0, false}}},
      {"fractional or textual offsets match nothing",
       blockWithMarks({mark(kTerm, kAlias, Json(4.5), Json(7)), mark(kTerm, kAlias, Json("4"), Json("x"))}),
       kText,
       2,
       {{kTerm, kAlias, 4, 7, false}}},
      {"text with a lone surrogate has no valid marks",
       blockWithMarks({mark(kTerm, kAlias, 0, 1)}),
       "\xED\xA0\x80 text",
       0,
       {{kTerm, kAlias, 0, 1, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TermMentionIgnores ignores = TermMentionIgnores::forBlock(c.block, c.text);
    EXPECT_EQ(ignores.size(), c.marks);
    for (const Query& q : c.queries) {
      EXPECT_EQ(ignores.contains(q.term, q.alias, q.start, q.end), q.ignored)
          << q.term << " " << q.alias << " " << q.start << "-" << q.end;
    }
  }
}

TEST(TermMentionIgnores, KeyJoinsFieldsWithNul) {
  // The literal is split after each NUL that a digit follows, since "\012" would be read as one
  // octal escape. The explicit length of 10 is needed because a plain C string would end at the
  // first NUL: t, NUL, a, NUL, 12, NUL, 345.
  EXPECT_EQ(TermMentionIgnores::key("t", "a", 12, 345), std::string("t\0a\0"
                                                                    "12\0"
                                                                    "345",
                                                                    10));
  // The separator keeps neighbouring fields apart.
  EXPECT_NE(TermMentionIgnores::key("t", "a1", 2, 3), TermMentionIgnores::key("ta", "1", 2, 3));
  // Joined without a separator, both keys would end in 123.
  EXPECT_NE(TermMentionIgnores::key("t", "a", 1, 23), TermMentionIgnores::key("t", "a", 12, 3));
  EXPECT_TRUE(TermMentionIgnores::none().empty());
  // Even empty strings with a 0 to 0 range find nothing in the empty set.
  EXPECT_FALSE(TermMentionIgnores::none().contains("", "", 0, 0));
}

}  // namespace
}  // namespace vardle::term_annotations
