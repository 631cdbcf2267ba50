/*
 * Works out where a document sits and shows it as a row of links. breadcrumbLine joins two chains,
 * the projects or topics named by the document's data and the parent documents found in the graph,
 * both outermost first, and shortens a long result. The free functions see the graph only through
 * a lookup function; the widget compares a new line with the one it shows and rebuilds its row
 * only when they differ.
 */
#include "desktop_document_area/breadcrumb.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <set>

#include "area_parts.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/tokens.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::document_area {

BreadcrumbFacts graphFacts(const vardle::VaultGraph& graph) {
  // The lookup holds the graph by reference, so the graph must outlive it.
  return [&graph](const std::string& id) -> std::optional<GraphNode> {
    GraphNode node;
    node.heads = graph.heads(id).size();
    const std::optional<vardle::ObjectSummary> summary = graph.summary(id);
    const vardle::ObjectSummary* attached = graph.attachedSummary(id);
    // An id with neither summary nor heads is unknown and gives no node. One with heads but no
    // summary still gives a node, with its summary flag false.
    if (!summary && !attached && node.heads == 0) return std::nullopt;
    node.summary = summary.has_value();
    if (summary) {
      node.deleted = summary->deleted;
      node.name = summary->name;
      node.title = summary->title;
    }
    if (attached && attached->parent) {
      node.parent = attached->parent;
    } else if (summary) {
      node.parent = summary->parent;
    }
    return node;
  };
}

namespace {

bool known(const EntityMaps& entities, const std::string& id) { return entities.kinds.contains(id); }

std::optional<std::string> firstKnown(const vardle::Json* list, const EntityMaps& entities) {
  if (!list || !list->isArray()) return std::nullopt;
  for (const vardle::Json& entry : list->asArray())
    if (entry.isString() && known(entities, entry.asString())) return entry.asString();
  return std::nullopt;
}

std::string documentTitle(const std::optional<GraphNode>& node) {
  if (!node || !node->summary) return l10n::tr("Dokument nicht verfügbar");
  std::string title = node->title.value_or("");
  // A title of blanks alone trims to nothing and so gets the untitled text.
  const auto begin = title.find_first_not_of(" \t\n\r");
  const auto end = title.find_last_not_of(" \t\n\r");
  title = begin == std::string::npos ? std::string() : title.substr(begin, end - begin + 1);
  return title.empty() ? l10n::tr("Ohne Titel") : title;
}

}  // namespace

std::optional<std::string> documentPlace(const vardle::Json& data, const EntityMaps& entities) {
  if (!data.isObject()) return std::nullopt;
  // An unknown primary project does not end the search: the first known project follows, then the
  // first known topic.
  const vardle::Json* primary = data.find("primaryProjectId");
  if (primary && primary->isString() && known(entities, primary->asString())) return primary->asString();
  if (auto project = firstKnown(data.find("projectIds"), entities)) return project;
  return firstKnown(data.find("topicIds"), entities);
}

std::vector<std::string> entityChain(const std::optional<std::string>& place, const EntityMaps& entities) {
  std::vector<std::string> chain;
  if (!place) return chain;
  chain.push_back(*place);
  // Each parent goes in at the front. A parent already in the chain ends the walk, so with a below
  // b and b below a, starting at a gives b, a.
  while (chain.size() <= entities.parents.size()) {
    const auto parent = entities.parents.find(chain.front());
    if (parent == entities.parents.end()) break;
    if (std::find(chain.begin(), chain.end(), parent->second) != chain.end()) break;
    chain.insert(chain.begin(), parent->second);
  }
  return chain;
}

std::vector<std::string> parentDocuments(const std::string& documentId, const BreadcrumbFacts& facts) {
  std::vector<std::string> list;
  const std::optional<GraphNode> self = facts(documentId);
  std::optional<std::string> candidate = self ? self->parent : std::nullopt;
  while (candidate) {
    if (*candidate == documentId) break;
    if (std::find(list.begin(), list.end(), *candidate) != list.end()) break;
    if (list.size() >= kMaxParentDocuments) break;
    const std::optional<GraphNode> node = facts(*candidate);
    // A parent that is deleted, lacks a summary or does not have exactly one head ends the walk;
    // neither it nor anything above it is listed.
    if (!node || node->heads != 1 || !node->summary || node->deleted) break;
    list.insert(list.begin(), *candidate);
    candidate = node->parent;
  }
  return list;
}

CrumbLine breadcrumbLine(const std::string& id, const vardle::Json& data, const EntityMaps& entities,
                         const BreadcrumbFacts& facts) {
  CrumbLine line;
  if (!data.isObject()) return line;
  const std::vector<std::string> chain = entityChain(documentPlace(data, entities), entities);
  const std::vector<std::string> parents = parentDocuments(id, facts);
  if (chain.empty() && parents.empty()) return line;
  std::vector<CrumbEntry> all;
  for (const std::string& entity : chain) {
    const std::optional<GraphNode> node = facts(entity);
    const bool named = node && node->heads == 1 && node->name;
    const bool project = entities.kinds.at(entity) == "project";
    all.push_back({project ? CrumbEntry::Kind::project : CrumbEntry::Kind::topic, entity,
                   named ? *node->name : l10n::tr("Ohne Namen"), "breadcrumb-" + entity});
  }
  for (std::size_t i = 0; i < parents.size(); ++i) {
    // The list runs outermost first, so the last entry is the direct parent.
    const bool direct = i + 1 == parents.size();
    all.push_back({CrumbEntry::Kind::document, parents[i], documentTitle(facts(parents[i])),
                   direct ? "document-parent-link" : "breadcrumb-" + parents[i]});
  }
  // Keeps the outermost entry and the last three: six entries a to f, if over the limit, become a,
  // …, d, e, f.
  if (all.size() > kMaxShownEntries) {
    std::vector<CrumbEntry> shown{all.front(), CrumbEntry{CrumbEntry::Kind::ellipsis, "", "…", ""}};
    shown.insert(shown.end(), all.end() - 3, all.end());
    all = std::move(shown);
  }
  if (chain.empty()) {
    line.icon = CrumbLine::Icon::document;
  } else {
    // The icon follows the innermost entity, even when parent documents come after it in the line.
    line.icon =
        entities.kinds.at(chain.back()) == "project" ? CrumbLine::Icon::folder : CrumbLine::Icon::grid;
  }
  line.entries = std::move(all);
  return line;
}

Breadcrumb::Breadcrumb(std::function<void(const CrumbEntry&)> open, QWidget* parent)
    : QWidget(parent), open_(std::move(open)) {
  setObjectName("document-breadcrumb");
  setAccessibleName(parts::trq("Ablageort"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  hide();
}

void Breadcrumb::present(const CrumbLine& line, bool busy) {
  // built_ lets the first call through even if it brings the same empty line the widget starts
  // with.
  if (built_ && line.entries.size() == line_.entries.size() && busy == busy_ &&
      std::equal(
          line.entries.begin(), line.entries.end(), line_.entries.begin(),
          [](const CrumbEntry& a, const CrumbEntry& b) { return a.id == b.id && a.label == b.label; }) &&
      line.icon == line_.icon)
    return;
  line_ = line;
  busy_ = busy;
  rebuild(busy);
}

void Breadcrumb::rebuild(bool busy) {
  built_ = true;
  auto* row = static_cast<QHBoxLayout*>(layout());
  parts::clearLayout(row);
  // The old row is already cleared here, so an empty line leaves nothing behind but a hidden
  // widget.
  setVisible(!line_.empty());
  if (line_.empty()) return;
  const char* iconName = line_.icon == CrumbLine::Icon::document ? "description"
                         : line_.icon == CrumbLine::Icon::folder ? "folder"
                                                                 : "grid_view";
  row->addWidget(parts::iconLabel(iconName, 14, this));
  for (std::size_t i = 0; i < line_.entries.size(); ++i) {
    if (i > 0) row->addWidget(parts::mutedLabel("›", 12, this));
    const CrumbEntry& entry = line_.entries[i];
    if (entry.kind == CrumbEntry::Kind::ellipsis) {
      row->addWidget(parts::mutedLabel("…", 12, this));
      continue;
    }
    auto* button = new ui::MButton(ui::MButtonKind::plain, QString::fromStdString(entry.label), this);
    button->setObjectName(QString::fromStdString(entry.key));
    button->setCompact(true);
    button->setEnabled(!busy);
    // The entry is captured by value, because the next present overwrites line_.
    connect(button, &ui::MButton::clicked, this, [this, entry] {
      if (open_) open_(entry);
    });
    row->addWidget(button);
  }
  row->addStretch(1);
}

}  // namespace qavro::document_area
