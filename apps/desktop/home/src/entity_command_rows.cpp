// The conditions of the rows that edit the open meeting's fields, fold its
// details, and reach the vault's people, entities and conflicts.

#include "command_snapshot.h"

namespace qavro::home::command_rows {
namespace {

// The acting document's editable meeting map, null for other documents.
const vardle::Json* draftMeetingOf(const CommandSnapshot& s) {
  // The result points into the session's draft and owns nothing. The conditions below use it at
  // once; do not keep it beyond a change of the draft or the end of the session.
  const state::DocumentSessionPtr session = s.session();
  // A draft that is not a JSON object counts as no meeting, so callers can look up keys without
  // checking the type again.
  if (!session || !session->draftMeeting || !session->draftMeeting->isObject()) return nullptr;
  return &*session->draftMeeting;
}

// The meeting's "when" map, null when it has none.
const vardle::Json* meetingWhenOf(const CommandSnapshot& s) {
  const vardle::Json* meeting = draftMeetingOf(s);
  const vardle::Json* when = meeting ? meeting->find("when") : nullptr;
  return when && when->isObject() ? when : nullptr;
}

bool meetingWritable(const CommandSnapshot& s) { return draftMeetingOf(s) && s.writable(); }

// A key with a JSON null counts as absent: "endsAt": null gives false, just like a map without
// "endsAt".
bool meetingWhenHas(const CommandSnapshot& s, std::string_view key) {
  const vardle::Json* when = meetingWhenOf(s);
  const vardle::Json* value = when ? when->find(key) : nullptr;
  return value && !value->isNull();
}

// The type is checked before asString, so a "kind" that is missing or not a string simply means
// not timed.
bool meetingTimed(const CommandSnapshot& s) {
  const vardle::Json* when = meetingWhenOf(s);
  const vardle::Json* kind = when ? when->find("kind") : nullptr;
  return kind && kind->isString() && kind->asString() == "timed";
}

// An empty "participantIds" array gives false, which leaves nothing for
// "meeting.removeParticipant" to act on.
bool meetingHasParticipants(const CommandSnapshot& s) {
  const vardle::Json* meeting = draftMeetingOf(s);
  const vardle::Json* ids = meeting ? meeting->find("participantIds") : nullptr;
  return ids && ids->isArray() && !ids->asArray().empty();
}

}  // namespace

// The meeting rows ask for different parts of the "when" map. In a writable meeting with "when"
// set to {"kind": "timed", "endsAt": null}, setStart and setEnd are available, while setDate lacks
// a time zone and removeEnd lacks an end. Adding a participant or setting the time zone needs no
// "when" at all.
void addEntityConditions(std::unordered_map<std::string_view, RowCondition>& own) {
  const std::pair<std::string_view, RowCondition> rows[] = {
      {"meeting.setDate",
       [](const CommandSnapshot& s) { return meetingWritable(s) && meetingWhenHas(s, "timeZone"); }},
      {"meeting.setStart", [](const CommandSnapshot& s) { return meetingWritable(s) && meetingWhenOf(s); }},
      {"meeting.setEnd", [](const CommandSnapshot& s) { return meetingWritable(s) && meetingTimed(s); }},
      {"meeting.removeEnd",
       [](const CommandSnapshot& s) { return meetingWritable(s) && meetingWhenHas(s, "endsAt"); }},
      {"meeting.addParticipant", meetingWritable},
      {"meeting.removeParticipant",
       [](const CommandSnapshot& s) { return meetingWritable(s) && meetingHasParticipants(s); }},
      {"meeting.setTimeZone", meetingWritable},
      {"view.toggleMeetingDetails",
       [](const CommandSnapshot& s) { return draftMeetingOf(s) && s.documentLoaded(); }},
      {"code.setLanguage",
       [](const CommandSnapshot& s) {
         // selectionWritable has to come first, as facts() is dereferenced right after it. An
         // empty caretBlockType differs from "code" and needs no check of its own.
         return shared::selectionWritable(s) &&
                s.facts()->caretBlockType == std::optional<std::string>("code");
       }},
      {"document.openParent",
       [](const CommandSnapshot& s) {
         // While the home is not idle, the short circuit skips the host's lookup of relations; the
         // rows for children and supersession keep the same order.
         return shared::idle(s) && s.host().documentRelations(s.acting()).parentId.has_value();
       }},
      {"document.openChild",
       [](const CommandSnapshot& s) {
         return shared::idle(s) && !s.host().documentRelations(s.acting()).childIds.empty();
       }},
      {"document.openSupersession",
       [](const CommandSnapshot& s) {
         if (!shared::idle(s)) return false;
         // Fetched once for both tests. A link in either direction is enough, whether this
         // document supersedes another or is superseded itself.
         const DocumentRelations relations = s.host().documentRelations(s.acting());
         return !relations.supersedingIds.empty() || !relations.supersededIds.empty();
       }},
      {"attachment.openAtCursor",
       [](const CommandSnapshot& s) { return s.editorCurrent() && s.facts() && s.facts()->caretHasAsset; }},
      {"task.toggleDetails", [](const CommandSnapshot& s) { return s.editorCurrent() && s.caretIsTask(); }},
      {"term.aliasSettings",
       [](const CommandSnapshot& s) { return shared::vaultWritable(s) && s.host().termsKnown(); }},
      {"term.mentions",
       [](const CommandSnapshot& s) {
         return shared::vaultIdle(s) && s.host().termsKnown() && s.host().searchIndexOpen();
       }},
      {"trash.restore",
       [](const CommandSnapshot& s) { return shared::vaultWritable(s) && s.host().trashKnown(); }},
      {"trash.history", [](const CommandSnapshot& s) { return s.vaultOpen() && s.host().trashKnown(); }},
      {"entity.history", [](const CommandSnapshot& s) { return s.vaultOpen() && s.host().entitiesKnown(); }},
      {"person.show",
       [](const CommandSnapshot& s) { return shared::vaultIdle(s) && s.host().peopleKnown(); }},
      {"conflict.inspect",
       [](const CommandSnapshot& s) { return shared::vaultIdle(s) && s.host().conflictsKnown(); }},
  };
  // As with the editing rows, emplace keeps a condition that the map already has for an id.
  for (const auto& [id, condition] : rows)
    own.emplace(id, condition);
}

}  // namespace qavro::home::command_rows
