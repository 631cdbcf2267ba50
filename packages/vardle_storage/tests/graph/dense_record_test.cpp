#include "graph/dense_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/cache/binary_value.h"

namespace vardle {
namespace {

// The same value in every respect the dense form must keep: kinds (an
// integer is not the binary64 number of the same value), a binary64
// number's bits (-0.0 is not 0.0), texts byte for byte, and member order.
// Returns where the two first differ, or an empty text.
std::string firstDenseDifference(const Json& actual, const Json& expected, const std::string& at = "$") {
  if (actual.kind() != expected.kind()) return at + ": kind";
  switch (expected.kind()) {
    case JsonKind::Null:
      return {};
    case JsonKind::Bool:
      return actual.asBool() == expected.asBool() ? std::string() : at + ": bool";
    case JsonKind::Int:
      return actual.asInt() == expected.asInt() ? std::string() : at + ": integer";
    case JsonKind::Double:
      return std::bit_cast<std::uint64_t>(actual.asDouble()) ==
                     std::bit_cast<std::uint64_t>(expected.asDouble())
                 ? std::string()
                 : at + ": number bits";
    case JsonKind::String:
      return actual.asString() == expected.asString() ? std::string() : at + ": text";
    case JsonKind::Array: {
      if (actual.size() != expected.size()) return at + ": length";
      for (std::size_t i = 0; i < expected.size(); ++i) {
        std::string difference =
            firstDenseDifference(actual[i], expected[i], at + "[" + std::to_string(i) + "]");
        if (!difference.empty()) return difference;
      }
      return {};
    }
    case JsonKind::Object: {
      if (actual.size() != expected.size()) return at + ": member count";
      auto other = actual.asObject().begin();
      for (const auto& [key, value] : expected.asObject()) {
        if (other->first != key) return at + ": key " + key + " in place of " + other->first;
        std::string difference = firstDenseDifference(other->second, value, at + "." + key);
        if (!difference.empty()) return difference;
        ++other;
      }
      return {};
    }
  }
  return {};
}

// Random values whose texts lean towards the shapes the dense form writes
// apart: exact 64-digit lowercase hashes and 8-4-4-4-12 identifiers beside
// near misses (uppercase, one digit more or less, a non-hexadecimal letter,
// a hyphen moved), built-in keys and values beside keys no table holds,
// texts around the short-text and varint limits, and repeats.
class DenseValues {
 public:
  explicit DenseValues(unsigned seed) : random_(seed) {}

  Json value(int depth) {
    const int choice = pick(depth > 5 ? 10 : 13);
    switch (choice) {
      case 0:
        return Json();
      case 1:
        return Json(pick(2) == 0);
      case 2:
        return Json(static_cast<long long>(integer()));
      case 3:
        return Json(number());
      case 4:
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
        return Json(text());
      case 10:
      case 11: {
        JsonArray items;
        const int count = pick(5) == 0 ? 16 + pick(20) : pick(5);
        for (int i = 0; i < count; ++i)
          items.push_back(value(depth + 1));
        return Json(std::move(items));
      }
      default: {
        JsonObject members;
        const int count = pick(5) == 0 ? 28 + pick(40) : pick(6);
        for (int i = 0; i < count; ++i)
          members.set(text(), value(depth + 1));
        return Json(std::move(members));
      }
    }
  }

  std::string text() {
    static const char* const kFixed[] = {
        "",          "kind", "revisionHash", "document_delta", "snapshot", "vardle/transaction",
        "none",      "Kind", "kind ",        "notAKnownKey",   "é",        "\xED\xA0\x80",
        "a\"b\\c\n", "ab",   "abc"};
    switch (pick(12)) {
      case 0:
        return kFixed[pick(static_cast<int>(std::size(kFixed)))];
      case 1:
        return hex(64);
      case 2:
        return hashNearMiss();
      case 3:
        return identifier();
      case 4:
        return identifierNearMiss();
      case 5:
      case 6:
        if (!seen_.empty()) return seen_[pick(static_cast<int>(seen_.size()))];
        [[fallthrough]];
      default: {
        static const int kLengths[] = {0, 1, 2, 3, 30, 31, 32, 33, 127, 128, 129, 300};
        std::string made;
        const int length = kLengths[pick(static_cast<int>(std::size(kLengths)))];
        for (int i = 0; i < length; ++i)
          made.push_back(static_cast<char>('a' + pick(26)));
        seen_.push_back(made);
        return made;
      }
    }
  }

 private:
  int pick(int bound) { return static_cast<int>(random_() % static_cast<unsigned>(bound)); }

  std::string hex(std::size_t length, bool upper = false) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string made;
    for (std::size_t i = 0; i < length; ++i)
      made.push_back(digits[pick(16)]);
    seen_.push_back(made);
    return made;
  }

  std::string hashNearMiss() {
    switch (pick(5)) {
      case 0:
        return hex(64, true);
      case 1:
        return hex(63);
      case 2:
        return hex(65);
      case 3: {
        std::string made = hex(64);
        made[static_cast<std::size_t>(pick(64))] = "gzG-"[pick(4)];
        return made;
      }
      default: {
        std::string made = hex(64);
        made[static_cast<std::size_t>(pick(64))] = 'A';
        return made;
      }
    }
  }

  std::string identifier() {
    std::string made = hex(8) + "-" + hex(4) + "-" + hex(4) + "-" + hex(4) + "-" + hex(12);
    seen_.push_back(made);
    return made;
  }

  std::string identifierNearMiss() {
    std::string made = identifier();
    switch (pick(4)) {
      case 0:
        made[static_cast<std::size_t>(pick(8))] = 'F';
        return made;
      case 1:
        std::swap(made[8], made[9]);
        return made;
      case 2:
        return made + "0";
      default:
        return made.substr(1);
    }
  }

  std::int64_t integer() {
    static const std::int64_t kEdges[] = {0,
                                          1,
                                          31,
                                          32,
                                          -1,
                                          127,
                                          128,
                                          -64,
                                          -65,
                                          std::numeric_limits<std::int64_t>::max(),
                                          std::numeric_limits<std::int64_t>::min()};
    if (pick(2) == 0) return kEdges[pick(static_cast<int>(std::size(kEdges)))];
    return static_cast<std::int64_t>(random_()) - static_cast<std::int64_t>(random_() >> 1);
  }

  double number() {
    static const double kEdges[] = {0.0,
                                    -0.0,
                                    1.0,
                                    31.0,
                                    -1.5,
                                    1e300,
                                    5e-324,
                                    std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::lowest()};
    if (pick(2) == 0) return kEdges[pick(static_cast<int>(std::size(kEdges)))];
    return std::bit_cast<double>((static_cast<std::uint64_t>(random_()) << 32 | random_()) &
                                 ~(std::uint64_t{0x7ff} << 52)) *
           1e10;
  }

  std::mt19937 random_;
  std::vector<std::string> seen_;
};

Json nestedArrays(std::size_t depth) {
  Json value(7);
  for (std::size_t i = 0; i < depth; ++i)
    value = Json::array({value});
  return value;
}

// Random trees come back from the dense form exactly, as they come back
// from the binary cache form; the dense bytes never outgrow the binary ones
// by more than their header.
TEST(DenseRecord, RandomValuesComeBackExactlyAsFromTheBinaryForm) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    DenseValues values(seed);
    const Json value = values.value(0);
    const std::string bytes = dense_record::encode(value);
    const Json decoded = dense_record::decode(bytes);
    ASSERT_EQ(firstDenseDifference(decoded, value), "") << "seed " << seed;
    const Json fromBinary = binary_value::decodeBinaryValue(binary_value::encodeBinaryValue(value));
    ASSERT_EQ(firstDenseDifference(decoded, fromBinary), "") << "seed " << seed;
    EXPECT_EQ(dense_record::encode(decoded), bytes) << "seed " << seed;
  }
}

// Members an outline of the random values leaves out: at even depths keys
// of odd length, at odd depths "kind" and every 64-digit key, so that left-
// out parts hold texts that kept parts name again by number.
bool leftOutOfRandomValues(std::string_view key, std::size_t depth) {
  return depth % 2 == 0 ? key.size() % 2 == 1 : key == "kind" || key.size() == 64;
}

// The model of an outline: the value with every member that the rule names
// removed unless its value is null, the map's depth counted from the root.
Json withoutLeftOut(const Json& value, std::size_t depth) {
  if (value.isArray()) {
    JsonArray items;
    for (const Json& item : value.asArray())
      items.push_back(withoutLeftOut(item, depth + 1));
    return Json(std::move(items));
  }
  if (!value.isObject()) return value;
  JsonObject members;
  for (const auto& [key, member] : value.asObject())
    if (member.isNull() || !leftOutOfRandomValues(key, depth))
      members.set(key, withoutLeftOut(member, depth + 1));
  return Json(std::move(members));
}

// An outline of a random value is the value without the members left out,
// against the model above; texts numbered in the left-out parts and named
// again in kept ones come back whole.
TEST(DenseRecord, AnOutlineIsTheValueWithoutTheMembersLeftOut) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    DenseValues values(seed);
    const Json value = values.value(0);
    const std::string bytes = dense_record::encode(value);
    ASSERT_EQ(firstDenseDifference(dense_record::decodeOutline(bytes, leftOutOfRandomValues),
                                   withoutLeftOut(value, 0)),
              "")
        << "seed " << seed;
  }
  // A hash met first in a part left out, then named again by number.
  const std::string hash(64, 'a');
  const Json value = Json::object({{"kinda", Json::array({Json(hash)})}, {"kept", Json(hash)}});
  EXPECT_EQ(dense_record::decodeOutline(dense_record::encode(value), leftOutOfRandomValues),
            Json::object({{"kept", Json(hash)}}));
}

// Every text alone and as a key, so that each shape meets every form.
TEST(DenseRecord, EveryTextShapeComesBackAsValueAndKey) {
  DenseValues values(7);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = values.text();
    const Json value = Json::object({{text, Json(text)}, {"k", Json::array({Json(text), Json(text)})}});
    const Json decoded = dense_record::decode(dense_record::encode(value));
    ASSERT_EQ(firstDenseDifference(decoded, value), "") << "text '" << text << "'";
  }
}

// Hashes and identifiers take their packed size, their near misses do not.
TEST(DenseRecord, OnlyExactLowercaseHashesAndIdentifiersArePacked) {
  const std::string hash(64, 'a');
  const std::string id = "0123abcd-4567-89ef-0123-456789abcdef";
  const struct {
    std::string text;
    std::size_t size;
  } cases[] = {
      {hash, 33},
      {id, 17},
      {std::string(64, 'A'), 2 + 64},
      {std::string(63, 'a'), 1 + 1 + 63},
      {std::string(65, 'a'), 1 + 1 + 65},
      {std::string(63, 'a') + "g", 1 + 1 + 64},
      {"0123ABCD-4567-89ef-0123-456789abcdef", 1 + 1 + 36},
      {"0123abcd_4567-89ef-0123-456789abcdef", 1 + 1 + 36},
      {"0123abcd-4567-89ef-0123-456789abcde", 1 + 1 + 35},
  };
  for (const auto& c : cases) {
    const std::string bytes = dense_record::encode(Json(c.text));
    EXPECT_EQ(bytes.size(), c.size) << c.text;
    EXPECT_EQ(dense_record::decode(bytes).asString(), c.text);
  }
}

// The nesting limit is the binary cache form's: the same depth encodes and
// the next one is refused with the same error.
TEST(DenseRecord, RefusesNestingWhereTheBinaryFormDoes) {
  for (const std::size_t depth : {binary_value::kMaxNestingDepth - 1, binary_value::kMaxNestingDepth,
                                  binary_value::kMaxNestingDepth + 1}) {
    const Json value = nestedArrays(depth);
    bool binaryRefused = false;
    try {
      binary_value::encodeBinaryValue(value);
    } catch (const ArgumentError&) {
      binaryRefused = true;
    }
    if (binaryRefused) {
      EXPECT_THROW(dense_record::encode(value), ArgumentError) << depth;
      continue;
    }
    EXPECT_EQ(firstDenseDifference(dense_record::decode(dense_record::encode(value)), value), "") << depth;
  }
}

// Bytes cut short or changed fail with the dense form's error or decode to
// some value, and never read outside the bytes (the sanitizers watch).
TEST(DenseRecord, DamagedBytesFailCleanly) {
  DenseValues values(11);
  for (int round = 0; round < 12; ++round) {
    // Small values: every cut and every changed byte is decoded.
    std::string bytes = dense_record::encode(values.value(0));
    while (bytes.size() > 1500)
      bytes = dense_record::encode(values.value(0));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      try {
        dense_record::decode(std::string_view(bytes).substr(0, cut));
        ADD_FAILURE() << "a cut value decoded at " << cut;
      } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "Damaged in-memory record");
      }
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ 0x5a);
      try {
        dense_record::decode(changed);
      } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "Damaged in-memory record");
      }
      // An outline checks the parts it leaves out as decoding does.
      try {
        dense_record::decodeOutline(changed, leftOutOfRandomValues);
      } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "Damaged in-memory record");
      }
    }
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_THROW(dense_record::decodeOutline(std::string_view(bytes).substr(0, cut), leftOutOfRandomValues),
                   FormatError)
          << cut;
  }
}

// Transactions as a lean shard holds them, most shaped as freshly read, some
// bent where an outline must tell them apart: a member missing or of
// another kind, features not empty, revisions that are not maps, payloads
// of every kind with spills to one path, to another or of another kind,
// parents naming earlier revisions of the same record, and random members
// beside them.
class RecordShapes {
 public:
  explicit RecordShapes(unsigned seed) : random_(seed), noise_(seed * 7919u) {}

  Json transaction() {
    JsonObject tx;
    const auto bent = [this] { return pick(12) == 0; };
    if (pick(3) == 0) tx.set(noise_.text(), noise_.value(1));
    tx.set("formatId", Json("vardle/transaction"));
    if (!bent()) tx.set("transactionId", bent() ? noise_.value(1) : Json(identifier()));
    if (!bent()) tx.set("transactionHash", bent() ? Json(7) : Json(hash()));
    if (!bent())
      tx.set("requiredFeatures", bent() ? Json::array({Json("x")}) : bent() ? Json() : Json(JsonArray()));
    tx.set("operation", Json::object({{"kind", Json("edit_document")}, {"note", Json(hash())}}));
    if (bent()) {
      tx.set("revisions", noise_.value(1));
    } else if (!bent()) {
      JsonArray revisions;
      const int count = pick(6) == 0 ? 20 + pick(10) : pick(4);
      for (int i = 0; i < count; ++i)
        revisions.push_back(bent() ? noise_.value(2) : revision(revisions));
      tx.set("revisions", Json(std::move(revisions)));
    }
    if (pick(3) == 0) tx.set(noise_.text(), noise_.value(1));
    return Json(std::move(tx));
  }

 private:
  int pick(int bound) { return static_cast<int>(random_() % static_cast<unsigned>(bound)); }
  std::string hash() {
    std::string made;
    for (int i = 0; i < 64; ++i)
      made.push_back("0123456789abcdef"[pick(16)]);
    hashes_.push_back(made);
    return made;
  }
  Json earlierOrNew() {
    return !hashes_.empty() && pick(2) == 0
               ? Json(hashes_[static_cast<std::size_t>(pick(static_cast<int>(hashes_.size())))])
               : Json(hash());
  }

  Json revision(const JsonArray& before) {
    JsonObject revision;
    if (pick(4) == 0) revision.set(noise_.text(), noise_.value(3));
    revision.set("formatVersion", Json(1));
    if (pick(15) != 0) revision.set("revisionHash", pick(20) == 0 ? Json(3) : Json(hash()));
    if (pick(10) != 0) revision.set("objectId", pick(3) == 0 ? Json(objectIds_[0]) : Json(objectId()));
    JsonArray parents;
    const int count = pick(3);
    for (int i = 0; i < count; ++i)
      parents.push_back(!before.empty() && pick(2) == 0 && before.back().isObject()
                            ? before.back()["revisionHash"]
                            : earlierOrNew());
    if (pick(10) != 0) revision.set("parents", pick(15) == 0 ? noise_.value(3) : Json(std::move(parents)));
    revision.set("author", Json::object({{"kind", Json("replica")}, {"replicaId", Json(identifier())}}));
    if (pick(10) != 0) revision.set("stateHash", pick(10) == 0 ? Json() : Json(hash()));
    if (pick(10) != 0) revision.set("payload", payload());
    return Json(std::move(revision));
  }

  std::string identifier() {
    std::string made;
    for (const int length : {8, 4, 4, 4, 12}) {
      if (!made.empty()) made.push_back('-');
      for (int i = 0; i < length; ++i)
        made.push_back("0123456789abcdef"[pick(16)]);
    }
    return made;
  }

  std::string objectId() {
    objectIds_.push_back(identifier());
    return objectIds_.back();
  }

  Json payload() {
    if (pick(15) == 0) return noise_.value(3);
    JsonObject payload;
    static const char* const kKinds[] = {"document_delta", "snapshot", "other", "document_delta "};
    if (pick(8) != 0) payload.set("kind", pick(10) == 0 ? Json(4) : Json(kKinds[pick(4)]));
    if (pick(2) == 0) payload.set("baseRevisionHash", pick(10) == 0 ? noise_.value(4) : earlierOrNew());
    if (pick(3) == 0) payload.set("headerSet", Json::object({{"updatedAt", Json("2025-01-01T00:00:00Z")}}));
    switch (pick(6)) {
      case 0:
        payload.set("spill", Json());
        break;
      case 1:
        payload.set("spill", noise_.value(4));
        break;
      case 2:
      case 3:
        payload.set("state", Json());
        payload.set("spill", Json::object({{"path", Json(pick(8) == 0 ? "/elsewhere.json" : "/tx.json")},
                                           {"txHash", Json(hash())},
                                           {"size", Json(12)}}));
        break;
      default:
        payload.set("state", noise_.value(4));
    }
    return Json(std::move(payload));
  }

  std::mt19937 random_;
  DenseValues noise_;
  std::vector<std::string> hashes_;
  std::vector<std::string> objectIds_{"00000000-0000-4000-8000-000000000000"};
};

const Json& memberOrNullOf(const Json& value, std::string_view key) {
  const Json* found = value.isObject() ? value.find(key) : nullptr;
  return found != nullptr ? *found : Json::null();
}

// The outline a plain reading of the decoded tree gives, as text, or "none"
// for a value not shaped as a freshly read transaction.
std::string treeOutlineText(const Json& tx) {
  const Json& revisions = memberOrNullOf(tx, "revisions");
  const Json& features = memberOrNullOf(tx, "requiredFeatures");
  if (!memberOrNullOf(tx, "transactionId").isString() || !memberOrNullOf(tx, "transactionHash").isString() ||
      !features.isArray() || !features.asArray().empty() || !revisions.isArray())
    return "none";
  std::string text = tx["transactionId"].asString() + " " + tx["transactionHash"].asString() + "\n";
  bool agree = true;
  Json path;
  for (const Json& revision : revisions.asArray()) {
    if (!memberOrNullOf(revision, "revisionHash").isString()) return "none";
    const Json& payload = memberOrNullOf(revision, "payload");
    const Json& kind = memberOrNullOf(payload, "kind");
    const bool delta = kind.isString() && kind.asString() == "document_delta";
    text += dense_record::encode(Json::array({revision["revisionHash"], memberOrNullOf(revision, "objectId"),
                                              memberOrNullOf(revision, "parents"),
                                              memberOrNullOf(payload, "baseRevisionHash"), Json(delta)}));
    text += "\n";
    const Json& spill = memberOrNullOf(payload, "spill");
    if (spill.isNull()) continue;
    const Json& spilledTo = memberOrNullOf(spill, "path");
    if (!spilledTo.isString())
      agree = false;
    else if (path.isNull())
      path = spilledTo;
    else if (path != spilledTo)
      agree = false;
  }
  return text + (agree ? "agree " : "differ ") + dense_record::encode(path);
}

std::string outlineText(const dense_record::RecordOutline& outline) {
  std::string text = outline.transactionId.asString() + " " + outline.transactionHash.asString() + "\n";
  for (const dense_record::RecordOutline::Revision& revision : outline.revisions) {
    text += dense_record::encode(Json::array({revision.revisionHash, revision.objectId, revision.parents,
                                              revision.baseRevisionHash, Json(revision.documentDelta)}));
    text += "\n";
  }
  return text + (outline.spillsAgree ? "agree " : "differ ") + dense_record::encode(outline.spillPath);
}

// The flat outline of random records holds exactly the fields a plain
// reading of the decoded tree finds, and is refused exactly where the tree
// is not shaped as a freshly read transaction; a text met again in the
// record shares the representation of its first occurrence.
TEST(DenseRecord, ARecordOutlineHoldsTheFieldsOfItsDecodedTree) {
  int outlined = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    RecordShapes shapes(seed);
    const Json tx = shapes.transaction();
    const std::string bytes = dense_record::encode(tx);
    const std::optional<dense_record::RecordOutline> outline = dense_record::decodeRecordOutline(bytes);
    const std::string expected = treeOutlineText(dense_record::decode(bytes));
    ASSERT_EQ(outline ? outlineText(*outline) : std::string("none"), expected) << "seed " << seed;
    if (!outline) continue;
    ++outlined;
    for (std::size_t i = 1; i < outline->revisions.size(); ++i) {
      const Json& earlier = outline->revisions[i - 1].revisionHash;
      const Json& parents = outline->revisions[i].parents;
      if (!parents.isArray()) continue;
      for (const Json& parent : parents.asArray()) {
        EXPECT_TRUE(parent != earlier || parent.sameRep(earlier)) << "seed " << seed;
      }
    }
  }
  // Most records are shaped as read, and enough are not.
  EXPECT_GT(outlined, 80);
  EXPECT_LT(outlined, 380);
}

// Cut or changed bytes fail an outline with the dense form's error or give
// some outline, never a read outside the bytes; a member met twice fails.
TEST(DenseRecord, AnOutlineOfDamagedBytesFailsCleanly) {
  RecordShapes shapes(5);
  for (int round = 0; round < 6; ++round) {
    std::string bytes = dense_record::encode(shapes.transaction());
    while (bytes.size() > 1200)
      bytes = dense_record::encode(shapes.transaction());
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_THROW(dense_record::decodeRecordOutline(std::string_view(bytes).substr(0, cut)), FormatError)
          << cut;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ 0x5a);
      try {
        (void)dense_record::decodeRecordOutline(changed);
      } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "Damaged in-memory record");
      }
    }
  }
  // The encoder never writes a key twice; bytes that do are not its own.
  const std::string hash(64, 'b');
  const std::string once =
      dense_record::encode(Json::object({{"transactionId", Json("a")}, {"transactionHash", Json(hash)}}));
  std::string twice = once;
  twice[0] = static_cast<char>(twice[0] + 1);
  twice += once.substr(once.size() - 34);
  EXPECT_THROW((void)dense_record::decodeRecordOutline(twice), FormatError);
}

}  // namespace
}  // namespace vardle
