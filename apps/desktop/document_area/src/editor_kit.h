#pragma once

// The look and timers the area's own editors (the shared second editor and
// the stand-in pane) are built with; they outlive those editors. With the
// window's editor host the shared second editor takes delegate, texts and
// look from it instead of `style`.

#include <memory>

#include "vardle_editor_core/style.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::state {
class DocumentSession;
}

namespace qavro::editor_integration {
class EditorHost;
}

namespace qavro::document_area {

struct EditorKit {
  vardle::editor::QtEditorTimers timers;
  vardle::editor::EditorStyle style = vardle::editor::EditorStyle::standard(
      vardle::editor::TextStyle{}, vardle::editor::Brightness::light, false);
  std::shared_ptr<editor_integration::EditorHost> host;
};

// The editor controller of a session built by the document workflow, or null.
vardle::editor::EditorController* controllerOf(const state::DocumentSession& session);

}  // namespace qavro::document_area
