#pragma once

// The decisions behind filing blocks of a document as knowledge elsewhere:
// which result paragraphs a task offers, where the blocks may go (the target
// documents and the projects and topics of a new note), the target choice
// the dialog answers, the free block choice, and whether a filing is visible
// in the vault after its commit. Plain values over the vault graph; the
// dialogs of result_dialogs.h and the operations of knowledge_results.h run
// them.
//
// Texts are German source texts; callers translate them through l10n::tr.
//
// Threads: any, one at a time per value; a graph is only read.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::workflow {

inline constexpr char kEmptyResultLabel[] = "Leerer Ergebnisabsatz";
inline constexpr char kEmptyBlockLabel[] = "Inhaltsblock";
inline constexpr char kCollectionUnavailable[] = "Nicht verfügbar";
// Target documents listed at once in the target dialog.
inline constexpr std::size_t kListedTargets = 30;
// Indentation of the free block chooser per level, and its largest one.
inline constexpr int kBlockIndentStep = 14;
inline constexpr int kBlockIndentMax = 70;

// What is filed: the results of one task (children of a block of type
// "task"), children of a given block, root blocks, or blocks from anywhere.
enum class FilingMode { taskResults, childBlocks, rootBlocks, arbitraryBlocks };

// The target dialog's answer.
struct ResultDestination {
  bool copy = false;
  std::optional<std::string> documentId;  // none: a new note
  bool markDone = false;
  std::optional<std::string> primaryProjectId;
  std::vector<std::string> projectIds;  // ascending
  std::string title;
  std::vector<std::string> topicIds;  // ascending
  bool operator==(const ResultDestination&) const = default;
};

// A document the blocks may go to: its id, title ("" without one) and the
// lower-cased title it is sorted and matched by.
struct TargetCandidate {
  std::string id;
  std::string title;
  std::string lowered;
  bool operator==(const TargetCandidate&) const = default;
};

// Every live document with exactly one head except `sourceId`, sorted by the
// lower-cased title in UTF-16 code-unit order (then by id).
std::vector<TargetCandidate> targetCandidates(const vardle::VaultGraph& graph, std::string_view sourceId);

// The first `limit` candidates whose lower-cased title contains the
// lower-cased `filter` (all for an empty filter), in their order.
std::vector<const TargetCandidate*> matchingTargets(const std::vector<TargetCandidate>& candidates,
                                                    std::string_view filter,
                                                    std::size_t limit = kListedTargets);

// The first candidate whose lower-cased title equals the lower-cased
// `input`, or null.
const TargetCandidate* exactTitleMatch(const std::vector<TargetCandidate>& candidates,
                                       std::string_view input);

// The name of a project or topic from its single head's "data.name";
// kCollectionUnavailable without exactly one head or a text name.
std::string collectionName(const vardle::VaultGraph& graph, const std::string& id);

// A row of the collection list of the target dialog.
struct CollectionRow {
  enum class Kind { heading, project, topic };
  Kind kind;
  std::string value;  // the heading's text, or the project's or topic's id
  bool operator==(const CollectionRow&) const = default;
};

// "Projekte", the vault's projects then the source's other projects;
// "Themen", the vault's topics then the source's other topics.
std::vector<CollectionRow> collectionRows(const std::vector<std::string>& vaultProjects,
                                          const std::vector<std::string>& vaultTopics,
                                          const std::vector<std::string>& documentProjects,
                                          const std::vector<std::string>& documentTopics);

// What the target dialog changes while it is shown. Starts from the source
// document's filing: its projects plus its primary project, its topics, its
// primary project.
class TargetChoice {
 public:
  TargetChoice(const vardle::Json& sourceData, bool markDoneOffered);

  bool copy() const { return copy_; }
  void setCopy(bool copy) { copy_ = copy; }
  bool markDoneOffered() const { return markDoneOffered_; }
  bool markDone() const { return markDone_; }
  void setMarkDone(bool markDone) { markDone_ = markDone; }

  // Chosen projects in the order they were chosen.
  const std::vector<std::string>& projects() const { return projects_; }
  const std::vector<std::string>& topics() const { return topics_; }
  const std::optional<std::string>& primary() const { return primary_; }
  bool hasProject(const std::string& id) const;
  bool hasTopic(const std::string& id) const;
  // Checking a project makes it primary when there is none; unchecking the
  // primary one makes the first remaining chosen project primary, or none.
  void setProject(const std::string& id, bool chosen);
  void makePrimary(const std::string& id);
  void setTopic(const std::string& id, bool chosen);

  // The answer for `documentId` (none: a new note) titled `title`.
  ResultDestination destination(std::optional<std::string> documentId, std::string title) const;

 private:
  bool copy_ = false;
  bool markDoneOffered_;
  bool markDone_ = false;
  std::vector<std::string> projects_;
  std::vector<std::string> topics_;
  std::optional<std::string> primary_;
};

// The texts of a JSON list (ids of "children", "rootBlockIds", ...), other
// items and a value that is no list left out.
std::vector<std::string> idTexts(const vardle::Json& list);

// A block's trimmed plain text, or `fallback` when that is empty.
std::string blockLabel(const vardle::Json& block, std::string_view fallback);

// The children of the task block `taskId` in "blocksById" that are not
// tasks, in child order.
std::vector<std::string> resultCandidates(const vardle::Json& blocksById, const std::string& taskId);

// The first block (in map order) of type "task" whose children hold
// `firstChosenId`.
std::optional<std::string> parentTaskOf(const vardle::Json& blocksById, const std::string& firstChosenId);

// One row of the free block chooser: a block in document order (depth first
// over the root blocks) with the number of its ancestors.
struct BlockRow {
  std::string id;
  int depth = 0;
  std::string label;
  bool operator==(const BlockRow&) const = default;
};
// The rows of a document's data ("rootBlockIds", "blocksById"); a block
// reached twice is listed once, a missing id is skipped; a block without
// text is labelled `fallback`.
std::vector<BlockRow> blockRows(const vardle::Json& data, std::string_view fallback);
inline int blockIndent(int depth) { return std::min(depth * kBlockIndentStep, kBlockIndentMax); }

// The free block choice: never a block together with its ancestor.
class BlockChoice {
 public:
  explicit BlockChoice(std::vector<BlockRow> rows);
  const std::vector<BlockRow>& rows() const { return rows_; }
  bool isChosen(const std::string& id) const;
  std::size_t count() const { return chosen_.size(); }
  // A chosen block leaves the choice; another one first removes the chosen
  // blocks it overlaps (its ancestors and descendants), then joins.
  void toggle(const std::string& id);
  // In document order.
  std::vector<std::string> chosen() const;
  // One is the other or one of its ancestors.
  bool overlaps(const std::string& a, const std::string& b) const;

 private:
  bool isAncestorOrSelf(const std::string& ancestor, const std::string& id) const;
  std::vector<BlockRow> rows_;
  std::vector<std::string> parents_;  // per row, the parent row's id ("" for a root)
  std::unordered_map<std::string, std::size_t> rowOf_;
  std::vector<std::string> chosen_;
};

// Whether a filing shows in the vault: source and target each have exactly
// one head, every chosen id is in the source's blocks exactly when copying,
// and every new block id (none: false) is in the target's blocks.
struct FilingFootprint {
  std::string sourceId;
  std::string targetId;
  std::vector<std::string> chosenIds;
  std::vector<std::string> newBlockIds;
  bool copy = false;
};
bool resultIsPublished(const vardle::VaultGraph* graph, const FilingFootprint& footprint);

}  // namespace qavro::workflow
