/*
 * Turns recent documents, name matches and index results into link suggestions, checked against
 * one vault graph. Recent and name hits are built cheaply; combine() then drops what the graph no
 * longer has, removes duplicates and caps the list, and grouped() sorts it for display. A picked
 * hit becomes a choice through choiceOf(), while blocksFor() lists a document's blocks. Block
 * types are cached for the catalog's lifetime, which fits because no method replaces its graph.
 */
#include "desktop_editor_integration/reference_search.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "desktop_editor_integration/reference_opening.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;

// The state of the object's single live head, or null.
Json singleLiveHead(const vardle::VaultGraph& graph, const std::string& id) {
  const auto heads = graph.heads(id);
  if (heads.size() != 1) return Json();
  Json state = heads.front()->state();
  return state.isObject() && state["deletedAt"].isNull() ? state : Json();
}

// A member of an object, null for anything else (stored states are read,
// never trusted to have their shape).
const Json& memberOf(const Json& value, std::string_view key) {
  // Static, so the returned reference stays valid after the call.
  static const Json none;
  return value.isObject() ? value[key] : none;
}

// The stored block map, null when the head or block is missing.
const Json& storedBlock(const Json& state, const std::string& blockId) {
  // The result refers into state, so the caller must keep that state alive while using the block.
  return memberOf(memberOf(memberOf(state, "data"), "blocksById"), blockId);
}

std::string typeOf(const Json& block) {
  const Json& type = memberOf(block, "type");
  return type.isString() ? type.asString() : std::string();
}

// The stored blocks met so far, known by their place in the state: an open
// addressing table of at least twice as many slots as there are blocks (a
// node-based set costs more than the rest of the walk).
class SeenBlocks {
 public:
  explicit SeenBlocks(std::size_t blocks) {
    // Doubling from 16 keeps the size a power of two, which the index mask in insert() relies on.
    // For 20 blocks it goes 16, 32, 64, the first size not below 40.
    std::size_t size = 16;
    while (size < blocks * 2)
      size *= 2;
    slots_.assign(size, nullptr);
  }
  // True when `block` had not been met before.
  bool insert(const Json* block) {
    // Multiplication binds tighter than &, so the mask cuts the product down to a slot index. The
    // shift drops low address bits that alignment tends to make equal.
    std::size_t at =
        (reinterpret_cast<std::uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull & (slots_.size() - 1);
    // Probing stops at the block itself or at a free slot. A free slot exists as long as no more
    // distinct blocks are inserted than the constructor was told, since they fill at most half the
    // table.
    while (slots_[at] != nullptr) {
      if (slots_[at] == block) return false;
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = block;
    return true;
  }

 private:
  std::vector<const Json*> slots_;
};

// A document hit gives "d1/" and a hit on its block b7 gives "d1/b7", so both can appear in one
// list.
std::string hitKey(const SearchHit& hit) { return hit.documentId + "/" + hit.blockId.value_or(""); }

}  // namespace

const char* referenceGroupLabel(int group) {
  // The order must match the numbers groupOf() returns, for example 1 for projects and 4 for
  // terms. A number out of range gets the first label.
  static constexpr const char* kLabels[kReferenceGroups] = {"Dokumente", "Projekte", "Themen",     "Personen",
                                                            "Begriffe",  "Aufgaben", "Texttreffer"};
  return group >= 0 && group < kReferenceGroups ? kLabels[group] : kLabels[0];
}

ReferenceCatalog::ReferenceCatalog(std::shared_ptr<const vardle::VaultGraph> graph,
                                   DocumentTypeLabel typeLabel)
    : graph_(std::move(graph)), typeLabel_(std::move(typeLabel)) {}

std::optional<std::string> ReferenceCatalog::kindOf(const std::string& id) const {
  if (!graph_) return std::nullopt;
  const std::optional<vardle::ObjectSummary> summary = graph_->summary(id);
  return summary ? std::optional(summary->kind) : std::nullopt;
}

std::string ReferenceCatalog::documentTitle(const std::string& documentId) const {
  if (!graph_) return {};
  const std::optional<vardle::ObjectSummary> summary = graph_->summary(documentId);
  return summary && summary->title ? *summary->title : std::string();
}

std::vector<SearchHit> ReferenceCatalog::recentHits(const std::vector<std::string>& documentIds) const {
  std::vector<SearchHit> hits;
  for (const std::string& id : documentIds) {
    if (hits.size() == kRecentReferenceHits) break;
    // Ids are not checked here: an unknown one gets an empty title, and combine() is where missing
    // or deleted documents drop out.
    hits.push_back(SearchHit{
        .documentId = id, .title = documentTitle(id), .documentType = "document", .reason = "recent"});
  }
  return hits;
}

std::vector<SearchHit> ReferenceCatalog::nameHits(const std::vector<LinkTargetEntry>& targets,
                                                  std::string_view query) const {
  std::vector<SearchHit> hits;
  const std::u16string wanted = foldLinkName(vardle::text::trimmed(query));
  // An empty search text is found in any string, so without this return a blank query would match
  // every target.
  if (wanted.empty()) return hits;
  for (const LinkTargetEntry& target : targets) {
    // Matches anywhere in the name. This works only if the entries were folded the same way as the
    // query. Hits keep the order of targets, and the limit cuts off the rest.
    if (target.folded.find(wanted) == std::u16string::npos) continue;
    hits.push_back(SearchHit{
        .documentId = target.id, .title = target.name, .documentType = target.kind, .reason = "name"});
    if (hits.size() == kReferenceNameHits) break;
  }
  return hits;
}

// Names are considered before index results, so they win both duplicates and the limited places.
std::vector<SearchHit> ReferenceCatalog::combine(std::vector<SearchHit> names, std::vector<SearchHit> index) {
  std::vector<SearchHit> kept;
  std::unordered_set<std::string> seen;
  if (!graph_) return kept;
  const auto consider = [&](SearchHit& hit) {
    if (kept.size() == kReferenceHitLimit) return;
    const std::optional<vardle::ObjectSummary> summary = graph_->summary(hit.documentId);
    if (!summary || summary->deleted) return;
    // A block hit from the index is kept only if the document has a single head that still stores
    // the block.
    if (hit.blockId && !blockTypeOf(hit.documentId, *hit.blockId)) return;
    if (!seen.insert(hitKey(hit)).second) return;
    kept.push_back(std::move(hit));
  };
  for (SearchHit& hit : names)
    consider(hit);
  for (SearchHit& hit : index)
    consider(hit);
  return kept;
}

int ReferenceCatalog::groupOf(const SearchHit& hit) {
  if (hit.blockId) {
    // Blocks are grouped by their own type and not by the document's kind: tasks have their own
    // group and all other blocks share the one after it.
    const std::optional<std::string>& type = blockTypeOf(hit.documentId, *hit.blockId);
    return type && *type == "task" ? kTaskGroup : kTaskGroup + 1;
  }
  const std::optional<std::string> kind = kindOf(hit.documentId);
  if (!kind) return 0;
  if (*kind == "project") return 1;
  if (*kind == "topic") return 2;
  if (*kind == "person") return 3;
  if (*kind == "term") return 4;
  return 0;
}

std::vector<SearchHit> ReferenceCatalog::grouped(const std::vector<SearchHit>& hits) {
  std::vector<std::pair<int, const SearchHit*>> keyed;
  keyed.reserve(hits.size());
  for (const SearchHit& hit : hits)
    keyed.emplace_back(groupOf(hit), &hit);
  // A stable sort keeps the ranking within a group. Hits in groups 1, 0, 1, 0 come out as second,
  // fourth, first, third.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SearchHit> ordered;
  ordered.reserve(keyed.size());
  for (const auto& [group, hit] : keyed)
    ordered.push_back(*hit);
  return ordered;
}

std::string ReferenceCatalog::describeHit(const SearchHit& hit) const {
  if (!graph_) return {};
  const std::optional<vardle::ObjectSummary> summary = graph_->summary(hit.documentId);
  if (!summary) return {};
  if (summary->kind == "document") return typeLabel_ ? typeLabel_(summary->type) : summary->type.value_or("");
  if (summary->kind == "person" || summary->kind == "project" || summary->kind == "topic" ||
      summary->kind == "term")
    return kindLabel(summary->kind);
  return {};
}

bool ReferenceCatalog::opensBlocks(const SearchHit& hit) const {
  if (hit.blockId) return false;
  const std::optional<std::string> kind = kindOf(hit.documentId);
  // The graph's kind decides; the type carried by the hit matters only when the graph does not
  // know the id.
  return kind ? *kind == "document" : hit.documentType == "document";
}

std::optional<ReferenceChoice> ReferenceCatalog::choiceOf(const SearchHit& hit) {
  if (!graph_) return std::nullopt;
  if (!hit.blockId) {
    const std::optional<std::string> kind = kindOf(hit.documentId);
    if (!kind) return std::nullopt;
    return ReferenceChoice{hit.documentId, *kind, hit.title};
  }
  const Json state = singleLiveHead(*graph_, hit.documentId);
  const Json& block = storedBlock(state, *hit.blockId);
  if (!block.isObject()) return std::nullopt;
  // For a block the choice carries the block's id, not the document's, and the label is read from
  // the stored block instead of the hit's title.
  return ReferenceChoice{*hit.blockId, typeOf(block), blockPlainLabel(block)};
}

ReferenceChoice ReferenceCatalog::wholeDocument(const std::string& documentId) const {
  return ReferenceChoice{documentId, "document", documentTitle(documentId)};
}

const std::optional<std::string>& ReferenceCatalog::blockTypeOf(const std::string& documentId,
                                                                const std::string& blockId) {
  const std::string key = documentId + "/" + blockId;
  // Misses are cached too, as nullopt. A block without a type string is stored as "" and therefore
  // still counts as present.
  if (const auto found = blockTypes_.find(key); found != blockTypes_.end()) return found->second;
  std::optional<std::string> type;
  if (graph_) {
    const auto heads = graph_->heads(documentId);
    if (heads.size() == 1) {
      const Json& block = storedBlock(heads.front()->state(), blockId);
      if (block.isObject()) type = typeOf(block);
    }
  }
  return blockTypes_.emplace(key, std::move(type)).first->second;
}

std::vector<ReferenceBlockRow> ReferenceCatalog::blocksFor(const std::string& documentId) const {
  std::vector<ReferenceBlockRow> rows;
  if (!graph_) return rows;
  // The stack, the visited table and the references below all point into this state, so it has to
  // live until the walk is done.
  const Json state = singleLiveHead(*graph_, documentId);
  const Json& data = memberOf(state, "data");
  const Json& blocks = memberOf(data, "blocksById");
  if (!blocks.isObject()) return rows;
  // Depth first with an explicit stack (deep nesting stays off the call
  // stack); children go on in reverse so the first is visited next.
  std::vector<const Json*> stack;
  const auto pushAll = [&stack](const Json& ids) {
    if (!ids.isArray()) return;
    const auto& list = ids.asArray();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      stack.push_back(&*it);
  };
  pushAll(memberOf(data, "rootBlockIds"));
  // Each stored block once (a damaged tree may list one twice or loop).
  SeenBlocks visited(blocks.size());
  rows.reserve(blocks.size());
  while (!stack.empty()) {
    // The reference is to the id inside the state, not to the stack's slot, so it survives the pop
    // below.
    const Json& id = *stack.back();
    stack.pop_back();
    if (!id.isString()) continue;
    const Json* block = blocks.find(id.asString());
    // The visited test comes last, so only stored blocks take up slots and the table sized by
    // their number cannot fill up.
    if (!block || !block->isObject() || !visited.insert(block)) continue;
    // Rows follow reading order with parents before children: roots a and b, with c under a, give
    // a, c, b.
    rows.push_back({id.asString(), typeOf(*block), blockPlainLabel(*block)});
    if (const Json* children = block->find("children")) pushAll(*children);
  }
  return rows;
}

}  // namespace qavro::editor_integration
