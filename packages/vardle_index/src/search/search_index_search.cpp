/*
 * Runs one ranked search as an executor job: the job does the database work and returns a second
 * closure that gives the hits, or the captured exception, to the callback. A refused job is
 * answered with a failure straight away.
 */
#include "vardle_index/ranked_search.h"
#include "vardle_index/search_index.h"

namespace vardle::search_index {

void SearchIndex::search(std::string text, SearchOptions options,
                         std::function<void(worker::Outcome<std::vector<SearchHit>>)> done) {
  using Answer = worker::Outcome<std::vector<SearchHit>>;
  // The callback is copied, not moved, because the refusal branch after submit still has to call
  // it.
  db::ConnectionJob job = [text = std::move(text), options = std::move(options),
                           done](db::LazyConnection& lazy) mutable -> worker::Task {
    auto outcome = worker::captureOutcome([&]() -> std::vector<SearchHit> {
      // A blank or overlong text is answered without opening the file.
      if (checkedSearchText(text).empty()) return {};
      return rankedSearch(opened(lazy), text, options);
    });
    return [done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); };
  };
  if (!executor_->submit(std::move(job)))
    done(Answer::failure(std::make_exception_ptr(std::logic_error(kSearchIndexClosed))));
}

}  // namespace vardle::search_index
