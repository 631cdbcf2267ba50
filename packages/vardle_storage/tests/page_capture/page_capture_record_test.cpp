/*
 * Tests the reading side of page captures: from a reference of hash and length, through the
 * asset's bytes and the JSON decoder, to the questions a capture answers. Most tests store a
 * hand-made record in a vault and read it back, so that reference, hash and decoder work together;
 * two give a value straight to PageCapture's constructor. Failures are compared as text, since
 * captureFailure runs a call and gives its message, or "no failure" when nothing was thrown. The
 * answers tested are the block order, the joined plain text, the block a URL fragment leads to,
 * and the slugs of headings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/page_capture/page_capture.h"
#include "vardle_testkit/stack_size.h"

namespace vardle::page_capture {
namespace {

using capture_test::captureFailure;
using capture_test::captureRecord;
using capture_test::CaptureVault;
using capture_test::recordBlock;
using capture_test::textRun;
using capture_test::withMember;

// The valid starting point from which failing cases are made by changing one member. Both blocks
// are roots and each id equals its key, so the reader accepts the record. The title "Beispiel"
// that tests expect is not set here; it comes from captureRecord.
Json smallRecord() {
  return captureRecord({"h", "p"}, {recordBlock("h", "heading", {textRun("Titel")}),
                                    recordBlock("p", "paragraph", {textRun("Satz")})});
}

// The reference is judged before any file is read; then the asset must be
// exactly the bytes its hash names.
TEST(PageCaptureRecord, ReferencesAreCheckedBeforeAndAgainstTheAsset) {
  CaptureVault vault;
  const std::string bytes = json_text::compact(smallRecord());
  const Json stored = vault.storeBytes(bytes);
  const std::string hash = stored["hash"].asString();
  const std::string otherHash = digest::sha256Hex("other bytes");
  // Both parts are taken as Json rather than as text and number, so that a case can put a value of
  // the wrong type in either place.
  auto reference = [](Json hashValue, Json length) {
    return Json::object({{"hash", std::move(hashValue)}, {"length", std::move(length)}});
  };
  struct Case {
    const char* name;
    Json reference;
    std::string failure;
  };
  // The message tells how far a reference got. A wrong type, a missing length or one above
  // 33,554,432 (32 × 1024 × 1024) is an invalid reference. A hash that is too short or holds an
  // upper-case digit has a message of its own; the upper-case case keeps 63 true digits and ends
  // in "A". A well-formed hash whose length does not fit the asset, be it -1, the limit itself or
  // one byte short, counts as a missing snapshot, just like a hash that has no asset.
  const std::vector<Case> cases{
      {"no map", Json::array({Json(hash)}), kInvalidSnapshotReference},
      {"hash no string", reference(Json(7), stored["length"]), kInvalidSnapshotReference},
      {"length no integer", reference(Json(hash), Json(12.0)), kInvalidSnapshotReference},
      {"length missing", Json::object({{"hash", Json(hash)}}), kInvalidSnapshotReference},
      {"length above 32 MiB", reference(Json(hash), Json(33'554'433)), kInvalidSnapshotReference},
      {"length of 32 MiB passes the first check", reference(Json(hash), Json(33'554'432)), kSnapshotMissing},
      {"negative length", reference(Json(hash), Json(-1)), kSnapshotMissing},
      {"upper-case hash", reference(Json(digest::sha256Hex(bytes).substr(0, 63) + "A"), stored["length"]),
       "Invalid asset hash"},
      {"short hash", reference(Json("abc"), stored["length"]), "Invalid asset hash"},
      {"hash of other bytes", reference(Json(otherHash), stored["length"]), kSnapshotMissing},
      {"length one short", reference(Json(hash), Json(stored["length"].asInt() - 1)), kSnapshotMissing},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(captureFailure([&] { vault.read(testCase.reference); }), testCase.failure);
  }
  // The same vault still gives the capture for the true reference, so the failures above came from
  // the references and not from the stored asset.
  EXPECT_EQ(vault.read(stored).title(), "Beispiel");

  // A reference above the limit names no file at all: the vault may even be gone.
  EXPECT_EQ(captureFailure([&] {
              // The hash is malformed as well, yet the failure is not "Invalid asset hash":
              // 40,000,000 is above the limit, and the length is judged before the form of the
              // hash.
              readPageCapture(*FileSystem::posix(), vault.scratch() / "no-vault",
                              reference(Json("not even a hash"), Json(40'000'000)));
            }),
            kInvalidSnapshotReference);
}

TEST(PageCaptureRecord, ATruncatedOrReplacedAssetIsMissingOrDamaged) {
  CaptureVault vault;
  const Json stored = vault.storeRecord(smallRecord());
  const std::string path = vault_asset::assetFile(vault.path(), stored["hash"].asString());
  // The stream below reports nothing here if it cannot open the file. Without the owner's write
  // permission the asset could stay as it was, and the read would then succeed.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  // The same length with one byte changed: the hash tells.
  std::string bytes = FileSystem::posix()->readFile(path);
  bytes[bytes.size() - 1] = ' ';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(captureFailure([&] { vault.read(stored); }), kSnapshotMissing);
  // Two bytes short of the length in the reference, so this asset can be told as damaged by its
  // size alone, unlike the one before.
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(stored["length"].asInt() - 2));
  EXPECT_EQ(captureFailure([&] { vault.read(stored); }), kSnapshotMissing);
  // captureFailure hands back only a text, so the exception is caught by hand here to look at the
  // path it carries. The expectation just above has shown that this same read throws.
  try {
    vault.read(stored);
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.path(), "");
  }
  // A link cannot be made under a name that is taken, so the file goes first. The test creates
  // nothing at the link's target.
  std::filesystem::remove(path);
  std::filesystem::create_symlink(vault.scratch() / "elsewhere", path);
  EXPECT_EQ(captureFailure([&] { vault.read(stored); }), kSnapshotMissing);
}

// Every failure of the decoder, and what it lets through, on records stored
// in the vault's asset store.
TEST(PageCaptureRecord, RecordsOfTheWrongShapeFailWithTheirMessage) {
  const Json good = smallRecord();
  Json blocks = good["blocksById"];
  // Works on a copy of the blocks, so the cases stay independent of each other and each differs
  // from the good record in one block.
  auto blocksWith = [&](const std::string& key, Json block) {
    Json changed = blocks;
    changed.mutableObject().set(key, std::move(block));
    return withMember(good, "blocksById", std::move(changed));
  };
  Json withoutLanguage = good;
  withoutLanguage.mutableObject().erase("language");
  // A case holds bytes and not a Json value, because trailing bytes, broken UTF-8 and a number
  // written as 1.0 exist only in the text.
  struct Case {
    const char* name;
    std::string bytes;
    std::string failure;
  };
  auto compact = [](const Json& record) { return json_text::compact(record); };
  // The cases go from the header to the blocks and then to the anchors, and each group has its
  // message. The broken UTF-8 overwrites the opening brace, so that text is not JSON either; the
  // expected message shows that the encoding is what gets reported. The cases with "no failure"
  // fix what the reader must go on accepting: version 1.0 passes as 1 while 1.5 and "1" do not, an
  // unknown block type is kept, and runs that are no objects do not make a block invalid.
  const std::vector<Case> cases{
      {"version 2", compact(withMember(good, "version", Json(2))), kNotAPageCapture},
      {"version 1.5", compact(withMember(good, "version", Json(1.5))), kNotAPageCapture},
      {"version \"1\"", compact(withMember(good, "version", Json("1"))), kNotAPageCapture},
      {"other format", compact(withMember(good, "format", Json("qavro-page"))), kNotAPageCapture},
      {"capturedAt no date", compact(withMember(good, "capturedAt", Json("gestern"))), kNotAPageCapture},
      {"capturedAt a number", compact(withMember(good, "capturedAt", Json(5))), kNotAPageCapture},
      {"title a number", compact(withMember(good, "title", Json(3))), kNotAPageCapture},
      {"mode null", compact(withMember(good, "mode", Json(nullptr))), kNotAPageCapture},
      {"roots an object", compact(withMember(good, "rootBlockIds", Json::object())), kNotAPageCapture},
      {"blocks an array", compact(withMember(good, "blocksById", Json::array())), kNotAPageCapture},
      {"anchors an array", compact(withMember(good, "anchors", Json::array())), kNotAPageCapture},
      {"an array", "[1,2]", kNotAPageCapture},
      {"trailing bytes", compact(good) + "x", "Trailing JSON data"},
      {"invalid UTF-8", compact(withMember(good, "title", Json("a"))).replace(0, 1, "\xC0"),
       "Malformed UTF-8 in JSON"},
      {"a root naming nothing",
       compact(withMember(good, "rootBlockIds", Json::array({Json("h"), Json("x")}))), kBlocksIncomplete},
      {"a root that is no string", compact(withMember(good, "rootBlockIds", Json::array({Json(1)}))),
       kBlocksIncomplete},
      {"a child naming nothing",
       compact(blocksWith("p", recordBlock("p", "paragraph", {textRun("Satz")}, {"gone"}))),
       kBlocksIncomplete},
      {"a block that is no object", compact(blocksWith("p", Json("p"))), kBlocksIncomplete},
      {"an id that differs from its key", compact(blocksWith("p", recordBlock("q", "paragraph", {}))),
       kBlocksIncomplete},
      {"a type that is no string",
       compact(blocksWith("p", withMember(recordBlock("p", "paragraph", {}), "type", Json(4)))),
       kBlocksIncomplete},
      {"runs that are no array",
       compact(blocksWith("p", withMember(recordBlock("p", "paragraph", {}), "runs", Json::object()))),
       kBlocksIncomplete},
      {"children that are no array",
       compact(blocksWith("p", withMember(recordBlock("p", "paragraph", {}), "children", Json("h")))),
       kBlocksIncomplete},
      {"an anchor to a missing block",
       compact(withMember(good, "anchors", Json::object({{"weg", Json("gone")}}))), kDanglingAnchor},
      {"an anchor that is no string", compact(withMember(good, "anchors", Json::object({{"weg", Json(1)}}))),
       kDanglingAnchor},
      {"no language", compact(withoutLanguage), "no failure"},
      {"version written 1.0",
       std::regex_replace(compact(good), std::regex("\"version\":1"), "\"version\":1.0"), "no failure"},
      {"a status that is a string", compact(withMember(good, "status", Json("OK"))), "no failure"},
      {"a date alone", compact(withMember(good, "capturedAt", Json("2026-03-01"))), "no failure"},
      {"an offset", compact(withMember(good, "capturedAt", Json("2026-03-01 10:00:00+02:00"))), "no failure"},
      {"an unknown block type", compact(blocksWith("p", recordBlock("p", "hologram", {}))), "no failure"},
      {"runs that are no objects",
       compact(blocksWith("p", recordBlock("p", "paragraph", {Json(5), Json("x"), textRun("Satz")}))),
       "no failure"},
  };
  CaptureVault vault;
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The bytes are stored as they are and the reference is made from them, so hash and length
    // agree and what fails is the decoding.
    const Json reference = vault.storeBytes(testCase.bytes);
    EXPECT_EQ(captureFailure([&] { vault.read(reference); }), testCase.failure);
  }
}

TEST(PageCaptureRecord, PlainTextJoinsTheBlocksInReadingOrderWithoutEmptyOnes) {
  // Block "c" hangs below "h" and is no root, "e" has no runs, and "o" is reached from nowhere. In
  // "l" the run 7 is no object and the last run's text is a number; both must add nothing, while
  // the link adds its text "hier".
  const Json record = captureRecord(
      {"h", "e", "l"}, {recordBlock("h", "heading", {textRun("Über"), textRun(" uns")}, {"c"}),
                        recordBlock("c", "paragraph", {textRun("Kind")}), recordBlock("e", "paragraph", {}),
                        recordBlock("l", "paragraph",
                                    {textRun("Siehe "),
                                     Json::object({{"kind", Json("external_link")},
                                                   {"text", Json("hier")},
                                                   {"url", Json("https://example.org/")},
                                                   {"marks", Json::object()}}),
                                     Json(7), Json::object({{"kind", Json("text")}, {"text", Json(3)}})}),
                        recordBlock("o", "paragraph", {textRun("Verwaist")})});
  CaptureVault vault;
  const PageCapture capture = vault.read(vault.storeRecord(record));
  // A child comes directly after its parent and before the next root, hence "c" before "e". The
  // empty "e" keeps its place in this order, although it adds no line to the plain text below.
  EXPECT_EQ(capture.blockOrder(), (std::vector<std::string>{"h", "c", "e", "l"}));
  EXPECT_EQ(capture.plainText(), "Über uns\nKind\nSiehe hier");
  EXPECT_EQ(capture.rootBlockIds(), (std::vector<std::string>{"h", "e", "l"}));
  EXPECT_EQ(capture.mode(), "plain");
  EXPECT_EQ(capture.siteName(), "example.org");
}

// Shared children and cycles (which the reader lets through) are walked
// with each block once; the walk ends.
TEST(PageCaptureRecord, SharedChildrenAndCyclesAreVisitedOnce) {
  // Root "a" is listed twice, each block names itself as a child, and "c" leads back to "a" and
  // "b". The walk takes "a", then its child "c", then "b"; what is met after that has been seen
  // already.
  const Json record =
      captureRecord({"a", "b", "a"}, {recordBlock("a", "paragraph", {textRun("A")}, {"c", "a"}),
                                      recordBlock("b", "paragraph", {textRun("B")}, {"c", "b"}),
                                      recordBlock("c", "paragraph", {textRun("C")}, {"a", "b", "c"})});
  CaptureVault vault;
  const PageCapture capture = vault.read(vault.storeRecord(record));
  EXPECT_EQ(capture.blockOrder(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(capture.plainText(), "A\nC\nB");
  // The text search ignores case, so "b" finds the block with "B". The search for "z" matches
  // nothing and must still come to an end in spite of the cycles.
  EXPECT_EQ(capture.blockForFragment(":~:text=b"), "b");
  EXPECT_EQ(capture.blockForFragment(":~:text=z"), std::nullopt);
}

// A chain of 100,000 blocks, each the only child of the one before: the
// walks keep their stack on the heap, so a thread of 256 KiB suffices.
TEST(PageCaptureRecord, ADeepChainDoesNotGrowTheStack) {
  constexpr int kDepth = 100'000;
  std::vector<JsonObject::Member> members;
  members.reserve(kDepth);
  const Json noRuns = Json::array();
  // Builds "b0" to "b99999", each naming the next as its child. Only the last block has text and
  // no child, so finding that text means the walk has gone through the whole chain.
  for (int i = 0; i < kDepth; ++i) {
    const bool last = i + 1 == kDepth;
    const std::string id = "b" + std::to_string(i);
    members.emplace_back(
        id, Json::object({{"id", Json(id)},
                          {"type", Json(last ? "heading" : "paragraph")},
                          {"runs", last ? Json::array({textRun("Ende")}) : noRuns},
                          {"children", last ? noRuns : Json::array({Json("b" + std::to_string(i + 1))})}}));
  }
  // The record is built with no blocks and gets the chain afterwards. This happens on the ordinary
  // stack, before the small one is used.
  const PageCapture capture(withMember(captureRecord({"b0"}, {}), "blocksById",
                                       Json(JsonObject::fromUniqueMembers(std::move(members)))));
  std::size_t order = 0;
  std::optional<std::string> byText;
  // With recursion, 262,144 bytes over 100,000 levels would leave under three bytes for each call.
  // The results are carried out through the captured variables and checked once the small stack is
  // done.
  testkit::onStackOf(256 * 1024, [&] {
    order = capture.blockOrder().size();
    byText = capture.blockForFragment(":~:text=ende");
  });
  EXPECT_EQ(order, static_cast<std::size_t>(kDepth));
  EXPECT_EQ(byText, "b99999");
}

TEST(PageCaptureRecord, FragmentsFindAnchorsHeadingsAndText) {
  // The anchors are set against the headings: "abschnitt-2" is also the slug of "h1" but points to
  // "u", and "Über" points to "s2" although "h3" begins with that word. The key "%E0%A4" is no
  // valid UTF-8 once decoded and can be found only as written.
  const Json record = captureRecord(
      {"intro", "h1", "s1", "h2", "s2", "h3", "u"},
      {recordBlock("intro", "paragraph", {textRun("Vorher kommt ein Satz.")}),
       recordBlock("h1", "heading", {textRun("Abschnitt 2")}),
       recordBlock("s1", "paragraph", {textRun("Der zweite Satz steht hier.")}),
       recordBlock("h2", "heading", {textRun("Install")}),
       recordBlock("s2", "paragraph", {textRun("Noch ein Zweiter Satz")}),
       recordBlock("h3", "heading", {textRun("Über uns")}), recordBlock("u", "paragraph", {textRun("Ende")})},
      Json::object({{"abschnitt-2", Json("u")}, {"Über", Json("s2")}, {"%E0%A4", Json("intro")}}));
  CaptureVault vault;
  const PageCapture capture = vault.read(vault.storeRecord(record));
  struct Case {
    std::string fragment;
    std::optional<std::string> block;
  };
  // An exact anchor is tried first, then the slug of a heading: "Abschnitt_2" is no anchor,
  // becomes "abschnitt-2" and finds "h1". The prefix "user-content-" is dropped, and a slug must
  // match in full, so "ber-uns" finds nothing. In a text fragment a part ending in "-" is only
  // context: "Vorher-,Zweite" looks for "zweite" and stops at "s1", whereas "Zweiter" is first
  // found in "s2". If the part before ":~:" finds nothing, the text after it still counts.
  const std::vector<Case> cases{
      {"", std::nullopt},
      {"abschnitt-2", "u"},  // the anchor wins over the heading's slug
      {"Abschnitt_2", "h1"},
      {"user-content-install", "h2"},
      {"install", "h2"},
      {"%C3%9Cber", "s2"},
      {"%E0%A4", "intro"},
      {"ber-uns", std::nullopt},
      {"%C3%BCber-uns", "h3"},
      {":~:text=Zweiter%20Satz", "s2"},
      {":~:text=Vorher-,Zweite", "s1"},
      {":~:text=Vorher-,Zweiter", "s2"},
      {":~:text=Vorher-", std::nullopt},
      {":~:text=%20%20", std::nullopt},
      {":~:text=steht&other=1", "s1"},
      {":~:text=Satz,hier", "intro"},
      {"abschnitt:~:text=Noch", "s2"},
      {"nirgends", std::nullopt},
      {":~:text=%ZZ%", std::nullopt},
      {"---", std::nullopt},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.fragment);
    EXPECT_EQ(capture.blockForFragment(testCase.fragment), testCase.block);
  }
  // A fragment of 100 KB of broken escapes is looked up as it stands.
  std::string broken;
  // Each round adds seven bytes: two escapes that begin a three-byte character without ending it,
  // and a percent sign with no digits. The loop stops at 100,002 bytes.
  while (broken.size() < 100'000)
    broken += "%E0%A4%";
  EXPECT_EQ(capture.blockForFragment(broken), std::nullopt);
  EXPECT_EQ(capture.blockForFragment(":~:text=" + broken), std::nullopt);
}

TEST(PageCaptureRecord, ManyAnchorsAreReadAndLookedUp) {
  Json anchors = Json::object();
  // The names run from "a0" to "a5000", even numbers pointing to "h" and odd ones to "p". The two
  // lookups below take the last two names, one of each kind.
  for (int i = 0; i < 5'001; ++i)
    anchors.mutableObject().set("a" + std::to_string(i), Json(i % 2 == 0 ? "h" : "p"));
  CaptureVault vault;
  const PageCapture capture =
      vault.read(vault.storeRecord(withMember(smallRecord(), "anchors", std::move(anchors))));
  EXPECT_EQ(capture.anchors().size(), 5'001u);
  EXPECT_EQ(capture.blockForFragment("a5000"), "h");
  EXPECT_EQ(capture.blockForFragment("a4999"), "p");
}

// A value holding only the header members reads them and walks nothing.
TEST(PageCaptureRecord, AHeaderOnlyValueHasNoBlocks) {
  // The value goes directly to the constructor, because the reader asks for blocks, roots and
  // anchors. The fragment used below has a part before ":~:" and a text after it, so both ways of
  // searching meet an empty capture.
  Json header = smallRecord();
  for (const char* key : {"blocksById", "rootBlockIds", "anchors"})
    header.mutableObject().erase(key);
  const PageCapture capture(header);
  EXPECT_EQ(capture.title(), "Beispiel");
  EXPECT_TRUE(capture.blockOrder().empty());
  EXPECT_EQ(capture.plainText(), "");
  EXPECT_EQ(capture.blockForFragment("x:~:text=Titel"), std::nullopt);
  EXPECT_TRUE(capture.anchors().empty());
}

TEST(PageCaptureRecord, SlugsKeepLettersAndNumbersJoinedByOneDash) {
  // Spaces, underscores and dashes in a row become one dash, and dashes at either end fall away; a
  // no-break space counts as a space. Other signs vanish without a dash, so an emoji between "x"
  // and "y" leaves "xy". Some literals are split after an escape because a hex escape takes in
  // each hex digit that follows: "\x9C" directly before "ber" would swallow the "b" and the "e".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Hello, World_2", "hello-world-2"},
      {"  \xC3\x9C"
       "ber  uns  ",
       "\xC3\xBC"
       "ber-uns"},
      {"a__b - c", "a-b-c"},
      {"---", ""},
      {"", ""},
      {"Schritt 1: (Vorbereitung)", "schritt-1-vorbereitung"},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC-\xE8\xAA\x9E"},
      {"Caf\xC3\xA9\xC2\xA0"
       "au lait",
       "caf\xC3\xA9-au-lait"},
      {"x\xF0\x9F\x98\x80y", "xy"},
      {"\xF0\x9D\x90\x80-", "\xF0\x9D\x90\x80"},  // a letter beyond the first plane
  };
  for (const auto& [text, slug] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(_slug(text), slug);
  }
}

}  // namespace
}  // namespace vardle::page_capture
