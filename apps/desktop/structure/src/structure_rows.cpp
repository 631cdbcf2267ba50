/*
 * Flattens projects, topics and their documents into a list of rows in display order.
 * structureRows runs one RowBuilder, whose steps append to a shared row vector and go down only
 * into open rows. A row's key extends the key of the row above it, so the same entity can be open
 * in one place and closed in another. Sections are open unless collapsed; other rows are closed
 * unless expanded. byActivity and sortedByActivity order id lists, and onCycle guards against
 * parent loops.
 */
#include "desktop_structure/structure_rows.h"

#include <algorithm>
#include <utility>

namespace qavro::document_structure {
namespace {

// These live at namespace scope because RowBuilder and listOf keep or return references to them in
// place of a missing input.
const IdList kNoIds;
const KeySet kNoKeys;
const IdListMap kNoLists;
const Forest kNoForest;

template <typename T>
const T& orEmpty(const T* value, const T& empty) {
  return value ? *value : empty;
}

const IdList& listOf(const IdListMap& map, const std::string& id) {
  auto found = map.find(id);
  return found == map.end() ? kNoIds : found->second;
}

// The nested procedures of the tree walk, sharing the inputs and the result.
class RowBuilder {
 public:
  explicit RowBuilder(const StructureInputs& in)
      : in_(in),
        children_(orEmpty(in.children, kNoLists)),
        collapsed_(orEmpty(in.collapsed, kNoKeys)),
        documents_(orEmpty(in.documents, kNoLists)),
        expanded_(orEmpty(in.expanded, kNoKeys)),
        forest_(orEmpty(in.forest, kNoForest)),
        pinned_(orEmpty(in.pinned, kNoIds)),
        unfiled_(orEmpty(in.unfiled, kNoIds)) {}

  std::vector<StructureRow> build() {
    if (in_.taskInbox) {
      rows_.push_back({"taskInbox/d:" + *in_.taskInbox, StructureKind::document, *in_.taskInbox, 0, {}});
    }
    if (!pinned_.empty()) {
      // Pinned entities go straight to entity(), so finished ones are not moved into a done group
      // here.
      section("pinned", static_cast<int>(pinned_.size()), [&] {
        for (const auto& id : pinned_)
          entity(id, "s:pinned", 1);
      });
    }
    IdList rootProjects;
    IdList rootTopics;
    if (auto roots = forest_.find(std::nullopt); roots != forest_.end()) {
      for (const auto& id : roots->second)
        (isProject(id) ? rootProjects : rootTopics).push_back(id);
    }
    // The counts cover nested entities too, not only the roots: p1 with project p2 inside it shows
    // 2. Topics nested in projects add to the topic count as well.
    auto [projectCount, topicCount] = kindCounts();
    if (!rootProjects.empty()) {
      section("projects", projectCount, [&] { entities(rootProjects, "s:projects", 1, "projects"); });
    }
    if (!rootTopics.empty()) {
      section("topics", topicCount, [&] { entities(rootTopics, "s:topics", 1, "topics"); });
    }
    if (!unfiled_.empty()) {
      section("unfiled", static_cast<int>(unfiled_.size()),
              [&] { documentsOf(unfiled_, "s:unfiled", 1, std::nullopt); });
    }
    // Moves the rows out, so a builder serves one build() call.
    return std::move(rows_);
  }

 private:
  bool isProject(const std::string& id) const { return in_.kindOf && in_.kindOf(id) == "project"; }
  bool isDone(const std::string& id) const { return in_.isDone && in_.isDone(id); }
  bool isExpanded(const std::string& key) const { return expanded_.contains(key); }
  MaybeId parentOf(const std::string& id) const { return in_.parentOf ? in_.parentOf(id) : std::nullopt; }

  std::pair<int, int> kindCounts() const {
    int projects = 0;
    int others = 0;
    for (const auto& [parent, ids] : forest_) {
      for (const auto& id : ids)
        ++(isProject(id) ? projects : others);
    }
    return {projects, others};
  }

  template <typename Body>
  void section(const std::string& name, int count, Body body) {
    std::string key = "s:" + name;
    bool open = !collapsed_.contains(key);
    rows_.push_back({key, StructureKind::section, name, 0, std::nullopt, true, open, count, false});
    if (open) body();
  }

  // Unfinished entities come first in their given order, then one done row that counts the
  // finished ones and, if expanded, shows them a level deeper under its own key.
  void entities(const IdList& ids, const std::string& ownerKey, int depth, const std::string& ownerName) {
    IdList closed;
    for (const auto& id : ids) {
      if (isDone(id)) {
        closed.push_back(id);
      } else {
        entity(id, ownerKey, depth);
      }
    }
    if (closed.empty()) return;
    std::string doneKey = ownerKey + "/done";
    bool open = isExpanded(doneKey);
    rows_.push_back({doneKey, StructureKind::done, ownerName, depth, ownerKey, true, open,
                     static_cast<int>(closed.size()), false});
    if (open) {
      for (const auto& id : closed)
        entity(id, doneKey, depth + 1);
    }
  }

  // The count covers only documents filed here directly. Each level down makes the key longer and
  // needs that key in expanded_, a finite set, so a cycle in the forest cannot recurse without
  // end.
  void entity(const std::string& id, const std::string& ownerKey, int depth) {
    const bool project = isProject(id);
    const IdList& docs = listOf(documents_, id);
    auto childList = forest_.find(id);
    const IdList& childEntities = childList == forest_.end() ? kNoIds : childList->second;
    std::string key = ownerKey + "/" + (project ? "p" : "t") + ":" + id;
    bool expandable = !docs.empty() || !childEntities.empty();
    bool open = expandable && isExpanded(key);
    rows_.push_back({key, project ? StructureKind::project : StructureKind::topic, id, depth, ownerKey,
                     expandable, open, static_cast<int>(docs.size()), false});
    if (!open) return;
    entities(childEntities, key, depth + 1, id);
    documentsOf(docs, key, depth + 1, project ? MaybeId(id) : std::nullopt);
  }

  // One call's shared sets: the documents given and those already emitted.
  struct DocumentRun {
    std::unordered_set<std::string> members;
    std::unordered_set<std::string> emitted;
    MaybeId project;
  };

  bool cyclic(const std::string& id, const DocumentRun& run) const {
    return onCycle(
        id, [this](const std::string& d) { return parentOf(d); }, run.members);
  }

  void documentsOf(const IdList& ids, const std::string& ownerKey, int depth, MaybeId project) {
    DocumentRun run{{ids.begin(), ids.end()}, {}, std::move(project)};
    for (const auto& id : ids) {
      auto parent = parentOf(id);
      // A document whose parent is in the same list is left for that parent's row. One on a cycle
      // is shown at this level instead, as otherwise every member would wait for another and none
      // would appear.
      if (parent && *parent != id && run.members.contains(*parent) && !cyclic(id, run)) continue;
      add(id, ownerKey, depth, run);
    }
  }

  void add(const std::string& id, const std::string& ownerKey, int depth, DocumentRun& run) {
    if (!run.emitted.insert(id).second) return;
    std::string key = ownerKey + "/d:" + id;
    IdList kids;
    for (const auto& child : listOf(children_, id)) {
      // Cyclic children are skipped because documentsOf gives them top-level rows, and emitted
      // ones so that a document shows once per run.
      if (child == id || !run.members.contains(child) || run.emitted.contains(child) || cyclic(child, run)) {
        continue;
      }
      kids.push_back(child);
    }
    bool open = isExpanded(key);
    // Under a project, a document is marked when its primary project is another or none, or when
    // no primaryOf is given.
    bool marked = run.project && (!in_.primaryOf || in_.primaryOf(id) != run.project);
    rows_.push_back(
        {key, StructureKind::document, id, depth, ownerKey, !kids.empty(), !kids.empty() && open, 0, marked});
    if (!open) return;
    for (const auto& child : kids)
      add(child, key, depth + 1, run);
  }

  const StructureInputs& in_;
  const IdListMap& children_;
  const KeySet& collapsed_;
  const FiledDocuments& documents_;
  const KeySet& expanded_;
  const Forest& forest_;
  const IdList& pinned_;
  const IdList& unfiled_;
  std::vector<StructureRow> rows_;
};

const char* kindName(StructureKind kind) {
  switch (kind) {
    case StructureKind::section:
      return "section";
    case StructureKind::project:
      return "project";
    case StructureKind::topic:
      return "topic";
    case StructureKind::done:
      return "done";
    case StructureKind::document:
      return "document";
  }
  return "document";
}

}  // namespace

std::string toString(StructureKind kind) { return std::string("StructureKind.") + kindName(kind); }

// Kind, id, owner key and expandable are not mixed in, so rows that differ only there share a
// hash.
std::size_t hashOf(const StructureRow& row) {
  std::size_t h = std::hash<std::string>{}(row.key);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(static_cast<std::size_t>(row.depth));
  mix(row.expanded ? 1 : 0);
  mix(static_cast<std::size_t>(row.count));
  mix(row.marked ? 1 : 0);
  return h;
}

std::string toString(const StructureRow& row) {
  // The clamp keeps a negative depth from becoming a huge size. A closed, expandable project p1 at
  // depth 1 with three documents prints as two spaces and then "project:p1 [+] (3)".
  std::string text(static_cast<std::size_t>(std::max(0, row.depth)) * 2, ' ');
  text += kindName(row.kind);
  text += ":" + row.id;
  if (row.expandable) text += row.expanded ? " [-]" : " [+]";
  if (row.count >= 1) text += " (" + std::to_string(row.count) + ")";
  if (row.marked) text += " *";
  return text;
}

std::vector<StructureRow> structureRows(const StructureInputs& inputs) { return RowBuilder(inputs).build(); }

// entityPlace builds keys with this, so it must match the letters that entity() writes.
std::string prefix(const std::string& kind) { return kind == "project" ? "p" : "t"; }

// True only if following parents from id leads back to id without leaving `members`. With a under
// b, and b and c under each other, b is on the cycle but a is not; the step limit ends a's walk.
bool onCycle(const std::string& id, const std::function<MaybeId(const std::string&)>& parentOf,
             const std::unordered_set<std::string>& members) {
  MaybeId current = parentOf(id);
  for (std::size_t step = 0; step <= members.size() && current; ++step) {
    if (!members.contains(*current)) return false;
    if (*current == id) return true;
    current = parentOf(*current);
  }
  return false;
}

// Newest first, as long as the timestamps share one text format, since they compare as text. Ids
// without activity have an empty key and go last; ties keep their order.
IdList byActivity(const IdList& ids, const Activity& activity) {
  std::vector<std::pair<const std::string*, std::size_t>> keyed;
  keyed.reserve(ids.size());
  static const std::string kNone;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto found = activity.find(ids[i]);
    keyed.emplace_back(found == activity.end() ? &kNone : &found->second, i);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return *a.first > *b.first; });
  IdList result;
  result.reserve(ids.size());
  for (const auto& [key, index] : keyed)
    result.push_back(ids[index]);
  return result;
}

// Only the order inside each sibling list changes; the parents stay as they are.
Forest sortedByActivity(const Forest& forest, const Activity& activity) {
  Forest result;
  for (const auto& [parent, ids] : forest)
    result.emplace(parent, byActivity(ids, activity));
  return result;
}

}  // namespace qavro::document_structure
