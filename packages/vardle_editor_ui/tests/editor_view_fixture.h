#pragma once

// A document from the block-tree notation with a laid-out text render object
// for each text block, stacked top to bottom (20 px apart) at one width, as
// the editor view would place its rows.

#include <map>
#include <memory>
#include <string>

#include "block_tree_notation.h"
#include "text_fixtures.h"
#include "vardle_editor_core/style.h"
#include "vardle_editor_ui/block_text.h"
#include "vardle_editor_ui/spans.h"

namespace vardle::editor::test {

inline const EditorStyle& lightStyle() {
  static const EditorStyle style = EditorStyle::standard(TextStyle{}, Brightness::light, false);
  return style;
}

inline BlockTextProperties textProperties(const Block& block, BlockLayoutRegistry* registry) {
  BlockTextProperties p;
  p.blockId = block.id();
  p.display = spans::blockDisplay(block.runs(), lightStyle().fields().body, lightStyle(), {}, nullptr, 0);
  p.registry = registry;
  p.selectionColor = QColor(0, 0, 255);
  p.caretColor = QColor(255, 0, 0);
  return p;
}

struct ViewFixture {
  explicit ViewFixture(std::string_view notation, double width = 400)
      : document(EditorDocument::fromStateData(testing::parseTree(notation).data)) {
    double y = 0;
    for (const std::string& id : document.order()) {
      const Block& block = document.block(id);
      if (!block.isText()) {
        y += 20;
        continue;
      }
      auto text = std::make_unique<RenderBlockText>(host, textProperties(block, &registry));
      text->attach();
      text->layout(0, width);
      text->setOrigin(QPointF(0, y));
      y += text->size().height() + 20;
      texts[id] = std::move(text);
    }
  }
  RenderBlockText& text(const std::string& id) { return *texts.at(id); }

  EditorDocument document;
  TestHost host;
  BlockLayoutRegistry registry;
  std::map<std::string, std::unique_ptr<RenderBlockText>> texts;
};

}  // namespace vardle::editor::test
