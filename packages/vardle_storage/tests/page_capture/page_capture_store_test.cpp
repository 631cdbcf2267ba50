/*
 * Tests how a fetched page becomes a stored capture: the page's bytes, its usable images and
 * finally the record go into the vault as assets named by their hash, and a reference to the
 * record comes back. Most tests build a CapturedPage with imageExtract and pageOf, store it, and
 * read the record again through that reference. The helpers then count and verify the files on
 * disk and look for leftovers in the staging folder. Other tests cover the recognition of image
 * types and data addresses, a failing disk, a power cut at each step, and the forms that run in a
 * worker.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "page_test_support.h"
#include "vardle_domain/base64.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/page_capture/page_capture.h"
#include "vardle_storage/page_capture/page_capture_store.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/image_headers.h"
#include "vardle_testkit/temporary_vault.h"

namespace vardle::page_capture {
namespace {

namespace fs = std::filesystem;
using capture_test::captureFailure;
using capture_test::CaptureVault;
using Call = testkit::FaultyFileSystem::Call;

using namespace std::chrono_literals;

// The moment is 2026-03-01 09:15:00.123 UTC. The milliseconds are there on purpose, so that the
// written time has to show its fraction.
constexpr auto kCaptureMoment = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 9h + 15min + 123ms;

// An extract of image blocks only, block ids "i1", "i2", …, each pending
// the image source of the same position and with the alt text given.
WebPageExtract imageExtract(const std::vector<std::string>& alts) {
  WebPageExtract extract;
  extract.title = "Bilder";
  extract.siteName = "example.org";
  for (std::size_t i = 0; i < alts.size(); ++i) {
    const std::string id = "i" + std::to_string(i + 1);
    extract.rootBlockIds.push_back(id);
    extract.images.push_back("https://example.org/" + id + ".png");
    // Ids count from 1 and positions from 0: with two alt texts, "i1" has pendingImage 0 and "i2"
    // has 1. The position is what ties a block to its entry in the page's image bytes.
    extract.blocksById.mutableObject().set(
        id, Json::object({{"id", Json(id)},
                          {"type", Json("image")},
                          {"attrs", Json::object({{"pendingImage", Json(static_cast<std::int64_t>(i))},
                                                  {"alt", Json(alts[i])}})},
                          {"runs", Json::array()},
                          {"children", Json::array()},
                          {"extensions", Json::object()}}));
  }
  return extract;
}

// The images stand in the order of the extract's image sources; nullopt is an image for which
// there are no bytes. The list may be shorter than the extract's.
CapturedPage pageOf(WebPageExtract extract, std::vector<std::optional<std::string>> images) {
  CapturedPage page;
  page.capturedAt = kCaptureMoment;
  // The spaces around the address are deliberate: the record must hold it trimmed, which the test
  // of the members' order checks.
  page.requestedUrl = "  https://example.org/bilder  ";
  page.finalUrl = "https://example.org/bilder/";
  page.mode = "plain";
  page.status = 200;
  page.pageBytes = "<html><body>Bilder</body></html>";
  page.extract = std::move(extract);
  page.imageBytes = std::move(images);
  return page;
}

// Every asset file below the vault, as (hash, length), each checked to be
// named by its content.
std::vector<std::pair<std::string, std::int64_t>> verifiedAssets(const std::string& vault) {
  std::vector<std::pair<std::string, std::int64_t>> assets;
  // Walking a folder that does not exist would throw, and a vault in which nothing was stored may
  // have none.
  if (!fs::exists(vault + "/assets")) return assets;
  for (const auto& entry : fs::recursive_directory_iterator(vault + "/assets")) {
    if (!entry.is_regular_file()) continue;
    // The file name without its extension is the hash, so the name itself supplies what the
    // content is checked against.
    const std::string hash = entry.path().stem().string();
    const auto length = static_cast<std::int64_t>(entry.file_size());
    // An ASSERT cannot be used in a function that returns a value. A bad asset is therefore
    // reported and still listed, and the counts in the tests remain those of the files on disk.
    EXPECT_TRUE(vault_asset::verifyVaultAsset(*FileSystem::posix(), vault, hash, length)) << hash;
    assets.emplace_back(hash, length);
  }
  return assets;
}

// A missing staging folder and an empty one give the same empty list, so the tests do not depend
// on whether the folder is kept.
std::vector<std::string> stagingFiles(const std::string& vault) {
  std::vector<std::string> names;
  if (!fs::exists(vault + "/staging")) return names;
  for (const auto& entry : fs::directory_iterator(vault + "/staging"))
    names.push_back(entry.path().filename().string());
  return names;
}

// The bytes of the asset a reference names.
std::string assetBytes(const CaptureVault& vault, const Json& reference) {
  return FileSystem::posix()->readFile(vault_asset::assetFile(vault.path(), reference["hash"].asString()));
}

// The stored record behind a reference, as the reader gives it.
Json storedRecord(const CaptureVault& vault, const Json& reference) {
  // The reference from storePageCapture describes the whole capture; only its "asset" member is
  // the hash and length that the reader takes.
  return vault.read(reference["asset"]).data();
}

TEST(PageCaptureStore, ImagesAreStoredOrBecomePlaceholders) {
  CaptureVault vault;
  // Only the header has to be genuine. The bytes after it are not pixel data, and the image is
  // accepted all the same.
  const std::string png = testkit::pngHeader(40, 30) + "pixels";
  const Json reference =
      storePageCapture(*FileSystem::posix(), vault.path(),
                       pageOf(imageExtract({"Karte", "", "Breit", "Leer"}),
                              {png, std::nullopt, testkit::pngHeader(20000, 10), std::string()}));
  const Json record = storedRecord(vault, reference);
  EXPECT_EQ(record["images"], Json(1));
  EXPECT_EQ(record["missingImages"], Json(3));
  const Json& blocks = record["blocksById"];
  EXPECT_EQ(blocks["i1"]["type"], Json("image"));
  // The position in pendingImage has given way to the asset. Its name is made of a running number
  // and the type found in the bytes.
  EXPECT_EQ(blocks["i1"]["attrs"],
            Json::object({{"asset", Json::object({{"hash", Json(digest::sha256Hex(png))},
                                                  {"length", Json(static_cast<std::int64_t>(png.size()))},
                                                  {"name", Json("bild-1.png")}})},
                          {"alt", Json("Karte")}}));
  // The whole block is compared, not just its text. It must keep its id, because the root list
  // still names it. With an empty alt text the result is "[Bild]", without a colon.
  auto placeholder = [](const std::string& id, const std::string& text) {
    return Json::object(
        {{"id", Json(id)},
         {"type", Json("paragraph")},
         {"attrs", Json::object()},
         {"runs", Json::array({Json::object({{"kind", Json("text")},
                                             {"text", Json(text)},
                                             {"marks", Json::object({{"italic", Json(true)}})}})})},
         {"children", Json::array()},
         {"extensions", Json::object()}});
  };
  EXPECT_EQ(blocks["i2"], placeholder("i2", "[Bild]"));
  EXPECT_EQ(blocks["i3"], placeholder("i3", "[Bild: Breit]"));
  EXPECT_EQ(blocks["i4"], placeholder("i4", "[Bild: Leer]"));
  EXPECT_TRUE(vault_asset::verifyVaultAsset(*FileSystem::posix(), vault.path(), digest::sha256Hex(png),
                                            static_cast<std::int64_t>(png.size())));
  EXPECT_TRUE(stagingFiles(vault.path()).empty());
}

// Downloads that are no usable image become placeholders, however they
// fail; nothing of them is stored.
TEST(PageCaptureStore, UnusableImagesBecomePlaceholders) {
  using namespace testkit;
  // One way to fail per entry: a header cut short, a size of zero, a side of 16,385, an area of
  // 100,010,000 pixels, two formats that are not accepted, a data address without its padding, and
  // a cut JPEG. The explicit length 4 in the AVIF entry is needed because the literal begins with
  // zero bytes, at which a plain conversion would stop.
  const std::vector<std::optional<std::string>> images{
      pngHeader(8, 8).substr(0, 20),
      pngHeader(0, 0),
      gifHeader(16385, 2),
      webpExtendedHeader(10000, 10001),
      std::string("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"),
      std::string("\0\0\0\x1C", 4) + "ftypavif" + std::string(20, '\0'),
      decodeDataImage("data:image/png;base64,iVBORw0KGgo"),
      jpegHeader(5, 5).substr(0, 12),
  };
  CaptureVault vault;
  // All blocks share the alt text "x", so the loop below can expect one and the same placeholder
  // for each of them.
  const CapturedPage page = pageOf(imageExtract(std::vector<std::string>(images.size(), "x")), images);
  const Json record = storedRecord(vault, storePageCapture(*FileSystem::posix(), vault.path(), page));
  EXPECT_EQ(record["images"], Json(0));
  EXPECT_EQ(record["missingImages"], Json(static_cast<std::int64_t>(images.size())));
  for (const auto& [id, block] : record["blocksById"].asObject()) {
    SCOPED_TRACE(id);
    EXPECT_EQ(block["type"], Json("paragraph"));
    EXPECT_EQ(block["runs"][0]["text"], Json("[Bild: x]"));
  }
  // The page and the record.
  EXPECT_EQ(verifiedAssets(vault.path()).size(), 2u);
}

// Image bytes up to 8 MiB are looked at, one byte more is a placeholder;
// equal bytes give two names of one asset; missing positions count as none.
TEST(PageCaptureStore, ImageSizesNamesAndSharedBytes) {
  CaptureVault vault;
  // The GIF header takes 13 bytes and the filler the rest, which gives exactly the limit. The
  // assertion guards that sum, since the test means nothing if the header's length changes.
  const std::string largest = testkit::gifHeader(100, 100) + std::string(kLargestWebImage - 13, 'g');
  ASSERT_EQ(largest.size(), kLargestWebImage);
  const std::string webp = testkit::webpLosslessHeader(9, 9);
  // Six blocks but five entries: "i6" has no position in the list at all. The second image is the
  // first with one byte more, and so one byte too large.
  const Json reference = storePageCapture(
      *FileSystem::posix(), vault.path(),
      pageOf(imageExtract({"a", "b", "c", "d", "e", "f"}), {largest, largest + "x", webp, webp, largest}));
  // This has to be a copy: the record is a temporary that ends with this statement, and a
  // reference into it would be left dangling.
  const Json blocks = storedRecord(vault, reference)["blocksById"];
  // Gives the asset's name for a stored image and the text of the first run for a placeholder, so
  // that both outcomes can be checked in one way.
  auto nameOf = [&](const char* id) {
    const Json& asset = blocks[id]["attrs"]["asset"];
    return asset.isObject() ? asset["name"].asString() : blocks[id]["runs"][0]["text"].asString();
  };
  // The number counts stored images, not positions: "i2" is a placeholder, so "i3" gets number 2.
  // Equal bytes still get a number each, hence "bild-4.gif" for the same asset as "bild-1.gif".
  EXPECT_EQ(nameOf("i1"), "bild-1.gif");
  EXPECT_EQ(nameOf("i2"), "[Bild: b]");
  EXPECT_EQ(nameOf("i3"), "bild-2.webp");
  EXPECT_EQ(nameOf("i4"), "bild-3.webp");
  EXPECT_EQ(nameOf("i5"), "bild-4.gif");
  EXPECT_EQ(nameOf("i6"), "[Bild: f]");
  EXPECT_EQ(blocks["i3"]["attrs"]["asset"]["hash"], blocks["i4"]["attrs"]["asset"]["hash"]);
  EXPECT_EQ(blocks["i1"]["attrs"]["asset"]["hash"], blocks["i5"]["attrs"]["asset"]["hash"]);
  // Page, two distinct images, record.
  EXPECT_EQ(verifiedAssets(vault.path()).size(), 4u);
}

TEST(PageCaptureStore, WebImageTypesNeedASignatureAndASizeWithinLimits) {
  using namespace testkit;
  // The type comes from the bytes, and the size must be readable and within limits. A side may be
  // 16,384 but not 16,385. The area has a limit as well: 16,384 × 6,103 is 99,991,552 pixels and
  // passes, while one row more makes 100,007,936 and fails. A PNG needs 24 bytes, because its
  // height ends there; with 23 it has no type.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {pngHeader(1, 1), "png"},
      {jpegHeader(800, 600), "jpg"},
      {gifHeader(16384, 6103), "gif"},
      {gifHeader(16384, 6104), std::nullopt},
      {gifHeader(16385, 1), std::nullopt},
      {webpExtendedHeader(2, 2), "webp"},
      {webpLossyHeader(2, 2), "webp"},
      {"RIFF\x10\0\0\0WAVEfmt " + std::string(20, '\0'), std::nullopt},
      {pngHeader(0, 0), std::nullopt},
      {pngHeader(64, 64).substr(0, 23), std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {std::string("\0\0\0\x1C", 4) + "ftypavif" + std::string(20, '\0'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, type] : cases) {
    SCOPED_TRACE(bytes.substr(0, 12));
    EXPECT_EQ(webImageType(std::string_view(bytes)), type);
  }
}

TEST(PageCaptureStore, DataImagesDecodeOnlyWhenMarkedBase64) {
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  const std::string encoded = "iVBORw0KGgo=";
  ASSERT_EQ(base64::decode(encoded), signature);
  // The prefix must be in lower case, name an image and carry the base64 mark, though other
  // parameters may stand before that mark. Which image type is named does not matter, as
  // "image/gif" with PNG bytes shows. White space around the data is ignored, but missing padding
  // or a foreign character gives nothing. An address with no data decodes to an empty string, not
  // to nullopt; storing turns such bytes into a placeholder.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"data:image/png;base64," + encoded, signature},
      {"data:image/png;base64,  " + encoded + "\n", signature},
      {"data:image/gif;base64," + encoded, signature},
      {"data:image/png," + encoded, std::nullopt},
      {"data:text/plain;base64," + encoded, std::nullopt},
      {"DATA:image/png;base64," + encoded, std::nullopt},
      {"data:image/png;base64", std::nullopt},
      {"data:image/png;base64,iVBORw0KGgo", std::nullopt},
      {"data:image/png;base64,iVBO!w0KGgo=", std::nullopt},
      {"data:image/png;charset=x;base64," + encoded, signature},
      {"data:image/png;base64,", std::string()},
  };
  for (const auto& [address, bytes] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(decodeDataImage(address), bytes);
  }
}

// The record holds its members in their order; the reference repeats its
// moment, and its asset reads back.
TEST(PageCaptureStore, TheRecordAndTheReferenceHoldTheirMembersInOrder) {
  CaptureVault vault;
  CapturedPage page = pageOf(imageExtract({"x"}), {testkit::pngHeader(5, 5)});
  page.extract.language = "de";
  page.extract.textLength = 17;
  page.extract.truncated = true;
  int next = 0;
  // The ids end in a running number, and only their common beginning is checked below. The test
  // thus does not depend on how many ids are drawn or which of them becomes the reference's own.
  const Json reference = storePageCapture(*FileSystem::posix(), vault.path(), page, [&] {
    return "00000000-0000-4000-8000-00000000000" + std::to_string(++next);
  });
  std::vector<std::string> referenceKeys;
  for (const auto& [key, value] : reference.asObject())
    referenceKeys.push_back(key);
  // The keys are collected into a list because their order is part of what is tested; looking up
  // single members would not show it.
  EXPECT_EQ(referenceKeys, (std::vector<std::string>{"id", "capturedAt", "title", "finalUrl", "mode",
                                                     "status", "textLength", "asset"}));
  EXPECT_EQ(reference["capturedAt"], Json("2026-03-01T09:15:00.123Z"));
  EXPECT_EQ(reference["asset"]["name"], Json("snapshot.json"));
  EXPECT_EQ(reference["textLength"], Json(17));
  EXPECT_TRUE(reference["id"].asString().starts_with("00000000-0000-4000-8000-"));

  const Json record = storedRecord(vault, reference);
  std::vector<std::string> recordKeys;
  for (const auto& [key, value] : record.asObject())
    recordKeys.push_back(key);
  EXPECT_EQ(recordKeys,
            (std::vector<std::string>{"format", "version", "url", "finalUrl", "title", "siteName", "language",
                                      "capturedAt", "mode", "status", "textLength", "truncated", "images",
                                      "missingImages", "source", "anchors", "rootBlockIds", "blocksById"}));
  EXPECT_EQ(record["url"], Json("https://example.org/bilder"));
  EXPECT_EQ(record["capturedAt"], reference["capturedAt"]);
  EXPECT_EQ(record["language"], Json("de"));
  EXPECT_EQ(record["truncated"], Json(true));
  EXPECT_EQ(record["source"],
            Json::object({{"hash", Json(digest::sha256Hex(page.pageBytes))},
                          {"length", Json(static_cast<std::int64_t>(page.pageBytes.size()))},
                          {"name", Json("page.html")}}));
  // Microseconds are written only when there are any.
  page.capturedAt = kCaptureMoment + 456us;
  // 123 milliseconds and 456 microseconds are written as one fraction of six digits, ".123456",
  // where the first reference had three.
  EXPECT_EQ(storePageCapture(*FileSystem::posix(), vault.path(), page)["capturedAt"],
            Json("2026-03-01T09:15:00.123456Z"));
  // A page without a language still has the member, with the value null; it is not left out of the
  // record.
  page.extract.language.reset();
  EXPECT_EQ(storedRecord(vault, storePageCapture(*FileSystem::posix(), vault.path(), page))["language"],
            Json(nullptr));
}

// The texts of an extract's blocks reachable from its roots, in order: the
// oracle of the reader's plain text, walked here by plain recursion.
void appendTexts(const Json& blocks, const Json& id, std::vector<std::string>& texts) {
  // Expects each run to have a string as its text, which holds for blocks made by the extraction.
  // The reader has to cope with more.
  const Json& block = blocks[id.asString()];
  std::string text;
  for (const Json& run : block["runs"].asArray())
    text += run["text"].asString();
  if (!text.empty()) texts.push_back(text);
  // Nothing remembers which blocks were visited, so the blocks must form a tree: a cycle would
  // never end, and a shared child would be listed twice.
  for (const Json& child : block["children"].asArray())
    appendTexts(blocks, child, texts);
}

// A fixture page through extraction, storing and reading: the same blocks,
// anchors and text as the extract, every asset verifies.
TEST(PageCaptureStore, AnExtractedPageReadsBackAsItWasExtracted) {
  const std::string html =
      "<html lang=\" de \"><head><title>Reise</title></head><body><main>"
      "<h1 id=\"start\">Anreise</h1><p>Mit dem <b>Zug</b> nach <a "
      "href=\"https://bahn.example/\">Basel</a>.</p>"
      "<img src=\"/karte.png\" alt=\"Karte\" width=\"400\" height=\"300\">"
      "<h2 id=\"unterkunft\">Unterkunft</h2><ul><li>Hotel</li><li id=\"zelt\">Zelt <i>am See</i></li></ul>"
      "<table><tr><td>Tag</td><td>Ort</td></tr><tr><td>1</td><td>Basel</td></tr></table>"
      "<img src=\"/see.jpg\" alt=\"See\" width=\"400\" height=\"300\">"
      "<blockquote>Schön war es.</blockquote><pre>code()</pre></main></body></html>";
  const WebPageExtract extract = page_test::extractNumbered(html);
  // The page below supplies bytes for exactly two images in this order, so a different number
  // would make the later checks pointless.
  ASSERT_EQ(extract.images.size(), 2u);
  CaptureVault vault;
  CapturedPage page = pageOf(extract, {testkit::pngHeader(400, 300), testkit::jpegHeader(400, 300)});
  page.pageBytes = html;
  const Json reference = storePageCapture(*FileSystem::posix(), vault.path(), page);
  const PageCapture capture = vault.read(reference["asset"]);

  EXPECT_EQ(capture.rootBlockIds(), extract.rootBlockIds);
  EXPECT_EQ(capture.data()["anchors"], extract.anchors);
  EXPECT_FALSE(capture.anchors().empty());
  for (const auto& [id, block] : extract.blocksById.asObject()) {
    SCOPED_TRACE(id);
    const Json& stored = capture.data()["blocksById"][id];
    // Image blocks are the only ones that storing changes, as the asset replaces the pending
    // position. They are compared by alt text and asset; the others must come back equal in every
    // member.
    if (block["type"] == Json("image")) {
      EXPECT_EQ(stored["attrs"]["alt"], block["attrs"]["alt"]);
      EXPECT_TRUE(stored["attrs"]["asset"].isObject());
    } else {
      EXPECT_EQ(stored, block);
    }
  }
  std::vector<std::string> texts;
  for (const std::string& root : extract.rootBlockIds)
    appendTexts(extract.blocksById, Json(root), texts);
  std::string joined;
  // The line break goes in front of each text except the first, so there is none at the end, as in
  // the capture's plain text.
  for (const std::string& text : texts)
    joined += (joined.empty() ? "" : "\n") + text;
  EXPECT_EQ(capture.plainText(), joined);
  EXPECT_EQ(capture.title(), extract.title);
  EXPECT_EQ(capture.data()["language"], Json("de"));
  EXPECT_EQ(capture.blockForFragment("zelt"), extract.anchors["zelt"].asString());

  // Page, two images and the record, each verifying; the page as fetched.
  EXPECT_EQ(verifiedAssets(vault.path()).size(), 4u);
  const Json& source = capture.data()["source"];
  EXPECT_EQ(assetBytes(vault, source), html);
  EXPECT_TRUE(stagingFiles(vault.path()).empty());
}

// A record the reader would refuse is refused before anything is stored.
TEST(PageCaptureStore, ARecordAbove32MiBIsNeverStored) {
  CaptureVault vault;
  WebPageExtract extract;
  extract.rootBlockIds = {"p"};
  // Six MiB of control characters, each written as a six-character escape.
  extract.blocksById.mutableObject().set(
      "p",
      capture_test::recordBlock("p", "paragraph", {capture_test::textRun(std::string(6 << 20, '\x01'))}));
  // 6,291,456 characters at six bytes each make 37,748,736 bytes, more than the 33,554,432 a
  // reader accepts, although the text itself is far below that. The size must therefore be judged
  // on the written JSON.
  EXPECT_EQ(
      captureFailure([&] { storePageCapture(*FileSystem::posix(), vault.path(), pageOf(extract, {})); }),
      kCaptureTooLarge);
  // Not even the page's own bytes are there, so the record's size has to be known before the first
  // import begins.
  EXPECT_TRUE(fs::is_empty(vault.path()));
}

// The second image's copy into the asset store fails: the page and the
// first image stay, no record is written, the staging folder is empty.
TEST(PageCaptureStore, AFailedImportLeavesEarlierAssetsAndNoRecord) {
  CaptureVault vault;
  testkit::FaultyFileSystem files(vault.path());
  // Each import creates its staging file, then the asset store its copy:
  // page 1-2, first image 3-4, second image 5-6.
  files.failCall(Call::create, 6, ENOSPC);
  // The two images differ in size only to have different bytes. Equal ones would share a hash, and
  // the check could not tell which of them was stored.
  const std::string first = testkit::pngHeader(3, 3);
  const std::string second = testkit::pngHeader(4, 4);
  const CapturedPage page = pageOf(imageExtract({"a", "b"}), {first, second});
  EXPECT_THROW(storePageCapture(files, vault.path(), page), FileSystemError);
  // A set, because a folder is walked in no fixed order.
  std::set<std::string> hashes;
  for (const auto& [hash, length] : verifiedAssets(vault.path()))
    hashes.insert(hash);
  EXPECT_EQ(hashes, (std::set<std::string>{digest::sha256Hex(page.pageBytes), digest::sha256Hex(first)}));
  EXPECT_TRUE(stagingFiles(vault.path()).empty());

  // The same page stores once the disk has room again, sharing what is there.
  const Json reference = storePageCapture(files, vault.path(), page);
  // The second attempt uses the same file system object; the planned fault was for the sixth
  // creation alone and does not strike again. The page and the first image are already there, so
  // four assets result and not six.
  EXPECT_EQ(storedRecord(vault, reference)["images"], Json(2));
  EXPECT_EQ(verifiedAssets(vault.path()).size(), 4u);
}

// The power is cut before every changing call in turn: afterwards the
// vault checks intact (every asset matching its name), no staging file is
// left, and the call that ran to its end returned a reference that reads.
TEST(PageCaptureStore, APowerCutAtAnyStepLeavesAnIntactVault) {
  // The missing image in the middle puts a placeholder into the run as well, while two images
  // still have to be imported.
  const CapturedPage page = pageOf(imageExtract({"a", "b", "c"}),
                                   {testkit::pngHeader(3, 3), std::nullopt, testkit::gifHeader(2, 2)});
  bool completed = false;
  // Each round lets the store get one step further, until it runs to its end. The bound of 200
  // stops the loop if that never happens, and the check after the loop then fails.
  for (int point = 0; !completed && point < 200; ++point) {
    SCOPED_TRACE(point);
    // Each round gets a fresh vault, as assets left by an earlier round would be shared and would
    // change the steps taken.
    testkit::TemporaryVault vault;
    testkit::FaultyFileSystem files(vault.path());
    Json reference;
    completed = testkit::runUntilPowerCut(files, point,
                                          [&] { reference = storePageCapture(files, vault.path(), page); });
    // The check reads through the real file system, because the faulty one has lost its power by
    // now.
    const auto report = vault_integrity::checkVaultIntegrity(vault.path(), FileSystem::posix());
    EXPECT_TRUE(report.intact());
    // Two separate counts must agree: the integrity check's and that of the helper, which walks
    // the asset folder itself.
    EXPECT_EQ(report.assetsChecked(), static_cast<std::int64_t>(verifiedAssets(vault.path()).size()));
    EXPECT_EQ(stagingFiles(vault.path()), std::vector<std::string>{});
    if (completed) {
      // The page, two images and the record. Before the last round there may be fewer, so the
      // number is fixed only for a completed run.
      EXPECT_EQ(report.assetsChecked(), 4);
      EXPECT_EQ(readPageCapture(*FileSystem::posix(), vault.path(), reference["asset"]).data()["images"],
                Json(2));
    }
  }
  EXPECT_TRUE(completed);
}

// The worker forms hand back the reference, the capture read with it, and
// a failure as the caller's own.
TEST(PageCaptureStore, StoringAndReadingRunInOneShotWorkers) {
  CaptureVault vault;
  worker::EventLoop loop;
  // Stays empty until the callback has run, which is what the loop waits for. The callbacks write
  // to locals of this test, so the loop must have delivered them before the test returns.
  std::optional<Json> reference;
  storePageCaptureInWorker(loop.executor(), FileSystem::posix(), vault.path(),
                           pageOf(imageExtract({"a"}), {testkit::pngHeader(2, 2)}),
                           [&](worker::Outcome<Json> outcome) { reference = outcome.get(); });
  loop.runUntil([&] { return reference.has_value(); });
  std::vector<std::string> got;
  readPageCaptureInWorker(
      loop.executor(), FileSystem::posix(), vault.path(), (*reference)["asset"],
      [&](worker::Outcome<PageCapture> outcome) { got.push_back(outcome.get().title()); });
  // A reference without hash and length fails in the reader. The failure travels inside the
  // outcome and is thrown only when get is called, here within captureFailure.
  readPageCaptureInWorker(
      loop.executor(), FileSystem::posix(), vault.path(), Json::object(),
      [&](worker::Outcome<PageCapture> outcome) { got.push_back(captureFailure([&] { outcome.get(); })); });
  loop.runUntil([&] { return got.size() == 2; });
  // Both reads are started before either is awaited and may finish in either order. Sorting makes
  // the result fixed; the expected list must be in sorted order too.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Bilder", kInvalidSnapshotReference}));
}

}  // namespace
}  // namespace vardle::page_capture
