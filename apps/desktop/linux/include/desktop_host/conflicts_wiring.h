#pragma once

// The conflicts section in the window (section 2, Strg+3): the list of
// objects in conflict (desktop_conflicts/conflicts_view.h) over the
// conflicts read model, and the inspection behind each row
// (desktop_conflicts/conflict_opening.h): the open documents are saved
// first, the previews are formatted in a one-shot job, the dialog shows
// over the window, and the chosen variant is committed by the resolve job
// through the command bus (the write transaction of the vault's one writer
// road, so no commit of this process interleaves), then the vault is
// reloaded through the documents' road. A resolution that landed despite a
// failed reply has the object's readable copy repaired.
//
// "Blockweise zusammenführen…" opens the merge dialog
// (desktop_conflicts/compose_dialog.h); conflicts of people, projects,
// topics, terms and settings go field by field, joint conflicts side by
// side; each commits through the resolve jobs on the same road.
//
//   auto conflicts = std::make_unique<ConflictsWiring>(context, documents, lifecycle);
//   sections.emplace(state::section::kConflicts, conflicts->content());
//
// Threads: user-interface thread only.

#include <memory>
#include <string>

#include "desktop_app/app_root.h"
#include "desktop_frame/brand_frame.h"

namespace qavro::lifecycle {
class VaultLifecycleController;
}

namespace qavro::host {

class DocumentWiring;

class ConflictsWiring {
 public:
  ConflictsWiring(app::AppContext& context, std::shared_ptr<DocumentWiring> documents,
                  std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle);
  ~ConflictsWiring();
  ConflictsWiring(const ConflictsWiring&) = delete;
  ConflictsWiring& operator=(const ConflictsWiring&) = delete;

  frame::SectionContent content();
  // Inspects the conflict of `objectId` (a row of the section).
  void inspect(const std::string& objectId);

  struct Parts;

 private:
  std::shared_ptr<Parts> parts_;
};

}  // namespace qavro::host
