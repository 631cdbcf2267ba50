#pragma once

// Where the user is in the main window: the sidebar section, the selected
// person, project, topic and term, the inbox filter, the open and collapsed
// parts of the structure tree and the centre of the graph. Starts over when
// another vault is opened or the vault is closed; a reload keeps it.

#include <optional>
#include <set>
#include <string>

#include "desktop_state/container.h"

namespace qavro::state {

// The sidebar sections, by index.
namespace section {
inline constexpr int kDocuments = 0;
inline constexpr int kTasks = 1;
inline constexpr int kConflicts = 2;
inline constexpr int kPeople = 3;
inline constexpr int kProjects = 4;
inline constexpr int kTopics = 5;
inline constexpr int kTerms = 6;
inline constexpr int kSearch = 7;
inline constexpr int kTrash = 8;
inline constexpr int kGraph = 9;
}  // namespace section

// The change of one optional id: keep it (the default), clear it (`clearId`,
// or an empty optional), or set it.
struct ClearId {};
inline constexpr ClearId clearId{};

class IdChange {
 public:
  IdChange() = default;
  IdChange(ClearId) : given_(true) {}
  IdChange(std::optional<std::string> id) : given_(true), id_(std::move(id)) {}
  IdChange(std::string id) : given_(true), id_(std::move(id)) {}
  IdChange(const char* id) : given_(true), id_(std::string(id)) {}
  std::optional<std::string> applyTo(const std::optional<std::string>& current) const {
    return given_ ? id_ : current;
  }

 private:
  bool given_ = false;
  std::optional<std::string> id_;
};

struct NavigationState {
  int section = section::kDocuments;
  std::optional<std::string> personId;
  std::optional<std::string> projectId;
  std::optional<std::string> topicId;
  std::optional<std::string> termId;
  bool inboxOnly = false;  // the sidebar's inbox entry: documents with this flag
  std::set<std::string> structureExpanded;
  std::set<std::string> structureCollapsedSections;
  std::optional<std::string> graphCenter;

  // What `copyWith` changes; every field left out keeps its value.
  struct Change {
    std::optional<int> section = {};
    IdChange personId = {};
    IdChange projectId = {};
    IdChange topicId = {};
    IdChange termId = {};
    std::optional<bool> inboxOnly = {};
    std::optional<std::set<std::string>> structureExpanded = {};
    std::optional<std::set<std::string>> structureCollapsedSections = {};
    IdChange graphCenter = {};
  };
  NavigationState copyWith(const Change& change) const;

  friend bool operator==(const NavigationState&, const NavigationState&) = default;
};

class NavigationController final : public Notifier<NavigationState> {
 public:
  NavigationController() : Notifier(NavigationState{}) {}
  // Makes change(current) the value and returns it.
  template <typename Change>
  const NavigationState& update(Change&& change) {
    setState(std::forward<Change>(change)(state()));
    return state();
  }
};

namespace navigation_state {
extern const NotifierProvider<NavigationController> navigationProvider;
}

}  // namespace qavro::state
