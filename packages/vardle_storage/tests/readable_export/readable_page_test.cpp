/*
 * Checks how a note's JSON turns into a readable page: an HTML text, a plain text, and a callback
 * for the assets its blocks use. The tests build blocks, send them through `renderBlocks` and
 * compare the result line by line, so the line breaks between elements are part of what is fixed
 * here. `blockHtml` and `blockText` cut off the page frame, which keeps the block tests free of
 * title and metadata; the last test looks at that frame itself.
 */
#include "vardle_storage/readable_export/readable_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_testkit/domain_builders.h"

namespace vardle::readable_export {
namespace {

using testkit::blockMap;
using testkit::blockWithRuns;
using testkit::idArray;
using testkit::noteData;
using testkit::paragraphBlock;
using testkit::textRun;

const std::string kDoc = "d0000000-0000-4000-8000-000000000001";
const std::string kOther = "d0000000-0000-4000-8000-000000000002";

// Keeps the reported assets in call order and with repeats, so a test can see that one hash was
// reported twice.
struct Rendered {
  ReadablePage page;
  std::vector<std::pair<std::string, std::int64_t>> assets;
};

Rendered renderBlocks(const std::vector<Json>& blocks, const std::vector<std::string>& roots,
                      const NameTable& names = {}, const LinkTable& links = {}, Json data = Json()) {
  // Null data means the note is built here from `blocks` and `roots`. A caller that passes its own
  // note gets that note rendered, and its `blocks` and `roots` arguments have no effect.
  if (data.isNull()) data = noteData(idArray(roots), blockMap(blocks));
  Rendered rendered;
  rendered.page = renderReadablePage(
      kDoc, data, names, links,
      [&](const std::string& hash, std::int64_t length) { rendered.assets.emplace_back(hash, length); });
  return rendered;
}

// The lines of `text` between the frame's head and tail.
std::vector<std::string> linesOf(const std::string& text) {
  // The text has to end with a newline: the loop stops when `start`, the position after the last
  // newline, reaches the size. "a\n\nb\n" has size 5 and gives "a", "" and "b" while `start` goes
  // 0, 2, 3, 5.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> blockHtml(const Rendered& rendered) {
  // Head and tail of the HTML take one line each, so dropping the first and last line leaves the
  // block markup.
  std::vector<std::string> lines = linesOf(rendered.page.html);
  return {lines.begin() + 1, lines.end() - 1};
}

std::vector<std::string> blockText(const Rendered& rendered) {
  // Three lines come before the blocks: the title, the type with the ID, and an empty line. The
  // count fits notes without projects or a meeting, which add lines of their own before the empty
  // one.
  std::vector<std::string> lines = linesOf(rendered.page.text);
  return {lines.begin() + 3, lines.end()};
}

Json run(std::string_view text, Json marks) { return textRun(text, std::move(marks)); }

Json externalRun(std::string_view text, std::string_view url) {
  return Json::object({{"kind", "external_link"}, {"text", text}, {"url", url}, {"marks", Json::object()}});
}

// The shown name comes from `label` first, then from the name table, then from `fallbackLabel`. A
// null label is what lets a case reach the later two.
Json referenceRun(std::string_view target, Json label, std::string_view fallback) {
  return Json::object({{"kind", "reference"},
                       {"targetId", target},
                       {"label", std::move(label)},
                       {"fallbackLabel", fallback},
                       {"marks", Json::object()}});
}

// `names` maps a target ID to its title, `links` maps it to the file to link to. `html` holds just
// the markup inside the paragraph, `text` the complete plain text line.
struct RunCase {
  const char* name;
  Json runs;
  NameTable names;
  LinkTable links;
  std::string html;
  std::string text;
};

TEST(ReadablePageRuns, RunsBecomeEscapedHtmlAndPlainText) {
  // Bold is the innermost mark, with strike around underline and code outermost; highlight leaves
  // no markup, and plain text drops the marks. The https and mailto addresses become anchors,
  // while javascript, ftp and an empty address leave the run's text plus a notice that appears in
  // the HTML alone.
  const std::vector<RunCase> cases = {
      {"escaped", Json::array({textRun("a<b>&\"'")}), {}, {}, "a&lt;b&gt;&amp;&quot;&#39;", "a<b>&\"'"},
      {"bold and italic",
       Json::array({run("x", Json::object({{"bold", true}, {"italic", true}, {"highlight", "yellow"}}))}),
       {},
       {},
       "<em><strong>x</strong></em>",
       "x"},
      {"all marks",
       Json::array({run(
           "x",
           Json::object({{"bold", true}, {"underline", true}, {"strike", true}, {"inline_code", true}}))}),
       {},
       {},
       "<code><s><u><strong>x</strong></u></s></code>",
       "x"},
      {"https link",
       Json::array({externalRun("site", "https://example.org/a?b=1&c=2")}),
       {},
       {},
       "<a href=\"https://example.org/a?b=1&amp;c=2\" rel=\"noopener noreferrer\">site</a>",
       "site"},
      {"mailto link",
       Json::array({externalRun("mail", "mailto:a@b.org")}),
       {},
       {},
       "<a href=\"mailto:a@b.org\" rel=\"noopener noreferrer\">mail</a>",
       "mail"},
      {"javascript link",
       Json::array({externalRun("x", "javascript:alert(1)")}),
       {},
       {},
       "x (externer Link nicht geöffnet)",
       "x"},
      {"ftp link",
       Json::array({externalRun("f", "ftp://example.org")}),
       {},
       {},
       "f (externer Link nicht geöffnet)",
       "f"},
      {"empty url", Json::array({externalRun("e", "")}), {}, {}, "e (externer Link nicht geöffnet)", "e"},
      {"reference in export",
       Json::array({referenceRun(kOther, nullptr, "Fallback")}),
       {{kOther, "Andere"}},
       {{kOther, kOther + ".html"}},
       "<a href=\"" + kOther + ".html\">Andere</a>",
       "Andere (interner Link: " + kOther + ")"},
      {"reference outside",
       Json::array({referenceRun(kOther, "Label", "Fallback")}),
       {{kOther, "Andere"}},
       {},
       "<span class=\"missing\">Label (nicht im Export enthalten)</span>",
       "Label (nicht im Export enthalten)"},
      {"reference fallback",
       Json::array({referenceRun(kOther, nullptr, "F<b")}),
       {},
       {},
       "<span class=\"missing\">F&lt;b (nicht im Export enthalten)</span>",
       "F<b (nicht im Export enthalten)"},
      {"empty run", Json::array({textRun("")}), {}, {}, "", ""},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The link table decides whether a target counts as part of the export. In "reference outside"
    // the name table knows the target, yet without a link entry it is marked as missing.
    const Rendered rendered =
        renderBlocks({blockWithRuns("b1", "paragraph", Json::object(), c.runs)}, {"b1"}, c.names, c.links);
    EXPECT_EQ(blockHtml(rendered),
              std::vector<std::string>{"<p id=\"b1\" class=\"paragraph\">" + c.html + "</p>"});
    // An empty run still yields one line, an empty one, so a block does not vanish from the plain
    // text.
    EXPECT_EQ(blockText(rendered), std::vector<std::string>{c.text});
  }
}

TEST(ReadablePageBlocks, BlockTypesWriteTheirElementsAndNesting) {
  const Json one = Json::array({textRun("t")});
  // The name contains an ampersand so that escaping shows in the alt text, the caption and the
  // download attribute, while plain text keeps it raw.
  const Json asset = Json::object({{"hash", std::string(64, 'a')}, {"length", 3}, {"name", "a&b.png"}});
  // `l2` is not among the roots and appears solely as the child of `l1`. The order of the roots is
  // the order of the output.
  const Rendered rendered = renderBlocks(
      {blockWithRuns("h0", "heading", Json::object({{"level", 0}}), one),
       blockWithRuns("h9", "heading", Json::object({{"level", 9}}), one),
       blockWithRuns("h", "heading", Json::object(), one),
       blockWithRuns("l1", "bullet_item", Json::object(), one, {"l2"}),
       blockWithRuns("l2", "bullet_item", Json::object(), one),
       blockWithRuns("c", "code", Json::object(), Json::array({run("<x>", Json::object({{"bold", true}}))})),
       blockWithRuns("i", "image", Json::object({{"asset", asset}}), Json::array()),
       blockWithRuns("a", "attachment", Json::object({{"asset", asset}}), Json::array()),
       blockWithRuns("k", "kanban", Json::object(), one),
       blockWithRuns(
           "t", "task",
           testkit::taskAttrs(
               {.status = "done", .priority = "high", .due = Json::object({{"date", "2026-02-03"}})}),
           one)},
      {"h0", "h9", "h", "l1", "c", "i", "a", "k", "t"});
  const std::string hash(64, 'a');
  // Heading levels are held within 1 to 6: level 0 gives h1, level 9 gives h6, and a missing level
  // gives h2. The code block ignores its bold mark but still escapes its text. The kanban block is
  // written as a paragraph that names its type.
  EXPECT_EQ(blockHtml(rendered),
            (std::vector<std::string>{
                "<h1 id=\"h0\">t</h1>", "<h6 id=\"h9\">t</h6>", "<h2 id=\"h\">t</h2>", "<ul><li id=\"l1\">t",
                "<ul><li id=\"l2\">t", "</li>", "</ul>", "</li>", "</ul>",
                "<pre id=\"c\"><code>&lt;x&gt;</code></pre>",
                "<figure id=\"i\"><img src=\"../assets/" + hash +
                    ".bin\" alt=\"a&amp;b.png\"><figcaption>a&amp;b.png</figcaption></figure>",
                "<p id=\"a\" class=\"attachment\">Anhang: <a href=\"../assets/" + hash +
                    ".bin\" download=\"a&amp;b.png\">a&amp;b.png</a></p>",
                "<p id=\"k\" class=\"kanban\">[Block: kanban] t</p>",
                "<ul><li id=\"t\"><span class=\"task\">[x] </span>t <small>Status: done · Priorität: high · "
                "Fällig: 2026-02-03</small>",
                "</li>", "</ul>"}));
  // The nested list item is indented by two spaces. An empty line stands before each asset line,
  // and the asset path has no "../" here, unlike in the HTML.
  EXPECT_EQ(blockText(rendered),
            (std::vector<std::string>{"t", "t", "t", "t", "  t", "<x>", "",
                                      "Bild: a&b.png (assets/" + hash + ".bin)", "",
                                      "Anhang: a&b.png (assets/" + hash + ".bin)", "t",
                                      "[x] t (Status: done · Priorität: high · Fällig: 2026-02-03)"}));
  // The image and the attachment share one asset, and it is reported once for each of them; a
  // receiver that wants it once has to drop repeats itself.
  EXPECT_EQ(rendered.assets, (std::vector<std::pair<std::string, std::int64_t>>{{hash, 3}, {hash, 3}}));
}

TEST(ReadablePageBlocks, WebCardShowsItsSavedDateAndNoChildren) {
  // The saved date is found by looking up `current` among the snapshots and keeping the date part
  // of `capturedAt`. The string entry in front checks that an element that is no object is passed
  // over.
  const Json attrs = Json::object(
      {{"url", "https://example.org/p"},
       {"title", "Seite <1>"},
       {"current", "s2"},
       {"snapshots",
        Json::array({Json("junk"), Json::object({{"id", "s2"}, {"capturedAt", "2024-05-03T10:00:00Z"}})})}});
  // Without a title the card shows its address. A mailto address gets no anchor and has no host to
  // show, so the text after the dot stays empty.
  const Json mail = Json::object({{"url", "mailto:a@b.org"}});
  const Rendered rendered =
      renderBlocks({blockWithRuns("w", "web_card", attrs, Json::array(), {"p"}),
                    blockWithRuns("m", "web_card", mail, Json::array()), paragraphBlock("p", "hidden")},
                   {"w", "m"});
  EXPECT_EQ(blockHtml(rendered),
            (std::vector<std::string>{
                "<aside id=\"w\" class=\"reference-embed web-card\"><a href=\"https://example.org/p\" "
                "rel=\"noreferrer\">Seite &lt;1&gt;</a><span class=\"meta\"> · example.org · gespeichert am "
                "2024-05-03</span></aside>",
                "<aside id=\"m\" class=\"reference-embed web-card\">mailto:a@b.org<span class=\"meta\"> · "
                "</span></aside>"}));
  EXPECT_EQ(
      blockText(rendered),
      (std::vector<std::string>{"Webseite: Seite <1> <https://example.org/p> (gespeichert am 2024-05-03)",
                                "Webseite: mailto:a@b.org <mailto:a@b.org>"}));
}

TEST(ReadablePageBlocks, BrokenTreesFailAndDeepOnesUpToTheLimitRender) {
  // A block that is its own child and a block listed twice as a root are both refused, since a
  // block may appear in the tree just once.
  EXPECT_THROW(renderBlocks({paragraphBlock("b", "x", {"b"})}, {"b"}), FormatError);
  EXPECT_THROW(renderBlocks({paragraphBlock("b", "x")}, {"b", "b"}), FormatError);
  // Builds a single path: `b0` holds `b1`, `b1` holds `b2`, and so on; the last block has no
  // child. `levels` is the number of blocks.
  const auto chain = [](int levels) {
    std::vector<Json> blocks;
    for (int i = 0; i < levels; ++i)
      blocks.push_back(paragraphBlock("b" + std::to_string(i), "x",
                                      i + 1 < levels ? std::vector<std::string>{"b" + std::to_string(i + 1)}
                                                     : std::vector<std::string>{}));
    return blocks;
  };
  // With `b0` counted as depth 0, a chain of `kMaxBlockDepth + 1` blocks ends exactly at the
  // limit, and one block more goes past it.
  EXPECT_NO_THROW(renderBlocks(chain(kMaxBlockDepth + 1), {"b0"}));
  // The message is compared as well, because another format error would also satisfy a check of
  // the type alone.
  try {
    renderBlocks(chain(kMaxBlockDepth + 2), {"b0"});
    ADD_FAILURE() << "66 levels rendered";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), kInvalidBlockTree);
  }
  // An image without an asset is a wrongly typed attribute, not a broken tree, hence the different
  // exception type.
  EXPECT_THROW(renderBlocks({blockWithRuns("i", "image", Json::object(), Json::array())}, {"i"}), TypeError);
}

TEST(ReadablePageFrame, TitleMetadataAndRelationsFrameThePage) {
  Json data = noteData(idArray({}), blockMap({}));
  data.mutableObject().set("title", "A & <B> \"c\" 'd'");
  data.mutableObject().set("projectIds", idArray({"p1", "p2"}));
  data.mutableObject().set(
      "meeting",
      Json::object({{"when", Json::object({{"date", "2026-03-01"}, {"timeZone", "Europe/Berlin"}})},
                    {"participantIds", idArray({"p1"})},
                    {"location", "Raum 1"}}));
  data.mutableObject().set("relations",
                           Json::array({Json::object({{"kind", "source"}, {"targetId", kOther}})}));
  // Only `p1` has an entry in the name table, so `p2` shows up as its bare ID in the project line.
  const Rendered rendered = renderBlocks({}, {}, {{"p1", "Projekt"}}, {}, data);
  const std::vector<std::string> html = linesOf(rendered.page.html);
  EXPECT_NE(html.front().find("<title>A &amp; &lt;B&gt; &quot;c&quot; &#39;d&#39;</title>"),
            std::string::npos);
  EXPECT_NE(html.front().find(
                "<h1>A &amp; &lt;B&gt; &quot;c&quot; &#39;d&#39;</h1><p class=\"meta ident\">note · " + kDoc +
                "</p>"),
            std::string::npos);
  // Plain text keeps the title unescaped. Metadata lines come first, and the relation follows
  // after the empty line that ends them.
  EXPECT_EQ(linesOf(rendered.page.text),
            (std::vector<std::string>{"A & <B> \"c\" 'd'", "Typ: note · ID: " + kDoc, "Projekte: Projekt, p2",
                                      "Meeting: 2026-03-01 (Europe/Berlin)", "Teilnehmende: Projekt",
                                      "Ort: Raum 1", "", "Herkunft/Beziehung: source → " + kOther}));
  // Relations are the last thing before the tail line, hence the second line from the end. The
  // target has no link entry, so it is marked as missing.
  EXPECT_EQ(html[html.size() - 2], "<p class=\"meta\">source → <span class=\"missing\">" + kOther +
                                       " (nicht im Export enthalten)</span></p>");
  data.mutableObject().set("meeting", Json::object({{"when", nullptr}}));
  // Index 3 is the meeting line because the note still has its projects: title, type, projects,
  // meeting.
  EXPECT_EQ(linesOf(renderBlocks({}, {}, {}, {}, data).page.text)[3], "Meeting: ohne Datum");
}

}  // namespace
}  // namespace vardle::readable_export
