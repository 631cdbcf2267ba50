#pragma once

// The window's editor host (editor_host.h) as the program builds it: the
// acting session resolved against the open document sessions, the open
// vault's folder, image assets read and verified by a one-shot job, task
// chips handled by the pane that shows the session, and command ids served
// by the window's command table. The services of later editor pieces stay
// empty (each a stand-in of stand_ins.cpp) until their issues fill them.
//
// Ownership: the document wiring owns the host; the lookups below must
// outlive it. Threads: user-interface thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_editor_integration/editor_host.h"

namespace qavro::app {
class AppContext;
}
namespace qavro::home {
class CommandTable;
class DocumentPaneView;
}  // namespace qavro::home

namespace qavro::host {

class WiringCensus;

struct EditorHostWiring {
  // The panes on screen (main, then the second view's own).
  std::function<std::vector<home::DocumentPaneView*>()> panes;
  std::function<void(const std::string& targetId)> openReference;
  std::function<void(const std::string& message)> error;
  std::function<std::string(std::exception_ptr failure)> describe;
  std::weak_ptr<home::CommandTable> commands;
  // The menu of an attachment or image asset at the caret.
  std::function<void(const vardle::Json& asset)> openAssetMenu;
  // The term and person marks' five slots as the window sets them later
  // (term_marks_wiring.cpp); each slot of the host asks them at every call.
  std::function<const editor_integration::EditorServices&()> termMarks;
  // The rich clipboard of the acting session's editor.
  std::function<void(documents::DocumentEditor& editor, bool cut)> richCopy;
  std::function<void(documents::DocumentEditor& editor)> richPaste;
  // Opening a web card of the main view (by its block id).
  std::function<void(const std::string& blockId)> openWebCard;
  // How an embed block shows (reference cards and web cards; nothing for
  // other blocks).
  std::function<std::optional<vardle::editor::EmbedDisplay>(const vardle::editor::Block&)> embedDisplay;
  // What the editors build under embed and attachment blocks.
  std::function<QWidget*(const home::ActingSession&, QWidget* parent, const vardle::editor::Block&)>
      blockAccessory;
};

std::shared_ptr<editor_integration::EditorHost> makeEditorHost(app::AppContext& context,
                                                               EditorHostWiring wiring, WiringCensus* census);

}  // namespace qavro::host
