/*
 * Works out a document's origins and its further projects and topics from its data and the graph,
 * and builds the two header lines that show them. documentOrigins and alsoInEntries only read and
 * return ids; hierarchyLine and alsoInLine turn such lists, and a list of children, into widgets,
 * or return null when there is nothing to show. Titles, names and presses come from the caller's
 * HeaderLineActions, whose `busy` turns the presses off.
 */
#include "desktop_workflow/document_header.h"

#include <QLabel>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tokens.h"
#include "desktop_workflow/captions.h"
#include "desktop_workflow/document_details.h"
#include "desktop_workflow/document_hierarchy.h"

namespace qavro::workflow {

using vardle::Json;

namespace {

// One head whose state is not deleted.
bool liveSingleHead(const vardle::VaultGraph& graph, const std::string& id) {
  const auto heads = graph.heads(id);
  if (heads.size() != 1) return false;
  // Kept in a local because `deleted` points into it. A missing deletedAt and an explicit null
  // both count as not deleted.
  const Json state = heads.front()->state();
  const Json* deleted = state.isObject() ? state.find("deletedAt") : nullptr;
  return !deleted || deleted->isNull();
}

QLabel* headerCaption(const std::string& text, QWidget* parent) {
  return mutedCaption(QString::fromStdString(text), parent);
}

void addDocumentLink(ui::EndFlowLayout* row, QWidget* line, const std::string& prefix, const std::string& id,
                     const HeaderLineActions& actions) {
  auto* button = new ui::MButton(ui::MButtonKind::plain, QString::fromStdString(actions.title(id)), line);
  button->setObjectName(QString::fromStdString(prefix + id));
  button->setEnabled(!actions.busy);
  // The handler owns copies of the callback and the id, as `actions` may be gone when the press
  // comes; without a callback a press does nothing.
  QObject::connect(button, &QAbstractButton::clicked, button, [open = actions.openDocument, id] {
    if (open) open(id);
  });
  row->addWidget(button);
}

}  // namespace

std::vector<std::string> documentOrigins(const Json& data, const vardle::VaultGraph& graph) {
  std::vector<std::string> origins;
  const Json* relations = data.isObject() ? data.find("relations") : nullptr;
  if (!relations || !relations->isArray()) return origins;
  for (const Json& relation : relations->asArray()) {
    if (!relation.isObject()) continue;
    const Json* kind = relation.find("kind");
    const Json* targetKind = relation.find("targetKind");
    const Json* target = relation.find("targetId");
    // Kind and target kind must both match, and the target must be a string, since asString
    // follows; other relations are passed over, not treated as an error.
    if (!kind || *kind != Json("derived_from") || !targetKind || *targetKind != Json("document") || !target ||
        !target->isString())
      continue;
    const std::string& id = target->asString();
    // An id without exactly one head, unknown or in conflict, is left out before its summary is
    // asked for.
    if (graph.heads(id).size() != 1) continue;
    const std::optional<vardle::ObjectSummary> summary = summaryOf(graph, id);
    if (summary && summary->kind == "document") origins.push_back(id);
  }
  return origins;
}

// Projects come first, then topics, each in stored order. With projects p1 and p2, topic t1 and p1
// in the breadcrumb, the result is p2 and t1, provided both are live.
std::vector<AlsoInEntry> alsoInEntries(const Json& data, const vardle::VaultGraph& graph,
                                       const std::set<std::string>& breadcrumb) {
  std::vector<AlsoInEntry> entries;
  for (const auto& [key, project] : {std::pair{"projectIds", true}, std::pair{"topicIds", false}})
    for (const std::string& id : textList(data, key))
      if (!breadcrumb.contains(id) && liveSingleHead(graph, id)) entries.push_back({id, project});
  return entries;
}

QWidget* hierarchyLine(const std::vector<std::string>& origins, const std::vector<std::string>& children,
                       const HeaderLineActions& actions, QWidget* parent) {
  if (origins.empty() && children.empty()) return nullptr;
  auto* line = new QWidget(parent);
  line->setObjectName("document-hierarchy");
  auto* row = new ui::EndFlowLayout(6, 4, line, ui::EndFlowLayout::Rows::atStart);
  row->setContentsMargins(0, 0, 0, 0);
  if (!origins.empty()) {
    row->addWidget(headerCaption(l10n::tr("Herkunft"), line));
    for (const std::string& id : origins)
      addDocumentLink(row, line, "document-origin-link-", id, actions);
  }
  if (!children.empty()) {
    // The caption counts all children, while the links stop at kShownChildLinks.
    row->addWidget(headerCaption(l10n::tr("Unterdokumente ({0})", {children.size()}), line));
    for (std::size_t i = 0; i < children.size() && i < kShownChildLinks; ++i)
      addDocumentLink(row, line, "document-child-link-", children[i], actions);
  }
  return line;
}

QWidget* alsoInLine(const std::vector<AlsoInEntry>& entries, const HeaderLineActions& actions,
                    QWidget* parent) {
  if (entries.empty()) return nullptr;
  auto* line = new QWidget(parent);
  line->setObjectName("document-also-in");
  auto* row = new ui::EndFlowLayout(6, 4, line, ui::EndFlowLayout::Rows::atStart);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(headerCaption(l10n::tr("Auch in"), line));
  for (const AlsoInEntry& entry : entries) {
    const QString name = QString::fromStdString(actions.name(entry.id));
    // Left empty while busy or without a callback: the chip is still shown, but has no press
    // handler.
    std::function<void()> press;
    if (!actions.busy && actions.openEntity) press = [open = actions.openEntity, id = entry.id] { open(id); };
    auto* chip = new ui::MChip({.label = name,
                                .onPressed = std::move(press),
                                .icon = ui::MIcon::outlined(entry.project ? "folder" : "grid_view")},
                               line);
    chip->setObjectName(QString::fromStdString("metadata-chip-" + entry.id));
    chip->setSemanticLabel(name);
    row->addWidget(chip);
  }
  return line;
}

}  // namespace qavro::workflow
