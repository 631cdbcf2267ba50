#pragma once

// The order of the flat document list under a sort mode, kept while a new
// sort runs in the background.
//
// `ordered` answers at once with a shared list it never changes: the rows
// as they are in the `standard` mode, else the last sorted list (reconciled
// with the new rows when only the rows changed, kept as it is when only the
// graph changed, so the old order stays on screen and new rows show up
// beside their neighbours; dropped when the mode changed). A request that
// differs from the last one (by identity of the rows and the graph, or by
// mode) bumps the generation and starts a sort: keys are built in slices of
// kKeySlice rows with a yield between slices, then the sibling sort runs in
// a one-shot worker on the shared rows. A result, or a slice, whose
// generation has moved on is dropped, and so is everything once the owner
// is destroyed.
//
// Threads: the object lives on the user-interface thread; `yield` and the
// worker's completion must come back to that thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_structure/tree_sort.h"
#include "desktop_vault_worker/document_tree.h"

namespace qavro::tree_sort {

inline constexpr std::size_t kKeySlice = 4000;

class FlatOrder {
 public:
  using SharedRows = vault_worker::SharedTree;
  // The sort key of one document under the request's mode.
  using KeyOf = std::function<std::string(const std::string& documentId)>;
  using SortDone = std::function<void(TreeRows sorted)>;
  struct Hooks {
    // Runs `next` later on the user-interface loop.
    std::function<void(std::function<void()> next)> yield;
    // Sorts the shared rows (never changed; read from any thread) by the
    // keys off the user-interface thread and calls `done` back on it (never
    // when the sort failed).
    std::function<void(SharedRows rows, std::vector<std::string> keys, bool descending, SortDone done)>
        sortInWorker;
    // A sorted list arrived: the list should build again.
    std::function<void()> changed;
  };

  explicit FlatOrder(Hooks hooks);
  ~FlatOrder();
  FlatOrder(const FlatOrder&) = delete;
  FlatOrder& operator=(const FlatOrder&) = delete;

  // The list to show now for `rows` under `mode` (never null); `graph` is
  // the identity of the vault graph the keys come from. `keyOf` is used only
  // when a sort starts.
  SharedRows ordered(const SharedRows& rows, DocumentSort mode, const void* graph, KeyOf keyOf);
  std::uint64_t generation() const { return generation_; }
  bool sorting() const { return running_; }

 private:
  struct Job;
  void start(SharedRows rows, DocumentSort mode, KeyOf keyOf);
  void buildKeys(std::shared_ptr<Job> job);
  void finish(std::uint64_t generation, TreeRows sorted);

  Hooks hooks_;
  std::shared_ptr<FlatOrder*> self_;  // cleared on destruction; pending steps check it
  bool hasRequest_ = false;
  SharedRows rows_;
  DocumentSort mode_ = DocumentSort::standard;
  const void* graph_ = nullptr;
  SharedRows sorted_;
  std::uint64_t generation_ = 0;
  bool running_ = false;
};

// Sort key of a document under `mode` from its summary fields: `updated`
// text; folded title; folded type label, U+0000, folded title. Empty texts
// for missing values.
std::string sortKey(DocumentSort mode, const std::string* updated, const std::string* title,
                    const std::string* typeLabel);

}  // namespace qavro::tree_sort
