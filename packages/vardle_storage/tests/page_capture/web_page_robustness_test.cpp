/*
 * Checks the web page extractor against expected outlines, against random damage and inside a
 * worker. The table of saved pages serves twice: as pages with a known outline, and as raw
 * material that mutatedPage damages. Damaged bytes go through decodeWebPage and then the
 * extractor; no exact result is known for them, so expectSoundExtract checks rules that hold for
 * any page. The worker test sends one page that succeeds and one that is nested too deeply through
 * an event loop and collects both outcomes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "page_capture/page_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

namespace vardle::page_capture {
namespace {

using page_test::extractNumbered;
using page_test::outline;

// Saved pages of the kinds a capture meets, with the block texts expected.
struct SavedPageCase {
  const char* name;
  std::string html;
  // One line per block: its kind, a space and its text, with child blocks indented by two spaces.
  // Bars split the text into runs, and braces list the marks of a run, as in |erste{italic}|.
  std::string expected;
};

const std::vector<SavedPageCase>& savedPages() {
  // Built once on first use, so the references handed out stay valid. A literal is split after a
  // hex escape when the next letter is itself a hex digit: in one piece, the b of "ber" would be
  // read into the escape. The last page passes its length of 14 bytes because a string made from a
  // plain literal would end at the embedded NUL.
  static const std::vector<SavedPageCase> pages = {
      {"article with navigation and footer",
       "<!doctype html><html lang=de><head><title>Bericht</title><script>var a = "
       "'<p>no</p>';</script></head><body>"
       "<header class=site-header><a href=/>Start</a></header><nav><ul><li>Men\xC3\xBC</li></ul></nav>"
       "<article><h1>Bericht \xC3\xBC"
       "ber Dinge</h1><p>Der <em>erste</em> Absatz des Berichts mit genug Text.</p>"
       "<ul><li>Punkt eins<ol><li>Unterpunkt</li></ol></li><li>Punkt zwei</li></ul>"
       "<pre><code>int main() {\n  return 0;\n}</code></pre>"
       "<p>Mehr unter <a href=\"javascript:alert('x')\">hier</a> und <a "
       "href=\"/mehr\">dort</a>.</p></article>"
       "<footer>Impressum</footer><div class=newsletter-signup>Abonnieren</div></body></html>",
       "heading 1 Bericht \xC3\xBC"
       "ber Dinge\nparagraph Der |erste{italic}| Absatz des Berichts mit genug Text.\n"
       "bullet_item Punkt eins\n  numbered_item Unterpunkt\nbullet_item Punkt zwei\ncode int main() {\n  "
       "return 0;\n}\n"
       "paragraph Mehr unter hier und |dort<https://example.org/mehr>|.\n"},
      {"malformed markup",
       "<body><p>offen <b>fett <i>beides</p><p>weiter</b> normal<div>block</span></div><table><td>x",
       "paragraph offen |fett {bold}|beides{bold,italic}\nparagraph weiter{bold,italic}| normal{italic}\n"
       "paragraph block{italic}\nparagraph x\n"},
      {"user text never becomes markup",
       "<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp;lt;b&amp;gt; <a href='/x?a=1&amp;b=2'>q</a> "
       "<a href='/x?y=\"z\"'>not a URI</a></p>",
       "paragraph <script>alert(1)</script> &lt;b&gt; |q<https://example.org/x?a=1&b=2>| not a URI\n"},
      // Text NUL characters are dropped as browsers drop them.
      {"nul bytes and replacement",
       std::string("<p>a\0b\xEF\xBF\xBD"
                   "c</p>",
                   14),
       "paragraph ab\xEF\xBF\xBD"
       "c\n"},
  };
  return pages;
}

TEST(WebPageRobustness, SavedPagesGiveTheirBlocks) {
  for (const SavedPageCase& page : savedPages())
    EXPECT_EQ(outline(extractNumbered(page.html)), page.expected) << page.name;
}

// What every extract must hold, whatever the page: ids that name made
// blocks, texts without lone surrogates, the text length summed, limits.
void expectSoundExtract(const WebPageExtract& extract) {
  // A failed ASSERT returns from this helper alone; the caller goes on with its next page.
  std::int64_t length = 0;
  std::unordered_set<std::string> seen;
  for (const auto& [id, block] : extract.blocksById.asObject()) {
    ASSERT_EQ(block["id"].asString(), id);
    seen.insert(id);
    for (const Json& run : block["runs"].asArray()) {
      const std::string& text = run["text"].asString();
      ASSERT_TRUE(utf16::isWellFormed(text));
      ASSERT_LE(utf16::length(text), 100000u);
      ASSERT_FALSE(text.empty());
      // Counted in UTF-16 units, not bytes: an umlaut takes two bytes in UTF-8 but adds 1 here.
      length += static_cast<std::int64_t>(utf16::length(text));
      if (run["kind"].asString() == "external_link") {
        const std::string& url = run["url"].asString();
        ASSERT_TRUE(url.rfind("http:", 0) == 0 || url.rfind("https:", 0) == 0 || url.rfind("mailto:", 0) == 0)
            << url;
      }
    }
    for (const Json& child : block["children"].asArray())
      ASSERT_TRUE(extract.blocksById.asObject().contains(child.asString()));
    // The attribute is an index into extract.images. A negative value turns huge in the cast to an
    // unsigned type and so fails the same check.
    if (const Json* image = block["attrs"].asObject().find("pendingImage")) {
      ASSERT_LT(static_cast<std::size_t>(image->asInt()), extract.images.size());
    }
  }
  EXPECT_EQ(length, extract.textLength);
  for (const std::string& root : extract.rootBlockIds)
    ASSERT_EQ(seen.count(root), 1u);
  for (const auto& [name, id] : extract.anchors.asObject())
    ASSERT_EQ(seen.count(id.asString()), 1u) << name;
  EXPECT_LE(extract.images.size(), 40u);
  EXPECT_TRUE(utf16::isWellFormed(extract.title));
  EXPECT_LE(utf16::length(extract.siteName), 200u);
}

// Mutations of the saved pages: cut, doubled, shuffled and stray bytes.
std::string mutatedPage(std::mt19937& random, const std::string& page) {
  static const char* fragments[] = {"<",
                                    ">",
                                    "</p>",
                                    "<div>",
                                    "<table>",
                                    "<td>",
                                    "<li>",
                                    "<!--",
                                    "-->",
                                    "\"",
                                    "'",
                                    "&",
                                    "&#x0;",
                                    "\xF0\x9F",
                                    "\xFF",
                                    "<b>",
                                    "</b>",
                                    "<a href=javascript:x>",
                                    "<img srcset=\",,1x 2x\">",
                                    "<pre>",
                                    "<br/>",
                                    "<svg>",
                                    "<math>",
                                    "<script>",
                                    "<template>",
                                    "\0",
                                    "<h2>#</h2>",
                                    "<ul><li><ul>",
                                    "<meta charset=latin1>",
                                    "<frameset>"};
  std::string out = page;
  const int steps = 1 + static_cast<int>(random() % 8);
  // An emptied page ends the loop, since a remainder by a size of zero is undefined.
  for (int step = 0; step < steps && !out.empty(); ++step) {
    const std::size_t at = random() % out.size();
    switch (random() % 4) {
      case 0:
        out.insert(at, fragments[random() % (sizeof fragments / sizeof fragments[0])]);
        break;
      case 1:
        out.erase(at, random() % 20);
        break;
      case 2:
        // substr returns a copy, so a piece of the page can be inserted into the page itself. It
        // has at most 59 bytes, fewer near the end.
        out.insert(at, out.substr(random() % out.size(), random() % 60));
        break;
      default:
        out[at] = static_cast<char>(random() % 256);
        break;
    }
  }
  return out;
}

TEST(WebPageRobustness, MutatedPagesNeverBreakTheExtract) {
  // The fixed seed lets a failing round come up again on the next run.
  std::mt19937 random(20261219);
  for (int round = 0; round < 400; ++round) {
    const std::string& base = savedPages()[random() % savedPages().size()].html;
    const std::string bytes = mutatedPage(random, base);
    // Every third round declares a charset that does not match the UTF-8 of the saved pages; the
    // others declare none. With the two base addresses alternating below, all six combinations
    // turn up within six rounds.
    const std::string text = decodeWebPage(bytes, round % 3 == 0 ? "text/html; charset=windows-1252" : "");
    ASSERT_TRUE(utf16::isWellFormed(text));
    // A damaged page may be refused, but only with the size or depth message. Another type of
    // exception leaves the test body and fails it.
    try {
      expectSoundExtract(extractNumbered(text, round % 2 == 0 ? "https://example.org/a#x" : "http://h/"));
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), "Webseite ist zu groß oder zu tief");
    }
  }
}

}  // namespace
}  // namespace vardle::page_capture

namespace vardle::page_capture {
namespace {

TEST(WebPageWorker, ExtractsInAOneShotWorkerAndReportsFailures) {
  worker::EventLoop loop;
  std::vector<std::string> got;
  const auto address = PageAddress::parse("https://example.org/");
  // The byte 0xE4 is a single letter in Latin-1, hence the text length of 1 expected at the end.
  extractWebPageInWorker(loop.executor(), "<title>W</title><p>\xE4</p>", "text/html; charset=latin1",
                         *address, [&](worker::Outcome<WebPageExtract> outcome) {
                           const WebPageExtract& extract = outcome.get();
                           got.push_back(extract.title + ":" + std::to_string(extract.textLength));
                           EXPECT_EQ(extract.toJson()["title"].asString(), "W");
                         });
  std::string deep;
  for (int i = 0; i < 200; ++i)
    deep += "<div>";
  extractWebPageInWorker(loop.executor(), deep + "x", "", *address,
                         [&](worker::Outcome<WebPageExtract> outcome) {
                           try {
                             outcome.get();
                           } catch (const FormatError& error) {
                             // Only the error path adds an entry here, so a deep page that was
                             // accepted would leave got one entry short.
                             got.push_back(error.what());
                           }
                         });
  loop.runUntil([&] { return got.size() == 2; });
  // The two outcomes may arrive in either order. Sorting puts "W:1" first, because the colon sorts
  // before the e of "Webseite".
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"W:1", "Webseite ist zu groß oder zu tief"}));
}

}  // namespace
}  // namespace vardle::page_capture
