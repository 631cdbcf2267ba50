#pragma once

// The window's rich clipboard (rich_clipboard.h): copy, cut and paste of the
// editors of the main view and the second view, through their own keys and
// the commands "edit.copy", "edit.cut" and "edit.paste" (acting session).
//
// What the program gives it:
//   - the clipboard: the host's "vardle/clipboard" channel
//     (PlatformRichClipboard), the toolkit's plain-text clipboard without it;
//   - open editors: the editors of the main and the second view's sessions;
//   - busy and read-only: the home screen's running mark and vault state
//     (nothing while the home screen is not shown);
//   - ids held elsewhere: the open sessions' editors, every object id of the
//     loaded graph and the blocks of every other live document (all heads; a
//     state that cannot be loaded counts as holding every id, so a paste
//     then gets new ids);
//   - files: the document wiring's dropped-file import;
//   - HTML: html_note_import::parseHtmlNote and importedBlockStates in a
//     one-shot job;
//   - links: the after-edit hooks' `autoLinkBetween`;
//   - messages: the home screen's status line;
//   - temporary files: the device's pasted-images folder.
//
// Ownership: the home parts keep the wiring while the home screen lives; it
// clears the document wiring's slots when it goes. Threads: user-interface
// thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "desktop_editor_integration/rich_clipboard.h"
#include "desktop_home/command_table.h"
#include "vardle_editor_core/position.h"

namespace vardle {
class VaultGraph;
}
namespace qavro::app {
class AppContext;
}
namespace qavro::home {
class HomeScreen;
}
namespace qavro::documents {
class DocumentEditor;
}

namespace qavro::host {

class DocumentWiring;
class WiringCensus;

// The blocks of pasted HTML: html_note_import::parseHtmlNote (bounded,
// scripts and styles dropped) and importedBlockStates; its FormatErrors
// propagate. Runs in a worker.
editor_integration::PastedBlocks pastedHtmlBlocks(const std::string& html);

// The ids a pasted block may not keep: every object id of `graph`, and
// every block id of its live documents (all heads of each) but those listed
// in `skipped`; none when a state could not be loaded.
std::optional<std::unordered_set<std::string>> idsInUse(const vardle::VaultGraph& graph,
                                                        const std::unordered_set<std::string>& skipped);

using AutoLinkBetween =
    std::function<void(documents::DocumentEditor& editor, const vardle::editor::DocPosition& start,
                       const vardle::editor::DocPosition& end)>;

class RichClipboardWiring {
 public:
  RichClipboardWiring(app::AppContext& context, home::HomeScreen& screen,
                      std::shared_ptr<DocumentWiring> documents, home::CommandTable& commands,
                      AutoLinkBetween autoLinkBetween, WiringCensus* census);
  ~RichClipboardWiring();
  RichClipboardWiring(const RichClipboardWiring&) = delete;
  RichClipboardWiring& operator=(const RichClipboardWiring&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
