#pragma once

// The document hierarchy that `parentDocumentId` forms, read from the open
// vault's revision graph: a document's parent, its children, everything
// below it, and the display name of any object by id.
//
// A document's parent is its summary's `parent`: the summary the vault
// worker attached, else the computed one. Stored parents may form cycles
// (written on two devices); every walk here visits each document at most
// once and ends.
//
// Pure reads of the graph; any thread that may read it.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "desktop_vault_worker/list_orders.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::workflow {

// What an object with several heads, or none, is called wherever it is
// named by id.
inline constexpr char kConflictName[] = "Konflikt";

// An object's summary: the attached one, else the computed one; none
// without a head or when the stored state cannot be summarized.
std::optional<vardle::ObjectSummary> summaryOf(const vardle::VaultGraph& graph, const std::string& objectId);

// The summary's `parent` (attached summary first); none without a summary,
// without a parent, or when the stored state cannot be summarized.
std::optional<std::string> parentDocumentOf(const vardle::VaultGraph& graph, const std::string& documentId);

// Every document below `documentId` (children, their children, ...) among
// the live documents `liveIds`; never `documentId` itself. A document that
// names itself as parent is nobody's child.
std::unordered_set<std::string> descendantDocuments(const vardle::VaultGraph& graph,
                                                    const std::vector<std::string>& liveIds,
                                                    const std::string& documentId);

// The child documents of `documentId` in the children map of the document
// list's read models (parent id -> child ids); empty without an entry or a map.
std::vector<std::string> childDocuments(const vault_worker::SharedIdListMap& children,
                                        const std::string& documentId);

// The display name of an object: "Konflikt" unless it has exactly one head
// (also for an id the vault does not know); else its data's `name`, else
// its `title`, else the id itself. Without a graph: "Konflikt".
std::string taskFilterName(const vardle::VaultGraph* graph, const std::string& objectId);

}  // namespace qavro::workflow
