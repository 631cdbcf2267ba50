#pragma once

// What the document list reads of the open vault, through the state holders:
// the structure tree's rows (recomputed only when one of their inputs is a
// new object), the flat list's rows, and the summaries, names and titles of
// the objects it shows.
//
// Threads: user-interface thread only (the container's thread).

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_state/container.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_structure/structure_rows.h"
#include "vardle_storage/graph/object_summary.h"

namespace qavro::document_list {

using document_structure::StructureRow;
using Rows = std::vector<StructureRow>;
using SharedRows = std::shared_ptr<const Rows>;

// Display names of the list.
inline constexpr char kNoName[] = "Ohne Namen";
inline constexpr char kNoTitle[] = "Ohne Titel";

class ListReader {
 public:
  explicit ListReader(state::Container& container) : container_(container) {}

  state::Container& container() { return container_; }
  std::shared_ptr<const state::VaultContents> contents() const;
  const state::NavigationState& navigation() const;
  state::read_models::SharedEntityStructure structure() const;
  state::read_models::SharedActivity activity() const;

  // The tree's rows; the very same object while the entity structure, the
  // activity (used for ordering, and read), the documents by entity, the
  // unfiled set, the document children, the expanded and the collapsed keys
  // are the same objects and the task inbox id is equal. Empty without a
  // vault.
  SharedRows structureRows(bool byActivity);

  // The attached summary, else the summary of the single head; none.
  std::optional<vardle::ObjectSummary> entitySummary(const std::string& id) const;
  // The summary of an object with one head (VaultGraph::summary); none.
  std::optional<vardle::ObjectSummary> documentSummary(const std::string& id) const;
  // The summary's name, else "Ohne Namen" (translated).
  std::string entityName(const std::string& id) const;
  // The summary's title, else "Ohne Titel" (translated).
  std::string documentTitle(const std::string& id) const;
  // The entity structure's kind, else "topic".
  std::string kindOf(const std::string& id) const;

 private:
  struct Memo {
    std::vector<const void*> inputs;
    std::optional<std::string> taskInbox;
    std::set<std::string> expanded;
    std::set<std::string> collapsed;
    SharedRows rows;
  };
  state::Container& container_;
  Memo memo_;
};

}  // namespace qavro::document_list
