#pragma once

// Plain stand-ins for the document list and the document pane, so that the
// area works on its own (its tests build it with them; the window plugs in
// the real ones): the list is an empty surface ("document-list"); the pane
// shows the breadcrumb and the find bar it is lent above a block editor on
// the session's controller ("document-pane"), or nothing when the session
// was not built by the document workflow.

#include <memory>

#include "desktop_home/document_views.h"

namespace qavro::document_area {

home::ListFactory plainListFactory();
home::PaneFactory editorPaneFactory();

}  // namespace qavro::document_area
