/*
 * Hands each index query to `run` as a closure that calls the function of the same name in
 * `reads`, together with the callback that takes the answer. Arguments arrive by value and are
 * moved into the closure, so they live as long as it does and no variable of the caller is
 * referred to. The two reads that take a filter send it through one null check inside the closure.
 * The `reads::` prefix is needed: a bare name inside a member function would find the member
 * itself.
 */
#include <memory>

#include "vardle_domain/errors.h"
#include "vardle_index/search_index.h"

namespace vardle::search_index {
namespace {

// The reference points at the object behind `filter`, so it must not be kept longer than that
// pointer; the closures below hold the pointer for the whole read.
const search_query::SearchFilter& requiredFilter(const search_query::SearchFilterPtr& filter) {
  if (!filter) throw ArgumentError("A filter is required");
  return *filter;
}

}  // namespace

void SearchIndex::browse(search_query::SearchFilterPtr filter, ReadAnswer<std::vector<SearchHit>> done,
                         int limit) {
  // The null check is part of the closure, so a missing filter throws from within the work given
  // to `run`, before `reads::browse` is entered.
  run([filter = std::move(filter), limit](
          db::Connection& connection) { return reads::browse(connection, requiredFilter(filter), limit); },
      std::move(done));
}

void SearchIndex::documentIdsMatching(search_query::SearchFilterPtr filter,
                                      ReadAnswer<std::set<std::string>> done) {
  run(
      [filter = std::move(filter)](db::Connection& connection) {
        return reads::documentIdsMatching(connection, requiredFilter(filter));
      },
      std::move(done));
}

void SearchIndex::headsMatch(HeadHashes heads, ReadAnswer<bool> done) {
  run([heads = std::move(heads)](db::Connection& connection) { return reads::headsMatch(connection, heads); },
      std::move(done));
}

void SearchIndex::staleDocumentCount(CurrentRevisions current, ReadAnswer<std::int64_t> done) {
  run([current = std::move(current)](
          db::Connection& connection) { return reads::staleDocumentCount(connection, current); },
      std::move(done));
}

void SearchIndex::indexedRevisions(std::vector<std::string> documentIds,
                                   ReadAnswer<std::map<std::string, std::string>> done) {
  run([documentIds = std::move(documentIds)](
          db::Connection& connection) { return reads::indexedRevisions(connection, documentIds); },
      std::move(done));
}

void SearchIndex::ownerOfBlock(std::string blockId, ReadAnswer<std::optional<std::string>> done) {
  run([blockId = std::move(blockId)](
          db::Connection& connection) { return reads::ownerOfBlock(connection, blockId); },
      std::move(done));
}

void SearchIndex::assetStatus(std::string assetHash, ReadAnswer<std::optional<std::string>> done) {
  run([assetHash = std::move(assetHash)](
          db::Connection& connection) { return reads::assetStatus(connection, assetHash); },
      std::move(done));
}

void SearchIndex::backlinksForDocument(std::string documentId, ReadAnswer<std::vector<BacklinkHit>> done) {
  run([documentId = std::move(documentId)](
          db::Connection& connection) { return reads::backlinksForDocument(connection, documentId); },
      std::move(done));
}

void SearchIndex::mentionsForDocument(std::string documentId, std::string revisionHash,
                                      ReadAnswer<std::vector<TermMentionHit>> done) {
  // Both strings travel in one closure and are passed on without a move, since the captures of a
  // closure that is not mutable are const.
  run(
      [documentId = std::move(documentId),
       revisionHash = std::move(revisionHash)](db::Connection& connection) {
        return reads::mentionsForDocument(connection, documentId, revisionHash);
      },
      std::move(done));
}

void SearchIndex::mentionsForTerm(std::string termId, ReadAnswer<std::vector<TermMentionHit>> done) {
  run([termId = std::move(termId)](
          db::Connection& connection) { return reads::mentionsForTerm(connection, termId); },
      std::move(done));
}

void SearchIndex::termSuggestions(std::set<std::string> dismissed,
                                  ReadAnswer<std::vector<TermSuggestion>> done) {
  run([dismissed = std::move(dismissed)](
          db::Connection& connection) { return reads::termSuggestions(connection, dismissed); },
      std::move(done));
}

}  // namespace vardle::search_index
