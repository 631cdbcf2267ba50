/*
 * Answers questions about the entity tree and turns the answers into paths and row keys. Parents
 * serves the upward walks and Forest the downward ones, and the walks stop on a cycle in the data
 * instead of looping. entityPlace and revealKeys rebuild the keys that structureRows emits, so the
 * two key formats must change together. scopedQuery looks names up in a map shaped like the one
 * uniqueEntityNames returns.
 */
#include "desktop_structure/structure_lookups.h"

#include <algorithm>
#include <deque>
#include <string_view>

#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"

namespace qavro::document_structure {
namespace {

std::optional<std::string> parentIn(const Parents& parents, const std::string& id) {
  auto found = parents.find(id);
  return found == parents.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += kPathSeparator;
    text += parts[i];
  }
  return text;
}

}  // namespace

// Root first, id last: with a under b and b under c, the chain of a is [c, b, a]. A cycle ends
// before its first repeat, so a and b as each other's parent give [b, a] for a.
std::vector<std::string> entityChain(const std::string& id, const Parents& parents) {
  std::deque<std::string> chain{id};
  for (auto parent = parentIn(parents, id); parent; parent = parentIn(parents, *parent)) {
    if (std::find(chain.begin(), chain.end(), *parent) != chain.end()) break;
    if (chain.size() > parents.size()) break;
    chain.push_front(*parent);
  }
  return {chain.begin(), chain.end()};
}

std::string entityPath(const std::string& id, const Parents& parents, const NameOf& name) {
  auto chain = entityChain(id, parents);
  std::vector<std::string> names;
  // Four or more names shorten to an ellipsis and the last three: a, b, c, d shows as the
  // ellipsis, b, c, d.
  if (chain.size() >= 4) names.push_back("\u2026");
  for (std::size_t i = chain.size() >= 4 ? chain.size() - 3 : 0; i < chain.size(); ++i)
    names.push_back(name(chain[i]));
  return join(names);
}

// The id itself is in the result, even when the forest has no entry for it. Inserting into the set
// before queueing makes each id expand only once.
std::unordered_set<std::string> subtreeOf(const std::string& id, const Forest& forest) {
  std::unordered_set<std::string> set{id};
  std::vector<std::string> work{id};
  while (!work.empty()) {
    std::string current = std::move(work.back());
    work.pop_back();
    auto children = forest.find(current);
    if (children == forest.end()) continue;
    for (const auto& child : children->second) {
      if (set.insert(child).second) work.push_back(child);
    }
  }
  return set;
}

// Walks up from the candidate and refuses if it meets the entity, which covers the candidate being
// the entity itself. With c under b under a, a cannot go below c, but c can go below a. Having no
// candidate is accepted.
bool canNest(const std::string& entity, const std::optional<std::string>& candidate, const Parents& parents) {
  // More steps than entries in `parents` only repeat a cycle.
  std::size_t steps = 0;
  for (auto current = candidate; current && steps <= parents.size();
       current = parentIn(parents, *current), ++steps) {
    if (*current == entity) return false;
  }
  return true;
}

// The depth counts listed ancestors only: for kind project, p2 under topic t1 under project p1
// comes out at depth 1, not 2. Ids that no root leads to are left out.
std::vector<std::pair<std::string, int>> kindOutline(const Forest& forest, const KindOf& kindOf,
                                                     const std::string& kind) {
  std::vector<std::pair<std::string, int>> out;
  // Children by parent through views of the forest's own keys, and an explicit
  // stack: no id is copied for a lookup and a deep chain never grows the call
  // stack. The order is the depth-first pre-order of the forest.
  std::unordered_map<std::string_view, const std::vector<std::string>*> childrenOf;
  childrenOf.reserve(forest.size());
  const std::vector<std::string>* roots = nullptr;
  for (const auto& [parent, children] : forest) {
    if (parent) {
      childrenOf.emplace(*parent, &children);
    } else {
      roots = &children;
    }
  }
  if (!roots) return out;
  struct Level {
    const std::vector<std::string>* children;
    std::size_t next;
    int depth;
  };
  std::unordered_set<std::string_view> seen;
  seen.reserve(forest.size() * 2);
  std::vector<Level> stack{{roots, 0, 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.children->size()) {
      stack.pop_back();
      continue;
    }
    const std::string& id = (*level.children)[level.next++];
    const int depth = level.depth;  // `level` dangles once the stack grows
    if (!seen.insert(id).second) continue;
    const bool listed = kindOf(id) == kind;
    if (listed) out.emplace_back(id, depth);
    if (auto found = childrenOf.find(id); found != childrenOf.end())
      stack.push_back({found->second, 0, listed ? depth + 1 : depth});
  }
  return out;
}

// Builds the same key as RowBuilder: finished p2 inside p1 gives s:projects/p:p1/done/p:p2. The
// open set holds the keys above it that must be expanded; the section key is absent because
// sections are open unless collapsed.
Place entityPlace(const std::string& id, const std::function<bool(const std::string&)>& isDone,
                  const KindOf& kindOf, const Parents& parents) {
  auto chain = entityChain(id, parents);
  Place place;
  std::string key = kindOf(chain.front()) == "project" ? "s:projects" : "s:topics";
  for (const auto& member : chain) {
    if (isDone(member)) {
      key += "/done";
      place.open.insert(key);
    }
    key += "/" + prefix(kindOf(member)) + ":" + member;
    place.open.insert(key);
  }
  place.open.erase(key);
  place.key = std::move(key);
  return place;
}

std::optional<std::unordered_set<std::string>> revealKeys(const RevealInputs& in) {
  auto known = [&](const MaybeId& id) { return id && in.entities && in.entities->contains(*id); };
  MaybeId home;
  // The primary project wins if it is known, else the first known topic; with neither there is
  // nothing to reveal.
  if (known(in.primaryProject)) {
    home = in.primaryProject;
  } else {
    for (const auto& topic : in.topics) {
      if (known(topic)) {
        home = topic;
        break;
      }
    }
  }
  if (!home) return std::nullopt;
  static const Parents kNoParents;
  Place place = entityPlace(*home, in.isDone, in.kindOf, in.parents ? *in.parents : kNoParents);
  auto keys = std::move(place.open);
  keys.insert(place.key);

  std::unordered_set<std::string> siblings;
  if (in.documents) {
    if (auto filed = in.documents->find(*home); filed != in.documents->end()) {
      siblings.insert(filed->second.begin(), filed->second.end());
    }
  }
  std::deque<std::string> ancestors;
  std::unordered_set<std::string> collected;
  std::string current = in.documentId;
  while (true) {
    auto parent = in.parentOf ? in.parentOf(current) : std::nullopt;
    if (!parent || *parent == current || !siblings.contains(*parent)) break;
    // documentsOf lists a document on a cycle at the top level, so its parent does not stand above
    // it there.
    if (onCycle(current, in.parentOf, siblings)) break;
    if (collected.contains(*parent) || collected.size() > siblings.size()) break;
    collected.insert(*parent);
    ancestors.push_front(*parent);
    current = *parent;
  }
  // ancestors runs from the outermost inward: for d3 under d2 under d1 this adds the keys ending
  // in /d:d1 and /d:d1/d:d2, and none for d3 itself.
  std::string key = place.key;
  for (const auto& ancestor : ancestors) {
    key += "/d:" + ancestor;
    keys.insert(key);
  }
  return keys;
}

std::optional<std::pair<std::string, std::string>> scopedQuery(
    const std::string& query, const std::unordered_map<std::string, std::string>& byLowerName) {
  // Each colon is tried from the left, so a name may contain one: with only "plan: b" known,
  // "Plan: B: text" yields "text" and its id. A query that starts with a colon has no scope.
  for (auto colon = query.find(':'); colon != std::string::npos && colon > 0;
       colon = query.find(':', colon + 1)) {
    std::string name =
        vardle::text::lowerCase(vardle::text::trimmed(std::string_view(query).substr(0, colon)));
    if (auto found = byLowerName.find(name); found != byLowerName.end()) {
      return std::pair{std::string(vardle::text::trimmed(std::string_view(query).substr(colon + 1))),
                       found->second};
    }
  }
  return std::nullopt;
}

std::unordered_map<std::string, std::string> uniqueEntityNames(
    const std::vector<std::string>& ids,
    const std::function<std::optional<std::string>(const std::string&)>& name) {
  std::unordered_map<std::string, std::string> unique;
  std::unordered_set<std::string> banned;
  for (const auto& id : ids) {
    auto text = name(id);
    if (!text) continue;
    std::string key = vardle::text::lowerCase(vardle::text::trimmed(*text));
    if (key.empty() || banned.contains(key)) continue;
    // A second holder of a name removes it, and `banned` keeps a third from bringing it back, so
    // an ambiguous name maps to nothing.
    if (!unique.emplace(key, id).second) {
      unique.erase(key);
      banned.insert(key);
    }
  }
  return unique;
}

}  // namespace qavro::document_structure
