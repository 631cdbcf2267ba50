/*
 * Plans the merge of one person into another, and its undo, as lists of writes that the caller
 * commits. A merge moves the references in settings, meetings and tasks from the source to the
 * target, tombstones the source and adds a redirect that records each changed list before and
 * after. The undo reads that record, puts back the lists nobody has changed since and counts the
 * others as skipped. Writes to existing objects expect the single head they were planned from, so
 * objects with several heads are not changed.
 */
#include "vardle_storage/people/person_merge.h"

#include <algorithm>
#include <optional>

#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/history/document_history.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::person_merge {
namespace {

using document_history::tombstoneState;
using merges::withMembers;

// Takes the result of a lookup directly: a null pointer or a value that is no string simply does
// not match.
bool isText(const Json* value, std::string_view text) {
  return value != nullptr && value->isString() && value->asString() == text;
}

// The state and revision of an object's only head, or nothing when it has
// none or several.
struct SingleHead {
  Json state;
  std::string revisionHash;
};

std::optional<SingleHead> singleHead(const VaultGraph& graph, std::string_view objectId) {
  std::vector<RevisionStatePtr> heads = graph.heads(objectId);
  // Several heads are competing versions, and none of them alone is a sound base for a new
  // revision.
  if (heads.size() != 1) return std::nullopt;
  return SingleHead{heads.front()->state(), heads.front()->revisionHash()};
}

bool isLive(const Json& state) { return state.isObject() && state["deletedAt"].isNull(); }

bool isKind(const Json& state, std::string_view kind) {
  return state.isObject() && isText(state.find("kind"), kind);
}

// The pointer leads into the state passed in, so that state must stay alive and unchanged while it
// is used.
const Json* dataMember(const Json& state, std::string_view key) {
  const Json* data = state.isObject() ? state.find("data") : nullptr;
  return data != nullptr && data->isObject() ? data->find(key) : nullptr;
}

std::optional<SingleHead> activePerson(const VaultGraph& graph, std::string_view id) {
  std::optional<SingleHead> head = singleHead(graph, id);
  if (!head || !isKind(head->state, "person") || !isLive(head->state)) return std::nullopt;
  return head;
}

// The list must be an array; the callers check that before.
bool containsId(const Json& list, std::string_view id) {
  return std::any_of(list.asArray().begin(), list.asArray().end(),
                     [&](const Json& item) { return isText(&item, id); });
}

// The ids in order with `from` replaced by `to`, each taken once.
Json replacedIds(const Json& list, std::string_view from, std::string_view to) {
  // The target takes the place of the source, and later repeats are dropped: replacing A by B
  // turns [A, C] into [B, C], and [B, C, A] into [B, C]. Repeats that were already in the list go
  // as well.
  JsonArray out;
  for (const Json& item : list.asArray()) {
    Json id = isText(&item, from) ? Json(to) : item;
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  }
  return Json(std::move(out));
}

Json beforeAfter(const Json& before, const Json& after) {
  return Json::object({{"before", before}, {"after", after}});
}

// --- Merge ------------------------------------------------------------------

void checkMergeAllowed(const VaultGraph& graph, std::string_view fromId, std::string_view toId) {
  if (fromId == toId) throw FormatError(vault_messages::kPersonMergedIntoItself);
  if (!activePerson(graph, fromId) || !activePerson(graph, toId))
    throw FormatError(vault_messages::kPeopleUnavailable);
  // A redirect may still name a person who is live, so the check above does not cover this. A
  // target that has taken in other people before is allowed, as only the source side of each
  // redirect is compared.
  for (const ActivePersonMerge& merge : activePersonMerges(graph)) {
    if (merge.fromId == fromId) throw FormatError(vault_messages::kPersonAlreadyMerged);
    if (merge.fromId == toId) throw FormatError(vault_messages::kTargetPersonMergedAway);
  }
}

// Replaces the source in the meeting's participants; returns the undo part
// {before, after}, or null when the meeting does not name the source.
Json moveParticipants(Json& data, std::string_view fromId, std::string_view toId) {
  const Json* meeting = data.find("meeting");
  if (meeting == nullptr || !meeting->isObject()) return Json();
  const Json* participants = meeting->find("participantIds");
  if (participants == nullptr || !participants->isArray() || !containsId(*participants, fromId))
    return Json();
  // Copied, because the pointer leads into data, whose meeting is replaced below while this value
  // is still needed.
  const Json before = *participants;
  Json after = replacedIds(before, fromId, toId);
  Json changedMeeting = withMembers(*meeting, {{"participantIds", after}});
  data.mutableObject().set("meeting", std::move(changedMeeting));
  return beforeAfter(before, after);
}

// Replaces the source among the assignees of every task block; returns the
// undo part [{blockId, before, after}] (empty when no task names the source).
JsonArray moveAssignees(Json& data, std::string_view fromId, std::string_view toId) {
  JsonArray tasks;
  const Json* blocks = data.find("blocksById");
  if (blocks == nullptr || !blocks->isObject()) return tasks;
  // Changes go into a copy, so the loop walks over blocks that stay put.
  Json changedBlocks = *blocks;
  for (const auto& [blockKey, block] : blocks->asObject()) {
    if (!block.isObject()) continue;
    const Json* attrs = block.find("attrs");
    const Json* task = attrs != nullptr && attrs->isObject() ? attrs->find("task") : nullptr;
    const Json* assignees = task != nullptr && task->isObject() ? task->find("assigneeIds") : nullptr;
    // A block is passed over unless it has a task whose assignees include the source, so other
    // blocks remain exactly as they were.
    if (assignees == nullptr || !assignees->isArray() || !containsId(*assignees, fromId)) continue;
    const Json before = *assignees;
    Json after = replacedIds(before, fromId, toId);
    // Rebuilt from the inside out: the list into the task, the task into attrs, attrs into the
    // block. The other members on each level are carried over.
    Json changedAttrs = withMembers(*attrs, {{"task", withMembers(*task, {{"assigneeIds", after}})}});
    changedBlocks.mutableObject().set(blockKey, withMembers(block, {{"attrs", std::move(changedAttrs)}}));
    // The undo looks the block up in blocksById by this id, so it has to equal the key the block
    // is stored under.
    tasks.push_back(
        Json::object({{"blockId", block["id"]}, {"before", before}, {"after", std::move(after)}}));
  }
  if (!tasks.empty()) data.mutableObject().set("blocksById", std::move(changedBlocks));
  return tasks;
}

// Moves the source's meeting participations and task assignments of a
// document; returns the undo entry, or null when nothing named the source.
Json movePersonInDocument(Json& state, std::string_view fromId, std::string_view toId) {
  // Works on a copy of data; the state is changed only once something has been moved.
  Json data = state["data"];
  JsonObject entry;
  entry.set("id", state["id"]);
  if (Json participants = moveParticipants(data, fromId, toId); !participants.isNull())
    entry.set("participants", std::move(participants));
  if (JsonArray tasks = moveAssignees(data, fromId, toId); !tasks.empty())
    entry.set("tasks", Json(std::move(tasks)));
  // The id is set up front, so one member means that neither participants nor tasks were added.
  if (entry.size() == 1) return Json();
  state.mutableObject().set("data", std::move(data));
  return Json(std::move(entry));
}

// --- Undo -------------------------------------------------------------------

// Sets the list at `owner[key]` back to `before` when it still equals
// `after`; false otherwise.
bool restoreList(Json& owner, std::string_view key, const Json& before, const Json& after) {
  if (!owner.isObject()) return false;
  const Json* current = owner.find(key);
  // The comparison protects later edits. If the merge turned [A, C] into [B, C] and somebody then
  // added D, the list no longer equals after and is left alone.
  if (current == nullptr || !current->isArray() || !after.isArray() || !(*current == after)) return false;
  owner.mutableObject().set(key, before);
  return true;
}

// Collects the results of the undo steps: how many recorded changes could not be put back, and the
// writes to commit.
struct UndoTally {
  std::int64_t skipped = 0;
  std::vector<MergeWrite> writes;
};

// Restores one document entry of the undo record.
void undoDocument(const VaultGraph& graph, const Json& entry, const std::string& at, UndoTally& tally) {
  const Json* id = entry.isObject() ? entry.find("id") : nullptr;
  std::optional<SingleHead> head;
  if (id != nullptr && id->isString()) head = singleHead(graph, id->asString());
  // An unavailable document adds one to the count, however many lists its entry holds.
  if (!head || !isLive(head->state) || !head->state["data"].isObject()) {
    ++tally.skipped;
    return;
  }
  // Participants and tasks are put back in the same copy, so the document gets one write with both
  // changes.
  Json data = head->state["data"];
  bool restored = false;

  if (const Json* participants = entry.find("participants"); participants != nullptr) {
    Json meeting = data["meeting"];
    const bool done =
        participants->isObject() &&
        restoreList(meeting, "participantIds", (*participants)["before"], (*participants)["after"]);
    if (done) {
      data.mutableObject().set("meeting", std::move(meeting));
      restored = true;
    } else {
      ++tally.skipped;
    }
  }

  if (const Json* tasks = entry.find("tasks"); tasks != nullptr && tasks->isArray()) {
    Json blocks = data["blocksById"];
    for (const Json& item : tasks->asArray()) {
      const Json* blockId = item.isObject() ? item.find("blockId") : nullptr;
      const Json* block = blockId != nullptr && blockId->isString() && blocks.isObject()
                              ? blocks.find(blockId->asString())
                              : nullptr;
      Json attrs = block != nullptr && block->isObject() ? (*block)["attrs"] : Json();
      Json task = attrs.isObject() ? attrs["task"] : Json();
      // This one check covers the failed lookups above too: a missing block, attrs or task leaves
      // task null, which restoreList refuses. Past it, blockId and block are known to be set. A
      // skipped task does not stop the others.
      if (!restoreList(task, "assigneeIds", item["before"], item["after"])) {
        ++tally.skipped;
        continue;
      }
      attrs.mutableObject().set("task", std::move(task));
      blocks.mutableObject().set(blockId->asString(), withMembers(*block, {{"attrs", std::move(attrs)}}));
      restored = true;
    }
    if (restored) data.mutableObject().set("blocksById", std::move(blocks));
  }

  // With nothing put back the document gets no write and keeps its updatedAt.
  if (!restored) return;
  tally.writes.emplace_back(withMembers(head->state, {{"data", std::move(data)}, {"updatedAt", Json(at)}}),
                            std::vector<std::string>{head->revisionHash});
}

void undoSettings(const VaultGraph& graph, const Json& settingsId, const Json& redirectData,
                  const std::string& at, UndoTally& tally) {
  // The merge stores null when no settings named the source, so there is nothing to undo and
  // nothing to count as skipped.
  if (!settingsId.isString()) return;
  std::optional<SingleHead> head = singleHead(graph, settingsId.asString());
  const Json* self = head ? dataMember(head->state, "selfPersonId") : nullptr;
  // If the settings have come to name someone other than the target since the merge, that choice
  // is kept.
  if (self == nullptr || !(*self == redirectData["toId"])) {
    ++tally.skipped;
    return;
  }
  Json data = withMembers(head->state["data"], {{"selfPersonId", redirectData["fromId"]}});
  tally.writes.emplace_back(withMembers(head->state, {{"data", std::move(data)}, {"updatedAt", Json(at)}}),
                            std::vector<std::string>{head->revisionHash});
}

}  // namespace

// Finds the merges in force by scanning the graph for live redirects with one head that carry the
// merge reason. The summary is asked first, so full states are loaded only for the few candidates
// that pass it.
std::vector<ActivePersonMerge> activePersonMerges(const VaultGraph& graph) {
  std::vector<ActivePersonMerge> merges;
  for (const std::string& objectId : graph.objectIds()) {
    // An attached summary answers without loading the state or copying
    // the summary.
    if (const ObjectSummary* attached = graph.attachedSummary(objectId)) {
      if (attached->kind != "link_redirect" || attached->deleted) continue;
    } else {
      std::optional<ObjectSummary> summary = graph.summary(objectId);
      if (!summary || summary->kind != "link_redirect" || summary->deleted) continue;
    }
    std::optional<SingleHead> head = singleHead(graph, objectId);
    if (!head) continue;
    const Json* from = dataMember(head->state, "fromId");
    const Json* to = dataMember(head->state, "toId");
    // Redirects stored for another reason are not person merges.
    if (!isText(dataMember(head->state, "reason"), merges::kMergeReason)) continue;
    if (from == nullptr || to == nullptr || !from->isString() || !to->isString()) continue;
    merges.push_back({objectId, from->asString(), to->asString()});
  }
  // Sorted by id in UTF-16 order, so the result does not depend on the order in which the graph
  // lists its objects.
  std::sort(merges.begin(), merges.end(),
            [](const ActivePersonMerge& a, const ActivePersonMerge& b) { return utf16::less(a.id, b.id); });
  return merges;
}

std::vector<MergeWrite> planPersonMerge(const VaultGraph& graph, worker::Instant now, std::string_view fromId,
                                        std::string_view toId, const IdSource& newId) {
  // Runs first, so a merge that is not allowed throws before anything is planned.
  checkMergeAllowed(graph, fromId, toId);
  // One timestamp serves the edited states and the redirect, and the source's tombstone is made
  // from the same instant.
  const std::string at = iso8601::writeUtc(now);
  std::vector<MergeWrite> writes;
  JsonArray documents;
  Json settings;

  for (const std::string& objectId : graph.objectIds()) {
    std::optional<SingleHead> head = singleHead(graph, objectId);
    if (!head || !isLive(head->state)) continue;
    Json state = head->state;
    // Settings matter only when they name the source as selfPersonId; the id of the changed
    // settings goes into the undo record.
    if (isKind(state, "workspace_settings") && isText(dataMember(state, "selfPersonId"), fromId)) {
      Json data = withMembers(state["data"], {{"selfPersonId", Json(toId)}});
      writes.emplace_back(withMembers(state, {{"data", std::move(data)}, {"updatedAt", Json(at)}}),
                          std::vector<std::string>{head->revisionHash});
      settings = Json(objectId);
    } else if (isKind(state, "document") && state["data"].isObject()) {
      // Changes the state in place. A null entry means the state is as it was read, so the
      // document needs no write.
      Json entry = movePersonInDocument(state, fromId, toId);
      if (entry.isNull()) continue;
      state.mutableObject().set("updatedAt", Json(at));
      writes.emplace_back(std::move(state), std::vector<std::string>{head->revisionHash});
      documents.push_back(std::move(entry));
    }
  }

  // checkMergeAllowed found the source active in this same graph, so there is a value to take. The
  // loop above writes only settings and documents, so this is the one write for the source.
  const SingleHead source = *activePerson(graph, fromId);
  writes.emplace_back(tombstoneState(source.state, now), std::vector<std::string>{source.revisionHash});
  Json undo = Json::object({{"documents", Json(std::move(documents))}, {"settings", std::move(settings)}});
  // The redirect is a new object and so expects no heads. It is built last because it holds the
  // undo entries gathered by the loop.
  writes.emplace_back(merges::newMergeRedirect(newId, at, fromId, toId, std::move(undo)),
                      std::vector<std::string>{});
  return writes;
}

MergeUndoPlan planPersonMergeUndo(const VaultGraph& graph, worker::Instant now, std::string_view redirectId) {
  std::optional<SingleHead> redirect = singleHead(graph, redirectId);
  // Only a live redirect with one head and the merge reason can be undone, so undoing the same
  // merge again after its redirect was tombstoned ends here.
  if (!redirect || !isKind(redirect->state, "link_redirect") || !isLive(redirect->state) ||
      !isText(dataMember(redirect->state, "reason"), merges::kMergeReason)) {
    throw FormatError(vault_messages::kNotAnActivePersonMerge);
  }
  const Json& redirectData = redirect->state["data"];
  const Json* fromId = redirectData.find("fromId");
  std::optional<SingleHead> person;
  // Looked up without asking for a live person, since the merge itself tombstoned the source.
  if (fromId != nullptr && fromId->isString()) person = singleHead(graph, fromId->asString());
  if (!person || !isKind(person->state, "person"))
    throw FormatError(vault_messages::kMergedPersonUnavailable);

  const Json& extensions = redirect->state["extensions"];
  // A redirect without a usable undo record still lets the person return; the reference steps
  // below are then passed over.
  const Json undo = extensions.isObject() ? extensions[merges::kMergeUndoExtension] : Json();
  const std::string at = iso8601::writeUtc(now);
  UndoTally tally;

  const Json documents = undo.isObject() ? undo["documents"] : Json();
  if (documents.isArray()) {
    for (const Json& entry : documents.asArray())
      undoDocument(graph, entry, at, tally);
  }
  if (undo.isObject()) undoSettings(graph, undo["settings"], redirectData, at, tally);

  // Setting deletedAt to null makes the person live again, based on the state and head the person
  // has now.
  tally.writes.emplace_back(withMembers(person->state, {{"deletedAt", Json()}, {"updatedAt", Json(at)}}),
                            std::vector<std::string>{person->revisionHash});
  // Tombstoning the redirect ends the merge: activePersonMerges no longer lists it, and the person
  // can be merged again.
  tally.writes.emplace_back(tombstoneState(redirect->state, now),
                            std::vector<std::string>{redirect->revisionHash});
  return {tally.skipped, std::move(tally.writes)};
}

}  // namespace vardle::person_merge
