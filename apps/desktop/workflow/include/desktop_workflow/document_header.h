#pragma once

// Two lines above an open document's title: the hierarchy line (its
// origins, "Herkunft", and its child documents, "Unterdokumente ({0})" with
// buttons for the first 8) and the filing chips ("Auch in": the projects and
// topics it is filed under that the breadcrumb does not show already).
//
// Origins are the targets of the document's relations of kind
// "derived_from" with `targetKind` "document", in list order, that have
// exactly one head whose summary is a document (a trashed origin still
// counts; a conflicted one does not). Chips leave out ids the breadcrumb
// shows, ids without exactly one head and ids whose head is deleted.
// Members of the wrong kind in the stored data count as missing. The lines
// read the graph and change nothing.
//
// Widgets: "document-hierarchy" with "document-origin-link-<id>" and
// "document-child-link-<id>" buttons; "document-also-in" with
// "metadata-chip-<id>" chips. Every button and chip is disabled (a chip has
// no action) while an operation runs. User text is shown as plain text.
//
// Pure functions over the graph; the widgets are for the UI thread.

#include <QWidget>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::workflow {

inline constexpr std::size_t kShownChildLinks = 8;

std::vector<std::string> documentOrigins(const vardle::Json& data, const vardle::VaultGraph& graph);

struct AlsoInEntry {
  std::string id;
  bool project = true;  // else a topic
};
// `projectIds`, then `topicIds`, without the breadcrumb's and the unavailable ones.
std::vector<AlsoInEntry> alsoInEntries(const vardle::Json& data, const vardle::VaultGraph& graph,
                                       const std::set<std::string>& breadcrumb);

struct HeaderLineActions {
  std::function<std::string(const std::string& id)> title;  // a document's title
  std::function<std::string(const std::string& id)> name;   // a project's or topic's name
  std::function<void(const std::string& id)> openDocument;
  std::function<void(const std::string& id)> openEntity;
  bool busy = false;
};

// Null when there is neither an origin nor a child.
QWidget* hierarchyLine(const std::vector<std::string>& origins, const std::vector<std::string>& children,
                       const HeaderLineActions& actions, QWidget* parent);
// Null without entries.
QWidget* alsoInLine(const std::vector<AlsoInEntry>& entries, const HeaderLineActions& actions,
                    QWidget* parent);

}  // namespace qavro::workflow
