/*
 * Checks the highlighter's three services: splitting code into scoped tokens, guessing the
 * language of a snippet, and the table of language ids and display names. Most token checks go
 * through scopeOf, which finds a piece of the code and reports the scope of the token around it.
 * The fixtures follow the order of the language table, so the two have to change together. Further
 * tests cover the length limit, the handling of an exhausted budget, and text for which no
 * language may be guessed.
 */
#include "vardle_editor_ui/syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardle::editor::syntax {
namespace {

// Widens byte by byte, which is right for ASCII only. The snippets keep to ASCII, so a byte
// position in the narrow string is also the UTF-16 offset in the result, and scopeOf and the
// bounds check rely on that.
std::u16string u16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// The scope of the token that covers exactly the first occurrence of `piece`.
std::string scopeOf(std::string_view code, std::string_view language, std::string_view piece) {
  // Only the first occurrence is looked up, so a fixture must pick pieces whose first match is the
  // one it means. In the c snippet, int is found in front of main and not inside printf.
  const auto at = code.find(piece);
  // Matches no expected scope, so a mistyped piece in a fixture fails with a clear message and is
  // not confused with text that has no token.
  if (at == std::string_view::npos) return "<missing piece>";
  for (const Token& token : syntaxTokens(u16(code), language))
    if (token.start <= static_cast<int>(at) && static_cast<int>(at + piece.size()) <= token.end)
      return token.scope;
  return "<none>";
}

// One snippet per language, with the scopes that must be found in it. Text of the snippet that is
// not listed in scopes is not checked.
struct Fixture {
  std::string language;
  std::string code;
  std::vector<std::pair<std::string, std::string>> scopes;  // piece, scope
};

TEST(SyntaxTokens, KeyScopesOfEveryLanguage) {
  // The rows stand in the order of codeLanguageNames(), because the loop below compares them index
  // by index. A language added to the table needs its row at the same position here, and the count
  // in the last test raised.
  const std::vector<Fixture> fixtures = {
      {"bash",
       "# note\nif [ -z $x ]; then echo 'hi'; fi",
       {{"# note", "comment"}, {"if", "keyword"}, {"'hi'", "string"}, {"$x", "variable"}}},
      {"c",
       "/* c */ int main(void) { return printf(\"%d\", 1); }",
       {{"/* c */", "comment"}, {"return", "keyword"}, {"\"%d\"", "string"}, {"int", "type"}}},
      {"cpp",
       "// c\nnamespace a { auto s = std::string(\"x\"); }",
       {{"// c", "comment"}, {"namespace", "keyword"}, {"\"x\"", "string"}}},
      {"csharp",
       "// c\npublic class A { string s = \"x\"; }",
       {{"// c", "comment"}, {"public", "keyword"}, {"\"x\"", "string"}, {"A", "title.class"}}},
      {"css",
       "/* c */ .box { color: red; content: \"x\"; }",
       {{"/* c */", "comment"}, {".box", "selector"}, {"color", "attribute"}, {"\"x\"", "string"}}},
      {"dart",
       "// c\nfinal s = 'x'; void main() {}",
       {{"// c", "comment"}, {"final", "keyword"}, {"'x'", "string"}}},
      {"diff",
       "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new",
       {{"@@ -1 +1 @@", "meta"}, {"-old", "deletion"}, {"+new", "addition"}}},
      {"dockerfile",
       "# c\nFROM debian\nRUN echo \"x\"",
       {{"# c", "comment"}, {"FROM", "keyword"}, {"\"x\"", "string"}}},
      {"go",
       "// c\nfunc main() { s := \"x\" }",
       {{"// c", "comment"}, {"func", "keyword"}, {"\"x\"", "string"}, {"main", "title.function"}}},
      {"graphql",
       "# c\nquery Q { user(id: \"x\") { name } }",
       {{"# c", "comment"}, {"query", "keyword"}, {"\"x\"", "string"}}},
      {"ini",
       "; c\n[server]\nport = \"80\"",
       {{"; c", "comment"}, {"[server]", "section"}, {"port", "attr"}, {"\"80\"", "string"}}},
      {"java",
       "// c\npublic class A { String s = \"x\"; }",
       {{"// c", "comment"}, {"class", "keyword"}, {"\"x\"", "string"}}},
      {"javascript",
       "// c\nconst s = `x`; function greet() {}",
       {{"// c", "comment"}, {"const", "keyword"}, {"`x`", "string"}, {"greet", "title.function"}}},
      {"json",
       "{\"key\": \"value\", \"n\": 12, \"ok\": true}",
       {{"\"key\"", "attr"}, {"\"value\"", "string"}, {"12", "number"}, {"true", "literal"}}},
      {"kotlin",
       "// c\nfun main() { val s = \"x\" }",
       {{"// c", "comment"}, {"fun", "keyword"}, {"\"x\"", "string"}}},
      {"lua", "-- c\nlocal s = \"x\"", {{"-- c", "comment"}, {"local", "keyword"}, {"\"x\"", "string"}}},
      {"makefile",
       "# c\nall: main.o\n\tcc -o \"x\" $@",
       {{"# c", "comment"}, {"all", "title"}, {"\"x\"", "string"}, {"$@", "variable"}}},
      {"markdown",
       "# Title\nSome `code` and **bold**",
       {{"# Title", "section"}, {"`code`", "code"}, {"**bold**", "strong"}}},
      {"objectivec",
       "// c\n@interface A\nNSString *s = @\"x\";",
       {{"// c", "comment"}, {"@interface", "meta"}, {"\"x\"", "string"}}},
      {"perl",
       "# c\nmy $s = \"x\";",
       {{"# c", "comment"}, {"my", "keyword"}, {"\"x\"", "string"}, {"$s", "variable"}}},
      {"php",
       "// c\nfunction f() { echo \"x\"; }",
       {{"// c", "comment"}, {"function", "keyword"}, {"\"x\"", "string"}}},
      {"powershell",
       "# c\nforeach ($i in $list) { Write-Host \"x\" }",
       {{"# c", "comment"}, {"foreach", "keyword"}, {"\"x\"", "string"}, {"Write-Host", "built_in"}}},
      {"python",
       "# c\ndef greet(x):\n    return \"\"\"doc\"\"\"",
       {{"# c", "comment"}, {"def", "keyword"}, {"\"\"\"doc\"\"\"", "string"}, {"greet", "title.function"}}},
      {"r",
       "# c\nf <- function(x) { paste(\"x\") }",
       {{"# c", "comment"}, {"function", "keyword"}, {"\"x\"", "string"}}},
      {"ruby", "# c\ndef f\n  puts 'x'\nend", {{"# c", "comment"}, {"def", "keyword"}, {"'x'", "string"}}},
      {"rust",
       "// c\nfn main() { let s = \"x\"; }",
       {{"// c", "comment"}, {"fn", "keyword"}, {"\"x\"", "string"}, {"main", "title.function"}}},
      {"scala",
       "// c\nobject A { val s = \"x\" }",
       {{"// c", "comment"}, {"val", "keyword"}, {"\"x\"", "string"}}},
      {"scss",
       "// c\n$w: 10px;\n.a { &:hover { color: red; } }",
       {{"// c", "comment"}, {"$w", "variable"}, {"color", "attribute"}}},
      {"shell",
       "$ echo \"x\" # c\nx",
       {{"$", "meta"}, {"echo", "built_in"}, {"\"x\"", "string"}, {"# c", "comment"}}},
      {"sql",
       "-- c\nSELECT name FROM users WHERE id = 'x'",
       {{"-- c", "comment"}, {"SELECT", "keyword"}, {"'x'", "string"}}},
      {"swift",
       "// c\nfunc f() { let s = \"x\" }",
       {{"// c", "comment"}, {"func", "keyword"}, {"\"x\"", "string"}}},
      {"typescript",
       "// c\ninterface A { s: string }\nconst x = \"x\";",
       {{"// c", "comment"}, {"interface", "keyword"}, {"string", "type"}, {"\"x\"", "string"}}},
      {"xml",
       "<!-- c --><a href=\"x\">t</a>",
       {{"<!-- c -->", "comment"}, {"a", "name"}, {"href", "attr"}, {"\"x\"", "string"}}},
      {"yaml",
       "# c\nname: \"x\"\nitems:\n  - true",
       {{"# c", "comment"}, {"name", "attr"}, {"\"x\"", "string"}, {"true", "literal"}}},
  };
  // Has to stop the test, not just record a failure: the loop indexes codeLanguageNames() with the
  // fixture index and would read past its end if the table were shorter.
  ASSERT_EQ(fixtures.size(), codeLanguageNames().size());
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture& f = fixtures[i];
    // Catches a row in the wrong place. The scope check below uses the fixture's own language id,
    // so it would still pass for swapped rows.
    EXPECT_EQ(f.language, codeLanguageNames()[i].first);
    for (const auto& [piece, scope] : f.scopes)
      EXPECT_EQ(scopeOf(f.code, f.language, piece), scope) << f.language << ": " << piece;
  }
}

TEST(SyntaxTokens, OrderedDisjointAndBounded) {
  const std::string code = "def f(x):\n    # c\n    return 'a' + \"b\" + 3.5\n";
  // Holds the end of the previous token. Comparing it with the next start proves order and absence
  // of overlap in one step; equal values are allowed, since tokens may touch.
  int last = 0;
  for (const Token& token : syntaxTokens(u16(code), "python")) {
    EXPECT_LE(last, token.start);
    // Rules out empty tokens, so every token moves last forward.
    EXPECT_LT(token.start, token.end);
    last = token.end;
  }
  // Tokens are sorted and disjoint, so checking the last end against the text length bounds all of
  // them.
  EXPECT_LE(last, static_cast<int>(code.size()));
  // An unknown language id gives an empty list, as does an empty text.
  EXPECT_TRUE(syntaxTokens(u16(code), "cobol").empty());
  EXPECT_TRUE(syntaxTokens(u"", "python").empty());
  // One long word may give a single token or none, but must not be broken into several.
  EXPECT_FALSE(syntaxTokens(std::u16string(20000, u'x'), "python").size() > 1);
  // Together with the next check this pins the length limit: 20001 digits give nothing, while
  // 20000 are still tokenised, as a single token.
  EXPECT_TRUE(syntaxTokens(std::u16string(20001, u'1'), "python").empty());
  EXPECT_EQ(syntaxTokens(std::u16string(20000, u'1'), "python").size(), 1u);
  // An unterminated string runs to the end of its line.
  EXPECT_EQ(scopeOf("x = 'open\ny = 1", "python", "'open"), "string");
  // The scan recovers after the line break: the 1 on the second line is a number and not part of
  // the open string.
  EXPECT_EQ(scopeOf("x = 'open\ny = 1", "python", "1"), "number");
}

TEST(SyntaxTokens, AnInterruptedRunGivesNothing) {
  // Set before the call, so the run is interrupted from the start and the test does not depend on
  // timing or on a second thread.
  std::atomic<bool> cancelled{true};
  Budget budget{&cancelled, std::nullopt};
  // A text of its own per run: the thread's cache answers a repeated one
  // before any budget is looked at.
  static int runs = 0;
  std::string code = "// run " + std::to_string(runs++) + "\n";
  // 400 lines of 11 units make about 4400, well under the length limit, so the empty result below
  // comes from the budget and not from the size of the text.
  for (int i = 0; i < 400; ++i)
    code += "let x = 1;\n";
  // Has to come before the call without a budget. That call stores its result, and the cache would
  // then answer this one with tokens.
  EXPECT_TRUE(syntaxTokens(u16(code), "rust", &budget).empty());
  // Tells an interrupted run apart from a text that simply has no tokens, as both return an empty
  // list.
  EXPECT_TRUE(budget.exhausted);
  // Not remembered: the same text without a budget is tokenised.
  EXPECT_FALSE(syntaxTokens(u16(code), "rust").empty());
  // Uses the other way to interrupt: no flag, but a deadline that passed a second ago. Detection
  // then returns no language instead of a guess from partial work.
  Budget late{nullptr, std::chrono::steady_clock::now() - std::chrono::seconds(1)};
  EXPECT_FALSE(detectCodeLanguage(u16(code + "fn main() {}"), &late));
}

TEST(DetectCodeLanguage, ClearSnippetsShortAndAmbiguousText) {
  struct Case {
    std::string code;
    std::optional<std::string> language;
  };
  // Close relatives stand side by side: c and cpp both include a header and define main,
  // javascript and typescript share their basic syntax. The rows without a language cover very
  // short text, plain prose, and markdown and shell sessions, which no other language may claim
  // either.
  const std::vector<Case> cases = {
      {"def greet(name):\n    if name is None:\n        return 'nobody'\n    return f'hi {name}'\n",
       "python"},
      {"#include <stdio.h>\n\nint main(void) {\n  printf(\"hi\\n\");\n  return 0;\n}\n", "c"},
      {"#include <iostream>\n\nint main() {\n  std::cout << \"hi\" << std::endl;\n}\n", "cpp"},
      {"package main\n\nimport \"fmt\"\n\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n", "go"},
      {"fn main() {\n    let mut v = Vec::new();\n    v.push(1);\n    println!(\"{:?}\", v);\n}\n", "rust"},
      {"public class Hello {\n  public static void main(String[] args) {\n    System.out.println(\"hi\");\n  "
       "}\n}\n",
       "java"},
      {"const list = require('list');\nmodule.exports = function (a) {\n  console.log(a === "
       "undefined);\n};\n",
       "javascript"},
      {"export interface User {\n  name: string;\n  age: number;\n}\nconst u: User = { name: 'a', age: 1 "
       "};\n",
       "typescript"},
      {"SELECT name, count(*)\nFROM users\nWHERE age > 30\nGROUP BY name\nORDER BY name;\n", "sql"},
      {"{\n  \"name\": \"qavro\",\n  \"version\": 1,\n  \"private\": true\n}\n", "json"},
      {"name: build\non: push\njobs:\n  test:\n    runs-on: debian\n    steps:\n      - run: make\n", "yaml"},
      {"<?xml version=\"1.0\"?>\n<note>\n  <to>Ana</to>\n</note>\n", "xml"},
      {"FROM debian:bookworm\nRUN apt-get update\nWORKDIR /app\nCOPY . .\nCMD [\"./run\"]\n", "dockerfile"},
      {"diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-old line\n+new line\n", "diff"},
      {"#!/bin/bash\nfor f in *.txt; do\n  if [[ -s \"$f\" ]]; then echo \"$f\"; fi\ndone\n", "bash"},
      {".card {\n  margin: 0 auto;\n  padding: 12px;\n  color: #333;\n  font-size: 14px;\n}\n", "css"},
      {"<?php\nclass A {\n  public function run() {\n    echo $this->name;\n  }\n}\n", "php"},
      {"local function sum(t)\n  local s = 0\n  for _, v in ipairs(t) do s = s + v end\n  return s\nend\n",
       "lua"},
      {"hi", std::nullopt},
      {"   short    ", std::nullopt},
      {"The meeting moves to Thursday; please bring the notes and the budget figures.", std::nullopt},
      {"# Heading\n\nSome *markdown* text with a [link](x) and `code`.\n", std::nullopt},
      {"$ ls -la\ntotal 0\n$ cd /tmp\n", std::nullopt},
  };
  // The snippet is printed on failure, since a row has no name of its own.
  for (const Case& c : cases)
    EXPECT_EQ(detectCodeLanguage(u16(c.code)), c.language) << c.code;
  // "markdown" and "shell" are never candidates.
  for (const auto& [id, score] : relevances(u"# Title\n\n* item\n$ echo hi\n")) {
    EXPECT_NE(id, "markdown");
    EXPECT_NE(id, "shell");
  }
}

TEST(CodeLanguageNames, ThirtyFourLanguagesInTableOrder) {
  const auto& names = codeLanguageNames();
  // Stops here on a wrong count, so that front() and back() below are never called on an empty
  // table.
  ASSERT_EQ(names.size(), 34u);
  // Each entry pairs the id used in calls with the name shown to the user.
  EXPECT_EQ(names.front(), (std::pair<std::string, std::string>{"bash", "Bash"}));
  EXPECT_EQ(languageName("shell"), "Shell-Sitzung");
  EXPECT_EQ(languageName("ini"), "INI/TOML");
  EXPECT_EQ(languageName("xml"), "HTML/XML");
  EXPECT_EQ(names.back().first, "yaml");
  // An unknown id gives no name, rather than the id itself or an empty text.
  EXPECT_FALSE(languageName("cobol"));
}

}  // namespace
}  // namespace vardle::editor::syntax
