#include "vardle_storage/cache/binary_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plain_binary_value.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/generators.h"

namespace vardle::binary_value {
namespace {

using namespace std::string_literals;

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

void putU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A complete value around `payload` with a correct length and checksum, so
// that only the payload itself can be at fault.
std::string sealed(std::string_view payload) {
  std::string bytes = "VDBV\x01"s + std::string(8, '\0') + std::string(payload);
  putU32(bytes, 5, static_cast<std::uint32_t>(payload.size()));
  putU32(bytes, 9, payloadChecksum(bytes));
  return bytes;
}

// The FormatError `read` throws, or "(decoded)".
template <class Read>
std::string failureOf(const Read& read) {
  try {
    read();
  } catch (const FormatError& error) {
    return error.what();
  }
  return "(decoded)";
}

std::string decodeFailure(std::string_view bytes) {
  return failureOf([bytes] { decodeBinaryValue(bytes); });
}

// Structural equality ignores member order and NaN; the encoding of the
// decoded value matching byte for byte also pins order, kinds and bits.
void expectRoundTrip(const Json& value) {
  std::string bytes = encodeBinaryValue(value);
  Json decoded = decodeBinaryValue(bytes);
  EXPECT_EQ(encodeBinaryValue(decoded), bytes);
}

TEST(BinaryValueGolden, SmallMapIsTwentyOneBytes) {
  std::string bytes = encodeBinaryValue(Json::object({{"a", 1}}));
  EXPECT_EQ(hex(bytes), "56 44 42 56 01 08 00 00 00 f7 b5 55 34 01 01 61 07 01 00 03 02");
  EXPECT_EQ(decodeBinaryValue(bytes), Json::object({{"a", 1}}));
}

TEST(BinaryValueGolden, EmptyMapChecksumsItsThreeBytesSingly) {
  std::string bytes = encodeBinaryValue(Json::object());
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(hex(bytes.substr(0, 9)), "56 44 42 56 01 03 00 00 00");
  EXPECT_EQ(hex(bytes.substr(13)), "00 07 00");
  std::uint32_t hash = 0x811c9dc5u;
  for (char c : bytes.substr(13))
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x01000193u;
  std::string expected(4, '\0');
  putU32(expected, 0, hash);
  EXPECT_EQ(bytes.substr(9, 4), expected);
}

// Any split of the bytes into pieces, empty ones among them, gives the
// checksum of the bytes whole.
TEST(BinaryValueChecksum, PiecesGiveTheChecksumOfTheBytesJoined) {
  std::string bytes;
  for (int i = 0; i < 23; ++i)
    bytes.push_back(static_cast<char>(i * 37 + 11));
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::string_view whole = std::string_view(bytes).substr(0, length);
    for (std::size_t first = 0; first <= length; ++first)
      for (std::size_t second = first; second <= length; ++second) {
        PieceChecksum checksum;
        checksum.add(whole.substr(0, first));
        checksum.add(whole.substr(first, second - first));
        checksum.add({});
        checksum.add(whole.substr(second));
        EXPECT_EQ(checksum.value(), checksumOf(whole)) << length << " split at " << first << ", " << second;
      }
  }
}

TEST(BinaryValueGolden, IntegersUseZigZagVarints) {
  struct Case {
    std::int64_t value;
    const char* body;
  };
  const Case cases[] = {{0, "03 00"},
                        {-1, "03 01"},
                        {1, "03 02"},
                        {-2, "03 03"},
                        {63, "03 7e"},
                        {-64, "03 7f"},
                        {64, "03 80 01"},
                        {std::numeric_limits<std::int64_t>::max(), "03 fe ff ff ff ff ff ff ff ff 01"},
                        {std::numeric_limits<std::int64_t>::min(), "03 ff ff ff ff ff ff ff ff ff 01"}};
  for (const Case& c : cases) {
    std::string bytes = encodeBinaryValue(Json(static_cast<long long>(c.value)));
    EXPECT_EQ(hex(bytes.substr(14)), c.body) << c.value;
    Json decoded = decodeBinaryValue(bytes);
    ASSERT_TRUE(decoded.isInt()) << c.value;
    EXPECT_EQ(decoded.asInt(), c.value);
  }
}

TEST(BinaryValueGolden, NumberKindsAndBitsSurvive) {
  Json integer = decodeBinaryValue(encodeBinaryValue(Json(1)));
  Json number = decodeBinaryValue(encodeBinaryValue(Json(1.0)));
  EXPECT_TRUE(integer.isInt());
  EXPECT_TRUE(number.isDouble());
  for (double value : {std::nan(""), -std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), -0.0, 5e-324, 0.1}) {
    Json decoded = decodeBinaryValue(encodeBinaryValue(Json(value)));
    ASSERT_TRUE(decoded.isDouble());
    double back = decoded.asDouble();
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << value;
  }
}

TEST(BinaryValueGolden, RepeatedStringsAreStoredAndDecodedOnce) {
  JsonArray maps;
  for (int i = 0; i < 1000; ++i)
    maps.push_back(Json::object({{"key", "shared value"}, {"n", i}}));
  std::string bytes = encodeBinaryValue(Json(std::move(maps)));
  EXPECT_EQ(static_cast<unsigned char>(bytes[13]), 3u);  // "key", "shared value", "n"
  Json decoded = decodeBinaryValue(bytes);
  ASSERT_EQ(decoded.size(), 1000u);
  const void* first = decoded[0]["key"].identity();
  for (const Json& map : decoded.asArray())
    EXPECT_EQ(map["key"].identity(), first);
}

TEST(BinaryValueGolden, MapsKeepInsertionOrderAndRepeatedKeysKeepTheLaterValue) {
  Json map = decodeBinaryValue(encodeBinaryValue(Json::object({{"z", 1}, {"a", 2}, {"m", 3}})));
  EXPECT_EQ(map.dump(), R"({"z":1,"a":2,"m":3})");
  // strings "k", "x"; map of three entries: k=1, x=2, k=3
  Json repeated = decodeBinaryValue(sealed("\x02\x01k\x01x\x07\x03\x00\x03\x02\x01\x03\x04\x00\x03\x06"s));
  EXPECT_EQ(repeated.dump(), R"({"k":3,"x":2})");
}

TEST(BinaryValueGolden, TextKeepsNonAsciiAndLoneSurrogates) {
  std::string loneSurrogate = "cut \xed\xa0\xbd here";
  Json value = Json::array({"Grüße ✓ 😀", Json(loneSurrogate), ""});
  Json decoded = decodeBinaryValue(encodeBinaryValue(value));
  EXPECT_EQ(decoded, value);
}

Json nested(std::size_t depth) {
  Json value = Json::array();
  for (std::size_t i = 1; i < depth; ++i)
    value = Json::array({value});
  return value;
}

TEST(BinaryValueDepth, NestingIsBoundedBothWays) {
  expectRoundTrip(nested(kMaxNestingDepth));
  EXPECT_THROW(encodeBinaryValue(nested(kMaxNestingDepth + 1)), ArgumentError);
  std::string tooDeep = "\x00"s;
  for (std::size_t i = 0; i < kMaxNestingDepth; ++i)
    tooDeep += "\x06\x01"s;
  tooDeep += "\x06\x00"s;
  EXPECT_EQ(decodeFailure(sealed(tooDeep)), "Binary cache value nested too deeply");
  // Far deeper than any stack could take by recursion.
  std::string hostile = "\x01\x01k"s;
  for (int i = 0; i < 200'000; ++i)
    hostile += "\x07\x01\x00"s;
  EXPECT_EQ(decodeFailure(sealed(hostile)), "Binary cache value nested too deeply");
}

// Random values with every kind, shared and non-ASCII strings, deep enough
// to exercise the nesting.
Json randomValue(testkit::Rng& rng, int depth) {
  static const char* const words[] = {"id", "kind", "Überschrift", "😀", "", "a\"b", "\xed\xb0\x80"};
  switch (rng.below(depth > 5 ? 6 : 8)) {
    case 0:
      return Json();
    case 1:
      return Json(rng.chance(50));
    case 2:
      return Json(static_cast<long long>(rng.next()));
    case 3:
      return Json(std::bit_cast<double>(rng.next()));
    case 4:
      return Json(words[rng.below(std::size(words))]);
    case 5:
      return Json(rng.uuid());
    case 6: {
      JsonArray items;
      for (std::uint64_t i = rng.below(6); i > 0; --i)
        items.push_back(randomValue(rng, depth + 1));
      return Json(std::move(items));
    }
    default: {
      JsonObject members;
      for (std::uint64_t i = rng.below(6); i > 0; --i)
        members.set(rng.chance(50) ? std::string(words[rng.below(std::size(words))]) : rng.uuid(),
                    randomValue(rng, depth + 1));
      return Json(std::move(members));
    }
  }
}

TEST(BinaryValueRoundTrip, GeneratedVaultValues) {
  for (std::string_view kind : testkit::aggregateKinds()) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      Json value = testkit::aggregate(kind, seed);
      Json decoded = decodeBinaryValue(encodeBinaryValue(value));
      EXPECT_EQ(decoded, value) << kind << " " << seed;
      EXPECT_EQ(decoded.dump(), value.dump()) << kind << " " << seed;
    }
  }
  Json large = testkit::documentState(600, 7);  // large enough to index its block map
  EXPECT_EQ(decodeBinaryValue(encodeBinaryValue(large)).dump(), large.dump());
  Json record = testkit::transaction(11, 4);
  EXPECT_EQ(decodeBinaryValue(encodeBinaryValue(record)).dump(), record.dump());
}

TEST(BinaryValueRoundTrip, RandomValuesWithBothNumberKinds) {
  testkit::Rng rng(20261216);
  for (int i = 0; i < 300; ++i)
    expectRoundTrip(randomValue(rng, 0));
}

TEST(BinaryValueDamage, EveryTruncationFails) {
  std::string bytes = encodeBinaryValue(Json::object({{"list", Json::array({1, 2.5, "x", nullptr, true})}}));
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    std::string cut = bytes.substr(0, length);
    EXPECT_EQ(decodeFailure(cut), length < 13 ? "Not a binary cache value" : "Truncated binary cache value")
        << length;
    // With the header made to match, the cut payload itself must be caught.
    if (length >= 13) {
      EXPECT_NE(decodeFailure(sealed(cut.substr(13))), "(decoded)") << length;
    }
  }
}

TEST(BinaryValueDamage, EveryChangedPayloadByteFailsTheChecksum) {
  std::string bytes = encodeBinaryValue(Json::object({{"a", Json::array({1, "bc", 2.0})}}));
  for (std::size_t at = 13; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    EXPECT_EQ(decodeFailure(changed), "Damaged binary cache value") << at;
  }
}

TEST(BinaryValueDamage, TableOfBadInputs) {
  std::string valid = encodeBinaryValue(Json::object({{"a", 1}}));
  std::string appended = valid + "\x00"s;
  std::string badVersion = valid;
  badVersion[4] = 2;
  std::string badMagic = valid;
  badMagic[0] = 'X';
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty", "", "Not a binary cache value"},
      {"wrong magic", badMagic, "Not a binary cache value"},
      {"version 2", badVersion, "Unsupported binary cache version"},
      {"appended byte", appended, "Truncated binary cache value"},
      {"header only", sealed(""), "Damaged binary cache value"},
      {"tag 8", sealed("\x00\x08"s), "Unknown value in binary cache"},
      {"tag 255", sealed("\x00\xff"s), "Unknown value in binary cache"},
      {"trailing byte", sealed("\x00\x00\x00"s), "Trailing bytes in binary cache value"},
      {"string index out of range", sealed("\x01\x01z\x05\x01"s), "Damaged binary cache value"},
      {"map key out of range", sealed("\x00\x07\x01\x00\x00"s), "Damaged binary cache value"},
      {"string longer than the input",
       sealed("\x01\x7f"
              "abc\x00"s),
       "Damaged binary cache value"},
      {"huge string count", sealed("\xff\xff\xff\xff\x0f\x00"s), "Damaged binary cache value"},
      {"huge list count", sealed("\x00\x06\xff\xff\xff\xff\xff\xff\xff\xff\x7f"s),
       "Damaged binary cache value"},
      {"huge map count", sealed("\x00\x07\xff\xff\xff\xff\x0f\x00\x00"s), "Damaged binary cache value"},
      {"map count one over", sealed("\x01\x01k\x07\x02\x00\x00"s), "Damaged binary cache value"},
      {"cut binary64", sealed("\x00\x04\x00\x00\x00"s), "Damaged binary cache value"},
      {"ten-byte varint", sealed("\x00\x03\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s), "(decoded)"},
      {"eleven-byte varint", sealed("\x00\x03\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81\x01"s), "Bad varint"},
      {"overlong UTF-8", sealed("\x01\x02\xc0\xaf\x05\x00"s), "Malformed UTF-8 in binary cache value"},
      {"cut UTF-8", sealed("\x01\x01\xc3\x05\x00"s), "Malformed UTF-8 in binary cache value"},
      {"above U+10FFFF", sealed("\x01\x04\xf4\x90\x80\x80\x05\x00"s),
       "Malformed UTF-8 in binary cache value"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeFailure(c.bytes), c.message) << c.name;
}

// A view of the bytes (CheckedView) makes the checks of decoding: the same
// bytes fail with the same error, whatever is cut, changed or malformed.
std::string checkedFailure(std::string_view bytes) {
  return failureOf([bytes] { decodeCheckedBinaryValue(bytes); });
}

std::string viewFailure(std::string_view bytes) {
  return failureOf([bytes] { CheckedView view(bytes); });
}

// What a view reads of a value, spelled as the decoded value's parts: kinds
// everywhere, integers and texts, and the members of maps in stored order.
std::string readThroughView(const CheckedView::Node& node) {
  switch (node.kind()) {
    case JsonKind::Int:
      return "i" + std::to_string(node.asInt());
    case JsonKind::String:
      return "s\"" + std::string(node.asString()) + "\"";
    case JsonKind::Object: {
      std::string text = "{";
      node.forEachMember([&](std::string_view key, CheckedView::Node value) {
        text += std::string(key) + ":" + readThroughView(value) + ",";
      });
      return text + "}";
    }
    default:
      return "k" + std::to_string(static_cast<int>(node.kind()));
  }
}

std::string readDecoded(const Json& value) {
  switch (value.kind()) {
    case JsonKind::Int:
      return "i" + std::to_string(value.asInt());
    case JsonKind::String:
      return "s\"" + value.asString() + "\"";
    case JsonKind::Object: {
      std::string text = "{";
      for (const auto& [key, member] : value.asObject())
        text += key + ":" + readDecoded(member) + ",";
      return text + "}";
    }
    default:
      return "k" + std::to_string(static_cast<int>(value.kind()));
  }
}

TEST(BinaryValueView, FailsWhereDecodingFailsWithTheSameError) {
  std::vector<std::pair<std::string, std::string>> inputs;
  const std::string valid = encodeBinaryValue(
      Json::object({{"list", Json::array({1, 2.5, "x", nullptr, true})}, {"m", Json::object({{"k", -7}})}}));
  for (std::size_t length = 0; length <= valid.size(); ++length) {
    inputs.emplace_back("cut at " + std::to_string(length), valid.substr(0, length));
    if (length >= 13)
      inputs.emplace_back("sealed cut at " + std::to_string(length), sealed(valid.substr(13, length - 13)));
  }
  for (std::size_t at = 0; at < valid.size(); ++at)
    for (const int bit : {0x01, 0x20, 0x80}) {
      std::string changed = valid;
      changed[at] = static_cast<char>(changed[at] ^ bit);
      inputs.emplace_back("byte " + std::to_string(at) + " ^ " + std::to_string(bit), changed);
      if (at >= 13) inputs.emplace_back("sealed byte " + std::to_string(at), sealed(changed.substr(13)));
    }
  std::string tooDeep = "\x00"s;
  for (std::size_t i = 0; i < kMaxNestingDepth; ++i)
    tooDeep += "\x06\x01"s;
  inputs.emplace_back("lists one too deep", sealed(tooDeep + "\x06\x00"s));
  inputs.emplace_back("lists deep enough", sealed(tooDeep.substr(0, tooDeep.size() - 2) + "\x06\x00"s));
  std::string hostile = "\x01\x01k"s;
  for (int i = 0; i < 200'000; ++i)
    hostile += "\x07\x01\x00"s;
  inputs.emplace_back("hostile maps", sealed(hostile));
  const std::pair<const char*, std::string> table[] = {
      {"tag 8", sealed("\x00\x08"s)},
      {"trailing byte", sealed("\x00\x00\x00"s)},
      {"string index out of range", sealed("\x01\x01z\x05\x01"s)},
      {"map key out of range", sealed("\x00\x07\x01\x00\x00"s)},
      {"huge map count", sealed("\x00\x07\xff\xff\xff\xff\x0f\x00\x00"s)},
      {"cut binary64", sealed("\x00\x04\x00\x00\x00"s)},
      {"eleven-byte varint", sealed("\x00\x03\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81\x01"s)},
      {"overlong UTF-8", sealed("\x01\x02\xc0\xaf\x05\x00"s)},
      {"cut UTF-8", sealed("\x01\x01\xc3\x05\x00"s)},
  };
  for (const auto& [name, bytes] : table)
    inputs.emplace_back(name, bytes);
  std::size_t failures = 0;
  for (const auto& [name, bytes] : inputs) {
    const std::string expected = checkedFailure(bytes);
    failures += expected != "(decoded)" ? 1 : 0;
    EXPECT_EQ(viewFailure(bytes), expected) << name;
  }
  EXPECT_GT(failures, inputs.size() / 2) << "most inputs are damaged";
}

TEST(BinaryValueView, ReadsWhatDecodingReads) {
  testkit::Rng rng(20261218);
  for (int i = 0; i < 300; ++i) {
    const std::string bytes = encodeBinaryValue(randomValue(rng, 0));
    const CheckedView view(bytes);
    EXPECT_EQ(readThroughView(view.root()), readDecoded(decodeCheckedBinaryValue(bytes))) << i;
  }
  // Repeated keys are visited each time they are stored; decoding keeps the
  // later value at the first place.
  const std::string repeated = sealed("\x02\x01k\x01v\x07\x02\x00\x03\x02\x00\x05\x01"s);
  const CheckedView view(repeated);
  EXPECT_EQ(readThroughView(view.root()), "{k:i1,k:s\"v\",}");
  EXPECT_EQ(readDecoded(decodeCheckedBinaryValue(repeated)), "{k:s\"v\",}");
}

// A node builds the value that decoding the whole builds at its place: the
// root the whole value, each member of a map its member (compared as their
// encodings, which tell every kind and every binary64 apart), a repeated
// key's later value at its first place, and strings that share nothing with
// the view.
TEST(BinaryValueView, ANodeBuildsWhatDecodingBuildsThere) {
  testkit::Rng rng(20261219);
  for (int i = 0; i < 300; ++i) {
    const std::string bytes = encodeBinaryValue(randomValue(rng, 0));
    const CheckedView view(bytes);
    const Json decoded = decodeCheckedBinaryValue(bytes);
    EXPECT_EQ(encodeBinaryValue(view.root().decode()), encodeBinaryValue(decoded)) << i;
    if (!decoded.isObject()) continue;
    std::size_t members = 0;
    view.root().forEachMember([&](std::string_view key, CheckedView::Node value) {
      EXPECT_EQ(encodeBinaryValue(value.decode()), encodeBinaryValue(decoded[key])) << i << " " << key;
      ++members;
    });
    EXPECT_EQ(members, decoded.size()) << i;
  }
  const std::string repeated = sealed("\x02\x01k\x01v\x07\x02\x00\x03\x02\x00\x05\x01"s);
  const CheckedView view(repeated);
  EXPECT_EQ(readDecoded(view.root().decode()), "{k:s\"v\",}");

  Json kept;
  {
    auto bytes = std::make_unique<std::string>(encodeBinaryValue(Json::array({"a text of its own", 2})));
    const auto owner = std::make_unique<CheckedView>(*bytes);
    kept = owner->root().decode();
    bytes->assign(bytes->size(), '\0');
  }
  EXPECT_EQ(kept, Json::array({"a text of its own", 2})) << "the value outlives the view and its bytes";
}

// Finding a key in a map through the view gives the member decoding keeps
// (the last one stored under it, the last member of the map included); a key
// not stored, or a node that is no map, gives none.
TEST(BinaryValueView, FindGivesTheMemberDecodingKeeps) {
  testkit::Rng rng(20261221);
  const auto expectFindsAsDecoded = [](const std::string& bytes, const std::string& what) {
    const CheckedView view(bytes);
    const Json decoded = decodeCheckedBinaryValue(bytes);
    EXPECT_FALSE(view.root().find("a key never stored")) << what;
    if (!decoded.isObject()) {
      EXPECT_FALSE(view.root().find("k")) << what;
      return;
    }
    view.root().forEachMember([&](std::string_view key, CheckedView::Node) {
      const std::optional<CheckedView::Node> found = view.root().find(key);
      ASSERT_TRUE(found) << what << " " << key;
      EXPECT_EQ(encodeBinaryValue(found->decode()), encodeBinaryValue(decoded[key])) << what << " " << key;
    });
  };
  for (int i = 0; i < 300; ++i)
    expectFindsAsDecoded(encodeBinaryValue(randomValue(rng, 0)), std::to_string(i));
  // Maps that store keys twice, in every place.
  for (int i = 0; i < 200; ++i) {
    std::vector<std::pair<std::string, Json>> members;
    const int count = 1 + static_cast<int>(rng.below(6));
    for (int m = 0; m < count; ++m)
      members.emplace_back(std::string(1, static_cast<char>('a' + rng.below(3))), randomValue(rng, 2));
    Composer composer;
    composer.beginMap(members.size());
    for (const auto& [key, value] : members) {
      composer.key(key);
      composer.value(value);
    }
    composer.end();
    expectFindsAsDecoded(composer.finish(), "repeated " + std::to_string(i));
  }
}

// A list's items through the view are the decoded list's items, and a list
// has no members.
TEST(BinaryValueView, ItemsOfAListAreTheDecodedItems) {
  const std::string bytes = encodeBinaryValue(Json::array({1, "two", Json::array({3}), nullptr, 2.5}));
  const CheckedView view(bytes);
  const Json decoded = decodeCheckedBinaryValue(bytes);
  std::size_t index = 0;
  view.root().forEachItem([&](CheckedView::Node item) {
    EXPECT_EQ(encodeBinaryValue(item.decode()), encodeBinaryValue(decoded[index])) << index;
    ++index;
  });
  EXPECT_EQ(index, decoded.size());
  std::size_t members = 0;
  view.root().forEachMember([&](std::string_view, CheckedView::Node) { ++members; });
  EXPECT_EQ(members, 0u);
}

// A value composed of trees, texts, integers and nodes of other encoded
// values (among them a map that repeats a key, inside a list) is encoded as
// the same value made of trees alone; a node composed alone is encoded as it
// was.
TEST(BinaryValueComposer, PartsFromViewsEncodeAsTheWholeTree) {
  testkit::Rng rng(20261220);
  // strings "k", "x"; a list holding a map of three entries: k=1, x=2, k=3
  const std::string repeated = sealed("\x02\x01k\x01x\x06\x01\x07\x03\x00\x03\x02\x01\x03\x04\x00\x03\x06"s);
  const CheckedView repeatedView(repeated);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> encoded;
    for (int i = 0; i < 4; ++i)
      encoded.push_back(encodeBinaryValue(randomValue(rng, 0)));
    std::vector<std::unique_ptr<CheckedView>> views;
    for (const std::string& bytes : encoded)
      views.push_back(std::make_unique<CheckedView>(bytes));
    const Json tree = randomValue(rng, 0);

    // Texts handed to a composer must outlive its finish.
    const std::vector<std::string> keys{"v0", "v1", "v2", "v3"};
    Composer composer;
    JsonObject model;
    composer.beginMap(views.size() + 4);
    for (std::size_t i = 0; i < views.size(); ++i) {
      composer.key(keys[i]);
      composer.value(views[i]->root());
      model.set(keys[i], decodeCheckedBinaryValue(encoded[i]));
    }
    composer.key("tree");
    composer.value(tree);
    model.set("tree", tree);
    composer.key("text");
    composer.text("a text");
    model.set("text", Json("a text"));
    composer.key("number");
    composer.integer(-5);
    model.set("number", Json(-5));
    composer.key("repeated");
    composer.value(repeatedView.root());
    model.set("repeated", decodeCheckedBinaryValue(repeated));
    composer.end();
    EXPECT_EQ(hex(composer.finish()), hex(encodeBinaryValue(Json(std::move(model)))));

    Composer alone;
    alone.value(views[0]->root());
    EXPECT_EQ(alone.finish(), encoded[0]);
  }
}

// Composes `value` from copies of its texts that are overwritten and let go
// of as soon as the composer has been handed them.
void composeFromCopies(Composer& composer, const Json& value) {
  const auto handOver = [](std::string_view text, const auto& give) {
    auto copy = std::make_unique<std::string>(text);
    give(std::string_view(*copy));
    copy->assign(copy->size(), '#');
  };
  switch (value.kind()) {
    case JsonKind::String:
      handOver(value.asString(), [&](std::string_view text) { composer.text(text); });
      return;
    case JsonKind::Array:
      composer.beginList(value.asArray().size());
      for (const Json& item : value.asArray())
        composeFromCopies(composer, item);
      composer.end();
      return;
    case JsonKind::Object:
      composer.beginMap(value.asObject().size());
      for (const auto& [name, member] : value.asObject()) {
        handOver(name, [&](std::string_view text) { composer.key(text); });
        composeFromCopies(composer, member);
      }
      composer.end();
      return;
    default:
      composer.value(value);
      return;
  }
}

// Values of many distinct and repeated texts, composed piece by piece from
// texts let go of right after each call, with room asked for that is none,
// too little, about right or far too much, give the bytes the layout
// written plainly gives; so does encoding them whole.
TEST(BinaryValueComposer, TextsLetGoOfAfterEachCallGiveThePlainLayout) {
  testkit::Rng rng(20261221);
  std::vector<Json> values{Json(JsonObject()), Json("only"), Json(JsonArray())};
  for (int i = 0; i < 40; ++i)
    values.push_back(randomValue(rng, 0));
  for (const std::size_t count : {100u, 5000u}) {
    JsonObject many;
    for (std::size_t n = 0; n < count; ++n)
      many.set("/revisions/loose/r/t" + std::to_string(n) + ".json",
               Json::object({{"size", Json(static_cast<long long>(n))},
                             {"hashes", Json(n % 7 == 0 ? std::string("shared") : rng.uuid())},
                             {"transactions", Json::array({Json("t" + std::to_string(n % 1000))})}}));
    values.emplace_back(std::move(many));
  }
  struct Room {
    const char* name;
    std::optional<std::pair<std::size_t, std::size_t>> asked;
  };
  for (std::size_t index = 0; index < values.size(); ++index) {
    const Json& value = values[index];
    SCOPED_TRACE(index);
    const std::string plain = storage_test::PlainBinaryValue::of(value);
    EXPECT_EQ(hex(encodeBinaryValue(value)), hex(plain));
    const std::vector<Room> rooms{
        {"none", std::nullopt},
        {"too little", std::pair<std::size_t, std::size_t>{1, 1}},
        {"about right", std::pair<std::size_t, std::size_t>{plain.size() / 40, plain.size()}},
        {"far too much", std::pair<std::size_t, std::size_t>{plain.size(), plain.size() * 8}}};
    for (const Room& room : rooms) {
      SCOPED_TRACE(room.name);
      Composer composer;
      if (room.asked) composer.reserve(room.asked->first, room.asked->second);
      composeFromCopies(composer, value);
      const std::string composed = composer.finish();
      ASSERT_EQ(composed.size(), plain.size());
      EXPECT_TRUE(composed == plain) << hex(composed.substr(0, 64));
    }
  }
}

// A composer that keeps its texts where they lie lays out the bytes that
// composing them into one buffer gives, for values of no text, one text,
// many distinct and repeated texts, long and non-ASCII ones and parts taken
// from views (a map with a repeated key among them); the pieces it hands
// out join to those bytes, any number of times, and none but a long text
// or the tree is larger than a piece may be.
TEST(BinaryValueComposer, TextsKeptWhereTheyLieLayOutTheComposedBytes) {
  testkit::Rng rng(20261222);
  // strings "k", "x"; a list holding a map of three entries: k=1, x=2, k=3
  const std::string repeated = sealed("\x02\x01k\x01x\x06\x01\x07\x03\x00\x03\x02\x01\x03\x04\x00\x03\x06"s);
  const CheckedView repeatedView(repeated);
  std::vector<Json> values{
      Json(JsonObject()), Json("only"), Json(JsonArray()),
      Json(std::string(Composer::LaidOut::kPieceBytes * 2 + 3, 'L')),
      Json::array({Json("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), Json("\xed\xa0\x80")})};
  for (int i = 0; i < 20; ++i)
    values.push_back(randomValue(rng, 0));
  JsonObject many;
  for (std::size_t n = 0; n < 20000; ++n)
    many.set("/revisions/loose/r/\xc3\xa9" + std::to_string(n) + std::string(n % 50, 'k') + ".json",
             Json::object({{"size", Json(static_cast<long long>(n))},
                           {"hashes", Json(n % 7 == 0 ? std::string("shared") : rng.uuid())},
                           {"transactions", Json::array({Json("t" + std::to_string(n % 1000))})}}));
  many.set("/long", Json(std::string(Composer::LaidOut::kPieceBytes - 1, 'm')));
  values.emplace_back(std::move(many));
  for (std::size_t index = 0; index < values.size(); ++index) {
    SCOPED_TRACE(index);
    for (const bool withView : {false, true}) {
      SCOPED_TRACE(withView ? "with a view" : "a tree");
      Composer plain;
      Composer laidOut{Composer::TextsWhereTheyLie{}};
      for (Composer* composer : {&plain, &laidOut}) {
        composer->beginMap(withView ? 2 : 1);
        composer->key("value");
        composer->value(values[index]);
        if (withView) {
          composer->key("repeated");
          composer->value(repeatedView.root());
        }
        composer->end();
      }
      const std::string expected = plain.finish();
      const Composer::LaidOut laid = laidOut.finishLaidOut();
      EXPECT_EQ(laid.size(), expected.size());
      EXPECT_TRUE(laid.joined() == expected);
      for (int time = 0; time < 2; ++time) {
        std::string pieces;
        laid.emit([&](std::string_view piece) {
          const bool bounded = piece.size() <= Composer::LaidOut::kPieceBytes + 10;
          const bool longText =
              !piece.empty() && piece.find_first_not_of(piece.front()) == std::string_view::npos;
          const bool tree = pieces.size() + piece.size() == expected.size();
          EXPECT_TRUE(bounded || longText || tree) << "a piece of " << piece.size() << " bytes";
          pieces.append(piece);
        });
        EXPECT_TRUE(pieces == expected) << "asked " << time + 1 << " times";
      }
    }
  }
}

}  // namespace
}  // namespace vardle::binary_value
