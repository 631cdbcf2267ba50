/*
 * Checks how typed search text is cut into tokens, parsed into a query tree or refused with a
 * positioned error. The table tests pass text to parseSearchSyntax with knownNames as the
 * resolver: accepted texts are compared as JSON and then compiled, refused ones are compared by
 * code, value and position. The functions tokens and usesSearchSyntax are tested by themselves,
 * because they must also cope with text whose quote is still open. A seeded random run then mixes
 * keys, quotes and odd characters in ways the tables do not list.
 */
#include "vardle_index/search_syntax.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "vardle_domain/errors.h"

namespace vardle::search_syntax {
namespace {

// Names the tests' resolver knows; every other name is unknown.
std::optional<std::string> knownNames(SearchNameKind kind, std::string_view name) {
  // The lookup is exact and case-sensitive, although the keys in front of the names are not:
  // projekt:Alpha gives p-alpha, while projekt:alpha ends as unknown_name in the error table. The
  // kind is part of the map key, so Anna is found as a person but not as a project.
  static const std::map<std::pair<SearchNameKind, std::string>, std::string> names = {
      {{SearchNameKind::project, "Alpha"}, "p-alpha"},
      {{SearchNameKind::project, "Beta"}, "p-beta"},
      {{SearchNameKind::topic, "Recht"}, "t-recht"},
      {{SearchNameKind::person, "Anna"}, "anna-id"},
      {{SearchNameKind::person, "Ben K"}, "ben-id"},
      {{SearchNameKind::documentType, "Meeting"}, "meeting"},
      {{SearchNameKind::documentType, "note"}, "note"},
  };
  const auto found = names.find({kind, std::string(name)});
  if (found == names.end()) return std::nullopt;
  return found->second;
}

// Dumping the tree to JSON lets a case compare it as one string, so the order of members and of
// children counts too. A SearchSyntaxError passes through to the caller.
std::string parsed(std::string_view text) {
  return search_query::QueryNode(parseSearchSyntax(text, knownNames)).toJson().dump();
}

// Free words are joined into one literal text node that comes first, with the filters after it.
// The case starting with status:offen,ERLEDIGT types status, x, fällig, projekt, yet its tree
// holds text, projectId, task, because status and due date share one task filter. Repeated tags
// give two filters, whereas a repeated status keeps only the last: status:offen status:done yields
// done.
TEST(SearchSyntax, TypedTextsBecomeTrees) {
  // Quotes take the special meaning from what they enclose: tag:"a,b" is one value, and "tag":x is
  // plain text because its key is quoted. Inside quotes a backslash escapes a quote or a
  // backslash, while the trailing one outside them stays as typed. The no-break space literal is
  // cut in two because the hex escape \xA0 would otherwise swallow the b after it.
  const std::pair<const char*, const char*> cases[] = {
      {"", R"({"kind":"all","children":[]})"},
      {"alpha beta", R"({"kind":"all","children":[{"kind":"text","text":"alpha beta","mode":"literal"}]})"},
      {"tag:Rot,Blau tag:grün",
       R"({"kind":"all","children":[{"kind":"filter","field":"tag","operator":"in","value":["Rot","Blau"]},)"
       R"({"kind":"filter","field":"tag","operator":"in","value":["grün"]}]})"},
      {"tag:\"a,b\"",
       R"({"kind":"all","children":[{"kind":"filter","field":"tag","operator":"in","value":["a,b"]}]})"},
      {"status:offen,ERLEDIGT x fällig:>2026-01-31 projekt:Alpha",
       R"({"kind":"all","children":[{"kind":"text","text":"x","mode":"literal"},)"
       R"({"kind":"filter","field":"projectId","operator":"in","value":["p-alpha"]},)"
       R"({"kind":"filter","field":"task","operator":"contains","value":{"status":["todo","done"],"dueAfter":"2026-01-31"}}]})"},
      {"status:offen status:done",
       R"({"kind":"all","children":[{"kind":"filter","field":"task","operator":"contains","value":{"status":["done"]}}]})"},
      {"ARCHIV:Ja",
       R"({"kind":"all","children":[{"kind":"filter","field":"includeArchived","operator":"eq","value":true}]})"},
      {"archived:ohne",
       R"({"kind":"all","children":[{"kind":"filter","field":"includeArchived","operator":"eq","value":false}]})"},
      {"foo:bar TAG:x", R"({"kind":"all","children":[{"kind":"text","text":"foo:bar","mode":"literal"},)"
                        R"({"kind":"filter","field":"tag","operator":"in","value":["x"]}]})"},
      {"tag:a:b",
       R"({"kind":"all","children":[{"kind":"filter","field":"tag","operator":"in","value":["a:b"]}]})"},
      {"\"open issue\" alpha",
       R"({"kind":"all","children":[{"kind":"text","text":"open issue alpha","mode":"literal"}]})"},
      {"\"tag\":x", R"({"kind":"all","children":[{"kind":"text","text":"tag:x","mode":"literal"}]})"},
      {"a\xC2\xA0"
       "b",
       R"({"kind":"all","children":[{"kind":"text","text":"a b","mode":"literal"}]})"},
      {"\"a \\\"b\\\\\" c\\",
       R"({"kind":"all","children":[{"kind":"text","text":"a \"b\\ c\\","mode":"literal"}]})"},
      {"person:\"Ben K\" zuständig:Anna erwaehnt:Anna teilnehmer:Anna",
       R"({"kind":"all","children":[{"kind":"filter","field":"personId","operator":"in","value":["ben-id"]},)"
       R"({"kind":"filter","field":"assigneeId","operator":"in","value":["anna-id"]},)"
       R"({"kind":"filter","field":"mentionedId","operator":"in","value":["anna-id"]},)"
       R"({"kind":"filter","field":"participantId","operator":"in","value":["anna-id"]}]})"},
      {"typ:Meeting,note thema:Recht",
       R"({"kind":"all","children":[{"kind":"filter","field":"documentType","operator":"in","value":["meeting","note"]},)"
       R"({"kind":"filter","field":"topicId","operator":"in","value":["t-recht"]}]})"},
      {"geändert:2026-03-01..2026-03-05 erstellt:<2026-01-01 termin:2026-05-05",
       R"({"kind":"all","children":[{"kind":"filter","field":"modified","operator":"between","value":["2026-03-01","2026-03-05"]},)"
       R"({"kind":"filter","field":"created","operator":"before","value":"2026-01-01"},)"
       R"({"kind":"filter","field":"eventStart","operator":"between","value":["2026-05-05","2026-05-05"]}]})"},
  };
  for (const auto& [text, tree] : cases) {
    EXPECT_EQ(parsed(text), tree) << text;
    // Equal JSON does not show that the query compiler accepts the tree, so the text is parsed
    // again and compiled.
    EXPECT_NO_THROW(search_query::compileQuery(parseSearchSyntax(text, knownNames))) << text;
  }
}

TEST(SearchSyntax, ErrorsNameTheirCodeValueAndPosition) {
  // The position is the start of the whole token, not of its faulty part: projekt:Gamma reports 0.
  // What value holds depends on the code: the raw token for an open quote, the lower-case key for
  // empty_value, otherwise the offending value or list item.
  struct Case {
    std::string text, code, value;
    std::size_t position;
  };
  // A bad status reports just the wrong item of its list, a bad archiv the whole list. bad_date
  // drops the comparison sign (2026-2-1), bad_range keeps it (<2026-02-01). Position 18 is 7 units
  // for fällig:, 10 for the date and one space; counted in bytes it would be 19. In the last case
  // 2 + 1 + 1 + 1 gives 5, where bytes would give 8.
  const std::vector<Case> cases = {
      {"a \"open end", "unterminated_quote", "\"open end", 2},
      {"x tag:\"a", "unterminated_quote", "tag:\"a", 2},
      {"projekt:,,", "empty_value", "projekt", 0},
      {"a PROJEKT:", "empty_value", "projekt", 2},
      {"projekt:Gamma", "unknown_name", "Gamma", 0},
      {"projekt:alpha", "unknown_name", "alpha", 0},
      {"geändert:2026-02-30", "bad_date", "2026-02-30", 0},
      {"due:<2026-2-1", "bad_date", "2026-2-1", 0},
      {"geändert:2026-03-05..2026-03-01", "bad_range", "2026-03-05..2026-03-01", 0},
      {"geändert:2026-03-01..2026-03-02..2026-03-03", "bad_range", "2026-03-01..2026-03-02..2026-03-03", 0},
      {"erstellt:2026-01-01,2026-01-02", "bad_range", "2026-01-01,2026-01-02", 0},
      {"fällig:2026-01-01 due:<2026-02-01", "bad_range", "<2026-02-01", 18},
      {"archiv:vielleicht", "bad_status", "vielleicht", 0},
      {"archiv:ja,nein", "bad_status", "ja,nein", 0},
      {"status:offen,vielleicht", "bad_status", "vielleicht", 0},
      // Positions count UTF-16 units: the emoji is two.
      {"\xF0\x9F\x98\x80 \xC3\xA4 tag:", "empty_value", "tag", 5},
  };
  for (const auto& c : cases) {
    try {
      parseSearchSyntax(c.text, knownNames);
      // Without this line a text that wrongly parses would pass unnoticed. It throws nothing, so
      // the remaining cases still run.
      ADD_FAILURE() << c.text << ": parsed";
    } catch (const SearchSyntaxError& error) {
      EXPECT_EQ(error.code(), c.code) << c.text;
      EXPECT_EQ(error.value(), c.value) << c.text;
      EXPECT_EQ(error.position(), c.position) << c.text;
      EXPECT_EQ(std::string(error.what()),
                "SearchSyntaxError(" + c.code + ", " + c.value + ", at " + std::to_string(c.position) + ")");
    }
  }
}

TEST(SearchSyntax, TokensAndTheLenientReading) {
  // The key is lower-cased, the value keeps its case. The second token starts at 15, after 13
  // characters and two spaces; its quoted part and the :c behind it merge into one text without a
  // key.
  EXPECT_EQ(tokens("Projekt:Alpha  \"a b\":c"),
            (std::vector<Token>{{0, "projekt", "Alpha", false}, {15, std::nullopt, "a b:c", true}}));
  // With true as second argument an open quote runs to the end of the text instead of being an
  // error.
  EXPECT_EQ(tokens("x \"open", true),
            (std::vector<Token>{{0, std::nullopt, "x", false}, {2, std::nullopt, "open", true}}));
  // The open quote swallows tag:, so no key is left; in the next check the key stands before the
  // quote and counts.
  EXPECT_FALSE(usesSearchSyntax("alpha \"tag:open"));
  EXPECT_TRUE(usesSearchSyntax("tag:x \"open"));
  EXPECT_FALSE(usesSearchSyntax("foo:bar"));
  EXPECT_FALSE(usesSearchSyntax(""));
  // The capital Ä must be lower-cased as well, so ASCII folding would not be enough. The key alone
  // decides here, as heute is not a date of the form the tables use.
  EXPECT_TRUE(usesSearchSyntax("f\xC3\x84LLIG:heute"));
}

// Random texts of keys, quotes, commas, escapes and odd characters: the
// lenient check never throws, and a parse either succeeds or fails with one
// of the six codes.
TEST(SearchSyntax, RandomTextsNeverFailOtherwise) {
  // Known names, valid states and a real date stand beside 2026-02-30, a lone surrogate and a byte
  // order mark, so that both successful parses and errors can occur.
  const std::vector<std::string> pieces = {"tag:",
                                           "projekt:",
                                           "status:",
                                           "due:",
                                           "fällig:",
                                           "archiv:",
                                           "geändert:",
                                           "\"",
                                           "\\",
                                           ",",
                                           " ",
                                           "\xC2\xA0",
                                           "Alpha",
                                           "offen",
                                           "ja",
                                           "2026-03-01",
                                           "..",
                                           "<",
                                           ">",
                                           ":",
                                           "a",
                                           "\xF0\x9F\x98\x80",
                                           "\xED\xA0\x80",
                                           "\t",
                                           "Anna",
                                           "typ:",
                                           "note",
                                           "\xEF\xBB\xBF",
                                           "person:",
                                           "2026-02-30"};
  const std::set<std::string> codes = {"unterminated_quote", "empty_value", "unknown_name",
                                       "bad_date",           "bad_status",  "bad_range"};
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced. A text has
  // 0 to 11 pieces.
  std::mt19937 random(99);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int k = random() % 12; k > 0; --k)
      text += pieces[random() % pieces.size()];
    (void)usesSearchSyntax(text);
    // Only SearchSyntaxError is caught; an exception of another type leaves the loop and fails the
    // test. A tree that parses must also compile.
    try {
      const auto root = parseSearchSyntax(text, knownNames);
      EXPECT_NO_THROW(search_query::compileQuery(root)) << text;
    } catch (const SearchSyntaxError& error) {
      EXPECT_TRUE(codes.count(error.code())) << text;
    }
  }
}

}  // namespace
}  // namespace vardle::search_syntax
