/*
 * Keeps the flat list in a chosen sort order without making the caller wait for the sort.
 * ordered() compares a request with the last one and starts a job when it differs; buildKeys
 * computes the keys in slices, a worker sorts, and finish stores the result and calls the changed
 * hook. Until then ordered() returns the earlier order fitted to the new rows, or the live rows. A
 * generation number lets results of superseded jobs be dropped.
 */
#include "desktop_structure/flat_order.h"

#include <utility>

namespace qavro::tree_sort {

struct FlatOrder::Job {
  std::uint64_t generation;
  SharedRows rows;
  DocumentSort mode;
  KeyOf keyOf;
  std::vector<std::string> keys;
  std::size_t next = 0;
};

FlatOrder::FlatOrder(Hooks hooks) : hooks_(std::move(hooks)), self_(std::make_shared<FlatOrder*>(this)) {}

// Pending callbacks hold a weak reference to self_ and return once it is gone or null. Nothing
// here locks, so they must run on the thread that owns this object.
FlatOrder::~FlatOrder() { *self_ = nullptr; }

FlatOrder::SharedRows FlatOrder::ordered(const SharedRows& rows, DocumentSort mode, const void* graph,
                                         KeyOf keyOf) {
  static const SharedRows kNone = std::make_shared<const TreeRows>();
  const SharedRows& live = rows ? rows : kNone;
  if (mode == DocumentSort::standard) return live;
  // Rows and graph are compared by identity, and a new keyOf alone does not start a sort.
  if (!hasRequest_ || rows != rows_ || mode != mode_ || graph != graph_) {
    if (sorted_ && hasRequest_ && mode == mode_) {
      // The shown list always holds the rows of the last request, so only
      // other rows need reconciling.
      if (rows != rows_) sorted_ = std::make_shared<const TreeRows>(reconcileTree(*sorted_, *live));
    } else if (hasRequest_ && mode != mode_) {
      // An order made for another mode does not fit, so the live rows show until the new sort
      // arrives.
      sorted_.reset();
    }
    hasRequest_ = true;
    rows_ = rows;
    mode_ = mode;
    graph_ = graph;
    ++generation_;
    start(rows, mode, std::move(keyOf));
  }
  return sorted_ ? sorted_ : live;
}

void FlatOrder::start(SharedRows rows, DocumentSort mode, KeyOf keyOf) {
  auto job = std::make_shared<Job>(Job{generation_, std::move(rows), mode, std::move(keyOf), {}, 0});
  job->keys.resize(job->rows ? job->rows->size() : 0);
  running_ = true;
  buildKeys(std::move(job));
}

void FlatOrder::buildKeys(std::shared_ptr<Job> job) {
  static const TreeRows kNone;
  const TreeRows& rows = job->rows ? *job->rows : kNone;
  while (job->next < rows.size()) {
    std::size_t i = job->next++;
    job->keys[i] = job->keyOf(rows[i].documentId);
    // No yield after the last row: exactly kKeySlice rows go straight to the worker.
    if ((i + 1) % kKeySlice == 0 && job->next < rows.size()) {
      hooks_.yield([self = std::weak_ptr<FlatOrder*>(self_), job] {
        auto alive = self.lock();
        if (!alive || !*alive || (*alive)->generation_ != job->generation) return;
        (*alive)->buildKeys(job);
      });
      return;
    }
  }
  // Only the updated mode sorts descending, so the latest timestamp text comes first and an empty
  // key last.
  hooks_.sortInWorker(
      job->rows ? job->rows : std::make_shared<const TreeRows>(), std::move(job->keys),
      job->mode == DocumentSort::updated,
      [self = std::weak_ptr<FlatOrder*>(self_), generation = job->generation](TreeRows sorted) {
        auto alive = self.lock();
        if (alive && *alive) (*alive)->finish(generation, std::move(sorted));
      });
}

void FlatOrder::finish(std::uint64_t generation, TreeRows sorted) {
  if (generation != generation_) return;
  running_ = false;
  sorted_ = std::make_shared<const TreeRows>(std::move(sorted));
  if (hooks_.changed) hooks_.changed();
}

std::string sortKey(DocumentSort mode, const std::string* updated, const std::string* title,
                    const std::string* typeLabel) {
  switch (mode) {
    case DocumentSort::standard:
      return {};
    case DocumentSort::updated:
      return updated ? *updated : std::string();
    case DocumentSort::title:
      return naturalKey(title ? *title : std::string());
    case DocumentSort::type: {
      std::string key = naturalKey(typeLabel ? *typeLabel : std::string());
      // The NUL sorts below every other character, so a whole label is compared before any title:
      // "note\0z" precedes "note book\0a".
      key.push_back('\0');
      key += naturalKey(title ? *title : std::string());
      return key;
    }
  }
  return {};
}

}  // namespace qavro::tree_sort
