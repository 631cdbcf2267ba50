/*
 * Tests the rules for single aggregates, the memo for block trees, block ownership across a vault
 * and the topic hierarchy. Small builders make JSON states, and with() and without() change them
 * so that they break a chosen rule. outcome() runs a check and turns its FormatError into text, so
 * that tables can compare messages, with an empty string for a pass. The memo is compared with
 * plain validation over random histories, and the two must agree whether or not the tree was
 * already known. The ownership check takes states one by one, the hierarchy check a map of
 * parents.
 */
#include "vardle_domain/validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "vardle_domain/contract_schema.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"

namespace vardle::validation {
namespace {

// ------------------------------------------------------------ fixtures

// A lower-case UUID numbered `n`, so that cases can name blocks briefly.
std::string U(int n) {
  // A UUID has 36 characters and the terminator is one more, so 40 is enough. The number is
  // written in hexadecimal: U(1000) ends in 0000000003e8, which is why documentWith() reads it
  // back in base 16.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return text;
}

// Sixty-four lower-case letters have the accepted form of an asset hash; the cases with 63
// characters or upper-case letters are refused.
const std::string kDigest(64, 'a');

// Numbers may repeat or name no block, which the tree cases use: ids({1, 1}) lists a root twice.
Json ids(std::initializer_list<int> numbers) {
  JsonArray items;
  for (int n : numbers)
    items.emplace_back(U(n));
  return Json(std::move(items));
}

using testkit::textRun;

// The id is the reference's own and must differ throughout a document; several references may
// share one target, as 50 and 51 do with 60.
Json referenceRun(int id, int target) {
  return testkit::referenceRun(
      {.id = U(id), .targetId = U(target), .targetKind = "person", .fallbackLabel = "Anna"});
}

// Nothing is checked here, so the same builder makes valid blocks and broken ones, such as a row
// at the root or an image with a child.
Json block(int id, std::string_view type, Json children = Json::array(), Json attrs = Json::object(),
           Json runs = Json::array()) {
  return Json::object({{"id", Json(U(id))},
                       {"type", Json(type)},
                       {"attrs", std::move(attrs)},
                       {"runs", std::move(runs)},
                       {"children", std::move(children)},
                       {"extensions", Json::object()}});
}

Json paragraph(int id, Json children = Json::array()) {
  return block(id, "paragraph", std::move(children), Json::object(), Json::array({textRun("Hallo")}));
}

// The two times are fixed, so equal arguments give equal states; no deletion time is passed, and
// topic() and trashed() set one afterwards.
Json envelope(int id, std::string_view kind, Json data) {
  return testkit::aggregateEnvelope(U(id), kind, std::move(data), Json::object(),
                                    {"2025-03-01T09:00:00.000Z", "2025-03-02T09:00:00.000Z"});
}

// A document with the given blocks and roots (block ids by number).
Json document(std::vector<Json> blocks, Json roots, int id = 1000) {
  JsonObject byId;
  for (Json& b : blocks) {
    // The key must be read before the block is moved into the map on the next line. A block whose
    // id is not a string is filed under "x".
    std::string key = b["id"].isString() ? b["id"].asString() : std::string("x");
    byId.set(std::move(key), std::move(b));
  }
  return envelope(id, "document", testkit::noteData(std::move(roots), Json(std::move(byId))));
}

// Only the document id varies; the block is U(1) each time, and the cases that change a block
// through its path rely on that.
Json simpleDocument(int id = 1000) { return document({paragraph(1)}, ids({1}), id); }

Json topic(int id, std::optional<int> parent, bool deleted = false) {
  Json state = envelope(id, "topic",
                        Json::object({{"name", "Thema"},
                                      {"description", ""},
                                      {"iconId", "folder"},
                                      {"colorToken", nullptr},
                                      {"parentTopicId", parent ? Json(U(*parent)) : Json()},
                                      {"descriptionDocumentId", nullptr},
                                      {"archived", false}}));
  if (deleted) state.mutableObject().set("deletedAt", Json("2025-04-01T00:00:00.000Z"));
  return state;
}

Json person(int id) {
  return envelope(id, "person",
                  Json::object({{"name", "Anna"},
                                {"role", nullptr},
                                {"team", nullptr},
                                {"email", nullptr},
                                {"descriptionDocumentId", nullptr},
                                {"archived", false}}));
}

// Sets a member below nested objects, copying each level on the way.
Json with(Json value, std::initializer_list<std::string_view> path, Json member) {
  Json* at = &value;
  // The last key names the member to set and the ones before it the objects to pass through, so
  // the path needs at least one key.
  const std::string_view* last = path.end() - 1;
  for (const std::string_view* key = path.begin(); key != last; ++key) {
    at = at->mutableObject().findMutable(*key);
    // A wrong path must stop the case: a state left unchanged or changed elsewhere could give the
    // expected result for the wrong reason.
    if (!at) throw std::logic_error("fixture path missing");
  }
  at->mutableObject().set(*last, std::move(member));
  return value;
}

Json without(Json value, std::initializer_list<std::string_view> path) {
  Json* at = &value;
  // As in with(), the keys before the last must name existing objects; only the last one is taken
  // out.
  const std::string_view* last = path.end() - 1;
  for (const std::string_view* key = path.begin(); key != last; ++key)
    at = at->mutableObject().findMutable(*key);
  at->mutableObject().erase(*last);
  return value;
}

// A document whose single root is `b` (with extra blocks below it).
Json documentWith(Json b, std::vector<Json> more = {}) {
  // The first 24 characters of U(n) are the fixed part with its dashes, the remaining 12 the
  // number in hexadecimal. This must come before the next line moves the block away.
  const int root = std::stoi(b["id"].asString().substr(24), nullptr, 16);
  more.insert(more.begin(), std::move(b));
  return document(std::move(more), ids({root}));
}

// The defaults form a valid task, so a case can vary one field and know that the error comes from
// it. A null due means no deadline.
Json taskAttrs(Json due, std::string_view status = "todo", std::string_view priority = "normal") {
  return Json::object({{"task", Json::object({{"status", Json(status)},
                                              {"priority", Json(priority)},
                                              {"plannedDate", nullptr},
                                              {"due", std::move(due)},
                                              {"assigneeIds", Json::array()},
                                              {"completedAt", nullptr},
                                              {"reminders", Json::array()},
                                              {"recurrence", nullptr}})}});
}

Json taskDocument(Json due) {
  return documentWith(block(1, "task", Json::array(), taskAttrs(std::move(due))));
}

// Serves for deadlines and for all-day meetings, which take the same three members.
Json dueDate(std::string date, std::string zone = "Europe/Berlin") {
  return Json::object(
      {{"kind", "date"}, {"date", Json(std::move(date))}, {"timeZone", Json(std::move(zone))}});
}

// The text itself must carry an offset or Z; the timeZone member beside it does not make up for a
// missing one, as due_instant_without_zone shows.
Json dueInstant(std::string at) {
  return Json::object({{"kind", "instant"}, {"at", Json(std::move(at))}, {"timeZone", "UTC"}});
}

// Both values are Json so that cases can pass a length of 3.0, which is refused although it is a
// whole number, or of 0, which is accepted.
Json asset(Json hash, Json length) {
  return Json::object({{"hash", std::move(hash)}, {"length", std::move(length)}, {"name", "bericht.pdf"}});
}

// Runs are a parameter only to show that an attachment must have none.
Json attachmentDocument(Json assetValue, Json runs = Json::array()) {
  return documentWith(block(1, "attachment", Json::array(), Json::object({{"asset", std::move(assetValue)}}),
                            std::move(runs)));
}

// Only the asset's hash and length are given here, without the name that an attachment's asset
// has.
Json snapshot(std::string id, std::string capturedAt = "2025-05-01T10:00:00Z", Json length = 10) {
  return Json::object({{"id", Json(std::move(id))},
                       {"capturedAt", Json(std::move(capturedAt))},
                       {"asset", Json::object({{"hash", Json(kDigest)}, {"length", std::move(length)}})}});
}

// The current value is the id of one of the snapshots or null; an id that is not in the list is
// refused.
Json webCardDocument(Json snapshots, Json current, std::string url = "https://example.org/",
                     Json runs = Json::array()) {
  return documentWith(block(1, "web_card", Json::array(),
                            Json::object({{"url", Json(std::move(url))},
                                          {"title", "Beispiel"},
                                          {"snapshots", std::move(snapshots)},
                                          {"current", std::move(current)}}),
                            std::move(runs)));
}

// Adds the meeting to a valid document, so errors come from the meeting alone. A null location and
// url are accepted, as the passing cases show.
Json meetingDocument(Json when, Json participants = Json::array()) {
  return with(simpleDocument(), {"data", "meeting"},
              Json::object({{"when", std::move(when)},
                            {"participantIds", std::move(participants)},
                            {"location", nullptr},
                            {"url", nullptr}}));
}

// All three are Json so that an end or a zone can be null. A null end is accepted, a null zone is
// not.
Json timed(Json startsAt, Json endsAt, Json zone = "Europe/Berlin") {
  return Json::object({{"kind", "timed"},
                       {"startsAt", std::move(startsAt)},
                       {"endsAt", std::move(endsAt)},
                       {"timeZone", zone}});
}

// A chain of `length` blocks, each the only child of the one before.
Json chainDocument(int length) {
  // Block i names block i + 1 and the last names none. The table uses the length to fix the depth
  // limit: 129 blocks pass and 130 are too deep, the root included.
  std::vector<Json> blocks;
  for (int i = 1; i <= length; ++i) {
    blocks.push_back(i < length ? paragraph(i, ids({i + 1})) : paragraph(i));
  }
  return document(std::move(blocks), ids({1}));
}

// Runs a check and returns its FormatError message, or "" when it passed.
std::string outcome(const std::function<void()>& check) {
  // Only FormatError becomes a result. Other exceptions pass through and fail the test, so an
  // error in a fixture or a wrong error type cannot be taken for a refusal.
  try {
    check();
    return "";
  } catch (const FormatError& error) {
    return error.what();
  }
}

// ------------------------------------------------------------ validateAggregate

struct AggregateCase {
  // Also becomes the end of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  // A function, so the state is built when its case runs. Built with the table, a throwing fixture
  // would end the whole program during static initialisation.
  std::function<Json()> state;
  const char* error;  // "" when the state is valid
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be printed as raw bytes.
void PrintTo(const AggregateCase& c, std::ostream* os) { *os << c.name; }

class AggregateRules : public testing::TestWithParam<AggregateCase> {};

// Messages are compared in full, so rewording one in the validator needs the same change in the
// table.
TEST_P(AggregateRules, ReportsTheFirstBrokenRule) {
  const Json state = GetParam().state();
  // The contract check is skipped here, because it could refuse a state before the rule that the
  // case is about is reached.
  EXPECT_EQ(outcome([&] { validateAggregate(state, /*contractChecked=*/true); }), GetParam().error);
}

// clang-format off
const AggregateCase kAggregateCases[] = {
  // Envelope and kinds.
  {"simple_document", [] { return simpleDocument(); }, ""},
  {"empty_document", [] { return document({}, Json::array()); }, ""},
  {"person", [] { return person(1); }, ""},
  {"topic_with_other_parent", [] { return topic(1, 2); }, ""},
  {"topic_parenting_itself", [] { return topic(1, 1); }, "Topic cannot parent itself"},
  {"not_an_object", [] { return Json::array(); }, "Invalid aggregate envelope"},
  {"upper_case_id", [] { return with(person(1), {"id"}, Json("00000000-0000-4000-8000-00000000000A")); },
   "Invalid aggregate envelope"},
  {"kind_not_a_string", [] { return with(person(1), {"kind"}, 3); }, "Invalid aggregate envelope"},
  {"schema_version_2", [] { return with(person(1), {"schemaVersion"}, 2); }, "Invalid aggregate envelope"},
  {"schema_version_float_1", [] { return with(person(1), {"schemaVersion"}, 1.0); }, ""},
  {"created_at_missing", [] { return without(person(1), {"createdAt"}); }, "Invalid aggregate envelope"},
  {"updated_at_null", [] { return with(person(1), {"updatedAt"}, nullptr); }, "Invalid aggregate envelope"},
  {"data_not_an_object", [] { return with(person(1), {"data"}, Json::array()); }, "Invalid aggregate envelope"},
  {"extensions_missing", [] { return without(person(1), {"extensions"}); }, "Invalid aggregate envelope"},
  // Document structure.
  {"title_not_a_string", [] { return with(simpleDocument(), {"data", "title"}, 1); }, "Invalid document structure"},
  {"document_type_missing", [] { return without(simpleDocument(), {"data", "documentType"}); },
   "Invalid document structure"},
  {"roots_missing", [] { return without(simpleDocument(), {"data", "rootBlockIds"}); }, "Invalid document structure"},
  {"blocks_an_array", [] { return with(simpleDocument(), {"data", "blocksById"}, Json::array()); },
   "Invalid document structure"},
  // Tree shape.
  {"orphan_block", [] { return document({paragraph(1), paragraph(2)}, ids({1})); }, "Orphan or mismatched blocks"},
  {"child_of_two_blocks", [] { return document({paragraph(1, ids({3})), paragraph(2, ids({3})), paragraph(3)},
                                               ids({1, 2})); }, "Duplicate or cyclic block owner"},
  {"own_child", [] { return document({paragraph(1, ids({1}))}, ids({1})); }, "Duplicate or cyclic block owner"},
  {"root_listed_twice", [] { return document({paragraph(1)}, ids({1, 1})); }, "Duplicate or cyclic block owner"},
  {"cycle_below_root", [] { return document({paragraph(1, ids({2})), paragraph(2, ids({1}))}, ids({1})); },
   "Duplicate or cyclic block owner"},
  {"chain_of_129", [] { return chainDocument(129); }, ""},
  {"chain_of_130", [] { return chainDocument(130); }, "Block tree too deep"},
  {"upper_case_block_id", [] { return with(simpleDocument(), {"data", "rootBlockIds"},
                                           Json::array({"00000000-0000-4000-8000-00000000000A"})); }, "Invalid block ID"},
  {"numeric_child_id", [] { return document({paragraph(1, Json::array({7}))}, ids({1})); }, "Invalid block ID"},
  {"root_without_block", [] { return document({paragraph(1)}, ids({1, 2})); }, "Invalid block"},
  {"block_with_other_id", [] { return with(simpleDocument(), {"data", "blocksById", U(1), "id"}, Json(U(2))); },
   "Invalid block"},
  {"block_not_an_object", [] { return with(simpleDocument(), {"data", "blocksById", U(1)}, Json("x")); },
   "Invalid block"},
  {"block_type_missing", [] { return without(simpleDocument(), {"data", "blocksById", U(1), "type"}); },
   "Invalid block"},
  {"block_runs_not_array", [] { return with(simpleDocument(), {"data", "blocksById", U(1), "runs"}, Json::object()); },
   "Invalid block"},
  {"block_children_missing", [] { return without(simpleDocument(), {"data", "blocksById", U(1), "children"}); },
   "Invalid block"},
  {"block_extensions_null", [] { return with(simpleDocument(), {"data", "blocksById", U(1), "extensions"}, nullptr); },
   "Invalid block"},
  // Nesting.
  {"image_with_child", [] { return document({block(1, "image", ids({2})), paragraph(2)}, ids({1})); },
   "Leaf block cannot have children"},
  {"code_with_child", [] { return document({block(1, "code", ids({2})), paragraph(2)}, ids({1})); },
   "Leaf block cannot have children"},
  {"row_at_root", [] { return document({block(1, "table_row")}, ids({1})); }, "A table row belongs to a table"},
  {"row_in_paragraph", [] { return document({paragraph(1, ids({2})), block(2, "table_row")}, ids({1})); },
   "A table row belongs to a table"},
  {"cell_in_table", [] { return document({block(1, "table", ids({2})), block(2, "table_cell")}, ids({1})); },
   "A table cell belongs to a table row"},
  {"paragraph_in_table", [] { return document({block(1, "table", ids({2})), paragraph(2)}, ids({1})); },
   "A table contains only rows"},
  {"paragraph_in_row", [] { return document({block(1, "table", ids({2})), block(2, "table_row", ids({3})),
                                             paragraph(3)}, ids({1})); }, "A table row contains only cells"},
  {"unknown_type_in_table", [] { return document({block(1, "table", ids({2})), block(2, "kanban")}, ids({1})); }, ""},
  {"unknown_type_in_row", [] { return document({block(1, "table", ids({2})), block(2, "table_row", ids({3})),
                                                block(3, "kanban")}, ids({1})); }, ""},
  {"paragraphs_in_cell", [] { return document({block(1, "table", ids({2})), block(2, "table_row", ids({3})),
                                              block(3, "table_cell", ids({4, 5})), paragraph(4), paragraph(5)},
                                             ids({1})); }, ""},
  // Headings.
  {"heading_level_3", [] { return documentWith(block(1, "heading", Json::array(),
                                                     Json::object({{"level", 3}, {"collapsed", true}}))); }, ""},
  {"heading_level_0", [] { return documentWith(block(1, "heading", Json::array(), Json::object({{"level", 0}}))); },
   "Invalid heading level"},
  {"heading_level_4", [] { return documentWith(block(1, "heading", Json::array(), Json::object({{"level", 4}}))); },
   "Invalid heading level"},
  {"heading_level_text", [] { return documentWith(block(1, "heading", Json::array(),
                                                        Json::object({{"level", "2"}}))); }, "Invalid heading level"},
  {"heading_level_float", [] { return documentWith(block(1, "heading", Json::array(),
                                                         Json::object({{"level", 2.0}}))); }, "Invalid heading level"},
  {"heading_without_level", [] { return documentWith(block(1, "heading")); }, "Invalid heading level"},
  // Tasks.
  {"task_without_due", [] { return taskDocument(nullptr); }, ""},
  {"task_without_task_record", [] { return documentWith(block(1, "task")); }, "Invalid inline task"},
  {"task_record_not_object", [] { return documentWith(block(1, "task", Json::array(),
                                                            Json::object({{"task", "todo"}}))); }, "Invalid inline task"},
  {"task_unknown_status", [] { return documentWith(block(1, "task", Json::array(), taskAttrs(nullptr, "open"))); },
   "Invalid inline task"},
  {"task_unknown_priority", [] { return documentWith(block(1, "task", Json::array(),
                                                           taskAttrs(nullptr, "done", "urgent"))); }, "Invalid inline task"},
  {"due_not_an_object", [] { return taskDocument("2025-01-01"); }, "Invalid task due date"},
  {"due_empty_zone", [] { return taskDocument(dueDate("2025-01-01", "")); }, "Invalid task due date"},
  {"due_zone_missing", [] { return taskDocument(without(dueDate("2025-01-01"), {"timeZone"})); },
   "Invalid task due date"},
  {"due_date_leap_day", [] { return taskDocument(dueDate("2024-02-29")); }, ""},
  {"due_date_2023_02_29", [] { return taskDocument(dueDate("2023-02-29")); }, "Invalid date-only deadline"},
  {"due_date_1900_02_29", [] { return taskDocument(dueDate("1900-02-29")); }, "Invalid date-only deadline"},
  {"due_date_month_13", [] { return taskDocument(dueDate("2025-13-01")); }, "Invalid date-only deadline"},
  {"due_date_short_month", [] { return taskDocument(dueDate("2025-1-01")); }, "Invalid date-only deadline"},
  {"due_date_with_time", [] { return taskDocument(dueDate("2025-01-01T00:00:00Z")); }, "Invalid date-only deadline"},
  {"due_date_missing", [] { return taskDocument(without(dueDate("2025-01-01"), {"date"})); },
   "Invalid date-only deadline"},
  {"due_instant_utc", [] { return taskDocument(dueInstant("2025-05-01T10:00:00.123456789Z")); }, ""},
  {"due_instant_offset", [] { return taskDocument(dueInstant("2025-05-01T10:00:00+23:59")); }, ""},
  {"due_instant_without_zone", [] { return taskDocument(dueInstant("2025-05-01T10:00:00")); },
   "Invalid instant deadline"},
  {"due_instant_hour_24", [] { return taskDocument(dueInstant("2025-05-01T24:00:00Z")); }, "Invalid instant deadline"},
  {"due_instant_leap_second", [] { return taskDocument(dueInstant("2025-05-01T23:59:60Z")); },
   "Invalid instant deadline"},
  {"due_instant_offset_24", [] { return taskDocument(dueInstant("2025-05-01T10:00:00+24:00")); },
   "Invalid instant deadline"},
  {"due_instant_date_only", [] { return taskDocument(dueInstant("2025-05-01")); }, "Invalid instant deadline"},
  {"due_instant_trailing_text", [] { return taskDocument(dueInstant("2025-05-01T10:00:00Zx")); },
   "Invalid instant deadline"},
  {"due_unknown_kind", [] { return taskDocument(with(dueDate("2025-01-01"), {"kind"}, Json("relative"))); },
   "Unknown deadline kind"},
  {"due_kind_missing", [] { return taskDocument(without(dueDate("2025-01-01"), {"kind"})); }, "Unknown deadline kind"},
  // Attachments.
  {"attachment_empty_file", [] { return attachmentDocument(asset(Json(kDigest), 0)); }, ""},
  {"attachment_empty_name", [] { return attachmentDocument(with(asset(Json(kDigest), 0), {"name"}, Json(""))); },
   "Invalid attachment block"},
  {"attachment_negative_length", [] { return attachmentDocument(asset(Json(kDigest), -1)); },
   "Invalid attachment block"},
  {"attachment_float_length", [] { return attachmentDocument(asset(Json(kDigest), 3.0)); },
   "Invalid attachment block"},
  {"attachment_upper_case_hash", [] { return attachmentDocument(asset(Json(std::string(64, 'A')), 1)); },
   "Invalid attachment block"},
  {"attachment_short_hash", [] { return attachmentDocument(asset(Json(std::string(63, 'a')), 1)); },
   "Invalid attachment block"},
  {"attachment_without_asset", [] { return documentWith(block(1, "attachment")); }, "Invalid attachment block"},
  {"attachment_with_runs", [] { return attachmentDocument(asset(Json(kDigest), 1), Json::array({textRun("x")})); },
   "Invalid attachment block"},
  // Web cards.
  {"web_card_without_snapshots", [] { return webCardDocument(Json::array(), nullptr); }, ""},
  {"web_card_current_snapshot", [] { return webCardDocument(Json::array({snapshot("a"), snapshot("b")}), "b"); }, ""},
  {"web_card_plain_http", [] { return webCardDocument(Json::array(), nullptr, "http://example.org/"); }, ""},
  {"web_card_ftp", [] { return webCardDocument(Json::array(), nullptr, "ftp://example.org/"); },
   "Invalid web card block"},
  {"web_card_title_missing", [] { return without(webCardDocument(Json::array(), nullptr),
                                                 {"data", "blocksById", U(1), "attrs", "title"}); },
   "Invalid web card block"},
  {"web_card_snapshots_object", [] { return webCardDocument(Json::object(), nullptr); }, "Invalid web card block"},
  {"web_card_with_runs", [] { return webCardDocument(Json::array(), nullptr, "https://a.b/",
                                                     Json::array({textRun("x")})); }, "Invalid web card block"},
  {"snapshot_not_object", [] { return webCardDocument(Json::array({"a"}), nullptr); }, "Invalid web card snapshot"},
  {"snapshot_id_repeated", [] { return webCardDocument(Json::array({snapshot("a"), snapshot("a")}), "a"); },
   "Invalid web card snapshot"},
  {"snapshot_without_zone", [] { return webCardDocument(Json::array({snapshot("a", "2025-05-01T10:00:00")}),
                                                        nullptr); }, "Invalid web card snapshot"},
  {"snapshot_float_length", [] { return webCardDocument(Json::array({snapshot("a", "2025-05-01T10:00:00Z", 1.5)}),
                                                        nullptr); }, "Invalid web card snapshot"},
  {"snapshot_bad_hash", [] { return webCardDocument(Json::array({with(snapshot("a"), {"asset", "hash"},
                                                                      Json("abc"))}), nullptr); },
   "Invalid web card snapshot"},
  {"web_card_unknown_current", [] { return webCardDocument(Json::array({snapshot("a")}), "b"); },
   "Web card shows an unknown snapshot"},
  {"web_card_current_without_snapshots", [] { return webCardDocument(Json::array(), "a"); },
   "Web card shows an unknown snapshot"},
  // Runs.
  {"run_not_object", [] { return documentWith(block(1, "paragraph", Json::array(), Json::object(),
                                                    Json::array({"Hallo"}))); }, "Invalid rich-text run"},
  {"run_kind_missing", [] { return documentWith(block(1, "paragraph", Json::array(), Json::object(),
                                                      Json::array({Json::object({{"text", "x"}})}))); },
   "Invalid rich-text run"},
  {"text_run_without_text", [] { return documentWith(block(1, "paragraph", Json::array(), Json::object(),
                                                           Json::array({without(textRun("x"), {"text"})}))); },
   "Invalid text run"},
  {"unknown_run_kind", [] { return documentWith(block(1, "paragraph", Json::array(), Json::object(),
                                                      Json::array({Json::object({{"kind", "emoji"}})}))); }, ""},
  {"references_distinct", [] { return document({block(1, "paragraph", ids({2}), Json::object(),
                                                      Json::array({referenceRun(50, 60)})),
                                                block(2, "paragraph", Json::array(), Json::object(),
                                                      Json::array({referenceRun(51, 60)}))}, ids({1})); }, ""},
  {"reference_id_in_two_blocks", [] { return document({block(1, "paragraph", ids({2}), Json::object(),
                                                             Json::array({referenceRun(50, 60)})),
                                                       block(2, "paragraph", Json::array(), Json::object(),
                                                             Json::array({referenceRun(50, 61)}))}, ids({1})); },
   "Invalid or duplicate reference ID"},
  {"reference_bad_target", [] { return documentWith(block(1, "paragraph", Json::array(), Json::object(),
                                                          Json::array({with(referenceRun(50, 60), {"targetId"},
                                                                            Json("x"))}))); },
   "Invalid or duplicate reference ID"},
  // Meetings.
  {"meeting_null_when", [] { return meetingDocument(nullptr, ids({7})); }, ""},
  {"meeting_all_day", [] { return meetingDocument(dueDate("2025-06-01")); }, ""},
  {"meeting_end_equals_start", [] { return meetingDocument(timed("2025-06-01T10:00:00Z", "2025-06-01T10:00:00Z")); },
   ""},
  {"meeting_end_same_instant_other_zone", [] {
     // 12:00 at two hours ahead of UTC is 10:00 UTC, the same instant as the start, and an equal
     // end is allowed.
     return meetingDocument(timed("2025-06-01T10:00:00Z", "2025-06-01T12:00:00+02:00")); }, ""},
  {"meeting_end_later_by_fraction", [] {
     // Fractions compare by value whatever their number of digits: .50001 is ten microseconds
     // after .5.
     return meetingDocument(timed("2025-06-01T10:00:00.5Z", "2025-06-01T10:00:00.50001Z")); }, ""},
  {"meeting_end_null", [] { return meetingDocument(timed("2025-06-01T10:00:00Z", nullptr)); }, ""},
  {"meeting_end_unparsable", [] { return meetingDocument(timed("2025-06-01T10:00:00Z", "bald")); }, ""},
  {"meeting_not_object", [] { return with(simpleDocument(), {"data", "meeting"}, Json("heute")); },
   "Invalid meeting metadata"},
  {"meeting_when_text", [] { return meetingDocument("heute"); }, "Invalid meeting metadata"},
  {"meeting_participants_missing", [] { return without(meetingDocument(nullptr), {"data", "meeting",
                                                                                   "participantIds"}); },
   "Invalid meeting metadata"},
  {"meeting_date_not_a_day", [] { return meetingDocument(dueDate("2025-02-30")); }, "Invalid meeting date"},
  {"meeting_date_zone_missing", [] { return meetingDocument(without(dueDate("2025-02-03"), {"timeZone"})); },
   "Invalid meeting date"},
  {"meeting_unknown_kind", [] { return meetingDocument(Json::object({{"kind", "week"}})); },
   "Unknown meeting time kind"},
  {"meeting_end_an_hour_early", [] {
     return meetingDocument(timed("2025-06-01T10:00:00Z", "2025-06-01T09:00:00Z")); }, "Invalid meeting time span"},
  {"meeting_end_earlier_by_offset", [] {
     // 11:30 at +02:00 is 09:30 UTC, half an hour before the start, although its clock reading is
     // later.
     return meetingDocument(timed("2025-06-01T10:00:00Z", "2025-06-01T11:30:00+02:00")); },
   "Invalid meeting time span"},
  {"meeting_end_earlier_by_fraction", [] {
     // .125 is less than .25; comparing the digits as whole numbers, 125 with 25, would get it the
     // wrong way round.
     return meetingDocument(timed("2025-06-01T10:00:00.25Z", "2025-06-01T10:00:00.125Z")); },
   "Invalid meeting time span"},
  {"meeting_start_without_zone", [] { return meetingDocument(timed("2025-06-01T10:00:00", nullptr)); },
   "Invalid meeting time span"},
  {"meeting_end_without_zone", [] {
     // An end that reads as a time but names no zone is refused, unlike the text "bald" in
     // meeting_end_unparsable, which passes.
     return meetingDocument(timed("2025-06-01T10:00:00Z", "2025-06-01T11:00:00")); }, "Invalid meeting time span"},
  {"meeting_timed_zone_missing", [] {
     // The first null is an accepted missing end, so the error can only come from the second, the
     // zone.
     return meetingDocument(timed("2025-06-01T10:00:00Z", nullptr, nullptr)); }, "Invalid meeting time span"},
  {"participant_upper_case", [] { return meetingDocument(nullptr, Json::array({"ABC"})); }, "Invalid participant ID"},
  // The first broken rule wins: the walk comes before the meeting.
  {"tree_before_meeting", [] { return with(document({paragraph(1), paragraph(2)}, ids({1})), {"data", "meeting"},
                                           Json("x")); }, "Orphan or mismatched blocks"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, AggregateRules, testing::ValuesIn(kAggregateCases),
                         [](const testing::TestParamInfo<AggregateCase>& info) { return info.param.name; });

// The flag decides whether the contract is checked in addition to the rules tested above; the
// default is to check it.
TEST(ValidateAggregate, ChecksTheContractUnlessTheCallerDid) {
  EXPECT_EQ(outcome([] { validateAggregate(simpleDocument()); }), "");
  EXPECT_EQ(outcome([] { validateAggregate(person(1)); }), "");

  // Shapes that only the contract refuses.
  const Json withoutRelations = without(simpleDocument(), {"data", "relations"});
  const Json unknownKind = with(person(1), {"kind"}, Json("note"));
  // Each state passes the other rules, so the flag makes the only difference: refused with the
  // contract check, passed without it.
  for (const Json& state : {withoutRelations, unknownKind}) {
    EXPECT_EQ(outcome([&] { validateAggregate(state); }), "Vault schema validation failed");
    EXPECT_EQ(outcome([&] { validateAggregate(state, /*contractChecked=*/true); }), "");
  }
}

// Larger states than the tables hold, from three seeds, must pass with the contract check on; a
// rule made too strict shows up here.
TEST(ValidateAggregate, AcceptsGeneratedAggregatesOfEveryKind) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    EXPECT_EQ(outcome([&] { validateAggregate(testkit::documentState(300, seed)); }), "") << seed;
    EXPECT_EQ(outcome([&] { validateAggregate(testkit::meetingNoteState(40, seed)); }), "") << seed;
    for (std::string_view kind : testkit::aggregateKinds()) {
      EXPECT_EQ(outcome([&] { validateAggregate(testkit::aggregate(kind, seed)); }), "")
          << kind << " " << seed;
    }
  }
}

// ------------------------------------------------------------ one history's block trees

// The next state of a random history over `state`: rebuilt as a document
// delta rebuilds it (new envelope, data and block maps, every block value
// shared with the state before), then edited one way or another, some of
// them breaking a rule. `earlier` holds states met before, to go back to.
Json nextInHistory(const Json& state, const std::vector<Json>& earlier, std::mt19937_64& random) {
  // The copy shares its contents with the state before; asking for a mutable object gives this
  // copy its own envelope, data and block map, while the block values stay shared. The memo test
  // needs that sharing, because a tree is known by the identity of its values and not by equality.
  Json next = state;
  JsonObject& envelope = next.mutableObject();
  JsonObject& data = envelope.findMutable("data")->mutableObject();
  JsonObject& blocks = data.findMutable("blocksById")->mutableObject();
  // The keys are copied first, since the cases below change the map they come from.
  std::vector<std::string> keys;
  for (const auto& [key, value] : blocks)
    keys.push_back(key);
  // Needs at least one key; case 3 keeps to this by not removing the last block.
  const auto anyKey = [&] { return keys[random() % keys.size()]; };
  // The header alone as often as in a real history; each other edit less.
  switch (std::max<int>(0, static_cast<int>(random() % 16) - 5)) {
    // The draw of 0 to 15 is lowered by 5 and held at zero, so 0 to 5 land here, six times in
    // sixteen, and 6 to 15 give cases 1 to 9 and the default one chance each. The cast to int
    // comes before the subtraction, which would wrap around in an unsigned type.
    case 0:  // the header alone
      envelope.set("updatedAt", Json("2025-03-0" + std::to_string(1 + random() % 9) + "T09:00:00.000Z"));
      break;
    case 1: {  // a block broken within the contract: its own id another's
      const std::string key = anyKey();
      // The key stays and only the id inside the value changes, so the block no longer fits its
      // place in the map.
      Json broken = blocks.get(key);
      broken.mutableObject().set("id", Json(U(9999)));
      blocks.set(key, std::move(broken));
      break;
    }
    case 2: {  // a block replaced by an equal one of its own
      const std::string key = anyKey();
      // Writing the block out and parsing it gives an equal value that shares nothing with the old
      // one: the verdict must not change, though the memo cannot go by identity for this block.
      blocks.set(key, json_reader::parse(blocks.get(key).dump()));
      break;
    }
    case 3:  // a block gone (its parent still names it, or it was a root)
      // One block is kept so that anyKey() and the rotation in the default case have something to
      // work on.
      if (keys.size() > 1) blocks.erase(anyKey());
      break;
    case 4:  // a block no parent names
      // The value has the id U(5000) whatever key is drawn, from U(5000) to U(5099).
      blocks.set(U(5000 + static_cast<int>(random() % 100)), paragraph(5000));
      break;
    case 5: {  // the same values under other ids, place for place
      JsonObject relabelled;
      // The value at place i goes under the key of place i + 1, and the last one under the first
      // key: with keys a, b and c, key b gets the value of a. The values keep their order and the
      // keys are the same set, so a memo that compared only the values in order would miss the
      // change.
      std::size_t at = 0;
      for (const auto& [key, value] : blocks)
        relabelled.set(keys[(at++ + 1) % keys.size()], value);
      blocks = std::move(relabelled);
      break;
    }
    case 6: {  // roots reversed, or one named twice
      JsonArray roots = data.get("rootBlockIds").asArray();
      // An empty list takes the reversal, which does nothing, because front() needs an element.
      // Reversing only changes the order, while naming a root twice gives that block two owners.
      if (random() % 2 == 0 || roots.empty()) {
        std::reverse(roots.begin(), roots.end());
      } else {
        roots.push_back(roots.front());
      }
      data.set("rootBlockIds", Json(std::move(roots)));
      break;
    }
    case 7:  // back to an earlier state, shared as it was
      // Returns the stored value itself and drops the edited copy, so the memo can meet a tree
      // again with the very values it saw before.
      return earlier[random() % earlier.size()];
    case 8:  // a meeting no date can be read from
      // The blocks and roots are untouched, so the tree can be known while the state is refused;
      // this feeds the knownRefused count.
      data.set("meeting", Json("x"));
      break;
    case 9: {  // a block names a root as its child
      const std::string key = anyKey();
      Json parent = blocks.get(key);
      JsonArray children = parent["children"].asArray();
      // The root then has a second owner, or is its own child when the drawn key is that root;
      // either way the tree is broken.
      children.push_back(data.get("rootBlockIds")[0]);
      parent.mutableObject().set("children", Json(std::move(children)));
      blocks.set(key, std::move(parent));
      break;
    }
    default: {  // the blocks in another member order
      std::vector<std::pair<std::string, Json>> members(blocks.begin(), blocks.end());
      // Moving the first member to the end changes only the order, not which key holds which
      // block. With a single member nothing changes.
      std::rotate(members.begin(), members.begin() + 1, members.end());
      JsonObject reordered;
      for (auto& [key, value] : members)
        reordered.set(key, std::move(value));
      blocks = std::move(reordered);
      break;
    }
  }
  return next;
}

// The plain validator is the reference: for each state the version with memos must give the same
// message, so a shortcut that skips a broken rule or keeps an outdated verdict shows up.
TEST(BlockTreeMemo, HistoriesAreJudgedAsStateByState) {
  std::size_t known = 0;
  std::size_t knownRefused = 0;
  std::size_t refused = 0;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    std::mt19937_64 random(seed);
    // Starts from a generated document; the list also supplies the earlier states for case 7.
    std::vector<Json> history{testkit::documentState(12, seed)};
    contract_schema::MatchMemo matched;
    // Both memos live for one seed's whole history, since what they know is built up from one
    // state to the next.
    BlockTreeMemo trees;
    for (int step = 0; step < 400; ++step) {
      const Json state = nextInHistory(history.back(), history, random);
      const Json& data = state["data"];
      // Asked before the check with memos below, which may add this very tree.
      const bool treeKnown = trees.knows(data["rootBlockIds"], data["blocksById"]);
      const std::string alone = outcome([&] { validateAggregate(state); });
      EXPECT_EQ(outcome([&] { validateAggregate(state, matched, trees); }), alone)
          << "seed " << seed << " step " << step;
      known += treeKnown ? 1 : 0;
      // A known tree does not make the state valid: other rules, such as those for the meeting,
      // can still refuse it.
      knownRefused += treeKnown && !alone.empty() ? 1 : 0;
      refused += alone.empty() ? 0 : 1;
      // Passing states are always kept and refused ones about one time in four, so that histories
      // go on from broken states too, without gathering each of them.
      if (alone.empty() || random() % 4 == 0) history.push_back(state);
    }
  }
  // Both ways of judging met many states, of every outcome.
  EXPECT_GT(known, 200u);
  // The three floors, out of 6 x 400 = 2400 states, keep the comparison meaningful: if a change to
  // the edits stopped producing known trees or refusals, the equality above could hold without
  // testing the memo.
  EXPECT_GT(knownRefused, 20u);
  EXPECT_GT(refused, 300u);
}

TEST(BlockTreeMemo, RemembersOnlyWhatPassedAndDocumentTrees) {
  const Json valid = document({paragraph(1, ids({2})), paragraph(2)}, ids({1}));
  const Json orphan = document({paragraph(1), paragraph(2)}, ids({1}));
  contract_schema::MatchMemo matched;
  BlockTreeMemo trees;
  EXPECT_EQ(outcome([&] { validateAggregate(orphan, matched, trees); }), "Orphan or mismatched blocks");
  // A refused tree is not stored, and the repeated check below gives the same message as the
  // first.
  EXPECT_FALSE(trees.knows(orphan["data"]["rootBlockIds"], orphan["data"]["blocksById"]));
  EXPECT_EQ(outcome([&] { validateAggregate(orphan, matched, trees); }), "Orphan or mismatched blocks");
  EXPECT_EQ(outcome([&] { validateAggregate(valid, matched, trees); }), "");
  EXPECT_TRUE(trees.knows(valid["data"]["rootBlockIds"], valid["data"]["blocksById"]));
  // An equal tree of values of its own is walked again.
  const Json copy = json_reader::parse(valid.dump());
  EXPECT_FALSE(trees.knows(copy["data"]["rootBlockIds"], copy["data"]["blocksById"]));
  // States of other kinds, or not shaped as documents, leave it as it was.
  trees.rememberTreeOf(person(1));
  // Neither call may throw or push out the tree that is already known.
  trees.rememberTreeOf(without(valid, {"data", "blocksById"}));
  EXPECT_TRUE(trees.knows(valid["data"]["rootBlockIds"], valid["data"]["blocksById"]));
  BlockTreeMemo taught;
  // A fresh memo learns the tree from this call alone, with no validation through the memo before
  // it.
  taught.rememberTreeOf(valid);
  EXPECT_TRUE(taught.knows(valid["data"]["rootBlockIds"], valid["data"]["blocksById"]));
}

// ------------------------------------------------------------ current owners

struct OwnersCase {
  const char* name;
  // Built on demand like the aggregate states, in the order in which the source will hand them
  // out.
  std::function<std::vector<Json>()> states;
  std::vector<int> extraObjectIds;  // current objects not among the states
  const char* error;
};

void PrintTo(const OwnersCase& c, std::ostream* os) { *os << c.name; }

class CurrentOwners : public testing::TestWithParam<OwnersCase> {};

TEST_P(CurrentOwners, ChecksBlocksAndTopicsAcrossTheVault) {
  const std::vector<Json> states = GetParam().states();
  // Holds the ids of all current objects, trashed ones included, because a block id may not equal
  // any of them.
  std::unordered_set<std::string> objectIds;
  for (const Json& state : states)
    objectIds.insert(state["id"].asString());
  for (int id : GetParam().extraObjectIds)
    objectIds.insert(U(id));

  std::size_t next = 0;
  const StateSource source = [&]() -> std::optional<Json> {
    // An empty optional ends the stream. The counter is captured by reference, so each call hands
    // out the next state, and a further call after the end gives the empty optional again.
    if (next == states.size()) return std::nullopt;
    return states[next++];
  };
  EXPECT_EQ(outcome([&] { validateCurrentOwnersStreaming(objectIds, source); }), GetParam().error);
}

Json trashed(Json state) { return with(std::move(state), {"deletedAt"}, Json("2025-04-01T00:00:00.000Z")); }

// clang-format off
const OwnersCase kOwnersCases[] = {
  {"empty_vault", [] { return std::vector<Json>{}; }, {}, ""},
  {"distinct_blocks", [] { return std::vector<Json>{document({paragraph(1)}, ids({1}), 100),
                                                    document({paragraph(2)}, ids({2}), 101)}; }, {}, ""},
  {"block_in_two_live_documents", [] { return std::vector<Json>{document({paragraph(1)}, ids({1}), 100),
                                                                document({paragraph(1)}, ids({1}), 101)}; },
   {}, "Block has multiple current owners"},
  {"block_shared_with_trashed_document", [] {
     // The same block id is in both documents, but the trashed one makes no claim to it.
     return std::vector<Json>{document({paragraph(1)}, ids({1}), 100),
                              trashed(document({paragraph(1)}, ids({1}), 101))}; }, {}, ""},
  {"block_id_of_a_person", [] { return std::vector<Json>{document({paragraph(1)}, ids({1}), 100), person(1)}; },
   {}, "Block has multiple current owners"},
  {"block_id_of_a_trashed_object", [] { return std::vector<Json>{document({paragraph(1)}, ids({1}), 100)}; },
   {1}, "Block has multiple current owners"},
  {"block_id_of_its_own_document", [] { return std::vector<Json>{document({paragraph(100)}, ids({100}), 100)}; },
   {}, "Block has multiple current owners"},
  {"topic_tree", [] { return std::vector<Json>{topic(1, std::nullopt), topic(2, 1), topic(3, 2)}; }, {}, ""},
  {"topic_cycle", [] { return std::vector<Json>{topic(1, 2), topic(2, 1)}; }, {}, "Topic hierarchy contains a cycle"},
  {"topic_with_deleted_parent", [] { return std::vector<Json>{topic(1, 2)}; }, {2}, ""},
  {"cycle_through_trashed_topic", [] { return std::vector<Json>{topic(1, 2), topic(2, 1, true)}; }, {}, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, CurrentOwners, testing::ValuesIn(kOwnersCases),
                         [](const testing::TestParamInfo<OwnersCase>& info) { return info.param.name; });

TEST(CurrentOwnersCheck, FailsAtTheStateThatClaimsABlockTwice) {
  const std::unordered_set<std::string> objectIds{U(100), U(101), U(102)};
  // Takes the object ids up front and then the states one by one.
  CurrentOwnersCheck check(objectIds);
  check.add(document({paragraph(1)}, ids({1}), 100));
  check.add(document({paragraph(2)}, ids({2}), 101));
  // The error comes from add() itself at the third document, which repeats block 2; the two calls
  // before it would fail the test if they threw.
  EXPECT_EQ(outcome([&] { check.add(document({paragraph(2)}, ids({2}), 102)); }),
            "Block has multiple current owners");
}

// ------------------------------------------------------------ topic hierarchy

struct HierarchyCase {
  const char* name;
  // Topic number and parent number, with no value for a topic without a parent. A parent need not
  // appear as a topic itself.
  std::vector<std::pair<int, std::optional<int>>> parents;
  const char* error;
};

void PrintTo(const HierarchyCase& c, std::ostream* os) { *os << c.name; }

class TopicHierarchy : public testing::TestWithParam<HierarchyCase> {};

TEST_P(TopicHierarchy, RefusesCycles) {
  TopicParents parents;
  for (const auto& [topicId, parent] : GetParam().parents) {
    // The explicit optional gives both branches of the conditional one type; a plain string and
    // nullopt have none in common.
    parents.emplace(U(topicId), parent ? std::optional<std::string>(U(*parent)) : std::nullopt);
  }
  EXPECT_EQ(outcome([&] { validateTopicHierarchy(parents); }), GetParam().error);
}

// A parent outside the map, such as 9, is accepted and ends the chain. In three_cycle_with_tail
// topic 4 leads into the loop of 1, 2 and 3 but is not part of it, so a check that only waited to
// meet its starting topic again would never finish from 4.
const HierarchyCase kHierarchyCases[] = {
    {"empty", {}, ""},
    {"forest", {{1, std::nullopt}, {2, 1}, {3, 1}, {4, std::nullopt}, {5, 4}}, ""},
    {"parent_not_a_topic", {{1, 9}, {2, 1}}, ""},
    {"self_parent", {{1, 1}}, "Topic hierarchy contains a cycle"},
    {"two_cycle", {{1, 2}, {2, 1}}, "Topic hierarchy contains a cycle"},
    {"three_cycle_with_tail", {{4, 1}, {1, 2}, {2, 3}, {3, 1}}, "Topic hierarchy contains a cycle"},
    {"cycle_beside_tree", {{1, std::nullopt}, {2, 1}, {5, 6}, {6, 5}}, "Topic hierarchy contains a cycle"},
};

// Names each test after its case, for example Cases/TopicHierarchy.RefusesCycles/two_cycle.
INSTANTIATE_TEST_SUITE_P(Cases, TopicHierarchy, testing::ValuesIn(kHierarchyCases),
                         [](const testing::TestParamInfo<HierarchyCase>& info) { return info.param.name; });

TEST(TopicHierarchyScale, LongChainsAreWalkedOnce) {
  // Thousands of topics in one chain, visited in hash order: every topic
  // is followed once, without recursion.
  TopicParents parents;
  // At this length, a walk that started afresh from each topic would take about 200 million steps
  // (20000 x 20001 / 2).
  constexpr int kCount = 20000;
  for (int i = 1; i <= kCount; ++i) {
    // Topic 1 has no parent and topic i hangs below topic i - 1, so the chain is valid as built.
    parents.emplace(U(i), i == 1 ? std::nullopt : std::optional<std::string>(U(i - 1)));
  }
  EXPECT_EQ(outcome([&] { validateTopicHierarchy(parents); }), "");
  // Hanging the top topic below the last one closes the whole chain into one loop of 20000.
  parents[U(1)] = U(kCount);
  EXPECT_EQ(outcome([&] { validateTopicHierarchy(parents); }), "Topic hierarchy contains a cycle");
}

}  // namespace
}  // namespace vardle::validation
