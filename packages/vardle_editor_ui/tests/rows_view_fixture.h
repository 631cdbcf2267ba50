/*
 * Shows a BlockEditorView in the test window, with a controller between it and the engine of a
 * patched document. The layers refer to the ones below, so open builds them from the engine
 * upwards and takes an earlier set down in the opposite order. A test may call it again to switch
 * documents.
 */
#pragma once

// An editor view in the test window over a patched notation document.

#include <QScrollBar>
#include <memory>

#include "desktop_ui_testing/harness.h"
#include "editor_view_fixture.h"
#include "rows_fixture.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace vardle::editor::test {

class RowsViewTest : public qavro::ui::testing::UiTest {
 public:
  void open(std::string_view notation, const std::vector<Patch>& patches = {}, QSize size = {600, 400}) {
    // The view refers to the controller and the controller to the tree's engine, so they go in
    // that order before tree is replaced. On the first call view is null and the delete does
    // nothing.
    delete view;
    controller.reset();
    tree = std::make_unique<PatchedEngine>(notation, patches);
    controller = std::make_unique<EditorController>(tree->engine());
    view = new BlockEditorView(*controller, timers, lightStyle(), &window());
    view->setGeometry(0, 0, size.width(), size.height());
    showWindow();
    view->show();
    view->setFocus();
    flush();
  }
  ~RowsViewTest() override {
    // The view is a raw pointer and would outlive the controller if left to the window, so it is
    // deleted here first.
    delete view;
    controller.reset();
  }
  const EditorDocument& document() { return controller->engine().document(); }

  ManualTimers timers;
  std::unique_ptr<PatchedEngine> tree;
  std::unique_ptr<EditorController> controller;
  BlockEditorView* view = nullptr;
};

}  // namespace vardle::editor::test
