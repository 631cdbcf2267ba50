#pragma once

// What the insert-reference dialog lists and what choosing a row inserts,
// over the vault graph taken when the dialog opened.
//
// Hits are the search index's records (`SearchHit`): whole-object hits (no
// `blockId`) and block hits. The lists:
//   - `recentHits`: the first 30 live documents of the list order, each with
//     its title (empty without one), type "document" and reason "recent";
//   - `nameHits`: every target of the "[[" menu's sorted list whose folded
//     name contains the folded, trimmed query (`foldLinkName`), in list
//     order, at most 50 (reason "name"); none for a blank query;
//   - `combine`: the name hits, then the index hits; a hit stays only when
//     its object has a summary, is not deleted and has exactly one head, and
//     a block hit only when that head still holds the block; later hits with
//     the same object and block are dropped; at most 50 remain.
//
// Groups, in display order: 0 "Dokumente" (documents and any kind not named
// here, or no summary), 1 "Projekte", 2 "Themen", 3 "Personen", 4
// "Begriffe" for whole-object hits, 5 "Aufgaben" for block hits on a "task"
// block and 6 "Texttreffer" for the other block hits. `grouped` orders a
// list by group, keeping the list order within a group.
//
// Choosing (`choiceOf`): a whole-object hit on a document — whatever its
// index type says — opens the document's block list (none is answered); a
// block hit inserts (block id, block type, block label); any other object
// (id, object kind, title). The block list (`blocksFor`) holds every block of
// the document's single head in reading order (each before its children,
// from `rootBlockIds`), whatever its type; ids that repeat or name no block
// are skipped.
//
// Block types are looked up once per document and block and cached for the
// catalogue's life (absence too). The graph is shared and read only; the
// catalogue lives on the user-interface thread for one opening.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop_editor_integration/link_targets.h"
#include "vardle_index/search_hit.h"

namespace vardle {
class VaultGraph;
}

namespace qavro::editor_integration {

using vardle::search_index::SearchHit;

inline constexpr std::size_t kRecentReferenceHits = 30;
inline constexpr int kReferenceIndexHits = 20;
inline constexpr std::size_t kReferenceNameHits = 50;
inline constexpr std::size_t kReferenceHitLimit = 50;
inline constexpr int kReferenceGroups = 7;
inline constexpr int kTaskGroup = 5;

// The untranslated label of a group ("Dokumente" … "Texttreffer").
const char* referenceGroupLabel(int group);

// What the dialog answers: the target id, its kind and the label the
// reference falls back to. The web choice is ("", "web", "").
struct ReferenceChoice {
  std::string targetId;
  std::string targetKind;
  std::string label;
  friend bool operator==(const ReferenceChoice&, const ReferenceChoice&) = default;
};

struct ReferenceBlockRow {
  std::string blockId;
  std::string type;
  std::string label;
  friend bool operator==(const ReferenceBlockRow&, const ReferenceBlockRow&) = default;
};

// The label of a document type id (none: no type).
using DocumentTypeLabel = std::function<std::string(const std::optional<std::string>& typeId)>;

class ReferenceCatalog {
 public:
  // `typeLabel` empty: the type id itself.
  ReferenceCatalog(std::shared_ptr<const vardle::VaultGraph> graph, DocumentTypeLabel typeLabel = {});

  const std::shared_ptr<const vardle::VaultGraph>& graph() const noexcept { return graph_; }

  std::vector<SearchHit> recentHits(const std::vector<std::string>& documentIds) const;
  std::vector<SearchHit> nameHits(const std::vector<LinkTargetEntry>& targets, std::string_view query) const;
  std::vector<SearchHit> combine(std::vector<SearchHit> names, std::vector<SearchHit> index);

  int groupOf(const SearchHit& hit);
  std::vector<SearchHit> grouped(const std::vector<SearchHit>& hits);
  // The second line of a whole-object row: the type label of a document,
  // "Person", "Projekt", "Thema" or "Begriff" (translated); empty without a
  // summary.
  std::string describeHit(const SearchHit& hit) const;
  // Whether choosing the hit opens the block list of its document.
  bool opensBlocks(const SearchHit& hit) const;
  // The insertion for a hit that does not open the block list; none when
  // its object or block has gone meanwhile.
  std::optional<ReferenceChoice> choiceOf(const SearchHit& hit);
  // The whole document: (id, "document", title).
  ReferenceChoice wholeDocument(const std::string& documentId) const;
  // The document's title, empty without one.
  std::string documentTitle(const std::string& documentId) const;

  // The block's `type` in the document's single head, or none (no single
  // live head, no such block).
  const std::optional<std::string>& blockTypeOf(const std::string& documentId, const std::string& blockId);
  std::vector<ReferenceBlockRow> blocksFor(const std::string& documentId) const;

 private:
  std::optional<std::string> kindOf(const std::string& id) const;

  std::shared_ptr<const vardle::VaultGraph> graph_;
  DocumentTypeLabel typeLabel_;
  std::unordered_map<std::string, std::optional<std::string>> blockTypes_;
};

}  // namespace qavro::editor_integration
