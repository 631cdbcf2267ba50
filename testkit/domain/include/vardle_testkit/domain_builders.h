#pragma once

// Builders of domain values for tests: numbered ids, id lists, text runs,
// blocks and block maps, aggregate envelopes, and copies of JSON values with
// one member set or removed. Every builder returns a fresh value that shares
// nothing the caller could change afterwards. Header-only; needs the domain
// package only.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/document_templates.h"
#include "vardle_domain/json.h"

namespace vardle::testkit {

// --- Ids -------------------------------------------------------------------------

// A lower-case UUID numbered `n` (00000000-0000-4000-8000-<n, 12 digits>), so
// that results stay valid vault data.
inline std::string numberedId(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A source of numbered ids: numberedId(first), numberedId(first + 1), ... in
// the order drawn.
inline std::function<std::string()> countingIds(int first = 900) {
  auto next = std::make_shared<int>(first);
  return [next] { return numberedId((*next)++); };
}

// A JSON array of the strings, in order.
inline Json idArray(const std::vector<std::string>& ids) {
  JsonArray array;
  array.reserve(ids.size());
  for (const std::string& id : ids)
    array.emplace_back(id);
  return Json(std::move(array));
}

// The strings of a JSON array of strings, in order.
inline std::vector<std::string> stringsOf(const Json& array) {
  std::vector<std::string> strings;
  for (const Json& item : array.asArray())
    strings.push_back(item.asString());
  return strings;
}

// --- Runs and blocks -----------------------------------------------------------------

inline Json textRun(std::string_view text, Json marks = Json::object()) {
  return Json::object({{"kind", "text"}, {"text", text}, {"marks", std::move(marks)}});
}

// The members of a reference run; the label mode follows the label unless
// given.
struct ReferenceFields {
  std::string id;
  std::string targetId;
  std::string targetKind = "block";
  Json label = nullptr;
  std::string fallbackLabel = "Ziel";
  std::string labelMode = "";  // empty: "custom" with a label, else "automatic"
  Json marks = Json::object();
};

inline Json referenceRun(const ReferenceFields& fields) {
  const std::string mode =
      !fields.labelMode.empty() ? fields.labelMode : (fields.label.isNull() ? "automatic" : "custom");
  return Json::object({{"kind", "reference"},
                       {"id", fields.id},
                       {"targetId", fields.targetId},
                       {"targetKind", fields.targetKind},
                       {"vaultId", nullptr},
                       {"labelMode", mode},
                       {"label", fields.label},
                       {"fallbackLabel", fields.fallbackLabel},
                       {"marks", fields.marks}});
}

// A block of `type` with the given attributes, runs and children.
inline Json blockWithRuns(const std::string& id, std::string_view type, Json attrs, Json runs,
                          const std::vector<std::string>& children = {}) {
  return Json::object({{"id", id},
                       {"type", type},
                       {"attrs", std::move(attrs)},
                       {"runs", std::move(runs)},
                       {"children", idArray(children)},
                       {"extensions", Json::object()}});
}

// A paragraph holding one unmarked text run.
inline Json paragraphBlock(const std::string& id, std::string_view text,
                           const std::vector<std::string>& children = {}) {
  return blockWithRuns(id, "paragraph", Json::object(), Json::array({textRun(text)}), children);
}

// The members of a task block's `task` attribute; null members by default.
struct TaskFields {
  std::string status = "todo";
  std::string priority = "none";
  Json plannedDate = nullptr;
  Json due = nullptr;
  Json assigneeIds = Json::array();
  Json completedAt = nullptr;
  Json reminders = Json::array();
  Json recurrence = nullptr;
};

// A task's recurrence rule: occurrence `occurrence` of a series from
// `anchorDate` (anchor index 0), every `interval` days, weeks or months.
inline Json recurrenceRule(const std::string& seriesId, const std::string& anchorDate,
                           std::int64_t occurrence = 0, std::string_view frequency = "daily",
                           bool enabled = true, std::string_view zone = "Europe/Berlin",
                           std::int64_t interval = 1) {
  return Json::object({{"seriesId", seriesId},
                       {"occurrenceIndex", occurrence},
                       {"anchorIndex", 0},
                       {"anchorDate", anchorDate},
                       {"frequency", frequency},
                       {"interval", interval},
                       {"timeZone", zone},
                       {"enabled", enabled}});
}

// The `attrs` of a task block.
inline Json taskAttrs(const TaskFields& fields) {
  return Json::object({{"task", Json::object({{"status", fields.status},
                                              {"priority", fields.priority},
                                              {"plannedDate", fields.plannedDate},
                                              {"due", fields.due},
                                              {"assigneeIds", fields.assigneeIds},
                                              {"completedAt", fields.completedAt},
                                              {"reminders", fields.reminders},
                                              {"recurrence", fields.recurrence}})}});
}

// The `blocksById` map of the blocks, keyed by their ids in the order given.
inline Json blockMap(const std::vector<Json>& blocks) {
  JsonObject map;
  for (const Json& block : blocks)
    map.set(block["id"].asString(), block);
  return Json(std::move(map));
}

// --- Aggregates -------------------------------------------------------------------------

struct EnvelopeTimes {
  std::string createdAt = "2026-01-01T00:00:00.000Z";
  std::string updatedAt = "2026-01-02T00:00:00.000Z";
};

// An aggregate of `kind` with schema version 1, not deleted.
inline Json aggregateEnvelope(const std::string& id, std::string_view kind, Json data,
                              Json extensions = Json::object(), const EnvelopeTimes& times = {}) {
  Json state =
      document_templates::newAggregate(id, kind, times.createdAt, std::move(data), std::move(extensions));
  state.mutableObject().set("updatedAt", times.updatedAt);
  return state;
}

// A person named `name` with no role, team, e-mail or description note.
inline Json personAggregate(const std::string& id, const std::string& name) {
  return aggregateEnvelope(id, "person",
                           Json::object({{"name", name},
                                         {"role", nullptr},
                                         {"team", nullptr},
                                         {"email", nullptr},
                                         {"descriptionDocumentId", nullptr},
                                         {"archived", false}}));
}

// The `data` of a note titled "Notiz": unfiled, untagged, no meeting and no
// relations, with the given roots and `blocksById` map.
inline Json noteData(Json rootBlockIds, Json blocksById) {
  return Json::object({{"title", "Notiz"},
                       {"documentType", "note"},
                       {"primaryProjectId", nullptr},
                       {"projectIds", Json::array()},
                       {"topicIds", Json::array()},
                       {"tags", Json::array()},
                       {"parentDocumentId", nullptr},
                       {"meeting", nullptr},
                       {"relations", Json::array()},
                       {"rootBlockIds", std::move(rootBlockIds)},
                       {"blocksById", std::move(blocksById)}});
}

// --- JSON member edits --------------------------------------------------------------

// `object` with the member `key` set to `member` (added at the end when new).
inline Json withMember(Json object, std::string_view key, Json member) {
  object.mutableObject().set(key, std::move(member));
  return object;
}

// `object` without the member `key`.
inline Json withoutMember(Json object, std::string_view key) {
  object.mutableObject().erase(key);
  return object;
}

// `value` with the member at `path` set: every step but the last names an
// existing object; nothing on the way is created.
inline Json withMemberAt(Json value, const std::vector<std::string>& path, Json member) {
  if (path.size() == 1) return withMember(std::move(value), path.front(), std::move(member));
  const std::vector<std::string> rest(path.begin() + 1, path.end());
  Json inner = value[path.front()];
  return withMember(std::move(value), path.front(), withMemberAt(std::move(inner), rest, std::move(member)));
}

// `value` without the member at `path`; every step but the last names an
// existing object.
inline Json withoutMemberAt(Json value, const std::vector<std::string>& path) {
  if (path.size() == 1) return withoutMember(std::move(value), path.front());
  const std::vector<std::string> rest(path.begin() + 1, path.end());
  Json inner = value[path.front()];
  return withMember(std::move(value), path.front(), withoutMemberAt(std::move(inner), rest));
}

// An aggregate with the member `key` of its `data` set.
inline Json withDataMember(Json state, std::string_view key, Json member) {
  return withMemberAt(std::move(state), {"data", std::string(key)}, std::move(member));
}

}  // namespace vardle::testkit
