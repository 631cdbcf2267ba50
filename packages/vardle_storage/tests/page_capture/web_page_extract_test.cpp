/*
 * Feeds small HTML pages through the whole extraction and compares the resulting blocks, links,
 * tables, images and anchors, mostly as outlines. Later tests generate large pages to hit the
 * limits from both sides. Some limits shorten the result, as with text, rows, images and the
 * number of blocks, while too much nesting or too many nodes throws a FormatError. Block ids run
 * from "b1" in document order, which the anchor and text tests rely on.
 */
#include <gtest/gtest.h>

#include <string>

#include "page_capture/page_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

namespace vardle::page_capture {
namespace {

using page_test::extractNumbered;
using page_test::outline;

struct PageOutlineCase {
  const char* name;
  std::string html;
  std::string expected;
};

// The case name is printed on a mismatch, since all cases share one assertion line.
void expectOutlines(const std::vector<PageOutlineCase>& cases) {
  for (const PageOutlineCase& c : cases)
    EXPECT_EQ(outline(extractNumbered(c.html)), c.expected) << c.name;
}

TEST(WebPageBlocks, EachBlockType) {
  // Neighbouring runs with equal marks merge, but the unmarked space between them stays a run of
  // its own, hence "ab{bold}| |cd{italic}". Heading levels stop at 3. A "#" at the end of a
  // heading is dropped when it is a link and kept when it is text. Inside a list, loose text and
  // paragraphs are ignored, and a list placed directly in a list yields items on the same level.
  // Code keeps its indentation, turns "\r\n" into "\n" and loses trailing blank lines; if nothing
  // is left, there is no block.
  expectOutlines({
      {"marks and merging", "<p>Hallo <b>Welt</b>!</p>", "paragraph Hallo |Welt{bold}|!\n"},
      {"equal marks merge", "<p><b>a</b><strong>b</strong> <i>c</i><em>d</em></p>",
       "paragraph ab{bold}| |cd{italic}\n"},
      {"every mark", "<p><u>u</u><s>s</s><code>c</code><mark>m</mark><b><i>bi</i></b></p>",
       "paragraph u{underline}|s{strike}|c{inline_code}|m{highlight}|bi{bold,italic}\n"},
      {"headings", "<h1>Eins</h1><h2>Zwei</h2><h3>Drei</h3><h4>Vier</h4><h6>Sechs</h6>",
       "heading 1 Eins\nheading 2 Zwei\nheading 3 Drei\nheading 3 Vier\nheading 3 Sechs\n"},
      {"heading marker link dropped", "<h2>Einleitung <a href=\"#e\">#</a></h2>", "heading 2 Einleitung\n"},
      {"heading marker text kept", "<h2>Einleitung #</h2><h2>#</h2>",
       "heading 2 Einleitung #\nheading 2 #\n"},
      {"marker paragraphs dropped",
       "<p>\xC2\xB6</p><p>Link</p><p> \xC2\xA7 </p><p>\xF0\x9F\x94\x97</p><p>keep</p>", "paragraph keep\n"},
      {"nested list", "<ul><li>A<ul><li>B</li></ul></li><li>C</li></ul>",
       "bullet_item A\n  bullet_item B\nbullet_item C\n"},
      {"item of only a list", "<ol><li><ol><li>x</li><li>y</li></ol></li></ol>",
       "numbered_item\n  numbered_item x\n  numbered_item y\n"},
      {"list in list directly", "<ul><li>a</li><ol><li>b</li></ol>text<p>ignored</p></ul>",
       "bullet_item a\nnumbered_item b\n"},
      {"code keeps white space", "<pre>  a\r\n    b  \n\n</pre>", "code   a\n    b\n"},
      {"empty code", "<pre>  \n </pre><p>x</p>", "paragraph x\n"},
      {"quote", "<blockquote>Zitat <b>fett</b><p>zwei</p></blockquote>",
       "quote Zitat |fett{bold}\nquote zwei\n"},
      {"divider", "<p>a</p><hr><p>b</p>", "paragraph a\ndivider\nparagraph b\n"},
      {"definition list", "<dl><dt>Begriff</dt><dd>Erkl\xC3\xA4rung</dd></dl>",
       "paragraph Begriff{bold}\nparagraph Erkl\xC3\xA4rung\n"},
      {"running text between blocks", "<div>vor<p>mitte</p>nach <span>span</span></div>",
       "paragraph vor\nparagraph mitte\nparagraph nach span\n"},
      {"br inside text", "<p>a<br>b</p>", "paragraph a b\n"},
      {"block element inside inline", "<span>a<div>b</div></span>", "paragraph a\nparagraph b\n"},
      {"div closes the paragraph", "<p>a<q>b</q><div>c</div>d</p>",
       "paragraph ab\nparagraph c\nparagraph d\n"},
      {"block-level element inside text is spaced", "<p>a<x-note>b</x-note>c</p>", "paragraph a b c\n"},
  });
}

TEST(WebPageBlocks, LinksKeepOnlyWebAndMailAddresses) {
  // The page lies in /docs/, so "../x" resolves to /x. A link with an unusable address leaves
  // plain text, which merges with its neighbours: "js and two" is one run. In the last case y
  // carries no address, because a second a element ends the first one and its own ftp address is
  // not kept.
  expectOutlines({
      {"relative link resolved", "<p><a href=\"../x?q=1#f\">rel</a></p>",
       "paragraph rel<https://example.org/x?q=1#f>\n"},
      {"javascript link is text",
       "<p><a href=\"javascript:void(0)\">js</a> and <a href=\" JavaScript:alert(1)\">two</a></p>",
       "paragraph js and two\n"},
      {"mailto kept", "<p><a href=\"mailto:a@example.org\">mail</a></p>",
       "paragraph mail<mailto:a@example.org>\n"},
      {"invalid reference is text", "<p><a href=\"http://[bad\">bad</a></p>", "paragraph bad\n"},
      {"link text with markup stays text", "<p><a href=\"/a\">&lt;b&gt;x&lt;/b&gt;</a></p>",
       "paragraph <b>x</b><https://example.org/a>\n"},
      {"inner link wins, outer returns", "<p><a href=/o>o<b>b</b></a></p>",
       "paragraph o<https://example.org/o>|b{bold}<https://example.org/o>\n"},
      {"unusable href inherits", "<p><a href=/o>x<a href=\"ftp://h/\">y</a></a></p>",
       "paragraph x<https://example.org/o>|y\n"},
  });
}

TEST(WebPageBlocks, TablesByShape) {
  // The widest row sets the number of columns: the row d, e gets a third cell holding an empty
  // paragraph, printed as a bare "paragraph". A table of one column becomes plain paragraphs. A
  // table around another table is dissolved, so the inner one stays a table and "o" follows as
  // text.
  expectOutlines({
      {"two columns with header",
       "<table><thead><tr><th>K</th><th>V</th></tr></thead><tbody><tr><td>a</td><td>1</td></tr></tbody></"
       "table>",
       "table\n  table_row\n    table_cell\n      paragraph K{bold}\n    table_cell\n      paragraph "
       "V{bold}\n"
       "  table_row\n    table_cell\n      paragraph a\n    table_cell\n      paragraph 1\n"},
      {"short row padded",
       "<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td><td>e</td></tr></table>",
       "table\n  table_row\n    table_cell\n      paragraph a\n    table_cell\n      paragraph b\n    "
       "table_cell\n"
       "      paragraph c\n  table_row\n    table_cell\n      paragraph d\n    table_cell\n      paragraph "
       "e\n"
       "    table_cell\n      paragraph\n"},
      {"one column is text", "<table><tr><td>eins</td></tr><tr><td>zwei</td></tr></table>",
       "paragraph eins\nparagraph zwei\n"},
      {"nested table is a container",
       "<table><tr><td><table><tr><td>i</td><td>j</td></tr></table></td><td>o</td></tr></table>",
       "table\n  table_row\n    table_cell\n      paragraph i\n    table_cell\n      paragraph j\nparagraph "
       "o\n"},
  });
}

TEST(WebPageBlocks, TableLimits) {
  std::string rows;
  // 120 rows of 60 cells exceed both limits, and 100 rows of 50 cells remain. The surplus is
  // dropped and does not appear as further root blocks.
  for (int r = 0; r < 120; ++r) {
    rows += "<tr>";
    for (int c = 0; c < 60; ++c)
      rows += "<td>" + std::to_string(c) + "</td>";
    rows += "</tr>";
  }
  const WebPageExtract extract = extractNumbered("<table>" + rows + "</table>");
  ASSERT_EQ(extract.rootBlockIds.size(), 1u);
  const Json& table = extract.blocksById[extract.rootBlockIds[0]];
  ASSERT_EQ(table["children"].asArray().size(), 100u);
  const Json& row = extract.blocksById[table["children"][0].asString()];
  EXPECT_EQ(row["children"].asArray().size(), 50u);
}

TEST(WebPageBlocks, Images) {
  // The prefix has 22 characters, so 378 more make exactly 400, which is still too short for a
  // data source. One more character is enough.
  const std::string data400 = "data:image/png;base64," + std::string(378, 'A');
  const std::string data401 = data400 + "A";
  // An image inside a div comes before the text around it, which stays one paragraph, while an
  // image directly in a p splits it. An image of width 16 is left out and takes no number, so the
  // next one is #0; "16px" does not count as small. An image without a usable source becomes
  // "[Bild: …]" in italics, or nothing if it has no alt text either. Within a span just the alt
  // text is added.
  expectOutlines({
      {"image before its text", "<div>vor<img src=\"/i.png\" alt=\" Ein  Bild \">nach</div>",
       "image #0 alt=Ein Bild\nparagraph vornach\n"},
      {"image in p splits", "<p>a<img src=i.png>b</p>", "paragraph a\nimage #0 alt=\nparagraph b\n"},
      {"small image left out", "<img src=a.png width=16><img src=b.png width=16px alt=b>",
       "image #0 alt=b\n"},
      {"no source gives alt text", "<img alt=\"Logo\"><img>", "paragraph [Bild: Logo]{italic}\n"},
      {"data source too short", "<img src=\"" + data400 + "\" alt=k>", "paragraph [Bild: k]{italic}\n"},
      {"data source", "<img src=\"" + data401 + "\">", "image #0 alt=\n"},
      {"javascript source", "<img src=\"javascript:alert(1)\" alt=j>", "paragraph [Bild: j]{italic}\n"},
      {"inline image in text is its alt", "<p>x<span><img alt=\"klein\"></span></p>", "paragraph xklein\n"},
      {"figure caption italic",
       "<figure><img src=f.png><figcaption>Unter <b>schrift</b></figcaption></figure>",
       "image #0 alt=\nparagraph Unter {italic}|schrift{bold,italic}\n"},
      {"picture sources",
       "<picture><source srcset=\"w.webp 1x, w2.webp 2x\" type=image/webp>"
       "<source srcset=\"a.avif 2x\" type=image/avif><img src=fallback.png></picture>",
       "image #0 alt=\n"},
  });
}

TEST(WebPageBlocks, ImageSourcesByScore) {
  struct SrcsetCase {
    std::string attributes;
    std::string expected;
  };
  // The largest candidate does not always win: 1600w is preferred to 3000w, though a lone 3x is
  // taken. Equal candidates go to the first. Lazy-loading attributes come before their plain
  // counterparts, and a blank or javascript value passes the choice on to the next attribute. A
  // candidate with odd descriptors still counts, so "junk" beats src, and a width too long for any
  // integer type does no harm to the address.
  const SrcsetCase cases[] = {
      {"srcset=\"a.jpg 800w, b.jpg 1600w, c.jpg 3000w\"", "https://example.org/docs/b.jpg"},
      {"srcset=\"a.jpg 1x, b.jpg 2x\"", "https://example.org/docs/b.jpg"},
      {"srcset=\"a.jpg 3x\"", "https://example.org/docs/a.jpg"},
      {"srcset=\"a.jpg, b.jpg\"", "https://example.org/docs/a.jpg"},
      {"srcset=\" , ,junk junk junk, x.jpg nanx\" src=s.jpg", "https://example.org/docs/junk"},
      {"data-srcset=\"d.jpg 2x\" srcset=\"s.jpg 1600w\"", "https://example.org/docs/d.jpg"},
      {"srcset=\"javascript:x 2x\" data-src=ds.jpg src=s.jpg", "https://example.org/docs/ds.jpg"},
      {"data-lazy-src=\" \" data-original=o.jpg src=s.jpg", "https://example.org/docs/o.jpg"},
      {"srcset=\"http://cdn.example.net/x.jpg 99999999999999999999999w\"", "http://cdn.example.net/x.jpg"},
  };
  for (const SrcsetCase& c : cases) {
    const WebPageExtract extract = extractNumbered("<img " + c.attributes + ">");
    ASSERT_EQ(extract.images.size(), 1u) << c.attributes;
    EXPECT_EQ(extract.images[0], c.expected) << c.attributes;
  }
  // The 41st usable image becomes its alternative text.
  std::string page;
  // Images 0 to 39 use up the limit, number 40 turns into its alt text and number 41 has none and
  // vanishes, which leaves 41 root blocks.
  for (int i = 0; i < 42; ++i)
    page += "<img src=\"/" + std::to_string(i) + ".png\"" + (i == 40 ? " alt=\"vierzig\"" : "") + ">";
  const WebPageExtract many = extractNumbered(page);
  EXPECT_EQ(many.images.size(), 40u);
  ASSERT_EQ(many.rootBlockIds.size(), 41u);
  // The search starts before the final line break, so it finds the one that ends the last line but
  // one, and the text after it is the last block.
  EXPECT_EQ(outline(many).substr(outline(many).rfind('\n', outline(many).size() - 2) + 1),
            "paragraph [Bild: vierzig]{italic}\n");
}

TEST(WebPageBlocks, AnchorsNameTheNextBlock) {
  // An identifier waits for the next block that is created, so "top", "s" and "h" all name the
  // heading. Of the two "dup" elements the first wins: b2, not b3.
  const WebPageExtract extract = extractNumbered(
      "<div id=top><span id=s></span><h2 id=h>Kopf</h2><div id=dup>a</div><p id=dup>b</p>"
      "<a name=n></a><p>c</p><div id=end></div></div>");
  EXPECT_EQ(outline(extract), "heading 2 Kopf\nparagraph a\nparagraph b\nparagraph c\n");
  EXPECT_EQ(extract.anchors["top"].asString(), "b1");
  EXPECT_EQ(extract.anchors["s"].asString(), "b1");
  EXPECT_EQ(extract.anchors["h"].asString(), "b1");
  EXPECT_EQ(extract.anchors["dup"].asString(), "b2");
  EXPECT_EQ(extract.anchors["n"].asString(), "b4");
  EXPECT_EQ(extract.anchors["end"].asString(), "b4");  // after the last block: the last block
  // At most 5,000 identifiers are recorded.
  std::string many;
  for (int i = 0; i < 5001; ++i)
    many += "<span id=a" + std::to_string(i) + "></span>";
  // The final x produces the block that the waiting identifiers are attached to. The ids run from
  // a0 to a5000, so a5000 is the first one over the limit.
  const WebPageExtract limited = extractNumbered("<p>" + many + "x</p>");
  EXPECT_EQ(limited.anchors.asObject().size(), 5000u);
  EXPECT_FALSE(limited.anchors.asObject().contains("a5000"));
}

TEST(WebPageBlocks, TextLimitsCutOnCodePoints) {
  // A code block of 150,000 characters keeps 99,999 and "…".
  const WebPageExtract code = extractNumbered("<pre>" + std::string(150000, 'c') + "</pre>");
  const std::string& text = code.blocksById["b1"]["runs"][0]["text"].asString();
  EXPECT_EQ(utf16::length(text), 100000u);
  EXPECT_EQ(text.substr(text.size() - 3), "\xE2\x80\xA6");
  // An emoji across the 100,000th unit of a paragraph is dropped whole.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The emoji would fill units 100,000 and 100,001. It is dropped with everything after it, and
  // unlike code a paragraph gets no "…", so textLength is 99,999.
  const WebPageExtract paragraph = extractNumbered("<p>" + std::string(99999, 'p') + emoji + "tail</p>");
  const std::string& kept = paragraph.blocksById["b1"]["runs"][0]["text"].asString();
  EXPECT_EQ(kept, std::string(99999, 'p'));
  EXPECT_EQ(paragraph.textLength, 99999);
  // The "…" needs one unit, which leaves 99,999 for the text. The emoji would need units 99,999
  // and 100,000, so it goes and 99,998 letters remain.
  const WebPageExtract pre = extractNumbered("<pre>" + std::string(99998, 'q') + emoji + "tail</pre>");
  EXPECT_EQ(pre.blocksById["b1"]["runs"][0]["text"].asString(), std::string(99998, 'q') + "\xE2\x80\xA6");
}

TEST(WebPageBlocks, TooManyBlocksTruncate) {
  std::string page;
  for (int i = 0; i < 20010; ++i)
    page += "<p>x</p>";
  // Too many blocks do not throw: the first 20,000 are kept and the flag is set. Each holds one
  // character, so textLength equals the number of blocks.
  const WebPageExtract extract = extractNumbered(page);
  EXPECT_TRUE(extract.truncated);
  EXPECT_EQ(extract.rootBlockIds.size(), 20000u);
  EXPECT_EQ(extract.textLength, 20000);
  const WebPageExtract fewer = extractNumbered("<p>x</p>");
  EXPECT_FALSE(fewer.truncated);
}

TEST(WebPageBlocks, TooDeepOrTooLargeFails) {
  // The div elements are never closed; the parser closes them at the end of the input, so the text
  // sits in the innermost one.
  const auto nested = [](int depth) {
    return std::string() + [&] {
      std::string open;
      for (int i = 0; i < depth; ++i)
        open += "<div>";
      return open;
    }() + "text";
  };
  EXPECT_NO_THROW(extractNumbered(nested(199)));
  // A plain EXPECT_THROW could not check the message, so the exception is caught here, and FAIL
  // reports the case where none is thrown.
  try {
    extractNumbered(nested(200));
    FAIL() << "200 nested elements must fail";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "Webseite ist zu groß oder zu tief");
  }
  // The junk removal cuts 10,000 levels down to 200 without walking them,
  // and the text below them with them.
  EXPECT_EQ(outline(extractNumbered(nested(10000))), "");
  // More than 200,000 node visits.
  std::string wide = "<p>";
  // Each round adds an element and its text node, so 100,001 rounds make 200,002 nodes, just over
  // the limit, at a very small depth.
  for (int i = 0; i < 100001; ++i)
    wide += "<b>x</b>";
  EXPECT_THROW(extractNumbered(wide), FormatError);
}

}  // namespace
}  // namespace vardle::page_capture
