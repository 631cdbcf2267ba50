// The note that describes a person, project, topic or term.

#include "desktop_i18n/l10n.h"
#include "desktop_people/people_operations.h"
#include "desktop_state/vault_session.h"

namespace qavro::people {
namespace {

using vardle::merges::MergeWrite;

// Names the field in an entity's `data` that holds the id of its note. A null result marks a kind
// without notes, which openEntityNote answers with the refusal message; createEntityNote relies on
// that check having been made.
const char* linkFieldOf(const std::string& kind) {
  if (kind == "term") return "definitionDocumentId";
  if (kind == "person" || kind == "project" || kind == "topic") return "descriptionDocumentId";
  return nullptr;
}

// A state that is no object, one without `deletedAt` and one with a null there all count as not
// deleted; any other value counts as deleted.
bool isDeleted(const vardle::Json& state) {
  const vardle::Json* deleted = state.isObject() ? state.find("deletedAt") : nullptr;
  return deleted && !deleted->isNull();
}

// A plain note with one empty paragraph, filed nowhere.
vardle::Json entityNoteState(const std::string& id, const std::string& blockId, const std::string& title,
                             const std::string& at) {
  const vardle::Json paragraph = vardle::Json::object({{"id", blockId},
                                                       {"type", "paragraph"},
                                                       {"attrs", vardle::Json::object({})},
                                                       {"runs", vardle::Json::array({})},
                                                       {"children", vardle::Json::array({})},
                                                       {"extensions", vardle::Json::object({})}});
  vardle::JsonObject blocks;
  // The block id appears three times and has to agree: inside the paragraph, as the key here and
  // in `rootBlockIds` below.
  blocks.set(blockId, paragraph);
  return vardle::Json::object(
      {{"id", id},
       {"kind", "document"},
       {"schemaVersion", 1},
       {"createdAt", at},
       {"updatedAt", at},
       {"deletedAt", nullptr},
       {"data", vardle::Json::object({{"title", title},
                                      {"documentType", "note"},
                                      {"primaryProjectId", nullptr},
                                      {"projectIds", vardle::Json::array({})},
                                      {"topicIds", vardle::Json::array({})},
                                      {"tags", vardle::Json::array({})},
                                      {"parentDocumentId", nullptr},
                                      {"meeting", nullptr},
                                      {"relations", vardle::Json::array({})},
                                      {"rootBlockIds", vardle::Json::array({blockId})},
                                      {"blocksById", vardle::Json(std::move(blocks))}})},
       {"extensions", vardle::Json::object({})}});
}

}  // namespace

// Saves first, then opens the linked note or creates one if no usable link exists. The result is
// true once a note was found or written, and false after a refusal or failure.
device::AsyncResult<bool> PeopleOperations::openEntityNote(const std::string& entityId) {
  // Read-only is let through here because opening an existing note writes nothing;
  // createEntityNote tests it again before it writes.
  const device::AsyncResult<bool> saved = savedFirst(true);
  device::AsyncPromise<bool> promise;
  saved.whenReady([self = weak_from_this(), saved, entityId, promise]() mutable {
    const auto me = self.lock();
    if (!me || !saved.get()) return promise.complete(false);
    const auto current = me->contents();
    const auto heads =
        current && current->graph ? current->graph->heads(entityId) : std::vector<vardle::RevisionStatePtr>{};
    // An unknown id or an entity with several heads leaves a null value here. It then has no
    // `kind`, so it is refused below like a kind without notes.
    const vardle::Json entity = heads.size() == 1 ? heads.front()->state() : vardle::Json();
    const vardle::Json* kind = entity.isObject() ? entity.find("kind") : nullptr;
    const char* field = kind && kind->isString() ? linkFieldOf(kind->asString()) : nullptr;
    if (!field) {
      me->error(l10n::tr(kEntityRefused));
      return promise.complete(false);
    }
    const vardle::Json* link = entity["data"].isObject() ? entity["data"].find(field) : nullptr;
    if (link && link->isString()) {
      const auto noteHeads = current->graph->heads(link->asString());
      // The link is followed only to a note with a single head that is not deleted. Otherwise
      // control falls through, and the new note's id replaces the old link.
      if (noteHeads.size() == 1 && !isDeleted(noteHeads.front()->state())) {
        if (me->hooks_.openDocument) me->hooks_.openDocument(link->asString());
        return promise.complete(true);
      }
    }
    device::forwardTo(me->createEntityNote(entityId), promise);
  });
  return promise.result();
}

// Writes the new note and the entity's link to it. The entity must have a head and a kind known to
// linkFieldOf; openEntityNote checks both just before the call.
device::AsyncResult<bool> PeopleOperations::createEntityNote(const std::string& entityId) {
  // The busy state is asked again because it may have changed while the save was pending.
  if (!writer() || (hooks_.busy && hooks_.busy()) || (hooks_.readOnly && hooks_.readOnly()))
    return device::AsyncResult<bool>::completed(false);
  const auto current = contents();
  const auto heads = current->graph->heads(entityId);
  vardle::Json entity = heads.front()->state();
  // A note would be written for an entry the user no longer sees anywhere.
  if (isDeleted(entity)) {
    error(l10n::tr(kEntityDeleted));
    return device::AsyncResult<bool>::completed(false);
  }
  // One time serves both states, so the note's creation time equals the entity's new `updatedAt`.
  const std::string at = nowText();
  const std::string noteId = newId();
  const vardle::Json* name = entity["data"].find("name");
  vardle::Json note = entityNoteState(noteId, newId(), name && name->isString() ? name->asString() : "", at);
  // The data is copied, changed in one field and put back, which leaves the entity's other fields
  // as they were.
  vardle::Json data = entity["data"];
  data.mutableObject().set(linkFieldOf(entity["kind"].asString()), vardle::Json(noteId));
  entity.mutableObject().set("data", std::move(data));
  entity.mutableObject().set("updatedAt", vardle::Json(at));
  // Both states go into one commit call. The note is new and expects no heads; the entity expects
  // the head it was read from.
  const auto committed = commitWrites(
      {MergeWrite(std::move(note), {}), MergeWrite(std::move(entity), {heads.front()->revisionHash()})},
      "create_entity_note");
  device::AsyncPromise<bool> promise;
  // The strong pointer keeps the operations alive until the commit has answered, so its outcome is
  // still reported.
  committed.whenReady([self = shared_from_this(), committed, noteId, promise]() mutable {
    if (committed.failure()) {
      self->error(l10n::tr("Beschreibungsnotiz konnte nicht angelegt werden: {0}",
                           {self->describe(committed.failure())}));
      return promise.complete(false);
    }
    if (self->hooks_.openDocument) self->hooks_.openDocument(noteId);
    promise.complete(true);
  });
  return promise.result();
}

}  // namespace qavro::people
