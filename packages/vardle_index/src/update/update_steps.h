#pragma once

// What the in-place and the copied update share: id lists bound in chunks,
// the removal of a document's rows, change detection by heads, the words
// of the text a document's blocks give the index, and the indexing of one
// changed object with an object that cannot be indexed left out alone.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_index/db/sqlite.h"
#include "vardle_index/document_rows.h"
#include "vardle_index/index_update.h"
#include "vardle_storage/graph/vault_graph.h"

namespace vardle::search_index::update_steps {

// `sql` with its one "(?)" replaced by a list of `count` marks.
std::string withMarks(std::string_view sql, std::size_t count);

// Runs the query `sql` (one "(?)") once per chunk of at most
// kIdsPerStatement ids, calling `row` for each row, chunks in order.
void selectIn(db::Connection& connection, std::string_view sql, const std::vector<std::string>& ids,
              const std::function<void(db::Statement& row)>& row);

// Runs the statement `sql` (one "(?)") once per chunk of ids.
void removeIn(db::Connection& connection, std::string_view sql, const std::vector<std::string>& ids);

// Deletes every row the documents own, assignees before tasks and each
// full-text table before its row map.
void removeDocumentRows(db::Connection& connection, const std::vector<std::string>& documentIds);

// Object id -> its recorded head revision hashes.
using RecordedHeads = std::map<std::string, std::set<std::string>>;
RecordedHeads recordedHeads(db::Connection& connection);

// The objects whose heads differ from `recorded`, in the graph's object
// order; none when `recorded` is empty or names an object without heads.
std::optional<std::vector<std::string>> changedByHeads(const VaultGraph& graph,
                                                       const RecordedHeads& recorded);

// True when an extraction record of another parser version is stored.
bool holdsOtherParserVersion(db::Connection& connection);

// The kind of the object's first head, or none without heads or state kind.
std::optional<std::string> headKind(const VaultGraph& graph, const std::string& objectId);

// The visible texts of the blocks reachable from `data`'s roots, each block
// once, depth first; what the walk cannot read is passed over.
std::vector<std::string> reachableBlockTexts(const Json& data);

// Adds the folded words of `text` to `words` (in first-met order, once).
class WordSet {
 public:
  void add(std::string_view text);
  bool contains(const std::string& word) const { return seen_.contains(word); }
  const std::vector<std::string>& inOrder() const noexcept { return order_; }

 private:
  std::vector<std::string> order_;
  std::set<std::string> seen_;
};

// Word -> count; missing counts are 0.
using WordCounts = std::map<std::string, std::int64_t>;

// How many rows of `indexed_blocks` hold each word, from the vocabulary
// view.
WordCounts vocabularyCounts(db::Connection& connection, const std::vector<std::string>& words);

// How many of `rows` hold each word (words of [a-z0-9] only), by a
// full-text match limited to the rows' id range.
WordCounts rowCounts(db::Connection& connection, const std::vector<std::string>& words,
                     const std::vector<std::int64_t>& rows);

// The full-text row ids of the documents' block rows.
std::vector<std::int64_t> blockRowsOf(db::Connection& connection,
                                      const std::vector<std::string>& documentIds);

// True for a word of ASCII lower-case letters and digits only.
bool isPlainWord(std::string_view word);

// A failure that belongs to one object's data (a document that cannot be
// indexed, a field of another type, a row its data makes twice) rather than
// to the run.
bool isObjectFault(const std::exception_ptr& failure);
// The failure's text ("unknown failure" for what is no std::exception).
std::string describeFailure(const std::exception_ptr& failure);

// Runs `write` inside a savepoint; when it fails for the object's data (a
// type, format or constraint failure) its rows are rolled back, the line told
// to `log` and false returned. Other failures propagate.
bool writeObjectAlone(db::Connection& connection, const std::string& objectId,
                      const std::function<void()>& write, const std::function<void(const std::string&)>& log);

// SQLite's quick check; anything but one row "ok" fails with FormatError
// kIndexValidationFailed.
void checkQuickCheck(db::Connection& connection);

// Deletes `file` and the side files SQLite keeps beside it.
void deleteDatabaseFile(FileSystem& files, const std::string& file);

}  // namespace vardle::search_index::update_steps
