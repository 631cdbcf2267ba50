/*
 * Checks how dismissed term suggestions are read from and written to a state's JSON, under
 * "extensions" and "qavro.termSuggestions". Reading is lenient and gives an empty set for values
 * of the wrong kind, while writing throws on them. A write returns a changed copy, or none when
 * the key already has the wanted status, so callers can tell whether there is anything to save.
 */
#include "desktop_people/term_suggestions.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vardle_domain/json_reader.h"

namespace qavro::people::term_suggestions {
namespace {

vardle::Json parsed(const std::string& text) {
  // Without the object requirement a bare null parses too, which the malformed cases below need.
  return vardle::json_reader::parse(text, {.requireObject = false});
}

// Copies the keys in iteration order, so a comparison checks the sorting as well as the content.
std::vector<std::string> listed(const DismissedKeys& keys) { return {keys.begin(), keys.end()}; }

TEST(DismissedTermSuggestions, MalformedValuesReadAsNothingDismissed) {
  for (const char* text :
       {"null", "{}", R"({"extensions": 3})", R"({"extensions": {"qavro.termSuggestions": []}})",
        R"({"extensions": {"qavro.termSuggestions": {"dismissed": "CM"}}})",
        R"({"extensions": {"qavro.termSuggestions": {}}})"})
    EXPECT_TRUE(dismissedTermSuggestions(parsed(text)).empty()) << text;
}

TEST(DismissedTermSuggestions, SkipsEntriesThatAreNoTexts) {
  const auto keys = dismissedTermSuggestions(
      parsed(R"({"extensions": {"qavro.termSuggestions": {"dismissed": ["b", 1, null, "CM", {"x": 1}]}}})"));
  EXPECT_EQ(listed(keys), (std::vector<std::string>{"CM", "b"}));
}

TEST(WithTermSuggestionDismissed, WritesASortedListAndKeepsTheRest) {
  vardle::Json state = parsed(
      R"({"id": "s", "extensions": {"other": {"a": 1}, "qavro.termSuggestions": {"keep": true, "dismissed": ["x", 7]}}})");
  // None of these keys is in the list yet, so each call returns a state and the result can be
  // dereferenced at once.
  for (const char* key : {"b", "API", "Zeta", "a\u0001ctl"})
    state = *withTermSuggestionDismissed(state, key, true);
  const vardle::Json& extension = state["extensions"]["qavro.termSuggestions"];
  // Order is by code unit: capitals come before small letters, and "a" plus a control character
  // before "b". The 7 is gone because a write keeps texts only; in the raw string the escape is
  // the six characters the dump writes.
  EXPECT_EQ(extension["dismissed"].dump(), R"(["API","Zeta","a\u0001ctl","b","x"])");
  EXPECT_TRUE(extension["keep"].asBool());
  EXPECT_EQ(state["extensions"]["other"]["a"].asInt(), 1);
  EXPECT_EQ(state["id"].asString(), "s");
}

TEST(WithTermSuggestionDismissed, NothingToChangeGivesNone) {
  const vardle::Json state = parsed(R"({"extensions": {"qavro.termSuggestions": {"dismissed": ["CM"]}}})");
  EXPECT_FALSE(withTermSuggestionDismissed(state, "CM", true));
  EXPECT_FALSE(withTermSuggestionDismissed(state, "API", false));
  const auto restored = withTermSuggestionDismissed(state, "CM", false);
  ASSERT_TRUE(restored);
  EXPECT_TRUE(dismissedTermSuggestions(*restored).empty());
  // The state it came from is unchanged.
  EXPECT_EQ(listed(dismissedTermSuggestions(state)), std::vector<std::string>{"CM"});
}

TEST(WithTermSuggestionDismissed, CreatesTheExtensionWhenMissing) {
  const auto changed = withTermSuggestionDismissed(parsed(R"({"id": "s"})"), "CM", true);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["extensions"].dump(), R"({"qavro.termSuggestions":{"dismissed":["CM"]}})");
}

TEST(WithTermSuggestionDismissed, DamagedSettingsFailBeforeAnyChange) {
  EXPECT_THROW(withTermSuggestionDismissed(parsed(R"({"extensions": []})"), "CM", true),
               std::invalid_argument);
  EXPECT_THROW(
      withTermSuggestionDismissed(parsed(R"({"extensions": {"qavro.termSuggestions": 1}})"), "CM", true),
      std::invalid_argument);
}

TEST(WithTermSuggestionDismissed, TenThousandKeysStaySortedAndUnique) {
  vardle::Json state = vardle::Json::object();
  DismissedKeys expected;
  vardle::JsonArray many;
  for (int i = 0; i < 10000; ++i) {
    // 7919 shares no factor with 10000, so the remainders run through 0 to 9999 once each, out of
    // order: K0, K7919, K5838 and so on.
    const std::string key = "K" + std::to_string((i * 7919) % 10000);
    many.emplace_back(key);
    expected.insert(key);
  }
  state.mutableObject().set(
      "extensions",
      vardle::Json::object({{"qavro.termSuggestions", vardle::Json::object({{"dismissed", many}})}}));
  const auto changed = withTermSuggestionDismissed(state, "A", true);
  ASSERT_TRUE(changed);
  expected.insert("A");
  const vardle::Json& list = (*changed)["extensions"]["qavro.termSuggestions"]["dismissed"];
  // 10,000 different keys and the new "A" make 10,001; a lost or doubled key shows here before the
  // loop indexes the list.
  ASSERT_EQ(list.asArray().size(), expected.size());
  std::size_t i = 0;
  for (const std::string& key : expected)
    EXPECT_EQ(list[i++].asString(), key);
  EXPECT_EQ(dismissedKeysText({"b", "A"}), "A\nb");
}

}  // namespace
}  // namespace qavro::people::term_suggestions
