#pragma once

// The graph section in the window (section 9, Strg+0): a graph view made
// when the section is shown and dropped when it is left, fed by the vault
// worker's graph facts and the vault's search index file
// "<device folder>/search.sqlite" when one exists; and the command
// "graph.showDocument", which shows the section centred on the acting
// document.
//
// Facts: before it asks the vault worker for facts ("graphFacts"), the
// section has the worker project the vault ("graph") whenever the window's
// contents changed since its last run, so the worker holds facts of what the
// window shows; from then on every reload of the open vault renews the
// worker's projection, shown or not, so that what the worker answers from
// its graph (reminders, states) never lags behind the window. Opening from the graph: documents in the
// document pane with the keyboard in their text, web sites as "https://<host>" through the system's opener
// (only an address the web-link rules accept), people, projects, topics and terms by the navigation (their
// sections show what exists of them).
//
// Ownership: the content and the command registration keep the section's
// state; the screen and the vault worker outlive them. UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_frame/brand_frame.h"
#include "desktop_home/command_table.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_worker/event_loop.h"

namespace qavro::graphview {
class GraphIndexChanges;
}

namespace qavro::host {

struct GraphSectionServices {
  vardle::worker::EventLoop* loop = nullptr;
  std::shared_ptr<vault_worker::VaultWorkerCalls> vaultWorker;
  // The vault's graph cache folder and its device-local folder.
  std::function<std::string(const std::string& folder)> graphCacheFor;
  std::function<std::string(const std::string& vaultId, const std::string& folder)> localState;
  // Opens a document in the document pane; puts the keyboard into the text
  // of the pane that shows it (false when none does).
  std::function<device::AsyncResult<void>(const std::string& documentId)> openDocument;
  std::function<bool(const std::string& documentId)> focusDocumentText;
  std::function<void(const std::string& address)> openWebLink;
};

class GraphSection {
 public:
  explicit GraphSection(GraphSectionServices services);
  ~GraphSection();
  GraphSection(const GraphSection&) = delete;
  GraphSection& operator=(const GraphSection&) = delete;

  // The section's screen for the frame.
  frame::SectionContent content();
  // Registers "graph.showDocument".
  home::CommandTable::Registration registerCommand(home::CommandTable& commands, home::HomeScreen& screen);
  // The documents whose index entries changed (the index's updates note them).
  graphview::GraphIndexChanges& indexChanges();
  // The index published anew (none: every edge) or updated for these
  // documents: noted, and a shown view reloads those edges.
  void noteIndexChanges(const std::optional<std::vector<std::string>>& documentIds);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
