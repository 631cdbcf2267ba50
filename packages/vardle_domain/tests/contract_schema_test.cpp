/*
 * Checks a JSON schema matcher: small schemas are compiled from text and matched against values,
 * and then the contract built into the library is matched against generated records and edited
 * copies of them. In the first half, table rows pass through helpers that wrap a definition as
 * "t", compile it and compare the verdict with an expected flag. The tests tell apart three
 * results: a plain mismatch, a FormatError from canonical text or validation, and a StateError for
 * a schema that cannot be used. Several tests compare two routes to one answer, such as a shortcut
 * against the expression engine, or validation with a memo against validation without one. Memos
 * carry state between calls, so the order of the calls matters in the tests that share one.
 */
#include "vardle_domain/contract_schema.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/validation.h"
#include "vardle_testkit/generators.h"

using namespace vardle;
using contract_schema::Schema;

namespace {

// Dropping the object requirement lets the tables use bare values such as `1`, `null` or `[]` as
// whole documents.
Json parse(std::string_view text) {
  json_reader::ReaderOptions options;
  options.requireObject = false;
  return json_reader::parse(text, options);
}

// A schema document with the single definition "t".
Schema single(std::string_view definition) {
  // The definition is pasted in as raw text, so it must itself be valid JSON: `{"const": 1}`
  // becomes `{"$defs": {"t": {"const": 1}}}`. Faults found while compiling leave through this
  // call, which CompileFaults relies on.
  return Schema(parse(std::string("{\"$defs\": {\"t\": ") + std::string(definition) + "}}"));
}

// Matching starts at depth 0, which leaves the full depth budget. A missing "t" is recorded as a
// test failure and reported as false, because the fatal ASSERT macros cannot be used in a function
// that returns a value.
bool matches(const Schema& schema, const Json& value) {
  const contract_schema::Node* node = schema.node("t");
  EXPECT_NE(node, nullptr);
  return node && node->matches(value, 0);
}

// The pointers are borrowed. Rows mostly hold literals, but a row built from a `std::string` needs
// that string to outlive the call to runCases.
struct SchemaCase {
  const char* schema;
  const char* value;
  bool expected;
};

// Each row compiles its own schema, so no row can be influenced by an earlier one. The failure
// text repeats the schema and the value because rows carry no names.
void runCases(const std::vector<SchemaCase>& cases) {
  for (const SchemaCase& c : cases) {
    const Schema schema = single(c.schema);
    EXPECT_EQ(matches(schema, parse(c.value)), c.expected) << c.schema << " with " << c.value;
  }
}

// Passes only if the action throws the given type with exactly this message. An exception of an
// unrelated type is not caught here and ends the test as an error, so mixing up FormatError and
// StateError shows. Comparing with a string_view compares the characters, not the pointers.
template <typename Error>
void expectFailure(const std::function<void()>& action, std::string_view message) {
  try {
    action();
    ADD_FAILURE() << "expected failure: " << message;
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), message);
  }
}

// Both expressions are used verbatim as "pattern" values. Their exact spelling matters to the test
// that compares dedicated pattern tests with the expression engine, where the same text in a group
// takes the other route.
const std::string kLowerUuid = "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";
const std::string kDigest = "^[a-f0-9]{64}$";

}  // namespace

// Two notions of number meet here. "type": "integer" looks at how the number is held and refuses
// 1.0, while "const" and "enum" compare by value, so 1.0 equals 1 and -0.0 equals 0. Kinds are
// never blended: null, false, 0 and "null" stay distinct. Member order in objects is irrelevant,
// but element order in arrays counts. An empty enum admits nothing, whereas an enum that is no
// list restricts nothing.
TEST(ContractSchema, TypeConstAndEnum) {
  runCases({
      {R"({"type": "null"})", "null", true},
      {R"({"type": "null"})", "0", false},
      {R"({"type": "boolean"})", "false", true},
      {R"({"type": "boolean"})", "0", false},
      {R"({"type": "integer"})", "1", true},
      {R"({"type": "integer"})", "1.0", false},
      {R"({"type": "integer"})", "\"1\"", false},
      {R"({"type": "string"})", "\"\"", true},
      {R"({"type": "string"})", "null", false},
      {R"({"type": "array"})", "[]", true},
      {R"({"type": "array"})", "{}", false},
      {R"({"type": "object"})", "{}", true},
      {R"({"type": "object"})", "[]", false},
      {R"({"const": 1})", "1", true},
      {R"({"const": 1})", "1.0", true},
      {R"({"const": 1})", "\"1\"", false},
      {R"({"const": 1})", "2", false},
      {R"({"const": 1.5})", "1.5", true},
      {R"({"const": 0})", "-0.0", true},
      {R"({"const": "1"})", "1", false},
      {R"({"const": "a"})", "\"a\"", true},
      {R"({"const": null})", "null", true},
      {R"({"const": null})", "false", false},
      {R"({"const": null})", "0", false},
      {R"({"const": null})", "\"null\"", false},
      {R"({"const": false})", "0", false},
      {R"({"const": {"a": 1, "b": [1, 2]}})", R"({"b": [1.0, 2], "a": 1})", true},
      {R"({"const": {"a": 1}})", R"({"a": 1, "b": 2})", false},
      {R"({"const": [1, 2]})", "[2, 1]", false},
      {R"({"enum": ["a"]})", "\"a\"", true},
      {R"({"enum": ["a"]})", "1", false},
      {R"({"enum": ["a"]})", "null", false},
      {R"({"enum": []})", "\"a\"", false},
      {R"({"enum": ["a", 1, null, {"x": [1]}]})", "1.0", true},
      {R"({"enum": ["a", 1, null, {"x": [1]}]})", "null", true},
      {R"({"enum": ["a", 1, null, {"x": [1]}]})", R"({"x": [1.0]})", true},
      {R"({"enum": ["a", 1, null, {"x": [1]}]})", "\"1\"", false},
      {R"({"enum": ["a", 1, null, {"x": [1]}]})", "false", false},
      {R"({"enum": "a"})", "\"b\"", true},  // not a list: ignored
  });
}

TEST(ContractSchema, ConstantsBeyondSafeIntegersCompareThroughCanonicalText) {
  // 2^53 + 1 has no exact binary64 form, so canonical text refuses it.
  const Schema schema = single(R"({"const": 1})");
  // The integer is passed as a long long so that it arrives intact; a double would already have
  // been rounded to 2^53. The comparison is expected to throw rather than to answer "not equal".
  expectFailure<FormatError>([&] { matches(schema, Json(9007199254740993LL)); },
                             "Integer loses precision in binary64");
  const Schema big = single(R"({"const": 1152921504606846976})");  // 2^60, exact in binary64
  // The constant was parsed from integer text and the value is a double, yet both stand for 2^60
  // and must compare equal.
  EXPECT_TRUE(matches(big, Json(1152921504606846976.0)));
  // Doubles near 2^60 are 256 apart, so the literal ending in 977 rounds to 2^60 itself, and the
  // product is exactly 2^61. That is a different number with an exact form, so the answer is false
  // and not an exception.
  EXPECT_FALSE(matches(big, Json(1152921504606846977.0 * 2)));
}

// A value without canonical text makes the match throw, even where it plainly differs from the
// constant, as NaN does from 1 or infinity from null. The second half lists comparisons that are
// decided without canonical text and therefore just return false.
TEST(ContractSchema, CanonicalFailuresPropagate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A high surrogate without its partner. The cases expect canonical text to refuse it when it
  // sits inside an object or a nested array, although a direct string comparison accepts it.
  const std::string loneSurrogate = utf16::toUtf8(std::u16string(1, char16_t(0xD800)));
  struct ErrorCase {
    const char* schema;
    Json value;
    const char* message;
  };
  const ErrorCase cases[] = {
      {R"({"const": 1})", Json(nan), "Non-finite JSON number"},
      {R"({"const": null})", Json(inf), "Non-finite JSON number"},
      {R"({"const": {"a": 1}})", Json::object({{"a", Json(loneSurrogate)}}), "Unpaired Unicode surrogate"},
      {R"({"enum": [1]})", Json(nan), "Non-finite JSON number"},
      {R"({"uniqueItems": true})", Json::array({Json(1), Json(nan)}), "Non-finite JSON number"},
      {R"({"uniqueItems": true})", Json::array({Json(1), Json::array({Json(loneSurrogate)})}),
       "Unpaired Unicode surrogate"},
  };
  for (const ErrorCase& c : cases) {
    // The schema is compiled outside the checked action, so an error from compiling cannot pass
    // for the expected error from matching.
    const Schema schema = single(c.schema);
    expectFailure<FormatError>([&] { matches(schema, c.value); }, c.message);
  }

  // Strings compare directly, so they never reach the canonical writer.
  EXPECT_TRUE(matches(single(R"({"enum": ["x"]})"), Json(loneSurrogate)) == false);
  EXPECT_FALSE(matches(single(R"({"enum": ["x"]})"), Json(nan)));  // no non-string members
  // The two equal strings are recognised as duplicates by direct comparison, so the result is a
  // mismatch. Wrapped in an array, as in the last table row above, the same string throws.
  EXPECT_FALSE(
      matches(single(R"({"uniqueItems": true})"), Json::array({Json(loneSurrogate), Json(loneSurrogate)})));
  // A string constant against a number is settled by the differing kinds, before NaN would have to
  // be written out.
  EXPECT_FALSE(matches(single(R"({"const": "x"})"), Json(nan)));
}

// Unknown types and formats compile without complaint and throw only when matching arrives at
// them. These checks therefore also pin the order of evaluation: anyOf stops at its first success,
// and the pattern is tried before the format.
TEST(ContractSchema, UnsupportedTypeAndFormatFailWhenReached) {
  const Schema number = single(R"({"anyOf": [{"type": "string"}, {"type": "number"}]})");
  EXPECT_TRUE(matches(number, Json("x")));  // the search stops before "number"
  // The integer fails the "string" branch, so the search moves on to "number" and throws.
  expectFailure<StateError>([&] { matches(number, Json(1)); }, "Unsupported schema type");
  // The names schema is applied once per member. With no members it is not reached, so the empty
  // object passes and the object with "a" throws.
  const Schema names = single(R"({"propertyNames": {"type": "number"}})");
  EXPECT_TRUE(matches(names, Json::object()));
  expectFailure<StateError>(
      [&] {
        matches(names, Json::object({{"a", Json(1)}}));
      },
      "Unsupported schema type");

  const Schema format = single(R"({"format": "email", "pattern": "^a"})");
  EXPECT_TRUE(matches(format, Json(1)));       // formats apply to strings only
  EXPECT_FALSE(matches(format, Json("bcd")));  // the pattern fails first
  expectFailure<StateError>([&] { matches(format, Json("abc")); }, "Unsupported schema format");
}

// A reference that leads nowhere (an absent name, a path outside "$defs", plain text, or a
// definition that is no object) compiles, and then matches nothing. A "$ref" that is not a string
// is ignored instead, so "refNotString" accepts 1.
TEST(ContractSchema, References) {
  const Schema schema(parse(R"({"$defs": {
    "id": {"type": "string"},
    "list": {"type": "array", "items": {"$ref": "#/$defs/list"}},
    "useId": {"$ref": "#/$defs/id"},
    "missing": {"$ref": "#/$defs/nothing"},
    "foreign": {"$ref": "#/definitions/id"},
    "plain": {"$ref": "id"},
    "toScalar": {"$ref": "#/$defs/scalar"},
    "scalar": 5,
    "refNotString": {"$ref": 1},
    "loopA": {"$ref": "#/$defs/loopB"},
    "loopB": {"$ref": "#/$defs/loopA"}
  }})"));
  struct RefCase {
    const char* definition;
    const char* value;
    bool expected;
  };
  // In `[[], [1]]` the outer array passes, its second element is again tested as "list", and the 1
  // inside is tested as "list" too, where it fails for not being an array. The failure travels
  // back up to the outermost value.
  const RefCase cases[] = {
      {"useId", "\"a\"", true},     {"useId", "1", false},        {"list", "[[], [[]]]", true},
      {"list", "[[], [1]]", false}, {"missing", "\"a\"", false},  {"foreign", "\"a\"", false},
      {"plain", "\"a\"", false},    {"toScalar", "\"a\"", false}, {"refNotString", "1", true},
      {"loopA", "1", false},  // the depth limit ends the cycle
  };
  for (const RefCase& c : cases) {
    const contract_schema::Node* node = schema.node(c.definition);
    // A fatal check, since the next line dereferences the node.
    ASSERT_NE(node, nullptr) << c.definition;
    EXPECT_EQ(node->matches(parse(c.value), 0), c.expected) << c.definition << " with " << c.value;
  }
  // A definition that is not an object has no node and looks the same to the caller as a name that
  // does not exist.
  EXPECT_EQ(schema.node("scalar"), nullptr);
  EXPECT_EQ(schema.node("absent"), nullptr);
  // Repeated lookups return the same pointer, so a node can serve as an identity. The memo tests
  // pass a node as part of what a memo is asked about.
  EXPECT_EQ(schema.node("useId"), schema.node("useId"));
}

// Empty lists follow from the counting rule: allOf has nothing to fail and passes, while anyOf and
// oneOf have nothing to succeed and fail. Bounds ignore values that are not numbers, which is why
// "x" satisfies `{"minimum": 5}` and so matches exactly one branch of the oneOf. In the
// conditionals, a false "if" without an "else" accepts the value.
TEST(ContractSchema, Combinators) {
  runCases({
      {R"({"allOf": []})", "1", true},
      {R"({"allOf": [{"type": "integer"}, {"minimum": 2}]})", "2", true},
      {R"({"allOf": [{"type": "integer"}, {"minimum": 2}]})", "1", false},
      {R"({"anyOf": []})", "1", false},
      {R"({"anyOf": [{"type": "string"}, {"type": "null"}]})", "null", true},
      {R"({"anyOf": [{"type": "string"}, {"type": "null"}]})", "1", false},
      {R"({"oneOf": []})", "1", false},
      {R"({"oneOf": [{"type": "integer"}, {"minimum": 5}]})", "3", true},
      {R"({"oneOf": [{"type": "integer"}, {"minimum": 5}]})", "7", false},     // both match
      {R"({"oneOf": [{"type": "integer"}, {"minimum": 5}]})", "\"x\"", true},  // only the second
      {R"({"oneOf": [{"type": "integer"}, {"type": "string"}]})", "null", false},
      {R"({"if": {"type": "integer"}, "then": {"minimum": 1}})", "0", false},
      {R"({"if": {"type": "integer"}, "then": {"minimum": 1}})", "1", true},
      {R"({"if": {"type": "integer"}, "then": {"minimum": 1}})", "\"x\"", true},
      {R"({"if": {"type": "integer"}})", "0", true},
      {R"({"then": {"type": "integer"}})", "\"x\"", true},  // "then" without "if" is ignored
      {R"({"if": {"type": "integer"}, "then": {"minimum": 1}, "else": {"type": "null"}})", "\"x\"", true},
      {R"({"not": {}})", "1", true},  // ignored keyword
  });
}

// Keywords pass over values of other kinds: a pattern accepts 1, and minItems accepts a string.
// `$` means the very end of the text, so a line feed after "Z" fails. Bounds are inclusive and
// look at integers only, on both sides. uniqueItems acts only on the literal true and compares by
// value, so 1 and 1.0 collide, as do objects whose members are merely reordered, while "1" and 1
// do not.
TEST(ContractSchema, StringsNumbersAndArrays) {
  runCases({
      {R"({"pattern": "^a"})", "\"abc\"", true},
      {R"({"pattern": "^a"})", "\"bac\"", false},
      {R"({"pattern": "^a"})", "1", true},       // patterns apply to strings only
      {R"({"pattern": "b"})", "\"abc\"", true},  // a search, not a full match
      {R"({"pattern": "Z$"})", "\"2024-05-01T10:00:00Z\"", true},
      {R"({"pattern": "Z$"})", "\"2024-05-01T10:00:00Z\\n\"", false},
      {R"({"pattern": "Z$"})", "\"\"", false},
      {R"({"pattern": "Z$"})", "\"z\"", false},
      {R"({"minLength": 5, "maxLength": 0})", "\"abc\"", true},  // ignored keywords
      {R"({"minimum": 1, "maximum": 3})", "0", false},
      {R"({"minimum": 1, "maximum": 3})", "1", true},
      {R"({"minimum": 1, "maximum": 3})", "3", true},
      {R"({"minimum": 1, "maximum": 3})", "4", false},
      {R"({"minimum": 1, "maximum": 3})", "0.5", true},  // binary64 numbers are not tested
      {R"({"minimum": 1.5})", "0", true},                // a non-integer bound is ignored
      {R"({"exclusiveMinimum": 5})", "1", true},
      {R"({"minItems": 1})", "[]", false},
      {R"({"minItems": 1})", "[null]", true},
      {R"({"minItems": 1})", "\"\"", true},
      {R"({"maxItems": 0})", "[1]", true},
      {R"({"items": {"type": "integer"}})", "[1, 2]", true},
      {R"({"items": {"type": "integer"}})", "[1, 2.5]", false},
      {R"({"items": [{"type": "integer"}]})", "[\"x\"]", true},  // tuple form is ignored
      {R"({"uniqueItems": true})", R"(["a", "b"])", true},
      {R"({"uniqueItems": true})", R"(["a", "a"])", false},
      {R"({"uniqueItems": true})", "[1, 1.0]", false},
      {R"({"uniqueItems": true})", R"([{"a": 1, "b": 2}, {"b": 2, "a": 1}])", false},
      {R"({"uniqueItems": true})", R"(["1", 1])", true},
      {R"({"uniqueItems": true})", "[]", true},
      {R"({"uniqueItems": true})", "[null, false, 0, \"\"]", true},
      {R"({"uniqueItems": false})", R"(["a", "a"])", true},
      {R"({"uniqueItems": 1})", R"(["a", "a"])", true},
  });
}

// Lists of 100 distinct entries must pass, and one late repeat must be found. The repeat of entry
// 42 sits at index 100, so comparing neighbours would miss it.
TEST(ContractSchema, UniqueItemsOnLongLists) {
  const Schema schema = single(R"({"uniqueItems": true})");
  JsonArray strings;
  JsonArray numbers;
  for (int i = 0; i < 100; ++i) {
    strings.emplace_back("s" + std::to_string(i));
    numbers.emplace_back(i);
  }
  EXPECT_TRUE(matches(schema, Json(strings)));
  EXPECT_TRUE(matches(schema, Json(numbers)));
  strings.emplace_back("s42");
  // The repeat is a double while the first 42 is an integer, so the duplicate is found only if
  // numbers are compared by value on long lists as well.
  numbers.emplace_back(42.0);
  EXPECT_FALSE(matches(schema, Json(strings)));
  EXPECT_FALSE(matches(schema, Json(numbers)));
}

// "required" asks for presence, not for a useful value, so null satisfies it. A declared property
// shields its member from the additionalProperties schema: with `"a": {}` declared, "x" passes
// although extra members must be integers. Names are judged as strings, hence the name "1" fails
// "type": "integer", and a format such as "date" can be applied to them.
TEST(ContractSchema, Objects) {
  // One closed definition shared by the first five rows: two declared members, both required, and
  // nothing else allowed.
  const char* closed =
      R"({"type": "object", "properties": {"a": {"type": "integer"}, "b": {"anyOf": [{"type": "string"}, {"type": "null"}]}}, "required": ["a", "b"], "additionalProperties": false})";
  runCases({
      {closed, R"({"a": 1, "b": "x"})", true},
      {closed, R"({"a": 1, "b": null})", true},  // present with null counts as present
      {closed, R"({"a": 1})", false},
      {closed, R"({"a": 1, "b": "x", "c": null})", false},
      {closed, R"({"a": 1.0, "b": "x"})", false},
      {R"({"required": ["a"]})", "{}", false},
      {R"({"required": ["a"]})", "[]", true},  // objects only
      {R"({"required": ["a"]})", R"({"a": null})", true},
      {R"({"properties": {"a": {"type": "integer"}}})", R"({"b": "x"})", true},
      {R"({"properties": {"a": 5}, "additionalProperties": false})", R"({"a": 1})", false},
      {R"({"additionalProperties": true})", R"({"a": 1})", true},
      {R"({"additionalProperties": {"type": "integer"}})", R"({"a": 1, "b": 2})", true},
      {R"({"additionalProperties": {"type": "integer"}})", R"({"a": 1, "b": "x"})", false},
      {R"({"properties": {"a": {}}, "additionalProperties": {"type": "integer"}})", R"({"a": "x"})", true},
      {R"({"propertyNames": {"pattern": "^[a-z]+$"}})", R"({"ab": 1, "cd": 2})", true},
      {R"({"propertyNames": {"pattern": "^[a-z]+$"}})", R"({"ab": 1, "C": 2})", false},
      {R"({"propertyNames": {"type": "integer"}})", "{}", true},
      {R"({"propertyNames": {"type": "integer"}})", R"({"1": 1})", false},
      {R"({"propertyNames": {"enum": ["a", "b"]}})", R"({"a": 1, "b": 2})", true},
      {R"({"propertyNames": {"enum": ["a", "b"]}})", R"({"a": 1, "c": 2})", false},
      {R"({"propertyNames": {"format": "date"}})", R"({"2024-02-29": 1})", true},
      {R"({"propertyNames": {"format": "date"}})", R"({"2023-02-29": 1})", false},
  });
}

// A member name among many is found whatever the order of the members and
// however their names resemble each other; checked against a plain model of
// the schema (integer members p0..p39, the even ones required, no others).
TEST(ContractSchema, ObjectsWithManyProperties) {
  std::string properties;
  std::string required;
  for (int i = 0; i < 40; ++i) {
    // The separator goes before each entry but the first. The `std::string` in the middle makes
    // the `+` a string concatenation, since the conditional yields a bare `const char*`.
    properties += (i ? ", " : "") + std::string("\"p") + std::to_string(i) + "\": {\"type\": \"integer\"}";
    // The same separator test works for the even members too, because index 0 is itself even and
    // opens the list.
    if (i % 2 == 0) required += (i ? ", " : "") + std::string("\"p") + std::to_string(i) + "\"";
  }
  const Schema schema = single(R"({"type": "object", "properties": {)" + properties + "}, \"required\": [" +
                               required + R"(], "additionalProperties": false})");
  // The names mix declared members with near misses: a prefix ("p"), one past the end ("p40"), a
  // padded number ("p04"), swapped or altered characters, another case, the empty name and a
  // trailing space.
  const std::vector<std::string> names = {"p", "p4", "p40", "p04", "q4", "4p", "p39", "P3", "", "p1 "};
  // The fixed seed makes the rounds repeatable, so a failing object can be reproduced.
  testkit::Rng rng(47);
  int accepted = 0;
  for (int round = 0; round < 600; ++round) {
    JsonObject object;
    std::vector<int> order(40);
    for (int i = 0; i < 40; ++i)
      order[i] = i;
    // Shuffles from the back: position i is swapped with a position from 0 to i, hence the `+ 1`.
    // Members are then inserted in this order, so a lookup that depended on schema order would
    // fail.
    for (int i = 39; i > 0; --i)
      std::swap(order[i], order[rng.below(static_cast<std::uint64_t>(i) + 1)]);
    bool expected = true;
    for (int i : order) {
      // Odd members are optional, so they survive this step regardless of the draw. The draw still
      // happens first for them, which keeps the random sequence in step whatever the parity.
      const bool keep = rng.chance(97) || i % 2 == 1;
      if (!keep) {
        expected = false;  // a required member is missing
        continue;
      }
      if (i % 2 == 1 && rng.chance(30)) continue;  // optional members may be absent
      // A wrong type is the string "1" in place of the integer, which must be refused for required
      // and optional members alike.
      const bool wrongType = rng.chance(1);
      expected = expected && !wrongType;
      object.set("p" + std::to_string(i), wrongType ? Json("1") : Json(i));
    }
    if (rng.chance(10)) {
      const std::string& extra = names[rng.below(names.size())];
      if (object.find(extra) == nullptr) {
        object.set(extra, Json(1));
        expected = expected && (extra == "p4" || extra == "p39");
      }
    }
    const Json value(std::move(object));
    EXPECT_EQ(matches(schema, value), expected) << value.dump();
    accepted += expected ? 1 : 0;
  }
  // Guards the test itself. If nearly all or nearly no objects were expected to pass, a matcher
  // giving one constant answer could go almost unnoticed.
  EXPECT_GT(accepted, 100);
  EXPECT_LT(accepted, 500);
}

// Conditions on one member ("if the kind is this, then ...") are decided
// from one look at the member. Each schema is matched against a twin whose
// conditions also carry an empty "allOf", which changes no answer but is
// matched element by element, at every depth up to past the limit.
TEST(ContractSchema, ConditionsOnOneMemberAgreeWithTheirPlainForm) {
  // Edits the schema text, not the parsed form. The plain form of `{"if": {"properties": ...}}` is
  // `{"if": {"allOf": [], "properties": ...}}`. The trailing comma in the inserted text requires
  // that no "if" body is empty.
  const auto twin = [](const std::string& text, bool plain) {
    std::string out = text;
    if (plain) {
      // The search text is seven characters long, so adding 7 to the position lands just behind
      // the brace. The next search resumes at the inserted text, which holds no "if" of its own,
      // so the loop moves on and ends.
      for (std::size_t at = 0; (at = out.find("\"if\": {", at)) != std::string::npos;)
        out.insert(at += 7, "\"allOf\": [], ");
    }
    return single(out);
  };
  // The first schema interleaves conditions on "kind" with one on "other" and a plain "required",
  // and asks twice about "a", so several consequences can apply together. The second can reach the
  // unsupported type "number". The third has a numeric constant in place of a string.
  const std::vector<std::string> schemas = {
      R"({"type": "object", "allOf": [
          {"if": {"properties": {"kind": {"const": "a"}}}, "then": {"properties": {"n": {"type": "integer"}}}},
          {"if": {"properties": {"kind": {"const": "b"}}}, "then": {"required": ["n"]}},
          {"required": ["kind"]},
          {"if": {"properties": {"other": {"const": "c"}}}, "then": {"properties": {"n": {"minimum": 3}}}},
          {"if": {"properties": {"kind": {"const": "a"}}}, "then": {"properties": {"m": {"type": "string"}}}}]})",
      R"({"allOf": [
          {"if": {"properties": {"kind": {"const": "a"}}}, "then": {"type": "object", "required": ["n"]}},
          {"if": {"properties": {"kind": {"const": "b"}}}, "then": {"properties": {"n": {"type": "number"}}}}]})",
      R"({"allOf": [{"if": {"properties": {"kind": {"const": 1}}}, "then": {"required": ["n"]}}]})",
  };
  // A condition on an absent member holds, because "properties" restricts only members that are
  // present. Under the third schema `{}` therefore meets the condition and then fails for lack of
  // "n", while `{"n": "x"}` passes. The list also has "aa" and "" as near misses of "a", "kind"
  // values of other types, and values that are not objects.
  const std::vector<std::string> values = {"{}",
                                           R"({"kind": "a"})",
                                           R"({"kind": "a", "n": 1})",
                                           R"({"kind": "a", "n": "x"})",
                                           R"({"kind": "b"})",
                                           R"({"kind": "b", "n": 1})",
                                           R"({"kind": "b", "n": 1.5})",
                                           R"({"kind": "x", "n": "x"})",
                                           R"({"kind": 1})",
                                           R"({"kind": 1, "n": 1})",
                                           R"({"kind": null})",
                                           R"({"kind": ["a"]})",
                                           R"({"other": "c", "n": 1})",
                                           R"({"other": "c", "n": 4, "kind": "a"})",
                                           R"({"n": "x"})",
                                           R"({"kind": "a", "m": 1, "n": 2})",
                                           R"({"kind": "aa"})",
                                           R"({"kind": ""})",
                                           "1",
                                           "\"a\"",
                                           "[]",
                                           "null"};
  // 1 match, 0 mismatch, -1 "Unsupported schema type".
  const auto outcome = [](const Schema& schema, const Json& value, int depth) {
    // The exception is folded into the result so that the two forms can be compared with one
    // equality. Both must agree on when they throw, not just on true and false.
    try {
      return schema.node("t")->matches(value, depth) ? 1 : 0;
    } catch (const StateError& error) {
      EXPECT_STREQ(error.what(), "Unsupported schema type");
      return -1;
    }
  };
  int matched = 0;
  int failed = 0;
  for (const std::string& text : schemas) {
    const Schema fast = twin(text, false);
    const Schema plain = twin(text, true);
    for (const std::string& valueText : values) {
      const Json value = parse(valueText);
      // Starting from each depth moves the limit through the schema: the cut falls on the whole
      // value, on a condition, on a member or on its constant. A shortcut that skipped levels
      // would accept a value which the plain form cuts off.
      for (int depth = 0; depth <= contract_schema::kMaxDepth + 1; ++depth) {
        const int expected = outcome(plain, value, depth);
        EXPECT_EQ(outcome(fast, value, depth), expected) << text << " with " << valueText << " at " << depth;
        (expected == 1 ? matched : failed) += 1;
      }
    }
  }
  // Both counts must be substantial, or the agreement would say little. Here `failed` covers
  // mismatches as well as thrown errors.
  EXPECT_GT(matched, 100);
  EXPECT_GT(failed, 100);
}

// The format accepts either case, and the lower-case pattern beside it does the narrowing. The
// refused rows are one digit short, have a letter past "f", have a hyphen moved to the end while
// the length stays at 36, or have a brace in place of a digit.
TEST(ContractSchema, UuidPatternAndFormat) {
  const char* upper = "\"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\"";
  const char* lower = "\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\"";
  // This string must stay alive until runCases returns, because the rows hold pointers into it.
  const std::string uuid = R"({"type": "string", "format": "uuid", "pattern": ")" + kLowerUuid + "\"}";
  runCases({
      {R"({"format": "uuid"})", lower, true},
      {R"({"format": "uuid"})", upper, true},
      {uuid.c_str(), lower, true},
      {uuid.c_str(), upper, false},
      {R"({"format": "uuid"})", "\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f\"", false},
      {R"({"format": "uuid"})", "\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg\"", false},
      {R"({"format": "uuid"})", "\"0a1b2c3d4e5f-6071-8293-a4b5c6d7e8f9-\"", false},
      {R"({"format": "uuid"})", "\"{a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\"", false},
  });
}

// The date must exist in the calendar, not just have the right shape. 2000 is divisible by 400 and
// has a 29 February, 1900 is divisible by 100 only and has none, and year 0000 counts as a leap
// year by the same rule. Widths are fixed, so "2024-1-01" fails, and so does a trailing space.
TEST(ContractSchema, DateFormat) {
  const Schema schema = single(R"({"format": "date"})");
  const std::pair<const char*, bool> cases[] = {
      {"2024-02-29", true},  {"2000-02-29", true},  {"0000-02-29", true},
      {"9999-12-31", true},  {"2024-01-31", true},  {"2024-04-30", true},
      {"2023-02-29", false}, {"1900-02-29", false}, {"2024-13-01", false},
      {"2024-00-10", false}, {"2024-1-01", false},  {"2024-04-31", false},
      {"2024-01-00", false}, {"2024-01-32", false}, {"2024-01-01 ", false},
      {"2024/01/01", false}, {"20240101", false},   {"+024-01-01", false},
      {"2024-01-0a", false}, {"", false},           {"2024-01-01T00:00:00Z", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(matches(schema, Json(text)), expected) << text;
  // Digits outside ASCII do not count as digits.
  EXPECT_FALSE(matches(schema, Json("2024-01-0\xD9\xA1")));
}

// The offset is mandatory: a capital Z, or a sign with hours up to 23, a colon and minutes up to
// 59. Second 60 is refused, so leap seconds do not pass. A fraction may be of differing length but
// needs at least one digit after the point, and the date part obeys the calendar as well.
TEST(ContractSchema, DateTimeFormat) {
  const Schema schema = single(R"({"format": "date-time"})");
  const std::pair<const char*, bool> cases[] = {
      {"2024-05-01T10:00:00Z", true},       {"2024-05-01T10:00:00.123456789Z", true},
      {"2024-05-01T10:00:00.1Z", true},     {"2024-05-01T10:00:00+23:59", true},
      {"2024-05-01T10:00:00-00:00", true},  {"2024-05-01T10:00:00.5+02:00", true},
      {"2024-02-29T23:59:59Z", true},       {"2024-05-01T24:00:00Z", false},
      {"2024-05-01T23:60:00Z", false},      {"2024-05-01T23:59:60Z", false},
      {"2024-05-01t10:00:00z", false},      {"2024-05-01T10:00:00z", false},
      {"2024-05-01T10:00:00+24:00", false}, {"2024-05-01T10:00:00+23:60", false},
      {"2024-05-01 10:00:00Z", false},      {"2024-05-01T10:00:00", false},
      {"2024-05-01T10:00:00.Z", false},     {"2024-05-01T10:00Z", false},
      {"2024-05-01T10:00:00+0200", false},  {"2024-05-01T10:00:00+02", false},
      {"2024-05-01T10:00:00Z ", false},     {"2024-05-01T10:00:00ZZ", false},
      {"2023-02-29T10:00:00Z", false},      {"2024-05-01T1:00:00Z", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(matches(schema, Json(text)), expected) << text;
}

TEST(ContractSchema, DedicatedPatternTestsAgreeWithTheExpressionEngine) {
  // The same pattern wrapped in a group has no dedicated test and goes to
  // the expression engine.
  std::vector<std::string> samples = {
      "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",
      "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
      "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\n",
      "x0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",
      "0a1b2c3d-4e5f-6071-8293a-4b5c6d7e8f9",
      std::string(64, 'a'),
      std::string(64, 'A'),
      std::string(63, 'f'),
      std::string(65, '0'),
      std::string(64, '0') + "\n",
      "Z",
      "abcZ",
      "abcZ\n",
      "abcz",
      "Z\r",
      "",
  };
  // Every character of an identifier and a digest replaced by each of the
  // characters next to the classes they must be in.
  // Also a two-byte character in place of two of them, which keeps the
  // length.
  const std::string neighbours = "/0:@AFG`afg-_ ";
  // The two bases have 36 and 64 characters. With 14 replacements per position that makes 504 and
  // 896 samples, plus 35 and 63 with the two-byte character, on top of the 16 fixed ones. Some
  // replacements reproduce the base itself, which keeps accepted samples in the mix.
  for (const std::string& base :
       {std::string("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"), std::string(64, 'c')}) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (char c : neighbours) {
        std::string sample = base;
        sample[at] = c;
        samples.push_back(sample);
      }
      // The last position is left out because no second byte follows it to replace. The byte count
      // stays the same while the number of characters drops by one, which a check of the byte
      // length alone would miss.
      if (at + 1 < base.size()) samples.push_back(std::string(base).replace(at, 2, "\u00e9"));
    }
  }
  // The uuid format accepts both cases, so its slow twin needs a pattern that does too; the
  // lower-case one used further down would disagree on the upper-case sample.
  const std::string anyCaseUuid =
      "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$";
  const Schema format(
      Json::object({{"$defs", Json::object({{"fast", Json::object({{"format", "uuid"}})},
                                            {"slow", Json::object({{"pattern", anyCaseUuid}})}})}}));
  for (const std::string& sample : samples) {
    EXPECT_EQ(format.node("fast")->matches(Json(sample), 0), format.node("slow")->matches(Json(sample), 0))
        << "uuid format on " << sample;
  }
  // The non-capturing group changes the spelling but not the meaning: "Z$" and "(?:Z$)" accept the
  // same texts. Agreement is all that is checked here; the absolute answers are pinned in other
  // tests.
  for (const std::string& pattern : {kLowerUuid, kDigest, std::string("Z$")}) {
    const Json fast = Json::object({{"pattern", Json(pattern)}});
    const Json slow = Json::object({{"pattern", Json("(?:" + pattern + ")")}});
    const Schema schema(Json::object({{"$defs", Json::object({{"fast", fast}, {"slow", slow}})}}));
    for (const std::string& sample : samples) {
      EXPECT_EQ(schema.node("fast")->matches(Json(sample), 0), schema.node("slow")->matches(Json(sample), 0))
          << pattern << " on " << sample;
    }
  }
}

// Fixes the dialect of the patterns, which work on UTF-16 code units: a dot takes one unit, so the
// emoji needs two dots. A dot does not cross line feed, carriage return or U+2028, `^` does not
// match after a line feed, and `\d` means ASCII digits, so the Arabic-Indic digit one fails.
TEST(ContractSchema, ExpressionEngineSemantics) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 code units
  struct PatternCase {
    const char* pattern;
    std::string value;
    bool expected;
  };
  // The literal with U+2028 is split before "c" because "c" is a hexadecimal digit and would
  // otherwise be swallowed by the escape `\xA8`.
  const PatternCase cases[] = {
      {"(Z)$", "aZ", true},
      {"(Z)$", "aZ\n", false},
      {"^(a)", "b\na", false},  // not multi-line
      {"^a.c$", "a\nc", false},
      {"^a.c$", "a\rc", false},
      {"^a.c$",
       "a\xE2\x80\xA8"
       "c",
       false},  // U+2028 ends a line too
      {"^a.c$", "abc", true},
      {"^[a-z]+$", "abC", false},  // case-sensitive
      {"^.$", "\xC3\xA9", true},   // one code unit
      {"^.$", emoji, false},       // two code units
      {"^..$", emoji, true},
      {"^\\d+$", "12", true},
      {"^\\d+$", "1\xD9\xA1", false},  // only ASCII digits
  };
  for (const PatternCase& c : cases) {
    // The schema is built from values and not from text, so the backslash in `\d` needs no second
    // layer of escaping for JSON.
    const Schema schema(
        Json::object({{"$defs", Json::object({{"t", Json::object({{"pattern", Json(c.pattern)}})}})}}));
    EXPECT_EQ(matches(schema, Json(c.value)), c.expected) << c.pattern << " on " << c.value;
  }
}

TEST(ContractSchema, DepthLimit) {
  const Schema any = single("{}");
  // Even a schema without keywords obeys the limit: depth 128 is the last one accepted, and 129
  // fails whatever the value is.
  EXPECT_TRUE(any.node("t")->matches(Json(1), 128));
  EXPECT_FALSE(any.node("t")->matches(Json(1), 129));

  // Each array level applies "list" two levels deeper (items, then the
  // reference), so "list" meets the array at nesting k at depth 2k.
  const Schema schema(parse(R"({"$defs": {"list": {"type": "array", "items": {"$ref": "#/$defs/list"}}}})"));
  const auto nested = [](int levels, Json innermost) {
    // Puts the innermost value inside `levels` arrays, so nested(64, []) has 65 arrays in all. The
    // empty one lies at nesting 64, and having no elements it asks for nothing deeper.
    Json value = std::move(innermost);
    for (int i = 0; i < levels; ++i)
      value = Json(JsonArray{value});
    return value;
  };
  const contract_schema::Node* list = schema.node("list");
  EXPECT_TRUE(list->matches(nested(64, Json::array()), 0));  // innermost at depth 128
  // The element of the innermost array would be tested at depth 129.
  EXPECT_FALSE(list->matches(nested(64, Json::array({Json::array()})), 0));
  // Far past the limit the answer is still an ordinary false; the recursion is cut off instead of
  // following all 300 levels.
  EXPECT_FALSE(list->matches(nested(300, Json::array()), 0));
  // The named entry point leaves the same room: a value that just fits when matched from depth 0
  // also validates.
  EXPECT_NO_THROW(schema.validate("list", nested(64, Json::array())));
}

TEST(ContractSchema, AMemoKnowsAValueOnlyAtTheDepthItMatchedAt) {
  // Each level applies "o" two levels deeper (the member, then the
  // reference), so "o" meets the object at nesting k at depth 2k.
  const Schema schema(
      parse(R"({"$defs": {"o": {"type": "object", "properties": {"n": {"$ref": "#/$defs/o"}}}}})"));
  // The object counterpart of the array chain in DepthLimit: an empty object wrapped `levels`
  // times as member "n". The innermost object satisfies "o" because "n" is not required.
  const auto nested = [](int levels) {
    Json value = Json::object();
    for (int i = 0; i < levels; ++i)
      value = Json(JsonObject{{"n", value}});
    return value;
  };
  const Json deepest = nested(64);  // innermost at depth 128
  // The extra wrapper moves the innermost object from depth 128 to 130, while the memo has met it
  // only at 128.
  const Json deeper = Json(JsonObject{{"n", deepest}});
  contract_schema::MatchMemo memo;
  EXPECT_NO_THROW(schema.validate("o", deepest, memo));
  // The same members, each one level further down: the innermost lands
  // beyond the limit, whatever the memo learnt above.
  expectFailure<FormatError>([&] { schema.validate("o", deeper, memo); }, "Vault schema validation failed");
  expectFailure<FormatError>([&] { schema.validate("o", deeper); }, "Vault schema validation failed");
  // A failure is not remembered either.
  const Json wrong = Json(JsonObject{{"n", Json(JsonObject{{"n", Json(1)}})}});
  for (int attempt = 0; attempt < 2; ++attempt)
    expectFailure<FormatError>([&] { schema.validate("o", wrong, memo); }, "Vault schema validation failed");
  // The failures in between must not disturb what the memo learnt first.
  EXPECT_NO_THROW(schema.validate("o", deepest, memo));
}

// To the caller, a mismatch, a definition that is no schema and an unknown name look the same: one
// FormatError with one text. The name "absent" fails even for an empty object, so a missing
// definition is not treated as one without rules.
TEST(ContractSchema, ValidateReportsOneFixedMessage) {
  const Schema schema(parse(R"({"$defs": {"int": {"type": "integer"}, "text": "not a schema"}})"));
  EXPECT_NO_THROW(schema.validate("int", Json(1)));
  for (const char* name : {"int", "text", "absent", ""}) {
    expectFailure<FormatError>([&] { schema.validate(name, Json("x")); }, "Vault schema validation failed");
  }
  expectFailure<FormatError>([&] { schema.validate("absent", Json::object()); },
                             "Vault schema validation failed");

  // A document without a usable "$defs" object still compiles and simply holds no definitions.
  for (const char* document : {"{}", R"({"$defs": []})", "[]"}) {
    const Schema empty(parse(document));
    EXPECT_EQ(empty.node("int"), nullptr) << document;
  }
}

// These faults are raised while the schema is constructed, before any value is matched, and also
// when they sit inside a nested "properties" or "items". Unsupported type names differ: they wait
// until a match reaches them.
TEST(ContractSchema, CompileFaults) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": ["string", "null"]})", "Schema type must be a string"},
      {R"({"allOf": [true]})", "Schema combinator element must be an object"},
      {R"({"anyOf": [{}, 1]})", "Schema combinator element must be an object"},
      {R"({"properties": {"a": {"oneOf": [null]}}})", "Schema combinator element must be an object"},
      {R"({"required": ["a", 1]})", "Schema required member must be a string"},
      {R"({"items": {"pattern": "(a"}})", "Invalid schema pattern"},
  };
  for (const auto& [definition, message] : cases) {
    // Copied into an ordinary variable because C++17 does not let a lambda capture a structured
    // binding.
    const char* const schema = definition;
    expectFailure<StateError>([schema] { single(schema); }, message);
  }
}

// All threads share one const Schema without a lock, so matching must not change it in a way that
// threads could see of each other. The definition covers a digest pattern, a grouped pattern and a
// recursive reference.
TEST(ContractSchema, OneCompiledSchemaServesManyThreads) {
  const Schema schema(parse(R"({"$defs": {"node": {"type": "object",
    "properties": {"id": {"type": "string", "pattern": "^[a-f0-9]{64}$"}, "at": {"pattern": "^(x)+$"},
                   "children": {"type": "array", "items": {"$ref": "#/$defs/node"}}},
    "required": ["id", "children"], "additionalProperties": false}}})"));
  const Json good =
      parse(std::string(R"({"id": ")") + std::string(64, 'a') + R"(", "at": "xx", "children": [{"id": ")" +
            std::string(64, 'b') + R"(", "children": []}]})");
  // Differs from a valid record only in "at": "xy" breaks "^(x)+$", so a false result depends on
  // that pattern being evaluated.
  const Json bad =
      parse(std::string(R"({"id": ")") + std::string(64, 'a') + R"(", "at": "xy", "children": []})");
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. The main thread reads the counts after joining all of them.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop variable changes while the thread runs; the rest
    // is shared by reference and outlives the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (!schema.node("node")->matches(good, 0) || schema.node("node")->matches(bad, 0)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int count : failures)
    EXPECT_EQ(count, 0);
}

// The embedded contract, on generated records and the mutations that its
// keywords must catch.
namespace {

// The value at a path of object keys and array indexes, for changing in place.
Json& at(Json& root, std::initializer_list<std::string_view> path) {
  // Descends one key at a time through the mutable accessors, so only the containers along the
  // path are opened for change. An empty path gives the root itself. The returned reference points
  // into the tree and should be used before the tree is changed elsewhere.
  Json* current = &root;
  for (std::string_view key : path) {
    if (current->isArray()) {
      // Array steps are written as decimal text, such as "0" for the first run. A bad number or an
      // index out of range throws instead of growing the array.
      current = &current->mutableArray().at(std::stoul(std::string(key)));
    } else {
      Json* next = current->mutableObject().findMutable(key);
      // A path that does not exist throws instead of creating the member, so a mistyped path
      // cannot turn into a different mutation.
      if (!next) throw std::out_of_range("no member " + std::string(key));
      current = next;
    }
  }
  return *current;
}

// The id of the first block of the given type.
std::string blockOfType(const Json& state, std::string_view type) {
  for (const auto& [id, block] : state["data"]["blocksById"].asObject()) {
    if (block["type"].asString() == type) return id;
  }
  // Throws if the generated state has no such block, so the cases that need one do not silently
  // test nothing.
  throw std::out_of_range("no block of type " + std::string(type));
}

// Turns the FormatError of a refusal into false. A StateError is not caught, so a contract that
// used an unsupported keyword would surface as an error and not as a refused record.
bool passes(std::string_view definition, const Json& value) {
  try {
    contract_schema::validateContract(definition, value);
    return true;
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "Vault schema validation failed");
    return false;
  }
}

// The same verdict for the "aggregate" definition, but with a memo owned by the caller, which may
// already know values from earlier calls and may learn from this one.
bool passesWith(contract_schema::MatchMemo& memo, const Json& state) {
  try {
    contract_schema::validateContract("aggregate", state, memo);
    return true;
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "Vault schema validation failed");
    return false;
  }
}

}  // namespace

// Generated records of each kind must satisfy the contract before the mutation tests can blame a
// refusal on their edit. The two refusals near the end show that the definition name matters: a
// vault manifest is no aggregate, and an unknown name accepts nothing.
TEST(EmbeddedContract, GeneratedRecordsPass) {
  for (std::string_view kind : testkit::aggregateKinds()) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      EXPECT_TRUE(passes("aggregate", testkit::aggregate(kind, seed))) << kind << " seed " << seed;
    }
  }
  EXPECT_TRUE(passes("aggregate", testkit::documentState(400, 7)));
  EXPECT_TRUE(passes("aggregate", testkit::meetingNoteState(50, 8)));
  EXPECT_TRUE(passes("blockMap", testkit::documentData(100, 9)["blocksById"]));
  EXPECT_TRUE(passes("transaction", testkit::transaction(10, 3)));
  EXPECT_TRUE(passes("materialized", testkit::materializedCopy(11)));
  EXPECT_TRUE(passes("vault", testkit::vaultManifest(12)));
  EXPECT_TRUE(passes("pack", testkit::packIndex(13, 4)));
  EXPECT_FALSE(passes("aggregate", testkit::vaultManifest(12)));
  EXPECT_FALSE(passes("noSuchDefinition", Json::object()));
  EXPECT_EQ(contract_schema::node("noSuchDefinition"), nullptr);
  EXPECT_EQ(contract_schema::node("transaction"), contract_schema::node("transaction"));
  EXPECT_TRUE(contract_schema::node("transaction")->matches(testkit::transaction(14), 0));
}

TEST(EmbeddedContract, MutationsOfADocument) {
  const Json document = testkit::documentState(200, 21);
  // The ids are looked up in the generated state, not fixed, and the edits below capture them by
  // reference. They must therefore live as long as the table.
  const std::string heading = blockOfType(document, "heading");
  const std::string task = blockOfType(document, "task");
  const std::string paragraph = blockOfType(document, "paragraph");
  using Edit = std::function<void(Json&)>;
  struct MutationCase {
    const char* name;
    Edit edit;
    bool expected;
  };
  // Edits marked true are as important as the refusals: they pin where the contract is open
  // (extensions, the attrs of a paragraph, further attrs of a heading) or compares by value
  // (schemaVersion 1.0). The others change one thing, so that a refusal can be traced to it.
  const MutationCase cases[] = {
      {"unchanged", [](Json&) {}, true},
      {"data without relations", [](Json& d) { at(d, {"data"}).mutableObject().erase("relations"); }, false},
      {"data with an extra member", [](Json& d) { at(d, {"data"}).mutableObject().set("extra", Json(1)); },
       false},
      {"open extensions", [](Json& d) { at(d, {"extensions"}) = parse(R"({"any": [1, {"x": null}]})"); },
       true},
      {"unknown kind", [](Json& d) { at(d, {"kind"}) = Json("note"); }, false},
      {"person kind with document data", [](Json& d) { at(d, {"kind"}) = Json("person"); }, false},
      {"schemaVersion 2", [](Json& d) { at(d, {"schemaVersion"}) = Json(2); }, false},
      {"schemaVersion 1.0", [](Json& d) { at(d, {"schemaVersion"}) = Json(1.0); }, true},
      {"deletedAt null", [](Json& d) { at(d, {"deletedAt"}) = Json(); }, true},
      {"deletedAt instant", [](Json& d) { at(d, {"deletedAt"}) = Json("2024-05-01T10:00:00.000Z"); }, true},
      {"createdAt with offset", [](Json& d) { at(d, {"createdAt"}) = Json("2024-05-01T10:00:00+02:00"); },
       false},
      {"createdAt with final line feed",
       [](Json& d) { at(d, {"createdAt"}) = Json("2024-05-01T10:00:00Z\n"); }, false},
      {"id in upper case", [](Json& d) { at(d, {"id"}) = Json("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"); },
       false},
      {"heading level 3 and more attrs",
       [&](Json& d) {
         at(d, {"data", "blocksById", heading, "attrs"}) = parse(R"({"level": 3, "collapsed": true})");
       },
       true},
      {"heading level 0",
       [&](Json& d) {
         at(d, {"data", "blocksById", heading, "attrs", "level"}) = Json(0);
       },
       false},
      {"heading level 4",
       [&](Json& d) {
         at(d, {"data", "blocksById", heading, "attrs", "level"}) = Json(4);
       },
       false},
      {"heading level \"2\"",
       [&](Json& d) {
         at(d, {"data", "blocksById", heading, "attrs", "level"}) = Json("2");
       },
       false},
      {"task without task attrs",
       [&](Json& d) {
         at(d, {"data", "blocksById", task, "attrs"}).mutableObject().erase("task");
       },
       false},
      {"task with a bad status",
       [&](Json& d) {
         at(d, {"data", "blocksById", task, "attrs", "task", "status"}) = Json("open");
       },
       false},
      {"paragraph with any attrs",
       [&](Json& d) {
         at(d, {"data", "blocksById", paragraph, "attrs"}) = parse(R"({"level": "x"})");
       },
       true},
      {"marks with color",
       [&](Json& d) {
         at(d, {"data", "blocksById", paragraph, "runs", "0", "marks"}) = parse(R"({"color": "red"})");
       },
       false},
      {"marks empty",
       [&](Json& d) {
         at(d, {"data", "blocksById", paragraph, "runs", "0", "marks"}) = Json::object();
       },
       true},
      {"block key in upper case",
       [&](Json& d) {
         JsonObject& blocks = at(d, {"data", "blocksById"}).mutableObject();
         // The block is copied out before its key is erased and is put back unchanged under the
         // upper-case key, so the key is the sole difference. The cast to unsigned char is needed
         // because toupper is undefined for negative values.
         Json block = blocks.get(paragraph);
         blocks.erase(paragraph);
         std::string upper = paragraph;
         for (char& c : upper)
           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         blocks.set(upper, block);
       },
       false},
      {"children with a repeated id",
       [&](Json& d) {
         at(d, {"data", "blocksById", paragraph, "children"}) = Json::array({Json(task), Json(task)});
       },
       false},
      {"relations may repeat",
       [](Json& d) {
         // The two relations are identical down to the id, so passing shows that the list does not
         // demand unique entries, in contrast to "children" in the case before.
         const Json relation = parse(
             R"({"id": "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", "kind": "relates_to", "targetId": "1a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", "targetKind": "document"})");
         at(d, {"data", "relations"}) = Json::array({relation, relation});
       },
       true},
  };
  for (const MutationCase& c : cases) {
    // Edits work on a fresh copy, so they do not pile up from case to case.
    Json changed = document;
    c.edit(changed);
    EXPECT_EQ(passes("aggregate", changed), c.expected) << c.name;
  }

  // A memo that knows the unchanged document, and learns from every case in
  // turn, still judges each changed document alike: each shares every block
  // its edit left alone with the document.
  contract_schema::MatchMemo memo;
  // Teaches the memo the unchanged document first. From here on, a memo that answered for a
  // changed block from what it knew of the old one would let a broken copy pass.
  EXPECT_TRUE(passesWith(memo, document));
  for (const MutationCase& c : cases) {
    Json changed = document;
    c.edit(changed);
    EXPECT_EQ(passesWith(memo, changed), c.expected) << c.name << " (with a memo)";
  }
  // After the refusals and acceptances above, the original must still pass.
  EXPECT_TRUE(passesWith(memo, document));
}

// Blocks taught from a validated state, against what validating the state
// teaches: a memo taught the blocks of a valid document knows each block at
// some depth, and only where validating the document teaches a memo of its
// own; and it judges every later state that shares those blocks (each block
// in turn broken by a member that only the contract refuses, or a broken
// block beside them, or only the title changed) as a memo without them does.
TEST(EmbeddedContract, BlocksTaughtFromAValidatedStateMatchWhereValidationMatchesThem) {
  // The node pointer is the key under which a memo is asked about a block, so the definition
  // looked up here must be the node that validation itself uses.
  const contract_schema::Node* blockDefinition = contract_schema::node("block");
  ASSERT_NE(blockDefinition, nullptr);
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const Json document = seed == 6 ? testkit::meetingNoteState(20, seed) : testkit::documentState(30, seed);
    // Teaching takes the state as already validated, so this check has to come first and has to be
    // fatal.
    ASSERT_TRUE(passes("aggregate", document)) << "seed " << seed;
    contract_schema::MatchMemo taught;
    validation::learnValidatedBlocks(document, taught);
    contract_schema::MatchMemo validated;
    ASSERT_TRUE(passesWith(validated, document));
    for (const auto& [id, block] : document["data"]["blocksById"].asObject()) {
      int knownAt = 0;
      for (int depth = 0; depth <= contract_schema::kMaxDepth + 1; ++depth) {
        // Depths the taught memo does not know are skipped: it may know less than validation
        // teaches, but not more. Extra knowledge could let a block pass at a depth where it was
        // not matched.
        if (!taught.knows(blockDefinition, block, depth)) continue;
        ++knownAt;
        EXPECT_TRUE(validated.knows(blockDefinition, block, depth)) << "seed " << seed << " depth " << depth;
      }
      // Without this, a function that teaches nothing at all would satisfy the loop above.
      EXPECT_GT(knownAt, 0) << "seed " << seed << " block " << id;
    }

    const auto changed = [&](const std::function<void(Json&)>& edit) {
      Json copy = document;
      edit(copy);
      return copy;
    };
    // Entry 0 changes just the title and stays valid. The entries added after it each contain one
    // broken block, which is why the loop below expects a pass exactly when `i == 0`.
    std::vector<Json> later{changed([](Json& d) { at(d, {"data", "title"}) = Json("Another title"); })};
    for (const auto& member : document["data"]["blocksById"].asObject())
      later.push_back(changed([&](Json& d) {
        at(d, {"data", "blocksById", member.first}).mutableObject().set("extra", Json(1));
      }));
    // Leaves the known blocks alone and adds a broken copy of the first one under a new id, so the
    // memo must notice a block it has not been taught.
    later.push_back(changed([&](Json& d) {
      Json block = document["data"]["blocksById"].asObject().begin()->second;
      block.mutableObject().set("unknown", Json::object());
      at(d, {"data", "blocksById"}).mutableObject().set("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", block);
    }));
    for (std::size_t i = 0; i < later.size(); ++i) {
      const bool expected = passes("aggregate", later[i]);
      EXPECT_EQ(expected, i == 0) << "seed " << seed << " case " << i;
      // The taught memo is reused across all the later states, so it also has to stay correct
      // after the refusals before it.
      EXPECT_EQ(passesWith(taught, later[i]), expected) << "seed " << seed << " case " << i;
    }
  }
  // Values that are no documents teach nothing, and do not throw.
  contract_schema::MatchMemo untouched;
  validation::learnValidatedBlocks(Json(1), untouched);
  validation::learnValidatedBlocks(Json::object(), untouched);
}

TEST(EmbeddedContract, MutationsOfStoredRecords) {
  using Edit = std::function<void(Json&)>;
  struct MutationCase {
    const char* name;
    const char* definition;
    // Rows carry their own record, because they cover several definitions and each needs a valid
    // starting point.
    Json record;
    Edit edit;
    bool expected;
  };
  const Json transaction = testkit::transaction(31, 2);
  // Sixty-four lower-case hexadecimal digits form a well-formed digest. When it appears twice as a
  // parent, the repetition is the offence and not the form.
  const Json digest(std::string(64, 'a'));
  const MutationCase cases[] = {
      {"transaction without revisions", "transaction", transaction,
       [](Json& t) { at(t, {"revisions"}) = Json::array(); }, false},
      {"transaction of the vault format", "transaction", transaction,
       [](Json& t) { at(t, {"formatId"}) = Json("vardle/vault"); }, false},
      {"parents repeated", "transaction", transaction,
       [&](Json& t) {
         at(t, {"revisions", "0", "parents"}) = Json::array({digest, digest});
       },
       false},
      {"parents in upper case", "transaction", transaction,
       [](Json& t) {
         // The length is right and only the case is wrong, so the refusal comes from the pattern's
         // character class.
         at(t, {"revisions", "0", "parents"}) = Json::array({Json(std::string(64, 'A'))});
       },
       false},
      {"no parents", "transaction", transaction,
       [](Json& t) {
         at(t, {"revisions", "0", "parents"}) = Json::array();
       },
       true},
      {"author with both ids", "transaction", transaction,
       [](Json& t) {
         at(t, {"revisions", "0", "author"}) = parse(
             R"({"kind": "replica", "replicaId": "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", "algorithmId": "x"})");
       },
       false},
      {"manifest with an extra member", "vault", testkit::vaultManifest(32),
       [](Json& v) { v.mutableObject().set("extra", Json()); }, false},
      {"manifest without features", "vault", testkit::vaultManifest(32),
       [](Json& v) { at(v, {"requiredFeatures"}) = Json::array(); }, true},
      {"pack without entries", "pack", testkit::packIndex(33),
       [](Json& p) { at(p, {"entries"}) = Json::array(); }, true},
      {"pack entry of -1 bytes", "pack", testkit::packIndex(33),
       [](Json& p) {
         at(p, {"entries", "0", "uncompressedBytes"}) = Json(-1);
       },
       false},
      {"pack entry of 1.5 bytes", "pack", testkit::packIndex(33),
       [](Json& p) {
         at(p, {"entries", "0", "uncompressedBytes"}) = Json(1.5);
       },
       false},
      {"materialized without heads", "materialized", testkit::materializedCopy(34),
       [](Json& m) { at(m, {"headRevisionHashes"}) = Json::array(); }, false},
  };
  for (const MutationCase& c : cases) {
    Json changed = c.record;
    c.edit(changed);
    EXPECT_EQ(passes(c.definition, changed), c.expected) << c.name;
  }
}

TEST(EmbeddedContract, SavedViewQueryDepth) {
  // A chain of groups, `innermost` inside the last one.
  const auto chain = [](int groups, JsonArray innermost) {
    // The innermost group takes the given children, and the loop then wraps it `groups - 1` times,
    // so one group means no wrapping. The kinds alternate between "any" and "all" on the way out,
    // so both are exercised in the nesting.
    Json node = Json::object({{"kind", Json("all")}, {"children", Json(std::move(innermost))}});
    for (int i = 1; i < groups; ++i) {
      node = Json::object({{"kind", Json(i % 2 ? "any" : "all")}, {"children", Json::array({node})}});
    }
    return node;
  };
  const Json textNode = parse(R"({"kind": "text", "text": "x", "mode": "literal"})");
  Json view = testkit::aggregate("saved_view", 41);
  // Confirms that the generated view is valid before its query is replaced, so a later refusal is
  // due to the chain.
  ASSERT_TRUE(passes("aggregate", view));
  struct DepthCase {
    int groups;
    JsonArray innermost;
    bool expected;
  };
  // Up to 31 nested query nodes fit. Thirty groups around a text node make 31 and pass, while 31
  // groups around the same text node make 32 and fail. The 31st group may exist but must be empty.
  const DepthCase cases[] = {
      {1, {}, true},           {30, {textNode}, true},        {31, {}, true},
      {31, {textNode}, false}, {31, {Json::object()}, false}, {40, {}, false},
  };
  for (const DepthCase& c : cases) {
    // The children are passed by value, so the row keeps its own list and the failure message can
    // still report its size.
    at(view, {"data", "query"}) = chain(c.groups, c.innermost);
    EXPECT_EQ(passes("aggregate", view), c.expected)
        << c.groups << " groups, " << c.innermost.size() << " inside";
  }
}
