/*
 * Checks how a document state becomes text chunks, and how one long text is cut into pieces, with
 * lengths counted in UTF-16 units rather than bytes. Small builders turn block rows into JSON
 * documents, and table-style cases then pin exact cut positions, ids, previews, hashes and error
 * messages. For random documents a second, plainly written version of the rules works on UTF-16
 * strings, and its passages are compared with the chunker's output chunk by chunk. The two sides
 * must change together: a new limit or white space rule in the chunker needs the same change in
 * the model and in the worked numbers of the tables.
 */
#include "vardle_index/semantic/chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/db/sqlite.h"
#include "vardle_testkit/generators.h"

namespace vardle::semantic {
namespace {

// Four bytes in UTF-8 but two units in UTF-16, so a length taken in bytes or in characters gives a
// different cut from one taken in units.
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
// One UTF-16 unit, though three bytes: a shortened preview is up to 200 units of text plus this
// one.
const std::string kEllipsisText = "\xE2\x80\xA6";

// The count is of copies, not units: 1501 copies of kGrin make 3002 units.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// A document state from (block id, text, children) rows; the first
// `rootCount` rows' ids are the roots unless `roots` is given.
struct TestBlock {
  std::string id;
  std::string text;
  std::vector<std::string> children;
};

// A run needs its kind beside the text, as the kind decides how its visible text is found.
Json textRun(const std::string& text) { return Json::object({{"kind", "text"}, {"text", Json(text)}}); }

// The whole text goes into a single run. Tests that need several runs or other kinds replace the
// "runs" entry afterwards.
Json blockJson(const TestBlock& block) {
  JsonArray children;
  for (const auto& child : block.children)
    children.push_back(Json(child));
  return Json::object({{"id", Json(block.id)},
                       {"type", "paragraph"},
                       {"children", Json(std::move(children))},
                       {"runs", Json::array({textRun(block.text)})}});
}

// Nothing is checked here: roots and children may name ids that have no row, which is how the
// unknown-block cases are built. A null title stands for a document without one.
Json documentOf(const Json& title, const std::vector<std::string>& roots,
                const std::vector<TestBlock>& blocks) {
  JsonObject byId;
  for (const auto& block : blocks)
    byId.set(block.id, blockJson(block));
  JsonArray rootIds;
  for (const auto& root : roots)
    rootIds.push_back(Json(root));
  return Json::object({{"kind", "document"},
                       {"data", Json::object({{"title", title},
                                              {"rootBlockIds", Json(std::move(rootIds))},
                                              {"blocksById", Json(std::move(byId))}})}});
}

// Flat documents: every block a root.
Json flatDocument(const std::string& title, const std::vector<TestBlock>& blocks) {
  std::vector<std::string> roots;
  for (const auto& block : blocks)
    roots.push_back(block.id);
  return documentOf(Json(title), roots, blocks);
}

// Chunk ids are the first 32 of the 64 hex digits of a hash over "document|block|n", where n
// counts the chunks begun at that block. For a chunk made from the title alone, the key is
// "document|title|0".
std::string idFor(const std::string& key) { return digest::sha256Hex(key).substr(0, 32); }

// Measures in UTF-16 units because size() would count bytes: a no-break space is two bytes but one
// unit.
std::vector<std::size_t> unitLengths(const std::vector<std::string_view>& pieces) {
  std::vector<std::size_t> lengths;
  for (const auto piece : pieces)
    lengths.push_back(utf16::length(piece));
  return lengths;
}

TEST(ChunkerSplit, CutsAtTheLastWhiteSpaceFromSevenHundredElseAtTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> lengths;
  };
  // The expected lengths are those after trimming. With a space at 700 the text has 1501 units and
  // is cut into 700 and 800, the space itself being dropped. With the space at 699 the cut falls
  // at 1400 instead and leaves 1501 - 1400 = 101. In the "last space" row the spaces stand at 800
  // and 1101, so the first piece keeps the earlier one and is 1101 long.
  const std::vector<Case> cases = {
      {"fits", repeated("a", 1400), {1400}},
      {"3000 without white space", repeated("a", 3000), {1400, 1400, 200}},
      {"only space at 650 is not used", repeated("a", 650) + " " + repeated("b", 849), {1400, 100}},
      {"space at 700 is used", repeated("a", 700) + " " + repeated("b", 800), {700, 800}},
      {"space at 699 is not", repeated("a", 699) + " " + repeated("b", 801), {1400, 101}},
      {"space at 1400 itself is used", repeated("a", 1400) + " " + repeated("b", 100), {1400, 100}},
      {"the last space wins",
       repeated("a", 800) + " " + repeated("b", 300) + " " + repeated("c", 400),
       {1101, 400}},
      {"runs of space around the cut are trimmed",
       repeated("a", 900) + "   \xC2\xA0" + repeated("b", 600),
       {900, 600}},
      {"ideographic space counts", repeated("a", 900) + "\xE3\x80\x80" + repeated("b", 600), {900, 600}},
  };
  for (const auto& c : cases) {
    const auto pieces = chunker::_split(c.text);
    EXPECT_EQ(unitLengths(pieces), c.lengths) << c.name;
  }
}

TEST(ChunkerSplit, AHardCutNeverSplitsASurrogatePair) {
  // The pair takes units 1399 and 1400: the cut moves back to 1399.
  const std::string text = repeated("a", 1399) + kGrin + repeated("b", 200);
  const auto pieces = chunker::_split(text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], repeated("a", 1399));
  EXPECT_EQ(pieces[1], kGrin + repeated("b", 200));
  // A text of pairs only: every piece whole characters, at most 1400 units.
  const std::string pairs = repeated(kGrin, 1501);
  std::string joined;
  for (const auto piece : chunker::_split(pairs)) {
    EXPECT_LE(utf16::length(piece), 1400u);
    EXPECT_TRUE(utf16::isWellFormed(piece));
    EXPECT_TRUE(db::isSqliteText(piece));
    // With no white space to trim, joining the pieces must give back the text exactly.
    joined += piece;
  }
  EXPECT_EQ(joined, pairs);
}

// 714 full pieces cover 999,600 units, and the last one holds the remaining 400. The text is
// ASCII, so size() in bytes equals the length in units. The count is asserted first, which also
// makes back() valid.
TEST(ChunkerSplit, AMillionUnitsWithoutWhiteSpaceSplitIntoFullPieces) {
  const std::string text(1'000'000, 'x');
  const auto pieces = chunker::_split(text);
  ASSERT_EQ(pieces.size(), 715u);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    ASSERT_EQ(pieces[i].size(), 1400u);
  EXPECT_EQ(pieces.back().size(), 1'000'000u - 714u * 1400u);
}

TEST(ChunkerDocuments, EdgeCasesOfThePassageRules) {
  const std::string doc = "doc-1";
  {
    SCOPED_TRACE("blocks without text and a title give the title chunk, not shortened");
    const std::string title = repeated("T", 300);
    // The title is trimmed before it is used and hashed. The preview here is all 300 units, unlike
    // a passage preview, which is cut at 200. The first block is the first root even though that
    // block has no text.
    const auto chunks =
        chunker::chunkDocument(doc, flatDocument("  " + title + " ", {{"b1", "   ", {}}, {"b2", "", {}}}));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].id, idFor("doc-1|title|0"));
    EXPECT_EQ(chunks[0].firstBlockId, "b1");
    EXPECT_EQ(chunks[0].ordinal, 0);
    EXPECT_EQ(chunks[0].text, title);
    EXPECT_EQ(chunks[0].preview, title);
    EXPECT_EQ(chunks[0].sourceHash, digest::sha256Hex(title));
  }
  {
    SCOPED_TRACE("a title without root blocks has no first block");
    const auto chunks = chunker::chunkDocument(doc, documentOf(Json("Titel"), {}, {}));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].firstBlockId, "");
  }
  {
    SCOPED_TRACE("neither text nor title");
    // A blank title counts as none, the same as the null title in the next two checks.
    EXPECT_TRUE(chunker::chunkDocument(doc, flatDocument(" ", {{"b1", " ", {}}})).empty());
    EXPECT_TRUE(chunker::chunkDocument(doc, documentOf(Json(), {"b1"}, {{"b1", "", {}}})).empty());
    EXPECT_TRUE(chunker::chunkDocument(doc, documentOf(Json(), {}, {})).empty());
  }
  {
    SCOPED_TRACE("3000 units in three chunks begun at one block");
    // Each 1400-unit piece fills its chunk at once, so the next piece opens a new chunk at the
    // same block, and only the number in the id key tells the three apart.
    const auto chunks = chunker::chunkDocument(doc, flatDocument("", {{"b1", repeated("a", 3000), {}}}));
    ASSERT_EQ(chunks.size(), 3u);
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(chunks[n].id, idFor("doc-1|b1|" + std::to_string(n)));
      EXPECT_EQ(chunks[n].firstBlockId, "b1");
      EXPECT_EQ(chunks[n].ordinal, n);
    }
    EXPECT_EQ(chunks[2].text, repeated("a", 200));
  }
  {
    SCOPED_TRACE("three blocks of 300: L reaches 602 after the second");
    // Every piece counts one unit extra for its line feed: 301 + 301 = 602 passes the closing mark
    // of 600. The third block then opens its own chunk, numbered 0 because the count runs per
    // block and not per document.
    const auto chunks = chunker::chunkDocument(doc, flatDocument("", {{"b1", repeated("a", 300), {}},
                                                                      {"b2", repeated("b", 300), {}},
                                                                      {"b3", repeated("c", 300), {}}}));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].text, repeated("a", 300) + "\n" + repeated("b", 300));
    EXPECT_EQ(chunks[0].firstBlockId, "b1");
    EXPECT_EQ(chunks[1].text, repeated("c", 300));
    EXPECT_EQ(chunks[1].id, idFor("doc-1|b3|0"));
  }
  {
    SCOPED_TRACE("a piece that would pass 1400 closes the open chunk first");
    // After the first block 501 units are counted, and 501 + 1000 = 1501 is beyond 1400. The two
    // blocks therefore stay apart although the first chunk has not reached 600.
    const auto chunks = chunker::chunkDocument(
        doc, flatDocument("", {{"b1", repeated("a", 500), {}}, {"b2", repeated("b", 1000), {}}}));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].text, repeated("a", 500));
    EXPECT_EQ(chunks[1].text, repeated("b", 1000));
    // L = 500, and 500 + 900 is not beyond 1400: the piece joins.
    const auto full = chunker::chunkDocument(
        doc, flatDocument("", {{"b1", repeated("a", 499), {}}, {"b2", repeated("b", 900), {}}}));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(utf16::length(full[0].text), 1400u);
  }
  {
    SCOPED_TRACE("the title goes before every passage's text, never into its preview");
    // The title is added after the passages are formed and does not count towards their limits. It
    // is part of the hashed text, so a changed title changes the hash of each passage chunk while
    // the ids, built without it, stay.
    const auto chunks = chunker::chunkDocument(
        doc, flatDocument(" Notiz ", {{"b1", repeated("a", 700), {}}, {"b2", repeated("b", 200), {}}}));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].text, "Notiz\n" + repeated("a", 700));
    EXPECT_EQ(chunks[0].preview, repeated("a", 200) + kEllipsisText);
    EXPECT_EQ(chunks[1].text, "Notiz\n" + repeated("b", 200));
    EXPECT_EQ(chunks[1].preview, repeated("b", 200));
    EXPECT_EQ(chunks[1].sourceHash, digest::sha256Hex("Notiz\n" + repeated("b", 200)));
    // One unit over the limit is enough to shorten: 201 units become 200 and the ellipsis.
    const auto longer = chunker::chunkDocument(doc, flatDocument("Notiz", {{"b1", repeated("c", 201), {}}}));
    EXPECT_EQ(longer[0].preview, repeated("c", 200) + kEllipsisText);
  }
  {
    SCOPED_TRACE("a preview cut never splits a surrogate pair");
    // The pair takes units 199 and 200, counted from 0, so a cut at 200 would fall inside it. The
    // cut moves back to 199 and the pair is dropped whole.
    const auto chunks = chunker::chunkDocument(
        doc, flatDocument("", {{"b1", repeated("a", 199) + kGrin + repeated("b", 50), {}}}));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].preview, repeated("a", 199) + kEllipsisText);
    EXPECT_TRUE(db::isSqliteText(chunks[0].preview));
    const auto exact =
        chunker::chunkDocument(doc, flatDocument("", {{"b1", repeated("a", 198) + kGrin, {}}}));
    EXPECT_EQ(exact[0].preview, repeated("a", 198) + kGrin);  // 200 units: whole
  }
  {
    SCOPED_TRACE("children follow their block, before the next sibling; each block once");
    // The children form a loop, p to c1 and back to p, and c1 is named by two parents. The walk
    // ends only because a block already visited is skipped, and the first visit decides its place.
    const auto chunks = chunker::chunkDocument(doc, documentOf(Json(), {"p", "q"},
                                                               {{"p", "eins", {"c1", "c2"}},
                                                                {"c1", "zwei", {"p"}},
                                                                {"c2", "drei", {"c1"}},
                                                                {"q", "vier", {"p"}}}));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].text, "eins\nzwei\ndrei\nvier");
  }
}

TEST(ChunkerDocuments, VisibleTextComesFromTheRunsOfEachBlock) {
  Json state = documentOf(Json(), {"b1"}, {{"b1", "", {}}});
  // Works on copies: the block's object is taken out, changed and wrapped again level by level
  // into a new document, while the first state stays as it was.
  JsonObject block = state["data"]["blocksById"]["b1"].asObject();
  // The runs are joined without a separator, so the spaces come from the texts themselves. The
  // reference shows its custom label and not the fallback, and the link shows its text and not its
  // url.
  block.set("runs",
            Json::array({textRun("Siehe "),
                         Json::object({{"kind", "reference"},
                                       {"targetId", "x"},
                                       {"labelMode", "custom"},
                                       {"label", "Plan"},
                                       {"fallbackLabel", "Alt"}}),
                         Json::object({{"kind", "external_link"}, {"text", " und Web"}, {"url", "u"}})}));
  JsonObject blocks;
  blocks.set("b1", Json(std::move(block)));
  JsonObject data = state["data"].asObject();
  data.set("blocksById", Json(std::move(blocks)));
  const Json document = Json::object({{"kind", "document"}, {"data", Json(std::move(data))}});
  const auto chunks = chunker::chunkDocument("d", document);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].text, "Siehe Plan und Web");
}

TEST(ChunkerDocuments, InputIsReadStrictlyAndFailsAsAWhole) {
  // Puts a good block before the one under test, so the bad block is met when there is already
  // text to return. The exception must still replace the whole result.
  const auto withBlock = [](Json block) {
    return Json::object(
        {{"kind", "document"},
         {"data", Json::object({{"title", "T"},
                                {"rootBlockIds", Json::array({"ok", "b"})},
                                {"blocksById", Json::object({{"ok", blockJson({"ok", "fine", {}})},
                                                             {"b", std::move(block)}})}})}});
  };
  struct Case {
    const char* name;
    Json state;
    std::string message;
  };
  // A missing or wrongly shaped part has its own message by level: the state, the title, the block
  // or the run. The rows for a malformed block give neither id nor type, and the message is about
  // children or runs all the same.
  const std::vector<Case> cases = {
      {"unknown root", documentOf(Json(), {"missing"}, {}), "Unknown block"},
      {"unknown child", documentOf(Json(), {"a"}, {{"a", "x", {"gone"}}}), "Unknown block"},
      {"no children", withBlock(Json::object({{"runs", Json::array({textRun("x")})}})), "Malformed block"},
      {"no runs", withBlock(Json::object({{"children", Json::array()}})), "Malformed block"},
      {"block not an object", withBlock(Json("x")), "Malformed block"},
      {"unsupported run",
       withBlock(Json::object(
           {{"children", Json::array()}, {"runs", Json::array({Json::object({{"kind", "date"}})})}})),
       "Unsupported rich-text run"},
      {"no data", Json::object({{"kind", "document"}}), "Not a document state"},
      {"roots not a list",
       Json::object({{"data", Json::object({{"rootBlockIds", "b"}, {"blocksById", Json::object()}})}}),
       "Not a document state"},
      {"title not text",
       Json::object(
           {{"data",
             Json::object({{"title", 3}, {"rootBlockIds", Json::array()}, {"blocksById", Json::object()}})}}),
       "Malformed document title"},
  };
  // Only FormatError is caught; another exception type fails the test by leaving it. A case that
  // does not throw is recorded and the loop goes on to the next one.
  for (const auto& c : cases) {
    try {
      chunker::chunkDocument("d", c.state);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const FormatError& failure) {
      EXPECT_EQ(std::string(failure.what()), c.message) << c.name;
    }
  }
}

// --- Random documents against a model in UTF-16 code units -------------------

bool isModelSpace(char16_t unit) {
  // Each of these characters is a single UTF-16 unit and none is a surrogate, so looking at one
  // unit at a time cannot mistake half a pair for white space. U+FEFF is included although Unicode
  // does not class it as white space.
  return unit == ' ' || (unit >= 9 && unit <= 13) || unit == 0x85 || unit == 0xA0 || unit == 0x1680 ||
         (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F ||
         unit == 0x205F || unit == 0x3000 || unit == 0xFEFF;
}

// Returns a copy, not a view, which lets modelSplit assign the result back to the very string it
// was cut from.
std::u16string modelTrim(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isModelSpace(text[begin]))
    ++begin;
  while (end > begin && isModelSpace(text[end - 1]))
    --end;
  return std::u16string(text.substr(begin, end - begin));
}

bool isHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Expects text already trimmed. Each turn then removes at least 700 units and yields a piece that
// is not empty, so the loop ends; empty text gives no pieces.
std::vector<std::u16string> modelSplit(std::u16string text) {
  std::vector<std::u16string> pieces;
  while (text.size() > 1400) {
    std::size_t cut = std::u16string::npos;
    // Index 1400 is included because white space there still leaves a full piece of 1400 units
    // before it. It exists, as the text is longer than 1400. Scanning forwards and overwriting
    // leaves the last match.
    for (std::size_t i = 0; i <= 1400; ++i)
      if (isModelSpace(text[i])) cut = i;
    if (cut == std::u16string::npos || cut < 700) {
      cut = 1400;
      // Unit 1399 is the last one before the cut and 1400 the first after it. Moving back one unit
      // sends the whole pair to the next piece.
      if (isHigh(text[1399]) && isLow(text[1400])) cut = 1399;
    }
    pieces.push_back(modelTrim(std::u16string_view(text).substr(0, cut)));
    text = modelTrim(std::u16string_view(text).substr(cut));
  }
  if (!text.empty()) pieces.push_back(text);
  return pieces;
}

// The passage is without the title. The block id and n are the parts from which the expected chunk
// id is built.
struct ModelChunk {
  std::string firstBlock;
  int n = 0;
  std::u16string passage;
};

// The passage rules as written, on UTF-16 text, recursively.
std::vector<ModelChunk> modelChunks(const Json& state) {
  const Json& data = state["data"];
  const Json& blocks = data["blocksById"];
  std::vector<ModelChunk> chunks;
  // Next chunk number for each block. It grows only when a chunk opens at the block, not when the
  // block's text joins an open chunk.
  std::map<std::string, int> begun;
  std::u16string buffer;
  // Length of the buffer plus one for the line feed that would follow, so adding the next piece's
  // length gives the joined length directly.
  std::size_t counted = 0;
  std::optional<ModelChunk> open;
  std::unordered_set<std::string> seen;
  // The open chunk, the buffer and the count are cleared together; a count left over would put a
  // line feed at the start of the next passage. Calling it with nothing open does no harm.
  const auto close = [&] {
    if (open && !modelTrim(buffer).empty()) {
      open->passage = modelTrim(buffer);
      chunks.push_back(*open);
    }
    open.reset();
    buffer.clear();
    counted = 0;
  };
  std::function<void(const std::string&)> visit = [&](const std::string& id) {
    // The id is marked before the children are visited, otherwise a loop among the blocks would
    // never end.
    if (!seen.insert(id).second) return;
    const Json& block = blocks[id];
    std::u16string text;
    // Reads "text" from every run, which is enough because randomDocument builds text runs only.
    for (const Json& run : block["runs"].asArray())
      text += utf16::fromUtf8(run["text"].asString());
    text = modelTrim(text);
    if (!text.empty()) {
      for (const auto& piece : modelSplit(text)) {
        // The count is at most 599 here, since 600 closes the chunk below. Only a piece of more
        // than 801 units can therefore fail to fit: 599 + 801 is exactly 1400.
        if (counted > 0 && counted + piece.size() > 1400) close();
        // Must come after the close above, so that a piece which did not fit opens a chunk under
        // its own block. The first use of begun[id] gives 0.
        if (!open) open = ModelChunk{id, begun[id]++, {}};
        if (counted > 0) buffer += u'\n';
        buffer += piece;
        counted += piece.size() + 1;
        // A passage of 599 units is already enough, as the line feed makes it 600.
        if (counted >= 600) close();
      }
    }
    // Children are visited even when the block itself has no text.
    for (const Json& child : block["children"].asArray())
      visit(child.asString());
  };
  for (const Json& root : data["rootBlockIds"].asArray())
    visit(root.asString());
  // Writes out the last passage, which may be shorter than 600.
  close();
  return chunks;
}

// Words, runs without white space, several kinds of white space, letters
// beyond ASCII and surrogate pairs; no line feeds inside a block.
std::string randomBlockText(testkit::Rng& rng) {
  // The plain space is listed three times to make it more frequent. A line feed must stay out of
  // this list: the property test finds the end of a passage's first piece by looking for one.
  static const std::vector<std::string> spaces = {" ", " ", " ", "  ", "\xC2\xA0", "\xE3\x80\x80", "\t"};
  static const std::vector<std::string> letters = {"a", "e",        "n",        "r",   "s",
                                                   "t", "\xC3\xA4", "\xC3\x9F", kGrin, "\xE2\x82\xAC"};
  const int shape = rng.between(0, 9);
  // Shapes 0 and 1 give blocks with no visible text, one empty and one of white space only.
  if (shape == 0) return "";
  if (shape == 1) return " \t ";
  std::string text;
  const int words = shape < 7 ? rng.between(1, 60) : rng.between(100, 250);
  for (int w = 0; w < words; ++w) {
    if (w > 0 || rng.chance(20)) text += spaces[rng.below(spaces.size())];
    // The rare long words can exceed 1400 units without a space and so reach the hard cut, with
    // surrogate pairs among their letters.
    const int length = rng.chance(3) ? rng.between(300, 2500) : rng.between(1, 12);
    for (int i = 0; i < length; ++i)
      text += letters[rng.below(letters.size())];
  }
  if (rng.chance(20)) text += " ";
  return text;
}

// Fills `blocks` with the rows behind the returned state, so that the caller can compute
// expectations from them and build an edited copy.
Json randomDocument(testkit::Rng& rng, std::vector<TestBlock>& blocks) {
  blocks.clear();
  const int count = rng.between(0, 14);
  std::vector<std::string> roots;
  for (int i = 0; i < count; ++i) {
    TestBlock block{"blk-" + std::to_string(i), randomBlockText(rng), {}};
    blocks.push_back(block);
    if (i == 0 || rng.chance(50)) {
      roots.push_back(block.id);
    } else {
      // The parent is picked from the blocks before this one, never the block itself. Together
      // with the first block being a root, this makes every block reachable exactly once and rules
      // out loops.
      blocks[rng.below(static_cast<std::uint64_t>(i))].children.push_back(block.id);
    }
  }
  const int titleShape = rng.between(0, 3);
  // Null and blank titles must both act as no title; the third form has a leading space that must
  // be trimmed.
  const Json title = titleShape == 0   ? Json()
                     : titleShape == 1 ? Json(" ")
                                       : Json(" Titel " + std::to_string(rng.below(9)));
  return documentOf(title, roots, blocks);
}

TEST(ChunkerProperties, RandomDocumentsFollowThePassageRules) {
  // The fixed seed makes runs repeatable. All rounds draw from this one generator, so a failing
  // round depends on the draws of the rounds before it.
  testkit::Rng rng(20261219);
  std::vector<TestBlock> blocks;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Json state = randomDocument(rng, blocks);
    const std::string docId = "doc-" + std::to_string(round);
    const auto chunks = chunker::chunkDocument(docId, state);
    const Json& titleJson = state["data"]["title"];
    const std::string title = titleJson.isString() ? std::string(text::trimmed(titleJson.asString())) : "";

    const auto model = modelChunks(state);
    // Without any passage the title is all that can be left, and the remaining checks have nothing
    // to compare.
    if (model.empty()) {
      ASSERT_EQ(chunks.size(), title.empty() ? 0u : 1u);
      if (!title.empty()) EXPECT_EQ(chunks[0].text, title);
      continue;
    }
    // Must stop the test on a mismatch, because the loop below indexes the model with the
    // chunker's positions.
    ASSERT_EQ(chunks.size(), model.size());
    std::unordered_set<std::string> ids;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto& chunk = chunks[i];
      const std::string passage = utf16::toUtf8(model[i].passage);
      EXPECT_EQ(chunk.ordinal, static_cast<int>(i));
      EXPECT_EQ(chunk.firstBlockId, model[i].firstBlock);
      EXPECT_EQ(chunk.id, idFor(docId + "|" + model[i].firstBlock + "|" + std::to_string(model[i].n)));
      EXPECT_EQ(chunk.text, title.empty() ? passage : title + "\n" + passage);
      EXPECT_EQ(chunk.sourceHash, digest::sha256Hex(chunk.text));
      EXPECT_TRUE(ids.insert(chunk.id).second);
      // At most 1400 units; closed at 600 counted units or because the next
      // piece would not fit, except the last.
      ASSERT_LE(model[i].passage.size(), 1400u);
      if (i + 1 < chunks.size()) {
        const std::u16string& next = model[i + 1].passage;
        // Blocks contain no line feed, so the first one ends the next passage's first piece.
        // Without one, find gives npos and the minimum turns that into the whole passage.
        const std::size_t nextPiece = std::min(next.find(u'\n'), next.size());
        EXPECT_TRUE(model[i].passage.size() + 1 >= 600 || model[i].passage.size() + 1 + nextPiece > 1400);
      }
      EXPECT_TRUE(db::isSqliteText(chunk.text));
      EXPECT_TRUE(db::isSqliteText(chunk.preview));
      // 200 units and the ellipsis.
      EXPECT_LE(utf16::length(chunk.preview), 201u);
    }

    // The passages joined give back every block's trimmed text in order (the
    // cuts drop only white space).
    std::u16string joined;
    // White space is left out on both sides, since cuts drop some of it and joins add line feeds.
    // The model stands in for the chunker here because their texts were compared above.
    for (const auto& chunk : model)
      for (const char16_t unit : chunk.passage)
        if (!isModelSpace(unit)) joined += unit;
    std::u16string expected;
    std::unordered_set<std::string> seen;
    // Walks the rows rather than the JSON, in the same order: the block first, then its children.
    // The search relies on each id having a row, which randomDocument ensures.
    std::function<void(const std::string&)> visit = [&](const std::string& id) {
      if (!seen.insert(id).second) return;
      const auto& block =
          *std::find_if(blocks.begin(), blocks.end(), [&](const TestBlock& b) { return b.id == id; });
      for (const char16_t unit : utf16::fromUtf8(block.text))
        if (!isModelSpace(unit)) expected += unit;
      for (const auto& child : block.children)
        visit(child);
    };
    for (const Json& root : state["data"]["rootBlockIds"].asArray())
      visit(root.asString());
    EXPECT_TRUE(joined == expected);

    // An edit that keeps every length and white space keeps every id and
    // changes the hashes of the passages it touches.
    std::vector<TestBlock> edited = blocks;
    // Replacing single bytes is sound in UTF-8: the bytes of a longer character are all 0x80 or
    // above, so an 'a' byte is always the letter itself. Lengths stay equal and the cuts cannot
    // move.
    for (auto& block : edited)
      for (char& byte : block.text)
        if (byte == 'a') byte = 'o';
    std::vector<std::string> roots;
    for (const Json& root : state["data"]["rootBlockIds"].asArray())
      roots.push_back(root.asString());
    const auto after = chunker::chunkDocument(docId, documentOf(titleJson, roots, edited));
    ASSERT_EQ(after.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(after[i].id, chunks[i].id);
      // Holds in both directions: a passage without an 'a' keeps its hash, and a changed one must
      // get a new hash.
      EXPECT_EQ(after[i].sourceHash == chunks[i].sourceHash, after[i].text == chunks[i].text);
    }
    // The same input must give equal chunks in every field that the comparison covers.
    EXPECT_EQ(chunker::chunkDocument(docId, state), chunks);
  }
}

TEST(ChunkerProperties, GeneratedWorkingNotesChunkWithinTheLimits) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    // The requested size grows with the seed, from 17 at seed 1 to 150 at seed 20.
    const Json state = testkit::documentState(static_cast<int>(10 + seed * 7), seed);
    const auto chunks = chunker::chunkDocument("generated", state);
    for (const auto& chunk : chunks) {
      EXPECT_EQ(chunk.id.size(), 32u);
      EXPECT_EQ(chunk.sourceHash.size(), 64u);
    }
    EXPECT_EQ(chunker::chunkDocument("generated", state), chunks);
  }
}

}  // namespace
}  // namespace vardle::semantic
