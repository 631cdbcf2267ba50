// Random string tokens read two ways by the strict reader: as a member value
// (which may reuse the value of an equal text met before in the same parse)
// and as a member key (always read into a text of its own). Both must give
// the same text or the same refusal for every token, well-formed or not; and
// a document of many repeated texts must read as the values it was written
// from, each value still its own when one is changed; and objects whose
// keys are written with and without escapes, nested in each other and of
// every size around the point where a parse stops gathering members, must
// read as the objects written, or be refused for a key written twice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_error_of.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
#include "vardle_testkit/generators.h"

using namespace vardle;
using test_support::formatErrorOf;

namespace {

// Pieces of string text, most of them well-formed, some of them each fault
// a string token can have.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = {
      "a", "b", "id", "2026-03-06T10:00:00.000Z", "0123456789abcdef", "\xC3\xA4", "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80", "\\n", "\\\"", "\\\\", "\\/", "\\u00e4", "\\ud83d\\ude00", "\\u0041",
      // Faults: lone surrogates, bad escapes, raw control characters,
      // malformed UTF-8 and a quotation mark that ends the token early.
      "\\ud83d", "\\ude00x", "\\x", "\\u12g4", "\x01", "\t", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "\"",
      "\xE2\x82"};
  return all;
}

// A token of random pieces around the reader's length limits, mostly
// well-formed; sometimes without its closing quotation mark.
std::string randomToken(testkit::Rng& rng) {
  const std::vector<std::string>& all = pieces();
  constexpr std::size_t kWellFormed = 15;
  const bool faulty = rng.chance(30);
  const std::size_t target = static_cast<std::size_t>(rng.between(0, 80));
  std::string text;
  while (text.size() < target) {
    const std::size_t range = faulty && rng.chance(10) ? all.size() : kWellFormed;
    text += all[rng.below(range)];
  }
  if (rng.chance(50)) text = text.substr(0, target);  // may cut a sequence or an escape
  return "\"" + text + (faulty && rng.chance(20) ? "" : "\"");
}

// The outcome of reading: the text, or the refusal's message.
struct Outcome {
  std::string text;
  std::string refusal;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome asValue(const std::string& token) {
  Outcome outcome;
  outcome.refusal =
      formatErrorOf([&] { outcome.text = json_reader::parse("{\"k\":" + token + "}")["k"].asString(); });
  return outcome;
}

Outcome asKey(const std::string& token) {
  Outcome outcome;
  outcome.refusal = formatErrorOf(
      [&] { outcome.text = json_reader::parse("{" + token + ":1}").asObject().begin()->first; });
  return outcome;
}

TEST(JsonReaderDifferential, StringValuesReadAsKeysDo) {
  testkit::Rng rng(47);
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string token = randomToken(rng);
    const Outcome value = asValue(token);
    ASSERT_EQ(value, asKey(token)) << "token " << token;
    refused += !value.refusal.empty();
  }
  // Both kinds of token are well represented.
  EXPECT_GT(refused, 1000);
  EXPECT_LT(refused, 19000);
}

TEST(JsonReaderDifferential, RepeatedTextsReadAsTheValuesWritten) {
  testkit::Rng rng(4747);
  for (int round = 0; round < 50; ++round) {
    // A few texts of every length class, each used many times, beside
    // generated record data, so that the reader's table of known texts
    // fills, collides and is replaced.
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) {
      std::string text;
      const std::size_t length = static_cast<std::size_t>(rng.between(1, 70));
      while (text.size() < length)
        text += rng.chance(80) ? std::string(1, static_cast<char>('a' + rng.below(26))) : "\xC3\xA4";
      texts.push_back(text);
    }
    JsonArray items;
    for (int i = 0; i < 300; ++i)
      items.push_back(rng.chance(90) ? Json(texts[rng.below(texts.size())]) : Json(rng.digest()));
    items.push_back(testkit::documentState(6, rng.next()));
    const Json written = Json::object({{"items", Json(items)}});
    for (const std::string& text : {written.dump(), canonical::canonicalJson(written)}) {
      Json read = json_reader::parse(text);
      ASSERT_EQ(read, written) << "round " << round;
      ASSERT_EQ(canonical::canonicalJson(read), canonical::canonicalJson(written));
      // Changing one value leaves every other value that had the same text.
      JsonArray& readItems = read.mutableObject().findMutable("items")->mutableArray();
      readItems[0].mutableString() += "!";
      for (std::size_t i = 1; i < items.size(); ++i)
        ASSERT_EQ(readItems[i], items[i]) << "round " << round << " item " << i;
    }
  }
}

// A key of one to twenty characters, a few of them shared by many objects.
// The generators below build their texts in plain character arrays: this
// test makes millions of keys, and character-wise string appends cost most
// of its time in an unoptimised build.
std::string randomKey(testkit::Rng& rng) {
  if (rng.chance(30)) return std::string(1, static_cast<char>('a' + rng.below(4)));
  char key[20];
  const auto length = static_cast<std::size_t>(rng.between(1, 20));
  for (std::size_t i = 0; i < length; ++i)
    key[i] = static_cast<char>(rng.chance(90) ? 'a' + rng.below(26) : '0' + rng.below(10));
  return std::string(key, length);
}

// A key as a string token with some of its characters (or none) escaped,
// appended to `text`.
void appendKeyToken(std::string& text, const std::string& key, testkit::Rng& rng) {
  constexpr char kHex[] = "0123456789abcdef";
  const bool escapeSome = rng.chance(40);
  char token[2 + 20 * 6];
  std::size_t size = 0;
  token[size++] = '"';
  const char* const characters = key.data();
  const std::size_t length = key.size();
  for (std::size_t i = 0; i < length; ++i) {
    const char c = characters[i];
    if (escapeSome && rng.chance(50)) {
      token[size++] = '\\';
      token[size++] = 'u';
      token[size++] = '0';
      token[size++] = '0';
      token[size++] = kHex[(c >> 4) & 0xf];
      token[size++] = kHex[c & 0xf];
    } else {
      token[size++] = c;
    }
  }
  token[size++] = '"';
  text.append(token, size);
}

// An object of unique keys (its members in a random order) with nested
// objects, and its text with escaped keys; with `repeat`, one key of the
// outermost object is written a second time, escaped differently.
struct WrittenObject {
  Json value;
  std::string text;
};

WrittenObject randomObject(testkit::Rng& rng, int depth, bool repeat) {
  const std::size_t count =
      static_cast<std::size_t>(rng.chance(50) ? rng.between(1, 20) : rng.between(12, 40));
  JsonObject members;
  members.reserve(count);
  std::string text = "{";
  std::vector<std::string> keys;
  keys.reserve(count);
  while (members.size() < count) {
    std::string key = randomKey(rng);
    if (members.contains(key)) continue;
    Json value = Json(static_cast<long long>(members.size()));
    std::string valueText = std::to_string(members.size());
    if (depth < 3 && rng.chance(15)) {
      WrittenObject nested = randomObject(rng, depth + 1, false);
      value = std::move(nested.value);
      valueText = std::move(nested.text);
    }
    if (!keys.empty()) text += ',';
    appendKeyToken(text, key, rng);
    text += ':';
    text += valueText;
    members.set(key, std::move(value));
    keys.push_back(std::move(key));
  }
  if (repeat) {
    text += ',';
    appendKeyToken(text, keys[rng.below(keys.size())], rng);
    text += ":0";
  }
  return {Json(std::move(members)), text + "}"};
}

TEST(JsonReaderDifferential, EscapedKeysReadAsTheObjectsWritten) {
  testkit::Rng rng(4748);
  for (int round = 0; round < 3000; ++round) {
    const bool repeat = rng.chance(20);
    const WrittenObject written = randomObject(rng, 0, repeat);
    if (repeat) {
      ASSERT_EQ(formatErrorOf([&] { json_reader::parse(written.text); }), "Duplicate JSON key")
          << written.text;
      continue;
    }
    const Json read = json_reader::parse(written.text);
    ASSERT_EQ(read, written.value) << written.text;
    // Members keep the order they were written in.
    auto position = read.asObject().begin();
    for (const auto& [key, value] : written.value.asObject()) {
      ASSERT_EQ(position->first, key) << written.text;
      ++position;
    }
  }
}

}  // namespace
