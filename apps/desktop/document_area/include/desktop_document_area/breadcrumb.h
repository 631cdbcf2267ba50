#pragma once

// The breadcrumb above a document: the chain of projects and topics of its
// filing place (outermost first), then the chain of its parent documents
// (topmost first, at most 64), each entry a button that opens it.
//
// The chains are plain functions over `BreadcrumbFacts`, what the line reads
// of the revision graph (`graphFacts` adapts a `VaultGraph`). A parent chain
// stops at the document itself, at a repeated id, at 64 entries, and at an
// ancestor that has not exactly one head or whose summary is missing or
// deleted. More than 5 entries show the first, "…" and the last three.
//
// `Breadcrumb` is the widget ("document-breadcrumb", one accessibility
// container "Ablageort"): a leading icon, the entries as plain buttons
// ("breadcrumb-<id>", the direct parent "document-parent-link") separated by
// a muted "›". It builds nothing (zero size, hidden) when both chains are
// empty. UI thread only; the widget keeps no pointer into the facts.

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle {
class VaultGraph;
}

namespace qavro::document_area {

inline constexpr std::size_t kMaxParentDocuments = 64;
inline constexpr std::size_t kMaxShownEntries = 5;

struct GraphNode {
  std::size_t heads = 0;              // number of heads
  bool summary = false;               // `VaultGraph::summary` exists
  bool deleted = false;               // of that summary
  std::optional<std::string> name;    // of a project or topic
  std::optional<std::string> title;   // of a document
  std::optional<std::string> parent;  // parent document: attached summary, else summary
};

// One node per id; none for an id the graph does not know.
using BreadcrumbFacts = std::function<std::optional<GraphNode>(const std::string& id)>;

BreadcrumbFacts graphFacts(const vardle::VaultGraph& graph);

struct EntityMaps {
  std::map<std::string, std::string> kinds;    // id -> "project" or "topic"
  std::map<std::string, std::string> parents;  // child -> parent
};

// The filing place: `primaryProjectId`, else the first known of `projectIds`,
// else of `topicIds`; entries that are not text are ignored.
std::optional<std::string> documentPlace(const vardle::Json& data, const EntityMaps& entities);
// Root first, ending at the place; stops at a cycle.
std::vector<std::string> entityChain(const std::optional<std::string>& place, const EntityMaps& entities);
// Topmost ancestor first, ending at the direct parent.
std::vector<std::string> parentDocuments(const std::string& documentId, const BreadcrumbFacts& facts);

struct CrumbEntry {
  enum class Kind { project, topic, document, ellipsis } kind;
  std::string id;     // empty for the ellipsis
  std::string label;  // "Ohne Namen", "Ohne Titel", "Dokument nicht verfügbar" as fallbacks
  std::string key;    // object name
};

struct CrumbLine {
  enum class Icon { document, folder, grid } icon = Icon::document;
  std::vector<CrumbEntry> entries;  // at most 5, "…" included
  bool empty() const { return entries.empty(); }
};

// The line of the document with `id` and its `data`; empty when `data` is
// not an object or both chains are empty.
CrumbLine breadcrumbLine(const std::string& id, const vardle::Json& data, const EntityMaps& entities,
                         const BreadcrumbFacts& facts);

class Breadcrumb final : public QWidget {
  Q_OBJECT
 public:
  // `open` runs with the pressed entry (a project, topic or document).
  Breadcrumb(std::function<void(const CrumbEntry&)> open, QWidget* parent = nullptr);
  // Shows the line; `busy` disables every entry.
  void present(const CrumbLine& line, bool busy);
  const CrumbLine& line() const { return line_; }

 private:
  void rebuild(bool busy);

  std::function<void(const CrumbEntry&)> open_;
  CrumbLine line_;
  bool busy_ = false;
  bool built_ = false;
};

}  // namespace qavro::document_area
