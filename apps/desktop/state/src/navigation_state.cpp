/*
 * Copies a navigation state with some fields changed, and provides the controller that starts over
 * with each vault. Fields that may be empty go through `applyTo` with the old value, while the
 * others keep it when the change names none.
 */
#include "desktop_state/navigation_state.h"

#include "desktop_state/vault_session.h"

namespace qavro::state {

NavigationState NavigationState::copyWith(const Change& change) const {
  NavigationState next;
  next.section = change.section.value_or(section);
  next.personId = change.personId.applyTo(personId);
  next.projectId = change.projectId.applyTo(projectId);
  next.topicId = change.topicId.applyTo(topicId);
  next.termId = change.termId.applyTo(termId);
  next.inboxOnly = change.inboxOnly.value_or(inboxOnly);
  next.structureExpanded = change.structureExpanded.value_or(structureExpanded);
  next.structureCollapsedSections = change.structureCollapsedSections.value_or(structureCollapsedSections);
  next.graphCenter = change.graphCenter.applyTo(graphCenter);
  return next;
}

namespace navigation_state {
const NotifierProvider<NavigationController> navigationProvider(
    "navigationProvider", [](BuildContext& context) {
      // The value itself is not used. Watching it gives a fresh controller when another vault is
      // opened, while a reload leaves the identity, and so the selection, alone.
      context.watch(vault_session::vaultIdentityProvider);
      return std::make_shared<NavigationController>();
    });
}

}  // namespace qavro::state
