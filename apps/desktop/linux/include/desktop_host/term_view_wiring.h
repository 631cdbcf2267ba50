#pragma once

// The terms section in the window (section 6, Strg+7): the term view
// (desktop_people/term_view.h), made when the section is shown and dropped
// when it is left, over the term dialog of the collection operations, the
// description notes of the people's operations, the suggestion operations
// (desktop_people/term_operations.h) and the documents' road for opening a
// mention or a sample. The navigation's term is the one shown.
//
// Opening, linking and ignoring a mention go through the editor's mention
// commands (term_mention_commands.h). "Verlauf" opens the version history
// given by `showHistoryWith`; without it the control stays disabled.
//
// The section is made before the home screen exists; `attach` hands it the
// operations once they do. Until then, and after they went away, the view's
// actions do nothing.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>

#include "desktop_frame/brand_frame.h"

namespace qavro::people {
class PeopleOperations;
}
namespace qavro::editor_integration {
class TermMentionCommands;
}

namespace qavro::host {

class DocumentWiring;
class IndexLifecycleWiring;
class WiringCensus;

class TermViewSection {
 public:
  TermViewSection(std::shared_ptr<IndexLifecycleWiring> index, std::shared_ptr<DocumentWiring> documents);
  ~TermViewSection();
  TermViewSection(const TermViewSection&) = delete;
  TermViewSection& operator=(const TermViewSection&) = delete;

  frame::SectionContent content();
  // `aliasesAsLinks` reads the preference that terms insert aliases as
  // links; `census` may be null.
  void attach(std::shared_ptr<people::PeopleOperations> operations, std::function<bool()> aliasesAsLinks,
              WiringCensus* census);
  // The version history's "Verlauf" (set before `attach`).
  void showHistoryWith(std::function<void(const std::string& objectId)> history);
  // The occurrence list's "Öffnen", "Als Begriff verknüpfen" and
  // "Ignorieren" through the editor's mention commands (set before
  // `attach`); until then opening goes to the block and the others are off.
  void useMentionCommands(std::weak_ptr<editor_integration::TermMentionCommands> commands);
  // The alias expansion dialog of one alias of a term (after `attach`;
  // before, nothing happens).
  void editAliasExpansion(const std::string& termId, const std::string& aliasId);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
