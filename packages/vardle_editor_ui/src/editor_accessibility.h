#pragma once

// What the editor view tells assistive technology about its rows' nodes
// (block_editor_accessible.cpp). User-interface thread only.

#include <QAccessible>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace vardle::editor {

class BlockEditorView;

// Whether assistive technology listens: a listener is set
// (`setAccessibilityListener`), or the platform's accessibility is active.
bool assistiveTechnologyActive();
// Gives an event to the listener, else to Qt.
void tellAssistiveTechnology(QAccessibleEvent& event);

// The node of `blockId` in the row `rowKey` (the row's own node, or a table
// cell block's node inside a table row) gets a text insert event (nothing
// removed), a remove event (nothing inserted) or an update event at
// `position` of the block's text. Nothing while the row is not built.
void announceTextChange(BlockEditorView& view, const std::string& rowKey, const std::string& blockId,
                        std::int64_t position, const QString& removed, const QString& inserted);

// The caret row's node gets a cursor event at `cursor`, or a selection
// event for [start, end) when the selection has a range inside the block.
void announceCaret(BlockEditorView& view, const std::string& rowKey, const std::string& blockId,
                   std::int64_t cursor, std::optional<std::pair<std::int64_t, std::int64_t>> selected);

}  // namespace vardle::editor
