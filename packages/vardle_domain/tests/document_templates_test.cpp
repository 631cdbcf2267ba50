/*
 * Tests the pure functions that turn documents into templates and templates back into documents,
 * working on JSON values built by hand. The small builders at the top make blocks, tasks and
 * document data, and richBlueprint combines them into one blueprint that several tests reuse. Time
 * and ids are passed in as arguments, so a test can fix both and compare exact stamps and exact
 * ids. Most results also go through expectValid, which runs the domain's own aggregate validation.
 * Table-driven tests name each row with SCOPED_TRACE so that a failure shows which row broke.
 */
#include "vardle_domain/document_templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/validation.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"

namespace vardle::document_templates {
namespace {

using namespace std::chrono;

// Ids "00000000-0000-4000-8000-<n>" counting from 1, so that tests can name
// the id each draw yields.
constexpr auto& seqId = testkit::numberedId;
// Each call returns a new source that starts again at 1, so the first id drawn inside any one
// function call is seqId(1). Two calls repeat the same ids, which is why tests about uniqueness
// must not use it.
IdSource sequence() { return testkit::countingIds(1); }

// Fixed fixture ids of blueprint blocks and other objects.
std::string fx(int n) {
  // The text is 36 characters, a 24-character prefix plus 12 padded digits, so 40 bytes hold it
  // with its terminator. fx(7) gives "f0000000-0000-4000-8000-000000000007"; the leading f keeps
  // fixture ids apart from the zero-led ids of seqId, so an id that was not renewed is easy to
  // spot.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "f0000000-0000-4000-8000-%012d", n);
  return buffer;
}

// kNow and kStamp are the same instant in two forms and must change together: the tests pass kNow
// in and expect kStamp in createdAt and updatedAt. The 250 ms part makes sure the fraction of a
// second survives formatting.
const worker::Instant kNow = sys_days{2024y / May / 7} + 10h + 30min + 15s + 250ms;
const char* const kStamp = "2024-05-07T10:30:15.250Z";

using testkit::textRun;

// The target kind decides how instantiation treats the target: the tests expect a block inside the
// blueprint to be remapped and a person to be left alone.
Json referenceRun(const std::string& id, const std::string& target, std::string_view targetKind) {
  return testkit::referenceRun({.id = id, .targetId = target, .targetKind = std::string(targetKind)});
}

// Children are given as ids only; the child blocks themselves must be added to blocksById
// separately.
Json block(const std::string& id, std::string_view type, Json attrs, JsonArray runs,
           const std::vector<std::string>& children = {}) {
  return testkit::blockWithRuns(id, type, std::move(attrs), Json(std::move(runs)), children);
}

// Builds task attributes in which completedAt follows from the status: "done" gets kStamp, any
// other status gets null. Priority and the assignee fx(90) are fixed, so a test can check that
// they survive while the schedule fields are cleared.
Json task(std::string_view status, Json due, Json plannedDate, Json recurrence, JsonArray reminders) {
  return testkit::taskAttrs({.status = std::string(status),
                             .priority = "high",
                             .plannedDate = std::move(plannedDate),
                             .due = std::move(due),
                             .assigneeIds = Json::array({Json(fx(90))}),
                             .completedAt = status == "done" ? Json(kStamp) : Json(),
                             .reminders = Json(std::move(reminders)),
                             .recurrence = std::move(recurrence)});
}

// Ids start at fx(81) for n = 1. Keep n below 10, since fx(90) is already the person used as
// assignee, reference target and participant.
Json reminder(int n) {
  return Json::object(
      {{"id", Json(fx(80 + n))}, {"at", Json("2024-06-01T08:00:00.000Z")}, {"enabled", Json(true)}});
}

// The title carries a {{Titel}} token, so data built here uses a placeholder even when its blocks
// have none. Tests that count placeholders have to blank the title first.
Json documentData(Json blocks, JsonArray roots, std::string_view type = "note", Json meeting = Json()) {
  return Json::object({{"title", Json("Vorlage {{Titel}}")},
                       {"documentType", Json(type)},
                       {"primaryProjectId", Json(fx(70))},
                       {"projectIds", Json::array({Json(fx(70))})},
                       {"topicIds", Json::array()},
                       {"tags", Json::array({Json("wöchentlich")})},
                       {"parentDocumentId", Json()},
                       {"meeting", std::move(meeting)},
                       {"relations", Json::array()},
                       {"rootBlockIds", Json(std::move(roots))},
                       {"blocksById", std::move(blocks)}});
}

// Wraps document data in an aggregate envelope. Its January dates differ from kNow on purpose of
// comparison: a function that stamps the time, and one that leaves updatedAt alone, give visibly
// different results.
Json documentState(Json data) {
  return Json::object({{"id", Json(fx(99))},
                       {"kind", Json("document")},
                       {"schemaVersion", Json(1)},
                       {"createdAt", Json("2024-01-01T00:00:00.000Z")},
                       {"updatedAt", Json("2024-01-02T00:00:00.000Z")},
                       {"deletedAt", Json()},
                       {"data", std::move(data)},
                       {"extensions", Json::object({{"x", Json(1)}})}});
}

// A blueprint with placeholders, a nested list, references inside and out of
// it, an embed and two tasks. Block keys fx(1..7).
Json richBlueprint() {
  // The recurrence counts as one dropped schedule in the instantiation test, however many fields
  // it has.
  const Json recurrence = Json::object({{"seriesId", Json(fx(60))},
                                        {"occurrenceIndex", Json(2)},
                                        {"frequency", Json("weekly")},
                                        {"interval", Json(1)},
                                        {"anchorDate", Json("2024-05-06")},
                                        {"timeZone", Json("Europe/Berlin")},
                                        {"enabled", Json(true)}});
  const Json due = Json::object(
      {{"kind", Json("date")}, {"date", Json("2024-05-10")}, {"timeZone", Json("Europe/Berlin")}});
  // Insertion order matters here: instantiation draws new block ids in key order, so fx(1) to
  // fx(7) become seqId(1) to seqId(7). Adding or moving a block shifts the ids that the tests
  // expect.
  JsonObject blocks;
  blocks.set(fx(1), block(fx(1), "heading", Json::object({{"level", Json(2)}}),
                          {textRun("Protokoll {{Datum}} – {{Titel}} ({{Projekt}})")}));
  blocks.set(fx(2), block(fx(2), "bullet_item", Json::object(), {textRun("Punkt")}, {fx(3)}));
  // Holds one reference to a block of this blueprint, fx(1), and one to a person outside it,
  // fx(90). Both runs have ids of their own, fx(50) and fx(51), which must be renewed even where
  // the target stays.
  blocks.set(fx(3), block(fx(3), "bullet_item", Json::object(),
                          {textRun("siehe "), referenceRun(fx(50), fx(1), "block"),
                           referenceRun(fx(51), fx(90), "person")}));
  // The one task with schedules: a due date, a recurrence and two reminders, four in total. Its
  // status is "done", so completedAt is set and has to be cleared later.
  blocks.set(fx(4), block(fx(4), "task", task("done", due, Json(), recurrence, {reminder(1), reminder(2)}),
                          {textRun("Erledigen bis {{Datum}}")}));
  blocks.set(fx(5),
             block(fx(5), "task", task("in_progress", Json(), Json(), Json(), {}), {textRun("Offen")}));
  // The two embeds cover both outcomes for attrs.targetId: fx(2) is a block of this blueprint and
  // gets remapped, while fx(91) is not in blocksById and must stay as it is.
  blocks.set(fx(6), block(fx(6), "reference_embed", Json::object({{"targetId", Json(fx(2))}}), {}));
  blocks.set(fx(7), block(fx(7), "reference_embed", Json::object({{"targetId", Json(fx(91))}}), {}));
  // fx(3) is missing from the roots because it hangs below fx(2) as a child.
  return documentData(Json(std::move(blocks)),
                      {Json(fx(1)), Json(fx(2)), Json(fx(4)), Json(fx(5)), Json(fx(6)), Json(fx(7))});
}

// validateAggregate reports a problem by throwing, so a call that returns means the state passed.
// The dump is printed on failure to show the whole offending state.
void expectValid(const Json& state) { EXPECT_NO_THROW(validation::validateAggregate(state)) << state.dump(); }

// The key is "custom-" plus the first eight characters of the new id, here 1a2b3c4d. Comparing
// dumps instead of values pins the order of the members as well as their content.
TEST(DocumentTypeState, BuildsACustomType) {
  const Json state = documentTypeState(kNow, "meeting", "gavel", "Gremium", seqId(42),
                                       [] { return std::string("1a2b3c4d-0000-4000-8000-000000000001"); });
  EXPECT_EQ(state.dump(), Json::object({{"id", Json("1a2b3c4d-0000-4000-8000-000000000001")},
                                        {"kind", Json("document_type")},
                                        {"schemaVersion", Json(1)},
                                        {"createdAt", Json(kStamp)},
                                        {"updatedAt", Json(kStamp)},
                                        {"deletedAt", Json()},
                                        {"data", Json::object({{"key", Json("custom-1a2b3c4d")},
                                                               {"name", Json("Gremium")},
                                                               {"iconId", Json("gavel")},
                                                               {"colorToken", Json()},
                                                               {"baseType", Json("meeting")},
                                                               {"templateId", Json(seqId(42))}})},
                                        {"extensions", Json::object()}})
                              .dump());
  expectValid(state);
}

// Covers the fallbacks. An unknown icon is replaced by "note" whatever the base type is, as
// meeting with "rocket" shows, and matching is case-sensitive, so "Book" falls back too. An
// unknown base type has no fallback and throws; a custom type's key is not accepted as a base
// type.
TEST(DocumentTypeState, IconsAndBaseTypes) {
  const struct {
    const char* baseType;
    const char* iconId;
    const char* storedIcon;  // nullptr: "Unknown base type"
  } cases[] = {
      {"note", "chat", "chat"},      {"knowledge", "book", "book"}, {"decision", "checklist", "checklist"},
      {"meeting", "rocket", "note"}, {"note", "", "note"},          {"note", "Book", "note"},
      {"Note", "note", nullptr},     {"", "note", nullptr},         {"custom-1a2b3c4d", "note", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.baseType) + "/" + c.iconId);
    if (c.storedIcon == nullptr) {
      // A hand-written try block is used because the message is checked along with the exception
      // type. ADD_FAILURE records the missing exception without throwing, so the catch below does
      // not swallow it.
      try {
        documentTypeState(kNow, c.baseType, c.iconId, "X", std::nullopt, sequence());
        ADD_FAILURE() << "no failure";
      } catch (const ArgumentError& error) {
        EXPECT_STREQ(error.what(), "Unknown base type");
      }
      continue;
    }
    const Json state = documentTypeState(kNow, c.baseType, c.iconId, "X", std::nullopt, sequence());
    EXPECT_EQ(state["data"]["iconId"], Json(c.storedIcon));
    EXPECT_TRUE(state["data"]["templateId"].isNull());
    expectValid(state);
  }
}

// The result follows the order of the placeholder table, which is date, title, project, and not
// the order in the text: "{{Projekt}}: {{Titel}}" yields title, then project. A token must match
// exactly, so a missing brace or an inner space means it is not found.
TEST(UsedPlaceholders, FindsTokensAnywhereInTableOrder) {
  const Json plain = builtInBlueprint("note", sequence());
  // Puts the text into a single heading and empties the title, because the {{Titel}} token in
  // documentData's title would otherwise add "title" to every result.
  const auto withHeading = [](std::string_view text) {
    JsonObject blocks;
    blocks.set(fx(1), block(fx(1), "heading", Json::object({{"level", Json(2)}}), {textRun(text)}));
    Json data = documentData(Json(std::move(blocks)), {Json(fx(1))});
    data.mutableObject().set("title", Json(""));
    return data;
  };
  // Changing the copy must leave plain as it was, since the first row still expects plain to
  // contain no tokens.
  Json titled = plain;
  titled.mutableObject().set("title", Json("{{Projekt}}: {{Titel}}"));
  const struct {
    const char* name;
    Json blueprint;
    std::vector<std::string> kinds;
  } cases[] = {
      {"no tokens", plain, {}},
      {"date in one heading", withHeading("Stand {{Datum}}"), {"date"}},
      {"tokens in the title, table order", titled, {"title", "project"}},
      {"all three", withHeading("{{Titel}}{{Projekt}}{{Datum}}"), {"date", "title", "project"}},
      {"broken token", withHeading("{{Datum} {Titel}} {{ Projekt}}"), {}},
      {"German word only", withHeading("Datum Titel Projekt"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json found = usedPlaceholders(c.blueprint);
    ASSERT_EQ(found.size(), c.kinds.size());
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      // Each entry holds kind and token and nothing else, so a new member has to be allowed for
      // here.
      EXPECT_EQ(found[i].asObject().size(), 2u);
      EXPECT_EQ(found[i]["kind"], Json(c.kinds[i]));
      // The expected token is looked up in the table by kind instead of being spelled out again,
      // so the kinds in the rows above must exist in templatePlaceholders.
      const auto row = std::find_if(templatePlaceholders.begin(), templatePlaceholders.end(),
                                    [&](const Placeholder& p) { return p.kind == c.kinds[i]; });
      EXPECT_EQ(found[i]["token"], Json(row->token));
    }
  }
}

// Covers both ways to get an id: without an existing id the first one from the source is used, and
// with one that id is kept.
TEST(TemplateState, StoresTheBlueprintAndItsPlaceholders) {
  const Json blueprint = richBlueprint();
  const Json state = templateState(kNow, blueprint, "Wochenprotokoll", std::nullopt, sequence());
  EXPECT_EQ(state["id"], Json(seqId(1)));
  EXPECT_EQ(state["kind"], Json("template"));
  EXPECT_EQ(state["createdAt"], Json(kStamp));
  EXPECT_EQ(state["updatedAt"], Json(kStamp));
  const JsonObject& data = state["data"].asObject();
  std::vector<std::string> keys;
  for (const auto& member : data)
    keys.push_back(member.first);
  // Order counts in this comparison, so a reordered or additional member fails the test.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "baseType", "blueprint", "placeholders"}));
  EXPECT_EQ(data.get("name"), Json("Wochenprotokoll"));
  EXPECT_EQ(data.get("baseType"), Json("note"));
  // Goes through sameRep instead of comparing dumps, so the test is about the stored value being
  // the blueprint that was passed in, not merely one with equal text.
  EXPECT_TRUE(data.get("blueprint").sameRep(blueprint));
  // {{Datum}} and {{Titel}} each occur twice in the rich blueprint, in two blocks and in title
  // plus heading, yet each is listed once; with {{Projekt}} that makes three.
  EXPECT_EQ(data.get("placeholders").size(), 3u);
  expectValid(state);

  // Replacing a template's content keeps its id; a custom type key is kept as
  // the template's base type.
  Json custom = builtInBlueprint("custom-1a2b3c4d", sequence());
  // The id source returns a recognisable text that is no valid id. If it were used in spite of the
  // given fx(33), the id check and the validation below would fail.
  const Json replaced = templateState(kNow, custom, "Neu", fx(33), [] { return std::string("unused"); });
  EXPECT_EQ(replaced["id"], Json(fx(33)));
  EXPECT_EQ(replaced["data"]["baseType"], Json("custom-1a2b3c4d"));
  EXPECT_EQ(replaced["data"]["placeholders"], Json::array());
  expectValid(replaced);
}

// Fills in a parent and a relation first, since richBlueprint has neither and the test would
// otherwise prove nothing.
TEST(BlueprintFromDocument, DropsRelationsAndParentOnly) {
  Json data = richBlueprint();
  data.mutableObject().set("parentDocumentId", Json(fx(40)));
  data.mutableObject().set("relations", Json::array({Json::object({{"id", Json(fx(41))},
                                                                   {"kind", Json("relates_to")},
                                                                   {"targetId", Json(fx(42))},
                                                                   {"targetKind", Json("document")}})}));
  const Json state = documentState(data);
  const std::string before = state.dump();
  const Json blueprint = blueprintFromDocument(state);
  // Comparing dumps from before and after shows that the source document was not modified through
  // shared JSON.
  EXPECT_EQ(state.dump(), before);
  EXPECT_EQ(blueprint["relations"], Json::array());
  EXPECT_TRUE(blueprint["parentDocumentId"].isNull());
  Json expected = data;
  expected.mutableObject().set("relations", Json::array());
  expected.mutableObject().set("parentDocumentId", Json());
  EXPECT_EQ(blueprint.dump(), expected.dump());  // same keys in the same order, block ids kept
}

// Built-in blueprints are a flat list. Types with sections get a heading and an empty paragraph
// per section, so "meeting" with four headings has eight blocks; the others get a single empty
// paragraph. The meeting member is null even for the "meeting" type, because it is filled in at
// instantiation.
TEST(BuiltInBlueprint, SectionsPerType) {
  const struct {
    const char* type;
    std::vector<std::string> headings;
  } cases[] = {
      {"note", {}},
      {"custom-1a2b3c4d", {}},
      {"knowledge", {"Zusammenfassung", "Details", "Quellen"}},
      {"decision", {"Kontext", "Entscheidung", "Begründung", "Verworfene Alternativen", "Folgen"}},
      {"meeting", {"Agenda", "Mitschrift", "Entscheidungen", "Aufgaben"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const Json blueprint = builtInBlueprint(c.type, sequence());
    EXPECT_EQ(blueprint["documentType"], Json(c.type));
    EXPECT_EQ(blueprint["title"], Json(""));
    EXPECT_TRUE(blueprint["meeting"].isNull());
    const JsonArray& roots = blueprint["rootBlockIds"].asArray();
    const JsonObject& blocks = blueprint["blocksById"].asObject();
    const std::size_t expectedCount = c.headings.empty() ? 1 : 2 * c.headings.size();
    ASSERT_EQ(roots.size(), expectedCount);
    ASSERT_EQ(blocks.size(), expectedCount);
    std::size_t position = 0;
    // Walks the map in its own order and compares it with the root list, so both must hold the
    // blocks in the same sequence.
    for (const auto& [key, value] : blocks) {
      EXPECT_EQ(roots[position], Json(key));
      EXPECT_EQ(key, seqId(static_cast<int>(position) + 1));  // ids drawn in block order
      EXPECT_EQ(value["id"], Json(key));
      EXPECT_EQ(value["children"], Json::array());
      EXPECT_EQ(value["extensions"], Json::object());
      // Headings sit at even positions and position / 2 picks the text: for "decision", position 4
      // is the heading "Begründung" and position 5 its empty paragraph. The first condition keeps
      // position 0 of a type without sections a paragraph.
      const bool heading = !c.headings.empty() && position % 2 == 0;
      EXPECT_EQ(value["type"], Json(heading ? "heading" : "paragraph"));
      EXPECT_EQ(value["attrs"], heading ? Json::object({{"level", Json(2)}}) : Json::object());
      EXPECT_EQ(value["runs"], Json::array({textRun(heading ? c.headings[position / 2] : std::string())}));
      ++position;
    }
    Json data = blueprint;
    expectValid(documentState(data));
  }
}

// Follows one full instantiation with predictable ids. Block ids are all drawn before any
// reference is rewritten, which lets a reference point to any block, earlier or later in the
// document.
TEST(InstantiateBlueprint, RenewsIdsFillsPlaceholdersAndDropsSchedules) {
  const Json blueprint = richBlueprint();
  const std::string before = blueprint.dump();
  const InstantiatedTemplate made = instantiateBlueprint(
      blueprint, "note", "2024-05-07", kNow, std::string("Apollo"), "Europe/Berlin", "Sprint 4", sequence());
  EXPECT_EQ(blueprint.dump(), before);  // the input is untouched
  // Draws: seven block ids in key order, two reference run ids, the document id.
  const Json& state = made.state;
  EXPECT_EQ(state["id"], Json(seqId(10)));
  EXPECT_EQ(state["createdAt"], Json(kStamp));
  EXPECT_EQ(state["updatedAt"], Json(kStamp));
  EXPECT_EQ(made.droppedSchedules, 4);  // due, recurrence and two reminders

  const Json& data = state["data"];
  // The title argument replaces the blueprint's title "Vorlage {{Titel}}" altogether.
  EXPECT_EQ(data["title"], Json("Sprint 4"));
  EXPECT_EQ(data["rootBlockIds"], Json::array({Json(seqId(1)), Json(seqId(2)), Json(seqId(4)), Json(seqId(5)),
                                               Json(seqId(6)), Json(seqId(7))}));
  const Json& blocks = data["blocksById"];
  std::vector<std::string> keys;
  // The map key and the block's own id must be renewed together; a block whose id differs from its
  // key would no longer match the links that lead to it.
  for (const auto& [key, value] : blocks.asObject()) {
    keys.push_back(key);
    EXPECT_EQ(value["id"], Json(key));
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{seqId(1), seqId(2), seqId(3), seqId(4), seqId(5), seqId(6), seqId(7)}));

  // The date argument "2024-05-07" appears in German form, and all three tokens in one run are
  // replaced.
  EXPECT_EQ(blocks[seqId(1)]["runs"][0]["text"], Json("Protokoll 07.05.2024 – Sprint 4 (Apollo)"));
  EXPECT_EQ(blocks[seqId(2)]["children"], Json::array({Json(seqId(3))}));
  const Json& runs = blocks[seqId(3)]["runs"];
  EXPECT_EQ(runs[1]["id"], Json(seqId(8)));
  EXPECT_EQ(runs[1]["targetId"], Json(seqId(1)));  // a block of the blueprint: its new id
  EXPECT_EQ(runs[2]["id"], Json(seqId(9)));
  EXPECT_EQ(runs[2]["targetId"], Json(fx(90)));  // a person: unchanged
  // Embeds keep their target in attrs and not in a run, so they need remapping separately from the
  // reference runs checked above.
  EXPECT_EQ(blocks[seqId(6)]["attrs"]["targetId"], Json(seqId(2)));
  EXPECT_EQ(blocks[seqId(7)]["attrs"]["targetId"], Json(fx(91)));

  const Json& done = blocks[seqId(4)]["attrs"]["task"];
  EXPECT_EQ(blocks[seqId(4)]["runs"][0]["text"], Json("Erledigen bis 07.05.2024"));
  EXPECT_EQ(done["status"], Json("todo"));
  EXPECT_TRUE(done["completedAt"].isNull());
  EXPECT_TRUE(done["due"].isNull());
  EXPECT_TRUE(done["recurrence"].isNull());
  EXPECT_EQ(done["reminders"], Json::array());
  EXPECT_EQ(done["priority"], Json("high"));
  EXPECT_EQ(done["assigneeIds"], Json::array({Json(fx(90))}));
  EXPECT_EQ(blocks[seqId(5)]["attrs"]["task"]["status"], Json("todo"));

  EXPECT_TRUE(data["meeting"].isNull());  // neither a meeting type nor a meeting blueprint
  EXPECT_EQ(data["primaryProjectId"], Json(fx(70)));
  EXPECT_EQ(data["tags"], Json::array({Json("wöchentlich")}));
  expectValid(state);
}

// Counts what is dropped: one for a due value of either kind, one for a planned date and one per
// reminder. A reset status or a cleared completedAt is not counted, so the "done" task with an
// instant due and three reminders gives 1 + 3 = 4.
TEST(InstantiateBlueprint, ScheduleCounts) {
  const Json due =
      Json::object({{"kind", Json("instant")}, {"at", Json(kStamp)}, {"timeZone", Json("Europe/Berlin")}});
  const struct {
    const char* name;
    Json attrs;
    std::int64_t dropped;
  } cases[] = {
      {"nothing scheduled", task("todo", Json(), Json(), Json(), {}), 0},
      {"planned date only", task("blocked", Json(), Json("2024-05-09"), Json(), {}), 1},
      {"instant due and three reminders",
       task("done", due, Json(), Json(), {reminder(1), reminder(2), reminder(3)}), 4},
      {"everything", task("cancelled", due, Json("2024-05-09"), Json(), {reminder(1)}), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonObject blocks;
    blocks.set(fx(1), block(fx(1), "task", c.attrs, {textRun("T")}));
    const InstantiatedTemplate made =
        instantiateBlueprint(documentData(Json(std::move(blocks)), {Json(fx(1))}), "note", "2024-05-07", kNow,
                             std::nullopt, "UTC", "T", sequence());
    EXPECT_EQ(made.droppedSchedules, c.dropped);
    // The single block takes the first id drawn, and a new sequence() for each row makes that
    // seqId(1) every time.
    const Json& result = made.state["data"]["blocksById"][seqId(1)]["attrs"]["task"];
    EXPECT_EQ(result["status"], Json("todo"));
    EXPECT_TRUE(result["completedAt"].isNull());
    EXPECT_TRUE(result["due"].isNull());
    EXPECT_TRUE(result["plannedDate"].isNull());
    EXPECT_EQ(result["reminders"], Json::array());
    expectValid(made.state);
  }
}

// Values are inserted token by token in table order: date, title, project. A title of "Plan
// {{Projekt}}" is therefore itself filled in the project step and ends as "Plan Apollo", while a
// title of "{{Titel}}" is inserted once and not scanned again. Without a project the token becomes
// empty text, so "{{Projekt}}/{{Projekt}}" leaves "/".
TEST(InstantiateBlueprint, PlaceholderValues) {
  const struct {
    const char* text;
    const char* title;
    std::optional<std::string> project;
    const char* date;
    const char* expected;
  } cases[] = {
      {"{{Titel}}", "Plan {{Projekt}}", "Apollo", "2024-05-07", "Plan Apollo"},  // a later token in a value
      {"{{Projekt}}/{{Projekt}}", "T", std::nullopt, "2024-05-07", "/"},
      {"{{Datum}}", "T", std::nullopt, "2024-5-7", "7.5.2024"},
      {"{{Datum}}", "T", std::nullopt, "heute", "heute"},
      {"{{Titel}}{{Titel}}", "{{Titel}}", std::nullopt, "2024-05-07",
       "{{Titel}}{{Titel}}"},                                                // no endless loop
      {"{{Datum}}", "{{Datum}}", std::nullopt, "2024-05-07", "07.05.2024"},  // an earlier token stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonObject blocks;
    blocks.set(fx(1), block(fx(1), "paragraph", Json::object(), {textRun(c.text)}));
    const InstantiatedTemplate made =
        instantiateBlueprint(documentData(Json(std::move(blocks)), {Json(fx(1))}), "note", c.date, kNow,
                             c.project, "UTC", c.title, sequence());
    EXPECT_EQ(made.state["data"]["blocksById"][seqId(1)]["runs"][0]["text"], Json(c.expected));
  }
}

// A meeting is written when the base type is "meeting" or the blueprint already has one. The date
// is always today's, given as an all-day date in the caller's time zone, while participants,
// location and URL come from the blueprint.
TEST(InstantiateBlueprint, Meetings) {
  // The start time and the Berlin zone must both disappear: the result is expected to carry
  // 2024-05-07 and America/New_York from the arguments.
  const Json timed = Json::object({{"when", Json::object({{"kind", Json("timed")},
                                                          {"startsAt", Json("2024-01-01T09:00:00.000Z")},
                                                          {"endsAt", Json()},
                                                          {"timeZone", Json("Europe/Berlin")}})},
                                   {"participantIds", Json::array({Json(fx(90))})},
                                   {"location", Json("Raum 4")},
                                   {"url", Json("https://example.org/call")}});
  const Json allDayEmpty = Json::object({{"when", Json::object({{"kind", Json("date")},
                                                                {"date", Json("2024-05-07")},
                                                                {"timeZone", Json("America/New_York")}})},
                                         {"participantIds", Json::array()},
                                         {"location", Json()},
                                         {"url", Json()}});
  const struct {
    const char* name;
    const char* baseType;
    Json meeting;
    Json expected;
  } cases[] = {
      {"meeting type without meeting", "meeting", Json(), allDayEmpty},
      {"meeting template keeps people and place", "note", timed,
       Json::object({{"when", allDayEmpty["when"]},
                     {"participantIds", Json::array({Json(fx(90))})},
                     {"location", Json("Raum 4")},
                     {"url", Json("https://example.org/call")}})},
      {"no meeting at all", "decision", Json(), Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The documentType of this blueprint is "meeting" in each row, yet the last row expects null.
    // The baseType argument decides, not the type stored in the blueprint.
    Json blueprint = builtInBlueprint("meeting", sequence());
    blueprint.mutableObject().set("meeting", c.meeting);
    const InstantiatedTemplate made = instantiateBlueprint(blueprint, c.baseType, "2024-05-07", kNow,
                                                           std::nullopt, "America/New_York", "M");
    EXPECT_EQ(made.state["data"]["meeting"].dump(), c.expected.dump());
    expectValid(made.state);
  }
}

// Uses the default id source, as sequence() would start at 1 in both rounds and repeat every id.
// insert(...).second is false for an id already seen, so a clash fails at the id concerned.
TEST(InstantiateBlueprint, TwoDocumentsShareNoIds) {
  const Json blueprint = richBlueprint();
  std::set<std::string> seen;
  for (int round = 0; round < 2; ++round) {
    const Json state =
        instantiateBlueprint(blueprint, "note", "2024-05-07", kNow, std::nullopt, "UTC", "X").state;
    EXPECT_TRUE(seen.insert(state["id"].asString()).second);
    for (const auto& [key, value] : state["data"]["blocksById"].asObject()) {
      EXPECT_TRUE(seen.insert(key).second) << key;
      for (const Json& run : value["runs"].asArray()) {
        if (run["kind"] == Json("reference")) {
          EXPECT_TRUE(seen.insert(run["id"].asString()).second);
        }
      }
    }
  }
  // Per round there is one document id, seven block ids and two reference run ids, so two rounds
  // give 20 distinct ids.
  EXPECT_EQ(seen.size(), 2u * (1 + 7 + 2));
}

// Runs the whole path from document to blueprint to template and new document on generated input.
// Fixed seeds keep a failure repeatable.
TEST(InstantiateBlueprint, GeneratedDocumentsStayValid) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    // The qualified call reaches the generator in the testkit; the unqualified documentState in
    // this namespace only wraps data that already exists.
    const Json source = testkit::documentState(300, seed);
    const Json blueprint = blueprintFromDocument(source);
    expectValid(templateState(kNow, blueprint, "Aus Dokument"));
    const InstantiatedTemplate made =
        instantiateBlueprint(blueprint, "note", "2026-12-16", kNow, std::string("P"), "UTC", "Kopie");
    expectValid(made.state);
    // Nothing of the source survives as a block id.
    for (const auto& [key, value] : made.state["data"]["blocksById"].asObject()) {
      // find returns a null pointer for a missing key, so null here means the new id does not
      // occur in the source.
      EXPECT_EQ(source["data"]["blocksById"].find(key), nullptr);
    }
  }
}

// Breaks one part of the structure per row. The rows cover the levels in turn, from the blueprint
// itself through blocksById and a block to its children and runs, and each must end in TypeError
// instead of a half-built document.
TEST(InstantiateBlueprint, MalformedBlueprintsFailWithTypeError) {
  const auto withBlock = [](Json blockValue) {
    JsonObject blocks;
    blocks.set(fx(1), std::move(blockValue));
    return documentData(Json(std::move(blocks)), {Json(fx(1))});
  };
  // Each broken value starts out well-formed and has one member replaced, so the exception can be
  // traced to that member.
  Json blocksNotMap = richBlueprint();
  blocksNotMap.mutableObject().set("blocksById", Json::array());
  Json childrenNotList = block(fx(1), "paragraph", Json::object(), {});
  childrenNotList.mutableObject().set("children", Json::object());
  Json runsNotList = block(fx(1), "paragraph", Json::object(), {});
  runsNotList.mutableObject().set("runs", Json("text"));
  Json runsMissing = block(fx(1), "paragraph", Json::object(), {});
  // A missing member is a separate case from one of the wrong type: runs are required and not
  // treated as an empty list.
  runsMissing.mutableObject().erase("runs");
  const struct {
    const char* name;
    Json blueprint;
  } cases[] = {
      {"blueprint not a map", Json::array()},        {"blocksById not a map", blocksNotMap},
      {"block not a map", withBlock(Json("block"))}, {"children not a list", withBlock(childrenNotList)},
      {"runs not a list", withBlock(runsNotList)},   {"runs missing", withBlock(runsMissing)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(instantiateBlueprint(c.blueprint, "note", "2024-05-07", kNow, std::nullopt, "UTC", "T"),
                 TypeError);
  }
}

// The base type decides whether a meeting is added, so a custom key works as long as its base is
// "meeting". An existing meeting is never overwritten or removed, whichever type is chosen.
TEST(WithDocumentType, ChangesTypeAndAddsMeetingsOnly) {
  // Its "when" is null, and the expected result keeps it null: an existing meeting is not
  // completed with a date either.
  const Json existing = Json::object({{"when", Json()},
                                      {"participantIds", Json::array({Json(fx(90))})},
                                      {"location", Json("Raum 4")},
                                      {"url", Json()}});
  const Json added = Json::object(
      {{"when",
        Json::object({{"kind", Json("date")}, {"date", Json("2024-05-07")}, {"timeZone", Json("UTC")}})},
       {"participantIds", Json::array()},
       {"location", Json()},
       {"url", Json()}});
  const struct {
    const char* name;
    Json meeting;
    const char* type;
    const char* base;
    Json expectedMeeting;
  } cases[] = {
      {"note to custom meeting type adds a meeting", Json(), "custom-1a2b3c4d", "meeting", added},
      {"an existing meeting stays", existing, "meeting", "meeting", existing},
      {"a meeting turned into a decision keeps its data", existing, "decision", "decision", existing},
      {"note to knowledge", Json(), "knowledge", "knowledge", Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json data = builtInBlueprint("note", sequence());
    data.mutableObject().set("meeting", c.meeting);
    const Json state = documentState(data);
    const std::string before = state.dump();
    const Json changed = withDocumentType(state, c.type, c.base, "2024-05-07", "UTC");
    EXPECT_EQ(state.dump(), before);
    EXPECT_EQ(changed["data"]["documentType"], Json(c.type));
    EXPECT_EQ(changed["data"]["meeting"].dump(), c.expectedMeeting.dump());
    // The function receives no current time, so updatedAt stays at the value in the input.
    EXPECT_EQ(changed["updatedAt"], state["updatedAt"]);
    EXPECT_EQ(changed["extensions"], state["extensions"]);
    expectValid(changed);
  }
}

// Built-in keys resolve to themselves and custom keys through the map. Anything else ends as
// "note" without an exception: a custom key not in the map, a wrongly capitalised name, null, a
// number or an object.
TEST(BaseDocumentTypeOf, ResolvesEveryKey) {
  const CustomBaseTypes custom = {{"custom-1a2b3c4d", "decision"}, {"custom-00000000", "meeting"}};
  const struct {
    Json key;
    const char* base;
  } cases[] = {
      {Json("note"), "note"},
      {Json("knowledge"), "knowledge"},
      {Json("meeting"), "meeting"},
      {Json("decision"), "decision"},
      {Json("custom-1a2b3c4d"), "decision"},
      {Json("custom-00000000"), "meeting"},
      {Json("custom-deleted0"), "note"},
      {Json("Meeting"), "note"},
      {Json(), "note"},
      {Json(3), "note"},
      {Json::object(), "note"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(baseDocumentTypeOf(c.key, custom), c.base) << c.key.dump();
}

// The text is only split and reversed when it has exactly three parts; with two or four parts it
// comes back unchanged. The parts are neither checked nor padded, so "2024-5-7" gives "7.5.2024"
// and "--", three empty parts, gives "..".
TEST(GermanDate, SplitsAtDashes) {
  const struct {
    const char* iso;
    const char* german;
  } cases[] = {
      {"2024-05-07", "07.05.2024"}, {"2024-5-7", "7.5.2024"},           {"--", ".."},
      {"2024-05", "2024-05"},       {"2024-05-07-01", "2024-05-07-01"}, {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(germanDate(c.iso), c.german) << c.iso;
}

}  // namespace
}  // namespace vardle::document_templates
