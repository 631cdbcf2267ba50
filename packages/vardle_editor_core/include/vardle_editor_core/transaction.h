#pragma once

// Transactions: the record of one finished edit, and the builder that
// collects it.
//
// The engine creates one `TransactionBuilder` per edit; commands only call
// `add`, which applies an operation, keeps it with its inverse and notes the
// ids it touched. A finished edit becomes an immutable `Transaction` with a
// `ChangeSet` that nets the raw record out: a block created and deleted in
// one edit is in no set, and a new or gone block is never also "changed". A
// failed edit is undone with `rollback`.
//
// The same `ChangeSet` describes what a vault commit changed, there with
// object ids and the commit's transaction id.
//
// Not synchronised; transactions are immutable once built and may be kept
// for any time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vardle_editor_core/document.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/position.h"

namespace vardle::editor {

// How a transaction joins the undo history.
//   none       not recorded (undo and redo replays, housekeeping edits)
//   typing     joins an open typing step of the same key within the window
//   composing  joins an open composing step of the same key, however late
//   separate   always a step of its own (the default)
enum class UndoGrouping : std::uint8_t { none = 0, typing = 1, composing = 2, separate = 3 };

// "UndoGrouping.<member>"
std::string toString(UndoGrouping grouping);

// An insertion-ordered set of ids.
class IdSet {
 public:
  IdSet() = default;
  IdSet(std::initializer_list<std::string> ids);

  bool insert(std::string_view id);
  bool contains(std::string_view id) const;
  const std::vector<std::string>& ids() const noexcept { return ids_; }
  std::size_t size() const noexcept { return ids_.size(); }
  bool empty() const noexcept { return ids_.empty(); }
  // The ids of this set that none of the others holds, in order.
  IdSet without(const IdSet& a, const IdSet* b = nullptr) const;

  friend bool operator==(const IdSet& a, const IdSet& b) { return a.ids_ == b.ids_; }

 private:
  std::vector<std::string> ids_;
  std::unordered_set<std::string, IdHash, std::equal_to<>> index_;
};

class ChangeSet {
 public:
  ChangeSet() = default;
  ChangeSet(std::optional<std::string> tx, IdSet inserted, IdSet changed, IdSet removed);

  // The vault transaction id of a commit; nullopt for editor transactions.
  const std::optional<std::string>& tx() const noexcept { return tx_; }
  const IdSet& inserted() const noexcept { return inserted_; }
  const IdSet& changed() const noexcept { return changed_; }
  const IdSet& removed() const noexcept { return removed_; }

  bool isEmpty() const noexcept { return inserted_.empty() && changed_.empty() && removed_.empty(); }
  bool touches(std::string_view id) const;
  // "ChangeSet(tx: <tx or null>, +{a, b} ~{c} -{})"
  std::string toString() const;

  friend bool operator==(const ChangeSet&, const ChangeSet&) = default;

 private:
  std::optional<std::string> tx_;
  IdSet inserted_;
  IdSet changed_;
  IdSet removed_;
};

struct Transaction {
  std::vector<OperationPtr> operations;  // in the order applied
  std::vector<OperationPtr> inverses;    // newest first: applying them in order undoes the edit
  std::optional<DocSelection> selectionBefore;
  std::optional<DocSelection> selectionAfter;
  ChangeSet changeSet;
  UndoGrouping grouping = UndoGrouping::separate;
  std::optional<std::string> groupKey;
};

using TransactionPtr = std::shared_ptr<const Transaction>;

class TransactionBuilder {
 public:
  // The document is shared with the engine and must outlive the builder.
  TransactionBuilder(EditorDocument& document, std::optional<DocSelection> selectionBefore);
  TransactionBuilder(const TransactionBuilder&) = delete;
  TransactionBuilder& operator=(const TransactionBuilder&) = delete;

  EditorDocument& document() noexcept { return document_; }
  const EditorDocument& document() const noexcept { return document_; }
  const std::optional<DocSelection>& selectionBefore() const noexcept { return selectionBefore_; }
  const std::vector<OperationPtr>& operations() const noexcept { return operations_; }

  // Applies the operation and records it; its failure propagates unchanged
  // (the operation changed nothing, earlier ones stay for `rollback`).
  void add(OperationPtr operation);
  template <typename Op, typename... Args>
  void add(Args&&... args) {
    add(std::make_shared<const Op>(std::forward<Args>(args)...));
  }

  bool isEmpty() const noexcept { return operations_.empty(); }
  // Applies every inverse, newest first, and forgets the operations.
  void rollback();
  TransactionPtr build(std::optional<std::string> groupKey, UndoGrouping grouping,
                       std::optional<DocSelection> selectionAfter) const;

 private:
  void track(const Operation& operation);

  EditorDocument& document_;
  std::optional<DocSelection> selectionBefore_;
  std::vector<OperationPtr> operations_;
  std::vector<OperationPtr> inverses_;  // oldest first here; reversed when built
  IdSet inserted_;
  IdSet changed_;
  IdSet removed_;
};

}  // namespace vardle::editor
