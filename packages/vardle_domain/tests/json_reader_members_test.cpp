// A member reading names values that members may be; the reader takes one
// only where the text reads as exactly that value. Each case parses a text
// with a value named for one member and without: both must give the same
// value written the same way (kinds, member order), the same canonical
// verdict and the same failure, and the named value is shared exactly when
// the text holds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"

namespace vardle {
namespace {

// Names `value` for every member with key "b" of an object at depth 2, and
// notes what it is told.
class NamingReading final : public json_reader::MemberReading {
 public:
  explicit NamingReading(Json value) : MemberReading(2), value_(std::move(value)) {}

  const Json* candidate(std::size_t depth, std::size_t, std::string_view key) override {
    return depth == 2 && key == "b" ? &value_ : nullptr;
  }
  void read(std::size_t depth, std::size_t, std::string_view key, const Json&, bool taken) override {
    if (depth == 2 && key == "b") takes.push_back(taken);
  }

  std::vector<bool> takes;

 private:
  Json value_;
};

struct Outcome {
  std::optional<json_reader::Reading> reading;
  std::string failure;
};

Outcome readWith(const std::string& text, json_reader::MemberReading* members) {
  json_reader::ReaderOptions options;
  options.members = members;
  options.depthLimit = 6;
  Outcome outcome;
  try {
    outcome.reading = json_reader::read(text, options);
  } catch (const FormatError& error) {
    outcome.failure = error.what();
  }
  return outcome;
}

struct Case {
  const char* name;
  // The value named, as text, and the member's text in the document.
  const char* named;
  const char* member;
  bool taken;
};

const Case kCases[] = {
    {"the same bytes", R"({"t":"abc","n":[1,2.5,true,null]})", R"({"t":"abc","n":[1,2.5,true,null]})", true},
    {"one byte more in a text", R"({"t":"abc"})", R"({"t":"abcd"})", false},
    {"one byte less in a text", R"({"t":"abcd"})", R"({"t":"abc"})", false},
    {"one byte other in a text", R"({"t":"abc"})", R"({"t":"abd"})", false},
    {"1.0 where 1 was read", R"({"n":1})", R"({"n":1.0})", false},
    {"1 where 1.0 was read", R"({"n":1.0})", R"({"n":1})", false},
    {"1e0 where 1 was read", R"({"n":1})", R"({"n":1e0})", false},
    {"-0 where 0 was read", R"({"n":0})", R"({"n":-0})", true},
    {"another number", R"({"n":2.5})", R"({"n":2.25})", false},
    {"members in another order", R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
    {"a member more", R"({"a":1})", R"({"a":1,"b":2})", false},
    {"a member less", R"({"a":1,"b":2})", R"({"a":1})", false},
    {"another key", R"({"a":1})", R"({"c":1})", false},
    {"an element more", R"([1,2])", R"([1,2,3])", false},
    {"an element less", R"([1,2,3])", R"([1,2])", false},
    {"an empty list for an empty map", R"({})", R"([])", false},
    {"false for true", R"({"f":true})", R"({"f":false})", false},
    {"null for zero", R"({"f":0})", R"({"f":null})", false},
    {"a text for a number", R"({"f":1})", R"({"f":"1"})", false},
    {"escapes for plain text", R"({"t":"abc"})", R"({"t":"\u0061b\u0063"})", true},
    {"an escaped key", R"({"t":"abc"})", R"({"\u0074":"abc"})", true},
    {"a slash escaped", R"({"t":"a/b"})", R"({"t":"a\/b"})", true},
    {"white space between the tokens", R"({"t":[1,2]})", "{ \"t\" : [ 1 , 2 ] }", true},
    {"text beyond the ASCII range", R"({"t":"grüße 😀"})", R"({"t":"gr\u00fc\u00dfe \ud83d\ude00"})", true},
    {"a raw control character", R"({"t":"a\nb"})", "{\"t\":\"a\nb\"}", false},
    {"malformed UTF-8", R"({"t":"ab"})", "{\"t\":\"a\xC0\xAF\"}", false},
    {"a lone surrogate", R"({"t":"ab"})", R"({"t":"\ud800"})", false},
    {"a bad escape", R"({"t":"ab"})", R"({"t":"\q"})", false},
    {"a duplicate key", R"({"a":1,"b":1})", R"({"a":1,"a":1})", false},
    {"nested beyond the limit", R"({"a":[[1]]})", R"({"a":[[[[[1]]]]]})", false},
    {"the same value cut short", R"({"a":[1,2]})", R"({"a":[1,2)", false},
    {"a bad literal", R"({"a":true})", R"({"a":trux})", false},
};

class JsonReaderMembers : public ::testing::TestWithParam<Case> {};

TEST_P(JsonReaderMembers, TakesTheValueNamedOnlyWhereTheTextIsExactlyThatValue) {
  const Case& c = GetParam();
  const Json named = json_reader::parse(c.named, {.requireObject = false});
  const std::string text = std::string(R"({"a":{"x":"before","b":)") + c.member + R"(,"y":"after"}})";
  NamingReading members(named);
  const Outcome with = readWith(text, &members);
  const Outcome plain = readWith(text, nullptr);

  ASSERT_EQ(with.failure, plain.failure);
  ASSERT_EQ(with.reading.has_value(), plain.reading.has_value());
  if (!plain.reading) {
    EXPECT_FALSE(c.taken) << "a case that fails to read cannot take its value";
    return;
  }
  const Json& value = with.reading->value;
  EXPECT_EQ(value, plain.reading->value);
  // Equality ignores member order; the text written does not.
  EXPECT_EQ(value.dump(), plain.reading->value.dump());
  EXPECT_EQ(with.reading->canonical, plain.reading->canonical);
  EXPECT_EQ(value["a"]["b"].sameRep(named), c.taken);
  ASSERT_EQ(members.takes.size(), 1u);
  EXPECT_EQ(members.takes[0], c.taken);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonReaderMembers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// The texts a parse shares among its own values are shared alike whether a
// value was taken in between or read: as if the value read had then been
// replaced by the one named.
TEST(JsonReaderMemberTexts, SharesItsOwnTextsAsIfTheTakenValueHadBeenRead) {
  const std::string text = R"({"p":"word","a":{"b":{"t":"word","u":"other"}},"c":"word","d":"other"})";
  NamingReading members(json_reader::parse(R"({"t":"word","u":"other"})"));
  const Json value = json_reader::read(text, {.members = &members}).value;
  ASSERT_EQ(members.takes, std::vector<bool>{true});
  EXPECT_TRUE(value["p"].sameRep(value["c"]));
  EXPECT_FALSE(value["a"]["b"]["t"].sameRep(value["c"]));
  EXPECT_FALSE(value["a"]["b"]["u"].sameRep(value["d"]));
}

// Where a value's texts share their value: for each text in walk order,
// the number of the first text met that holds the same value.
std::vector<std::size_t> textPattern(const Json& value) {
  std::vector<std::size_t> pattern;
  std::map<const void*, std::size_t> first;
  const std::function<void(const Json&)> walk = [&](const Json& at) {
    if (at.isString()) {
      pattern.push_back(first.try_emplace(at.identity(), pattern.size()).first->second);
    } else if (at.isArray()) {
      for (const Json& item : at.asArray())
        walk(item);
    } else if (at.isObject()) {
      for (const auto& [key, member] : at.asObject())
        walk(member);
    }
  };
  walk(value);
  return pattern;
}

// Random texts from a small stock of words, so that a parse meets the same
// texts again and texts that compete for its slots: whether a value is
// taken, matched half way and read after all, or not named, the parse
// shares its own texts as reading everything would have, the taken value
// put in place afterwards.
TEST(JsonReaderMemberTexts, SharesItsOwnTextsAsReadingEverythingWouldHave) {
  std::mt19937_64 rng(20261221);
  const auto word = [&] { return "w" + std::to_string(rng() % 300); };
  const auto words = [&](std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i)
      list += (i == 0 ? "\"" : ",\"") + word() + "\"";
    return list + "]";
  };
  std::size_t taken = 0;
  std::size_t notTaken = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::string member = R"({"t":)" + words(1 + rng() % 40) + R"(,"u":")" + word() + R"("})";
    const std::string text =
        R"({"p":)" + words(rng() % 60) + R"(,"a":{"b":)" + member + R"(},"c":)" + words(rng() % 60) + "}";
    // The same value, or one that parts from it at its end or its start.
    Json named = json_reader::parse(member);
    if (const int how = static_cast<int>(rng() % 3); how == 1) {
      named.mutableObject().set("u", "w-other");
    } else if (how == 2) {
      named.mutableObject().findMutable("t")->mutableArray()[0] = Json("w-other");
    }
    NamingReading members(named);
    const Json with = json_reader::read(text, {.members = &members}).value;
    Json plain = json_reader::parse(text);
    ASSERT_EQ(with, plain) << text;
    ASSERT_EQ(members.takes.size(), 1u);
    if (members.takes[0]) {
      ++taken;
      plain.mutableObject().findMutable("a")->mutableObject().set("b", named);
    } else {
      ++notTaken;
    }
    ASSERT_EQ(textPattern(with), textPattern(plain)) << text;
  }
  EXPECT_GT(taken, 50u);
  EXPECT_GT(notTaken, 50u);
}

// Every object of a value, in walk order, with the key order noted on it.
std::vector<JsonObject::KeyOrder> keyOrders(const Json& value) {
  std::vector<JsonObject::KeyOrder> orders;
  const std::function<void(const Json&)> walk = [&](const Json& at) {
    if (at.isArray()) {
      for (const Json& item : at.asArray())
        walk(item);
    } else if (at.isObject()) {
      orders.push_back(at.asObject().keyOrder());
      for (const auto& [key, member] : at.asObject())
        walk(member);
    }
  };
  walk(value);
  return orders;
}

// Every string, list and object of a value, by identity.
void identitiesOf(const Json& value, std::map<const void*, int>& into) {
  if (value.identity() != nullptr) ++into[value.identity()];
  if (value.isArray())
    for (const Json& item : value.asArray())
      identitiesOf(item, into);
  if (value.isObject())
    for (const auto& [key, member] : value.asObject())
      identitiesOf(member, into);
}

// Reading a value again from the value makes what reading its text makes:
// over random texts whose words compete for the parse's slots, with escaped,
// empty and long texts, both kinds of numbers, objects in and out of key
// order (long ones too), and values taken from another parse in place of
// the ones read. The plain parse of the text is the oracle: equal values,
// the same texts shared among them, the same key order noted on every
// object; and nothing is shared with the value read again but the empty
// texts, lists and maps every parse shares.
TEST(JsonReaderMemberTexts, ReadingAgainMakesWhatReadingTheTextMakes) {
  std::mt19937_64 rng(20261222);
  const auto word = [&]() -> std::string {
    switch (rng() % 8) {
      case 0:
        return "";
      case 1:
        return std::string(60 + rng() % 10, 'l');
      case 2:
        return "e\\n" + std::to_string(rng() % 5);
      default:
        return "w" + std::to_string(rng() % 200);
    }
  };
  const auto scalar = [&]() -> std::string {
    switch (rng() % 6) {
      case 0:
        return std::to_string(rng() % 7);
      case 1:
        return std::to_string(rng() % 7) + ".5";
      case 2:
        return "-0";
      case 3:
        return rng() % 2 ? "true" : "null";
      default:
        return "\"" + word() + "\"";
    }
  };
  const std::function<std::string(int)> value = [&](int depth) -> std::string {
    const std::uint64_t pick = depth > 3 ? 0 : rng() % 4;
    if (pick == 0) return scalar();
    if (pick == 1) {
      std::string list = "[";
      const std::size_t count = rng() % 6;
      for (std::size_t i = 0; i < count; ++i)
        list += (i == 0 ? "" : ",") + value(depth + 1);
      return list + "]";
    }
    // Keys ascending, or in a random order; now and then more than the
    // members the reader gathers before it indexes an object.
    const std::size_t count = rng() % 8 == 0 ? 40 + rng() % 20 : rng() % 6;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i)
      keys.push_back("k" + std::to_string(100 + i));
    if (rng() % 2) std::shuffle(keys.begin(), keys.end(), rng);
    std::string object = "{";
    for (std::size_t i = 0; i < keys.size(); ++i)
      object += (i == 0 ? "\"" : ",\"") + keys[i] + "\":" + value(depth + 1);
    return object + "}";
  };
  const Json empties = json_reader::parse(R"({"a":[],"o":{},"s":""})");
  std::map<const void*, int> everlasting;
  identitiesOf(empties, everlasting);
  std::size_t taken = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const std::string member = value(2);
    const std::string text = R"({"p":)" + value(1) + R"(,"a":{"b":)" + member + R"(},"c":)" + value(1) + "}";
    // Read with the member's value named from a parse of its own, as a
    // reader takes blocks another file's parse made.
    NamingReading members(json_reader::parse(member, {.requireObject = false}));
    const Json read = json_reader::read(text, {.members = &members}).value;
    if (!members.takes.empty() && members.takes[0]) ++taken;
    const Json plain = json_reader::parse(text);
    const Json again = json_reader::readAgain(read);
    ASSERT_EQ(keyOrders(again), keyOrders(plain)) << text;
    ASSERT_EQ(again, plain) << text;
    ASSERT_EQ(again.dump(), plain.dump()) << text;
    ASSERT_EQ(textPattern(again), textPattern(plain)) << text;
    std::map<const void*, int> before;
    identitiesOf(read, before);
    std::map<const void*, int> after;
    identitiesOf(again, after);
    for (const auto& [identity, count] : after)
      ASSERT_TRUE(everlasting.contains(identity) || !before.contains(identity)) << text;
  }
  EXPECT_GT(taken, 100u);
}

// Members deeper than the reading's depth are not asked for.
TEST(JsonReaderMemberTexts, AsksOnlyDownToItsDepth) {
  NamingReading members(json_reader::parse(R"({"t":1})"));
  const Json value = json_reader::read(R"({"z":{"a":{"b":{"t":1}}}})", {.members = &members}).value;
  EXPECT_TRUE(members.takes.empty());
  EXPECT_EQ(value, json_reader::parse(R"({"z":{"a":{"b":{"t":1}}}})"));
}

}  // namespace
}  // namespace vardle
