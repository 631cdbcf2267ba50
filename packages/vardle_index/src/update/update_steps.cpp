/*
 * Supplies the steps an index update runs over one database connection: finding changed objects,
 * removing a document's old rows, counting words in rows and writing objects one by one. Id and
 * word lists of any length pass through forEachChunk and chunkStatement, so selectIn and removeIn
 * never bind more than kIdsPerStatement values at once. What recordedHeads reads goes to
 * changedByHeads, where nullopt means that no usable comparison exists, unlike an empty list,
 * which means that nothing changed. writeObjectAlone asks isObjectFault whether a failure costs
 * one object or ends the run.
 */
#include "update/update_steps.h"

#include <algorithm>
#include <unordered_set>

#include "vardle_domain/errors.h"
#include "vardle_domain/term_annotations.h"
#include "vardle_index/search_words.h"

namespace vardle::search_index::update_steps {
namespace {

constexpr int kConstraintFailure = 19;  // SQLITE_CONSTRAINT

// The tables a document owns, in removal order.
constexpr const char* kDocumentRowRemovals[] = {
    "DELETE FROM indexed_task_assignees WHERE task_id IN (SELECT task_id FROM indexed_tasks WHERE "
    "document_id IN (?))",
    "DELETE FROM indexed_tasks WHERE document_id IN (?)",
    "DELETE FROM indexed_documents WHERE document_id IN (?)",
    "DELETE FROM indexed_document_tags WHERE document_id IN (?)",
    "DELETE FROM indexed_document_people WHERE document_id IN (?)",
    "DELETE FROM indexed_memberships WHERE owner_id IN (?)",
    "DELETE FROM indexed_mentions WHERE document_id IN (?)",
    "DELETE FROM indexed_term_candidates WHERE document_id IN (?)",
    "DELETE FROM indexed_block_owners WHERE document_id IN (?)",
    "DELETE FROM indexed_references WHERE source_document_id IN (?)",
    "DELETE FROM indexed_web_links WHERE document_id IN (?)",
    "DELETE FROM indexed_extraction_jobs WHERE document_id IN (?)",
    "DELETE FROM indexed_blocks WHERE rowid IN (SELECT fts_rowid FROM indexed_block_rows WHERE document_id "
    "IN "
    "(?))",
    "DELETE FROM indexed_block_rows WHERE document_id IN (?)",
    "DELETE FROM indexed_assets WHERE rowid IN (SELECT fts_rowid FROM indexed_asset_rows WHERE document_id "
    "IN "
    "(?))",
    "DELETE FROM indexed_asset_rows WHERE document_id IN (?)",
};

// Hands out half-open ranges [first, end) that cover the list in order; an empty list gives no
// call. With a chunk size of 500, 1200 ids would give 0-500, 500-1000 and 1000-1200.
template <typename Chunk>
void forEachChunk(const std::vector<std::string>& ids, Chunk chunk) {
  for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement)
    chunk(first, std::min(ids.size(), first + kIdsPerStatement));
}

db::Statement chunkStatement(db::Connection& connection, std::string_view sql,
                             const std::vector<std::string>& ids, std::size_t first, std::size_t end) {
  db::Statement statement = connection.prepare(withMarks(sql, end - first));
  // SQLite numbers parameters from 1, while `at` counts from the start of the whole list: in a
  // chunk that starts at 500, ids[500] is bound as parameter 1. Only the list is bound, so `sql`
  // can have no other parameter.
  for (std::size_t at = first; at < end; ++at)
    statement.bind(static_cast<int>(at - first + 1), ids[at]);
  return statement;
}

}  // namespace

// Rethrows the stored exception so that the catch clauses can sort it by type; a null pointer must
// not be passed, as rethrowing it is undefined. Other SQLite errors, such as a full disk, do not
// count as the object's fault.
bool isObjectFault(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DocumentNotIndexable&) {
    return true;
  } catch (const TypeError&) {
    return true;
  } catch (const FormatError&) {
    return true;
  } catch (const db::SqliteError& sqlite) {
    return sqlite.code() == kConstraintFailure;
  } catch (...) {
    return false;
  }
}

std::string describeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Only the first "(?)" is replaced, and text without one comes back unchanged. A count of 3 turns
// "IN (?)" into "IN (?,?,?)".
std::string withMarks(std::string_view sql, std::size_t count) {
  std::string marks = "(";
  for (std::size_t n = 0; n < count; ++n)
    marks += n == 0 ? "?" : ",?";
  marks += ")";
  std::string text(sql);
  const std::size_t at = text.find("(?)");
  if (at != std::string::npos) text.replace(at, 3, marks);
  return text;
}

// An ORDER BY or DISTINCT in `sql` holds within one chunk only, and an id listed twice gives its
// rows twice when the copies fall into different chunks.
void selectIn(db::Connection& connection, std::string_view sql, const std::vector<std::string>& ids,
              const std::function<void(db::Statement& row)>& row) {
  forEachChunk(ids, [&](std::size_t first, std::size_t end) {
    db::Statement statement = chunkStatement(connection, sql, ids, first, end);
    while (statement.step())
      row(statement);
  });
}

void removeIn(db::Connection& connection, std::string_view sql, const std::vector<std::string>& ids) {
  forEachChunk(ids, [&](std::size_t first, std::size_t end) {
    chunkStatement(connection, sql, ids, first, end).run();
  });
}

// Each statement finishes all chunks before the next one starts. The subqueries need this order:
// with the row maps deleted first, nothing would lead to the full-text rows any more. No
// transaction is opened here, so a failure midway leaves the earlier deletes to the caller's.
void removeDocumentRows(db::Connection& connection, const std::vector<std::string>& documentIds) {
  if (documentIds.empty()) return;
  for (const char* sql : kDocumentRowRemovals)
    removeIn(connection, sql, documentIds);
}

RecordedHeads recordedHeads(db::Connection& connection) {
  RecordedHeads heads;
  db::Statement rows = connection.prepare("SELECT object_id, revision_hash FROM indexed_revision_heads");
  while (rows.step())
    heads[rows.text(0)].insert(rows.text(1));
  return heads;
}

// Compares hashes as sets, so the order of several heads does not matter. With A:{1} and B:{2}
// recorded and A:{1} and C:{3} in the graph, C is pushed, but recordedSeen is 1 of 2 and the
// result is nullopt because B is gone.
std::optional<std::vector<std::string>> changedByHeads(const VaultGraph& graph,
                                                       const RecordedHeads& recorded) {
  if (recorded.empty()) return std::nullopt;
  std::vector<std::string> changed;
  std::size_t recordedSeen = 0;
  for (const std::string& objectId : graph.objectIds()) {
    const std::vector<RevisionStatePtr> heads = graph.heads(objectId);
    std::set<std::string> hashes;
    for (const RevisionStatePtr& head : heads)
      hashes.insert(head->revisionHash());
    const auto known = recorded.find(objectId);
    if (known != recorded.end() && !heads.empty()) ++recordedSeen;
    if (known == recorded.end() || known->second != hashes) changed.push_back(objectId);
  }
  // A recorded object the graph no longer has heads for.
  if (recordedSeen != recorded.size()) return std::nullopt;
  return changed;
}

bool holdsOtherParserVersion(db::Connection& connection) {
  db::Statement versions =
      connection.prepare("SELECT DISTINCT parser_version AS v FROM indexed_extraction_jobs");
  // A null version counts as another version; a table without rows gives false.
  while (versions.step())
    if (versions.isNull(0) || versions.integer(0) != kIndexedParserVersion) return true;
  return false;
}

std::optional<std::string> headKind(const VaultGraph& graph, const std::string& objectId) {
  const std::vector<RevisionStatePtr> heads = graph.heads(objectId);
  if (heads.empty()) return std::nullopt;
  // With several heads only the first one decides; the others are not looked at.
  const Json state = heads.front()->state();
  if (!state.isObject() || !state["kind"].isString()) return std::nullopt;
  return state["kind"].asString();
}

// Walks with an explicit stack, so deep nesting cannot exhaust the call stack. Roots a and b,
// where a has the children c and d, give the texts in the order a, c, d, b.
std::vector<std::string> reachableBlockTexts(const Json& data) {
  std::vector<std::string> texts;
  if (!data.isObject() || !data["blocksById"].isObject() || !data["rootBlockIds"].isArray()) return texts;
  const Json& blocksById = data["blocksById"];
  std::vector<std::string> stack;
  for (const Json& root : data["rootBlockIds"].asArray())
    if (root.isString()) stack.push_back(root.asString());
  // The stack is popped from its end, so roots and children go in reversed to come out in document
  // order.
  std::reverse(stack.begin(), stack.end());
  std::unordered_set<std::string> visited;
  while (!stack.empty()) {
    const std::string blockId = std::move(stack.back());
    stack.pop_back();
    // Ends the walk on blocks that contain each other and keeps a block with two parents from
    // giving its text twice.
    if (!visited.insert(blockId).second) continue;
    const Json* block = blocksById.find(blockId);
    if (!block || !block->isObject()) continue;
    const Json& children = (*block)["children"];
    if (children.isArray())
      for (auto child = children.asArray().rbegin(); child != children.asArray().rend(); ++child)
        if (child->isString()) stack.push_back(child->asString());
    // The children are already on the stack, so a block whose text cannot be read still has its
    // children visited.
    try {
      texts.push_back(term_annotations::visibleBlockText(*block));
    } catch (const std::exception&) {
      // A block indexing refuses: the document is left out, its words with it.
    }
  }
  return texts;
}

// insert copies the word into seen_, which leaves the original free to be moved into order_; both
// members thus hold the same words.
void WordSet::add(std::string_view text) {
  for (std::string& word : foldSearchWords(text))
    if (seen_.insert(word).second) order_.push_back(std::move(word));
}

WordCounts vocabularyCounts(db::Connection& connection, const std::vector<std::string>& words) {
  WordCounts counts;
  // Assigns rather than adds, so a word listed twice keeps its true count.
  selectIn(connection, "SELECT term, doc FROM indexed_blocks_vocab WHERE term IN (?)", words,
           [&](db::Statement& row) { counts[row.text(0)] = row.integer(1); });
  return counts;
}

// The range only narrows the match; the set decides. For rows 3 and 9 and a word found in 3, 5 and
// 9, BETWEEN lets all three through, `wanted` drops 5 and the count is 2.
WordCounts rowCounts(db::Connection& connection, const std::vector<std::string>& words,
                     const std::vector<std::int64_t>& rows) {
  WordCounts counts;
  if (rows.empty() || words.empty()) return counts;
  const auto [low, high] = std::minmax_element(rows.begin(), rows.end());
  const std::unordered_set<std::int64_t> wanted(rows.begin(), rows.end());
  db::Statement match = connection.prepare(
      "SELECT rowid AS r FROM indexed_blocks WHERE indexed_blocks MATCH ? AND rowid BETWEEN ? AND ?");
  for (const std::string& word : words) {
    // SQLite refuses new bindings on a statement that was stepped and not reset.
    match.reset();
    // The quotes make the word a full-text string. Nothing in it is escaped, hence the limit to
    // plain words.
    match.bindAll("\"" + word + "\"", *low, *high);
    std::int64_t count = 0;
    while (match.step())
      if (wanted.contains(match.integer(0))) ++count;
    if (count > 0) counts[word] = count;
  }
  return counts;
}

// Reads the row map that removeDocumentRows deletes, so the old row ids must be fetched before
// that call.
std::vector<std::int64_t> blockRowsOf(db::Connection& connection,
                                      const std::vector<std::string>& documentIds) {
  std::vector<std::int64_t> rows;
  selectIn(connection, "SELECT fts_rowid AS r FROM indexed_block_rows WHERE document_id IN (?)", documentIds,
           [&](db::Statement& row) { rows.push_back(row.integer(0)); });
  return rows;
}

bool isPlainWord(std::string_view word) {
  // The empty word needs its own test, since all_of is true for an empty range.
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

bool writeObjectAlone(db::Connection& connection, const std::string& objectId,
                      const std::function<void()>& write,
                      const std::function<void(const std::string&)>& log) {
  connection.execute("SAVEPOINT index_object");
  try {
    write();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // ROLLBACK TO undoes the rows but leaves the savepoint open, so the RELEASE after it is needed
    // too. Both run before the failure is sorted, so a rethrown one leaves no open savepoint
    // either.
    connection.execute("ROLLBACK TO index_object");
    connection.execute("RELEASE index_object");
    if (!isObjectFault(failure)) std::rethrow_exception(failure);
    if (log) log("Object " + objectId + " left out of the index: " + describeFailure(failure));
    return false;
  }
  connection.execute("RELEASE index_object");
  return true;
}

void checkQuickCheck(db::Connection& connection) {
  db::Statement check = connection.prepare("PRAGMA quick_check");
  if (!check.step()) throw FormatError(kIndexValidationFailed);
  const std::string verdict = check.isNull(0) ? std::string() : check.text(0);
  // The second step catches a further row after an "ok".
  if (verdict != "ok" || check.step()) throw FormatError(kIndexValidationFailed);
}

void deleteDatabaseFile(FileSystem& files, const std::string& file) {
  // The main file goes last, so stopping midway does not leave a journal or log behind without its
  // database, where a new file of the same name could pick it up.
  for (const char* suffix : {"-journal", "-wal", "-shm", ""})
    files.remove(file + suffix);
}

}  // namespace vardle::search_index::update_steps
