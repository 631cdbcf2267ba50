#pragma once

// The window's link commands on the acting session's editor:
//   "link.insert"                the insert-reference dialog (reference_dialog.h)
//                                inserting an inline reference, or handing over to
//                                the web link for "Webadresse eingeben…";
//   "link.insertEmbed"           the same dialog inserting a "reference_embed"
//                                block (also the "/" menu's "Referenzkarte");
//   "format.webLink"             the web-link dialog over the selected text;
//   "link.copyBlock"             the block link of the caret's block as plain text
//                                on the clipboard ("Link zum Block kopiert");
//   "navigation.nextHeading",
//   "navigation.previousHeading" the caret to the adjacent heading, told to a
//                                screen reader through the notice layer.
// Each needs an open document in the acting view; those that edit also need
// no running operation and a writable vault, and do nothing otherwise. A
// dialog's answer is applied only while the home screen is shown and the
// acting view still shows the editor it was opened for; otherwise it is
// dropped. Editing rules and texts: link_commands.h.
//
// Ownership: the home parts keep the wiring while the home screen lives.
// Threads: user-interface thread.

#include <memory>

#include "desktop_home/command_table.h"

namespace qavro::app {
class AppContext;
}
namespace qavro::home {
class HomeScreen;
}

namespace qavro::host {

class DocumentWiring;
class WiringCensus;

class LinkDialogWiring {
 public:
  LinkDialogWiring(app::AppContext& context, home::HomeScreen& screen,
                   std::shared_ptr<DocumentWiring> documents, home::CommandTable& commands);
  ~LinkDialogWiring();
  LinkDialogWiring(const LinkDialogWiring&) = delete;
  LinkDialogWiring& operator=(const LinkDialogWiring&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
