#pragma once

// The working state of one opening of the filing dialog, and the rules the
// dialog shows and writes it by: which projects and topics are selected (in
// the order they were selected), the primary project, the parent document,
// what the search field's query lists and offers to create, and the four
// filing fields the commit writes.
//
// Stored input is read leniently: `projectIds` and `topicIds` that are not
// lists count as empty, entries that are not texts are dropped, a
// `primaryProjectId` or `parentDocumentId` that is not a text counts as none.
//
// Plain values; any thread.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vardle_domain/json.h"

namespace qavro::workflow {

// The filing fields of a document's `data`.
struct StoredFiling {
  std::vector<std::string> projectIds;
  std::vector<std::string> topicIds;
  std::optional<std::string> primaryProjectId;
  std::optional<std::string> parentDocumentId;
  friend bool operator==(const StoredFiling&, const StoredFiling&) = default;
};

// The filing fields of `state`'s `data` (see the header for bad input).
StoredFiling storedFilingOf(const vardle::Json& state);
// `state` with the four fields of its `data` replaced (the lists as given,
// none as null); every other member kept. A state without a `data` map gets one.
vardle::Json withFiling(const vardle::Json& state, const StoredFiling& filing);

// A project or topic as the dialog lists it: its name read from its single
// head, or "Konflikt" and not choosable when it has several heads.
struct FilingEntry {
  std::string id;
  std::string name;
  bool choosable = true;
  // The name in lower case, which queries compare; made on first use.
  const std::string& folded() const;

 private:
  mutable std::optional<std::string> folded_;
};
FilingEntry filingEntry(std::string id, std::string name, bool choosable = true);

inline constexpr char kSelfParentError[] = "Ein Dokument kann nicht unter sich selbst liegen.";

class FilingSelection {
 public:
  // `excluded`: the document and its descendants, none of which may be the parent.
  FilingSelection(StoredFiling stored, std::unordered_set<std::string> excluded);

  const std::vector<std::string>& projects() const { return projects_; }
  const std::vector<std::string>& topics() const { return topics_; }
  const std::optional<std::string>& primary() const { return primary_; }
  const std::optional<std::string>& parent() const { return parent_; }
  bool isSelected(const std::string& id) const;
  bool isExcluded(const std::string& id) const { return excluded_.contains(id); }

  // A checkbox change. A project checked becomes the primary when there is
  // none; the primary unchecked passes to the first remaining project in
  // selection order, or none.
  void setProject(const std::string& id, bool selected);
  void setTopic(const std::string& id, bool selected);
  // A selected project becomes the primary one; others are ignored.
  void makePrimary(const std::string& id);
  // A quick place chip: toggles the id among the projects or the topics
  // and never changes the primary project.
  void toggleQuick(const std::string& id, bool project);
  // The parent picker's answer: an id, "" for no parent; none leaves it.
  void choose(const std::optional<std::string>& picked);

  // Ids selected now that the stored filing does not hold, projects first,
  // each in selection order.
  std::vector<std::string> newlyAdded() const;
  // Whether the chosen parent is the document or lies below it.
  bool parentBlocked() const { return parent_ && excluded_.contains(*parent_); }
  // What the commit writes: both lists sorted by UTF-16 code units, the
  // primary when still selected, else the first sorted project, else none.
  StoredFiling outcome() const;

 private:
  StoredFiling stored_;
  std::unordered_set<std::string> excluded_;
  std::vector<std::string> projects_;
  std::vector<std::string> topics_;
  std::optional<std::string> primary_;
  std::optional<std::string> parent_;
};

// The entries a query lists: every one for a blank query, else those whose
// lower-cased name holds the trimmed, lower-cased query; selected ones
// first, each group in the given order.
std::vector<const FilingEntry*> matchingEntries(const std::vector<FilingEntry>& entries,
                                                const FilingSelection& selection, const std::string& query);

// The query without white space at either end.
std::string trimmedQuery(const std::string& query);

// Which create rows a query offers: none for a blank query; a kind only
// when no entry of it has the trimmed query as its name, letter case aside.
struct CreateOffers {
  bool project = false;
  bool topic = false;
};
CreateOffers createOffers(const std::vector<FilingEntry>& projects, const std::vector<FilingEntry>& topics,
                          const std::string& query);

// What Enter in the search field does: nothing for a blank query; select
// the first matching choosable project as listed, else the first matching
// choosable topic, else create a project named by the query.
struct QuickAdd {
  enum class Step { nothing, selectProject, selectTopic, createProject };
  Step step = Step::nothing;
  std::string id;  // the entry to select
};
QuickAdd quickAddFor(const std::vector<FilingEntry>& projects, const std::vector<FilingEntry>& topics,
                     const FilingSelection& selection, const std::string& query);
// Applies a quick add's selection; false when it asks to create instead.
bool applyQuickAdd(FilingSelection& selection, const QuickAdd& add);

}  // namespace qavro::workflow
