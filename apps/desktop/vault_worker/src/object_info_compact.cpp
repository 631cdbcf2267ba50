// The compact list form of object facts and its checked decoder.

#include "desktop_vault_worker/object_info.h"
#include "vardle_domain/errors.h"

namespace qavro::vault_worker {

namespace {

using vardle::JsonArray;

// Positions in the stored list, used by both the encoder and the decoder, so reordering them
// changes the meaning of lists already written. kSlotCount has to stay last: it is the size the
// encoder starts with and the longest list the decoder accepts.
enum Slot : std::size_t {
  kRevisionKey,
  kSummary,
  kFlags,
  kContainers,
  kTasks,
  kMeeting,
  kTermSource,
  kNames,
  kTaskInbox,
  kTimeZone,
  kDocumentTypeKey,
  kDocumentType,
  kGraphLinks,
  kSlotCount,
};

// Bits of the flags slot: archived alone gives 1, deleted alone 2 and both 3. Neither gives 0,
// which can be trimmed from the end of the list.
constexpr std::int64_t kArchivedFlag = 1;
constexpr std::int64_t kDeletedFlag = 2;

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

Json stringList(const std::vector<std::string>& items) {
  JsonArray list;
  list.reserve(items.size());
  for (const auto& item : items)
    list.emplace_back(item);
  return Json(std::move(list));
}

// Slot 7 is left out exactly when the summary gives kind, name and title.
bool namesFollowFromSummary(const ObjectInfo& info) {
  // With neither a summary nor a names slot the decoder leaves all three unset, so that is the one
  // case that may be left out here.
  if (!info.summary) return !info.kind && !info.name && !info.title;
  if (info.kind != info.summary->kind) return false;
  // inspectHead sets no name or title on a deleted object, whatever its summary says, and the
  // decoder restores it the same way. Comparing with the summary here would store the slot
  // needlessly.
  if (info.deleted) return !info.name && !info.title;
  return info.name == info.summary->name && info.title == info.summary->title;
}

bool isEmptySlot(const Json& value) {
  return value.isNull() || value == Json(0) || (value.isArray() && value.size() == 0);
}

[[noreturn]] void invalid() { throw vardle::FormatError(kInvalidObjectFacts); }

// True when nothing in `value` is nested deeper than `limit` levels.
bool withinDepth(const Json& value, std::size_t limit) {
  // With limit 1, [1] passes and [[1]] fails, because the inner list is reached with limit 0.
  // Stopping there also bounds the recursion itself.
  if (value.isArray()) {
    if (limit == 0) return false;
    for (const Json& item : value.asArray())
      if (!withinDepth(item, limit - 1)) return false;
  } else if (value.isObject()) {
    if (limit == 0) return false;
    for (const auto& [key, item] : value.asObject())
      if (!withinDepth(item, limit - 1)) return false;
  }
  return true;
}

// Typed reads of checked slots.
struct Reader {
  // Borrowed from the compact value, which must outlive the reader.
  const JsonArray& slots;

  // A slot trimmed from the end reads as null, so the callers need not know how long the stored
  // list is.
  const Json& at(std::size_t index) const { return index < slots.size() ? slots[index] : Json::null(); }
  std::optional<std::string> optionalString(const Json& value) const {
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) invalid();
    return value.asString();
  }
  std::string string(const Json& value) const {
    if (!value.isString()) invalid();
    return value.asString();
  }
  const JsonArray& list(const Json& value, std::size_t minimumSize = 0) const {
    if (!value.isArray() || value.size() < minimumSize) invalid();
    return value.asArray();
  }
  const Json& map(const Json& value) const {
    if (!value.isObject()) invalid();
    return value;
  }
};

}  // namespace

Json trimmedCompact(Json compact) {
  JsonArray& slots = compact.mutableArray();
  // Just the tail is cut, because an empty slot in the middle still holds the position of those
  // after it. Slot 0 stays in any case: ["k", null, 0, null] becomes ["k"].
  while (slots.size() > 1 && isEmptySlot(slots.back()))
    slots.pop_back();
  return compact;
}

Json ObjectInfo::toCompact(std::string_view objectId) const {
  JsonArray slots(kSlotCount);
  slots[kRevisionKey] = Json(revisionKey);
  if (summary) slots[kSummary] = summary->toCompact();
  slots[kFlags] = Json((archived ? kArchivedFlag : 0) | (deleted ? kDeletedFlag : 0));
  if (!containers.empty()) slots[kContainers] = stringList(containers);
  slots[kTasks] = vardle::task_projection::encodeDocumentTasks(objectId, tasks);
  if (meeting) {
    JsonArray entry{meeting->documentType, meeting->participantIds};
    // The document id is stored when it differs from the object's own. For a list of two entries
    // the decoder fills in the objectId it was given, so both sides must be called with the same
    // id.
    if (meeting->documentId != objectId) entry.emplace_back(meeting->documentId);
    slots[kMeeting] = Json(std::move(entry));
  }
  if (termSource)
    slots[kTermSource] = Json::array({Json(termSource->termId), Json(termSource->label), termSource->scope,
                                      termSource->state, termSource->aliases});
  // Three nulls still make a list of three, which is not trimmed as empty. Names that are truly
  // unset therefore stay distinct from names to be taken from the summary.
  if (!namesFollowFromSummary(*this))
    slots[kNames] = Json::array({optionalText(name), optionalText(title), optionalText(kind)});
  slots[kTaskInbox] = optionalText(taskInboxDocumentId);
  slots[kTimeZone] = optionalText(timeZone);
  slots[kDocumentTypeKey] = optionalText(documentTypeKey);
  if (documentType)
    slots[kDocumentType] =
        Json::array({Json(documentType->id), Json(documentType->name), Json(documentType->iconId),
                     Json(documentType->baseType), optionalText(documentType->templateId)});
  if (graphLinks) {
    JsonArray links;
    for (const auto& link : *graphLinks)
      links.push_back(optionalText(link));
    slots[kGraphLinks] = Json(std::move(links));
  }
  return trimmedCompact(Json(std::move(slots)));
}

// Throws FormatError when a slot has the wrong type or too few entries; the revision key is the
// one slot that must be present. `table` is handed on to the task decoder, so a caller that
// decodes many objects can pass the same table each time.
ObjectInfo objectInfoFromCompact(std::string_view objectId, const Json& compact,
                                 vardle::task_projection::SharingTable& table) {
  if (!compact.isArray() || compact.size() == 0 || compact.size() > kSlotCount) invalid();
  // Runs before any slot is read, so the decoders called below get no value nested deeper than the
  // limit.
  if (!withinDepth(compact, kCompactDepthLimit)) invalid();
  const Reader read{compact.asArray()};
  ObjectInfo info;
  info.revisionKey = read.string(read.at(kRevisionKey));
  if (const Json& summary = read.at(kSummary); !summary.isNull()) {
    read.list(summary, 1);
    info.summary = vardle::ObjectSummary::fromCompact(summary);
  }
  const Json& flags = read.at(kFlags);
  if (!flags.isNull() && !flags.isInt()) invalid();
  // A missing flags slot counts as 0, and bits other than the two known ones are ignored.
  const std::int64_t bits = flags.isInt() ? flags.asInt() : 0;
  info.archived = (bits & kArchivedFlag) != 0;
  info.deleted = (bits & kDeletedFlag) != 0;

  // Needs the summary and the deleted flag, which are read above. The null case mirrors
  // namesFollowFromSummary, and the two must change together.
  if (const Json& names = read.at(kNames); names.isNull()) {
    if (info.summary) {
      info.kind = info.summary->kind;
      if (!info.deleted) {
        info.name = info.summary->name;
        info.title = info.summary->title;
      }
    }
  } else {
    const JsonArray& list = read.list(names, 3);
    info.name = read.optionalString(list[0]);
    info.title = read.optionalString(list[1]);
    info.kind = read.optionalString(list[2]);
  }

  if (const Json& containers = read.at(kContainers); !containers.isNull())
    for (const Json& id : read.list(containers))
      info.containers.push_back(read.string(id));
  if (const Json& tasks = read.at(kTasks); !tasks.isNull())
    info.tasks = vardle::task_projection::decodeDocumentTasks(objectId, tasks, table);

  if (const Json& meeting = read.at(kMeeting); !meeting.isNull()) {
    const JsonArray& list = read.list(meeting, 2);
    // inspectDocument creates a meeting just for a type that is not null, so a null here cannot
    // come from the encoder's normal input.
    if (list[0].isNull()) invalid();
    read.list(list[1]);
    info.meeting =
        MeetingInfo{list[0], list[1], list.size() > 2 ? read.string(list[2]) : std::string(objectId)};
  }
  if (const Json& term = read.at(kTermSource); !term.isNull()) {
    // Stored as id, label, scope, state, aliases, while the struct below takes aliases, label,
    // scope, state, id. Each alias has to be a map; one of another type rejects the whole object.
    const JsonArray& list = read.list(term, 5);
    for (const Json& alias : read.list(list[4]))
      read.map(alias);
    info.termSource =
        TermSourceFact{std::make_shared<const typing::TermTriggerSource>(typing::TermTriggerSource{
            list[4], read.string(list[1]), read.map(list[2]), read.map(list[3]), read.string(list[0])})};
  }
  info.taskInboxDocumentId = read.optionalString(read.at(kTaskInbox));
  info.timeZone = read.optionalString(read.at(kTimeZone));
  info.documentTypeKey = read.optionalString(read.at(kDocumentTypeKey));
  if (const Json& type = read.at(kDocumentType); !type.isNull()) {
    const JsonArray& list = read.list(type, 5);
    // The stored order is id, name, icon, base type, template; the struct wants base type, icon,
    // id, name, template, hence the indexes 3, 2, 0, 1, 4.
    info.documentType = DocumentTypeInfo{read.string(list[3]), read.string(list[2]), read.string(list[0]),
                                         read.string(list[1]), read.optionalString(list[4])};
  }
  if (const Json& links = read.at(kGraphLinks); !links.isNull()) {
    std::vector<std::optional<std::string>> list;
    for (const Json& link : read.list(links))
      list.push_back(read.optionalString(link));
    info.graphLinks = std::move(list);
  }
  return info;
}

}  // namespace qavro::vault_worker
