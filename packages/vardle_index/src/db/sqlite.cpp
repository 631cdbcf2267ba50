/*
 * Wraps SQLite connections, prepared statements and transactions in owning C++ types that turn
 * error codes into SqliteError. Text passes through sqliteText on its way in, which replaces what
 * is not well-formed UTF-8, so SQL and bound text reach SQLite as valid UTF-8, while blobs go in
 * untouched. A Statement keeps a pointer to its Connection for error reports, so the connection
 * has to outlive its use. A Transaction begins when constructed and rolls back on destruction
 * unless commit() succeeded.
 */
#include "vardle_index/db/sqlite.h"

#include <sqlite3.h>

#include <limits>

#include "vardle_domain/utf16.h"

namespace vardle::db {
namespace {

constexpr char32_t kSqliteReplacementCharacter = 0xFFFD;

// Continuation bytes have 10 as their top two bits, which is the range 0x80 to 0xBF.
bool isUtf8Continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at `at` (no surrogates, no
// overlong forms, nothing above U+10FFFF), or 0 when there is none.
std::size_t wellFormedUtf8Length(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  const std::size_t left = text.size() - at;
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are left out because they could encode only values below 0x80, which must
  // take a single byte.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && isUtf8Continuation(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !isUtf8Continuation(byte(1)) || !isUtf8Continuation(byte(2))) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !isUtf8Continuation(byte(1)) || !isUtf8Continuation(byte(2)) ||
        !isUtf8Continuation(byte(3)))
      return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The surrogate code unit written at `at` in its generalised three-byte
// form (ED A0..BF 80..BF), if one is.
std::optional<char16_t> generalisedSurrogateAt(std::string_view text, std::size_t at) noexcept {
  if (at + 3 > text.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (byte(0) != 0xED || byte(1) < 0xA0 || byte(1) > 0xBF || !isUtf8Continuation(byte(2)))
    return std::nullopt;
  // The lead contributes 0xD000 and the other two bytes six bits each: ED A0 BD gives 0xD000 |
  // 0x800 | 0x3D = 0xD83D.
  return char16_t(0xD000 | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F));
}

// The handle's message is the more specific one, but it describes the latest call on that handle,
// so nothing else may run on it in between. Without a handle the generic text for the code is
// used.
std::string describeSqliteFailure(sqlite3* handle, int code, std::string_view context) {
  std::string message(context);
  message += ": ";
  message += handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
  return message;
}

int sqliteOpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::createIfMissing:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case OpenMode::existing:
      return SQLITE_OPEN_READWRITE;
    case OpenMode::readOnly:
      return SQLITE_OPEN_READONLY;
  }
  // Reached only by a value outside the enum, which gets the least access.
  return SQLITE_OPEN_READONLY;
}

// sqlite3_prepare_v2 takes the length as an int, and a negative length would mean "read up to the
// first NUL", so an oversized text is refused before the cast.
int sqliteSqlLength(std::string_view sql) {
  if (sql.size() > std::size_t(std::numeric_limits<int>::max()))
    throw SqliteError(SQLITE_TOOBIG, SQLITE_TOOBIG, "SQL text too long");
  return int(sql.size());
}

}  // namespace

// Compares primary codes. Errors raised here are masked with 0xFF first, so SQLITE_CORRUPT_VTAB
// (267) arrives as 267 & 0xFF = 11, SQLITE_CORRUPT.
bool isDamagedDatabase(const SqliteError& failure) noexcept {
  return failure.code() == SQLITE_CORRUPT || failure.code() == SQLITE_NOTADB;
}

// SQLITE_ERROR is what SQLite reports for a missing table or column, but also for a syntax error,
// and queryInteger() uses it for an empty result.
bool isSchemaMismatch(const SqliteError& failure) noexcept { return failure.code() == SQLITE_ERROR; }

// True when the bytes can be handed over unchanged. Empty text passes, and so does a NUL byte,
// which counts as ASCII.
bool isSqliteText(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = wellFormedUtf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Converts UTF-16 to UTF-8, joining surrogate pairs and writing U+FFFD for each lone half. D83D
// DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
std::string sqliteText(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit < 0xD800 || unit > 0xDFFF) {
      utf16::appendCodePoint(out, unit);
    } else if (unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      utf16::appendCodePoint(out,
                             0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else {
      utf16::appendCodePoint(out, kSqliteReplacementCharacter);
    }
  }
  return out;
}

// Returns valid text as a plain copy and otherwise repairs it sequence by sequence. The result
// always satisfies isSqliteText, so converting it again changes nothing.
std::string sqliteText(std::string_view text) {
  if (isSqliteText(text)) return std::string(text);
  std::string out;
  // A stray byte grows from one byte to the three of U+FFFD, so the spare 8 cover four of them
  // before the string must grow.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t length = wellFormedUtf8Length(text, i)) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    const std::optional<char16_t> unit = generalisedSurrogateAt(text, i);
    if (!unit) {
      utf16::appendCodePoint(out, kSqliteReplacementCharacter);
      // Only one byte is skipped, so a valid sequence right after a broken lead is kept. A
      // truncated E2 82 therefore yields two replacement characters.
      ++i;
      continue;
    }
    // The two halves of a pair, each in its generalised form, are the pair,
    // as they are on the way through UTF-16.
    const std::optional<char16_t> next = generalisedSurrogateAt(text, i + 3);
    // ED A0 BD ED B8 80 reads as D83D and DE00 and is written as the single character U+1F600. All
    // six bytes are consumed, or the second half would be replaced on the next round.
    if (*unit <= 0xDBFF && next && *next >= 0xDC00) {
      utf16::appendCodePoint(out, 0x10000 + ((char32_t(*unit) - 0xD800) << 10) + (char32_t(*next) - 0xDC00));
      i += 6;
    } else {
      utf16::appendCodePoint(out, kSqliteReplacementCharacter);
      // Moving on by one half lets the next round check whether the following surrogate starts a
      // pair of its own.
      i += 3;
    }
  }
  return out;
}

// Connection ---------------------------------------------------------------

Connection::Connection(const std::filesystem::path& path, OpenMode mode) : path_(path) {
  // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so two threads must not
  // use it at the same time.
  const int code =
      sqlite3_open_v2(path.c_str(), &handle_, sqliteOpenFlags(mode) | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. It holds the error details, so
    // they are read before the close, and it must be closed here because the destructor does not
    // run after a throwing constructor.
    const int extended = handle_ ? sqlite3_extended_errcode(handle_) : code;
    std::string message = describeSqliteFailure(handle_, code, "Cannot open " + path.string());
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
    throw SqliteError(code, extended, message);
  }
  // From here on calls return extended codes, which is why the error paths below mask with 0xFF to
  // get the primary code.
  sqlite3_extended_result_codes(handle_, 1);
}

Connection::~Connection() { sqlite3_close_v2(handle_); }

// Copies the main database with SQLite's backup API, replacing what the target held. The step
// count of -1 asks for all pages in one go.
void copyDatabase(Connection& source, const std::filesystem::path& target) {
  Connection copy(target, OpenMode::createIfMissing);
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
  if (!backup)
    copy.fail(sqlite3_errcode(copy.handle()), "Cannot start the copy of " + source.path().string());
  const int stepped = sqlite3_backup_step(backup, -1);
  // Finishing releases the backup object and has to come before either check can throw. It also
  // leaves a failed step's error on the target's handle, where fail() reads it.
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) copy.fail(stepped, "Cannot copy " + source.path().string());
  if (finished != SQLITE_OK) copy.fail(finished, "Cannot finish the copy of " + source.path().string());
}

// Reads the message and extended code from the handle, so call it before the connection is used
// again. A unique violation, 2067, is thrown with primary code 2067 & 0xFF = 19 next to the
// extended one.
void Connection::fail(int code, std::string_view context) const {
  throw SqliteError(code & 0xFF, sqlite3_extended_errcode(handle_),
                    describeSqliteFailure(handle_, code, context));
}

// Runs one or more statements separated by semicolons and discards their rows. Statements before a
// failing one have already taken effect unless a transaction encloses them.
void Connection::execute(std::string_view sql) {
  const std::string text = sqliteText(sql);
  char* error = nullptr;
  const int code = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &error);
  if (code != SQLITE_OK) {
    std::string message = "Statement failed: ";
    message += error ? error : sqlite3_errstr(code);
    // sqlite3_exec allocates the error text and leaves freeing it to the caller; the message above
    // is already a copy. Freeing null does nothing.
    sqlite3_free(error);
    throw SqliteError(code & 0xFF, sqlite3_extended_errcode(handle_), message);
  }
}

Statement Connection::prepare(std::string_view sql) { return Statement(*this, sql); }

// Reads the first column of the first row and ignores further rows. A NULL there comes back as 0.
std::int64_t Connection::queryInteger(std::string_view sql) {
  Statement statement(*this, sql);
  if (!statement.step()) throw SqliteError(SQLITE_ERROR, SQLITE_ERROR, "Query returned no row");
  return statement.integer(0);
}

std::int64_t Connection::lastInsertRowid() const noexcept { return sqlite3_last_insert_rowid(handle_); }
std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(handle_); }
// SQLite switches autocommit off between BEGIN and the end of the transaction.
bool Connection::inTransaction() const noexcept { return sqlite3_get_autocommit(handle_) == 0; }

// Statement ----------------------------------------------------------------

Statement::Statement(Connection& connection, std::string_view sql) : connection_(&connection) {
  const std::string text = sqliteText(sql);
  const int code =
      sqlite3_prepare_v2(connection.handle(), text.data(), sqliteSqlLength(text), &handle_, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(handle_);
    handle_ = nullptr;
    connection.fail(code, "Cannot prepare statement");
  }
  // Blank or comment-only SQL compiles successfully to a null handle, which would otherwise
  // surface later as a misuse error.
  if (!handle_) throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE, "Empty statement");
}

Statement::~Statement() { sqlite3_finalize(handle_); }

// The source is left with null pointers, so its destructor finalises nothing.
Statement::Statement(Statement&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      handle_(std::exchange(other.handle_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(handle_);
    connection_ = std::exchange(other.connection_, nullptr);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void Statement::check(int code, std::string_view context) const {
  if (code != SQLITE_OK) connection_->fail(code, context);
}

// Parameter positions start at 1, while column indexes in the readers below start at 0. Returning
// the statement lets binds be chained.
Statement& Statement::bind(int position, std::int64_t value) {
  check(sqlite3_bind_int64(handle_, position, value), "Cannot bind an integer");
  return *this;
}

Statement& Statement::bind(int position, double value) {
  check(sqlite3_bind_double(handle_, position, value), "Cannot bind a number");
  return *this;
}

Statement& Statement::bind(int position, std::string_view text) {
  if (isSqliteText(text)) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
    // away afterwards. The converted string below depends on this, as it dies at the end of its
    // block.
    check(sqlite3_bind_text64(handle_, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
          "Cannot bind a text");
  } else {
    const std::string converted = sqliteText(text);
    check(sqlite3_bind_text64(handle_, position, converted.data(), converted.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8),
          "Cannot bind a text");
  }
  return *this;
}

Statement& Statement::bind(int position, std::u16string_view units) {
  const std::string converted = sqliteText(units);
  check(sqlite3_bind_text64(handle_, position, converted.data(), converted.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8),
        "Cannot bind a text");
  return *this;
}

Statement& Statement::bind(int position, std::nullptr_t) {
  check(sqlite3_bind_null(handle_, position), "Cannot bind null");
  return *this;
}

Statement& Statement::bindBlob(int position, std::string_view bytes) {
  check(sqlite3_bind_blob64(handle_, position, bytes.data(), bytes.size(), SQLITE_TRANSIENT),
        "Cannot bind a blob");
  return *this;
}

// Returns true when a row is ready to read and false when the statement has finished.
bool Statement::step() {
  const int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // Ends the failed run so that its locks are released and the statement can be used again. The
  // reset reports the same error once more, so fail() still finds its message.
  sqlite3_reset(handle_);
  connection_->fail(code, "Statement failed");
}

void Statement::run() {
  while (step()) {
  }
}

// Needed after stepping and before new values are bound. Bound values survive a reset and are
// dropped by clearBindings().
void Statement::reset() { sqlite3_reset(handle_); }
void Statement::clearBindings() { sqlite3_clear_bindings(handle_); }

bool Statement::isNull(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(handle_, column); }
double Statement::real(int column) const { return sqlite3_column_double(handle_, column); }

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(handle_, column);
  if (!data) return {};
  // The byte count is asked for after the text, because fetching the text may convert the value
  // and change its size. Using it keeps embedded NUL bytes.
  return std::string(reinterpret_cast<const char*>(data), std::size_t(sqlite3_column_bytes(handle_, column)));
}

// Tells NULL apart from an empty string, which text() returns alike.
std::optional<std::string> Statement::optionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

// The view points into SQLite's memory and is valid only until the next step, reset or finalise,
// or a type conversion of the column. NULL and an empty blob both give an empty view.
std::string_view Statement::blob(int column) const {
  const void* data = sqlite3_column_blob(handle_, column);
  if (!data) return {};
  return std::string_view(static_cast<const char*>(data), std::size_t(sqlite3_column_bytes(handle_, column)));
}

int Statement::columnCount() const { return sqlite3_column_count(handle_); }

// Transaction --------------------------------------------------------------

Transaction::Transaction(Connection& connection) : connection_(connection) {
  // IMMEDIATE takes the write lock now, so a competing writer causes a failure here and not
  // halfway through the work. SQLite does not nest BEGIN, so starting a second transaction on the
  // connection throws.
  connection_.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  // SQLite ends the transaction itself after some errors, such as a full disk, and then there is
  // nothing to roll back. The raw call ignores its result because a destructor must not throw.
  if (open_ && connection_.inTransaction())
    sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  connection_.execute("COMMIT");
  // Reached only if COMMIT succeeded; when it throws, the destructor still rolls back.
  open_ = false;
}

}  // namespace vardle::db
