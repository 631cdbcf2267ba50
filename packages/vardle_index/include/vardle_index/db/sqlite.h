#pragma once

// The program's one layer over the SQLite C API: a connection, prepared
// statements with positional parameters, a transaction guard and batches.
// Every database of the program (the search index, the vector store) goes
// through it; nothing else includes <sqlite3.h>.
//
// Text: the program's strings are UTF-8 in which a lone surrogate appears in
// its generalised three-byte form (vardle_domain/utf16.h). SQLite takes only
// well-formed UTF-8, so every text that enters SQLite here (binds, SQL text,
// function arguments read back) passes `sqliteText`, which turns each lone
// surrogate, and any byte that is not part of a well-formed sequence, into
// U+FFFD. A stored text and a searched text thus never differ by conversion.
//
// Failures: every failing SQLite call throws `SqliteError` with SQLite's
// primary result code, its extended code and its message ("<context>: <SQLite
// message>"). Nothing retries; a busy error after the busy timeout is thrown
// like any other.
//
// Threads: a connection and its statements belong to one thread at a time
// (the one that opened it unless handed over whole); no locking here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace vardle::db {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, int extendedCode, const std::string& message)
      : std::runtime_error(message), code_(code), extendedCode_(extendedCode) {}
  // SQLite's primary result code (SQLITE_BUSY, SQLITE_FULL, SQLITE_NOTADB ...).
  int code() const noexcept { return code_; }
  int extendedCode() const noexcept { return extendedCode_; }

 private:
  int code_;
  int extendedCode_;
};

// SQLite found the file damaged or not a database at all (SQLITE_CORRUPT,
// SQLITE_NOTADB): the file cannot serve any statement as it is.
bool isDamagedDatabase(const SqliteError& failure) noexcept;
// A statement that does not fit the database it ran on: a missing table or
// column, a syntax error (SQLITE_ERROR).
bool isSchemaMismatch(const SqliteError& failure) noexcept;

// Well-formed UTF-8 of a program string or of UTF-16 code units: lone
// surrogates and ill-formed bytes become U+FFFD, everything else is kept.
std::string sqliteText(std::string_view text);
std::string sqliteText(std::u16string_view units);
// True when `text` needs no change to enter SQLite.
bool isSqliteText(std::string_view text) noexcept;

enum class OpenMode {
  // Opens the file, creating an empty database when none exists.
  createIfMissing,
  // Opens an existing file only; a missing one fails (SQLITE_CANTOPEN).
  existing,
  // Opens an existing file for reading only.
  readOnly,
};

class Statement;

class Connection {
 public:
  // Opens `path` (throws SqliteError on failure; nothing stays open then).
  Connection(const std::filesystem::path& path, OpenMode mode);
  // Closes the connection; statements still alive are finalised first.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The raw handle, for set-up steps that register functions or pragmas.
  sqlite3* handle() const noexcept { return handle_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Runs one or more statements without parameters or results.
  void execute(std::string_view sql);
  Statement prepare(std::string_view sql);
  // The first column of the first row of a query without parameters.
  std::int64_t queryInteger(std::string_view sql);

  std::int64_t lastInsertRowid() const noexcept;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const noexcept;
  // True while a transaction is open on this connection.
  bool inTransaction() const noexcept;

  // Throws SqliteError for `code` with this connection's message.
  [[noreturn]] void fail(int code, std::string_view context) const;

 private:
  sqlite3* handle_ = nullptr;
  std::filesystem::path path_;
};

// A prepared statement: parameters are bound by position (1-based, as SQL
// counts them), then `step` walks the rows. Reusable after `reset`.
class Statement {
 public:
  Statement(Connection& connection, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Integers are always bound as INTEGER, whatever column they go to (an
  // FTS5 column keeps the type it was given).
  Statement& bind(int position, std::int64_t value);
  Statement& bind(int position, int value) { return bind(position, std::int64_t(value)); }
  Statement& bind(int position, double value);
  // Text passes `sqliteText`.
  Statement& bind(int position, std::string_view text);
  Statement& bind(int position, const std::string& text) { return bind(position, std::string_view(text)); }
  Statement& bind(int position, const char* text) { return bind(position, std::string_view(text)); }
  Statement& bind(int position, std::u16string_view units);
  Statement& bind(int position, std::nullptr_t);
  template <typename T>
  Statement& bind(int position, const std::optional<T>& value) {
    return value ? bind(position, *value) : bind(position, nullptr);
  }
  Statement& bindBlob(int position, std::string_view bytes);
  // Binds `values` to positions 1, 2, ...
  template <typename... Values>
  Statement& bindAll(const Values&... values) {
    int position = 0;
    (bind(++position, values), ...);
    return *this;
  }

  // Runs to the next row: true when there is one, false when done.
  bool step();
  // Runs a statement without result rows to its end.
  void run();
  // Back to before the first row; bindings stay.
  void reset();
  void clearBindings();

  // The current row's columns (0-based). Text and blobs are copied out.
  bool isNull(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optionalText(int column) const;
  // The bytes of a blob (or text) column without a copy: valid until the
  // next `step`, `reset` or the statement's end. Empty for NULL.
  std::string_view blob(int column) const;
  int columnCount() const;

 private:
  void check(int code, std::string_view context) const;

  Connection* connection_ = nullptr;
  sqlite3_stmt* handle_ = nullptr;
};

// Copies the whole database of `source` into a new file at `target` with
// SQLite's online backup: page by page under a read transaction of the
// source, so a commit of another connection can never tear the copy (a
// write on `source`'s own connection meanwhile restarts it). `target` must
// not exist yet. Throws SqliteError; a failed copy may leave `target` for the
// caller to delete.
void copyDatabase(Connection& source, const std::filesystem::path& target);

// BEGIN IMMEDIATE on construction; rolls back on destruction unless
// `commit` ran. A failing commit throws and leaves the transaction to the
// rollback.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

// Runs `work` inside the caller's open transaction when there is one, or else
// inside one of its own that commits when `work` returns and rolls back when
// it throws.
template <typename Work>
auto inBatch(Connection& connection, Work&& work) {
  if (connection.inTransaction()) return work();
  Transaction transaction(connection);
  if constexpr (std::is_void_v<decltype(work())>) {
    work();
    transaction.commit();
  } else {
    auto result = work();
    transaction.commit();
    return result;
  }
}

}  // namespace vardle::db
