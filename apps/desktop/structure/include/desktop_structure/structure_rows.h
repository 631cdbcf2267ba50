#pragma once

// The rows of the document list's project and topic tree: a task inbox row,
// then the sections "pinned", "projects", "topics" and "unfiled", each
// entity with its child entities (open ones first, closed ones in a "done"
// group after them) and its filed documents nested under their parent
// documents.
//
// Every row has a key that spells its whole path from the section down
// ("s:projects/p:P/t:T/d:D"); the list remembers opened rows by these keys,
// so the same entity or document shown in two places opens on its own.
//
// Pure functions of their arguments: nothing here keeps state or changes what
// it is given. Any thread.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qavro::document_structure {

enum class StructureKind { section, project, topic, done, document };

// "StructureKind.section" ...
std::string toString(StructureKind kind);

struct StructureRow {
  std::string key;
  StructureKind kind = StructureKind::document;
  // Section name, entity id, document id; for a done group the owning
  // entity's id, or "projects"/"topics" at the top level.
  std::string id;
  int depth = 0;
  std::optional<std::string> ownerKey;  // none for the task inbox and section rows
  bool expandable = false;
  bool expanded = false;  // never true unless expandable
  int count = 0;          // section size, documents of an entity, closed entities of a group
  bool marked = false;    // listed under a project that is not the document's primary one

  friend bool operator==(const StructureRow&, const StructureRow&) = default;
};

// Combines key, depth, expanded, count and marked.
std::size_t hashOf(const StructureRow& row);
// Diagnostics: "  document:D [+] (2) *" (two spaces per depth level).
std::string toString(const StructureRow& row);

using Forest = std::map<std::optional<std::string>, std::vector<std::string>>;
using IdList = std::vector<std::string>;
using IdListMap = std::unordered_map<std::string, IdList>;
using KeySet = std::unordered_set<std::string>;
// Entity -> its filed documents, in the form the vault's contents keep it,
// so that a tree is built from the contents without copying them.
using FiledDocuments = IdListMap;
using MaybeId = std::optional<std::string>;

// The inputs of the tree, all read only.
struct StructureInputs {
  const IdListMap* children = nullptr;        // document -> child documents
  const KeySet* collapsed = nullptr;          // closed section keys
  const FiledDocuments* documents = nullptr;  // entity -> filed documents
  const KeySet* expanded = nullptr;           // opened row keys
  const Forest* forest = nullptr;             // parent entity (none: roots) -> children
  std::function<bool(const std::string& entityId)> isDone;
  std::function<std::string(const std::string& entityId)> kindOf;  // "project" or anything else
  std::function<MaybeId(const std::string& documentId)> parentOf;
  const IdList* pinned = nullptr;
  std::function<MaybeId(const std::string& documentId)> primaryOf;
  MaybeId taskInbox;
  const IdList* unfiled = nullptr;
};

// The visible rows in display order. Missing maps count as empty.
std::vector<StructureRow> structureRows(const StructureInputs& inputs);

// "p" for "project", "t" for anything else.
std::string prefix(const std::string& kind);

// Whether walking up from `id` through `parentOf`, staying inside `members`,
// comes back to `id` (bounded by the size of `members`).
bool onCycle(const std::string& id, const std::function<MaybeId(const std::string&)>& parentOf,
             const std::unordered_set<std::string>& members);

// Activity maps hold ISO-8601 UTC texts, so text order is time order.
using Activity = std::map<std::string, std::string>;
// `ids` newest first; ids without activity last; ties keep their order.
IdList byActivity(const IdList& ids, const Activity& activity);
// The forest with every child list ordered by activity; same keys.
Forest sortedByActivity(const Forest& forest, const Activity& activity);

}  // namespace qavro::document_structure
