/*
 * Builds the JSON states of documents, templates and custom document types, and turns a blueprint,
 * which is the data part of a document, into a new document. Blueprints come from an existing
 * document or from built-in headings; templateState wraps one together with the placeholders found
 * in it, and instantiateBlueprint later copies it with new ids, filled-in text and cleared task
 * schedules. Input states are taken by const reference and results are returned as new values. Ids
 * come from the IdSource a caller passes, so the same code can run with random or predetermined
 * ids.
 */
#include "vardle_domain/document_templates.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"

namespace vardle::document_templates {
namespace {

bool isOneOf(std::string_view value, const auto& table) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// Produces a block with exactly one text run, even for empty text. Without a level, attrs is an
// empty object and not null.
Json textBlock(std::string id, std::string_view type, std::optional<int> level, std::string_view text) {
  JsonObject attrs;
  if (level) attrs.set("level", Json(*level));
  return Json(
      JsonObject{{"id", Json(std::move(id))},
                 {"type", Json(type)},
                 {"attrs", Json(std::move(attrs))},
                 {"runs", Json::array({Json::object(
                              {{"kind", Json("text")}, {"text", Json(text)}, {"marks", Json::object()}})})},
                 {"children", Json::array()},
                 {"extensions", Json::object()}});
}

// Location and url may be null and are stored as given; only the participant list is expected to
// be an array.
Json allDayMeeting(std::string_view date, std::string_view timeZone, Json participantIds, Json location,
                   Json url) {
  return Json(JsonObject{
      {"when", Json::object({{"kind", Json("date")}, {"date", Json(date)}, {"timeZone", Json(timeZone)}})},
      {"participantIds", std::move(participantIds)},
      {"location", std::move(location)},
      {"url", std::move(url)}});
}

// The token must not be empty: an empty one matches at every position and the loop would never
// end.
void replaceAll(std::string& text, std::string_view token, std::string_view value) {
  std::size_t at = text.find(token);
  while (at != std::string::npos) {
    text.replace(at, token.size(), value);
    // Continue after the inserted value so that a value holding its own token
    // is not expanded again.
    at = text.find(token, at + value.size());
  }
}

// Searches depth first and stops at the first hit. Object keys count as well as string values;
// numbers, booleans and null never match.
bool containsToken(const Json& value, std::string_view token) {
  switch (value.kind()) {
    case JsonKind::String:
      return value.asString().find(token) != std::string::npos;
    case JsonKind::Array:
      for (const Json& item : value.asArray()) {
        if (containsToken(item, token)) return true;
      }
      return false;
    case JsonKind::Object:
      for (const auto& [key, member] : value.asObject()) {
        if (key.find(token) != std::string::npos || containsToken(member, token)) return true;
      }
      return false;
    default:
      return false;
  }
}

using IdMap = std::unordered_map<std::string, std::string>;

// An id the map does not know comes back unchanged, so a reference to something outside the copied
// blocks survives.
Json mappedId(const Json& id, const IdMap& idMap) {
  if (!id.isString()) return id;
  auto found = idMap.find(id.asString());
  return found == idMap.end() ? id : Json(found->second);
}

// Keeps length and order, which matters because these lists define the sequence of blocks.
Json mappedIdList(const Json& ids, const IdMap& idMap) {
  JsonArray out;
  out.reserve(ids.asArray().size());
  for (const Json& id : ids.asArray())
    out.push_back(mappedId(id, idMap));
  return Json(std::move(out));
}

// Clears the schedule of a task copied from a template; returns how many
// dates, recurrences and reminders were dropped.
std::int64_t resetTask(JsonObject& task) {
  std::int64_t dropped = 0;
  // Only members that are present and not null are cleared and counted. A task with a due date, a
  // null recurrence and two reminders gives 1 + 2 = 3.
  for (const char* key : {"due", "plannedDate", "recurrence"}) {
    Json* member = task.findMutable(key);
    if (member != nullptr && !member->isNull()) {
      *member = Json();
      ++dropped;
    }
  }
  if (Json* reminders = task.findMutable("reminders");
      reminders != nullptr && reminders->isArray() && !reminders->asArray().empty()) {
    dropped += static_cast<std::int64_t>(reminders->asArray().size());
    *reminders = Json::array();
  }
  // Set whatever the task held before, and not part of the count, so a finished task starts open
  // again.
  task.set("status", Json("todo"));
  task.set("completedAt", Json());
  return dropped;
}

}  // namespace

// Both timestamps take the same stamp and deletedAt starts as null, so a new aggregate reads as
// never changed and not deleted.
Json newAggregate(std::string id, std::string_view kind, const std::string& stamp, Json data,
                  Json extensions) {
  return Json(JsonObject{{"id", Json(std::move(id))},
                         {"kind", Json(kind)},
                         {"schemaVersion", Json(1)},
                         {"createdAt", Json(stamp)},
                         {"updatedAt", Json(stamp)},
                         {"deletedAt", Json()},
                         {"data", std::move(data)},
                         {"extensions", std::move(extensions)}});
}

// Writes every member, with null or an empty array where nothing is set. Of these,
// applyDocumentDelta refuses to unset title, documentType, rootBlockIds and blocksById.
Json newDocumentData(std::string_view title, std::string_view documentType, Json rootBlockIds,
                     Json blocksById) {
  return Json(JsonObject{{"title", Json(title)},
                         {"documentType", Json(documentType)},
                         {"primaryProjectId", Json()},
                         {"projectIds", Json::array()},
                         {"topicIds", Json::array()},
                         {"tags", Json::array()},
                         {"parentDocumentId", Json()},
                         {"meeting", Json()},
                         {"relations", Json::array()},
                         {"rootBlockIds", std::move(rootBlockIds)},
                         {"blocksById", std::move(blocksById)}});
}

// The source is static, so the returned reference stays valid for as long as the program runs
// normally.
const IdSource& randomIds() {
  static const IdSource source = [] { return ids::newVaultId(); };
  return source;
}

Json documentTypeState(worker::Instant now, std::string_view baseType, std::string_view iconId,
                       std::string_view name, const std::optional<std::string>& templateId,
                       const IdSource& newId) {
  // Checked before an id is drawn. An unknown base type is an error, while an unknown icon below
  // merely falls back to "note".
  if (!isOneOf(baseType, kBaseTypes)) throw ArgumentError("Unknown base type");
  std::string id = newId();
  // The key takes the first eight characters of the id, so "3f2a91c0-..." gives "custom-3f2a91c0".
  // It must be built before the id is moved into the aggregate.
  Json data(JsonObject{{"key", Json("custom-" + id.substr(0, 8))},
                       {"name", Json(name)},
                       {"iconId", Json(isOneOf(iconId, kIconIds) ? iconId : std::string_view("note"))},
                       {"colorToken", Json()},
                       {"baseType", Json(baseType)},
                       {"templateId", templateId ? Json(*templateId) : Json()}});
  return newAggregate(std::move(id), "document_type", iso8601::writeUtc(now), std::move(data));
}

Json templateState(worker::Instant now, const Json& blueprint, std::string_view name,
                   const std::optional<std::string>& id, const IdSource& newId) {
  Json data(JsonObject{{"name", Json(name)},
                       {"baseType", blueprint["documentType"]},
                       {"blueprint", blueprint},
                       {"placeholders", usedPlaceholders(blueprint)}});
  // newId is called only when no id is given, so a caller can build the state under an id it
  // already has.
  return newAggregate(id ? *id : newId(), "template", iso8601::writeUtc(now), std::move(data));
}

// Lists each placeholder at most once, in the order of the table and not of its appearance in the
// text.
Json usedPlaceholders(const Json& blueprint) {
  JsonArray out;
  for (const Placeholder& row : templatePlaceholders) {
    if (containsToken(blueprint, row.token)) {
      out.push_back(Json::object({{"kind", Json(row.kind)}, {"token", Json(row.token)}}));
    }
  }
  return Json(std::move(out));
}

// Takes the full document state but returns only its data. Relations and the parent are cleared
// because they tie the source document to others, and copies should not inherit them.
Json blueprintFromDocument(const Json& documentState) {
  Json blueprint = documentState["data"];
  JsonObject& fields = blueprint.mutableObject();
  fields.set("relations", Json::array());
  fields.set("parentDocumentId", Json());
  return blueprint;
}

// A listed type gets a level 2 heading and an empty paragraph per entry, so "meeting" with four
// headings yields eight blocks. Any other type gets a single empty paragraph, so there is always a
// block to write in.
Json builtInBlueprint(std::string_view documentType, const IdSource& newId) {
  static const std::unordered_map<std::string_view, std::vector<std::string_view>> kHeadings = {
      {"knowledge", {"Zusammenfassung", "Details", "Quellen"}},
      {"decision", {"Kontext", "Entscheidung", "Begründung", "Verworfene Alternativen", "Folgen"}},
      {"meeting", {"Agenda", "Mitschrift", "Entscheidungen", "Aufgaben"}},
  };
  JsonArray rootIds;
  JsonObject blocks;
  auto add = [&](Json block) {
    // Copied out first, because the block is moved into the map below. The id goes into both
    // containers: rootIds holds the order, blocks the content.
    std::string id = block["id"].asString();
    rootIds.push_back(Json(id));
    blocks.set(std::move(id), std::move(block));
  };
  auto found = kHeadings.find(documentType);
  if (found == kHeadings.end()) {
    add(textBlock(newId(), "paragraph", std::nullopt, ""));
  } else {
    for (std::string_view heading : found->second) {
      add(textBlock(newId(), "heading", 2, heading));
      add(textBlock(newId(), "paragraph", std::nullopt, ""));
    }
  }
  return newDocumentData("", documentType, Json(std::move(rootIds)), Json(std::move(blocks)));
}

// Works in three passes: give every block a new id, rewrite the blocks with those ids, then
// replace the members of data that depend on them. The number of dropped schedule entries is
// returned beside the state so that the caller can report it.
InstantiatedTemplate instantiateBlueprint(const Json& blueprint, std::string_view baseType,
                                          std::string_view date, worker::Instant now,
                                          const std::optional<std::string>& projectName,
                                          std::string_view timeZone, std::string_view title,
                                          const IdSource& newId) {
  Json result = blueprint;
  JsonObject& data = result.mutableObject();
  // Held as a separate value so that oldBlocks stays valid while data is being edited.
  const Json oldBlocksValue = data.get("blocksById");
  const JsonObject& oldBlocks = oldBlocksValue.asObject();

  // All new ids must exist before the first block is rewritten, since children and targets may
  // name blocks that come later in the map.
  IdMap idMap;
  idMap.reserve(oldBlocks.size());
  for (const auto& [oldId, block] : oldBlocks)
    idMap.emplace(oldId, newId());

  const std::string germanDay = germanDate(date);
  // Relies on the table's order: day, title, project name. The views point at germanDay and the
  // arguments, which outlive the loop; without a project name its token is replaced by nothing.
  const std::pair<std::string_view, std::string_view> replacements[] = {
      {templatePlaceholders[0].token, germanDay},
      {templatePlaceholders[1].token, title},
      {templatePlaceholders[2].token, projectName ? std::string_view(*projectName) : std::string_view()},
  };

  std::int64_t dropped = 0;
  JsonObject newBlocks;
  newBlocks.reserve(oldBlocks.size());
  for (const auto& [oldId, original] : oldBlocks) {
    Json block = original;
    JsonObject& fields = block.mutableObject();
    // The map key decides the new id, even when the block's own id disagrees.
    const std::string& blockId = idMap.at(oldId);
    fields.set("id", Json(blockId));
    fields.set("children", mappedIdList(fields.get("children"), idMap));

    // Edited as a separate value and put back below once all runs are done.
    Json runs = fields.get("runs");
    for (Json& run : runs.mutableArray()) {
      if (!run.isObject()) continue;
      JsonObject& runFields = run.mutableObject();
      if (Json* text = runFields.findMutable("text"); text != nullptr && text->isString()) {
        std::string& value = text->mutableString();
        for (const auto& [token, replacement] : replacements)
          replaceAll(value, token, replacement);
      }
      // The reference itself is a new object and gets an id of its own, outside idMap. Its target
      // changes only if it names a block of the blueprint; otherwise it still points where it did.
      if (runFields.get("kind") == Json("reference")) {
        runFields.set("id", Json(newId()));
        if (Json* target = runFields.findMutable("targetId")) *target = mappedId(*target, idMap);
      }
    }
    fields.set("runs", std::move(runs));

    Json* attrs = fields.findMutable("attrs");
    if (attrs != nullptr && attrs->isObject()) {
      // Only embeds have their targetId translated; on other block types the attribute is left as
      // it is.
      const bool embed = fields.get("type") == Json("reference_embed");
      JsonObject& attrFields = attrs->mutableObject();
      if (Json* target = attrFields.findMutable("targetId"); embed && target != nullptr) {
        *target = mappedId(*target, idMap);
      }
      if (Json* task = attrFields.findMutable("task"); task != nullptr && task->isObject()) {
        dropped += resetTask(task->mutableObject());
      }
    }
    newBlocks.set(blockId, std::move(block));
  }
  data.set("blocksById", Json(std::move(newBlocks)));
  // The same map as for the blocks, so each root id that named a copied block names its copy, in
  // the old order.
  data.set("rootBlockIds", mappedIdList(data.get("rootBlockIds"), idMap));
  data.set("title", Json(title));

  const Json meeting = data.get("meeting");
  // A blueprint that carries meeting details keeps them even if the base type is something else.
  if (baseType == "meeting" || !meeting.isNull()) {
    // A meeting template keeps its people, place and address but always starts
    // as an all-day meeting on the creation date.
    const Json none;
    // A missing or null list becomes an empty array, and without a meeting object location and url
    // become null.
    const Json& participants = meeting.isObject() ? meeting["participantIds"] : none;
    data.set("meeting", allDayMeeting(date, timeZone, participants.isNull() ? Json::array() : participants,
                                      meeting.isObject() ? meeting["location"] : none,
                                      meeting.isObject() ? meeting["url"] : none));
  }

  // Moving result ends the use of data, which refers into it, so this has to come last.
  Json state = newAggregate(newId(), "document", iso8601::writeUtc(now), std::move(result));
  return InstantiatedTemplate{std::move(state), dropped};
}

Json withDocumentType(const Json& documentState, std::string_view documentType, std::string_view baseType,
                      std::string_view date, std::string_view timeZone) {
  Json data = documentState["data"];
  JsonObject& fields = data.mutableObject();
  fields.set("documentType", Json(documentType));
  // Meeting details already present are kept, and switching to another type does not remove them,
  // so changing back loses nothing.
  if (baseType == "meeting" && fields.get("meeting").isNull()) {
    fields.set("meeting", allDayMeeting(date, timeZone, Json::array(), Json(), Json()));
  }
  Json state = documentState;
  // Only data is replaced; id, createdAt and updatedAt stay as they were.
  state.mutableObject().set("data", std::move(data));
  return state;
}

// A base type stands for itself and is looked up before the custom types, so a custom entry cannot
// redefine it. Anything unknown or not a string counts as "note".
std::string baseDocumentTypeOf(const Json& documentType, const CustomBaseTypes& customBaseTypes) {
  if (!documentType.isString()) return "note";
  const std::string& key = documentType.asString();
  if (isOneOf(key, kBaseTypes)) return key;
  auto found = customBaseTypes.find(key);
  return found == customBaseTypes.end() ? "note" : found->second;
}

// Turns "2024-03-05" into "05.03.2024" by swapping the parts around the two hyphens. Text without
// exactly two hyphens, such as "2024-03", comes back unchanged; whether the parts are digits is
// not checked.
std::string germanDate(std::string_view isoDate) {
  const std::size_t first = isoDate.find('-');
  if (first == std::string_view::npos) return std::string(isoDate);
  const std::size_t second = isoDate.find('-', first + 1);
  if (second == std::string_view::npos || isoDate.find('-', second + 1) != std::string_view::npos) {
    return std::string(isoDate);
  }
  std::string out(isoDate.substr(second + 1));
  out.append(".")
      .append(isoDate.substr(first + 1, second - first - 1))
      .append(".")
      .append(isoDate.substr(0, first));
  return out;
}

}  // namespace vardle::document_templates
