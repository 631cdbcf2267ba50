/*
 * Follows a term from its JSON form to the triggers found in a text. The builders at the top make
 * aliases and terms; the tests then check the settings read from them, the reduced source that
 * termTriggerSourceOf makes, the triggers activeTriggers draws from a source, and the lookups of
 * ExpansionTriggerIndex under project and topic scopes. Further tests check that cached triggers
 * belong to one living source. The last part compares endingAt with a plain scan on random terms.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "desktop_typing/term_expansion.h"
#include "vardle_domain/utf16.h"

namespace qavro::typing {
namespace {

using namespace term_expansion;
using vardle::JsonArray;

// A null expansion makes the alias follow its term, and a null scope sets no limit beyond the
// term's. Every alias gets the same id, so tests tell aliases apart by text or trigger.
Json expansionAlias(std::string text, Json expansion = Json(), Json scope = Json()) {
  return Json::object({{"id", "00000000-0000-4000-8000-000000000001"},
                       {"text", std::move(text)},
                       {"matchPolicy", "exact"},
                       {"scope", std::move(scope)},
                       {"expansion", std::move(expansion)}});
}

// The mere presence of this map gives an alias settings of its own, even when enabled is false.
Json ownExpansion(std::string trigger, bool enabled, bool reference = false) {
  return Json::object(
      {{"trigger", std::move(trigger)}, {"enabled", enabled}, {"insertAsReference", reference}});
}

// An empty list sets no limit of its kind, so projectScope({}) applies everywhere.
Json projectScope(JsonArray projects, JsonArray topics = {}) {
  return Json::object({{"projectIds", Json(std::move(projects))}, {"topicIds", Json(std::move(topics))}});
}

Json expansionTerm(std::string id, std::string name, JsonArray aliases, Json extension = Json(),
                   Json scope = projectScope({})) {
  Json extensions = Json::object();
  // Without an extension the extensions map stays empty. Any other value goes in as it is, which
  // lets tests store a string where a map belongs.
  if (!extension.isNull()) extensions.mutableObject().set(kExpansionExtension, std::move(extension));
  return Json::object({{"id", std::move(id)},
                       {"kind", "term"},
                       {"deletedAt", Json()},
                       {"data", Json::object({{"name", std::move(name)},
                                              {"description", ""},
                                              {"definitionDocumentId", Json()},
                                              {"scope", std::move(scope)},
                                              {"aliases", Json(std::move(aliases))}})},
                       {"extensions", std::move(extensions)}});
}

std::vector<std::string> triggerTexts(const std::vector<ExpansionTrigger>& triggers) {
  std::vector<std::string> texts;
  for (const ExpansionTrigger& trigger : triggers)
    texts.push_back(vardle::utf16::toUtf8(trigger.trigger));
  return texts;
}

// Joins id and trigger, such as "t1;cm", so one comparison checks which terms matched, by which
// trigger and in what order.
std::vector<std::string> matchedTerms(const std::vector<TriggerMatch>& matches) {
  std::vector<std::string> terms;
  for (const TriggerMatch& match : matches)
    terms.push_back(match.termId + vardle::utf16::toUtf8(match.trigger));
  return terms;
}

// The ids of a text in no project and no topic; a term limited to some project cannot match there.
const IdSet kNoIds;

// A default trigger is a semicolon and the text in lower case without its white space, at most 32
// long with the semicolon. 31 letters just fit, and one more gives no trigger, not a shortened
// one.
TEST(TermExpansionSettings, DefaultTriggers) {
  const struct {
    std::string text;
    std::optional<std::string> trigger;
  } cases[] = {
      {"Change Management", ";changemanagement"},
      {"CM", ";cm"},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {std::string(31, 'a'), ";" + std::string(31, 'a')},
      {std::string(32, 'a'), std::nullopt},  // 33 with the semicolon
      {"Straße", ";straße"},
      {"\xC4\xB0stanbul", ";i\xCC\x87stanbul"},  // U+0130 grows when lower-cased
      {"A\xC2\xA0"
       "B\xE2\x80\x83"
       "C\xEF\xBB\xBF"
       "D\xE2\x80\xA8"
       "E",
       ";abcde"},
      {"!!!", ";!!!"},
      {"\xED\xA0\x80X", ";\xED\xA0\x80x"},                        // a lone surrogate stays
      {"\xCE\xA3\xCE\x91\xCE\xA3", ";\xCF\x83\xCE\xB1\xCF\x82"},  // final sigma
  };
  for (const auto& each : cases)
    EXPECT_EQ(defaultTrigger(each.text), each.trigger) << each.text;
}

TEST(TermExpansionSettings, TermAndAliasSettings) {
  const Json plain = expansionTerm("t", "T", {});
  // The second argument is the general choice for references, used when the term does not store
  // one. A new term is enabled.
  EXPECT_EQ(termExpansion(plain, false), (TermSettings{true, false}));
  EXPECT_EQ(termExpansion(plain, true), (TermSettings{true, true}));
  EXPECT_EQ(termExpansion(expansionTerm("t", "T", {}, Json::object({{"enabled", false}})), true),
            (TermSettings{false, true}));
  EXPECT_EQ(termExpansion(expansionTerm("t", "T", {}, Json::object({{"insertAsReference", true}})), false),
            (TermSettings{true, true}));
  // Values that are not bools count as absent; so does an extension that is no map.
  EXPECT_EQ(
      termExpansion(expansionTerm("t", "T", {}, Json::object({{"enabled", 0}, {"insertAsReference", "y"}})),
                    true),
      (TermSettings{true, true}));
  EXPECT_EQ(termExpansion(expansionTerm("t", "T", {}, Json("on")), false), (TermSettings{true, false}));
  EXPECT_EQ(termExpansion(Json("not a term"), false), (TermSettings{true, false}));

  const Json off = expansionTerm("t", "T", {}, Json::object({{"enabled", false}}));
  const Json linked = expansionTerm("t", "T", {}, Json::object({{"insertAsReference", true}}));
  // The expected values are, in order: enabled, has settings of its own, inserts as reference,
  // trigger. The term is held by reference, so plain, linked and off must outlive the table.
  const struct {
    const char* name;
    const Json& term;
    Json alias;
    AliasExpansion expected;
  } cases[] = {
      {"follows its term", plain, expansionAlias("CM"), {true, false, false, ";cm"}},
      {"follows a linking term", linked, expansionAlias("CM"), {true, false, true, ";cm"}},
      {"own settings", plain, expansionAlias("CM", ownExpansion(";x", true, true)), {true, true, true, ";x"}},
      {"own settings ignore the term's reference",
       linked,
       expansionAlias("CM", ownExpansion(";x", true)),
       {true, true, false, ";x"}},
      {"a term off switches off own settings",
       off,
       expansionAlias("CM", ownExpansion(";x", true)),
       {false, true, false, ";x"}},
      {"a term off switches off followers", off, expansionAlias("CM"), {false, false, false, ";cm"}},
      {"own enabled must be exactly true",
       plain,
       expansionAlias("CM", Json::object({{"trigger", ";x"}, {"enabled", "yes"}})),
       {false, true, false, ";x"}},
      {"own map without a trigger",
       plain,
       expansionAlias("CM", Json::object({{"enabled", true}})),
       {true, true, false, std::nullopt}},
      {"no default trigger", plain, expansionAlias(""), {true, false, false, std::nullopt}},
      {"an alias without text", plain, Json::object(), {true, false, false, std::nullopt}},
  };
  for (const auto& each : cases)
    EXPECT_EQ(aliasExpansion(each.term, each.alias, false), each.expected) << each.name;
}

// Null means that nothing needs storing. An alias whose values equal what it would get from its
// term goes back to following it, and so takes part in later changes to the term.
TEST(TermExpansionSettings, ValuesWrittenBack) {
  const Json plain = expansionTerm("t", "T", {});
  const Json alias = expansionAlias("Change Management");
  EXPECT_TRUE(aliasExpansionValue(plain, alias, false, true, false, ";changemanagement").isNull());
  // The term's reference choice is what an alias follows.
  EXPECT_TRUE(aliasExpansionValue(expansionTerm("t", "T", {}, Json::object({{"insertAsReference", true}})),
                                  alias, false, true, true, ";changemanagement")
                  .isNull());
  // One difference, here the trigger, is enough to store all three values, because own settings do
  // not fall back on the term.
  EXPECT_EQ(aliasExpansionValue(plain, alias, false, true, false, ";chm"), ownExpansion(";chm", true, false));
  EXPECT_EQ(aliasExpansionValue(plain, alias, false, false, false, ";changemanagement"),
            ownExpansion(";changemanagement", false, false));
  EXPECT_EQ(aliasExpansionValue(plain, alias, false, true, true, ";changemanagement"),
            ownExpansion(";changemanagement", true, true));
  // A missing trigger is written as an explicit null, so the stored map still has all its keys.
  EXPECT_EQ(aliasExpansionValue(plain, alias, false, true, false, std::nullopt),
            Json::object({{"trigger", Json()}, {"enabled", true}, {"insertAsReference", false}}));

  // The arguments are the general reference choice, then the term's enabled and reference values.
  // Only what differs from the defaults is stored, so with a general choice of true, (false,
  // false) stores both keys.
  EXPECT_TRUE(termExpansionOverride(false, true, false).isNull());
  EXPECT_TRUE(termExpansionOverride(true, true, true).isNull());
  EXPECT_EQ(termExpansionOverride(false, false, false), Json::object({{"enabled", false}}));
  EXPECT_EQ(termExpansionOverride(false, true, true), Json::object({{"insertAsReference", true}}));
  EXPECT_EQ(termExpansionOverride(true, false, false),
            Json::object({{"enabled", false}, {"insertAsReference", false}}));
}

TEST(TermTriggerSources, OfLiveTermsOnly) {
  // Anything but a living term gives null: another kind, a deletion date, or a value that is no
  // map.
  EXPECT_EQ(termTriggerSourceOf(Json::object({{"kind", "person"}, {"deletedAt", Json()}})), nullptr);
  Json deleted = expansionTerm("t", "T", {});
  deleted.mutableObject().set("deletedAt", "2026-01-01T00:00:00Z");
  EXPECT_EQ(termTriggerSourceOf(deleted), nullptr);
  EXPECT_EQ(termTriggerSourceOf(Json("term")), nullptr);

  // The scope has a number among its ids, the second alias is no map and the third has wrong types
  // throughout. Bad input must be reduced to empty values, not refused.
  const Json term = expansionTerm(
      "t1", "Change Management",
      {expansionAlias("CM", ownExpansion(";cm", true), Json::object({{"projectIds", Json::array({"p", 3})}})),
       Json("not a map"), Json::object({{"text", 7}, {"expansion", "on"}, {"scope", Json::array()}})},
      Json::object({{"enabled", false}}), Json::object({{"topicIds", Json::array({"x"})}}));
  const SharedTermTriggerSource source = termTriggerSourceOf(term);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->termId, "t1");
  EXPECT_EQ(source->label, "Change Management");
  // The term stored only topicIds; the missing project list is filled in as empty.
  EXPECT_EQ(source->scope, projectScope({}, {"x"}));
  EXPECT_EQ(source->state,
            Json::object(
                {{"extensions", Json::object({{kExpansionExtension, Json::object({{"enabled", false}})}})}}));
  const Json empty = Json::object({{"text", ""}, {"expansion", Json()}, {"scope", Json()}});
  // The number 3 is gone from the scope, and id and matchPolicy are not carried over. The two
  // unusable aliases stay as empty ones, so positions still agree with the stored list.
  EXPECT_EQ(source->aliases, Json::array({Json::object({{"text", "CM"},
                                                        {"expansion", ownExpansion(";cm", true)},
                                                        {"scope", projectScope({"p"})}}),
                                          empty, empty}));
  EXPECT_EQ(termTriggerSourceOf(expansionTerm("t", "T", {}))->state,
            Json::object({{"extensions", Json::object()}}));
}

TEST(TermTriggerSources, ActiveTriggerCases) {
  // Reads the triggers with the general reference choice off, which affects the flags and not the
  // trigger texts compared here.
  const auto triggersOf = [](const Json& term) {
    return triggerTexts(activeTriggers(*termTriggerSourceOf(term), false));
  };
  using Texts = std::vector<std::string>;
  // An empty alias has no default trigger and adds nothing.
  EXPECT_EQ(triggersOf(expansionTerm("t", "T", {expansionAlias("Change Management"), expansionAlias("")})),
            Texts({";changemanagement"}));
  // A term switched off contributes nothing, own settings or not.
  EXPECT_EQ(triggersOf(expansionTerm("t", "T",
                                     {expansionAlias("CM", ownExpansion(";cm", true)), expansionAlias("X")},
                                     Json::object({{"enabled", false}}))),
            Texts());
  // The disabled alias with own settings claims ";cm" (ignoring case) first.
  EXPECT_EQ(triggersOf(expansionTerm(
                "t", "T", {expansionAlias("CM"), expansionAlias("c", ownExpansion(";CM", false))})),
            Texts());
  // Own settings first, then the stored order; a repeated trigger once.
  EXPECT_EQ(triggersOf(expansionTerm("t", "T",
                                     {expansionAlias("Beta"), expansionAlias("a", ownExpansion(";own", true)),
                                      expansionAlias("beta"), expansionAlias("Gamma")})),
            Texts({";own", ";beta", ";gamma"}));
  // Own triggers keep their case, white space and length.
  const std::string longTrigger = ";" + std::string(32, 'q');
  // This trigger is 33 long with its semicolon. The limit of 32 applies to default triggers only.
  EXPECT_EQ(triggersOf(expansionTerm("t", "T",
                                     {expansionAlias("a", ownExpansion(";Big Word", true)),
                                      expansionAlias("b", ownExpansion(longTrigger, true))})),
            Texts({";Big Word", longTrigger}));
  // Reference flags: the term's for followers, the alias's own otherwise.
  const auto source = termTriggerSourceOf(
      expansionTerm("t", "T", {expansionAlias("a", ownExpansion(";a", true, true)), expansionAlias("B")}));
  // The alias with its own settings comes first and keeps its own flag. "B" follows its term,
  // which stores no choice, so its flag changes with the argument, as the last line shows.
  const auto triggers = activeTriggers(*source, false);
  ASSERT_EQ(triggers.size(), 2u);
  EXPECT_TRUE(triggers[0].reference);
  EXPECT_FALSE(triggers[1].reference);
  EXPECT_TRUE(activeTriggers(*source, true)[1].reference);
}

TEST(TermTriggerIndex, LookupCases) {
  // t1 and t2 end up with the same trigger ";cm". t4 is limited to project P by its term and to
  // topic T by its alias. The null entry must be skipped.
  const TermTriggerSources sources = {
      termTriggerSourceOf(expansionTerm("t1", "Change Management", {expansionAlias("CM")})),
      termTriggerSourceOf(expansionTerm("t2", "Content Marketing", {expansionAlias("cm")})),
      termTriggerSourceOf(expansionTerm("t3", "Scoped", {expansionAlias("Sc")}, Json(), projectScope({"P"}))),
      termTriggerSourceOf(expansionTerm("t4", "Narrow",
                                        {expansionAlias("Nw", Json(), projectScope({}, {"T"}))}, Json(),
                                        projectScope({"P"}))),
      nullptr,
  };
  const auto index = ExpansionTriggerIndex::of(sources, false);
  EXPECT_FALSE(index->reference());
  using Terms = std::vector<std::string>;
  // Both terms with the trigger are returned, in the order of the sources.
  EXPECT_EQ(matchedTerms(index->lookup(u";cm", kNoIds, kNoIds)), Terms({"t1;cm", "t2;cm"}));
  EXPECT_EQ(index->lookup(u";cm", kNoIds, kNoIds)[0].label, "Change Management");
  // Lookup compares the whole string exactly: another case or a leading space finds nothing.
  EXPECT_TRUE(index->lookup(u";CM", kNoIds, kNoIds).empty());
  EXPECT_TRUE(index->lookup(u" ;cm", kNoIds, kNoIds).empty());
  const IdSet projectP = {"P"}, projectQ = {"Q"}, topicT = {"T"};
  EXPECT_TRUE(index->lookup(u";sc", kNoIds, kNoIds).empty());
  EXPECT_TRUE(index->lookup(u";sc", projectQ, kNoIds).empty());
  EXPECT_EQ(matchedTerms(index->lookup(u";sc", projectP, kNoIds)), Terms({"t3;sc"}));
  // The alias scope narrows the term's further.
  EXPECT_TRUE(index->lookup(u";nw", projectP, kNoIds).empty());
  // Both limits have to hold, so project P without topic T fails above and topic T without project
  // P fails below.
  EXPECT_EQ(matchedTerms(index->lookup(u";nw", projectP, topicT)), Terms({"t4;nw"}));
  EXPECT_TRUE(index->lookup(u";nw", kNoIds, topicT).empty());
}

TEST(TermTriggerIndex, EndingAtCases) {
  const TermTriggerSources sources = {
      termTriggerSourceOf(expansionTerm("t1", "A", {expansionAlias("x", ownExpansion("cm", true))})),
      termTriggerSourceOf(expansionTerm("t2", "B", {expansionAlias("CM")})),
      // An empty own trigger claims its letters but would end everywhere.
      termTriggerSourceOf(expansionTerm("t3", "C", {expansionAlias("x", ownExpansion("", true))})),
  };
  const auto index = ExpansionTriggerIndex::of(sources, true);
  using Terms = std::vector<std::string>;
  // The distinct trigger lengths, longest first. The empty trigger adds no 0.
  EXPECT_EQ(index->lengths(), (std::vector<std::size_t>{3, 2}));
  // Both triggers end at 7. The longer comes first, although its term is second in the sources.
  EXPECT_EQ(matchedTerms(index->endingAt(u"see ;cm", 7, kNoIds, kNoIds)), Terms({"t2;cm", "t1cm"}));
  EXPECT_TRUE(index->endingAt(u"see ;cm", 7, kNoIds, kNoIds)[0].reference);
  EXPECT_TRUE(index->endingAt(u"cm", 1, kNoIds, kNoIds).empty());
  EXPECT_TRUE(index->endingAt(u"see ;cm", 6, kNoIds, kNoIds).empty());
  // An offset past the end counts as the end of the text.
  EXPECT_EQ(matchedTerms(index->endingAt(u";cm", 99, kNoIds, kNoIds)), Terms({"t2;cm", "t1cm"}));
  EXPECT_TRUE(index->endingAt(u"", 0, kNoIds, kNoIds).empty());
  EXPECT_TRUE(index->lookup(u"", kNoIds, kNoIds).empty());
}

TEST(TermTriggerIndex, OddTextsAndLargeScopes) {
  // Ids run from p0 to p9999, so the lookups below use the last id inside the scope and the first
  // one outside.
  JsonArray many;
  for (int i = 0; i < 10'000; ++i)
    many.push_back(Json("p" + std::to_string(i)));
  const TermTriggerSources sources = {
      termTriggerSourceOf(expansionTerm("wide", "W", {expansionAlias("Wide")}, Json(), projectScope(many))),
      termTriggerSourceOf(expansionTerm("dot", "D",
                                        {expansionAlias("\xC4\xB0"
                                                        "D")})),
      termTriggerSourceOf(expansionTerm("lone", "L",
                                        {expansionAlias("\xED\xB0\x80"
                                                        "z")})),
      termTriggerSourceOf(expansionTerm("punct", "P", {expansionAlias("?!")})),
      termTriggerSourceOf(
          expansionTerm("spaced", "S", {expansionAlias("x", ownExpansion("; two words", true))})),
  };
  const auto index = ExpansionTriggerIndex::of(sources, false);
  EXPECT_EQ(index->lookup(u";wide", {"p9999"}, kNoIds).size(), 1u);
  EXPECT_TRUE(index->lookup(u";wide", {"p10000"}, kNoIds).empty());
  // U+0130 becomes two units in lower case, so the trigger has four, and with "x " before it ends
  // at 6.
  EXPECT_EQ(index->endingAt(u"x ;i\u0307d", 6, kNoIds, kNoIds).size(), 1u);
  // The surrogate without a partner must survive the way from UTF-8 into the index and back out in
  // the match.
  const std::u16string lone = u";\xDC00z";
  EXPECT_EQ(matchedTerms(index->endingAt(lone, lone.size(), kNoIds, kNoIds)),
            std::vector<std::string>({"lone" + vardle::utf16::toUtf8(lone)}));
  EXPECT_EQ(index->endingAt(u"what;?!", 7, kNoIds, kNoIds).size(), 1u);
  EXPECT_EQ(matchedTerms(index->lookup(u"; two words", kNoIds, kNoIds)),
            std::vector<std::string>({"spaced; two words"}));
  // The trigger stands only at the very end, so the same text gives one match there and none in
  // the middle.
  std::u16string huge(1'000'000, u'w');
  huge += u"; two words";
  EXPECT_EQ(index->endingAt(huge, huge.size(), kNoIds, kNoIds).size(), 1u);
  EXPECT_TRUE(index->endingAt(huge, 500'000, kNoIds, kNoIds).empty());
}

// One place in memory for a source at a time: a source freed and a new one
// made afterwards share an address (their shares are counted apart, as for
// any source not made with make_shared).
alignas(TermTriggerSource) unsigned char reusedSourceSlot[sizeof(TermTriggerSource)];

SharedTermTriggerSource sourceInReusedSlot(const TermTriggerSource& value) {
  // Builds the source in the static slot. The deleter only runs the destructor, as there is no
  // heap memory to free. The previous source must be gone before the next call, or it would be
  // built over.
  auto* placed = new (reusedSourceSlot) TermTriggerSource(value);
  return SharedTermTriggerSource(placed,
                                 [](const TermTriggerSource* source) { source->~TermTriggerSource(); });
}

TEST(TermTriggerCaches, SharedWhileTheSourceLivesNeverByAddressAlone) {
  const auto source = termTriggerSourceOf(expansionTerm("t", "T", {expansionAlias("CM")}));
  const ActiveTriggers first = cachedActiveTriggers(source, false);
  // ActiveTriggers compare by identity here: the twin below has equal content and must still
  // differ.
  EXPECT_EQ(cachedActiveTriggers(source, false), first);
  EXPECT_NE(cachedActiveTriggers(source, true), first);  // one cache per flag
  // An equal source is another object: computed for itself.
  const auto twin = std::make_shared<const TermTriggerSource>(*source);
  EXPECT_NE(cachedActiveTriggers(twin, false), first);

  const void* firstAddress = nullptr;
  // Declared outside the block so that the old triggers stay alive. Otherwise new ones could land
  // at the same address and make the later comparison meaningless.
  ActiveTriggers oldTriggers;
  {
    // The old source and its index both end with this block, which frees the slot for the next
    // source.
    const SharedTermTriggerSource old =
        sourceInReusedSlot(*termTriggerSourceOf(expansionTerm("old", "Old", {expansionAlias("CM")})));
    firstAddress = old.get();
    oldTriggers = cachedActiveTriggers(old, false);
    const auto index = ExpansionTriggerIndex::of({old}, false);
    EXPECT_EQ(matchedTerms(index->lookup(u";cm", kNoIds, kNoIds)), std::vector<std::string>({"old;cm"}));
  }
  const SharedTermTriggerSource reborn =
      sourceInReusedSlot(*termTriggerSourceOf(expansionTerm("new", "New", {expansionAlias("XY")})));
  // The rest proves something only if the new source really has the old one's address. A cache
  // keyed by address alone would now answer with ";cm".
  ASSERT_EQ(static_cast<const void*>(reborn.get()), firstAddress);
  EXPECT_NE(cachedActiveTriggers(reborn, false), oldTriggers);
  const auto index = ExpansionTriggerIndex::of({reborn}, false);
  EXPECT_TRUE(index->lookup(u";cm", kNoIds, kNoIds).empty());
  EXPECT_EQ(matchedTerms(index->lookup(u";xy", kNoIds, kNoIds)), std::vector<std::string>({"new;xy"}));
}

TEST(TermTriggerCaches, ManySourcesComeAndGo) {
  // 10,000 terms of 10 aliases each, then smaller generations: the cache
  // sweeps the freed ones and every index answers for its own sources.
  for (int generation = 0; generation < 4; ++generation) {
    // The first round makes 100,000 triggers, the later ones 2,000 each. The sources of a round
    // are freed at its end, before the next round makes its own.
    const int terms = generation == 0 ? 10'000 : 2'000;
    const int aliasesPerTerm = generation == 0 ? 10 : 1;
    TermTriggerSources sources;
    for (int term = 0; term < terms; ++term) {
      JsonArray aliases;
      for (int alias = 0; alias < aliasesPerTerm; ++alias)
        aliases.push_back(expansionAlias("g" + std::to_string(generation) + "t" + std::to_string(term) + "a" +
                                         std::to_string(alias)));
      sources.push_back(
          termTriggerSourceOf(expansionTerm("t" + std::to_string(term), "T", std::move(aliases))));
    }
    const auto index = ExpansionTriggerIndex::of(sources, false);
    const std::string last = "t" + std::to_string(terms - 1);
    // Asks for the last alias of the last term: ";g0t9999a9" in the first round and ";g1t1999a0"
    // in the second. The round number in the text keeps one round's triggers out of the next.
    const std::u16string probe = vardle::utf16::fromUtf8(";g" + std::to_string(generation) + last + "a" +
                                                         std::to_string(aliasesPerTerm - 1));
    EXPECT_EQ(matchedTerms(index->lookup(probe, kNoIds, kNoIds)),
              std::vector<std::string>({last + vardle::utf16::toUtf8(probe)}));
    // No round has the number 9, so this trigger exists nowhere.
    EXPECT_TRUE(index->lookup(u";g9t1a1", kNoIds, kNoIds).empty());
  }
}

}  // namespace
}  // namespace qavro::typing

namespace qavro::typing {
namespace {

// The brute force: every active trigger of every source tested at the offset.
std::vector<TriggerMatch> endingAtByScan(const TermTriggerSources& sources, bool reference,
                                         std::u16string_view text, std::size_t offset, const IdSet& projects,
                                         const IdSet& topics) {
  // Collects matches in the order of the sources and, within a source, of its active triggers; the
  // sort at the end changes this only between different lengths.
  std::vector<TriggerMatch> matches;
  for (const auto& source : sources) {
    if (!source) continue;
    for (const ExpansionTrigger& trigger : term_expansion::activeTriggers(*source, reference)) {
      const std::size_t length = trigger.trigger.size();
      // The length is compared with the offset before the subtraction, which would wrap around for
      // a trigger longer than the text before the offset. Empty triggers are skipped because they
      // would match at every offset.
      if (length == 0 || length > offset || text.substr(offset - length, length) != trigger.trigger) continue;
      if (!term_expansion::inScope(source->scope, projects, topics)) continue;
      // The alias scope can only narrow: the term's scope has already been passed, and null adds
      // no further limit.
      if (!trigger.scope.isNull() && !term_expansion::inScope(trigger.scope, projects, topics)) continue;
      matches.push_back(TriggerMatch{source->label, trigger.reference, source->termId, trigger.trigger});
    }
  }
  // Longest trigger first. Being stable, the sort keeps source order among equal lengths, and the
  // index has to return the same order, since whole lists are compared.
  std::stable_sort(matches.begin(), matches.end(), [](const TriggerMatch& a, const TriggerMatch& b) {
    return a.trigger.size() > b.trigger.size();
  });
  return matches;
}

TEST(TermTriggerIndexModel, EndingAtAgreesWithAScanOfAllTriggers) {
  std::mt19937 random(4711);
  // A small alphabet makes triggers collide, end in one another and turn up in the texts often.
  // "A" tests case, the space is dropped from default triggers but kept in own ones, and U+0130
  // grows in lower case.
  const std::vector<std::string> pieces = {"a", "b", "A", ";", " ", "\xC3\x9F", "\xC4\xB0", "c"};
  const auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  // Joins between 0 and `most` pieces, so empty aliases and empty texts occur too.
  const auto randomText = [&](int most) {
    std::string text;
    const int count = int(random() % (most + 1));
    for (int i = 0; i < count; ++i)
      text += pick(pieces);
    return text;
  };
  const std::vector<std::string> projectIds = {"p1", "p2"}, topicIds = {"t1"};
  // Each id is in with even chance. Both lists are therefore often empty, which is a scope without
  // limits.
  const auto randomScope = [&]() {
    JsonArray projects, topics;
    for (const auto& id : projectIds)
      if (random() % 2 == 0) projects.push_back(Json(id));
    for (const auto& id : topicIds)
      if (random() % 2 == 0) topics.push_back(Json(id));
    return projectScope(std::move(projects), std::move(topics));
  };
  for (int run = 0; run < 300; ++run) {
    TermTriggerSources sources;
    const int terms = 1 + int(random() % 8);
    for (int term = 0; term < terms; ++term) {
      JsonArray aliases;
      const int count = int(random() % 5);
      for (int alias = 0; alias < count; ++alias) {
        // About one alias in three has its own settings, and one in four of those is disabled, so
        // disabled triggers also claim their text against followers.
        Json expansion = random() % 3 == 0
                             ? ownExpansion(";" + randomText(3), random() % 4 != 0, random() % 2 == 0)
                             : Json();
        aliases.push_back(
            expansionAlias(randomText(4), std::move(expansion), random() % 2 == 0 ? randomScope() : Json()));
      }
      // One term in five is switched off; of the others about a third insert as reference, and the
      // rest store no extension.
      Json extension = random() % 5 == 0   ? Json::object({{"enabled", false}})
                       : random() % 3 == 0 ? Json::object({{"insertAsReference", true}})
                                           : Json();
      sources.push_back(termTriggerSourceOf(
          expansionTerm("t" + std::to_string(term), "T", std::move(aliases), std::move(extension),
                        random() % 3 == 0 ? randomScope() : projectScope({}))));
    }
    const bool reference = random() % 2 == 0;
    const auto index = ExpansionTriggerIndex::of(sources, reference);
    // The ids of the text are drawn apart from the scopes, so a term can pass on projects and
    // still fail on topics.
    IdSet projects, topics;
    for (const auto& id : projectIds)
      if (random() % 2 == 0) projects.insert(id);
    for (const auto& id : topicIds)
      if (random() % 2 == 0) topics.insert(id);
    for (int probe = 0; probe < 5; ++probe) {
      // Every offset is tried, from 0 through the length, so both ends and all places inside a
      // trigger are covered.
      const std::u16string text = vardle::utf16::fromUtf8(randomText(10));
      for (std::size_t offset = 0; offset <= text.size(); ++offset)
        ASSERT_EQ(index->endingAt(text, offset, projects, topics),
                  endingAtByScan(sources, reference, text, offset, projects, topics))
            << "run " << run << " text " << vardle::utf16::toUtf8(text) << " offset " << offset;
    }
  }
}

}  // namespace
}  // namespace qavro::typing
