#pragma once

// The window's block commands on the acting session's editor (rules and
// texts: block_commands.h):
//   "format.bold", "format.italic", "format.underline", "format.strike",
//   "format.code"                the text mark over the selection (at a caret:
//                                the marks of the next typed text);
//   "format.highlight"           the yellow highlight over a selected range;
//   "format.style.<style>"       the block style of the selected blocks;
//   "block.moveUp", "block.moveDown"
//                                the selected blocks one place among their siblings;
//   "block.menu"                 the block actions menu at the caret;
//   "block.insertTable", "block.insertDivider"
//                                a table, or a divider after the caret block;
//   "document.insertPlaceholder" the quick-insert dialog "Einfügen";
//   "insert.<kind>"              the quick insert typed in at the selection.
// Each needs an open document in the acting view, no running operation and
// a writable vault, and does nothing otherwise ("insert.<kind>" says
// "Zuerst die Einfügestelle im Text wählen."). The menu's and the dialog's
// answers are applied only while the home screen is shown, the acting view
// still shows the editor they were opened for and the block is still in
// its tree; otherwise they are dropped.
//
//   parts->blockCommands = std::make_unique<BlockCommandsWiring>(
//       *screen, parts->documents, *commands, parts->taskResults->services());
//
// Ownership: the home parts keep the wiring while the home screen lives;
// the command table outlives it. Threads: user-interface thread.

#include <functional>
#include <memory>
#include <vector>

#include "desktop_home/command_table.h"
#include "desktop_i18n/date_time.h"
#include "desktop_workflow/knowledge_results.h"

namespace qavro::home {
class HomeScreen;
}

namespace qavro::host {

class DocumentWiring;

class BlockCommandsWiring {
 public:
  // `results` files a block into another document ("In anderes Dokument
  // auslagern…"); without it the menu entry is disabled. `localNow` is the
  // clock the quick inserts read.
  BlockCommandsWiring(home::HomeScreen& screen, std::shared_ptr<DocumentWiring> documents,
                      home::CommandTable& commands, workflow::KnowledgeResultServicesPtr results,
                      std::function<i18n::DateTime()> localNow);
  ~BlockCommandsWiring();
  BlockCommandsWiring(const BlockCommandsWiring&) = delete;
  BlockCommandsWiring& operator=(const BlockCommandsWiring&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
