// Differential test of the contract validator against python-jsonschema.
//
// A seeded corpus of valid and broken aggregates and stored records is judged
// by both validators against the same embedded schema text; every verdict
// must agree. Cases taken from the contract's edge cases also carry the
// verdict they must get, which catches a fault in the schema text itself (both
// validators read the same text, so agreement alone would not).
//
// Deliberate exclusions, where the two differ by design:
// - an integral binary64 number (1.0) where an integer is required: ours
//   refuses it, but the corpus travels as JSON text, where 1.0 is written "1"
//   and reads back as an integer. Such cases are marked `oursOnly` and checked
//   against our validator alone.
// - nesting deeper than 128 levels of schema application is a mismatch for
//   ours and unlimited for a full validator; the 32-group saved view is
//   `oursOnly` for that reason.
// - generated mutations never write integral doubles, lone surrogates or
//   non-finite numbers, which JSON text cannot carry faithfully.
// The schema uses no keyword or type that ours ignores or refuses ("number",
// "not", ...), so those divergences cannot arise from it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vardle_domain/contract_schema.h"
#include "vardle_domain/contract_schema_text.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_text.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"

using namespace vardle;

namespace {

// Either asks only that the two validators agree, which is all that can be demanded of a random
// breakage, since some breakages leave the value valid. Valid and Invalid also pin the verdict
// itself.
enum class Expect { Either, Valid, Invalid };

// The cases are built with brace lists in this member order, often stopping after value, so a new
// field belongs at the end with a default. The definition is the name handed to the validator, and
// the value is judged against that definition alone, not against a whole record.
struct Case {
  std::string label;
  std::string definition;
  Json value;
  Expect expect = Expect::Either;
  bool oursOnly = false;  // see the exclusions above
};

// Turns the validator's throw-or-return into a verdict. Only FormatError counts as a refusal;
// another exception type escapes and fails the test. The message check records a failure but does
// not stop, so a refusal with the wrong text still returns false and the comparison goes on.
bool oursAccepts(const Case& c) {
  try {
    contract_schema::validateContract(c.definition, c.value);
    return true;
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "Vault schema validation failed") << c.label;
    return false;
  }
}

// ---- Building values -------------------------------------------------------

struct Step {
  // The empty key is what marks an index step, so index is read only when key is empty, and member
  // steps carry a 0 there.
  std::string key;  // object member, or empty for an array index
  std::size_t index = 0;
};
using Path = std::vector<Step>;

// The value with the node at `path` replaced by `edit(node)`; everything off
// the path stays shared.
template <typename Edit>
Json editAt(const Json& value, const Path& path, std::size_t depth, const Edit& edit) {
  // Recursion goes one step down per call and ends when the whole path is used up, so an empty
  // path edits the root itself. On the way back each level puts the edited child into its own
  // copy, which leaves the caller's value untouched.
  if (depth == path.size()) return edit(value);
  Json copy = value;
  const Step& step = path[depth];
  if (!step.key.empty()) {
    // A missing member is added, so a path may also name a new member.
    JsonObject& object = copy.mutableObject();
    // The child is edited before set runs, since it is an argument of that call, so the member
    // pointer is read while the object is still unchanged. A missing member reaches the edit as
    // null.
    const Json* member = object.find(step.key);
    object.set(step.key, editAt(member != nullptr ? *member : Json(), path, depth + 1, edit));
  } else {
    Json& element = copy.mutableArray()[step.index];
    element = editAt(element, path, depth + 1, edit);
  }
  return copy;
}

// Entry point that starts at depth 0; callers give only the path and the edit.
template <typename Edit>
Json editAt(const Json& value, const Path& path, const Edit& edit) {
  return editAt(value, path, 0, edit);
}

// The old node is ignored, so this both replaces an existing node and adds a last member that was
// absent. For example, set(doc, path({"data", "colour"}), ...) adds colour to data.
Json set(const Json& value, const Path& path, Json replacement) {
  return editAt(value, path, [&](const Json&) { return replacement; });
}

using testkit::withMember;
using testkit::withoutMember;

// Builds paths of object members only. Array steps have to be pushed by hand as an empty key with
// an index, as edgeCases does for the reference run.
Path path(std::initializer_list<std::string_view> keys) {
  Path out;
  for (std::string_view key : keys)
    out.push_back({std::string(key), 0});
  return out;
}

// Lists a path for each node, parents before children, beginning with the root's empty path, so
// the result is never empty and can be drawn from at random. For {"a": [1]} it gives three paths:
// the root, a, and a's element 0. Current is shared by the recursion, and each push is undone
// after the child is done, so it leaves as it came.
void collectPaths(const Json& value, Path& current, std::vector<Path>& out) {
  out.push_back(current);
  if (value.isObject()) {
    for (const auto& [key, member] : value.asObject()) {
      current.push_back({key, 0});
      collectPaths(member, current, out);
      current.pop_back();
    }
  } else if (value.isArray()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      current.push_back({"", i});
      collectPaths(value.asArray()[i], current, out);
      current.pop_back();
    }
  }
}

// Walks by pointer and copies nothing, so the result refers into value and must not outlive it.
// The path must exist in value, as one from collectPaths on the same value does; unlike editAt,
// nothing is added here.
const Json& nodeAt(const Json& value, const Path& p) {
  const Json* node = &value;
  for (const Step& step : p)
    node = step.key.empty() ? &node->asArray()[step.index] : &(*node)[step.key];
  return *node;
}

// Changes ASCII letters only and does not depend on the locale. A text without the letters a to z
// comes back unchanged, so an upper-case case breaks something only if the text holds such a
// letter.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// One random breakage of the node: a member dropped or added, a wrong type,
// a near-miss of a uuid, date or instant, a duplicated set element, ...
Json mutate(const Json& node, testkit::Rng& rng) {
  static const char* kDateTimes[] = {
      "2024-05-01T24:00:00Z", "2024-05-01T23:59:60Z",      "2024-05-01t10:00:00z",   "2024-05-01 10:00:00Z",
      "2024-02-30T10:00:00Z", "2024-05-01T10:00:00+02:00", "2024-05-01T10:00:00Z\n", "2024-05-01T10:00Z"};
  // Not each entry is wrong: 2024-02-29 is a real leap day, so a date swapped for it can stay
  // valid. The last entry writes its year with full-width digits, which a check accepting Unicode
  // digits would let through.
  static const char* kDates[] = {"2023-02-29", "2024-13-01", "2024-00-10",
                                 "2024-1-01",  "2024-02-29", "２０２４-01-01"};
  switch (node.kind()) {
    case JsonKind::Object: {
      const JsonObject& object = node.asObject();
      const int roll = rng.between(0, 3);
      // The emptiness checks keep rng.below from being asked for a member of an empty object. With
      // rolls 0 and 2 an empty object therefore falls through to the array below, as roll 3 does.
      if (roll == 0 && !object.empty()) return withoutMember(node, object.at(rng.below(object.size())).first);
      if (roll == 1) return withMember(node, "unexpected", Json());
      if (roll == 2 && !object.empty()) {
        return withMember(node, object.at(rng.below(object.size())).first, Json("wrong"));
      }
      return Json::array();
    }
    case JsonKind::Array: {
      const int roll = rng.between(0, 3);
      if (roll == 0 && node.size() > 0) {
        Json copy = node;
        // A repeated first element breaks a list that must hold distinct entries but is harmless
        // in a plain list, so the verdict depends on where the array stands.
        copy.mutableArray().push_back(node.asArray()[0]);
        return copy;
      }
      if (roll == 1) return Json::array();
      if (roll == 2) {
        Json copy = node;
        copy.mutableArray().push_back(Json(7));
        return copy;
      }
      return Json(JsonObject{});
    }
    case JsonKind::String: {
      const std::string& text = node.asString();
      const int roll = rng.between(0, 5);
      // Recognises a uuid by its shape. Rolls 0 and 1 change its case and rolls 2 and 3 cut it to
      // 35 characters; rolls 4 and 5 pass the later tests and end as the empty string, so a uuid
      // never gets the appended x, the 7 or the null.
      if (text.size() == 36 && text[8] == '-') {
        if (roll < 2) return Json(upper(text));
        if (roll < 4) return Json(text.substr(0, 35));
      }
      // The shortest instant, such as 2024-05-01T10:00:00Z, has 20 characters with the T at index
      // 10. Instants and dates are replaced whatever the roll, so they meet only near-misses from
      // the tables and never the generic breakages further down.
      if (text.size() >= 20 && text[10] == 'T') return Json(kDateTimes[rng.below(std::size(kDateTimes))]);
      if (text.size() == 10 && text[4] == '-') return Json(kDates[rng.below(std::size(kDates))]);
      if (text.size() == 64 && roll < 3) return Json(upper(text));
      if (roll == 0) return Json(text + "x");
      if (roll == 1) return Json(7);
      if (roll == 2) return Json();
      return Json(std::string());
    }
    case JsonKind::Int: {
      const int roll = rng.between(0, 3);
      if (roll == 0) return Json(-1);
      if (roll == 1) return Json(1.5);
      if (roll == 2) return Json("1");
      // The next integer is a mild change: it breaks a fixed value such as schemaVersion 1, but a
      // heading level going from 2 to 3 stays valid.
      return Json(node.asInt() + 1);
    }
    case JsonKind::Bool:
      // The text and the number 0 are the values a loose validator might take for a boolean, so
      // they test the type check harder than an unrelated value would.
      return rng.chance(50) ? Json("true") : Json(0);
    case JsonKind::Null:
      return rng.chance(50) ? Json("x") : Json(JsonObject{});
    case JsonKind::Double:
      return Json("1.5");
  }
  return node;
}

// ---- The corpus ------------------------------------------------------------

// First object in document order for which `pick` holds, or null.
template <typename Pick>
Json findFirst(const Json& value, const Pick& pick) {
  // An object is tested before its members, so an outer match wins over an inner one. Only objects
  // are offered to pick, so a match is never null and null can safely mean that nothing was found.
  // Array elements are searched but the array itself is never returned.
  if (value.isObject()) {
    if (pick(value)) return value;
    for (const auto& [key, member] : value.asObject()) {
      if (Json found = findFirst(member, pick); !found.isNull()) return found;
    }
  } else if (value.isArray()) {
    for (const Json& element : value.asArray()) {
      if (Json found = findFirst(element, pick); !found.isNull()) return found;
    }
  }
  return Json();
}

// A missing or non-text kind gives false and does not throw, which the searches need because they
// offer this objects of many shapes.
bool kindIs(const Json& v, std::string_view kind) {
  const Json* k = v.find("kind");
  return k != nullptr && k->isString() && k->asString() == kind;
}

// Valid values of every definition, drawn from generated data.
std::vector<Case> validSamples(std::uint64_t seed) {
  std::vector<Case> out;
  auto add = [&](std::string definition, Json value) {
    // A search that found nothing arrives here as null and adds no case, so a definition goes
    // without a sample if the generated data lacks one. The test's minimum corpus size is the only
    // guard on how many samples remain.
    if (value.isNull()) return;
    // A brace list is evaluated left to right, so the label is built from definition before
    // definition is moved from. Swapping these members, or building the case with an ordinary
    // function call, would lose that order.
    out.push_back(
        {"sample " + definition + " seed " + std::to_string(seed), std::move(definition), std::move(value)});
  };
  for (std::string_view kind : testkit::aggregateKinds())
    add("aggregate", testkit::aggregate(kind, seed));
  const Json note = testkit::documentState(30, seed);
  const Json meetingNote = testkit::meetingNoteState(20, seed);
  const Json& data = note["data"];
  auto blockOfType = [&](std::string_view type) {
    // The children test is there because a type member alone does not prove that the object is a
    // block.
    return findFirst(data["blocksById"], [&](const Json& v) {
      const Json* t = v.find("type");
      return t != nullptr && t->isString() && t->asString() == type && v.find("children") != nullptr;
    });
  };
  const Json task = findFirst(data, [](const Json& v) { return v.find("priority") != nullptr; });
  add("marks", findFirst(data, [](const Json& v) { return v.find("bold") || v.find("italic"); }));
  add("textRun", findFirst(data, [](const Json& v) { return kindIs(v, "text") && v.find("marks"); }));
  add("referenceRun", findFirst(data, [](const Json& v) { return kindIs(v, "reference"); }));
  add("externalRun", findFirst(data, [](const Json& v) { return kindIs(v, "external_link"); }));
  add("run", findFirst(data, [](const Json& v) { return kindIs(v, "reference"); }));
  add("due", findFirst(data, [](const Json& v) {
        return v.find("timeZone") && (kindIs(v, "date") || kindIs(v, "instant"));
      }));
  add("meetingWhen", meetingNote["data"]["meeting"]["when"]);
  add("meeting", meetingNote["data"]["meeting"]);
  add("reminder", findFirst(data, [](const Json& v) { return v.find("enabled") && v.find("at"); }));
  add("recurrence", findFirst(data, [](const Json& v) { return v.find("seriesId") != nullptr; }));
  add("task", task);
  // Two block types are sampled because the type decides which rules apply to attrs: a task must
  // carry its task, while a heading carries a level.
  add("block", blockOfType("task"));
  add("block", blockOfType("heading"));
  add("blockMap", data["blocksById"]);
  add("relation", findFirst(data["relations"], [](const Json&) { return true; }));
  add("documentData", meetingNote["data"]);
  const Json term = testkit::aggregate("term", seed)["data"];
  add("scope", term["scope"]);
  add("expansion", findFirst(term, [](const Json& v) { return v.find("trigger") != nullptr; }));
  add("alias", findFirst(term["aliases"], [](const Json&) { return true; }));
  add("termData", term);
  add("personData", testkit::aggregate("person", seed)["data"]);
  add("projectData", testkit::aggregate("project", seed)["data"]);
  add("topicData", testkit::aggregate("topic", seed)["data"]);
  add("workspaceSettingsData", testkit::aggregate("workspace_settings", seed)["data"]);
  add("redirectData", testkit::aggregate("link_redirect", seed)["data"]);
  add("documentTypeData", testkit::aggregate("document_type", seed)["data"]);
  add("templateData", testkit::aggregate("template", seed)["data"]);
  const Json view = testkit::aggregate("saved_view", seed)["data"];
  add("queryNode", view["query"]);
  add("savedViewData", view);
  const Json tx = testkit::transaction(seed, 3);
  add("transaction", tx);
  // The first and last of the three revisions are sampled separately, and the middle one supplies
  // the author below, so the transaction must hold at least three.
  add("revision", tx["revisions"][0]);
  add("revision", tx["revisions"][2]);
  add("snapshotPayload", tx["revisions"][0]["payload"]);
  add("deltaPayload", testkit::deltaPayload(seed));
  add("author", tx["revisions"][1]["author"]);
  add("operation", tx["operation"]);
  add("materialized", testkit::materializedCopy(seed));
  add("vault", testkit::vaultManifest(seed));
  add("pack", testkit::packIndex(seed, 3));
  add("packEntry", testkit::packIndex(seed, 1)["entries"][0]);
  return out;
}

Json savedViewWithGroups(int groups, bool withInnermostNode) {
  // The innermost group is made first and the loop wraps it groups - 1 times. With 31 this gives
  // one all group inside 30 any groups, 31 in total. The flag puts a text node inside the
  // innermost group, which makes the query 32 nodes deep.
  Json node = Json(JsonObject{{"kind", "all"}, {"children", Json::array()}});
  if (withInnermostNode) {
    node = withMember(node, "children",
                      Json::array({Json(JsonObject{{"kind", "text"}, {"text", "x"}, {"mode", "literal"}})}));
  }
  for (int i = 1; i < groups; ++i)
    node = Json(JsonObject{{"kind", "any"}, {"children", Json::array({node})}});
  return set(testkit::aggregate("saved_view", 1), path({"data", "query"}), node);
}

// The contract's own edge cases, each with the verdict it must get.
std::vector<Case> edgeCases() {
  std::vector<Case> out;
  auto add = [&](std::string label, std::string definition, Json value, Expect expect,
                 bool oursOnly = false) {
    out.push_back({std::move(label), std::move(definition), std::move(value), expect, oursOnly});
  };
  const Expect ok = Expect::Valid;
  const Expect bad = Expect::Invalid;

  // Most cases below change one thing in this valid document, so a refusal can be put down to that
  // change. The sizes and seeds are fixed because the cases rely on what is in the document.
  const Json doc = testkit::documentState(30, 5);
  const Json& blocks = doc["data"]["blocksById"];
  // The first block of each needed type is remembered by id. The paths below are built from these
  // ids, so the document must hold a task, a heading, a paragraph and a reference run; an id left
  // empty would read as an array index in a Step.
  std::string taskId, headingId, paragraphId, referenceBlockId;
  std::size_t referenceRunIndex = 0;
  for (const auto& [id, block] : blocks.asObject()) {
    const std::string& type = block["type"].asString();
    if (type == "task" && taskId.empty()) taskId = id;
    if (type == "heading" && headingId.empty()) headingId = id;
    if (type == "paragraph" && paragraphId.empty()) paragraphId = id;
    for (std::size_t i = 0; i < block["runs"].size(); ++i) {
      // Block id and run index are taken together, and only once, so they always name the same
      // run.
      if (referenceBlockId.empty() && block["runs"][i]["kind"].asString() == "reference") {
        referenceBlockId = id;
        referenceRunIndex = i;
      }
    }
  }
  const Path data = path({"data"});
  auto blockPath = [](const std::string& id, std::initializer_list<std::string_view> rest) {
    Path p = path({"data", "blocksById", id});
    for (std::string_view key : rest)
      p.push_back({std::string(key), 0});
    return p;
  };
  Path referenceRun = blockPath(referenceBlockId, {"runs"});
  referenceRun.push_back({"", referenceRunIndex});
  auto referenceRunMember = [&](std::string_view key) {
    Path p = referenceRun;
    p.push_back({std::string(key), 0});
    return p;
  };
  Path recurrence = blockPath(taskId, {"attrs", "task", "recurrence"});
  // Valid base for the recurrence cases, each of which replaces one member. The anchor is a real
  // leap day, and anchorIndex is left out on purpose because its absence must be accepted.
  Json validRecurrence = Json(JsonObject{{"seriesId", "8f14e45f-ceea-467a-9af0-2f5f4b1b2c3d"},
                                         {"occurrenceIndex", 0},
                                         {"frequency", "weekly"},
                                         {"interval", 1},
                                         {"anchorDate", "2024-02-29"},
                                         {"timeZone", "Europe/Berlin"},
                                         {"enabled", true}});

  add("document as generated", "aggregate", doc, ok);
  add("document data without relations", "aggregate",
      editAt(doc, data, [](const Json& d) { return withoutMember(d, "relations"); }), bad);
  add("document data with an unlisted member", "aggregate", set(doc, path({"data", "colour"}), Json("red")),
      bad);
  add("envelope extensions admit any member", "aggregate",
      set(doc, path({"extensions", "qavro.anything"}), Json::array({1, "x", Json()})), ok);
  add("block extensions admit any member", "aggregate",
      set(doc, blockPath(paragraphId, {"extensions", "x"}), Json(JsonObject{{"y", 1}})), ok);
  // Only the kind changes and the data stays a document's, so this is refused only if the kind
  // selects which data definition applies.
  add("person whose data is document data", "aggregate", set(doc, path({"kind"}), Json("person")), bad);
  add("kind note", "aggregate", set(doc, path({"kind"}), Json("note")), bad);
  add("schemaVersion 2", "aggregate", set(doc, path({"schemaVersion"}), Json(2)), bad);
  // In Python True equals 1, so a fixed value compared by plain equality would let this through.
  // Both validators have to keep booleans apart from numbers.
  add("schemaVersion true", "aggregate", set(doc, path({"schemaVersion"}), Json(true)), bad);
  add("deletedAt an instant", "aggregate", set(doc, path({"deletedAt"}), Json("2026-01-02T03:04:05.678Z")),
      ok);
  add("createdAt with an offset", "aggregate",
      set(doc, path({"createdAt"}), Json("2024-05-01T10:00:00+02:00")), bad);
  add("upper-case object id", "aggregate", set(doc, path({"id"}), Json(upper(doc["id"].asString()))), bad);
  add("heading level 3 and collapsed", "aggregate",
      set(doc, blockPath(headingId, {"attrs"}), Json(JsonObject{{"level", 3}, {"collapsed", true}})), ok);
  // 0 and 4 lie just outside the range, given that level 3 is accepted above; the text and the
  // fraction test the type.
  for (const Json& level : {Json(0), Json(4), Json("2"), Json(2.5)}) {
    add("heading level " + level.dump(), "aggregate",
        set(doc, blockPath(headingId, {"attrs", "level"}), level), bad);
  }
  add("heading level 2.0", "aggregate", set(doc, blockPath(headingId, {"attrs", "level"}), Json(2.0)), bad,
      true);
  add("task block without task", "aggregate", set(doc, blockPath(taskId, {"attrs"}), Json(JsonObject{})),
      bad);
  add("paragraph with any attrs", "aggregate",
      set(doc, blockPath(paragraphId, {"attrs"}), Json(JsonObject{{"level", "x"}, {"task", 1}})), ok);
  add("unknown block type", "aggregate", set(doc, blockPath(paragraphId, {"type"}), Json("kanban")), ok);
  add("marks empty", "marks", Json(JsonObject{}), ok);
  add("marks with color", "marks", Json(JsonObject{{"color", "red"}}), bad);
  add("highlight not a string", "marks", Json(JsonObject{{"highlight", true}}), bad);
  add("bold not a boolean", "marks", Json(JsonObject{{"bold", 1}}), bad);
  {
    // editAt can set a member but not rename one, so the key is changed by hand on a copy. The
    // block is copied out before erase removes its entry. The paragraph id must hold a letter, or
    // its upper-case form would be the same key.
    Json upperKey = doc;
    JsonObject& map = upperKey.mutableObject()
                          .findMutable("data")
                          ->mutableObject()
                          .findMutable("blocksById")
                          ->mutableObject();
    const Json block = map.get(paragraphId);
    map.erase(paragraphId);
    map.set(upper(paragraphId), block);
    add("blocksById key in upper case", "aggregate", upperKey, bad);
  }
  add("children with one id twice", "aggregate",
      set(doc, blockPath(paragraphId, {"children"}), Json::array({Json(taskId), Json(taskId)})), bad);
  {
    const Json relation = Json(JsonObject{{"id", "0b7e1d4a-2f0c-4c1e-9d55-5a8e2f6c7b10"},
                                          {"kind", "relates_to"},
                                          {"targetId", "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"},
                                          {"targetKind", "document"}});
    // Equal relations are accepted while equal tags are refused: relations form a plain list,
    // whereas tags must be distinct. The pair guards against a uniqueness rule being put on the
    // wrong one.
    add("relations with two equal entries", "aggregate",
        set(doc, path({"data", "relations"}), Json::array({relation, relation})), ok);
    add("tags with one tag twice", "aggregate", set(doc, path({"data", "tags"}), Json::array({"a", "a"})),
        bad);
  }
  add("reference run with null vault and label", "aggregate",
      set(set(doc, referenceRunMember("vaultId"), Json()), referenceRunMember("label"), Json()), ok);
  add("reference run labelMode auto", "aggregate", set(doc, referenceRunMember("labelMode"), Json("auto")),
      bad);
  add("recurrence without anchorIndex", "aggregate", set(doc, recurrence, validRecurrence), ok);
  add("recurrence interval 0", "aggregate", set(doc, recurrence, withMember(validRecurrence, "interval", 0)),
      bad);
  add("recurrence occurrenceIndex -1", "aggregate",
      set(doc, recurrence, withMember(validRecurrence, "occurrenceIndex", -1)), bad);
  add("recurrence occurrenceIndex 1.0", "aggregate",
      set(doc, recurrence, withMember(validRecurrence, "occurrenceIndex", 1.0)), bad, true);
  // Each date breaks one rule: a leap day in a common year, month 13, day 0, a month of one digit,
  // and the 31st of a month with 30 days.
  for (const char* date : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-1-01", "2024-04-31"}) {
    add(std::string("anchorDate ") + date, "recurrence", withMember(validRecurrence, "anchorDate", date),
        bad);
  }
  // Year 0 is divisible by 400 and so a leap year in the Gregorian rule. Python's own date type
  // begins at year 1, so a checker relying on it would refuse this, yet both validators must
  // accept it. 1900 is divisible by 100 but not by 400, so its 29 February does not exist.
  add("anchorDate 0000-02-29", "recurrence", withMember(validRecurrence, "anchorDate", "0000-02-29"), ok);
  add("anchorDate 1900-02-29", "recurrence", withMember(validRecurrence, "anchorDate", "1900-02-29"), bad);
  const Json reminder = Json(JsonObject{
      {"id", "8f14e45f-ceea-467a-9af0-2f5f4b1b2c3d"}, {"at", "2024-05-01T10:00:00Z"}, {"enabled", true}});
  for (const char* at :
       {"2024-05-01T10:00:00.123456789Z", "2024-12-31T23:59:59Z", "2024-02-29T00:00:00.5Z"}) {
    add(std::string("instant ") + at, "reminder", withMember(reminder, "at", at), ok);
  }
  // Among these, the text ending in a line feed matters most for patterns: in Python regular
  // expressions a dollar sign also matches just before a final line feed, so a pattern ending that
  // way would accept it. The parent digest with a line feed further down tests the same trap.
  for (const char* at : {"2024-05-01T24:00:00Z", "2024-05-01T23:59:60Z", "2024-05-01t10:00:00z",
                         "2024-05-01 10:00:00Z", "2024-05-01T10:00:00Z\n", "2024-05-01T10:00:00+23:59",
                         "2023-02-29T10:00:00Z", "2024-05-01T10:60:00Z", "2024-05-01T10:00:00.Z"}) {
    add(std::string("instant ") + at, "reminder", withMember(reminder, "at", at), bad);
  }
  add("reminder id in upper case", "reminder",
      withMember(reminder, "id", "8F14E45F-CEEA-467A-9AF0-2F5F4B1B2C3D"), bad);
  add("due date with a member at", "due",
      Json(JsonObject{
          {"kind", "date"}, {"date", "2024-01-01"}, {"timeZone", "UTC"}, {"at", "2024-01-01T00:00:00Z"}}),
      bad);
  // A null value and a missing value are different things: the member must be present even when
  // the operator has no use for it, as the next case shows.
  add("filter value null", "queryNode",
      Json(JsonObject{{"kind", "filter"}, {"field", "due"}, {"operator", "is_null"}, {"value", Json()}}), ok);
  add("filter without value", "queryNode",
      Json(JsonObject{{"kind", "filter"}, {"field", "due"}, {"operator", "is_null"}}), bad);
  add("saved view of 31 nested groups", "aggregate", savedViewWithGroups(31, false), ok);
  add("saved view with a node inside group 31", "aggregate", savedViewWithGroups(31, true), bad, true);

  // Stored records.
  const Json tx = testkit::transaction(5, 3);
  add("transaction as generated", "transaction", tx, ok);
  add("transaction without revisions", "transaction", set(tx, path({"revisions"}), Json::array()), bad);
  add("transaction with the vault format id", "transaction",
      set(tx, path({"formatId"}), Json("vardle/vault")), bad);
  const Json revision = tx["revisions"][0];
  const std::string digestText = revision["stateHash"].asString();
  add("parents with one digest twice", "revision",
      withMember(revision, "parents", Json::array({Json(digestText), Json(digestText)})), bad);
  add("parent digest in upper case", "revision",
      withMember(revision, "parents", Json::array({Json(upper(digestText))})), bad);
  add("parent digest with a final line feed", "revision",
      withMember(revision, "parents", Json::array({Json(digestText + "\n")})), bad);
  add("parents empty", "revision", withMember(revision, "parents", Json::array()), ok);
  // The added digest is well formed, so the refusal must come from the member's presence in a
  // snapshot payload and not from its text. The createdAt case for the delta headerSet works the
  // same way.
  add("snapshot with baseRevisionHash", "revision",
      set(revision, path({"payload", "baseRevisionHash"}), Json(digestText)), bad);
  const Json delta = testkit::deltaPayload(5);
  add("delta without rootBlockIds", "deltaPayload", withoutMember(delta, "rootBlockIds"), ok);
  add("delta headerSet naming createdAt", "deltaPayload",
      set(delta, path({"headerSet", "createdAt"}), Json("2024-05-01T10:00:00Z")), bad);
  add("delta headerSet empty", "deltaPayload", withMember(delta, "headerSet", Json(JsonObject{})), ok);
  add("author with both ids", "author",
      Json(JsonObject{
          {"kind", "replica"}, {"replicaId", "8f14e45f-ceea-467a-9af0-2f5f4b1b2c3d"}, {"algorithmId", "x"}}),
      bad);
  const Json materialized = testkit::materializedCopy(5);
  add("materialized without heads", "materialized",
      withMember(materialized, "headRevisionHashes", Json::array()), bad);
  add("materialized conflicted without state", "materialized",
      withMember(withMember(materialized, "status", "conflicted"), "state", Json()), ok);
  const Json vault = testkit::vaultManifest(5);
  add("manifest with an extra member", "vault", withMember(vault, "note", Json()), bad);
  add("manifest with no required features", "vault", withMember(vault, "requiredFeatures", Json::array()),
      ok);
  const Json entry = testkit::packIndex(5, 1)["entries"][0];
  add("pack entry of -1 bytes", "packEntry", withMember(entry, "uncompressedBytes", -1), bad);
  add("pack entry of 1.5 bytes", "packEntry", withMember(entry, "uncompressedBytes", 1.5), bad);
  add("pack without entries", "pack", testkit::packIndex(5, 0), ok);
  // An unknown name must come out as an ordinary refusal with the usual message from ours, and as
  // something other than valid from the Python checker.
  add("unknown definition", "nothing", Json(JsonObject{}), bad);
  return out;
}

std::vector<Case> corpus() {
  // Edge cases come first, so if one of them splits the validators it is the disagreement
  // reported, ahead of a random one with a less telling label.
  std::vector<Case> cases = edgeCases();
  // A fixed seed makes the corpus the same on each run. The samples share one generator, so adding
  // a sample or a draw changes the mutations of those that follow.
  testkit::Rng rng(20261216);
  for (std::uint64_t seed = 1; seed <= 2; ++seed) {
    for (Case& sample : validSamples(seed)) {
      std::vector<Path> paths;
      Path current;
      collectPaths(sample.value, current, paths);
      // Each sample gives three independent breakages of the original, not of one another, plus
      // the sample itself. Depth 0 in a label means that the whole value was replaced.
      for (int i = 0; i < 3; ++i) {
        const Path& target = paths[rng.below(paths.size())];
        const Json broken = set(sample.value, target, mutate(nodeAt(sample.value, target), rng));
        cases.push_back(
            {sample.label + " mutation " + std::to_string(i) + " at depth " + std::to_string(target.size()),
             sample.definition, broken});
      }
      // The sample is moved into the corpus last, because the mutations above still read its
      // value, label and definition.
      sample.expect = Expect::Valid;
      cases.push_back(std::move(sample));
    }
  }
  return cases;
}

// Transactions and document states with the members that choose what else
// applies (the kind of an aggregate, run, payload or author, the type of a
// block) set to another choice, to a non-text or dropped, plus random
// breakage anywhere, in records that stand in canonical member order and in
// records whose changed members were moved to the end.
std::vector<Case> choiceCorpus() {
  // Choices for different places are mixed on purpose, so a block may get the kind of an author. A
  // draw can also hit the value already there, which leaves the record valid; that is why these
  // cases carry no fixed verdict. Task differs from a real choice only in case.
  static const char* kChoices[] = {
      "document",      "person", "topic",   "saved_view", "snapshot", "document_delta", "text", "reference",
      "external_link", "task",   "heading", "paragraph",  "replica",  "algorithm",      "Task", ""};
  std::vector<Case> cases;
  testkit::Rng rng(47);
  for (std::uint64_t seed = 3; seed <= 4; ++seed) {
    const std::pair<std::string, Json> records[] = {{"transaction", testkit::transaction(seed, 3)},
                                                    {"aggregate", testkit::documentState(10, seed)},
                                                    {"aggregate", testkit::aggregate("term", seed)}};
    // Each record gives 1 unchanged, 45 choice and 30 mutation cases, 76 in total, so the 2 seeds
    // with 3 records each make 456. The test's minimum of 400 therefore fails if two records had
    // no choosers.
    for (const auto& [definition, record] : records) {
      const std::string label = definition + " seed " + std::to_string(seed);
      cases.push_back({label, definition, record, Expect::Valid});
      std::vector<Path> paths;
      Path current;
      collectPaths(record, current, paths);
      std::vector<Path> choosers;
      for (const Path& p : paths) {
        // Choosers are found by member name alone, wherever they stand. The root's path is empty
        // and has no last step to look at, hence the first check.
        if (!p.empty() && (p.back().key == "kind" || p.back().key == "type")) choosers.push_back(p);
      }
      for (int i = 0; i < 45 && !choosers.empty(); ++i) {
        const Path& target = choosers[rng.below(choosers.size())];
        Json changed;
        const int roll = rng.between(0, 9);
        // One draw in ten drops the member and one in ten sets a number; the other eight pick a
        // text. Dropping needs the parent, which is the path without its last step and always
        // exists because choosers are never empty paths.
        if (roll == 0) {
          const Path parent(target.begin(), target.end() - 1);
          const std::string& key = target.back().key;
          changed = editAt(record, parent, [&](const Json& node) { return withoutMember(node, key); });
        } else {
          changed = set(record, target, roll == 1 ? Json(1) : Json(kChoices[rng.below(std::size(kChoices))]));
        }
        cases.push_back({label + " choice " + std::to_string(i), definition, changed});
      }
      for (int i = 0; i < 30; ++i) {
        const Path& target = paths[rng.below(paths.size())];
        cases.push_back({label + " mutation " + std::to_string(i), definition,
                         set(record, target, mutate(nodeAt(record, target), rng))});
      }
    }
  }
  return cases;
}

// ---- Running the second validator -----------------------------------------

bool run(const std::string& command, std::string* output) {
  // Collects standard output only; error text goes where the test's own does. The output is read
  // to its end even when the caller wants none, so the child can finish writing before pclose
  // waits for it. Only an exit status of 0 counts as success.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output != nullptr) output->append(buffer, n);
  }
  return pclose(pipe) == 0;
}

// The verdicts of python-jsonschema ("valid" or not), one per case; empty
// when the checker could not run (a failure is recorded).
std::vector<std::string> jsonSchemaVerdicts(const std::vector<Case>& cases) {
  // The process id keeps test processes running at the same time from overwriting each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qavro-contract-diff-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes both streams, and so flushes them, before the checker is started.
    // Without it Python could read files that are cut short.
    std::ofstream schema(dir / "schema.json", std::ios::binary);
    schema << contract_schema::embeddedSchemaText();
    std::ofstream lines(dir / "corpus.jsonl", std::ios::binary);
    for (const Case& c : cases) {
      // One case stands on one line. This holds even for texts with a line feed in them, since
      // JSON writes that as an escape.
      lines << json_text::compact(Json(JsonObject{{"d", c.definition}, {"v", c.value}})) << '\n';
    }
  }
  const std::string script =
      std::string(QAVRO_SOURCE_DIR) + "/packages/vardle_domain/tests/jsonschema_check.py";
  std::string output;
  const bool ran = run("python3 '" + script + "' '" + (dir / "schema.json").string() + "' '" +
                           (dir / "corpus.jsonl").string() + "'",
                       &output);
  // Cleaned up before the result is looked at, so the files go away on failure too.
  std::filesystem::remove_all(dir);
  if (!ran) {
    ADD_FAILURE() << "the jsonschema checker failed:\n" << output;
    return {};
  }
  std::vector<std::string> verdicts;
  std::istringstream stream(output);
  // The answers carry no label and are matched to the cases by position, so the checker has to
  // print exactly one line per case, in order.
  for (std::string line; std::getline(stream, line);)
    verdicts.push_back(line);
  return verdicts;
}

// Compares both validators on every case; returns how many ours accepted.
int compareVerdicts(const std::vector<Case>& cases) {
  // The expectation only records a failure, so the explicit return is what keeps the loop from
  // reading past the end of verdicts. The 0 returned then also fails the callers' lower bound.
  const std::vector<std::string> verdicts = jsonSchemaVerdicts(cases);
  EXPECT_EQ(verdicts.size(), cases.size());
  if (verdicts.size() != cases.size()) return 0;

  int valid = 0;
  std::optional<std::size_t> firstDisagreement;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const bool ours = oursAccepts(c);
    const bool theirs = verdicts[i] == "valid";
    valid += ours ? 1 : 0;
    if (c.expect != Expect::Either) {
      EXPECT_EQ(ours, c.expect == Expect::Valid) << "ours on: " << c.label;
      if (!c.oursOnly) {
        EXPECT_EQ(theirs, c.expect == Expect::Valid) << "jsonschema on: " << c.label;
      }
    }
    // Only the first disagreement is kept, because one fault can split the validators on many
    // cases and the full value is printed. Pinned verdicts are still checked for each case above.
    if (!c.oursOnly && ours != theirs && !firstDisagreement) firstDisagreement = i;
  }
  if (firstDisagreement) {
    const Case& c = cases[*firstDisagreement];
    // Our verdict is not stored but follows from theirs: the two differ here, so a valid from
    // jsonschema means that ours refused.
    ADD_FAILURE() << "first disagreement: " << c.label << " (definition " << c.definition << "): ours "
                  << (verdicts[*firstDisagreement] == "valid" ? "refuses" : "accepts") << ", jsonschema "
                  << verdicts[*firstDisagreement] << "\n"
                  << json_text::compact(c.value);
  }
  return valid;
}

// Importing the module tests for Python and jsonschema in one go. The tests that compare are
// skipped without them, since a missing tool says nothing about the validator.
bool jsonSchemaAvailable() { return run("python3 -c 'import jsonschema' 2>/dev/null", nullptr); }

}  // namespace

TEST(ContractDifferential, AgreesWithJsonSchema) {
  if (!jsonSchemaAvailable()) GTEST_SKIP() << "python3 with the jsonschema module is not available";
  const std::vector<Case> cases = corpus();
  ASSERT_GT(cases.size(), 300u);
  const int valid = compareVerdicts(cases);
  // Both outcomes must be well represented, or the comparison proves little.
  EXPECT_GT(valid, static_cast<int>(cases.size()) / 4);
  EXPECT_LT(valid, static_cast<int>(cases.size()) * 3 / 4);
}

TEST(ContractDifferential, AgreesOnChangedChoicesOfStoredRecords) {
  if (!jsonSchemaAvailable()) GTEST_SKIP() << "python3 with the jsonschema module is not available";
  const std::vector<Case> cases = choiceCorpus();
  ASSERT_GT(cases.size(), 400u);
  const int valid = compareVerdicts(cases);
  // With 456 cases, ours must accept more than 45 and fewer than 410. That rules out a validator
  // that accepts or refuses nearly everything.
  EXPECT_GT(valid, static_cast<int>(cases.size()) / 10);
  EXPECT_LT(valid, static_cast<int>(cases.size()) * 9 / 10);
}

namespace {

// The value with the members of every object in a random order.
Json withMembersShuffled(const Json& value, testkit::Rng& rng) {
  // Arrays keep their element order, because there order is part of the value; only the objects
  // inside them are shuffled.
  if (value.isArray()) {
    JsonArray items;
    for (const Json& item : value.asArray())
      items.push_back(withMembersShuffled(item, rng));
    return Json(std::move(items));
  }
  if (!value.isObject()) return value;
  // Pointers are shuffled in place of the members, so no subtree is copied for a swap. They point
  // into value, which stays unchanged until the new object is built.
  std::vector<const JsonObject::Member*> members;
  for (const auto& member : value.asObject())
    members.push_back(&member);
  // Fisher-Yates shuffle: place i - 1 is swapped with a random place from 0 to i - 1. Three
  // members take two draws, from 3 and then from 2; an object with one member or none takes no
  // draw.
  for (std::size_t i = members.size(); i > 1; --i)
    std::swap(members[i - 1], members[rng.below(i)]);
  JsonObject shuffled;
  for (const JsonObject::Member* member : members)
    shuffled.set(member->first, withMembersShuffled(member->second, rng));
  return Json(std::move(shuffled));
}

}  // namespace

// The matcher guesses each member's property from the member orders it met
// before; the verdicts stay those of the values as built, whatever order
// their members stand in and whatever orders came before them.
TEST(ContractDifferential, VerdictsDoNotDependOnMemberOrders) {
  // Only our validator runs here, so the test needs no Python and covers the oursOnly cases as
  // well.
  std::vector<Case> cases = corpus();
  for (Case& c : choiceCorpus())
    cases.push_back(std::move(c));
  ASSERT_GT(cases.size(), 700u);
  // All baseline verdicts are taken before the first shuffled value is judged, so shuffled orders
  // cannot have influenced them.
  std::vector<bool> asBuilt;
  for (const Case& c : cases)
    asBuilt.push_back(oursAccepts(c));
  testkit::Rng rng(4711);
  // Later rounds meet a matcher that has already seen the shuffled orders of earlier ones, which
  // is how a verdict leaning on past orders would show.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Case shuffled = cases[i];
      shuffled.value = withMembersShuffled(cases[i].value, rng);
      ASSERT_EQ(oursAccepts(shuffled), asBuilt[i]) << cases[i].label << " round " << round;
      // The same order again, as records committed alike come one after another.
      ASSERT_EQ(oursAccepts(shuffled), asBuilt[i]) << cases[i].label << " round " << round;
    }
  }
}
