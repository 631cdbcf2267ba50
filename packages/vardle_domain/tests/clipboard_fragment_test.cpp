/*
 * Checks the life of a clipboard fragment: it is built from a block map and a root list, written
 * out as JSON text, parsed back, and turned into blocks ready for insertion. Parsing answers with
 * an object or with null, so the refusal tests look for null rather than an exception.
 * Materializing takes a callback that tells whether an id is in use, the vault pasted into and a
 * source of new ids, and its result says whether the old ids were kept. The helpers build on fixed
 * ids from uid(), so each test can name the exact block it expects.
 */
#include "vardle_domain/clipboard_fragment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "block_fixtures.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/json_text.h"
#include "vardle_testkit/domain_builders.h"

using namespace vardle;
using namespace vardle::clipboard_fragment;
using namespace vardle::block_fixtures;

namespace {

// kVault is the source vault of the helper fragments and also the vault pasted into in each
// materialize call. kOtherVault serves only as a foreign source.
const std::string kVault = uid(1);
const std::string kOtherVault = uid(2);
const std::string kDocument = uid(3);
const std::string kClipA = uid(10), kClipB = uid(11), kClipC = uid(12);
// No fragment here holds a block with this id. It stands for a root without a block, or for a link
// target outside the fragment.
const std::string kOutside = uid(20);

// A at the top with child B; C a second top-level block.
Json sampleFragment(bool cut = false) {
  // Only A and C are roots. B is reached through A, which matters because the parser refuses a
  // fragment holding a block that no root leads to.
  return buildClipboardFragment(
      blockMap({block(kClipA, "paragraph", {kClipB}), block(kClipB, "bullet_item"), block(kClipC)}), cut,
      idList({kClipA, kClipC}), kDocument, kVault);
}

std::string text(const Json& value) { return json_text::compact(value); }

using testkit::withMember;
using testkit::withoutMember;

// A chain of `levels` nested blocks, the first one on top.
Json chainFragment(int levels) {
  std::vector<Json> blocks;
  for (int i = 0; i < levels; ++i) {
    std::vector<std::string> children;
    // The last block gets no child, since its id would name a block that is not in the map. With 3
    // levels the chain is uid(1000), uid(1001), uid(1002), and the last list stays empty.
    if (i + 1 < levels) children.push_back(uid(1000 + i + 1));
    blocks.push_back(block(uid(1000 + i), "bullet_item", children));
  }
  return buildClipboardFragment(blockMap(blocks), false, idList({uid(1000)}), kDocument, kVault);
}

// `count` top-level blocks.
Json wideFragment(int count) {
  std::vector<Json> blocks;
  std::vector<std::string> roots;
  for (int i = 0; i < count; ++i) {
    roots.push_back(uid(10000 + i));
    blocks.push_back(block(roots.back()));
  }
  return buildClipboardFragment(blockMap(blocks), false, idList(roots), kDocument, kVault);
}

}  // namespace

TEST(ClipboardFragment, BuildPlacesTheGivenValuesInOrder) {
  const Json blocks = blockMap({block(kClipA)});
  const Json roots = idList({kClipA});
  const Json fragment = buildClipboardFragment(blocks, true, roots, kDocument, kVault);
  std::vector<std::string> keys;
  for (const auto& member : fragment.asObject())
    keys.push_back(member.first);
  // Comparing whole vectors pins the order of the keys as well as their presence, so reordering
  // the members in the builder fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"formatId", "formatVersion", "vaultId", "sourceDocumentId",
                                            "mode", "rootBlockIds", "blocksById"}));
  EXPECT_EQ(fragment["formatId"].asString(), "vardle/clipboard");
  EXPECT_EQ(fragment["formatVersion"], Json(1));
  EXPECT_EQ(fragment["mode"].asString(), "cut");
  EXPECT_EQ(buildClipboardFragment(blocks, false, roots, kDocument, kVault)["mode"].asString(), "copy");
  EXPECT_TRUE(fragment["blocksById"].sameRep(blocks));
  EXPECT_TRUE(fragment["rootBlockIds"].sameRep(roots));
}

TEST(ClipboardFragment, ParseAcceptsWellFormedFragmentsAndKeepsExtraKeys) {
  // "html" is not among the keys the builder writes. The parser has to carry it through, not drop
  // or refuse it.
  const Json fragment = withMember(sampleFragment(), "html", "<p>text</p>");
  const Json parsed = parseClipboardFragment(text(fragment));
  ASSERT_TRUE(parsed.isObject());
  EXPECT_EQ(parsed, fragment);
  EXPECT_EQ(parsed["html"].asString(), "<p>text</p>");
}

TEST(ClipboardFragment, ParseGivesNullForEveryUnacceptableText) {
  const Json good = sampleFragment();
  // The block is damaged in a copy because the later cases still start from an intact `good`.
  Json blocksMissingRuns = good;
  blocksMissingRuns.mutableObject()
      .findMutable("blocksById")
      ->mutableObject()
      .findMutable(kClipC)
      ->mutableObject()
      .erase("runs");
  // 5,000 opening brackets are matched by 5,000 closing ones, so the text is still balanced JSON
  // and it is the depth that gets it refused.
  std::string deepAttrs = "{\"x\":";
  for (int i = 0; i < 5000; ++i)
    deepAttrs += '[';
  deepAttrs += std::string(5000, ']') + "}";
  std::string deepText = text(good);
  // The position size() - 1 is that of the closing brace of the compact text, so the new member
  // lands inside the outer object, as its last one.
  deepText.insert(deepText.size() - 1, ",\"deep\":" + deepAttrs);

  // Most cases change a single member of a fragment that parses, so a null result points at the
  // one rule named in the case. The optional lets the first case pass no text at all.
  const struct {
    const char* name;
    std::optional<std::string> text;
  } cases[] = {
      {"absent", std::nullopt},
      {"not JSON", std::string("{\"formatId\":")},
      {"not an object", std::string("[1,2]")},
      {"duplicate key", std::string("{\"formatId\":\"vardle/clipboard\",\"formatId\":\"vardle/clipboard\"}")},
      {"nesting beyond the reader's limit", deepText},
      {"other format", text(withMember(good, "formatId", "vardle/other"))},
      {"format version 2", text(withMember(good, "formatVersion", 2))},
      {"format version as text", text(withMember(good, "formatVersion", "1"))},
      {"missing vault id", text(withoutMember(good, "vaultId"))},
      {"source document not a string", text(withMember(good, "sourceDocumentId", 7))},
      {"mode move", text(withMember(good, "mode", "move"))},
      {"roots not a list", text(withMember(good, "rootBlockIds", kClipA))},
      {"blocks not a map", text(withMember(good, "blocksById", Json::array()))},
      {"block breaks the contract", text(blocksMissingRuns)},
      {"block id not a uuid", text(withMember(good, "blocksById", blockMap({block("A")})))},
      {"unreachable block", text(withMember(good, "rootBlockIds", idList({kClipA})))},
      {"root listed twice", text(withMember(good, "rootBlockIds", idList({kClipA, kClipC, kClipC})))},
      {"root without a block", text(withMember(good, "rootBlockIds", idList({kClipA, kClipC, kOutside})))},
      {"root not a string", text(withMember(good, "rootBlockIds", Json::array({kClipA, kClipC, 5})))},
      {"child of two blocks", text(withMember(good, "blocksById",
                                              blockMap({block(kClipA, "paragraph", {kClipB}), block(kClipB),
                                                        block(kClipC, "x", {kClipB})})))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser takes an optional view while the table owns strings, hence the conversion. The
    // view points into `cases`, which outlives the call.
    EXPECT_TRUE(
        parseClipboardFragment(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt).isNull());
  }
}

TEST(ClipboardFragment, BlockCountAndDepthLimits) {
  // Each limit is tested on both sides. Levels count from 0 at the root: a chain of 65 has its
  // deepest block at level 64 and passes, while a chain of 66 reaches level 65 and is refused.
  const struct {
    const char* name;
    Json fragment;
    bool accepted;
  } cases[] = {
      {"5,000 blocks", wideFragment(5000), true},
      {"5,001 blocks", wideFragment(5001), false},
      {"65 levels (0 to 64)", chainFragment(65), true},
      {"66 levels", chainFragment(66), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseClipboardFragment(text(c.fragment)).isObject(), c.accepted);
  }
}

TEST(ClipboardFragment, LengthLimitCountsUtf16UnitsBeforeDecoding) {
  const std::string base = text(sampleFragment());
  // Trailing spaces are legal after a JSON value, so padding changes the length and nothing else.
  // The sum counts bytes, which equal UTF-16 units only for ASCII: the sample fragment has to stay
  // ASCII for this text to end exactly on the limit.
  const std::string atLimit = base + std::string(kMaxTextUnits - base.size(), ' ');
  EXPECT_TRUE(parseClipboardFragment(atLimit).isObject());
  EXPECT_TRUE(parseClipboardFragment(atLimit + " ").isNull());

  // Two bytes but one unit per "ä": more bytes than the limit, fewer units.
  std::string wide;
  // Half the limit in characters at two bytes each gives about the limit in bytes, but only half
  // of it in units. The fragment around the note then pushes the byte count over.
  wide.reserve(kMaxTextUnits);
  for (std::size_t i = 0; i < kMaxTextUnits / 2; ++i)
    wide += "\xC3\xA4";
  Json longText = sampleFragment();
  longText.mutableObject().set("note", wide);
  const std::string encoded = text(longText);
  // Without this check the acceptance below would prove nothing about which unit is counted.
  ASSERT_GT(encoded.size(), kMaxTextUnits);
  EXPECT_TRUE(parseClipboardFragment(encoded).isObject());
}

// Ids are kept when three things hold together: the fragment is a cut, it comes from the vault
// pasted into, and none of its ids is in use. The tests below break these one at a time.
TEST(ClipboardFragment, CutPastedBackIntoItsDocumentKeepsIds) {
  Json fragment = sampleFragment(true);
  // C gets a run with an id of its own, to show that ids inside blocks are kept along with the
  // block ids.
  fragment.mutableObject()
      .findMutable("blocksById")
      ->mutableObject()
      .set(kClipC, block(kClipC, "paragraph", {}, Json::array({referenceRun(uid(50), kClipA, nullptr)})));
  // Kept for the last check, that materializing leaves the caller's fragment as it was.
  const Json before = fragment;
  const auto result = materializeClipboardFragment(
      fragment, [](std::string_view) { return false; }, kVault, countingIds());
  EXPECT_TRUE(result.keptIds);
  EXPECT_EQ(result.rootBlockIds, idList({kClipA, kClipC}));
  EXPECT_EQ(result.blocksById, fragment["blocksById"]);
  EXPECT_EQ(result.blocksById[kClipC]["runs"][0]["id"].asString(), uid(50));
  EXPECT_EQ(fragment, before);
}

TEST(ClipboardFragment, CopiesAndCutsWhoseIdsAreTakenArriveUnderNewIds) {
  // The callback reports each id as taken in both passes, so even the cut has to be renumbered.
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut, ids in use" : "copy");
    // C now carries several kinds of id: its own, those of two runs, their targets, and one deep
    // in the attributes. Each has to be renewed or left alone by its own rule.
    Json fragment = sampleFragment(cut);
    fragment.mutableObject()
        .findMutable("blocksById")
        ->mutableObject()
        .set(kClipC,
             block(kClipC, "task", {},
                   Json::array(
                       {referenceRun(uid(50), kClipA, nullptr), referenceRun(uid(51), kOutside, nullptr)}),
                   Json::object({{"task", Json::object({{"reminders",
                                                         Json::array({Json::object(
                                                             {{"id", uid(60)}, {"enabled", true}})})}})}})));
    const auto result = materializeClipboardFragment(
        fragment, [](std::string_view) { return true; }, kVault, countingIds());
    EXPECT_FALSE(result.keptIds);
    ASSERT_EQ(result.rootBlockIds.size(), 2u);
    // New ids are read from the result instead of being predicted. This relies on the roots
    // keeping their order: entry 0 comes from A and entry 1 from C.
    const std::string newA = result.rootBlockIds[0].asString();
    const std::string newC = result.rootBlockIds[1].asString();
    EXPECT_NE(newA, kClipA);
    EXPECT_NE(newC, kClipC);
    ASSERT_EQ(result.blocksById.size(), 3u);
    const Json& a = result.blocksById[newA];
    EXPECT_EQ(a["id"].asString(), newA);
    // B is no root, so its new id can only be found through A's children. The type check then
    // confirms that this is B.
    const std::string newB = a["children"][0].asString();
    EXPECT_NE(newB, kClipB);
    EXPECT_EQ(result.blocksById[newB]["type"].asString(), "bullet_item");
    const Json& c = result.blocksById[newC];
    // A target inside the fragment follows its block to the new id. The target in the second run
    // lies outside, so it stays as it was.
    EXPECT_EQ(c["runs"][0]["targetId"].asString(), newA);
    EXPECT_NE(c["runs"][0]["id"].asString(), uid(50));
    EXPECT_EQ(c["runs"][1]["targetId"].asString(), kOutside);
    EXPECT_EQ(c["runs"][1]["label"], Json());
    // The reminder gets a new id while its other members are carried over.
    EXPECT_NE(c["attrs"]["task"]["reminders"][0]["id"].asString(), uid(60));
    EXPECT_TRUE(c["attrs"]["task"]["reminders"][0]["enabled"].asBool());
  }
}

TEST(ClipboardFragment, PastingIntoAnotherVaultDropsVaultBoundLinks) {
  // `current` points at the one snapshot. Once the snapshots are dropped it would point at
  // nothing, so it is expected to become null, while the URL stays.
  Json attrsOfCard = Json::object({{"url", "https://example.org/"},
                                   {"snapshots", Json::array({Json::object({{"id", uid(70)}})})},
                                   {"current", uid(70)}});
  const std::string kEmbed = uid(30), kBareEmbed = uid(31), kCard = uid(32);
  const Json blocks = blockMap({
      block(kClipA, "paragraph", {},
            Json::array({textRun("see "), referenceRun(uid(50), kClipC, "Custom"),
                         referenceRun(uid(51), kClipC, nullptr)})),
      block(kEmbed, "reference_embed", {}, Json::array(),
            Json::object({{"targetId", kClipA}, {"fallbackLabel", "Embedded note"}})),
      block(kBareEmbed, "reference_embed", {}, Json::array(), Json::object({{"targetId", kOutside}})),
      block(kCard, "web_card", {}, Json::array(), attrsOfCard),
      block(kClipC),
  });
  // This is a cut and the callback below reports no id as taken, so the foreign vault alone is
  // what prevents the ids from being kept.
  const Json fragment = buildClipboardFragment(
      blocks, true, idList({kClipA, kEmbed, kBareEmbed, kCard, kClipC}), kDocument, kOtherVault);
  const auto result = materializeClipboardFragment(
      fragment, [](std::string_view) { return false; }, kVault, countingIds());
  EXPECT_FALSE(result.keptIds);
  // The converted blocks are still blocks of the stored format.
  EXPECT_NO_THROW(contract_schema::validateContract("blockMap", result.blocksById));
  // Blocks are found by root position because their ids have changed. The returned reference
  // points into `result`, which lives until the end of the test.
  auto pasted = [&](int index) -> const Json& {
    return result.blocksById[result.rootBlockIds[index].asString()];
  };

  const Json& runs = pasted(0)["runs"];
  EXPECT_EQ(runs[0], textRun("see "));
  // The reference becomes plain text even though its target C is in the same fragment. Its label
  // supplies the text and its marks survive, but id and target are gone. The next run has a null
  // label, so its fallback text is used.
  EXPECT_EQ(runs[1],
            Json::object({{"kind", "text"}, {"text", "Custom"}, {"marks", Json::object({{"bold", true}})}}));
  EXPECT_EQ(runs[2]["text"].asString(), "Fallback");
  EXPECT_EQ(runs[2]["kind"].asString(), "text");

  // Both embeds turn into paragraphs with empty attributes and one text run. The second has no
  // fallbackLabel, so its run holds an empty text instead of being left out.
  for (const auto& [index, label] : {std::pair{1, "Embedded note"}, std::pair{2, ""}}) {
    const Json& embed = pasted(index);
    EXPECT_EQ(embed["type"].asString(), "paragraph");
    EXPECT_EQ(embed["attrs"], Json::object());
    EXPECT_EQ(embed["runs"], Json::array({textRun(label)}));
  }

  const Json& card = pasted(3);
  EXPECT_EQ(card["attrs"]["url"].asString(), "https://example.org/");
  EXPECT_EQ(card["attrs"]["snapshots"], Json::array());
  EXPECT_TRUE(card["attrs"]["current"].isNull());
}

TEST(ClipboardFragment, ParsedFragmentsRoundTripThroughMaterialization) {
  const Json parsed = parseClipboardFragment(text(sampleFragment()));
  ASSERT_TRUE(parsed.isObject());
  // No id is in use and the vault is the same, so only the copy mode is left to force new ids.
  const auto result = materializeClipboardFragment(
      parsed, [](std::string_view) { return false; }, kVault, countingIds());
  EXPECT_FALSE(result.keptIds);  // a copy never keeps ids
  EXPECT_EQ(result.blocksById.size(), 3u);
  EXPECT_EQ(result.rootBlockIds.size(), 2u);
}
