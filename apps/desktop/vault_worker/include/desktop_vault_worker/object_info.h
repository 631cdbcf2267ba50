#pragma once

// Object facts: the small record the vault worker keeps per object of an open
// vault, computed from the object's current head state. Projections, read
// models and the workspace graph facts are derived from these records, never
// from whole states, and the projection cache files store them in their
// compact list form.
//
// A record is built once and never changed; a changed object gets a new
// record. It is current exactly when its `revisionKey` equals the revision
// key of the object's present heads.
//
// Threads: `inspectHead`, `graphLinksOf`, the compact form and its decoder
// read only their arguments, so a graph may call them on reading workers of
// its own. `inspectObject` loads states of a graph and runs on the graph's
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_typing/term_expansion.h"
#include "vardle_domain/json.h"
#include "vardle_storage/cache/head_facts.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_storage/graph/task_projection.h"

namespace vardle {
class VaultGraph;
class RevisionState;
}  // namespace vardle

namespace qavro::vault_worker {

using vardle::Json;

// Of a `document_type` object.
struct DocumentTypeInfo {
  std::string baseType;  // "note", "knowledge", "meeting" or "decision"
  std::string iconId;    // "note" when the type names none
  std::string id;        // the object id
  std::string name;
  std::optional<std::string> templateId;
  friend bool operator==(const DocumentTypeInfo&, const DocumentTypeInfo&) = default;
};

// Of every document with a `documentType` (meetings are picked later by the
// type's base type).
struct MeetingInfo {
  Json documentType;    // data key `documentType` as stored (not null)
  Json participantIds;  // data key `meeting.participantIds`, or an empty list
  std::string documentId;
  friend bool operator==(const MeetingInfo&, const MeetingInfo&) = default;
};

// What term expansion needs of a live term: one shared source, kept by the
// facts of every run in which the term is unchanged, so that the user
// interface's trigger caches keep their answers for it. Equal when the
// sources are.
struct TermSourceFact {
  typing::SharedTermTriggerSource source;
  explicit operator bool() const noexcept { return source != nullptr; }
  const typing::TermTriggerSource* operator->() const noexcept { return source.get(); }
  friend bool operator==(const TermSourceFact& a, const TermSourceFact& b) noexcept {
    return a.source == b.source || (a.source && b.source && *a.source == *b.source);
  }
};

struct ObjectInfo {
  std::string revisionKey;
  std::optional<vardle::ObjectSummary> summary;
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  bool archived = false;
  bool deleted = false;
  std::optional<std::string> taskInboxDocumentId;
  std::optional<std::string> timeZone;
  std::optional<std::string> documentTypeKey;
  std::optional<DocumentTypeInfo> documentType;
  std::optional<MeetingInfo> meeting;
  // In the order first met, each once.
  std::vector<std::string> containers;
  std::vector<vardle::TaskProjection> tasks;
  TermSourceFact termSource;
  // Element 0 is the colour token or none; then the ids the object points to
  // in the workspace graph.
  std::optional<std::vector<std::optional<std::string>>> graphLinks;

  // The compact form: 13 positional slots, trailing empty ones trimmed
  //   0 revisionKey            7 [name, title, kind] unless the summary gives them
  //   1 summary (compact)      8 taskInboxDocumentId
  //   2 flags 1 archived 2 deleted  9 timeZone
  //   3 containers             10 documentTypeKey
  //   4 task rows (encoded)    11 [id, name, iconId, baseType, templateId]
  //   5 [type, participants(, document id when not the object's)]
  //   6 [termId, label, scope, state, aliases]   12 graphLinks
  Json toCompact(std::string_view objectId) const;

  friend bool operator==(const ObjectInfo&, const ObjectInfo&) = default;
};

// The facts of one head state. TypeError for a state the facts cannot be
// read from: a `workspace_settings` without string `taskInboxDocumentId` and
// `timeZone`, a `document_type` or live document whose `data` is not a map, a
// live document whose `projectIds` or `topicIds` is not a list of strings, and
// the summary's and task rows' own type failures.
ObjectInfo inspectHead(std::string_view objectId, std::string_view revisionHash, const Json& state);

// The facts of an object's present heads in `graph`: with one head, its
// facts (its state is loaded for this and released again); otherwise (none,
// or a conflict) a record with the heads' revision key, no summary, and the
// conflicted task rows of all heads.
ObjectInfo inspectObject(vardle::VaultGraph& graph, std::string_view objectId);

// The heads' revision hashes in ascending code-unit order joined with ",";
// empty for no heads.
std::string revisionKeyOf(const std::vector<std::shared_ptr<vardle::RevisionState>>& heads);

// Colour token and link targets of an object for the workspace graph, or none
// when it has neither.
std::optional<std::vector<std::optional<std::string>>> graphLinksOf(std::string_view kind, const Json& data);

// Drops trailing slots that are null, the integer 0 or an empty list; slot 0
// always stays.
Json trimmedCompact(Json compact);

// The record of a compact form. The list comes from cache files on disk, so
// everything is checked: FormatError "Invalid object facts" for a form that is
// not a list of 1 to 13 slots, a slot of the wrong type or shape, or nesting
// deeper than kCompactDepthLimit; the summary and task decoders' TypeError
// propagate. `table` shares equal strings of the task rows across the records
// of one file.
inline constexpr char kInvalidObjectFacts[] = "Invalid object facts";
inline constexpr std::size_t kCompactDepthLimit = 64;
ObjectInfo objectInfoFromCompact(std::string_view objectId, const Json& compact,
                                 vardle::task_projection::SharingTable& table);

// The inspector handed to graph opens: the compact form of `inspectHead`.
vardle::head_facts::Inspector compactInspector();

}  // namespace qavro::vault_worker
