/*
 * Prepares the SQLite file behind a search index and runs work on it through an executor, either
 * in the calling thread or in the background. Both constructors hand the executor the same recipe,
 * which sets up the connection, registers the vd_has_words SQL function and then checks or creates
 * the schema. SQLite errors met while opening are rethrown as UnusableIndex with the file's path.
 * Jobs refused by the executor are answered through their callback.
 */
#include "vardle_index/search_index.h"

#include <sqlite3.h>

#include <new>

#include "vardle_index/search_words.h"

namespace vardle::search_index {
namespace {

constexpr const char* kHasWordsWordsKind = "vd_has_words: the words must be a text";
constexpr const char* kHasWordsTextKind = "vd_has_words: the text must be a text or null";

// The text of an SQL value as a program string; SQLite may hold bytes that
// are not well-formed UTF-8 (a blob cast to text), which pass the one
// conversion like every text entering SQLite.
std::string_view valueText(sqlite3_value* value, std::string& converted) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  // Callers have already checked that the value is a text, so a null pointer here means SQLite ran
  // out of memory.
  if (!data) throw std::bad_alloc();
  // The byte count is read after sqlite3_value_text, so that it measures the UTF-8 form just
  // produced. Using it also keeps text behind an embedded zero byte.
  const std::string_view text(data, std::size_t(sqlite3_value_bytes(value)));
  if (db::isSqliteText(text)) return text;
  converted = db::sqliteText(text);
  return converted;
}

// vd_has_words(text, words). No exception leaves it: failures become the
// calling statement's error.
void hasWordsFunction(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) noexcept {
  try {
    if (argumentCount != 2) {
      sqlite3_result_error(context, "vd_has_words takes two arguments", -1);
      return;
    }
    // Checked before the text argument, so unusable words are an error even in a row whose text is
    // null.
    if (sqlite3_value_type(arguments[1]) != SQLITE_TEXT) {
      sqlite3_result_error(context, kHasWordsWordsKind, -1);
      return;
    }
    const int textKind = sqlite3_value_type(arguments[0]);
    // A null text simply contains no words, so such rows don't fail the statement.
    if (textKind == SQLITE_NULL) {
      sqlite3_result_int(context, 0);
      return;
    }
    if (textKind != SQLITE_TEXT) {
      sqlite3_result_error(context, kHasWordsTextKind, -1);
      return;
    }
    // Each argument needs its own buffer, since both views are in use during the comparison.
    std::string convertedText;
    std::string convertedWords;
    const std::string_view text = valueText(arguments[0], convertedText);
    const std::string_view words = valueText(arguments[1], convertedWords);
    sqlite3_result_int(context, hasSearchWords(text, words) ? 1 : 0);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception& failure) {
    sqlite3_result_error(context, failure.what(), -1);
  } catch (...) {
    sqlite3_result_error(context, "vd_has_words failed", -1);
  }
}

UnusableIndex unusableIndexAt(const std::filesystem::path& file, const std::string& reason, int sqliteCode) {
  return UnusableIndex("No usable search index at " + file.string() + ": " + reason, sqliteCode);
}

UnusableIndex unusableIndexAt(const std::filesystem::path& file, const db::SqliteError& failure) {
  return unusableIndexAt(file, failure.what(), failure.code());
}

// Creates all entities and stamps the version in one transaction. SQLite commits user_version
// together with the tables, so the stamp can't appear without them.
void createIndexSchema(db::Connection& connection) {
  db::Transaction transaction(connection);
  for (const SchemaEntity& entity : allSchemaEntities())
    connection.execute(entity.createStatement());
  connection.execute("PRAGMA user_version = " + std::to_string(kSchemaVersion));
  transaction.commit();
}

}  // namespace

IndexSchemaChanged::IndexSchemaChanged(int from, int to)
    : UnusableIndex("IndexSchemaChanged: " + std::to_string(from) + " -> " + std::to_string(to), 0),
      from_(from),
      to_(to) {}

void setupConnection(db::Connection& connection) {
  // Waits up to 5000 milliseconds for a lock held by another connection before reporting busy. It
  // is set first, so it already covers the schema check.
  connection.execute("PRAGMA busy_timeout = 5000");
  // SQL functions belong to one connection, so each new one must register it before running a
  // statement that uses it. The deterministic flag holds only while the result depends on nothing
  // but the two arguments.
  const int code =
      sqlite3_create_function_v2(connection.handle(), "vd_has_words", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 nullptr, hasWordsFunction, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) connection.fail(code, "Cannot register vd_has_words");
}

// A matching version returns without touching the file. Version 0 is what SQLite reports for a
// database that was never stamped: it is filled under createIfMissing and refused otherwise. Any
// other version throws IndexSchemaChanged with the old and new numbers.
void checkOrCreateSchema(db::Connection& connection, db::OpenMode mode) {
  std::int64_t version = 0;
  try {
    version = connection.queryInteger("PRAGMA user_version");
    if (version == kSchemaVersion) return;
    if (version != 0) throw IndexSchemaChanged(int(version), kSchemaVersion);
    if (mode != db::OpenMode::createIfMissing)
      throw unusableIndexAt(connection.path(), "the file is empty", 0);
    createIndexSchema(connection);
  } catch (const db::SqliteError& failure) {
    throw unusableIndexAt(connection.path(), failure);
  }
}

// SearchIndex --------------------------------------------------------------

namespace {

db::ConnectionRecipe searchIndexRecipe(const std::filesystem::path& file, db::OpenMode mode) {
  return {.path = file, .mode = mode, .prepare = [mode](db::Connection& connection) {
            setupConnection(connection);
            checkOrCreateSchema(connection, mode);
          }};
}

}  // namespace

SearchIndex::SearchIndex(std::filesystem::path file, db::OpenMode mode, InCallingThread)
    : file_(std::move(file)) {
  auto executor = std::make_unique<db::CallingThreadExecutor>(searchIndexRecipe(file_, mode));
  // calling_ only borrows the executor. It must be taken before the move, which leaves the local
  // pointer empty.
  calling_ = executor.get();
  executor_ = std::move(executor);
}

// The recipe reads file_, so the class must declare file_ before executor_.
SearchIndex::SearchIndex(std::filesystem::path file, db::OpenMode mode, InBackground background)
    : file_(std::move(file)),
      executor_(std::make_unique<db::BackgroundExecutor>(
          searchIndexRecipe(file_, mode), std::move(background.replies), *background.threads)) {}

SearchIndex::~SearchIndex() { close(); }

db::Connection& SearchIndex::opened(db::LazyConnection& lazy) {
  try {
    return lazy.get();
  } catch (const db::SqliteError& failure) {
    throw unusableIndexAt(lazy.recipe().path, failure);
  }
}

// Works only for an index built for the calling thread, as just that constructor sets calling_
// here.
db::Connection& SearchIndex::connection() {
  if (!calling_) throw std::logic_error("A background search index has no connection in this thread");
  try {
    return calling_->connection();
  } catch (const db::SqliteError& failure) {
    throw unusableIndexAt(file_, failure);
  }
}

void SearchIndex::releaseMemory(std::function<void(worker::Outcome<worker::Nothing>)> done) {
  db::ConnectionJob job = [done](db::LazyConnection& lazy) -> worker::Task {
    auto outcome = worker::captureOutcome([&] {
      // The check avoids opening the file merely to shrink its memory; an index that isn't open
      // reports success.
      if (lazy.isOpen()) lazy.get().execute("PRAGMA shrink_memory");
    });
    return [done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); };
  };
  if (!executor_->submit(std::move(job)))
    done(worker::Outcome<worker::Nothing>::failure(
        std::make_exception_ptr(std::logic_error(kSearchIndexClosed))));
}

// The destructor calls this as well, so the executor must accept being closed twice.
void SearchIndex::close() { executor_->close(); }

}  // namespace vardle::search_index
