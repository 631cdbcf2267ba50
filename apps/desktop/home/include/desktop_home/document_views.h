#pragma once

// The documents section's views as the document area assembles them: the
// document list in the left column and a document pane for the main view's
// session (and one inside the second view). The area owns the layout, the
// breadcrumb, the find bar, the second view and the inspector; the list and
// the pane come from their own subsystems through the factories below, so
// that each is built and tested alone and the program plugs in the real ones.
//
// Ownership: a factory creates its widget under the parent it is given (Qt
// owns the widget); the returned object is owned by the area and destroyed
// before the parent. Everything runs on the user-interface thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_state/document_session.h"

class QWidget;

namespace vardle::editor {
class BlockEditorView;
}

namespace qavro::home {

class HomeScreen;

// What the area decides for a pane at every build of its editor column.
struct PaneSpec {
  state::DocumentSessionPtr session;  // never null
  bool compact = false;               // narrow layout (always true in the second view)
  bool second = false;                // the pane of the second view
  bool reuseEditor = false;           // the editor subtree built last time may stay
};

// Widgets the area lends to a pane. Each is called at most once per pane;
// an empty function means the pane shows no such part.
struct PaneParts {
  std::function<QWidget*(QWidget* parent)> breadcrumb;  // in the pane's header
  std::function<QWidget*(QWidget* parent)> findBar;     // above the editor; main view only
};

// The pane around one document session's block editor.
class DocumentPaneView {
 public:
  virtual ~DocumentPaneView() = default;
  virtual QWidget* widget() = 0;
  // Shows `spec`. A new session replaces the editor; the same session with
  // `reuseEditor` keeps the editor's widgets.
  virtual void update(const PaneSpec& spec) = 0;
  // The block editor of the current session; null while none is built.
  virtual vardle::editor::BlockEditorView* editor() = 0;
  // Focuses the title field; with `selectAll` its whole text is selected.
  virtual void focusTitle(bool selectAll) = 0;
};

using PaneFactory =
    std::function<std::unique_ptr<DocumentPaneView>(HomeScreen& home, QWidget* parent, PaneParts parts)>;

// The document list beside the editor (structure tree or flat list).
class DocumentListPanel {
 public:
  virtual ~DocumentListPanel() = default;
  virtual QWidget* widget() = 0;
  // Brings the list up to date with the open document and the home
  // screen's delayed busy flag; rows are rebuilt only when an input changed.
  virtual void refresh(const std::optional<std::string>& openDocumentId, bool operationBusy) = 0;
  // Reveals the open document's row (expands its ancestors, scrolls to it).
  virtual void revealOpenDocument() = 0;
  virtual void focusList() = 0;
};

using ListFactory = std::function<std::unique_ptr<DocumentListPanel>(HomeScreen& home, QWidget* parent)>;

}  // namespace qavro::home
