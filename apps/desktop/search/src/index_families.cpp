/*
 * Offers index queries as providers, one per key, that start as loading and become ready or failed
 * when the index answers. Each public function owns one static family, which creates a provider on
 * the first request for a key and returns the same one afterwards. Building a provider's holder
 * watches the shared index and asks it once, so a newly published index leads to a new holder and
 * a new question. Answers carry the index they came from.
 */
#include "desktop_search/index_families.h"

#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace qavro::search::index_families {
namespace {

using state::BuildContext;

template <typename T>
using Deliver = std::function<void(IndexList<T>)>;
template <typename T, typename Key>
using Ask = std::function<void(const SharedSearchIndex& index, const Key& key, Deliver<T> deliver)>;

// Hands an index answer to `deliver` as a list of that index.
template <typename T>
std::function<void(vardle::worker::Outcome<std::vector<T>>)> answerOf(SharedSearchIndex index,
                                                                      Deliver<T> deliver) {
  // Both captures are owned by the callback, because the answer can arrive after the asking
  // function has returned.
  return [index = std::move(index),
          deliver = std::move(deliver)](vardle::worker::Outcome<std::vector<T>> outcome) {
    if (!outcome.ok()) {
      deliver(IndexList<T>::failed(outcome.error(), index));
      return;
    }
    deliver(IndexList<T>::ready(std::move(outcome).get(), index));
  };
}

// The value of a family without an index: loading while the file is swapped
// (until the swap ends and this holder is built again), else empty.
template <typename T>
IndexList<T> noIndex(BuildContext& context) {
  const bool swapping = context.watch(search_index_state::searchIndexSwappingProvider);
  return swapping ? IndexList<T>::loading() : IndexList<T>::empty();
}

// One declaration per key, made on first use.
template <typename T, typename Key>
class IndexFamily {
 public:
  IndexFamily(std::string name, Ask<T, Key> ask) : name_(std::move(name)), ask_(std::move(ask)) {}

  // The returned reference stays valid: each provider has its own heap allocation and entries are
  // never removed. The label only goes into the provider's name; the lookup uses the key alone.
  const IndexFamilyProvider<T>& at(const Key& key, std::string_view label) {
    auto found = providers_.find(key);
    if (found != providers_.end()) return *found->second;
    // The builder captures this, so the family must outlive its providers' use. The families below
    // are function statics and meet that.
    auto provider = std::make_unique<IndexFamilyProvider<T>>(
        name_ + "(" + std::string(label) + ")",
        [this, key](BuildContext& context) { return build(context, key); });
    return *providers_.emplace(key, std::move(provider)).first->second;
  }

 private:
  std::shared_ptr<IndexListController<T>> build(BuildContext& context, const Key& key) const {
    const SharedSearchIndex index = search_index_state::watchSearchIndex(context);
    // Nothing is asked without an index. The watches made here cause a new build once the index or
    // the swapping state changes.
    if (!index) return std::make_shared<IndexListController<T>>(noIndex<T>(context));
    auto controller = std::make_shared<IndexListController<T>>(IndexList<T>::loading());
    // The callback must not keep the holder alive. When a rebuild has replaced it, the lock fails
    // and the answer of the old index is dropped.
    std::weak_ptr<IndexListController<T>> weak = controller;
    // The holder exists before the question is asked, so an answer delivered at once finds it too.
    ask_(index, key, [weak](IndexList<T> value) {
      if (const auto live = weak.lock()) live->answer(std::move(value));
    });
    return controller;
  }

  std::string name_;
  Ask<T, Key> ask_;
  std::map<Key, std::unique_ptr<IndexFamilyProvider<T>>> providers_;
};

// Splits the joined keys at line breaks: "a\nb" gives a and b, and a trailing break adds an empty
// key.
std::set<std::string> dismissedSet(const std::string& key) {
  std::set<std::string> keys;
  // Splitting an empty text would yield one empty key, so no dismissed keys need their own case.
  if (key.empty()) return keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = key.find('\n', start);
    keys.insert(key.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return keys;
}

// The body hits of `hits` in blocks outside `linked`, in order.
std::vector<SearchHit> unlinkedBodyHits(std::vector<SearchHit> hits, const std::vector<BacklinkHit>& links) {
  std::set<std::string> linked;
  for (const BacklinkHit& link : links)
    linked.insert(link.sourceBlockId);
  std::vector<SearchHit> kept;
  // The prefix test takes in every body reason, such as body_prefix, body_literal and body_fuzzy.
  // A hit without a block cannot be compared with the links and is left out.
  for (SearchHit& hit : hits)
    if (hit.blockId && hit.reason.starts_with("body") && !linked.contains(*hit.blockId))
      kept.push_back(std::move(hit));
  return kept;
}

// Finds places that name a person without linking to them. The backlinks are fetched first, then
// the name is searched, and hits in linked blocks are removed. If either step fails, the whole
// list is failed.
void askPersonNameHits(const SharedSearchIndex& index, const PersonNameKey& key, Deliver<SearchHit> deliver) {
  index->backlinksForDocument(key.personId, [index, name = key.name, deliver](
                                                vardle::worker::Outcome<std::vector<BacklinkHit>> links) {
    if (!links.ok()) {
      deliver(IndexList<SearchHit>::failed(links.error(), index));
      return;
    }
    vardle::search_index::SearchOptions options;
    // The limit applies before the linked blocks are removed: 50 hits with 8 in linked blocks
    // leave 42.
    options.limit = 50;
    options.literalOnly = true;
    // The links move into the second callback, which needs them after the first one has returned.
    index->search(
        name, options,
        [index, deliver,
         links = std::move(links).get()](vardle::worker::Outcome<std::vector<SearchHit>> hits) {
          if (!hits.ok()) {
            deliver(IndexList<SearchHit>::failed(hits.error(), index));
            return;
          }
          deliver(IndexList<SearchHit>::ready(unlinkedBodyHits(std::move(hits).get(), links), index));
        });
  });
}

}  // namespace

// The static family is created on the first call and shared by all later ones, so equal ids share
// one provider and one answer.
const IndexFamilyProvider<BacklinkHit>& backlinksProvider(const std::string& documentId) {
  static IndexFamily<BacklinkHit, std::string> family(
      "backlinksProvider",
      [](const SharedSearchIndex& index, const std::string& id, Deliver<BacklinkHit> deliver) {
        index->backlinksForDocument(id, answerOf<BacklinkHit>(index, std::move(deliver)));
      });
  return family.at(documentId, documentId);
}

const IndexFamilyProvider<SearchHit>& personNameHitsProvider(const PersonNameKey& key) {
  static IndexFamily<SearchHit, PersonNameKey> family("personNameHitsProvider", askPersonNameHits);
  // The joined text only names the provider. Entries are told apart by the key itself, so a comma
  // in a name cannot mix up two of them.
  return family.at(key, key.personId + ", " + key.name);
}

const IndexFamilyProvider<TermMentionHit>& termMentionsProvider(const std::string& termId) {
  static IndexFamily<TermMentionHit, std::string> family(
      "termMentionsProvider",
      [](const SharedSearchIndex& index, const std::string& id, Deliver<TermMentionHit> deliver) {
        index->mentionsForTerm(id, answerOf<TermMentionHit>(index, std::move(deliver)));
      });
  return family.at(termId, termId);
}

// The key is the joined text, not the set made from it, so callers should join in a stable order:
// "a\nb" and "b\na" dismiss the same keys but build two providers.
const IndexFamilyProvider<TermSuggestion>& termSuggestionsProvider(const std::string& dismissedKeys) {
  static IndexFamily<TermSuggestion, std::string> family(
      "termSuggestionsProvider",
      [](const SharedSearchIndex& index, const std::string& key, Deliver<TermSuggestion> deliver) {
        index->termSuggestions(dismissedSet(key), answerOf<TermSuggestion>(index, std::move(deliver)));
      });
  return family.at(dismissedKeys, dismissedKeys);
}

}  // namespace qavro::search::index_families
