// The entries of the entity, conflict, supersession and time zone pickers and the
// time the meeting end picker starts at, read in the meeting's zone.

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_home/pick_one.h"
#include "desktop_host/entity_commands_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/vault_session.h"
#include "stored_entities.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::host {
namespace {

using vardle::Json;

// Builds only the meeting member, not a whole document. The end is null, as for a meeting that has
// no end yet, which is the case where a preset is needed.
Json timedMeeting(const std::string& startsAt, const std::string& zone) {
  return Json::object({{"when", Json::object({{"kind", "timed"},
                                              {"startsAt", Json(startsAt)},
                                              {"endsAt", Json()},
                                              {"timeZone", Json(zone)}})}});
}

// The entries read in German whatever an earlier test chose.
class EntityCommandsTest : public ::testing::Test {
 protected:
  // The member initialiser of before_ runs ahead of this body, so the earlier language is already
  // remembered when German is set.
  EntityCommandsTest() { l10n::setCurrentLanguage(l10n::AppLanguage::de); }
  ~EntityCommandsTest() override { l10n::setCurrentLanguage(before_); }

 private:
  // Must keep its initialiser: read after the constructor body it would hold German, and later
  // tests would inherit that.
  l10n::AppLanguage before_ = l10n::currentLanguage();
};

TEST_F(EntityCommandsTest, TheEndPickerStartsOneHourAfterTheStartInTheMeetingsZone) {
  struct Case {
    const char* name;
    Json meeting;
    // Hour and minute as read in the meeting's zone, without a day; nullopt means that no preset
    // can be derived.
    std::optional<std::pair<int, int>> preset;
  };
  // The hour is added to the instant and only then read in the zone. In the clock change case
  // 00:30 UTC becomes 01:30 UTC, which Berlin reads as 03:30; adding to the wall clock would give
  // 02:30, a time that night doesn't have. Cases without a usable start or zone must yield no
  // preset instead of falling back to another zone.
  const Case cases[] = {
      {"morning in UTC", timedMeeting("2026-03-10T09:30:00.000Z", "UTC"), std::pair(10, 30)},
      {"late evening crosses midnight", timedMeeting("2026-03-10T23:30:00.000Z", "UTC"), std::pair(0, 30)},
      // 23:30 in Berlin (summer time) is 21:30 UTC; the hour after it reads 00:30 there.
      {"late evening in the zone", timedMeeting("2026-06-01T21:30:00.000Z", "Europe/Berlin"),
       std::pair(0, 30)},
      // 01:30 winter time, the night the clocks jump: the hour after reads 03:30.
      {"over the clock change", timedMeeting("2026-03-29T00:30:00.000Z", "Europe/Berlin"), std::pair(3, 30)},
      {"a zone the database does not know", timedMeeting("2026-03-10T09:30:00.000Z", "Mars/Olympus"),
       std::nullopt},
      {"an unreadable start", timedMeeting("morgen früh", "UTC"), std::nullopt},
      {"all day",
       Json::object(
           {{"when", Json::object({{"kind", "date"}, {"date", "2026-03-10"}, {"timeZone", "UTC"}})}}),
       std::nullopt},
      {"no when", Json::object({}), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(meetingEndPreset(c.meeting), c.preset) << c.name;
}

// Some 600 zones: all offered in order, and typing a city finds its zone.
TEST_F(EntityCommandsTest, EveryTimeZoneIsOfferedAndACityFindsItsZone) {
  const std::vector<EntityCommandChoice> zones = timeZoneChoices();
  // A loose lower bound, as the exact number depends on the zone database installed. It also keeps
  // the order check below from passing on an empty list.
  ASSERT_GT(zones.size(), 300u);
  EXPECT_TRUE(std::is_sorted(zones.begin(), zones.end(),
                             [](const auto& a, const auto& b) { return a.value < b.value; }));
  // Filled in the order of zones, so the indexes returned by pickMatches can be used on zones
  // directly.
  std::vector<home::PickEntry> entries;
  for (const EntityCommandChoice& zone : zones) {
    // Label and value agree, so the text a user searches is the very zone name that would be
    // handed on.
    EXPECT_EQ(zone.label, zone.value);
    EXPECT_TRUE(zone.detail.empty());
    entries.push_back({QString(), QString::fromStdString(zone.label)});
  }
  // The query has blanks around it and the wrong case, so a match shows that both are ignored and
  // that a part of the name is enough.
  const std::vector<std::size_t> berlin = home::pickMatches(entries, "  BERLIN ");
  ASSERT_EQ(berlin.size(), 1u);
  EXPECT_EQ(zones[berlin.front()].value, "Europe/Berlin");
  EXPECT_TRUE(home::pickMatches(entries, "Mars/Olympus").empty());
}

// The entity pickers' entries: people, projects, topics, then terms, a
// blank name read as the kind, and the kind of an id found by its list.
TEST_F(EntityCommandsTest, EntityEntriesListEveryKindInOrderAndNameTheNameless) {
  namespace kit = vardle::testkit;
  kit::TemporaryVault vault;
  const std::string project = kit::numberedId(2101), term = kit::numberedId(2102);
  const std::string blank = kit::numberedId(2103), rtl = kit::numberedId(2104);
  // Counts up so that each term gets an alias id of its own: 2111, 2112 and 2113 for the three
  // calls.
  int aliases = 2110;
  const auto named = [&aliases](const std::string& id, const std::string& name) {
    return kit::withDataMember(contentManagementTerm(id, kit::numberedId(++aliases)), "name", Json(name));
  };
  std::vector<Json> states{storedProject(project, "Umzug"), named(term, "Schnittstelle"), named(blank, "   "),
                           named(rtl, "\u200fשלום")};
  vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
  // Filled by hand: the lists decide the kind and the order, the graph supplies the names of
  // projects and terms. "p-anna" and "t-missing" are in no commit, so the first needs the name
  // callback and the second has no name to find.
  state::VaultContents contents;
  contents.graph = vault.graph();
  contents.people = {"p-anna"};
  contents.projects = {project};
  contents.terms = {term, blank, rtl, "t-missing"};
  // Within a kind the order of the list is kept, not the alphabet: "Schnittstelle" comes before
  // "Begriff". The name that starts with a right-to-left mark must come through unchanged, mark
  // included.
  const std::vector<EntityCommandChoice> expected{
      {.detail = "Person", .label = "Anna Berg", .value = "p-anna"},
      {.detail = "Projekt", .label = "Umzug", .value = project},
      {.detail = "Begriff", .label = "Schnittstelle", .value = term},
      {.detail = "Begriff", .label = "Begriff", .value = blank},
      {.detail = "Begriff", .label = "\u200fשלום", .value = rtl},
      {.detail = "Begriff", .label = "Begriff", .value = "t-missing"},
  };
  // The callback answers "Anna Berg" for any id, so the project and term labels would turn wrong
  // if it were asked for them too.
  EXPECT_EQ(entityChoices(contents, [](const std::string&) { return std::string("Anna Berg"); }), expected);
  EXPECT_EQ(entityKind(contents, "p-anna"), "person");
  EXPECT_EQ(entityKind(contents, project), "project");
  EXPECT_EQ(entityKind(contents, term), "term");
  // Term is the fallback, so a caller can't tell an unknown id from a real term by the kind alone.
  EXPECT_EQ(entityKind(contents, "nowhere"), "term") << "an id in none of the lists";
  // An empty callback is enough here because there are no people whose names would be looked up.
  EXPECT_TRUE(entityChoices(state::VaultContents{}, {}).empty());
}

TEST_F(EntityCommandsTest, ConflictEntriesNameTheirVersionsAndStandInForMissingTitles) {
  const std::vector<vault_worker::ConflictEntry> conflicts{
      {.id = "a", .label = "Reiseplan", .versions = 2},
      {.id = "b", .label = std::nullopt, .versions = 3},
      {.id = "c", .label = "   ", .versions = 2},
      {.id = "d", .label = "\u200fשלום", .versions = 4},
  };
  const std::vector<EntityCommandChoice> expected{
      {.detail = "2 Versionen", .label = "Reiseplan", .value = "a"},
      {.detail = "3 Versionen", .label = "Ohne Titel", .value = "b"},
      {.detail = "2 Versionen", .label = "Ohne Titel", .value = "c"},
      {.detail = "4 Versionen", .label = "\u200fשלום", .value = "d"},
  };
  // Compares whole lists, so the order of the conflicts must be kept as well; the value carries
  // the id that the inspection needs.
  EXPECT_EQ(conflictChoices(conflicts), expected);
  EXPECT_TRUE(conflictChoices({}).empty());
}

TEST_F(EntityCommandsTest, SupersessionEntriesListTheNewerDocumentsFirst) {
  // One newer and two older documents, so the test sees both the order of the groups and the order
  // within one.
  const home::DocumentRelations relations{
      .parentId = std::nullopt, .childIds = {}, .supersedingIds = {"new"}, .supersededIds = {"old", "older"}};
  const auto title = [](const std::string& id) { return "Titel " + id; };
  // The detail states the relation from the open document's side: "new" supersedes it, while "old"
  // and "older" were superseded by it.
  const std::vector<EntityCommandChoice> expected{
      {.detail = "Überholt durch", .label = "Titel new", .value = "new"},
      {.detail = "Ersetzt", .label = "Titel old", .value = "old"},
      {.detail = "Ersetzt", .label = "Titel older", .value = "older"},
  };
  EXPECT_EQ(supersessionChoices(relations, title), expected);
  EXPECT_TRUE(supersessionChoices({}, title).empty());
}

}  // namespace
}  // namespace qavro::host
