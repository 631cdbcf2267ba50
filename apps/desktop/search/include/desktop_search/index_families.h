#pragma once

// Lists read from the open search index, one holder per key, for the
// screens that show them: the backlinks of a document, the unlinked name
// mentions of a person, the mentions of a term and the term suggestions.
//
// Each holder reaches the index through `watchSearchIndex`, so a bump of the
// revision and every replacement of the index start it over: its value goes
// back to loading and the index is asked again. Without an index the value is
// the empty list at once, except while the index file is being swapped: then
// it stays loading until the swap ends, and the holder asks the new index.
//
// An answer is written only by the holder instance that asked, so the lists
// of a replaced or withdrawn index never reach a screen. The value names the
// index it was read from (shared ownership, never an address).
//
// Holders are made on first use of a key and live for the process; the
// container keeps one value per key until what it watched changes.
//
// Threads: user-interface thread only; the index answers on it.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "desktop_search/search_index_state.h"
#include "desktop_state/container.h"
#include "vardle_index/index_reads.h"
#include "vardle_index/search_hit.h"
#include "vardle_index/term_suggestions.h"

namespace qavro::search {

using vardle::search_index::BacklinkHit;
using vardle::search_index::SearchHit;
using vardle::search_index::TermMentionHit;
using vardle::search_index::TermSuggestion;

// The value of a list read from the index.
template <typename T>
class IndexList {
 public:
  enum class Status { loading, ready, failed };

  static IndexList loading() { return IndexList(Status::loading, nullptr, nullptr, nullptr); }
  static IndexList empty() {
    return IndexList(Status::ready, std::make_shared<const std::vector<T>>(), nullptr, nullptr);
  }
  static IndexList ready(std::vector<T> items, SharedSearchIndex source) {
    return IndexList(Status::ready, std::make_shared<const std::vector<T>>(std::move(items)), nullptr,
                     std::move(source));
  }
  static IndexList failed(std::exception_ptr error, SharedSearchIndex source) {
    return IndexList(Status::failed, nullptr, std::move(error), std::move(source));
  }

  Status status() const noexcept { return status_; }
  bool isLoading() const noexcept { return status_ == Status::loading; }
  // The items when ready; empty otherwise.
  const std::vector<T>& items() const {
    static const std::vector<T> none;
    return items_ ? *items_ : none;
  }
  std::exception_ptr error() const noexcept { return error_; }
  // The index the list was read from; null for the empty list of no index.
  const SharedSearchIndex& source() const noexcept { return source_; }

  friend bool operator==(const IndexList& a, const IndexList& b) {
    return a.status_ == b.status_ && a.items_ == b.items_ && a.error_ == b.error_ && a.source_ == b.source_;
  }

 private:
  IndexList(Status status, std::shared_ptr<const std::vector<T>> items, std::exception_ptr error,
            SharedSearchIndex source)
      : status_(status), items_(std::move(items)), error_(std::move(error)), source_(std::move(source)) {}
  Status status_;
  std::shared_ptr<const std::vector<T>> items_;
  std::exception_ptr error_;
  SharedSearchIndex source_;
};

// The controller of one key's list; it writes the index's answer once.
template <typename T>
class IndexListController final : public state::Notifier<IndexList<T>> {
 public:
  explicit IndexListController(IndexList<T> initial) : state::Notifier<IndexList<T>>(std::move(initial)) {}
  // The answer of `source`; ignored once this holder is no longer alive.
  void answer(IndexList<T> value) {
    if (this->alive()) this->setState(std::move(value));
  }
};

template <typename T>
using IndexFamilyProvider = state::NotifierProvider<IndexListController<T>>;

// The key of a person's name mentions.
struct PersonNameKey {
  std::string name;
  std::string personId;
  friend auto operator<=>(const PersonNameKey&, const PersonNameKey&) = default;
};

namespace index_families {
// `SearchIndex::backlinksForDocument` of the document.
const IndexFamilyProvider<BacklinkHit>& backlinksProvider(const std::string& documentId);
// The body hits of the person's name (a literal search, limit 50) in blocks
// that do not already reference the person, in the index's order.
const IndexFamilyProvider<SearchHit>& personNameHitsProvider(const PersonNameKey& key);
// `SearchIndex::mentionsForTerm` of the term.
const IndexFamilyProvider<TermMentionHit>& termMentionsProvider(const std::string& termId);
// `SearchIndex::termSuggestions` of the dismissed keys: the key split at
// line feeds; the empty key is the empty set.
const IndexFamilyProvider<TermSuggestion>& termSuggestionsProvider(const std::string& dismissedKeys);
}  // namespace index_families

}  // namespace qavro::search
