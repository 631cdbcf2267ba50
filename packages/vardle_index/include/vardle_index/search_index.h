#pragma once

// The search index database of one vault: one SQLite file (`search.sqlite`,
// or `search.next.sqlite` while one is built) over one connection.
//
// Opening is lazy: the connection opens on the first statement issued
// through the object, and every newly opened connection first runs
// `setupConnection` ("PRAGMA busy_timeout = 5000", so a statement waits up to
// 5 s for another connection's lock before it fails with SQLite's busy
// error, and the SQL function `vd_has_words`), then the schema step:
//   user version 0   a new file: the 50 entities of index_schema.h are
//                    created in declaration order and the user version set
//                    to 22, in one transaction (a failure midway leaves the
//                    file without tables at version 0); with
//                    `OpenMode::existing` an empty file is no index and is
//                    refused as `UnusableIndex`, unchanged;
//   user version 22  used as it is;
//   any other        refused with `IndexSchemaChanged` (from: the stored
//                    version, to: 22); the file is not changed.
// A failure of either step fails the statement that triggered the opening:
// `IndexSchemaChanged`, or `UnusableIndex` for a file SQLite cannot open or
// read (a folder, random bytes, a truncated or damaged file, a full disk
// while creating). Callers read any such failure as "no usable index", close
// the object and make no further use of it.
//
// Two kinds of object:
// - in the calling thread (`InCallingThread`): builds, updates and the vault
//   worker's checks, which run off the user interface thread already;
//   `connection()` hands out the connection for synchronous statements;
// - in the background (`InBackground`): a thread of its own runs the
//   connection and the statements of this object one at a time, in order;
//   answers arrive as tasks of the caller's loop. The user interface reaches
//   the index only this way; nothing it does waits for a statement (see
//   db/query_executor.h for the thread's lifetime).
//
// Threads: the object belongs to the thread that made it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vardle_index/db/query_executor.h"
#include "vardle_index/db/sqlite.h"
#include "vardle_index/index_reads.h"
#include "vardle_index/index_schema.h"
#include "vardle_index/search_hit.h"
#include "vardle_index/term_suggestions.h"
#include "vardle_worker/job_threads.h"
#include "vardle_worker/outcome.h"

namespace vardle::search_index {

// The file holds no index this program can use. `sqliteCode` is SQLite's
// result code behind it (0 when SQLite reported none).
class UnusableIndex : public std::runtime_error {
 public:
  UnusableIndex(const std::string& message, int sqliteCode)
      : std::runtime_error(message), sqliteCode_(sqliteCode) {}
  int sqliteCode() const noexcept { return sqliteCode_; }

 private:
  int sqliteCode_;
};

// A file of another schema version. Text: "IndexSchemaChanged: <from> -> <to>".
class IndexSchemaChanged : public UnusableIndex {
 public:
  IndexSchemaChanged(int from, int to);
  int from() const noexcept { return from_; }
  int to() const noexcept { return to_; }

 private:
  int from_;
  int to_;
};

// The set-up step of every new index connection: busy timeout 5000 ms and
// `vd_has_words` (two arguments, deterministic). Changes nothing else.
// Throws db::SqliteError.
void setupConnection(db::Connection& connection);

// The schema step on a connection after its set-up (see above). Throws
// IndexSchemaChanged or UnusableIndex.
void checkOrCreateSchema(db::Connection& connection, db::OpenMode mode);

// SQLite found the index file damaged while a statement ran (its corruption
// errors): the file must be rebuilt. Text: "Search index damaged: <SQLite's
// message>".
class IndexDamaged : public UnusableIndex {
 public:
  IndexDamaged(const std::string& message, int sqliteCode)
      : UnusableIndex("Search index damaged: " + message, sqliteCode) {}
};

// The name of the closed-index failure of `SearchIndex::run`.
inline constexpr const char* kSearchIndexClosed = "The search index is closed";

class SearchIndex {
 public:
  static constexpr int schemaVersion = kSchemaVersion;

  struct InCallingThread {};
  struct InBackground {
    // Where answers are posted (the caller's loop).
    worker::Executor replies;
    worker::JobThreads* threads = &worker::JobThreads::process();
  };

  // Nothing is opened yet. `mode`: `createIfMissing` for a build into a new
  // file, `existing` for every use of a published or copied index.
  SearchIndex(std::filesystem::path file, db::OpenMode mode, InCallingThread);
  // Starts the background thread (throws std::system_error when it cannot).
  SearchIndex(std::filesystem::path file, db::OpenMode mode, InBackground background);
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  const std::filesystem::path& file() const noexcept { return file_; }
  bool inBackground() const noexcept { return calling_ == nullptr; }

  // The open connection, for statements on the calling thread; opens it
  // first (throwing the opening's failure). Throws std::logic_error for a
  // background object or once closed.
  db::Connection& connection();

  // Runs `work(db::Connection&)` after the work submitted before it and
  // hands its value or failure (the opening's failure included) to `done`:
  // on the caller's loop for a background object, at once otherwise. After
  // `close`, `done` gets std::logic_error(kSearchIndexClosed) at once.
  template <typename Work, typename Value = std::invoke_result_t<Work&, db::Connection&>>
  void run(
      Work work,
      std::function<void(worker::Outcome<std::conditional_t<std::is_void_v<Value>, worker::Nothing, Value>>)>
          done) {
    using Result = std::conditional_t<std::is_void_v<Value>, worker::Nothing, Value>;
    db::ConnectionJob job = [work = std::move(work), done](db::LazyConnection& lazy) mutable -> worker::Task {
      auto outcome = worker::captureOutcome([&]() -> Result {
        db::Connection& connection = opened(lazy);
        if constexpr (std::is_void_v<Value>) {
          work(connection);
          return worker::Nothing{};
        } else {
          return work(connection);
        }
      });
      return [done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); };
    };
    if (!executor_->submit(std::move(job)))
      done(worker::Outcome<Result>::failure(std::make_exception_ptr(std::logic_error(kSearchIndexClosed))));
  }

  // --- Read queries (index_reads.h, term_suggestions.h) -----------------------
  // Each runs through `run` after the work submitted before it; `done` gets
  // the answer or the failure. A filter is required: none fails with
  // vardle::ArgumentError "A filter is required".
  template <typename Value>
  using ReadAnswer = std::function<void(worker::Outcome<Value>)>;

  void browse(search_query::SearchFilterPtr filter, ReadAnswer<std::vector<SearchHit>> done,
              int limit = kBrowseDefaultLimit);
  void documentIdsMatching(search_query::SearchFilterPtr filter, ReadAnswer<std::set<std::string>> done);
  void headsMatch(HeadHashes heads, ReadAnswer<bool> done);
  void staleDocumentCount(CurrentRevisions current, ReadAnswer<std::int64_t> done);
  void indexedRevisions(std::vector<std::string> documentIds,
                        ReadAnswer<std::map<std::string, std::string>> done);
  void ownerOfBlock(std::string blockId, ReadAnswer<std::optional<std::string>> done);
  void assetStatus(std::string assetHash, ReadAnswer<std::optional<std::string>> done);
  void backlinksForDocument(std::string documentId, ReadAnswer<std::vector<BacklinkHit>> done);
  void mentionsForDocument(std::string documentId, std::string revisionHash,
                           ReadAnswer<std::vector<TermMentionHit>> done);
  void mentionsForTerm(std::string termId, ReadAnswer<std::vector<TermMentionHit>> done);
  void termSuggestions(std::set<std::string> dismissed, ReadAnswer<std::vector<TermSuggestion>> done);

  // The ranked search of `text` (ranked_search.h) after the work submitted
  // before it; `done` as for `run`. A blank text answers an empty list and a
  // text that is too long its FormatError, both without opening the file.
  void search(std::string text, SearchOptions options, ReadAnswer<std::vector<SearchHit>> done);

  // Gives memory back ("PRAGMA shrink_memory" on the object's connection, in
  // its thread); `done` as for `run`. A failure leaves the connection as it
  // was. Does not open a connection that is not open yet.
  void releaseMemory(std::function<void(worker::Outcome<worker::Nothing>)> done);

  // Closes the connection after the work already submitted; nothing opens
  // again. Never waits for the background thread. Idempotent.
  void close();

 private:
  // The lazy connection opened; opening failures become UnusableIndex.
  static db::Connection& opened(db::LazyConnection& lazy);

  std::filesystem::path file_;
  std::unique_ptr<db::QueryExecutor> executor_;
  db::CallingThreadExecutor* calling_ = nullptr;
};

}  // namespace vardle::search_index
