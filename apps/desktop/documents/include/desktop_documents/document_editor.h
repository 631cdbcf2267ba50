#pragma once

// The editing state of one open document: the stored aggregate it was built
// from (without its blocks), the editor controller over the engine and the
// editor document, and what the save pipeline learns from every transaction:
//
//   - journal tracking: the blocks whose runs or attributes changed since the
//     last recovery draft, so that the next draft may carry only those;
//   - merge detection: a text block removed while its unchanged text went
//     into another block in the same transaction (a join), remembered as
//     removed id -> receiving id until a save publishes the link redirect.
//
// The changed-block set stands for the whole difference since the last draft
// only while no full draft is pending, a journal base is known and the
// document's change counter is the one last tracked (nothing reached the
// document around the engine's listeners); `journalChanges` gives none
// otherwise.
//
// Listener order on the engine: the controller's own listener, then merge
// detection, then journal tracking; listeners added later (the home screen's
// after-edit hook) run after them.
//
// Threads: user-interface thread only. Built complete; `dispose` ends it.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop_state/document_session.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/engine.h"

namespace qavro::documents {

using vardle::Json;

// Ids in the order they were first added, each once.
class OrderedIds {
 public:
  void add(const std::string& id);
  void clear() { ids_.clear(); }
  bool empty() const noexcept { return ids_.empty(); }
  const std::vector<std::string>& ids() const noexcept { return ids_; }
  std::set<std::string> asSet() const { return {ids_.begin(), ids_.end()}; }

 private:
  std::vector<std::string> ids_;
};

// Removed block id -> the block that received its text, in insertion order;
// setting an existing key keeps its place.
class BlockMerges {
 public:
  void set(const std::string& removed, const std::string& target);
  // Removes every entry of `published` whose target is still the same.
  void removePublished(const std::vector<std::pair<std::string, std::string>>& published);
  const std::vector<std::pair<std::string, std::string>>& entries() const noexcept { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

class DocumentEditor final : public state::SessionEditor {
 public:
  // `state` is a stored document aggregate whose `data` has `rootBlockIds`
  // and `blocksById`. FormatError "Invalid document tree: ..." for a broken
  // block tree; TypeError "Document data is not an object" without `data`.
  explicit DocumentEditor(const Json& state, vardle::editor::EngineSources sources = {});
  ~DocumentEditor() override;
  DocumentEditor(const DocumentEditor&) = delete;
  DocumentEditor& operator=(const DocumentEditor&) = delete;

  vardle::editor::EditorController& controller() noexcept { return *controller_; }
  vardle::editor::EditorEngine& engine() noexcept { return *engine_; }
  const vardle::editor::EditorDocument& document() const noexcept { return engine_->document(); }
  // The aggregate without block content; never changed.
  const Json& source() const noexcept { return source_; }

  // --- Caret queries.
  // The engine's selection, none without one.
  const std::optional<vardle::editor::DocSelection>& selection() const noexcept {
    return engine_->selection();
  }
  // Selects through the controller, which tells its listeners.
  void setSelection(const std::optional<vardle::editor::DocSelection>& selection);
  // The earlier position of `selection` (the current one when none is
  // given) in reading order; none without a selection.
  std::optional<vardle::editor::DocPosition> startOf(
      const std::optional<vardle::editor::DocSelection>& selection = std::nullopt) const;
  // The block at `startOf`, or null (no selection, a block gone).
  const vardle::editor::Block* blockAt(
      const std::optional<vardle::editor::DocSelection>& selection = std::nullopt) const;
  // The `targetId` of the reference run at `startOf`: one that holds the
  // offset or ends at it, else one that starts at it; none otherwise.
  std::optional<std::string> referenceTargetAt(
      const std::optional<vardle::editor::DocSelection>& selection = std::nullopt) const;

  // Every key of the source but `data`, and `data` as the source's data with
  // `rootBlockIds` and `blocksById` written from the editor.
  Json currentState() const;

  // --- Journal tracking.
  // Moments of the content are values of the editor document's change
  // counter (EditorDocument::revision).
  //
  // The changed blocks since the last draft, or none when the next draft
  // must be complete.
  const OrderedIds* journalChanges() const;
  // A draft of the current content was handed to the journal: the changed
  // blocks start anew from this moment.
  void journalTaken();
  // The moment of the last `journalTaken` (-1 before the first).
  std::int64_t journalTakenAt() const noexcept { return takenRevision_; }
  // A draft write failed, or the journal worker dropped the document's base
  // (a clear, a draft of unknown moment written over it): the next draft is
  // complete.
  void journalLost();
  // The token the journal worker returned for the last draft it wrote of
  // this document, and the moment of the content that draft holds.
  const std::optional<std::int64_t>& journalBase() const noexcept { return journalBase_; }
  void setJournalBase(std::int64_t token, std::int64_t contentRevision) {
    journalBase_ = token;
    journalBaseRevision_ = contentRevision;
  }
  // The journal base when a partial draft taken at moment `takenAt`, holding
  // the blocks changed since moment `since`, can be completed from it: its
  // content is the document at a moment from `since` to `takenAt` (the
  // blocks it lacks are then the same in both). None otherwise.
  std::optional<std::int64_t> journalBaseFor(std::int64_t since, std::int64_t takenAt) const;

  BlockMerges& blockMerges() noexcept { return blockMerges_; }

  // Expires when the editor is destroyed: what holds a listener on its
  // engine checks it before removing the listener.
  std::weak_ptr<const bool> lifeToken() const { return life_; }

  // state::SessionEditor
  Json toStateData(Json data, const std::optional<std::set<std::string>>& onlyBlocks) const override;
  void dispose() override;
  bool disposed() const noexcept { return disposed_; }

 private:
  void detectMerge(const vardle::editor::TransactionPtr& transaction);
  void trackForJournal(const vardle::editor::TransactionPtr& transaction);

  Json source_;
  std::unique_ptr<vardle::editor::EditorEngine> engine_;
  std::unique_ptr<vardle::editor::EditorController> controller_;
  vardle::editor::EditorEngine::ListenerId mergeListener_ = 0;
  vardle::editor::EditorEngine::ListenerId journalListener_ = 0;
  bool disposed_ = false;
  std::shared_ptr<const bool> life_ = std::make_shared<const bool>(true);

  OrderedIds changedBlocks_;
  bool fullJournalNeeded_ = true;
  std::int64_t trackedRevision_ = -1;
  std::int64_t takenRevision_ = -1;
  std::optional<std::int64_t> journalBase_;
  std::int64_t journalBaseRevision_ = -1;
  BlockMerges blockMerges_;
};

// The session's editor as the document editor the program gives every
// session; null for another kind (a test's stand-in). Disposal is not checked.
DocumentEditor* editorOf(const state::DocumentSession& session);

}  // namespace qavro::documents
