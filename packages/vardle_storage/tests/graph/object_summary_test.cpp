/*
 * Checks how an object's JSON state is reduced to the short forms used for listing and for
 * ownership. The helpers build a valid state and replace single members, so that a case differs
 * from a good state in only what it tests. ObjectSummary::of turns such a state into a summary,
 * toJson writes it with all its keys, and toCompact and fromCompact carry it through a positional
 * array and back. OwnerSummary::of reads the same states on a separate path, with ownerIdHash
 * standing for block ids. The tests run in any order, since they share only constants.
 */
#include "vardle_storage/graph/object_summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"

using namespace vardle;

namespace {

using Strings = std::vector<std::string>;
using Opt = std::optional<std::string>;

using testkit::withMember;
// These are references to the testkit functions, so they are called like them, but default
// arguments would not come along, and `auto&` can only be deduced while the name has no second
// overload.
constexpr auto& summaryUid = testkit::numberedId;
constexpr auto& summaryIds = testkit::idArray;

// Its first ten characters are the day that ShownDate expects, and several expectations below
// spell the whole text out again, so a change here has to be repeated there.
const char* const kUpdatedAt = "2025-04-02T08:15:00.000Z";
// Separate numbers give separate ids, so a project, topic or parent that lands in the wrong field
// shows up as a mismatch. The numbers 20, 21, 50, 90 and 100 are taken by other helpers and tests.
const std::string kP = summaryUid(1), kQ = summaryUid(2), kR = summaryUid(3), kT = summaryUid(4),
                  kSummaryParent = summaryUid(5);

// kUpdatedAt goes in whatever the kind is, yet KindsGetOnlyTheirFields expects no `updated` and no
// `date` for persons, projects, topics and terms: those two are filled for documents only.
Json envelope(const std::string& kind, Json data, Json extensions = Json::object()) {
  return testkit::aggregateEnvelope(summaryUid(100), kind, std::move(data), std::move(extensions),
                                    {"2025-01-10T09:00:00.000Z", kUpdatedAt});
}

// A valid document with no projects, topics, meeting or relations.
Json summaryDocumentState() {
  // The fixture's inbox also brings its own title, "Aufgaben-Inbox", which
  // DeletedDocumentKeepsItsListing expects, and an empty block map, which ByKindAndDeletion
  // expects to give an empty list of hashes.
  return testkit::genesisStates(summaryUid(90), summaryUid(100), kUpdatedAt).inbox;
}

// `state` with data members replaced or added.
Json withData(Json state, std::initializer_list<std::pair<std::string_view, Json>> members) {
  // The result of findMutable is used unchecked, so `state` must already have a "data" member that
  // holds an object. `state` is the function's own copy: WrongTypesFail derives many cases from
  // one `doc` and needs it unchanged.
  JsonObject& data = state.mutableObject().findMutable("data")->mutableObject();
  for (const auto& [key, value] : members)
    data.set(key, value);
  return state;
}

// Projects and topics share these data members. The extensions sit beside `data`, not in it, which
// is why withData cannot set them and they are passed in here.
Json entityState(const std::string& kind, Json extensions = Json::object()) {
  JsonObject data{{"name", "Alpha"},
                  {"description", ""},
                  {"iconId", "folder"},
                  {"colorToken", "blue"},
                  {"descriptionDocumentId", nullptr},
                  {"archived", false}};
  // Only topics carry this member. Null makes a root topic, and a test that wants a parent
  // replaces it through withData.
  if (kind == "topic") data.set("parentTopicId", nullptr);
  return envelope(kind, Json(std::move(data)), std::move(extensions));
}

// Pinned, status and parentId of a project or topic are read from this extension and not from
// `data`.
Json summaryStructure(std::initializer_list<std::pair<std::string_view, Json>> members) {
  return Json::object({{"qavro.structure", Json::object(members)}});
}

// `when` is stored as it comes, so a case can pass null for a meeting without a time, or a text
// such as "x" to provoke a TypeError.
Json meeting(Json when) {
  return Json::object({{"when", std::move(when)},
                       {"participantIds", Json::array()},
                       {"location", nullptr},
                       {"url", nullptr}});
}

// The time zone matters to the cases: 2025-03-01T23:30:00Z is already 00:30 on 2 March in Berlin,
// so the expected 2025-03-01 proves that the shown day is the UTC one.
Json timed(const std::string& startsAt) {
  return Json::object(
      {{"kind", "timed"}, {"startsAt", startsAt}, {"endsAt", nullptr}, {"timeZone", "Europe/Berlin"}});
}

// A null target leaves `targetId` out altogether, while other values are stored whatever their
// type, so relation("derived_from", 7) gives an entry whose target is a number.
Json relation(Json kind, Json target) {
  JsonObject entry{{"id", summaryUid(50)}, {"kind", std::move(kind)}, {"targetKind", "document"}};
  if (!target.isNull()) entry.set("targetId", std::move(target));
  return Json(std::move(entry));
}

// All fields but the kind stay at their defaults. The tests use this as the base on which they set
// the one or two fields they expect.
ObjectSummary kindOnly(std::string kind) {
  ObjectSummary s;
  s.kind = std::move(kind);
  return s;
}

// A summary with every field set, so that no slot is at its default.
ObjectSummary fullSummary() {
  // The "everything" case of SlotsAndTrimming and AllKeysInFieldOrder repeat these values, so both
  // have to follow a change here.
  ObjectSummary s;
  s.kind = "document";
  s.deleted = true;
  s.title = "T";
  s.tags = {"a", "b"};
  s.name = "N";
  s.parent = kSummaryParent;
  s.unfiled = true;
  s.relations = {{"relates_to", kR}, {"supersedes", kT}};
  s.project = kP;
  s.date = "2025-03-01";
  s.projects = {kP, kQ};
  s.type = "meeting";
  s.when = timed("2025-03-01T23:30:00Z");
  s.updated = "2025-04-02T08:15:00.000Z";
  s.parentEntity = kSummaryParent;
  s.topics = {kT};
  s.pinned = true;
  s.status = "done";
  s.due = "2025-06-30";
  s.color = "blue";
  s.icon = "folder";
  return s;
}

}  // namespace

// --- ObjectSummary::of: documents ----------------------------------------------

TEST(ObjectSummaryOf, ProjectsPrimaryFirstAndUnfiled) {
  struct Case {
    const char* name;
    Json primary;
    Strings projectIds, topicIds;
    Opt project;
    Strings projects;
    bool unfiled;
  };
  // The primary project goes first, then the listed ones in their order, and an id already taken
  // is passed over: primary kP with the list {kQ, kP} gives {kP, kQ}. Without a primary, `project`
  // falls back to the first listed id. Only a document with neither projects nor topics is
  // unfiled.
  const std::vector<Case> cases = {
      {"primary also listed later", kP, {kQ, kP}, {}, kP, {kP, kQ}, false},
      {"no primary takes the first listed", nullptr, {kQ}, {}, kQ, {kQ}, false},
      {"nothing at all is unfiled", nullptr, {}, {}, std::nullopt, {}, true},
      {"a topic alone files it", nullptr, {}, {kT}, std::nullopt, {}, false},
      {"primary without list", kP, {}, {}, kP, {kP}, false},
      {"repeated id listed once at its first place", nullptr, {kQ, kR, kQ}, {}, kQ, {kQ, kR}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectSummary s =
        ObjectSummary::of(withData(summaryDocumentState(), {{"primaryProjectId", c.primary},
                                                            {"projectIds", summaryIds(c.projectIds)},
                                                            {"topicIds", summaryIds(c.topicIds)}}));
    EXPECT_EQ(s.project, c.project);
    EXPECT_EQ(s.projects, c.projects);
    EXPECT_EQ(s.unfiled, c.unfiled);
    EXPECT_EQ(s.topics, c.topicIds);
  }
}

TEST(ObjectSummaryOf, ShownDate) {
  struct Case {
    const char* name;
    Json meeting;
    Json updatedAt;
    Opt date;
  };
  const Json dateOnly =
      Json::object({{"kind", "date"}, {"date", "2025-05-06"}, {"timeZone", "Europe/Berlin"}});
  // The day is the first ten UTF-16 units of the chosen text. A meeting with a time decides alone:
  // the start "2025" is too short and gives no date, without falling back to the update. Four
  // pairs and an "x" are nine units, one too few, while five pairs fill the ten and the "x" is cut
  // off.
  const std::vector<Case> cases = {
      {"no meeting shows the day of the last update", nullptr, "2025-04-02T08:15:00.000Z", "2025-04-02"},
      {"meeting without time shows the update", meeting(nullptr), "2025-04-02T08:15:00.000Z", "2025-04-02"},
      {"date-only meeting shows its date", meeting(dateOnly), "2025-04-02T08:15:00.000Z", "2025-05-06"},
      {"timed meeting shows the UTC day of its start", meeting(timed("2025-03-01T23:30:00Z")),
       "2025-04-02T08:15:00.000Z", "2025-03-01"},
      {"update shorter than a day", nullptr, "2025-04", std::nullopt},
      {"update missing", nullptr, nullptr, std::nullopt},
      {"start shorter than a day", meeting(timed("2025")), "2025-04-02T08:15:00.000Z", std::nullopt},
      {"exactly ten characters", nullptr, "2025-04-02", "2025-04-02"},
      // Characters are UTF-16 code units: five pairs make ten.
      {"counted in UTF-16 units", nullptr, "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600x",
       "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"},
      {"four pairs are too short", nullptr, "\U0001F600\U0001F600\U0001F600\U0001F600x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json state = withData(summaryDocumentState(), {{"meeting", c.meeting}});
    // Null in the table stands for a missing member, so it is erased here rather than stored as a
    // null value.
    if (c.updatedAt.isNull()) {
      state.mutableObject().erase("updatedAt");
    } else {
      state = withMember(state, "updatedAt", c.updatedAt);
    }
    EXPECT_EQ(ObjectSummary::of(state).date, c.date);
  }
}

// `when` is a Json and not an optional, so a document without a meeting and a meeting without a
// time both read as a null Json.
TEST(ObjectSummaryOf, MeetingTimePassedOnUnchanged) {
  const Json when = timed("2025-03-01T23:30:00Z");
  const ObjectSummary s = ObjectSummary::of(withData(summaryDocumentState(), {{"meeting", meeting(when)}}));
  EXPECT_EQ(s.when, when);
  EXPECT_EQ(ObjectSummary::of(summaryDocumentState()).when, Json());
  EXPECT_EQ(ObjectSummary::of(withData(summaryDocumentState(), {{"meeting", meeting(nullptr)}})).when,
            Json());
}

TEST(ObjectSummaryOf, RelationsKeepWellFormedEntriesInOrder) {
  // An entry counts only if it is a map whose kind and targetId are both strings. The other four
  // are dropped without an error, and the two that remain keep their order.
  const Json relations = Json::array({
      relation("relates_to", kP),
      relation("supersedes", nullptr),  // no targetId
      "not a map",
      relation("derived_from", 7),
      relation(nullptr, kQ),
      relation("derived_from", kR),
  });
  const ObjectSummary s = ObjectSummary::of(withData(summaryDocumentState(), {{"relations", relations}}));
  const std::vector<ObjectSummary::Relation> expected = {{"relates_to", kP}, {"derived_from", kR}};
  EXPECT_EQ(s.relations, expected);
  // Null is taken as no relations here, whereas a null `projectIds` throws and so does a
  // `relations` that is a map; see WrongTypesFail.
  EXPECT_TRUE(
      ObjectSummary::of(withData(summaryDocumentState(), {{"relations", nullptr}})).relations.empty());
}

TEST(ObjectSummaryOf, DocumentFields) {
  // `pinned` and `status` are set in the extension on purpose, since the last checks show that a
  // document's summary does not pick them up.
  const Json state = withMember(withData(summaryDocumentState(), {{"title", "Plan"},
                                                                  {"tags", summaryIds({"x", "y"})},
                                                                  {"documentType", "decision"},
                                                                  {"parentDocumentId", kSummaryParent},
                                                                  {"name", "Name"}}),
                                "extensions", summaryStructure({{"pinned", true}, {"status", "done"}}));
  const ObjectSummary s = ObjectSummary::of(state);
  EXPECT_EQ(s.kind, "document");
  EXPECT_FALSE(s.deleted);
  EXPECT_EQ(s.title, "Plan");
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(s.tags, (Strings{"x", "y"}));
  EXPECT_EQ(s.type, "decision");
  EXPECT_EQ(s.parent, kSummaryParent);
  EXPECT_EQ(s.updated, "2025-04-02T08:15:00.000Z");
  EXPECT_EQ(s.name, "Name");
  // Structure belongs to projects and topics only.
  EXPECT_FALSE(s.pinned);
  EXPECT_EQ(s.status, std::nullopt);
  EXPECT_EQ(s.color, std::nullopt);
}

// These members turn into an empty field when their type is wrong. Title, tags, documentType and
// the project lists throw in the same situation, so moving a field from one group to the other
// changes which states can be summarised at all.
TEST(ObjectSummaryOf, LenientFieldsSkipValuesThatDoNotFit) {
  const ObjectSummary document =
      ObjectSummary::of(withData(summaryDocumentState(), {{"parentDocumentId", 5}, {"name", Json::array()}}));
  EXPECT_EQ(document.parent, std::nullopt);
  EXPECT_EQ(document.name, std::nullopt);

  const ObjectSummary project = ObjectSummary::of(
      withData(entityState("project"), {{"colorToken", nullptr}, {"iconId", 3}, {"name", false}}));
  EXPECT_EQ(project.color, std::nullopt);
  EXPECT_EQ(project.icon, std::nullopt);
  EXPECT_EQ(project.name, std::nullopt);
}

// Deletion only sets a flag in ObjectSummary, and title, tags and projects stay readable.
// OwnerSummary treats the same state the opposite way and comes out empty, so a deleted document
// owns no blocks.
TEST(ObjectSummaryOf, DeletedDocumentKeepsItsListing) {
  const Json state =
      withMember(withData(summaryDocumentState(), {{"tags", summaryIds({"x"})}, {"primaryProjectId", kP}}),
                 "deletedAt", "2025-05-01T00:00:00.000Z");
  const ObjectSummary s = ObjectSummary::of(state);
  EXPECT_TRUE(s.deleted);
  EXPECT_EQ(s.title, "Aufgaben-Inbox");
  EXPECT_EQ(s.tags, Strings{"x"});
  EXPECT_EQ(s.projects, Strings{kP});
  EXPECT_EQ(OwnerSummary::of(state), OwnerSummary{});
}

TEST(ObjectSummaryOf, WrongTypesFail) {
  struct Case {
    const char* name;
    Json state;
  };
  const Json doc = summaryDocumentState();
  // Apart from the first and third, the cases break one member of a valid document, so the error
  // can only come from that member.
  const std::vector<Case> cases = {
      {"state not an object", Json::array()},
      {"kind not a string", withMember(doc, "kind", 3)},
      {"kind missing", Json::object({{"data", Json::object()}})},
      {"title", withData(doc, {{"title", 1}})},
      {"tags not a list", withData(doc, {{"tags", "x"}})},
      {"tag not a string", withData(doc, {{"tags", Json::array({1})}})},
      {"projectIds null", withData(doc, {{"projectIds", nullptr}})},
      {"projectIds not a list", withData(doc, {{"projectIds", "x"}})},
      {"project id not a string", withData(doc, {{"projectIds", Json::array({1})}})},
      {"primary project not a string", withData(doc, {{"primaryProjectId", 1}})},
      {"topicIds not a list", withData(doc, {{"topicIds", Json::object()}})},
      {"documentType", withData(doc, {{"documentType", 2}})},
      {"meeting", withData(doc, {{"meeting", "x"}})},
      {"meeting.when", withData(doc, {{"meeting", meeting("x")}})},
      {"relations", withData(doc, {{"relations", Json::object()}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ObjectSummary::of(c.state), TypeError);
  }
}

// --- ObjectSummary::of: other kinds --------------------------------------------

TEST(ObjectSummaryOf, KindsGetOnlyTheirFields) {
  struct Case {
    const char* name;
    Json state;
    ObjectSummary expected;
  };
  auto only = [](std::string kind, Opt name) {
    ObjectSummary s = kindOnly(std::move(kind));
    s.name = std::move(name);
    return s;
  };
  ObjectSummary project = only("project", "Alpha");
  project.color = "blue";
  project.icon = "folder";
  ObjectSummary topic = only("topic", "Alpha");
  topic.parentEntity = kSummaryParent;
  topic.color = "blue";
  topic.icon = "folder";
  // A topic's parentTopicId arrives in `parentEntity`, not in `parent`, which belongs to
  // documents. The title "x" of the term must not appear, and a project whose data is a text loses
  // even the `pinned` from its extension.
  const std::vector<Case> cases = {
      {"person", envelope("person", Json::object({{"name", "Ada"}, {"role", nullptr}})),
       only("person", "Ada")},
      {"project without structure", entityState("project"), project},
      {"topic with parent", withData(entityState("topic"), {{"parentTopicId", kSummaryParent}}), topic},
      // Without a data map a document or project is neither: only its kind.
      {"document without data", withMember(summaryDocumentState(), "data", nullptr),
       only("document", std::nullopt)},
      {"project without data",
       withMember(entityState("project", summaryStructure({{"pinned", true}})), "data", "x"),
       only("project", std::nullopt)},
      {"term", envelope("term", Json::object({{"name", "Begriff"}, {"title", "x"}})),
       only("term", "Begriff")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // toJson writes unset fields too, so a field that a kind should not have appears as a
    // difference here.
    EXPECT_EQ(ObjectSummary::of(c.state).toJson(), c.expected.toJson());
  }
}

TEST(ObjectSummaryOf, EntityStructureAndPlan) {
  struct Case {
    const char* name;
    Json extensions;
    Opt status;
    bool pinned;
    Opt parentEntity;
    Opt due;
  };
  // The due date comes from a second extension, apart from the structure. Its "goal" has no field
  // in the summary.
  const Json plan = Json::object({{"qavro.project", Json::object({{"due", "2025-06-30"}, {"goal", "G"}})}});
  // Only a known status other than "active" is kept. "active" and the unknown "archived" both give
  // an empty status, so a reader cannot tell them from a project without structure.
  const std::vector<Case> cases = {
      {"paused", summaryStructure({{"status", "paused"}}), "paused", false, std::nullopt, std::nullopt},
      {"active reads as null", summaryStructure({{"status", "active"}}), std::nullopt, false, std::nullopt,
       std::nullopt},
      {"unknown status reads as active", summaryStructure({{"status", "archived"}}), std::nullopt, false,
       std::nullopt, std::nullopt},
      {"no structure", Json::object(), std::nullopt, false, std::nullopt, std::nullopt},
      {"pinned with parent", summaryStructure({{"pinned", true}, {"parentId", kSummaryParent}}), std::nullopt,
       true, kSummaryParent, std::nullopt},
      {"plan due", plan, std::nullopt, false, std::nullopt, "2025-06-30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectSummary s = ObjectSummary::of(entityState("project", c.extensions));
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.pinned, c.pinned);
    EXPECT_EQ(s.parentEntity, c.parentEntity);
    EXPECT_EQ(s.due, c.due);
    // This project has no projects or topics of its own and still is not unfiled, because the flag
    // is worked out for documents only.
    EXPECT_FALSE(s.unfiled);
    EXPECT_EQ(s.title, std::nullopt);
  }
}

// --- Interning ------------------------------------------------------------------

TEST(InternedWord, OneStringPerThread) {
  const std::string& first = internedWord("meeting");
  // The argument is put together at run time, so equal addresses mean that the table found the
  // word by its text and not by the caller's pointer.
  EXPECT_EQ(&first, &internedWord(std::string("meet") + "ing"));
  EXPECT_NE(&first, &internedWord("meetings"));
  const std::string* other = nullptr;
  // join comes before the comparison so that `other` is written by then. Only the address is
  // compared: the word may have gone with its thread's table, so it must not be read through this
  // pointer.
  std::thread([&other] { other = &internedWord("meeting"); }).join();
  EXPECT_NE(other, &first) << "each thread keeps its own table";
}

// --- toJson ---------------------------------------------------------------------

TEST(ObjectSummaryJson, AllKeysInFieldOrder) {
  const Json json = fullSummary().toJson();
  // This order is that of the JSON form and differs from the slots of the compact form: `tags` is
  // the fourth key here but sits in slot 9 there.
  const Strings keys = {"kind",         "deleted", "title",  "tags",     "name", "parent", "unfiled",
                        "relations",    "project", "date",   "projects", "type", "when",   "updated",
                        "parentEntity", "topics",  "pinned", "status",   "due",  "color",  "icon"};
  Strings actual;
  for (const auto& [key, value] : json.asObject())
    actual.push_back(key);
  EXPECT_EQ(actual, keys);
  EXPECT_EQ(json["relations"],
            Json::array({Json::array({"relates_to", kR}), Json::array({"supersedes", kT})}));
  EXPECT_EQ(json["tags"], summaryIds({"a", "b"}));
  EXPECT_EQ(json["deleted"], Json(true));
  EXPECT_EQ(json["when"], timed("2025-03-01T23:30:00Z"));

  // The JSON form leaves nothing out: a summary with only a kind still has 21 keys, with null for
  // an empty field, false for a flag and an empty array for a list. The compact form of the same
  // summary has one element.
  const Json empty = kindOnly("person").toJson();
  EXPECT_EQ(empty.size(), 21u) << "nulls and false flags are written";
  EXPECT_EQ(empty["unfiled"], Json(false));
  EXPECT_EQ(empty["title"], Json());
  EXPECT_EQ(empty["relations"], Json::array());
}

// --- Compact form ----------------------------------------------------------------

TEST(ObjectSummaryCompact, SlotsAndTrimming) {
  struct Case {
    const char* name;
    std::function<void(ObjectSummary&)> set;
    Json compact;
  };
  const Json n = nullptr;
  // Counted from 0, the slots run kind, deleted, title, updated, date, project, projects, type,
  // name, tags, parent, unfiled, relations, when, parentEntity, topics, pinned, status, due,
  // color, icon. Unset flags are 0, other unset fields and empty lists null, and the unset tail is
  // cut: with only a name set, the array ends at slot 8. An empty title or an empty `when` object
  // counts as set. Relations lie flat, kind and target in turn.
  const std::vector<Case> cases = {
      {"kind only", [](ObjectSummary&) {}, Json::array({"k"})},
      {"deleted", [](ObjectSummary& s) { s.deleted = true; }, Json::array({"k", 1})},
      {"empty title is kept", [](ObjectSummary& s) { s.title = ""; }, Json::array({"k", 0, ""})},
      {"name", [](ObjectSummary& s) { s.name = "N"; }, Json::array({"k", 0, n, n, n, n, n, n, "N"})},
      {"empty meeting time is kept", [](ObjectSummary& s) { s.when = Json::object(); },
       Json::array({"k", 0, n, n, n, n, n, n, n, n, n, 0, n, Json::object()})},
      {"unfiled", [](ObjectSummary& s) { s.unfiled = true; },
       Json::array({"k", 0, n, n, n, n, n, n, n, n, n, 1})},
      {"icon keeps every slot", [](ObjectSummary& s) { s.icon = "i"; },
       Json::array({"k", 0, n, n, n, n, n, n, n, n, n, 0, n, n, n, n, 0, n, n, n, "i"})},
      {"everything", [](ObjectSummary& s) { s = fullSummary(); },
       Json::array({"document",
                    1,
                    "T",
                    "2025-04-02T08:15:00.000Z",
                    "2025-03-01",
                    kP,
                    summaryIds({kP, kQ}),
                    "meeting",
                    "N",
                    summaryIds({"a", "b"}),
                    kSummaryParent,
                    1,
                    summaryIds({"relates_to", kR, "supersedes", kT}),
                    timed("2025-03-01T23:30:00Z"),
                    kSummaryParent,
                    summaryIds({kT}),
                    1,
                    "done",
                    "2025-06-30",
                    "blue",
                    "folder"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectSummary s = kindOnly("k");
    c.set(s);
    const Json compact = s.toCompact();
    EXPECT_EQ(compact, c.compact);
    // Reading back must give an equal summary, so slots cut from the end have to come back as
    // defaults.
    EXPECT_EQ(ObjectSummary::fromCompact(compact), s);
  }
}

TEST(ObjectSummaryCompact, LivePersonFromState) {
  const ObjectSummary s = ObjectSummary::of(envelope("person", Json::object({{"name", "Ada"}})));
  const Json n = nullptr;
  EXPECT_EQ(s.toCompact(), Json::array({"person", 0, n, n, n, n, n, n, "Ada"}));
}

TEST(ObjectSummaryCompact, RoundTripOfGeneratedStates) {
  // The round trip needs no expected values, so it covers the kinds the testkit knows without a
  // table; the trace names the kind and seed of a failure.
  for (std::string_view kind : testkit::aggregateKinds()) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(kind) + " seed " + std::to_string(seed));
      const ObjectSummary s = ObjectSummary::of(testkit::aggregate(kind, seed));
      EXPECT_EQ(ObjectSummary::fromCompact(s.toCompact()), s);
    }
  }
  const ObjectSummary meeting = ObjectSummary::of(testkit::meetingNoteState(5, 9));
  // Without this check the round trip below could pass on a summary that has no meeting time at
  // all.
  EXPECT_FALSE(meeting.when.isNull());
  EXPECT_EQ(ObjectSummary::fromCompact(meeting.toCompact()), meeting);
}

TEST(ObjectSummaryCompact, RelationsReadInPairs) {
  struct Case {
    const char* name;
    Json slot;
    std::vector<ObjectSummary::Relation> relations;
  };
  // Slot 12 holds a flat list that is read two elements at a time. With three elements the first
  // two make one relation and the lone "supersedes" is dropped without an error.
  const std::vector<Case> cases = {
      {"odd last element ignored", summaryIds({"relates_to", kP, "supersedes"}), {{"relates_to", kP}}},
      {"single element", summaryIds({"relates_to"}), {}},
      {"empty list", Json::array(), {}},
      {"two pairs", summaryIds({"a", kP, "b", kQ}), {{"a", kP}, {"b", kQ}}},
  };
  const Json n = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json compact = Json::array({"document", 0, n, n, n, n, n, n, n, n, n, 0, c.slot});
    EXPECT_EQ(ObjectSummary::fromCompact(compact).relations, c.relations);
  }
}

TEST(ObjectSummaryCompact, FlagsAreOneOrNotSet) {
  struct Case {
    const char* name;
    Json value;
    bool set;
  };
  // A flag is set only by a number equal to 1, so 1.0 counts while 2, true and "1" do not. A value
  // of the wrong type reads as not set and does not throw, unlike the slots in WrongSlotTypesFail.
  const std::vector<Case> cases = {
      {"integer 1", 1, true}, {"number 1.0", 1.0, true}, {"integer 2", 2, false},
      {"true", true, false},  {"text", "1", false},      {"null", nullptr, false},
  };
  const Json n = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three flags sit in slots 1, 11 and 16, and the nulls between them only keep those
    // positions.
    const ObjectSummary s = ObjectSummary::fromCompact(
        Json::array({"k", c.value, n, n, n, n, n, n, n, n, n, c.value, n, n, n, n, c.value}));
    EXPECT_EQ(s.deleted, c.set);
    EXPECT_EQ(s.unfiled, c.set);
    EXPECT_EQ(s.pinned, c.set);
  }
}

TEST(ObjectSummaryCompact, WrongSlotTypesFail) {
  struct Case {
    const char* name;
    Json compact;
  };
  const Json n = nullptr;
  // Slots are found by position alone, so an array is padded up to the slot under test and ends
  // there. The kind cannot be left out, which is why an empty list fails. `when` may be an object,
  // even an empty one, but not a list.
  const std::vector<Case> cases = {
      {"not a list", Json::object()},
      {"empty list", Json::array()},
      {"kind not a string", Json::array({1})},
      {"title", Json::array({"k", 0, 5})},
      {"projects not a list", Json::array({"k", 0, n, n, n, n, "x"})},
      {"project id not a string", Json::array({"k", 0, n, n, n, n, Json::array({1})})},
      {"type", Json::array({"k", 0, n, n, n, n, n, 7})},
      {"relations not a list", Json::array({"k", 0, n, n, n, n, n, n, n, n, n, 0, "x"})},
      {"relation element", Json::array({"k", 0, n, n, n, n, n, n, n, n, n, 0, Json::array({"a", 1})})},
      {"when a list", Json::array({"k", 0, n, n, n, n, n, n, n, n, n, 0, n, Json::array()})},
      {"icon", Json::array({"k", 0, n, n, n, n, n, n, n, n, n, 0, n, n, n, n, 0, n, n, n, false})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ObjectSummary::fromCompact(c.compact), TypeError);
  }
}

// --- OwnerSummary -----------------------------------------------------------------

TEST(OwnerSummaryOf, ByKindAndDeletion) {
  // The id with the higher number is put into the map first, so hashes in sorted order would not
  // match the expected ones.
  const std::string b1 = summaryUid(21), b2 = summaryUid(20);
  const Json blocks = Json::object({{b1, Json::object()}, {b2, Json::object()}});
  const Json document = withData(summaryDocumentState(), {{"blocksById", blocks}});
  const Json topic = withData(entityState("topic"), {{"parentTopicId", kSummaryParent}});
  const Json deletedAt = "2025-05-01T00:00:00.000Z";
  struct Case {
    const char* name;
    Json state;
    OwnerSummary expected;
  };
  // The block hashes are present only for a live document, where no blocks give an empty list and
  // not a missing one. The flag is true only for a live topic, with or without a parent. Deletion
  // is decided before the data is looked at, so a deleted document whose data is null gives an
  // empty summary and not an error.
  const std::vector<Case> cases = {
      {"document hashes blocks in map order",
       document,
       {std::vector<std::int64_t>{ownerIdHash(b1), ownerIdHash(b2)}, false, std::nullopt}},
      {"document without blocks", summaryDocumentState(), {std::vector<std::int64_t>{}, false, std::nullopt}},
      {"deleted document", withMember(document, "deletedAt", deletedAt), {}},
      {"deleted document without data",
       withMember(withMember(document, "deletedAt", deletedAt), "data", nullptr),
       {}},
      {"topic with parent", topic, {std::nullopt, true, kSummaryParent}},
      {"root topic", entityState("topic"), {std::nullopt, true, std::nullopt}},
      {"deleted topic", withMember(topic, "deletedAt", deletedAt), {}},
      {"project", entityState("project"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OwnerSummary::of(c.state), c.expected);
  }
}

TEST(OwnerSummaryOf, WrongTypesFail) {
  struct Case {
    const char* name;
    Json state;
  };
  // A live state needs its data map whatever its kind, even a person. ObjectSummary::of is more
  // lenient and reduces a document with null data to its kind.
  const std::vector<Case> cases = {
      {"live state without data map", withMember(entityState("person"), "data", nullptr)},
      {"document without block map", withData(summaryDocumentState(), {{"blocksById", Json::array()}})},
      {"topic parent not a string", withData(entityState("topic"), {{"parentTopicId", 4}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(OwnerSummary::of(c.state), TypeError);
  }
}

TEST(OwnerIdHash, FnvOverUtf16UnitsCutTo60Bits) {
  struct Case {
    const char* name;
    std::string id;
    std::int64_t hash;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0x0bf29ce484222325},
      {"ascii a", "a", 0x0f63dc4c8601ec8c},
      {"ascii foobar", "foobar", 0x05944171f73967e8},
      {"uuid", "3f2504e0-4f89-41d3-9a0c-0305e82c3301", 0x0fde1cd4be7e9771},
      {"one unit for e-acute, not two bytes", "\u00e9", 0x0f64644c8602d3a4},
      {"surrogate pair above U+FFFF", "\U0001F600", 0x05e45a0a241b88d8},
      {"pair between ascii", "x\U0001F600y", 0x0cb285dc0691c2a9},
      {"lone surrogate", "\xED\xA0\x80", 0x003bbd4c8770bfdf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ownerIdHash(c.id), c.hash);
  }
}
