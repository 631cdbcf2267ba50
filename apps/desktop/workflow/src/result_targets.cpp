/*
 * Holds the rules behind filing results, free of any widgets. Documents that can receive a result
 * are collected and sorted once, then filtered or matched by lowered title. TargetChoice starts
 * from the source document's collections, takes the user's changes and turns them into a
 * ResultDestination. blockRows flattens a block tree into rows with depths, and BlockChoice
 * rebuilds the parent links from those depths to keep a selection free of nesting. Afterwards
 * resultIsPublished compares both documents with what the filing should have left behind.
 */
#include "desktop_workflow/result_targets.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/history/document_history.h"

namespace qavro::workflow {
namespace {

using vardle::Json;

bool holdsResultId(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Keeps the order of first insertion, which setProject relies on when it picks a new primary
// project.
void addIdOnce(std::vector<std::string>& ids, const std::string& id) {
  if (!holdsResultId(ids, id)) ids.push_back(id);
}

std::vector<std::string> sortedIds(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Null covers both a missing block and a blocksById that is not an object, so callers need just
// one check.
const Json* blockNamed(const Json& blocksById, const std::string& id) {
  return blocksById.isObject() ? blocksById.find(id) : nullptr;
}

bool isTaskBlock(const Json& block) { return block.isObject() && block["type"] == Json("task"); }

// The ids of a block's children that are texts.
std::vector<std::string> childrenOf(const Json& block) {
  return block.isObject() ? idTexts(block["children"]) : std::vector<std::string>{};
}

// The "blocksById" of the document's single head; null without one.
Json singleHeadBlocks(const vardle::VaultGraph& graph, const std::string& documentId) {
  const auto heads = graph.heads(documentId);
  if (heads.size() != 1) return Json();
  const Json state = heads.front()->state();
  return state["data"]["blocksById"];
}

}  // namespace

// Leaves out the source itself, documents without exactly one head, and anything deleted or not a
// document. The lowered title is stored along with the original, so filtering on each keystroke
// does not have to lower it again.
std::vector<TargetCandidate> targetCandidates(const vardle::VaultGraph& graph, std::string_view sourceId) {
  std::vector<TargetCandidate> candidates;
  for (const auto& [id, head] : graph.currentDocumentHeads()) {
    if (id == sourceId || graph.heads(id).size() != 1) continue;
    const std::optional<vardle::ObjectSummary> summary = graph.summary(id);
    if (!summary || summary->kind != "document" || summary->deleted) continue;
    std::string title = summary->title.value_or(std::string());
    std::string lowered = vardle::text::lowerCase(title);
    candidates.push_back({std::string(id), std::move(title), std::move(lowered)});
  }
  // Compares by UTF-16 units, which differs from byte order for characters beyond the basic plane:
  // U+1F600 sorts before U+FF5E here, but after it in UTF-8. Equal titles are ordered by id, so
  // the result does not depend on the order of the graph.
  std::sort(candidates.begin(), candidates.end(), [](const TargetCandidate& a, const TargetCandidate& b) {
    const int order = vardle::utf16::compare(a.lowered, b.lowered);
    return order != 0 ? order < 0 : a.id < b.id;
  });
  return candidates;
}

// Returns pointers into candidates, valid only while that vector stays unchanged. An empty filter
// matches every title, so the first entries up to the limit are returned.
std::vector<const TargetCandidate*> matchingTargets(const std::vector<TargetCandidate>& candidates,
                                                    std::string_view filter, std::size_t limit) {
  const std::string needle = vardle::text::lowerCase(filter);
  std::vector<const TargetCandidate*> shown;
  for (const TargetCandidate& candidate : candidates) {
    if (shown.size() >= limit) break;
    if (candidate.lowered.find(needle) != std::string::npos) shown.push_back(&candidate);
  }
  return shown;
}

// Ignores case but not surrounding spaces, so the caller has to trim. If several documents share a
// title, the first in list order wins.
const TargetCandidate* exactTitleMatch(const std::vector<TargetCandidate>& candidates,
                                       std::string_view input) {
  const std::string wanted = vardle::text::lowerCase(input);
  for (const TargetCandidate& candidate : candidates)
    if (candidate.lowered == wanted) return &candidate;
  return nullptr;
}

std::string collectionName(const vardle::VaultGraph& graph, const std::string& id) {
  const auto heads = graph.heads(id);
  if (heads.size() != 1) return kCollectionUnavailable;
  // The name below is a reference into this local value, which therefore has to live until the
  // text has been copied out.
  const Json state = heads.front()->state();
  const Json& name = state["data"]["name"];
  return name.isString() ? name.asString() : std::string(kCollectionUnavailable);
}

std::vector<CollectionRow> collectionRows(const std::vector<std::string>& vaultProjects,
                                          const std::vector<std::string>& vaultTopics,
                                          const std::vector<std::string>& documentProjects,
                                          const std::vector<std::string>& documentTopics) {
  std::vector<CollectionRow> rows;
  // Puts the vault's ids first and then the document's own ids that the vault does not list. Vault
  // a, b and own b, c give the heading, a, b, c. The heading appears even when no id follows.
  auto section = [&rows](const char* heading, CollectionRow::Kind kind, const std::vector<std::string>& vault,
                         const std::vector<std::string>& own) {
    rows.push_back({CollectionRow::Kind::heading, heading});
    std::unordered_set<std::string> listed;
    for (const std::string& id : vault)
      if (listed.insert(id).second) rows.push_back({kind, id});
    for (const std::string& id : own)
      if (listed.insert(id).second) rows.push_back({kind, id});
  };
  section("Projekte", CollectionRow::Kind::project, vaultProjects, documentProjects);
  section("Themen", CollectionRow::Kind::topic, vaultTopics, documentTopics);
  return rows;
}

std::vector<std::string> idTexts(const Json& list) {
  std::vector<std::string> texts;
  if (list.isArray())
    for (const Json& item : list.asArray())
      if (item.isString()) texts.push_back(item.asString());
  return texts;
}

// --- TargetChoice

TargetChoice::TargetChoice(const Json& sourceData, bool markDoneOffered) : markDoneOffered_(markDoneOffered) {
  for (const std::string& id : idTexts(sourceData["projectIds"]))
    addIdOnce(projects_, id);
  // A primary project missing from projectIds is added to the projects, so that the primary is a
  // member of the list from the start.
  const Json& primary = sourceData["primaryProjectId"];
  if (primary.isString() && !primary.asString().empty()) {
    addIdOnce(projects_, primary.asString());
    primary_ = primary.asString();
  }
  for (const std::string& id : idTexts(sourceData["topicIds"]))
    addIdOnce(topics_, id);
}

bool TargetChoice::hasProject(const std::string& id) const { return holdsResultId(projects_, id); }
bool TargetChoice::hasTopic(const std::string& id) const { return holdsResultId(topics_, id); }

// The first project chosen while there is no primary becomes the primary.
void TargetChoice::setProject(const std::string& id, bool chosen) {
  if (chosen) {
    addIdOnce(projects_, id);
    if (!primary_) primary_ = id;
    return;
  }
  std::erase(projects_, id);
  // Runs after the removal, so the front is a project that is still chosen. With a, b and primary
  // a, removing a makes b primary; removing b as well leaves none.
  if (primary_ == id)
    primary_ = projects_.empty() ? std::nullopt : std::optional<std::string>(projects_.front());
}

void TargetChoice::makePrimary(const std::string& id) {
  if (hasProject(id)) primary_ = id;
}

void TargetChoice::setTopic(const std::string& id, bool chosen) {
  if (chosen)
    addIdOnce(topics_, id);
  else
    std::erase(topics_, id);
}

ResultDestination TargetChoice::destination(std::optional<std::string> documentId, std::string title) const {
  ResultDestination destination;
  destination.copy = copy_;
  destination.documentId = std::move(documentId);
  destination.title = std::move(title);
  destination.markDone = markDoneOffered_ && markDone_;
  // Sorted copies make the destination independent of the order of clicks, while the choice keeps
  // its own order.
  destination.projectIds = sortedIds(projects_);
  destination.topicIds = sortedIds(topics_);
  // A source can list projects without naming a primary. With b and a chosen and no primary, the
  // sorted list starts with a, so a is used.
  if (primary_ && hasProject(*primary_))
    destination.primaryProjectId = primary_;
  else if (!destination.projectIds.empty())
    destination.primaryProjectId = destination.projectIds.front();
  return destination;
}

// --- Blocks

std::string blockLabel(const Json& block, std::string_view fallback) {
  const std::string text(
      vardle::text::trimmed(block.isObject() ? vardle::document_history::blockPlainText(block) : ""));
  return text.empty() ? std::string(fallback) : text;
}

// Looks at direct children only and keeps their order. Child ids without a block and children that
// are tasks themselves are skipped; an unknown task gives an empty list.
std::vector<std::string> resultCandidates(const Json& blocksById, const std::string& taskId) {
  std::vector<std::string> candidates;
  const Json* task = blockNamed(blocksById, taskId);
  if (!task) return candidates;
  for (const std::string& child : childrenOf(*task))
    if (const Json* block = blockNamed(blocksById, child); block && !isTaskBlock(*block))
      candidates.push_back(child);
  return candidates;
}

// Finds the task that lists the id as a direct child; a block nested deeper gives no match.
std::optional<std::string> parentTaskOf(const Json& blocksById, const std::string& firstChosenId) {
  if (!blocksById.isObject()) return std::nullopt;
  for (const auto& [id, block] : blocksById.asObject())
    if (isTaskBlock(block) && holdsResultId(childrenOf(block), firstChosenId)) return id;
  return std::nullopt;
}

std::vector<BlockRow> blockRows(const Json& data, std::string_view fallback) {
  std::vector<BlockRow> rows;
  const Json& blocks = data["blocksById"];
  std::unordered_set<std::string> seen;
  // Depth first without recursion: a deep outline must not exhaust the stack.
  std::vector<std::pair<std::string, int>> stack;
  const std::vector<std::string> roots = idTexts(data["rootBlockIds"]);
  // Pushed in reverse because the stack returns the last entry first. With roots a, b and c as a
  // child of a, the rows come out as a at depth 0, c at 1, b at 0.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it)
    stack.emplace_back(*it, 0);
  while (!stack.empty()) {
    auto [id, depth] = std::move(stack.back());
    stack.pop_back();
    const Json* block = blockNamed(blocks, id);
    // Skips ids without a block, and blocks already listed, which also ends the walk if children
    // form a cycle.
    if (!block || !seen.insert(id).second) continue;
    rows.push_back({id, depth, blockLabel(*block, fallback)});
    const std::vector<std::string> children = childrenOf(*block);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.emplace_back(*it, depth + 1);
  }
  return rows;
}

// --- BlockChoice

BlockChoice::BlockChoice(std::vector<BlockRow> rows) : rows_(std::move(rows)) {
  // The parent of a row is the nearest row above it one level up.
  std::vector<std::string> path;
  parents_.reserve(rows_.size());
  for (const BlockRow& row : rows_) {
    // Cuts the path to the ancestors of this row, so its last entry is the parent. For p at 0, c
    // at 1 and q at 0, c finds p, and q finds an empty path and gets an empty parent id. Negative
    // depths count as 0.
    path.resize(static_cast<std::size_t>(std::max(row.depth, 0)));
    parents_.push_back(path.empty() ? std::string() : path.back());
    path.push_back(row.id);
    // The map's size serves as the row index into parents_, which holds as long as ids are unique,
    // as blockRows ensures.
    rowOf_.emplace(row.id, rowOf_.size());
  }
}

bool BlockChoice::isChosen(const std::string& id) const { return holdsResultId(chosen_, id); }

bool BlockChoice::isAncestorOrSelf(const std::string& ancestor, const std::string& id) const {
  std::string walk = id;
  // Climbs from id towards the root. The counter bounds the loop by the number of rows, so faulty
  // parent links cannot make it endless.
  for (std::size_t guard = 0; !walk.empty() && guard <= rows_.size(); ++guard) {
    if (walk == ancestor) return true;
    const auto found = rowOf_.find(walk);
    if (found == rowOf_.end()) return false;
    walk = parents_[found->second];
  }
  return false;
}

bool BlockChoice::overlaps(const std::string& a, const std::string& b) const {
  return isAncestorOrSelf(a, b) || isAncestorOrSelf(b, a);
}

void BlockChoice::toggle(const std::string& id) {
  if (isChosen(id)) {
    std::erase(chosen_, id);
    return;
  }
  // A chosen block stands for its whole subtree, so ancestors and descendants of the new one are
  // dropped first. If p is chosen and its child c is toggled, only c remains; toggling p
  // afterwards replaces c.
  std::erase_if(chosen_, [&](const std::string& other) { return overlaps(id, other); });
  chosen_.push_back(id);
}

std::vector<std::string> BlockChoice::chosen() const {
  std::vector<std::string> ordered;
  for (const BlockRow& row : rows_)
    if (isChosen(row.id)) ordered.push_back(row.id);
  return ordered;
}

// --- Visibility

bool resultIsPublished(const vardle::VaultGraph* graph, const FilingFootprint& footprint) {
  // Without new block ids there is nothing to look for in the target, so the answer is no.
  if (graph == nullptr || footprint.newBlockIds.empty()) return false;
  if (graph->heads(footprint.sourceId).size() != 1 || graph->heads(footprint.targetId).size() != 1)
    return false;
  const Json source = singleHeadBlocks(*graph, footprint.sourceId);
  const Json target = singleHeadBlocks(*graph, footprint.targetId);
  // A copy must leave the chosen blocks in the source, a move must have taken them out. For a
  // move, copy is false, so a block still found there means the result is not yet visible.
  for (const std::string& id : footprint.chosenIds)
    if ((blockNamed(source, id) != nullptr) != footprint.copy) return false;
  for (const std::string& id : footprint.newBlockIds)
    if (blockNamed(target, id) == nullptr) return false;
  return true;
}

}  // namespace qavro::workflow
