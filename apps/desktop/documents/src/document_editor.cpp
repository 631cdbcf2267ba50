/*
 * Joins one document's stored state to an editing engine and watches the transactions that change
 * it. The constructor splits the state: source_ keeps what is not block content, the engine takes
 * the document, and currentState puts the two together again. One listener collects the changed
 * blocks so that a recovery draft can hold just those, the other records block joins for the next
 * save. For partial drafts the calls have an order: read journalChanges, take the state, call
 * journalTaken, and report a lost base through journalLost.
 */
#include "desktop_documents/document_editor.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "vardle_domain/errors.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_core/runs.h"

namespace qavro::documents {

namespace ed = vardle::editor;

namespace {

constexpr std::array<std::string_view, 8> kMergeableTypes = {
    "paragraph", "heading", "bullet_item", "numbered_item", "task", "quote", "callout", "code"};

const Json& dataOf(const Json& state) {
  const Json& data = state["data"];
  if (!data.isObject()) throw vardle::TypeError("Document data is not an object");
  return data;
}

// The stored aggregate without block content.
Json sourceOf(const Json& state) {
  vardle::JsonObject source;
  for (const auto& [key, value] : state.asObject()) {
    if (key != "data") source.set(key, value);
  }
  vardle::JsonObject data;
  // Blocks live in the engine from here on, and a second copy would be stale after the first edit.
  // Data with title, blocksById and rootBlockIds keeps just the title.
  for (const auto& [key, value] : dataOf(state).asObject()) {
    if (key != "blocksById" && key != "rootBlockIds") data.set(key, value);
  }
  source.set("data", Json(std::move(data)));
  return Json(std::move(source));
}

}  // namespace

void OrderedIds::add(const std::string& id) {
  if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) ids_.push_back(id);
}

// A removed block has at most one target: set(a, b) followed by set(a, c) leaves a single entry a
// to c.
void BlockMerges::set(const std::string& removed, const std::string& target) {
  for (auto& entry : entries_) {
    if (entry.first == removed) {
      entry.second = target;
      return;
    }
  }
  entries_.emplace_back(removed, target);
}

// Compares whole pairs. If a to b was published while a to c was recorded in the meantime, a to c
// stays for the next save.
void BlockMerges::removePublished(const std::vector<std::pair<std::string, std::string>>& published) {
  std::erase_if(entries_, [&](const auto& entry) {
    return std::find(published.begin(), published.end(), entry) != published.end();
  });
}

DocumentEditor::DocumentEditor(const Json& state, ed::EngineSources sources)
    : source_(sourceOf(state)),
      engine_(std::make_unique<ed::EditorEngine>(ed::EditorDocument::fromStateData(dataOf(state)),
                                                 std::move(sources))),
      controller_(std::make_unique<ed::EditorController>(*engine_)) {
  mergeListener_ = engine_->addListener([this](const ed::TransactionPtr& t) { detectMerge(t); });
  journalListener_ = engine_->addListener([this](const ed::TransactionPtr& t) { trackForJournal(t); });
}

DocumentEditor::~DocumentEditor() { dispose(); }

Json DocumentEditor::currentState() const {
  vardle::JsonObject state;
  for (const auto& [key, value] : source_.asObject()) {
    if (key != "data") state.set(key, value);
  }
  state.set("data", document().toStateData(source_["data"]));
  return Json(std::move(state));
}

Json DocumentEditor::toStateData(Json data, const std::optional<std::set<std::string>>& onlyBlocks) const {
  if (!onlyBlocks) return document().toStateData(data);
  return document().toStateData(data, std::vector<std::string>(onlyBlocks->begin(), onlyBlocks->end()));
}

// Null tells the caller to write a complete draft: a change could not be pinned to a block, no
// base is known, or the document moved without trackForJournal seeing it, such as revision 8
// against a tracked 7.
const OrderedIds* DocumentEditor::journalChanges() const {
  if (fullJournalNeeded_ || !journalBase_ || document().revision() != trackedRevision_) return nullptr;
  return &changedBlocks_;
}

void DocumentEditor::journalTaken() {
  changedBlocks_.clear();
  fullJournalNeeded_ = false;
  trackedRevision_ = document().revision();
  takenRevision_ = trackedRevision_;
}

// A partial draft taken at 14 holds the blocks changed since 10, so a base from 10 to 14 fits. A
// base of 9 would miss edits, and one of 15 is newer than the draft.
std::optional<std::int64_t> DocumentEditor::journalBaseFor(std::int64_t since, std::int64_t takenAt) const {
  if (!journalBase_ || journalBaseRevision_ < since || journalBaseRevision_ > takenAt) return std::nullopt;
  return journalBase_;
}

// journalTaken lowers the flag again, but journalChanges stays null until a new base is set.
void DocumentEditor::journalLost() {
  fullJournalNeeded_ = true;
  journalBase_.reset();
}

void DocumentEditor::setSelection(const std::optional<vardle::editor::DocSelection>& selection) {
  controller_->select(selection);
}

std::optional<vardle::editor::DocPosition> DocumentEditor::startOf(
    const std::optional<vardle::editor::DocSelection>& selection) const {
  const std::optional<vardle::editor::DocSelection>& chosen = selection ? selection : engine_->selection();
  if (!chosen) return std::nullopt;
  return vardle::editor::orderedRange(engine_->document(), *chosen).first;
}

const vardle::editor::Block* DocumentEditor::blockAt(
    const std::optional<vardle::editor::DocSelection>& selection) const {
  const std::optional<vardle::editor::DocPosition> start = startOf(selection);
  return start ? engine_->document().maybeBlock(start->blockId) : nullptr;
}

std::optional<std::string> DocumentEditor::referenceTargetAt(
    const std::optional<vardle::editor::DocSelection>& selection) const {
  const std::optional<vardle::editor::DocPosition> start = startOf(selection);
  if (!start) return std::nullopt;
  const auto reference = vardle::editor::referenceAt(engine_->document(), *start);
  if (!reference) return std::nullopt;
  const Json* target = reference->json().find("targetId");
  return target != nullptr && target->isString() ? std::optional<std::string>(target->asString())
                                                 : std::nullopt;
}

// The flag goes up first, so the destructor does nothing after an explicit dispose.
void DocumentEditor::dispose() {
  if (disposed_) return;
  disposed_ = true;
  engine_->removeListener(mergeListener_);
  engine_->removeListener(journalListener_);
  controller_->dispose();
}

// Two kinds of operation name the one block they change. Others, such as inserting or removing a
// subtree, are not covered by a list of changed blocks and force a complete draft.
void DocumentEditor::trackForJournal(const ed::TransactionPtr& transaction) {
  for (const auto& operation : transaction->operations) {
    switch (operation->kind()) {
      case ed::OperationKind::replaceRuns:
        changedBlocks_.add(static_cast<const ed::ReplaceRuns&>(*operation).blockId());
        break;
      case ed::OperationKind::setBlock:
        changedBlocks_.add(static_cast<const ed::SetBlock&>(*operation).blockId());
        break;
      default:
        fullJournalNeeded_ = true;
    }
  }
  trackedRevision_ = document().revision();
}

// A join: exactly one childless text block removed, and its unchanged text
// inserted as a whole into another block by the same transaction.
void DocumentEditor::detectMerge(const ed::TransactionPtr& transaction) {
  const auto& operations = transaction->operations;
  const auto& inverses = transaction->inverses;
  if (operations.size() != inverses.size()) return;
  std::optional<std::size_t> removal;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (operations[i]->kind() != ed::OperationKind::removeSubtree) continue;
    if (removal) return;
    removal = i;
  }
  if (!removal) return;
  // Inverses stand in reverse order: with three operations and the removal at index 0, its inverse
  // is at index 2. It carries the removed block as it was.
  const auto& inverse = inverses[operations.size() - 1 - *removal];
  if (inverse->kind() != ed::OperationKind::insertSubtree) return;
  const auto& restored = static_cast<const ed::InsertSubtree&>(*inverse).blocks();
  if (restored.size() != 1) return;
  const ed::Block& removed = restored.front();
  if (std::find(kMergeableTypes.begin(), kMergeableTypes.end(), removed.type()) == kMergeableTypes.end())
    return;
  const std::u16string& text = removed.text();
  for (const auto& operation : operations) {
    if (operation->kind() != ed::OperationKind::replaceRuns) continue;
    const auto& replace = static_cast<const ed::ReplaceRuns&>(*operation);
    // Only a pure insertion into another block counts, so nothing in the target was overwritten.
    if (replace.blockId() == removed.id() || replace.start() != replace.end()) continue;
    if (ed::runsText(replace.runs()) != text) continue;
    blockMerges_.set(removed.id(), replace.blockId());
    return;
  }
}

// Null when the session holds another kind of editor; callers have to check.
DocumentEditor* editorOf(const state::DocumentSession& session) {
  return dynamic_cast<DocumentEditor*>(&session.editor());
}

}  // namespace qavro::documents
