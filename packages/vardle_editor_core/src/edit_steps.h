#pragma once

// Steps shared by the editing commands: range deletion, block splitting,
// plain insertion and joining, the walks through reading order and the
// nesting check. Every step adds its operations to the edit's builder and
// reads the document as the edit has changed it so far.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_domain/validation.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/transaction.h"

namespace vardle::editor::steps {

// Blocks of these types make another of their type on Enter (a "todo"
// callout excepted).
bool isContinuing(const Block& block);
// A deep copy of the attributes without the keys that belong to one type.
JsonObject carriedAttrs(const Block& block);
// The attributes a block gets when it changes to `type`.
JsonObject attrsForType(const Block& block, std::string_view type, std::optional<std::int64_t> level);
// Both blocks lie in one table cell, or both outside tables.
bool sameCell(const EditorDocument& document, std::string_view a, std::string_view b);

// The block right before (-1) or after (+1) in reading order; null at the
// ends and for a block outside the tree.
const Block* neighbour(const EditorDocument& document, std::string_view id, int direction);
// The first block after the block's whole subtree in reading order.
const Block* nextAfterSubtree(const EditorDocument& document, std::string_view id);

// The selection ordered, start moved to the stop at or before it and end to
// the stop at or after it.
std::pair<DocPosition, DocPosition> snapOutward(const EditorDocument& document,
                                                const DocSelection& selection);

// The blocks from the start block to the end block of the selection, in
// reading order; none without a selection.
std::vector<std::string> selectedBlocks(const EditorDocument& document,
                                        const std::optional<DocSelection>& selection);
// The selected blocks whose parent is not selected.
std::vector<std::string> selectedRoots(const EditorDocument& document,
                                       const std::optional<DocSelection>& selection);

// An edit (its own undo step) that keeps the selection found when it
// started.
TransactionPtr editKeepingSelection(EditorEngine& engine,
                                    const std::function<void(TransactionBuilder&)>& body);

// An empty paragraph with a new id.
Block newParagraph(const EditorEngine& engine);
void insertBlock(TransactionBuilder& builder, std::optional<std::string> parent, std::size_t index,
                 Block block);
// Inserts the block right after `sibling` among its siblings.
void insertAfter(TransactionBuilder& builder, std::string_view sibling, Block block);

// Where the caret belongs after the range is deleted, or nullopt when the
// range cannot be deleted. A range over all the text of the document
// (select all) removes tables with the rest; any other range that reaches
// into or across a table only clears text.
std::optional<DocPosition> deleteRange(EditorEngine& engine, TransactionBuilder& builder,
                                       const DocSelection& selection);
// Splits the block at the position, or adds a paragraph after a block that
// takes no text; the caret's new position.
DocPosition split(EditorEngine& engine, TransactionBuilder& builder, const DocPosition& position);
// Inserts plain text with the marks in force; nullopt when the block takes no
// text.
std::optional<DocPosition> insertPlain(EditorEngine& engine, TransactionBuilder& builder,
                                       const DocPosition& position, std::u16string_view text);
// Appends the source's text to the target, hoists the source's children and
// removes the source; the join point.
DocPosition join(TransactionBuilder& builder, const std::string& target, const std::string& source);

// A text run outside inline code: what typed shortcuts and auto links may
// rewrite.
bool isPlainTextRun(const Run& run);

// Blocks nest at most as deep as the aggregate rules store them.
inline constexpr std::size_t kMaxBlockDepth = validation::kMaxBlockDepth;
// StateError "Blocks cannot be nested more than 128 levels deep" when the
// block or one of its descendants lies deeper than kMaxBlockDepth.
void checkNesting(const EditorDocument& document, std::string_view id);

}  // namespace vardle::editor::steps
