#pragma once

// Supersession: a document marked as replacing another one.
//
// The mark is a relation stored in the superseding document; the superseded
// one is not changed. Screens need the other direction (which documents
// supersede this one), so this derives the incoming map from the revision
// graph, carries it forward cheaply from one graph generation to the next,
// and builds the states that add or remove a mark, refusing marks that would
// form a cycle. Committing them ("supersede_document",
// "unsupersede_document") is the caller's business.
//
// Only live documents count: objects with exactly one head whose summary is
// of kind "document" and not deleted.
//
// Failures are FormatError with the fixed texts below (callers compare
// "Supersession would form a cycle" and "Already marked as superseded"
// literally), and TypeError when a state's `relations` is missing or not a
// list.
//
// Threads: synchronous and stateless; graphs are only read and a previous
// map is never changed.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"

namespace vardle::document_relations {

// Changed objects above which patching the incoming map costs more than
// computing it again.
inline constexpr std::size_t kMaxPatchedObjects = 500;

// The ids of the live documents that supersede a document, in code-unit
// order. Lists are shared between the maps of consecutive generations and
// never changed once made.
using SupersedingIds = std::shared_ptr<const std::vector<std::string>>;
// Superseded document id to the documents that supersede it; no empty lists.
using IncomingRelations = std::map<std::string, SupersedingIds, std::less<>>;
using IncomingRelationsPtr = std::shared_ptr<const IncomingRelations>;

// A fresh lower-case UUID per call.
using IdSource = std::function<std::string()>;

// The incoming map of every live document's "supersedes" relations.
IncomingRelationsPtr incomingRelations(const VaultGraph& graph);

// The incoming map of `newer`, patched from `previous` (the map of `older`)
// by the objects changed between the two graphs: `previous` itself when
// nothing changed; none when the newer graph cannot name the changes since
// `older` (it is not the directly following generation) or names more than
// `kMaxPatchedObjects`, and the caller computes the map in full.
IncomingRelationsPtr patchedIncomingRelations(const IncomingRelationsPtr& previous, const VaultGraph& older,
                                              const VaultGraph& newer);

// True when `a` supersedes `b` directly or through a chain of live
// documents.
bool supersedes(const VaultGraph& graph, std::string_view a, std::string_view b);

// A copy of the document state with a relation {id, kind "supersedes",
// targetId, targetKind "document"} appended. Checks, in this order: the
// state is a document (vault_messages::kNotADocument); the target is not the state itself
// (vault_messages::kSupersedesItself); the target is a live document
// (vault_messages::kSupersededUnavailable); the target does not already supersede the state
// (vault_messages::kSupersessionCycle); the state has no such mark yet (vault_messages::kAlreadySuperseded).
// Timestamps are left to the commit.
Json withSupersedes(const VaultGraph& graph, const Json& state, std::string_view targetId,
                    const IdSource& newId = {});

// A copy of the state without any "supersedes" relation to the target;
// other relations stay as they were.
Json withoutSupersedes(const Json& state, std::string_view targetId);

}  // namespace vardle::document_relations
