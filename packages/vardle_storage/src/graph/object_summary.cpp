/*
 * Reduces an object's full state to the fields that lists and the owner index need. One summary is
 * built from a state and can be written as a named JSON object or as a positional array, which is
 * also read back. The array leaves out trailing defaults, so writer and reader must agree on every
 * slot's position and on what a missing slot means. A second, smaller summary holds a topic's
 * parent or the hashes of a document's block ids. Repeated words go through a table kept per
 * thread.
 */
#include "vardle_storage/graph/object_summary.h"

#include <cstddef>
#include <functional>
#include <unordered_set>

#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/entity_structure.h"

namespace vardle {

namespace {

// Together with the transparent equality of the table, this lets a lookup take a string_view
// without building a string first. Hashing through string_view gives stored strings and looked-up
// views the same hash for the same text.
struct WordHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

// Kinds, document types, colour tokens and icon ids repeat across thousands
// of summaries; one table per thread needs no lock.
thread_local std::unordered_set<std::string, WordHash, std::equal_to<>> words;

std::optional<std::string> word(const Json& value) {
  if (value.isNull()) return std::nullopt;
  return internedWord(value.asString());
}

// Stricter than lenientString: only null gives no value, and any other non-string goes to asString
// as a type failure.
std::optional<std::string> stringOrNull(const Json& value) {
  if (value.isNull()) return std::nullopt;
  return value.asString();
}

// The member as a string when it is one; other values are skipped.
std::optional<std::string> lenientString(const Json& value) {
  if (!value.isString()) return std::nullopt;
  return value.asString();
}

// Null reads as an empty list; every element must be a string.
std::vector<std::string> strings(const Json& value) {
  std::vector<std::string> out;
  if (value.isNull()) return out;
  const JsonArray& items = value.asArray();
  out.reserve(items.size());
  for (const Json& item : items)
    out.push_back(item.asString());
  return out;
}

Json stringsJson(const std::vector<std::string>& items) {
  JsonArray out;
  out.reserve(items.size());
  for (const std::string& item : items)
    out.emplace_back(item);
  return Json(std::move(out));
}

// Writes an empty list as null, which trimTrailingDefaults can drop and strings() reads back as an
// empty list.
Json stringsOrNullJson(const std::vector<std::string>& items) {
  return items.empty() ? Json() : stringsJson(items);
}

Json optionalJson(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json flag(bool value) { return Json(value ? 1 : 0); }

// Accepts 1 and 1.0, so a flag still reads as set when its number arrives as a double. Null, which
// a trimmed slot yields, reads as false.
bool isOne(const Json& value) {
  return (value.isInt() && value.asInt() == 1) || (value.isDouble() && value.asDouble() == 1.0);
}

// meeting.when of document data: null when either is null; a meeting or a
// `when` that is neither null nor an object is a type failure.
const Json& meetingWhen(const Json& data) {
  const Json& meeting = data["meeting"];
  if (meeting.isNull()) return Json::null();
  const Json& when = meeting.asObject().get("when");
  // Called only for its type check; the result is not needed.
  if (!when.isNull()) when.asObject();
  return when;
}

// The day a list shows for a document: the meeting's day, else the UTC day
// of the last update; null when the candidate is not a long enough text.
std::optional<std::string> shownDate(const Json& state, const Json& when) {
  const Json* candidate = &state["updatedAt"];
  if (!when.isNull()) {
    candidate = &when["date"];
    // Only a null `date` falls back to `startsAt`; a `date` of another type yields no day at all.
    if (candidate->isNull()) candidate = &when["startsAt"];
  }
  if (!candidate->isString()) return std::nullopt;
  const std::string& text = candidate->asString();
  if (utf16::length(text) < 10) return std::nullopt;
  // The first ten UTF-16 units are the day part of an ISO timestamp: "2024-05-17T09:30:00Z" gives
  // "2024-05-17".
  return utf16::substring(text, 0, 10);
}

bool isEntity(const Json& kind, const Json& data) {
  return data.isObject() && kind.isString() && (kind.asString() == "project" || kind.asString() == "topic");
}

void summarizeDocument(ObjectSummary& summary, const Json& state, const Json& data) {
  summary.title = stringOrNull(data["title"]);
  summary.tags = strings(data["tags"]);
  summary.parent = lenientString(data["parentDocumentId"]);

  const Json& primary = data["primaryProjectId"];
  const JsonArray& projectIds = data["projectIds"].asArray();
  const Json& topicIds = data["topicIds"];
  // A null `topicIds` does not count as empty here, so such a document is not marked unfiled
  // although its topics read as an empty list.
  summary.unfiled =
      primary.isNull() && projectIds.empty() && topicIds.isArray() && topicIds.asArray().empty();

  const Json& relations = data["relations"];
  if (!relations.isNull()) {
    for (const Json& entry : relations.asArray()) {
      // A relation that is not an object, or lacks a string kind or target, is skipped without
      // failing the whole summary.
      if (!entry.isObject()) continue;
      const Json& kind = entry["kind"];
      const Json& target = entry["targetId"];
      if (kind.isString() && target.isString())
        summary.relations.emplace_back(kind.asString(), target.asString());
    }
  }

  // The primary project wins, and the first listed project stands in when there is none. With
  // neither, the field stays unset.
  if (!primary.isNull()) {
    summary.project = primary.asString();
  } else if (!projectIds.empty()) {
    summary.project = projectIds.front().asString();
  }

  // Primary project first, each id once at its first place.
  std::unordered_set<std::string_view> seen;
  // The set views strings inside `data`, not those in `summary.projects`, whose storage may move
  // as the vector grows. For example, primary "b" with the list a, b, a gives b, a.
  if (primary.isString()) {
    summary.projects.push_back(primary.asString());
    seen.insert(primary.asString());
  }
  for (const Json& id : projectIds) {
    const std::string& text = id.asString();
    if (seen.insert(text).second) summary.projects.push_back(text);
  }

  summary.type = word(data["documentType"]);
  summary.when = meetingWhen(data);
  // Needs `summary.when` from the step before, since the meeting's day takes precedence over the
  // update time.
  summary.date = shownDate(state, summary.when);
  summary.updated = stringOrNull(state["updatedAt"]);
  summary.topics = strings(topicIds);
}

void summarizeEntity(ObjectSummary& summary, const Json& state, const Json& data) {
  summary.parentEntity = entity_structure::entityParentOf(state);
  summary.pinned = entity_structure::entityPinnedOf(state);
  std::string status = entity_structure::entityStatusOf(state);
  // "active" is left unset, so a missing status on an entity stands for active and takes no room
  // in the compact form.
  if (status != "active") summary.status = std::move(status);
  summary.due = entity_structure::entityPlanOf(state).due;
  const Json& color = data["colorToken"];
  if (color.isString()) summary.color = internedWord(color.asString());
  const Json& icon = data["iconId"];
  if (icon.isString()) summary.icon = internedWord(icon.asString());
}

// Drops trailing null, integer 0 and empty-list slots; slot 0 always stays.
void trimTrailingDefaults(JsonArray& slots) {
  while (slots.size() > 1) {
    const Json& last = slots.back();
    const bool isDefault =
        last.isNull() || (last.isInt() && last.asInt() == 0) || (last.isArray() && last.asArray().empty());
    if (!isDefault) break;
    slots.pop_back();
  }
}

// One FNV-1a step on a 64-bit state, taking a whole UTF-16 unit where the usual form takes a byte.
// The multiplication wraps modulo 2^64, which unsigned arithmetic defines.
void hashUnit(std::uint64_t& hash, std::uint32_t unit) {
  hash ^= unit;
  hash *= 0x100000001b3ULL;
}

}  // namespace

// The reference stays valid while other words are added, since rehashing an unordered_set does not
// move its elements, and nothing here erases any. It ends with the calling thread, whose table
// holds the word.
const std::string& internedWord(std::string_view text) {
  auto found = words.find(text);
  if (found == words.end()) found = words.emplace(text).first;
  return *found;
}

// The kind must be a string, or this fails before anything else is read. When `data` is not an
// object, only kind and deletion are filled in. A deleted object is still summarized in full.
ObjectSummary ObjectSummary::of(const Json& state) {
  ObjectSummary summary;
  const Json& kind = state["kind"];
  summary.kind = internedWord(kind.asString());
  summary.deleted = !state["deletedAt"].isNull();
  const Json& data = state["data"];
  if (data.isObject()) summary.name = lenientString(data["name"]);
  if (data.isObject() && kind.asString() == "document") summarizeDocument(summary, state, data);
  if (isEntity(kind, data)) summarizeEntity(summary, state, data);
  return summary;
}

// Unlike the compact form, this writes every member, with unset texts as null and empty lists as
// lists.
Json ObjectSummary::toJson() const {
  JsonArray relationPairs;
  relationPairs.reserve(relations.size());
  for (const auto& [relationKind, target] : relations)
    relationPairs.push_back(Json::array({relationKind, target}));
  JsonObject out;
  out.reserve(21);
  out.set("kind", kind);
  out.set("deleted", deleted);
  out.set("title", optionalJson(title));
  out.set("tags", stringsJson(tags));
  out.set("name", optionalJson(name));
  out.set("parent", optionalJson(parent));
  out.set("unfiled", unfiled);
  out.set("relations", Json(std::move(relationPairs)));
  out.set("project", optionalJson(project));
  out.set("date", optionalJson(date));
  out.set("projects", stringsJson(projects));
  out.set("type", optionalJson(type));
  out.set("when", when);
  out.set("updated", optionalJson(updated));
  out.set("parentEntity", optionalJson(parentEntity));
  out.set("topics", stringsJson(topics));
  out.set("pinned", pinned);
  out.set("status", optionalJson(status));
  out.set("due", optionalJson(due));
  out.set("color", optionalJson(color));
  out.set("icon", optionalJson(icon));
  return Json(std::move(out));
}

Json ObjectSummary::toCompact() const {
  Json flatRelations;
  if (!relations.empty()) {
    // Pairs are laid out flat as kind, target, kind, target, so two relations take four elements
    // in one array.
    JsonArray flat;
    flat.reserve(relations.size() * 2);
    for (const auto& [relationKind, target] : relations) {
      flat.emplace_back(relationKind);
      flat.emplace_back(target);
    }
    flatRelations = Json(std::move(flat));
  }
  // The order here is the format: fromCompact reads each field by its index. A slot inserted in
  // the middle would shift the meaning of arrays already written.
  JsonArray slots{
      Json(kind),
      flag(deleted),
      optionalJson(title),
      optionalJson(updated),
      optionalJson(date),
      optionalJson(project),
      stringsOrNullJson(projects),
      optionalJson(type),
      optionalJson(name),
      stringsOrNullJson(tags),
      optionalJson(parent),
      flag(unfiled),
      std::move(flatRelations),
      when,
      optionalJson(parentEntity),
      stringsOrNullJson(topics),
      flag(pinned),
      optionalJson(status),
      optionalJson(due),
      optionalJson(color),
      optionalJson(icon),
  };
  trimTrailingDefaults(slots);
  return Json(std::move(slots));
}

// Reverses toCompact. Slot 0 is read without a null check because every summary has a kind, while
// the others accept null as their default.
ObjectSummary ObjectSummary::fromCompact(const Json& compact) {
  const JsonArray& slots = compact.asArray();
  auto slot = [&slots](std::size_t index) -> const Json& {
    // Slots trimmed from the end read as null, which turns into false, no value or an empty list
    // below.
    return index < slots.size() ? slots[index] : Json::null();
  };
  ObjectSummary summary;
  summary.kind = internedWord(slot(0).asString());
  summary.deleted = isOne(slot(1));
  summary.title = stringOrNull(slot(2));
  summary.updated = stringOrNull(slot(3));
  summary.date = stringOrNull(slot(4));
  summary.project = stringOrNull(slot(5));
  summary.projects = strings(slot(6));
  summary.type = word(slot(7));
  summary.name = stringOrNull(slot(8));
  summary.tags = strings(slot(9));
  summary.parent = stringOrNull(slot(10));
  summary.unfiled = isOne(slot(11));
  if (const Json& flat = slot(12); !flat.isNull()) {
    const JsonArray& items = flat.asArray();
    // An odd last element has no partner and is ignored.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
      summary.relations.emplace_back(items[i].asString(), items[i + 1].asString());
  }
  if (const Json& when = slot(13); !when.isNull()) {
    // Rejects a `when` that is not an object before it is stored.
    when.asObject();
    summary.when = when;
  }
  summary.parentEntity = stringOrNull(slot(14));
  summary.topics = strings(slot(15));
  summary.pinned = isOne(slot(16));
  summary.status = stringOrNull(slot(17));
  summary.due = stringOrNull(slot(18));
  summary.color = word(slot(19));
  summary.icon = word(slot(20));
  return summary;
}

// A deleted object owns nothing, so it gives the empty summary before its data is looked at. A
// live one must have object data whatever its kind.
OwnerSummary OwnerSummary::of(const Json& state) {
  if (!state["deletedAt"].isNull()) return {};
  const Json& data = state["data"];
  data.asObject();
  const Json& kind = state["kind"];
  if (!kind.isString()) return {};
  if (kind.asString() == "topic") {
    return OwnerSummary{std::nullopt, true, stringOrNull(data["parentTopicId"])};
  }
  if (kind.asString() == "document") {
    const JsonObject& blocks = data["blocksById"].asObject();
    // A document without blocks yields an empty list rather than none, so the owner index still
    // records a contribution for it.
    std::vector<std::int64_t> hashes;
    hashes.reserve(blocks.size());
    for (const auto& [blockId, block] : blocks)
      hashes.push_back(ownerIdHash(blockId));
    return OwnerSummary{std::move(hashes), false, std::nullopt};
  }
  return {};
}

// Hashes the id as UTF-16 units decoded from its UTF-8 bytes. Block hashes end up in the owner
// index's cache file, so a change to this function would no longer match files already saved.
std::int64_t ownerIdHash(std::string_view id) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(id.data());
  const std::size_t size = id.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    auto continuation = [&](std::size_t offset) -> std::uint32_t {
      // Bytes past the end count as zero, so a sequence cut off at the end of the id is never read
      // out of bounds. The index may then step past `size`, which also ends the loop.
      return i + offset < size ? (bytes[i + offset] & 0x3Fu) : 0u;
    };
    if (lead < 0x80) {
      hashUnit(hash, lead);
      i += 1;
    } else if (lead >= 0xF0) {
      // Above U+FFFF: a surrogate pair.
      const std::uint32_t codePoint =
          ((lead & 0x07u) << 18) | (continuation(1) << 12) | (continuation(2) << 6) | continuation(3);
      // For U+1F600 the offset is 0xF600, which gives the units 0xD83D and 0xDE00.
      const std::uint32_t offset = codePoint - 0x10000u;
      hashUnit(hash, 0xD800u + (offset >> 10));
      hashUnit(hash, 0xDC00u + (offset & 0x3FFu));
      i += 4;
    } else if (lead >= 0xE0) {
      // Includes lone surrogates, which strings keep in this three-byte form.
      hashUnit(hash, ((lead & 0x0Fu) << 12) | (continuation(1) << 6) | continuation(2));
      i += 3;
    } else {
      // Takes every remaining lead byte, a stray continuation byte included, as a two-byte
      // sequence; C3 A9 gives 0xE9.
      hashUnit(hash, ((lead & 0x1Fu) << 6) | continuation(1));
      i += 2;
    }
  }
  // Keeps the low 60 bits, so the signed result is never negative.
  return static_cast<std::int64_t>(hash & 0x0fffffffffffffffULL);
}

}  // namespace vardle
