/*
 * Checks how the state of a vault object is reduced to an ObjectInfo and how that record survives
 * its compact array form. Hand-made states go through inspectHead, toCompact and
 * objectInfoFromCompact, and the result must equal the record that went in; generated states
 * repeat this on a wider range. Other tests feed the decoder malformed arrays and the inspector
 * states it must refuse. The last two work on real vault folders: one inspects an object with two
 * heads, the other compares what a graph open collects with a direct inspection.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop_vault_worker/object_info.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/processor_count.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

using namespace qavro::vault_worker;
using vardle::Json;
namespace templates = vardle::document_templates;

namespace {

constexpr char kId[] = "11111111-1111-4111-8111-111111111111";
constexpr char kOther[] = "22222222-2222-4222-8222-222222222222";
constexpr char kProject[] = "33333333-3333-4333-8333-333333333333";
constexpr char kTopic[] = "44444444-4444-4444-8444-444444444444";
constexpr char kStamp[] = "2026-03-01T10:00:00.000Z";
// Stands in the place of a revision hash; inspectHead is expected to hand it back unchanged as the
// revisionKey.
const std::string kHash(64, 'a');

// Takes the object by value, so the caller's copy stays as it was and calls can be nested to set
// several keys.
Json with(Json object, std::string_view key, Json value) {
  object.mutableObject().set(key, std::move(value));
  return object;
}

Json state(std::string_view kind, Json data) {
  return templates::newAggregate(kId, kind, kStamp, std::move(data));
}

// The change is applied to the data part before the aggregate is built around it. Keys of the
// aggregate itself, such as deletedAt, have to be set with with() on the result.
Json document(std::function<Json(Json)> change = [](Json d) { return d; }) {
  return state("document", change(templates::newDocumentData("Plan", "note", Json::array(), Json::object())));
}

ObjectInfo facts(const Json& s) { return inspectHead(kId, kHash, s); }

// Decodes with a new SharingTable, so nothing kept from an earlier decode can help this one. The
// id is passed on both sides because the compact form is written and read relative to it.
ObjectInfo roundTrip(const ObjectInfo& info) {
  vardle::task_projection::SharingTable table;
  return objectInfoFromCompact(kId, info.toCompact(kId), table);
}

using Links = std::vector<std::optional<std::string>>;

TEST(ObjectFacts, PerKind) {
  // The check gets the facts of the state; the loop below adds the key check and the round trip
  // for each case.
  struct Case {
    const char* name;
    Json state;
    std::function<void(const ObjectInfo&)> check;
  };
  const std::vector<Case> cases = {
      {"a note still gets a meeting record; containers in order, once", document([](Json d) {
         // kProject is given both as the primary project and in the project list, yet is expected
         // once. The expected order is projects first, then topics: kProject, kOther, kTopic.
         d = with(d, "primaryProjectId", Json(kProject));
         d = with(d, "projectIds", Json::array({kProject, kOther}));
         return with(d, "topicIds", Json::array({kTopic}));
       }),
       [](const ObjectInfo& i) {
         EXPECT_EQ(i.title, "Plan");
         EXPECT_EQ(i.kind, "document");
         ASSERT_TRUE(i.meeting);
         EXPECT_EQ(i.meeting->documentType, Json("note"));
         EXPECT_EQ(i.meeting->participantIds, Json::array());
         EXPECT_EQ(i.meeting->documentId, kId);
         EXPECT_EQ(i.containers, (std::vector<std::string>{kProject, kOther, kTopic}));
         EXPECT_FALSE(i.graphLinks);
       }},
      {"meeting participants", document([](Json d) {
         return with(d, "meeting", Json::object({{"participantIds", Json::array({kOther})}}));
       }),
       [](const ObjectInfo& i) { EXPECT_EQ(i.meeting->participantIds, Json::array({kOther})); }},
      {"deleted document keeps summary, kind and tasks only",
       with(document([](Json d) { return with(d, "projectIds", Json::array({kProject})); }), "deletedAt",
            Json(kStamp)),
       [](const ObjectInfo& i) {
         // Deletion empties title, meeting and containers although the state still carries them.
         EXPECT_TRUE(i.deleted);
         EXPECT_TRUE(i.summary);
         EXPECT_EQ(i.kind, "document");
         EXPECT_FALSE(i.title);
         EXPECT_FALSE(i.meeting);
         EXPECT_TRUE(i.containers.empty());
         // Three entries are slots 0 to 2. Trailing empty slots are trimmed, so slot 2 is not zero
         // for a deleted document, and nothing is stored after it.
         EXPECT_EQ(i.toCompact(kId).size(), 3u) << i.toCompact(kId).dump();
       }},
      {"settings",
       state(
           "workspace_settings",
           Json::object({{"name", "Qavro"}, {"taskInboxDocumentId", kOther}, {"timeZone", "Europe/Berlin"}})),
       [](const ObjectInfo& i) {
         EXPECT_EQ(i.taskInboxDocumentId, kOther);
         EXPECT_EQ(i.timeZone, "Europe/Berlin");
         EXPECT_EQ(i.name, "Qavro");
       }},
      {"archived person", state("person", Json::object({{"name", "Ada"}, {"archived", true}})),
       [](const ObjectInfo& i) {
         EXPECT_TRUE(i.archived);
         EXPECT_EQ(i.name, "Ada");
       }},
      {"topic without colour or parent",
       state("topic", Json::object({{"name", "T"}, {"parentTopicId", nullptr}})),
       [](const ObjectInfo& i) { EXPECT_FALSE(i.graphLinks); }},
      {"topic with only a parent", state("topic", Json::object({{"name", "T"}, {"parentTopicId", kTopic}})),
       [](const ObjectInfo& i) {
         // The colour comes first and the parent second, so a missing colour leaves an empty entry
         // that keeps the parent in its place. With a colour alone, as in the next case, the list
         // ends after one entry.
         EXPECT_EQ(i.graphLinks, Links({std::nullopt, kTopic}));
       }},
      {"project with a colour", state("project", Json::object({{"name", "P"}, {"colorToken", "blue"}})),
       [](const ObjectInfo& i) { EXPECT_EQ(i.graphLinks, Links({"blue"})); }},
      {"document type outside the built-in base types, without icon",
       state("document_type",
             Json::object({{"key", "custom-1"}, {"name", "Protokoll"}, {"baseType", "custom"}})),
       [](const ObjectInfo& i) {
         EXPECT_EQ(i.documentTypeKey, "custom-1");
         ASSERT_TRUE(i.documentType);
         // The base type "custom" is stored as "note", and the missing icon becomes "note" too.
         // The key is kept apart in documentTypeKey.
         EXPECT_EQ(*i.documentType, (DocumentTypeInfo{"note", "note", kId, "Protokoll", std::nullopt}));
       }},
      {"document type of a meeting",
       state("document_type", Json::object({{"key", "k"},
                                            {"name", "M"},
                                            {"baseType", "meeting"},
                                            {"iconId", "event"},
                                            {"templateId", kOther}})),
       [](const ObjectInfo& i) {
         EXPECT_EQ(*i.documentType, (DocumentTypeInfo{"meeting", "event", kId, "M", std::string(kOther)}));
       }},
      {"term",
       with(state("term", Json::object({{"name", "API"},
                                        {"scope", Json::object({{"projectIds", Json::array({kProject, 5})}})},
                                        {"aliases", Json::array({Json::object({{"text", "api"}})})}})),
            "extensions", Json::object({{"qavro.expansion", Json::object({{"enabled", true}})}})),
       [](const ObjectInfo& i) {
         // The state leaves out topicIds and the alias's expansion and scope. The record fills
         // them in as an empty list and as nulls, so its shape does not depend on what the state
         // had.
         ASSERT_TRUE(i.termSource);
         EXPECT_EQ(i.termSource->termId, kId);
         EXPECT_EQ(i.termSource->label, "API");
         // Only the strings of a scope list can name a document's project.
         EXPECT_EQ(i.termSource->scope,
                   Json::object({{"projectIds", Json::array({kProject})}, {"topicIds", Json::array()}}));
         EXPECT_EQ(i.termSource->aliases,
                   Json::array({Json::object({{"text", "api"}, {"expansion", Json()}, {"scope", Json()}})}));
         EXPECT_EQ(i.termSource->state["extensions"]["qavro.expansion"], Json::object({{"enabled", true}}));
         // A term has no colour here, so the first entry is empty. The project from its scope
         // follows, and the number 5 beside it is dropped.
         EXPECT_EQ(i.graphLinks, Links({std::nullopt, kProject}));
       }},
  };
  // The round trip is checked for each kind of record, so a field that the compact form forgets
  // shows up here even if the case's own check does not look at it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectInfo info = facts(c.state);
    EXPECT_EQ(info.revisionKey, kHash);
    c.check(info);
    EXPECT_EQ(roundTrip(info), info);
  }
}

// A missing required text, a text in place of a list and a number inside a list of ids must all
// throw. The generated tests rely on this error type to skip states that the inspector refuses.
TEST(ObjectFacts, StatesTheFactsCannotBeReadFromFailWithATypeError) {
  const std::vector<std::pair<const char*, Json>> cases = {
      {"settings without time zone",
       state("workspace_settings", Json::object({{"name", "Q"}, {"taskInboxDocumentId", kOther}}))},
      {"document whose topics are no list", document([](Json d) { return with(d, "topicIds", Json("x")); })},
      {"document whose projects hold a number",
       document([](Json d) { return with(d, "projectIds", Json::array({1})); })},
  };
  for (const auto& [name, s] : cases)
    EXPECT_THROW(facts(s), vardle::TypeError) << name;
}

TEST(ObjectFacts, NamesThatMatchTheSummaryAreLeftOutOfTheCompactForm) {
  const ObjectInfo plain = facts(document());
  // Slot 7 is read only when the array is long enough to have it; otherwise the left side has
  // already decided. Either a short array or a null there means that no names were stored.
  EXPECT_TRUE(plain.toCompact(kId).size() <= 7 || plain.toCompact(kId)[std::size_t{7}].isNull());
  ObjectInfo renamed = plain;
  renamed.title = "Other";
  const Json compact = renamed.toCompact(kId);
  ASSERT_GT(compact.size(), 7u);
  // One differing name is enough for the group to be written: the kind is stored although only the
  // title changed. The null in front is the name, which a document does not have.
  EXPECT_EQ(compact[std::size_t{7}], Json::array({nullptr, "Other", "document"}));
  EXPECT_EQ(roundTrip(renamed), renamed);

  ObjectInfo bare;
  bare.revisionKey = kHash;
  // A record with nothing but its key shrinks to an array of one, since the key is not trimmed.
  EXPECT_EQ(bare.toCompact(kId), Json::array({Json(kHash)}));
  // Null, 0 and an empty list count as empty at the end of the array. Trimming stops at the first
  // slot from the end that holds something, so in the next line the last 0 goes while the 0 before
  // the 2 stays and keeps the 2 in its slot.
  EXPECT_EQ(trimmedCompact(Json::array({"k", nullptr, 0, Json::array(), nullptr})), Json::array({"k"}));
  EXPECT_EQ(trimmedCompact(Json::array({"k", 0, 2, 0})), Json::array({"k", 0, 2}));
}

// Records of every kind from the generators, alive, deleted and archived,
// with names changed so that slot 7 is needed: the compact form is trimmed
// and decodes to an equal record.
TEST(ObjectFacts, CompactFormRoundTripsOnGeneratedRecords) {
  // Counts the records that were really compared. Without it, an inspector that refused nearly
  // everything would let the test pass.
  int checked = 0;
  for (const auto kind : vardle::testkit::aggregateKinds()) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      Json s = vardle::testkit::aggregate(kind, seed);
      // Seeds 3, 6, 9 and 12 are deleted, 1, 5 and 9 renamed, and 2, 7 and 12 have their archived
      // flag flipped. Seeds 9 and 12 therefore combine deletion with a change made after the
      // inspection.
      if (seed % 3 == 0) s = with(s, "deletedAt", s["updatedAt"]);
      ObjectInfo info;
      try {
        info = inspectHead(s["id"].asString(), kHash, s);
      } catch (const vardle::TypeError&) {
        continue;  // generated data the inspector refuses
      }
      if (seed % 4 == 1) info.name = "renamed";
      if (seed % 5 == 2) info.archived = !info.archived;
      const std::string id = s["id"].asString();
      const Json compact = info.toCompact(id);
      ASSERT_GE(compact.size(), 1u);
      if (compact.size() > 1) {
        const Json& last = compact[compact.size() - 1];
        // An array of one is left out of this check because it has only the key. In a longer one
        // the last slot must hold something, or trimming stopped too early.
        EXPECT_FALSE(last.isNull() || last == Json(0) || (last.isArray() && last.size() == 0))
            << compact.dump();
      }
      vardle::task_projection::SharingTable table;
      EXPECT_EQ(objectInfoFromCompact(id, compact, table), info)
          << kind << " " << seed << " " << compact.dump();
      ++checked;
    }
  }
  EXPECT_GT(checked, 80);
}

TEST(ObjectFacts, TheDecoderRefusesMalformedForms) {
  // The arrays spoil one slot after another while the slots before hold null or 0, so the decoder
  // has to walk up to the faulty one. The first three fail on the outer shape or the key, the
  // fourth has fourteen entries.
  const std::vector<Json> cases = {
      Json::object(),
      Json::array(),
      Json::array({5}),
      Json(vardle::JsonArray(14, Json("k"))),
      Json::array({"k", nullptr, "flags"}),
      Json::array({"k", nullptr, 0, Json::array({1})}),
      Json::array({"k", nullptr, 0, nullptr, nullptr, Json::array({"note"})}),
      Json::array({"k", nullptr, 0, nullptr, nullptr, Json::array({nullptr, Json::array()})}),
      Json::array({"k", nullptr, 0, nullptr, nullptr, nullptr,
                   Json::array({"id", "l", Json::object(), Json::object()})}),
      Json::array({"k", nullptr, 0, nullptr, nullptr, nullptr,
                   Json::array({"id", "l", Json::object(), Json::object(), Json::array({1})})}),
      Json::array({"k", nullptr, 0, nullptr, nullptr, nullptr, nullptr, Json::array({"n"})}),
      Json::array({"k", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 7}),
      Json::array({"k", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   Json::array({"id", "n", "i", "b"})}),
      Json::array({"k", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, Json::array({3})}),
  };
  for (const Json& c : cases) {
    vardle::task_projection::SharingTable table;
    // Any error derived from vardle::Error will do here; the nesting case below asks for
    // FormatError itself.
    EXPECT_THROW(objectInfoFromCompact(kId, c, table), vardle::Error) << c.dump();
  }
  // Each turn wraps the list once more, and two turns beyond the limit make it too deep wherever
  // the decoder starts counting. It sits in the same slot as the meeting record of the cases
  // above.
  Json deep = Json::array();
  for (std::size_t i = 0; i < kCompactDepthLimit + 2; ++i)
    deep = Json::array({deep});
  vardle::task_projection::SharingTable table;
  EXPECT_THROW(objectInfoFromCompact(
                   kId, Json::array({"k", nullptr, 0, nullptr, nullptr, Json::array({"t", deep})}), table),
               vardle::FormatError);
}

// Both revisions name the inbox's first revision as their parent, so neither replaces the other
// and the object keeps two heads.
TEST(ObjectFacts, AnObjectWithTwoHeadsHasTheirSortedKeyAndNoSummary) {
  vardle::testkit::TemporaryVault scratch;
  vardle::testkit::VaultFolder folder(scratch.path() + "-conflict");
  const Json inbox = folder.genesisStates().inbox;
  const std::string inboxId = inbox["id"].asString();
  std::vector<std::string> hashes;
  for (const char* title : {"left", "right"}) {
    Json data = with(inbox["data"], "title", Json(title));
    const Json revision = vardle::testkit::snapshotRevision(with(inbox, "data", data),
                                                            {folder.inboxRevisionHash()}, folder.author());
    hashes.push_back(revision["revisionHash"].asString());
    folder.commit({revision});
  }
  // The key joins the hashes in sorted order, so it must not depend on which of the two was
  // committed first.
  std::sort(hashes.begin(), hashes.end());
  auto graph = vardle::testkit::openGraph(folder.directory());
  const ObjectInfo conflicted = inspectObject(*graph, inboxId);
  EXPECT_EQ(conflicted.revisionKey, hashes[0] + "," + hashes[1]);
  EXPECT_FALSE(conflicted.summary);
  EXPECT_FALSE(conflicted.kind);
  // With two heads there is no single state to take facts from, so the compact form is down to the
  // key.
  EXPECT_EQ(conflicted.toCompact(inboxId), Json::array({Json(conflicted.revisionKey)}));

  const std::string settingsId = folder.genesisStates().settings["id"].asString();
  const ObjectInfo settings = inspectObject(*graph, settingsId);
  EXPECT_EQ(settings.revisionKey, folder.settingsRevisionHash());
  EXPECT_EQ(settings.taskInboxDocumentId, inboxId);
  // The head must not be both loaded and still able to load itself: inspecting an object may not
  // leave a state in memory that could be read again.
  EXPECT_FALSE(graph->heads(settingsId).front()->isLoaded() && graph->heads(settingsId).front()->hasLoader());
  // An id that the graph does not have gives an empty key and no error.
  EXPECT_EQ(inspectObject(*graph, kOther).revisionKey, "");
  // The folder lies beside the scratch path, not inside it, so it is removed here by hand.
  std::filesystem::remove_all(folder.directory());
}

// The inspector handed to a graph open gives, per verified revision, the
// compact facts that inspecting the object in the graph gives. (The open
// inspects while it reads many files in parallel.)
TEST(ObjectFacts, GraphOpensCollectTheCompactFactsOfWhatTheyRead) {
  // Files are read in parallel, and inspected on the way, from three
  // processors on.
  const vardle::testkit::ProcessorCountForTest processors(4);
  vardle::testkit::TemporaryVault scratch;
  vardle::testkit::VaultFolder folder(scratch.path() + "-many");
  for (int i = 0; i < 20; ++i)
    folder.commit({vardle::testkit::snapshotRevision(folder.newDocument(3), {}, folder.author())});
  vardle::vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  // The inspector has to be in the options before the open, because it works on each revision
  // while the open reads it.
  options.inspectRead = compactInspector();
  auto graph = vardle::vault_graph::open(folder.directory(), options);
  const auto inspections = graph->takeReadInspections();
  // The 20 committed documents and the two objects the folder starts with, inbox and settings,
  // give 22.
  EXPECT_EQ(inspections.size(), 22u);
  for (const auto& id : graph->objectIds()) {
    const auto heads = graph->heads(id);
    ASSERT_EQ(heads.size(), 1u);
    // Inspections are filed under the revision hash, not the object id. With one head per object,
    // as asserted above, that hash leads to the facts of the whole object.
    const auto found = inspections.find(heads[0]->revisionHash());
    ASSERT_NE(found, inspections.end());
    vardle::task_projection::SharingTable table;
    EXPECT_EQ(objectInfoFromCompact(id, found->second, table), inspectObject(*graph, id));
  }
  std::filesystem::remove_all(folder.directory());
}

}  // namespace
