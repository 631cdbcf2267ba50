/*
 * Checks the HTML parser, the tree it builds, edits to that tree and the selectors that search it.
 * Small pages pin down single rules, very deep ones show that walking a tree does not use the call
 * stack and that parsing stops at a bounded depth. The last test writes malformed snippets to
 * files, has html5lib parse them in a separate process and compares both element outlines as text.
 * Nodes are raw pointers that are used only while their document is alive.
 */
#include "vardle_storage/page_capture/html_tree.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "page_capture/page_test_support.h"
#include "vardle_domain/errors.h"

namespace vardle::html {
namespace {

using page_capture::page_test::elementStructure;

// The missing html, head and body are supplied, the second p closes the first, and the div closes
// the second p, so all three end up as siblings. Text is joined without separators.
TEST(HtmlTree, BuildsTheTreeAsBrowsersDo) {
  const auto document = parseHtml("<title>T</title><p>one<p>two<div>x</div>");
  EXPECT_EQ(elementStructure(*document), "html\n  head\n    title\n  body\n    p\n    p\n    div\n");
  ASSERT_NE(document->body(), nullptr);
  EXPECT_EQ(document->body()->text(), "onetwox");
  EXPECT_EQ(document->querySelector("title")->text(), "T");
}

// Names are lowercased before comparison, so ID and id are duplicates and the first value wins. Of
// the four written attributes three remain.
TEST(HtmlTree, KeepsAttributesAndDropsDuplicates) {
  const auto document = parseHtml("<div ID=a Class='x y' id=b data-q=\"&lt;b&gt;\">t</div>");
  const HtmlNode* div = document->querySelector("div");
  ASSERT_NE(div, nullptr);
  EXPECT_EQ(div->attribute("id"), "a");
  EXPECT_EQ(div->attribute("class"), "x y");
  // Markup in an attribute value is text, never parsed again.
  EXPECT_EQ(div->attribute("data-q"), "<b>");
  EXPECT_EQ(div->attribute("missing"), std::nullopt);
  EXPECT_EQ(div->attributes().size(), 3u);
}

// Character references are decoded into text after tags have been recognised, so the decoded angle
// brackets cannot open an element.
TEST(HtmlTree, EscapedMarkupStaysText) {
  const auto document = parseHtml("<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>");
  EXPECT_EQ(document->querySelector("script"), nullptr);
  EXPECT_EQ(document->querySelector("p")->text(), "<script>alert(1)</script>");
}

TEST(HtmlTree, RemovesCreatesAndInserts) {
  auto document = parseHtml("<body><div id=a><span>1</span><span>2</span></div><p>3</p></body>");
  HtmlNode* div = document->querySelector("div");
  HtmlNode* first = div->firstChild();
  // Removal detaches the node but does not destroy it, which is why it can still be queried and
  // removed again below.
  first->remove();
  EXPECT_EQ(first->parent(), nullptr);
  EXPECT_EQ(document->body()->text(), "23");
  first->remove();  // a detached node stays as it is
  // New elements start without a parent, and their names are lowercased as in parsed markup.
  HtmlNode* p = document->createElement("P");
  HtmlNode* strong = document->createElement("strong");
  strong->setText("Tab");
  p->appendChild(strong);
  // The new p goes before the remaining span, so the text reads Tab, then 2, then 3.
  div->insertFirstChild(p);
  EXPECT_EQ(document->body()->text(), "Tab23");
  EXPECT_EQ(div->firstChild(), p);
  EXPECT_EQ(p->localName(), "p");
  EXPECT_EQ(p->parent(), div);
  // Empty text leaves no child at all, not an empty text node.
  strong->setText("");
  EXPECT_EQ(strong->firstChild(), nullptr);
  // Removing the last child keeps the sibling links whole.
  HtmlNode* last = div->lastChild();
  last->remove();
  EXPECT_EQ(div->lastChild(), p);
  EXPECT_EQ(p->nextSibling(), nullptr);
  EXPECT_TRUE(document->body()->contains(strong));
  EXPECT_FALSE(div->contains(last));
}

TEST(HtmlTree, SelectorsMatchTheSubset) {
  const auto document = parseHtml(
      "<main role=main><div role=\"tablist\"><a role=tab href=#x>A</a></div>"
      "<a name=\"q&quot;\\\">n</a><p id='p1'>x</p><h2>h</h2><li>l</li></main>");
  // The anchor's name decodes to three characters, q, a double quote and a backslash, since HTML
  // does not treat a backslash as an escape. cssString must escape the last two for the selector
  // to match it.
  HtmlNode* main = document->querySelector("main");
  EXPECT_EQ(document->querySelector("[role=\"main\"]"), main);
  EXPECT_EQ(main->querySelector("[role=\"main\"]"), nullptr);  // never the start element
  EXPECT_EQ(document->querySelector("[id=p1]")->localName(), "p");
  EXPECT_EQ(document->querySelector("a[name=\"" + cssString("q\"\\") + "\"]")->text(), "n");
  // The attribute value exists, but on an a element; tag and attribute must both match the same
  // element.
  EXPECT_EQ(document->querySelector("div[name=\"" + cssString("q\"\\") + "\"]"), nullptr);
  // Results come in document order, not in the order of the list: h2 precedes li here although the
  // selector names li first.
  const std::vector<HtmlNode*> group = document->querySelectorAll("p, pre, blockquote, li, td, h2, h3");
  ASSERT_EQ(group.size(), 3u);
  EXPECT_EQ(group[0]->localName(), "p");
  EXPECT_EQ(group[1]->localName(), "h2");
  EXPECT_EQ(group[2]->localName(), "li");
  // Unsupported or broken selectors throw on construction, so they cannot be mistaken for a search
  // that found nothing.
  for (const char* bad : {"", "div p", "a[", "[x]", "[=y]", "p,", "#id", ".class", "[a=\"b]"})
    EXPECT_THROW(HtmlSelector{bad}, ArgumentError) << bad;
}

// One call per level would need 100,000 nested frames here, so text, search, contains and the
// release of the document have to work without recursion.
TEST(HtmlTree, DeepTreesCostNoCallDepth) {
  HtmlDocument document;
  HtmlNode* at = document.root();
  for (int i = 0; i < 100000; ++i) {
    HtmlNode* child = document.createElement(i % 2 == 0 ? "div" : "span");
    at->appendChild(child);
    at = child;
  }
  at->appendChild(document.createText("deep"));
  EXPECT_EQ(document.root()->text(), "deep");
  // A name that does not occur forces the search through the whole chain.
  EXPECT_EQ(document.querySelector("b"), nullptr);
  EXPECT_EQ(document.querySelectorAll("span").size(), 50000u);
  EXPECT_TRUE(document.root()->contains(at));
  // The parser's output of a deep page is copied and released without
  // walking it recursively.
  std::string page;
  // 499 pairs make 998 nested elements, just under the parser's depth limit, so the innermost text
  // survives.
  for (int i = 0; i < 499; ++i)
    page += "<div><span>";
  const auto parsed = parseHtml(page + "tief");
  EXPECT_EQ(parsed->body()->text(), "tief");
  EXPECT_EQ(parsed->querySelectorAll("span").size(), 499u);
}

TEST(HtmlTree, ReadsPathologicalNestingOnlyToABoundedDepth) {
  // 200,000 open elements would cost the parser minutes; the text is read
  // up to the thousandth open element.
  std::string deep = "<p>vorher</p>";
  for (int i = 0; i < 100000; ++i)
    deep += "<div><span>";
  deep += "tief";
  const auto document = parseHtml(deep);
  EXPECT_EQ(document->body()->text(), "vorher");
  // Of the first thousand open elements, div and span alternate, so at most 500 can be div.
  EXPECT_LE(document->querySelectorAll("div").size(), 500u);
  // Tags that close their like, void elements, end tags and scripts do not
  // count as nesting: such pages are read whole.
  std::string flat;
  // If any tag of a round were counted as left open, 3,000 rounds would pass the limit and the
  // final paragraph would be lost. The div inside the script and the one in the comment must not
  // become elements either.
  for (int i = 0; i < 3000; ++i)
    flat += "<p>a<li>b<br><img src=x><div>c</div><td>d<script>if (a<b) x('<div>')</script><!-- <div> -->";
  flat += "<p>ende";
  const auto wide = parseHtml(flat);
  EXPECT_EQ(wide->querySelectorAll("p").size(), 3001u);
  EXPECT_EQ(wide->querySelectorAll("p").back()->text(), "ende");
  std::string unclosedDivs;
  // One element below the limit, so the text inside is still read.
  for (int i = 0; i < 999; ++i)
    unclosedDivs += "<div>";
  const auto belowLimit = parseHtml(unclosedDivs + "innen");
  EXPECT_EQ(belowLimit->body()->text(), "innen");
}

// ---- Differential: the element structure html5lib builds -------------------

bool runHtml5lib(const std::string& command, std::string& output) {
  // The command goes through the shell, so callers quote their own arguments. Only standard output
  // is captured.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  // pclose waits for the command to end; a nonzero exit gives false, though output read before
  // that has already been appended.
  return pclose(pipe) == 0;
}

// Debian's interpreter, which has Debian's html5lib, before any other on
// the path.
std::string debianPython() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

TEST(HtmlTree, MatchesHtml5libOnMalformedMarkup) {
  std::string probe;
  // The shell prints ok only when the import succeeds, and echo adds the newline that the
  // comparison expects.
  if (!runHtml5lib(debianPython() + " -c 'import html5lib' 2>/dev/null && echo ok", probe) ||
      probe != "ok\n") {
    // A developer machine without html5lib skips the comparison, but under CI its absence is a
    // failure, so the check cannot silently disappear.
    if (std::getenv("CI") != nullptr) FAIL() << "python3-html5lib is required under CI";
    GTEST_SKIP() << "python3 with html5lib is not available";
  }
  const std::vector<std::string> fixtures = {
      "<p>one<p>two",
      "<b><i>x</b>y</i>",
      "<table><tr><td>a<td>b</table>",
      "<table>stray<tr><td>c</td></tr></table>",
      "<ul><li>a<li>b<ul><li>c</ul></ul>",
      "<div><p>open<div>inner</p></div>",
      "<a href=x><div>block in a</div></a>",
      "<p><h2>heading in p</h2>",
      "<title>t</title><meta charset=utf-8><body><p>x",
      "<select><option>a<option>b</select><p>after",
      "<dl><dt>term<dd>def<dt>t2</dl>",
      "<table><caption>c</caption><thead><tr><th>h</th></tr><tbody><tr><td>d</td></tr></table>",
      "<p>unclosed <b>bold <i>both <u>all",
      "</div></p></span>stray closers<br></br>",
      "<pre>\ncode</pre><hr><img src=a.png>",
      "<html><head><body><frameset></frameset>",
      "<svg><g><rect></rect></g></svg><math><mi>x</mi></math>",
      "<form><input><form><input></form>",
      "<figure><img><figcaption>cap</figcaption></figure>",
      "<h1><h2>nested headings</h2></h1>",
      "<nobr><nobr>x</nobr>",
      "<p>before</p><template><p>in template</p></template><p>out",
      "<button><button>x</button>",
      "<table><td><table><td>nested</table></table>",
      "<ruby>a<rt>b<rp>c</ruby>",
  };
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qavro-html-diff-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string ours;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    // The temporary stream closes at the end of this statement, so each file is complete before
    // the script reads it. Binary mode keeps the bytes unchanged.
    std::ofstream(dir / (std::to_string(i) + ".html"), std::ios::binary) << fixtures[i];
    // Each outline follows a line such as #0, which ties a difference to its snippet. The script
    // has to print the same format, as the two outputs are compared whole.
    ours += "#" + std::to_string(i) + "\n" + elementStructure(*parseHtml(fixtures[i]));
  }
  const std::string script =
      std::string(QAVRO_SOURCE_DIR) + "/packages/vardle_storage/tests/page_capture/html5lib_structure.py";
  std::string theirs;
  // The single quotes keep a path with spaces as one argument; the count tells the script how many
  // numbered files there are.
  const bool ran = runHtml5lib(
      debianPython() + " '" + script + "' '" + dir.string() + "' " + std::to_string(fixtures.size()), theirs);
  // Cleanup comes before the assertions, because a failed ASSERT_TRUE leaves the test at once.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace vardle::html
