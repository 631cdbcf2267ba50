/*
 * Merges one entity into another that the user picks, in three asynchronous steps: a picker for
 * the target, a dialog that says how much will move, then the write. mergeEntityAsked returns at
 * once with the result of a promise that the last step reached completes. Cancelling, a failed
 * picker or dialog, or a vanished context widget completes it with false before anything is
 * written.
 */
#include "desktop_document_list/entity_merge_flow.h"

#include <QLabel>
#include <QPointer>
#include <algorithm>

#include "desktop_document_list/list_reader.h"
#include "desktop_document_list/parent_picker.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_structure/structure_lookups.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "list_texts.h"

namespace qavro::document_list {
namespace {

// The display name of an entity, "Ohne Namen" without one.
std::function<std::string(const std::string&)> namesIn(state::Container& container) {
  return [reader = ListReader(container)](const std::string& id) { return reader.entityName(id); };
}

// The promise is shared because the dialog closes after this function has returned. Closing
// without a value gives an invalid QVariant, which counts as a no.
device::AsyncResult<bool> confirmMerge(QWidget* context, const QString& title, const QString& text) {
  auto promise = std::make_shared<device::AsyncPromise<bool>>();
  ui::showMDialog(
      context,
      [&](ui::DialogRoute& route) {
        auto* label = new QLabel(text);
        label->setWordWrap(true);
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, trq("Abbrechen"));
        // The route is also the receiver of the connection, so the connection ends with the route
        // that the lambda refers to.
        QObject::connect(cancel, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
        auto* merge = new ui::MButton(ui::MButtonKind::primary, trq("Zusammenführen"));
        merge->setObjectName("confirm-merge-entity");
        QObject::connect(merge, &QAbstractButton::clicked, &route, [&route] { route.requestClose(true); });
        return new ui::MDialog({.title = title, .content = label, .actions = {cancel, merge}, .width = 440},
                               route);
      },
      {}, [promise](const QVariant& result) { promise->complete(result.isValid() && result.toBool()); });
  return promise->result();
}

}  // namespace

QString mergeQuestionTitle(const std::string& source, const std::string& target) {
  return trq("„{0}“ in „{1}“ zusammenführen?", {source, target});
}

// The target comes before the source here, the reverse of mergeQuestionTitle, and a swap would
// still compile. With 3, 2, "B" and "A" the text says that 3 documents and 2 entries go to B and
// that links to A lead there.
QString mergeQuestionText(std::size_t documents, std::size_t children, const std::string& target,
                          const std::string& source) {
  return trq("{0} Dokumente und {1} Einträge darin kommen nach „{2}“. Links auf „{3}“ führen danach dorthin.",
             {std::to_string(documents), std::to_string(children), target, source});
}

Done mergeEntityAsked(QWidget* context, state::Container& container, std::shared_ptr<StructureWrites> writes,
                      const std::string& sourceId) {
  const auto structure = container.read(state::read_models::entityStructureProvider);
  const auto name = namesIn(container);
  PickerRequest request;
  for (const auto& [parent, children] : structure->forest)
    request.candidates.insert(request.candidates.end(), children.begin(), children.end());
  // Plain string order, so "Zebra" sorts before "apfel".
  std::sort(request.candidates.begin(), request.candidates.end(),
            [&](const std::string& a, const std::string& b) { return name(a) < name(b); });
  request.itemId = sourceId;
  request.itemName = name(sourceId);
  request.kind = [structure](const std::string& id) {
    const auto found = structure->kinds.find(id);
    return found == structure->kinds.end() ? std::string("topic") : found->second;
  };
  request.name = name;
  request.parents = structure->parents;
  request.allowTop = false;
  // The source's subtree is worked out once, and its members are refused: the entries that move
  // would otherwise include the target or an ancestor of it.
  request.allow = [subtree = document_structure::subtreeOf(sourceId, structure->forest)](
                      const std::string& id) { return !subtree.contains(id); };
  request.title = trq("„{0}“ zusammenführen mit", {request.itemName});

  auto promise = std::make_shared<device::AsyncPromise<bool>>();
  // The context widget can be destroyed while the picker or the dialog is open, so it is checked
  // again after each wait.
  QPointer<QWidget> place(context);
  const auto picked = pickEntityParent(context, std::move(request));
  // The container is held by reference and must outlive the picker; the rest is copied into the
  // callback.
  picked.whenReady([=, &container]() {
    const auto choice = picked.failure() ? std::nullopt : picked.get();
    if (!place || !choice || !choice->parent) return promise->complete(false);
    const std::string targetId = *choice->parent;
    const state::VaultSessionPtr session = container.read(state::vault_session::vaultSessionProvider);
    // Needed for the question's wording alone. Without a session, or with nothing filed under the
    // source, it stays 0 and the merge can still go on.
    std::size_t documents = 0;
    if (session) {
      const auto& filed = session->contents().documentIdsByEntity;
      if (const auto found = filed.find(sourceId); found != filed.end()) documents = found->second.size();
    }
    // The count covers direct children, not deeper descendants; an entity missing from the forest
    // counts as 0.
    const auto children = structure->forest.find(sourceId);
    const auto confirmed = confirmMerge(
        place, mergeQuestionTitle(name(sourceId), name(targetId)),
        mergeQuestionText(documents, children == structure->forest.end() ? 0 : children->second.size(),
                          name(targetId), name(sourceId)));
    confirmed.whenReady([=] {
      if (confirmed.failure() || !confirmed.get() || !place) return promise->complete(false);
      device::forwardTo(writes->mergeEntities(sourceId, targetId), *promise);
    });
  });
  return promise->result();
}

}  // namespace qavro::document_list
