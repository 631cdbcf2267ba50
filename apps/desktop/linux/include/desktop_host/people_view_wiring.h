#pragma once

// The people section in the window (section 3, Strg+4): the people view
// (desktop_people/people_view.h), made when the section is shown and dropped
// when it is left, over the people's operations of PeopleWiring (the person
// dialog, the own person, merging and undoing merges, the description notes)
// and the documents' road for opening what it lists. The navigation's
// person is the one shown; tapping a tile saves the open documents first.
//
// The section is made before the home screen exists; `attach` hands it the
// screen and the operations once they do. Until then, and after either went
// away, the view's actions do nothing.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <string>

#include "desktop_frame/brand_frame.h"

namespace qavro::people {
class PeopleOperations;
}

namespace qavro::host {

class DocumentWiring;
class IndexLifecycleWiring;
class WiringCensus;

class PeopleViewSection {
 public:
  PeopleViewSection(std::shared_ptr<IndexLifecycleWiring> index, std::shared_ptr<DocumentWiring> documents);
  ~PeopleViewSection();
  PeopleViewSection(const PeopleViewSection&) = delete;
  PeopleViewSection& operator=(const PeopleViewSection&) = delete;

  // The section's screen for the frame.
  frame::SectionContent content();
  // The operations the view's actions run; `census` may be null.
  void attach(std::shared_ptr<people::PeopleOperations> operations, WiringCensus* census);
  // The version history's "Verlauf" (set before `attach`).
  void showHistoryWith(std::function<void(const std::string& objectId)> history);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
