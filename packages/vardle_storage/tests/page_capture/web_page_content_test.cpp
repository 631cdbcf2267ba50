/*
 * Checks what the extractor takes from a page before blocks matter: title, site name and language,
 * the part of the page that counts as content, and the junk that is cut away. Most cases run the
 * whole extraction and compare an outline or the first letters of the kept blocks. The last two
 * tests build node trees by hand and call the junk removal and the text length pass directly,
 * because they count nodes at exact limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "page_capture/page_block_builder.h"
#include "page_capture/page_junk_removal.h"
#include "page_capture/page_test_support.h"
#include "page_capture/page_text_lengths.h"
#include "vardle_domain/utf16.h"

namespace vardle::page_capture {
namespace {

using page_test::extractNumbered;
using page_test::outline;

// Text of n characters: "x" repeated, in words of ten.
std::string textOf(std::size_t n) {
  // The result has exactly n characters and neither starts nor ends with a space, so trimming and
  // collapsing white space leave its length alone. For n = 25 the loop adds ten x, then a space
  // and nine x, and five y fill the rest, joined to the last word.
  std::string out;
  while (out.size() + 10 <= n)
    out += out.empty() ? "xxxxxxxxxx" : " xxxxxxxxx";
  out.append(n - out.size(), 'y');
  return out;
}

TEST(WebPageContent, TitleSiteAndLanguage) {
  // The blank og:title is passed over and the next one is used, although it stands in a name
  // attribute and in capitals. Both meta values win over the title element, and inner white space
  // collapses to one space.
  const WebPageExtract meta = extractNumbered(
      "<html lang=\" de \"><head><meta property=og:title content=\"  \"><meta name=OG:TITLE content=\" "
      "Zweiter "
      " Titel \"><title>T</title><meta property=og:site_name "
      "content=Seite></head><body><p>x</p></body></html>");
  EXPECT_EQ(meta.title, "Zweiter Titel");
  EXPECT_EQ(meta.siteName, "Seite");
  EXPECT_EQ(meta.language, "de");
  // With a blank title element the h1 supplies the title, and without either the host of the
  // address does. A blank lang counts as no language.
  const WebPageExtract fromH1 = extractNumbered("<html lang=\" \"><title> </title><h1> Kopf  eins </h1>");
  EXPECT_EQ(fromH1.title, "Kopf eins");
  EXPECT_EQ(fromH1.siteName, "example.org");
  EXPECT_EQ(fromH1.language, std::nullopt);
  const WebPageExtract empty = extractNumbered("<p>x</p>");
  EXPECT_EQ(empty.title, "example.org");
  // A long title ends on a code-point boundary with "…".
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The limit is 300 UTF-16 units including the "…". Here 299 units would end between the two
  // halves of the emoji, so the cut moves back to 298, while 400 plain letters keep 299.
  const WebPageExtract longTitle =
      extractNumbered("<title>" + std::string(298, 't') + emoji + "rest</title>");
  EXPECT_EQ(longTitle.title, std::string(298, 't') + "\xE2\x80\xA6");
  EXPECT_TRUE(utf16::isWellFormed(longTitle.title));
  const WebPageExtract plainLong = extractNumbered("<title>" + std::string(400, 't') + "</title>");
  EXPECT_EQ(plainLong.title, std::string(299, 't') + "\xE2\x80\xA6");
  const WebPageExtract longSite =
      extractNumbered("<meta property=og:site_name content=\"" + std::string(250, 's') + "\">");
  EXPECT_EQ(utf16::length(longSite.siteName), 200u);
  // No body (a frameset page): no blocks, still a title.
  const WebPageExtract frames = extractNumbered("<title>F</title><frameset><frame src=a></frameset>");
  EXPECT_EQ(frames.title, "F");
  EXPECT_TRUE(frames.rootBlockIds.empty());
}

struct ContentRootCase {
  const char* name;
  std::string html;
  std::string address;
  std::string expected;
};

TEST(WebPageContent, ChoosesTheContentRoot) {
  const std::string base(page_test::kPageTestAddress);
  // The letter before each text makes it one longer: 900 characters against 250 let the first
  // article win, 900 against 400 do not, and the main element is used instead. An article of 31
  // characters is too small, so the body is taken. A fragment widens the root to the body when its
  // target lies outside, whether it is found by id or by anchor name. "#a%22b" is decoded before
  // it is matched with the id a"b, and a text directive names no target.
  const ContentRootCase cases[] = {
      {"dominant article",
       "<div>" + textOf(50) + "</div><article><p>A" + textOf(899) + "</p></article><article><p>B" +
           textOf(249) + "</p></article>",
       base, "A"},
      {"no dominant article falls to main",
       "<article><p>A" + textOf(899) + "</p></article><main><p>M" + textOf(600) + "</p><article><p>B" +
           textOf(399) + "</p></article></main>",
       base, "M, B"},
      {"role main", "<div role=main><p>R" + textOf(100) + "</p></div><div><p>o" + textOf(50) + "</p></div>",
       base, "R"},
      {"small article gives the body",
       "<article><p>A" + textOf(30) + "</p></article><div>" + textOf(200) + "</div>", base, "A, x"},
      {"scores",
       "<div><div id=c><p>S" + textOf(100) + "</p><p>" + textOf(100) + "</p></div></div><div><p>o" +
           textOf(30) + "</p></div>",
       base, "S, x"},
      {"short paragraphs do not score", "<div><p>S" + textOf(20) + "</p></div>", base, "S"},
      {"fragment outside the root gives the body",
       "<div id=x><p>o" + textOf(10) + "</p></div><article><p>A" + textOf(400) + "</p></article>",
       base + "#x", "o, A"},
      {"fragment inside the root keeps it",
       "<div><p>o" + textOf(10) + "</p></div><article><p id=\"a&quot;b\">A" + textOf(400) + "</p></article>",
       base + "#a%22b", "A"},
      {"text directive only",
       "<div><p>o" + textOf(10) + "</p></div><article><p>A" + textOf(400) + "</p></article>",
       base + "#:~:text=o", "A"},
      {"named anchor outside", "<a name=n>o</a><article><p>A" + textOf(400) + "</p></article>", base + "#n",
       "o, A"},
  };
  for (const ContentRootCase& c : cases) {
    const WebPageExtract extract = extractNumbered(c.html, c.address);
    // The first letter of each root block's text, joined: which parts were kept.
    std::string firsts;
    // Just one letter per root block is compared, so the x in "S, x" and "A, x" stands for a block
    // made of textOf alone.
    for (const std::string& id : extract.rootBlockIds) {
      const Json& runs = extract.blocksById[id]["runs"];
      if (runs.asArray().empty()) continue;
      firsts += (firsts.empty() ? "" : ", ") + runs[0]["text"].asString().substr(0, 1);
    }
    EXPECT_EQ(firsts, c.expected) << c.name;
  }
}

TEST(WebPageContent, RemovesJunk) {
  // The address field stays empty, as the loop below extracts with the default address. Names
  // match by whole words: "share_bar" and "main-menu" go, "shared" and "menuitem" stay. A header
  // goes unless it is inside an article. A tab becomes a bold label in front of its panel, found
  // through aria-controls or a "#p2" link, and a hidden panel is still shown. When one tab has no
  // panel, the tab list itself stays as text as well, which gives "EinsLeer".
  const ContentRootCase cases[] = {
      {"scripts and navigation", "<script>s()</script><nav>n</nav><p>k</p><footer>f</footer><aside>a</aside>",
       "", "paragraph k\n"},
      {"junk names",
       "<div class=cookie-banner>c</div><div class=cookies>k1</div><article "
       "class=related><p>k2</p></article><article>k5</article>"
       "<div id=share_bar>s</div><div class=shared>k3</div><div class=main-menu>m</div>"
       "<div class=menuitem>k4</div><div class=\"x AD\">ad</div>",
       "", "paragraph k1\nparagraph k2\nparagraph k5\nparagraph k3\nparagraph k4\n"},
      {"headers", "<header>h</header><article><header>k</header></article>", "", "paragraph k\n"},
      {"hidden",
       "<div style=\"display: none\">h</div><div style=\"DISPLAY: NONE\">k</div><div hidden>h</div>"
       "<div aria-hidden=true>h</div><div aria-hidden=false>k2</div><div style=\"visibility:hidden\">h</div>",
       "", "paragraph k\nparagraph k2\n"},
      {"landmarks", "<div role=Navigation>n</div><div role=banner>b</div><div role=note>k</div>", "",
       "paragraph k\n"},
      {"tabs unfold",
       "<div role=tablist><a role=tab aria-controls=p1> Erster  Tab </a><a role=tab href=#p2>Zweiter</a>"
       "</div><div role=tabpanel id=p1>eins</div><div role=tabpanel id=p2 hidden>zwei</div>",
       "", "paragraph Erster Tab{bold}\nparagraph eins\nparagraph Zweiter{bold}\nparagraph zwei\n"},
      {"unresolved tab list stays",
       "<div role=tablist><a role=tab aria-controls=p1>Eins</a><a role=tab>Leer</a>"
       "</div><div role=tabpanel id=p1>eins</div>",
       "", "paragraph EinsLeer\nparagraph Eins{bold}\nparagraph eins\n"},
  };
  for (const ContentRootCase& c : cases)
    EXPECT_EQ(outline(extractNumbered(c.html)), c.expected) << c.name;
  // A junk word may follow any white space, including a no-break space, but must end at a word
  // boundary, so "skip-linkage" is not "skip-link".
  EXPECT_TRUE(isJunkName("a share-bar"));
  EXPECT_TRUE(isJunkName("x\xC2\xA0modal"));
  EXPECT_TRUE(isJunkName(" skip-link"));
  EXPECT_FALSE(isJunkName("shared "));
  EXPECT_FALSE(isJunkName("skip-linkage"));
  EXPECT_TRUE(isHiddenStyle("color:red;display :\n none"));
  EXPECT_FALSE(isHiddenStyle("display: block"));
}

TEST(WebPageContent, JunkWalkCutsWideAndDeepPagesWithoutWalkingThem) {
  html::HtmlDocument document;
  html::HtmlNode* html = document.createElement("html");
  document.root()->appendChild(html);
  html::HtmlNode* body = document.createElement("body");
  html->appendChild(body);
  html::HtmlNode* deep = body;
  for (int i = 0; i < 10000; ++i) {
    html::HtmlNode* child = document.createElement("div");
    deep->appendChild(child);
    deep = child;
  }
  removePageJunk(document, *body);
  int depth = 0;
  // Each div has a single child, so following firstChild counts the levels left below the body.
  for (const html::HtmlNode* node = body->firstChild(); node != nullptr; node = node->firstChild())
    ++depth;
  EXPECT_EQ(depth, 200);
  html::HtmlNode* wide = document.createElement("body");
  for (int i = 0; i < 200005; ++i)
    wide->appendChild(document.createElement("p"));
  removePageJunk(document, *wide);
  EXPECT_EQ(wide->elementChildren().size(), 199999u);  // the body itself is the first visit
}

TEST(WebPageContent, TextLengthsAreLinearAndMatchTheCleanedText) {
  // 200,000 elements nested ten deep: one pass visits each node once.
  html::HtmlDocument document;
  html::HtmlNode* body = document.createElement("body");
  // Starts at one for the body. Each of the 20,000 blocks then adds ten elements and one text
  // node, which makes 220,001 nodes.
  std::size_t nodes = 1;
  for (int block = 0; block < 20000; ++block) {
    html::HtmlNode* at = body;
    for (int level = 0; level < 10; ++level) {
      html::HtmlNode* child = document.createElement(level % 2 == 0 ? "div" : "span");
      at->appendChild(child);
      at = child;
      ++nodes;
    }
    at->appendChild(document.createText(block % 3 == 0 ? " a\xC2\xA0 " : "b"));
    ++nodes;
  }
  const PageTextLengths lengths(*body);
  EXPECT_EQ(lengths.nodesVisited(), nodes);
  // The byte count can stand for the length here because the cleaned text is plain ASCII, with the
  // no-break spaces folded into white space.
  EXPECT_EQ(lengths.of(body), cleanPageText(body->text()).size());
  // Against the plain computation on small mixed subtrees.
  const auto small = html::parseHtml(
      "<div> a <b> \xE2\x80\x83 </b><i>b\xF0\x9F\x98\x80 </i> <span> </span><p>\t</p>c "
      "</div><div></div><div>  </div>");
  const PageTextLengths smallLengths(*small->body());
  // The emoji takes four bytes but two UTF-16 units, so this comparison has to use utf16::length
  // instead of size().
  for (const html::HtmlNode* element : small->querySelectorAll("div, b, i, span, p"))
    EXPECT_EQ(smallLengths.of(element), utf16::length(cleanPageText(element->text()))) << element->text();
}

}  // namespace
}  // namespace vardle::page_capture
