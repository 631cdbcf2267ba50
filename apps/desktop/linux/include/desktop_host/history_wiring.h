#pragma once

// The version history in the window (desktop_conflicts/version_history.h):
// the command "document.history" on the acting document, and `show` for the
// "Verlauf" of the trash, people, project, topic and term screens. The
// dialog's kinds, titles and comparisons come from the vault worker
// ("historyRows", "historyDiff"), the adopted version's state from its
// "state" command (read here only when the worker does not hold it); the
// adoption is published on the single head through the documents' road
// ("restore_version").
//
//   auto history = std::make_shared<HistoryWiring>(context, documents);
//   ... history->opener() for the sections' "Verlauf" ...
//   for (auto& r : history->attach(*screen, *table)) parts->windowCommands.push_back(std::move(r));
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"

namespace qavro::host {

class DocumentWiring;

class HistoryWiring {
 public:
  HistoryWiring(app::AppContext& context, std::shared_ptr<DocumentWiring> documents);
  ~HistoryWiring();
  HistoryWiring(const HistoryWiring&) = delete;
  HistoryWiring& operator=(const HistoryWiring&) = delete;

  // Shows the history of `objectId` once the home screen is attached; does
  // nothing before and after.
  std::function<void(const std::string& objectId)> opener() const;
  // Wraps the inspector's body and stamp hooks so that the tab "history"
  // shows the document's versions (desktop_conflicts/history_tab.h).
  using InspectorBody =
      std::function<QWidget*(const std::string& tab, const std::string& documentId, QWidget* parent)>;
  using InspectorStamp = std::function<std::string(const std::string& tab, const std::string& documentId)>;
  void withHistoryTab(InspectorBody& body, InspectorStamp& stamp) const;
  // Registers "document.history"; it lasts as long as the registration.
  std::vector<home::CommandTable::Registration> attach(home::HomeScreen& screen, home::CommandTable& table);

  struct Parts;

 private:
  std::shared_ptr<Parts> parts_;
};

}  // namespace qavro::host
