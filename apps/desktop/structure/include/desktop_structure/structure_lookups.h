#pragma once

// Small questions about the project and topic structure that many screens
// ask: an entity's ancestors and readable path, its subtree, whether it may
// be placed under another, an outline of one kind, the tree keys that show an
// entity or a document, the scope prefix of a quick-open query and the names
// that name one entity only.
//
// Pure functions over the entity structure as the read models give it
// (`parents` is free of cycles, being derived from the forest); none fails on
// broken data: unknown ids have no children, a missing kind is a topic and
// walks over a map with a cycle end. Any thread.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desktop_structure/structure_rows.h"

namespace qavro::document_structure {

using Parents = std::map<std::string, std::string>;
using NameOf = std::function<std::string(const std::string& id)>;
using KindOf = std::function<std::string(const std::string& id)>;

// The separator of readable paths: a blank, U+203A, a blank.
inline constexpr char kPathSeparator[] = " \u203A ";

// The ids from the outermost ancestor down to `id` itself; each once.
std::vector<std::string> entityChain(const std::string& id, const Parents& parents);
// The names of the chain joined by kPathSeparator; a chain of four or more
// shows "…" and the last three names.
std::string entityPath(const std::string& id, const Parents& parents, const NameOf& name);
// `id` and all its descendants.
std::unordered_set<std::string> subtreeOf(const std::string& id, const Forest& forest);
// Whether `candidate` may become the parent of `entity`: not the entity
// itself nor one of its descendants. The top level (none) always may.
bool canNest(const std::string& entity, const std::optional<std::string>& candidate, const Parents& parents);
// Entities of `kind` depth first with depths counted over that kind only.
std::vector<std::pair<std::string, int>> kindOutline(const Forest& forest, const KindOf& kindOf,
                                                     const std::string& kind);

struct Place {
  std::string key;                       // the entity's own row key
  std::unordered_set<std::string> open;  // keys of the rows above it that must be open
};
Place entityPlace(const std::string& id, const std::function<bool(const std::string&)>& isDone,
                  const KindOf& kindOf, const Parents& parents);

struct RevealInputs {
  std::string documentId;
  const FiledDocuments* documents = nullptr;  // entity -> filed documents
  std::function<bool(const std::string&)> isDone;
  KindOf kindOf;
  std::function<MaybeId(const std::string& documentId)> parentOf;
  MaybeId primaryProject;
  const std::unordered_set<std::string>* entities = nullptr;  // all entity ids
  const Parents* parents = nullptr;
  std::vector<std::string> topics;
};
// The row keys to open so that the document's row shows under its primary
// project (or first known topic); none when it has no known place. The
// document's own key is not among them.
std::optional<std::unordered_set<std::string>> revealKeys(const RevealInputs& inputs);

// "Name: rest" with a known name before some colon: (rest trimmed, entity id).
std::optional<std::pair<std::string, std::string>> scopedQuery(
    const std::string& query, const std::unordered_map<std::string, std::string>& byLowerName);
// Lower-cased trimmed name -> entity id, for names held by exactly one entity.
std::unordered_map<std::string, std::string> uniqueEntityNames(
    const std::vector<std::string>& ids,
    const std::function<std::optional<std::string>(const std::string&)>& name);

}  // namespace qavro::document_structure
