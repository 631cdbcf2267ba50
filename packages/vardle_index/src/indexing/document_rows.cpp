/*
 * Turns one document revision into rows of the search index. indexDocument opens a savepoint and
 * calls writeDocument, which writes memberships, the document row and tags, then walks the block
 * tree from its roots, gathers people, mentions, tasks, references and asset texts in a
 * CollectedDocument, and inserts them through writeCollected. Data of the wrong shape throws, and
 * the savepoint takes back what was already written. A constraint failure or a domain Error
 * becomes DocumentNotIndexable, which indexDocumentOrSkip records before moving on, while other
 * failures reach the caller. Prepared statements stay in DocumentIndexing and are shared from one
 * document to the next.
 */
#include "vardle_index/document_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "indexing/text_cuts.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/term_annotations.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/graph_relations.h"
#include "vardle_index/term_candidates.h"
#include "vardle_storage/page_capture/page_capture.h"

namespace vardle::search_index {

// Keeps one prepared statement per SQL literal for as long as the cache lives. The map compares
// addresses, not characters, so the pointer must stay valid and unchanged for the life of the
// cache. Equal text at two addresses merely gets two statements.
class DocumentStatements {
 public:
  // The statement of `sql` (a literal), prepared once, reset and unbound.
  db::Statement& operator()(db::Connection& connection, const char* sql) {
    auto [place, added] = statements_.try_emplace(sql);
    if (added) {
      // The entry is added before the statement exists. If prepare throws, the entry has to go, or
      // the next call would find a null pointer and dereference it.
      try {
        place->second = std::make_unique<db::Statement>(connection.prepare(sql));
      } catch (...) {
        statements_.erase(place);
        throw;
      }
    } else {
      // The last user may have left the statement stepped and bound. SQLite refuses new bindings
      // on a statement that has not been reset, and old values would otherwise stay in parameters
      // the new caller leaves unbound.
      place->second->reset();
      place->second->clearBindings();
    }
    return *place->second;
  }

 private:
  std::unordered_map<const char*, std::unique_ptr<db::Statement>> statements_;
};

namespace {

// Prepares through the run's statements.
struct PreparedStatements {
  db::Connection& connection;
  DocumentStatements& cache;
  db::Statement& operator()(const char* sql) const { return cache(connection, sql); }
};

// --- Reading the document --------------------------------------------------------

const Json& memberOf(const Json& object, std::string_view key) {
  // Checks the container, not the key: a missing member comes back as whatever the lookup gives,
  // and the caller tests its type.
  if (!object.isObject()) throw TypeError("Expected an object holding " + std::string(key));
  return object[key];
}

// A list of texts; null or absent reads as empty.
std::vector<std::string> documentTextList(const Json& value, std::string_view what) {
  std::vector<std::string> texts;
  if (value.isNull()) return texts;
  if (!value.isArray()) throw TypeError(std::string(what) + " is not a list");
  texts.reserve(value.size());
  for (const Json& item : value.asArray()) {
    // One wrong item rejects the whole list, so a caller gets the complete list or an exception,
    // not a shortened one.
    if (!item.isString()) throw TypeError(std::string(what) + " holds a value that is not a text");
    texts.push_back(item.asString());
  }
  return texts;
}

// Null means the value was left out, and any other non-text is an error. A number in an optional
// field therefore stops the document instead of being dropped.
std::optional<std::string> optionalDocumentText(const Json& value, std::string_view what) {
  if (value.isNull()) return std::nullopt;
  if (!value.isString()) throw TypeError(std::string(what) + " is not a text");
  return value.asString();
}

// Returns a reference into the JSON value, so the value must outlive the result. Callers that read
// from a computed object, such as a head's revision, first keep that object in a local.
const std::string& documentText(const Json& value, std::string_view what) {
  if (!value.isString()) throw TypeError(std::string(what) + " is not a text");
  return value.asString();
}

// Pushes each text once, keeping the first place.
void appendUnique(std::vector<std::string>& into, const std::vector<std::string>& texts) {
  for (const std::string& text : texts)
    if (std::find(into.begin(), into.end(), text) == into.end()) into.push_back(text);
}

// --- What the walk collects ---------------------------------------------------------

struct PersonRelation {
  std::string personId;
  std::string relation;
};

// One searchable text of an asset. A page number of 0 means the text is not divided into pages;
// real pages count from 1.
struct AssetRow {
  std::string blockId;
  std::string hash;
  std::string name;
  std::string body;
  std::string status;
  std::int64_t pageNumber = 0;
};

// A task has no id of its own: taskId is the id of the block that carries it, and the title is
// that block's visible text.
struct TaskRow {
  std::string taskId;
  std::string title;
  std::string status;
  std::string priority;
  std::optional<std::string> dueKind;
  std::optional<std::string> dueValue;
  std::optional<std::string> dueZone;
  std::optional<std::string> plannedDate;
  std::optional<std::string> completedAt;
};

struct ReferenceRow {
  std::string blockId;
  std::string referenceId;
  std::string targetId;
  std::string targetKind;
  std::string excerpt;
};

// A recognized term. Ignored mentions are kept and flagged rather than left out, so readers of the
// table can tell the two apart.
struct MentionRow {
  std::string blockId;
  alias_mentions::AliasMention mention;
  bool ignored = false;
  std::string excerpt;
};

// One candidate for the whole document. The block, offsets and excerpt describe its first
// occurrence, while the count covers the later ones too.
struct CandidateRow {
  std::string blockId;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string excerpt;
  std::int64_t occurrences = 1;
  std::optional<std::string> longForm;
};

// Holds what the walk finds until writeCollected inserts it. People and sites are made unique here
// because their inserts have no OR IGNORE.
struct CollectedDocument {
  std::vector<PersonRelation> people;
  std::set<std::pair<std::string, std::string>> peopleSeen;
  std::vector<std::pair<std::string, std::string>> blockRows;  // block id, visible text
  std::vector<AssetRow> assets;
  std::vector<TaskRow> tasks;
  std::vector<std::pair<std::string, std::string>> taskAssignees;
  std::vector<std::string> owners;
  std::vector<ReferenceRow> references;
  std::vector<MentionRow> mentions;
  // The keys of the candidates map in the order they were first seen. Both are filled together in
  // collectMentions, and writeCollected looks up each key here with at(), which throws if the map
  // lacks it.
  std::vector<std::string> candidateOrder;
  std::map<std::string, CandidateRow> candidates;
  std::vector<std::string> sites;

  void addPerson(const std::string& personId, const char* relation) {
    // Uniqueness is by person and relation together. Someone who is assigned two tasks and
    // mentioned once gets two entries, one assignee and one mentioned.
    if (peopleSeen.emplace(personId, relation).second) people.push_back({personId, relation});
  }
  void addSite(const std::optional<std::string>& site) {
    if (site && std::find(sites.begin(), sites.end(), *site) == sites.end()) sites.push_back(*site);
  }
};

// Values of the document that the block visitors need: the projects and topics go to the matcher
// when it looks for term mentions.
struct DocumentFacts {
  std::string documentId;
  std::string documentType;
  std::vector<std::string> projects;
  std::vector<std::string> topics;
};

// --- The block walk -----------------------------------------------------------------

void collectWebCard(const DocumentIndexing& indexing, const std::string& blockId, const Json& attrs,
                    CollectedDocument& out) {
  // The link counts as a site of the document even when the card has no snapshot to index.
  out.addSite(graph_relations::webSiteOf(attrs["url"]));
  const Json& titleValue = attrs["title"];
  // A title of another JSON type is indexed in its serialized form, and null gives an empty title,
  // so an odd title does not stop the document.
  const std::string title = titleValue.isNull()     ? std::string()
                            : titleValue.isString() ? titleValue.asString()
                                                    : titleValue.dump();
  const std::string url = attrs["url"].isString() ? attrs["url"].asString() : std::string();
  const Json& snapshots = attrs["snapshots"];
  if (!snapshots.isArray()) return;
  for (const Json& snapshot : snapshots.asArray()) {
    // Takes the snapshot the card names as current. The null test matters: with no current id, a
    // snapshot whose id is also null would otherwise compare equal and be indexed.
    if (!snapshot.isObject() || snapshot["id"] != attrs["current"] || attrs["current"].isNull()) continue;
    const Json& asset = snapshot["asset"];
    if (!asset.isObject() || !asset["hash"].isString()) continue;
    std::string text;
    std::string status(asset_text::status::ready);
    // A capture that cannot be read does not fail the document. Its row is still written with the
    // title and url as the body, and the status says that the text is unavailable.
    try {
      text = utf16CutAtMost(indexing.pageCaptures(indexing.extraction.files, indexing.vaultDirectory, asset),
                            kLongestCaptureText);
    } catch (const std::exception&) {
      text.clear();
      status = asset_text::status::unavailable;
    }
    // Title and url go into the body ahead of the page text, so the body holds them even when the
    // capture text is empty. The capture is one unpaged row, hence page 0.
    out.assets.push_back(
        {blockId, asset["hash"].asString(), title, title + "\n" + url + "\n" + text, status, 0});
  }
}

void collectAttachment(const DocumentIndexing& indexing, const std::string& blockId, const Json& attrs,
                       CollectedDocument& out) {
  // Stricter than a web card: an attachment without an asset map, a text hash or a text name
  // throws and stops the document.
  const Json& asset = memberOf(attrs, "asset");
  const std::string& hash = documentText(memberOf(asset, "hash"), "An attachment's hash");
  const std::string& name = documentText(asset["name"], "An attachment's name");
  const std::int64_t length = asset["length"].asInt();
  const std::string guard = indexing.indexDirectory + "/" + kExtractionGuardFolder;
  const asset_text::AssetText extracted =
      asset_text::extractTextAsset(indexing.extraction, indexing.vaultDirectory, hash, length, name, guard);
  // Without pages the whole text becomes a single row with page 0, even if that text is empty, so
  // the attachment still has a row carrying its status.
  if (extracted.pages.empty()) {
    out.assets.push_back({blockId, hash, name, extracted.text, extracted.status, 0});
    return;
  }
  // The increment comes before use, so three pages are stored as 1, 2 and 3. They share the hash,
  // name and status of the one extraction.
  std::int64_t page = 0;
  for (const std::string& text : extracted.pages)
    out.assets.push_back({blockId, hash, name, text, extracted.status, ++page});
}

void collectTask(const DocumentFacts& facts, const std::string& blockId, const Json& task,
                 const std::string& visibleText, CollectedDocument& out) {
  TaskRow row{.taskId = blockId,
              .title = visibleText,
              .status = documentText(task["status"], "A task's status"),
              .priority = documentText(task["priority"], "A task's priority")};
  const Json& due = task["due"];
  // A due value that is not a map counts as no due date, and the three due fields stay empty.
  if (due.isObject()) {
    row.dueKind = optionalDocumentText(due["kind"], "A due kind");
    row.dueValue = optionalDocumentText(due["date"], "A due date");
    // A due map carries either a date or an instant, and both share one column. The date wins, and
    // the instant is read just when the date is null; the due kind, stored as given, goes beside
    // it.
    if (!row.dueValue) row.dueValue = optionalDocumentText(due["at"], "A due instant");
    row.dueZone = optionalDocumentText(due["timeZone"], "A due time zone");
  }
  row.plannedDate = optionalDocumentText(task["plannedDate"], "A planned date");
  row.completedAt = optionalDocumentText(task["completedAt"], "A completion time");
  out.tasks.push_back(std::move(row));
  // An assignee is recorded twice: against the task, and as a person of the document. The task
  // list may hold repeats, which the OR IGNORE of its insert absorbs; addPerson filters its own.
  for (const std::string& personId : documentTextList(task["assigneeIds"], "A task's assignees")) {
    out.taskAssignees.emplace_back(blockId, personId);
    out.addPerson(personId, "assignee");
  }
  (void)facts;
}

// Matching runs on the eligible text, but excerpts are cut from the visible text with the same
// offsets. The two must therefore line up unit for unit in UTF-16; a change that shortens one
// without the other would shift the excerpts.
void collectMentions(const DocumentIndexing& indexing, const DocumentFacts& facts, const std::string& blockId,
                     const Json& block, const std::string& visibleText, const std::u16string& visibleUnits,
                     const std::u16string& eligible, CollectedDocument& out) {
  const std::vector<alias_mentions::AliasMention> mentions =
      indexing.matcher.recognize(eligible, facts.projects, facts.topics);
  if (!mentions.empty()) {
    // The ignore marks are worked out per block and only when the block has a mention to test
    // against them.
    const term_annotations::TermMentionIgnores ignores =
        term_annotations::TermMentionIgnores::forBlock(block, visibleText);
    for (const alias_mentions::AliasMention& mention : mentions) {
      const bool ignored = ignores.contains(mention.termId, mention.aliasId, mention.start, mention.end);
      out.mentions.push_back(
          {blockId, mention, ignored,
           occurrenceExcerpt(visibleUnits, std::size_t(mention.start), std::size_t(mention.end))});
    }
  }
  for (const term_candidates::TermCandidate& candidate : term_candidates::findTermCandidates(eligible)) {
    // The collection spans the document, so a candidate found once in each of three blocks ends as
    // one row with 3 occurrences that points at the first block.
    auto [place, added] = out.candidates.try_emplace(candidate.text);
    CandidateRow& row = place->second;
    if (added) {
      out.candidateOrder.push_back(candidate.text);
      row = {blockId,
             candidate.start,
             candidate.end,
             occurrenceExcerpt(visibleUnits, std::size_t(candidate.start), std::size_t(candidate.end)),
             1,
             candidate.longForm};
    } else {
      ++row.occurrences;
      // The first long form found is kept. A later occurrence can fill a missing one but does not
      // replace it.
      if (!row.longForm) row.longForm = candidate.longForm;
    }
  }
}

// Reads the inline runs of a block. External links add a site, references add a row, and other
// kinds are passed over. The references of one block share the same excerpt, taken from the start
// of its text.
void collectReferences(const std::string& blockId, const Json& runs, const std::string& excerpt,
                       CollectedDocument& out) {
  for (const Json& run : runs.asArray()) {
    const Json& kind = run["kind"];
    if (kind == Json("external_link")) {
      out.addSite(graph_relations::webSiteOf(run["url"]));
    } else if (kind == Json("reference")) {
      const std::string& targetId = documentText(run["targetId"], "A reference's target");
      const std::string& targetKind = documentText(run["targetKind"], "A reference's target kind");
      // A reference to a person also links that person to the document, besides the reference row
      // itself.
      if (targetKind == "person") out.addPerson(targetId, "mentioned");
      out.references.push_back(
          {blockId, documentText(run["id"], "A reference's id"), targetId, targetKind, excerpt});
    }
  }
}

void visitBlock(const DocumentIndexing& indexing, const DocumentFacts& facts, const std::string& blockId,
                const Json& block, std::vector<std::string>& stack, CollectedDocument& out) {
  // Ownership is recorded for a visited block even if it has no text, while the block rows below
  // need visible text.
  out.owners.push_back(blockId);
  const Json& type = memberOf(block, "type");
  const Json& attrs = block["attrs"];
  if (type == Json("web_card")) collectWebCard(indexing, blockId, attrs, out);
  if (type == Json("attachment")) collectAttachment(indexing, blockId, attrs, out);
  const std::vector<std::string> children = documentTextList(block["children"], "A block's children");
  // Pushed last to first, because the stack is read from its back. For children a and b, b is
  // pushed before a, so a and its descendants are visited before b and rows follow reading order.
  for (auto child = children.rbegin(); child != children.rend(); ++child)
    stack.push_back(*child);

  const std::string visibleText = term_annotations::visibleBlockText(block);
  if (!visibleText.empty()) out.blockRows.emplace_back(blockId, visibleText);
  // Mention and candidate offsets count UTF-16 units, so excerpts are cut from this form and not
  // from the UTF-8 text.
  const std::u16string visibleUnits = utf16::fromUtf8(visibleText);
  if (attrs.isObject() && attrs["task"].isObject())
    collectTask(facts, blockId, attrs["task"], visibleText, out);
  const std::u16string eligible = alias_mentions::mentionEligibleText(block);
  collectMentions(indexing, facts, blockId, block, visibleText, visibleUnits, eligible, out);
  collectReferences(blockId, block["runs"], codePointPrefix(visibleText, kReferenceExcerptCodePoints), out);
  // The embed is itself the reference, so its block id serves as both source block and reference
  // id. An embed without a text target is passed over instead of throwing, and its excerpt is the
  // fallback label, or empty.
  if (type == Json("reference_embed") && attrs.isObject() && attrs["targetId"].isString() &&
      attrs["targetKind"].isString()) {
    const Json& fallback = attrs["fallbackLabel"];
    out.references.push_back({blockId, blockId, attrs["targetId"].asString(), attrs["targetKind"].asString(),
                              fallback.isString() ? fallback.asString() : std::string()});
  }
}

// Walks depth first with its own stack, so deep nesting does not use up the call stack. Blocks
// that no root leads to are not visited and get no rows.
void walkBlocks(const DocumentIndexing& indexing, const DocumentFacts& facts, const Json& data,
                CollectedDocument& out) {
  const Json& blocksById = data["blocksById"];
  std::vector<std::string> stack = documentTextList(data["rootBlockIds"], "The root block ids");
  // A document with no roots is valid whatever the block map holds, since nothing will be looked
  // up in it.
  if (!stack.empty() && !blocksById.isObject()) throw TypeError("The blocks are not a map");
  std::reverse(stack.begin(), stack.end());
  std::unordered_set<std::string> visited;
  while (!stack.empty()) {
    // Moved out into a local before the pop: visitBlock pushes onto this same stack, which may
    // reallocate and would leave a reference dangling.
    const std::string blockId = std::move(stack.back());
    stack.pop_back();
    // A block listed by two parents, or one that contains itself, is handled at its first visit.
    // This ends cycles and gives each block id a single owner row.
    if (!visited.insert(blockId).second) continue;
    const Json* block = blocksById.find(blockId);
    // An id without a block fails the document rather than indexing it with a gap.
    if (!block || !block->isObject()) throw TypeError("Block " + blockId + " is missing from the document");
    visitBlock(indexing, facts, blockId, *block, stack, out);
  }
}

// --- Writing ---------------------------------------------------------------------------

// Runs `write(row)` for each row, `kIndexBatchRows` rows to a batch.
template <typename Rows, typename Write>
void writeBatched(db::Connection& connection, const Rows& rows, Write write) {
  for (std::size_t first = 0; first < rows.size(); first += kIndexBatchRows) {
    // The last batch may be short. With a batch size of 100, 250 rows would run as 0 to 99, 100 to
    // 199 and 200 to 249; with no rows, no batch is opened.
    const std::size_t last = std::min(rows.size(), first + kIndexBatchRows);
    db::inBatch(connection, [&] {
      for (std::size_t i = first; i < last; ++i)
        write(rows[i]);
    });
  }
}

void insertDocumentRow(const PreparedStatements& statements, const DocumentIndexing& indexing,
                       const DocumentFacts& facts, const RevisionState& head, const Json& aggregate,
                       const Json& data) {
  const Json revision = head.revision();
  const std::string& title = documentText(data["title"], "The title");
  db::Statement& insert = statements(
      "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, state_hash, "
      "revision_hash, created_at, updated_at, event_start) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // bindAll fills the first nine parameters and the event start is bound by its position, 10.
  // Adding a column before it means changing that number as well.
  insert
      .bindAll(facts.documentId, indexing.graph.vaultId(), title, text::lowerCase(title), facts.documentType,
               documentText(revision["stateHash"], "The state hash"), head.revisionHash(),
               documentText(aggregate["createdAt"], "The creation time"),
               documentText(aggregate["updatedAt"], "The change time"))
      .bind(10, eventStart(data["meeting"]));
  insert.run();
}

void insertTags(const PreparedStatements& statements, const std::string& documentId, const Json& data) {
  const std::vector<std::string> tags = documentTextList(data["tags"], "The tags");
  if (tags.empty()) return;
  db::Statement& insert =
      statements("INSERT OR IGNORE INTO indexed_document_tags (document_id, tag) VALUES (?, ?)");
  for (const std::string& tag : tags) {
    insert.reset();
    // Tags are stored in lower case, so Draft and draft become the same row. OR IGNORE keeps such
    // a pair from failing the document on a uniqueness constraint.
    insert.bindAll(documentId, text::lowerCase(tag)).run();
  }
}

void writeCollected(const PreparedStatements& statements, const std::string& documentId,
                    const RevisionState& head, const std::string& stateHash, const std::string& documentType,
                    const CollectedDocument& in) {
  db::Connection& connection = statements.connection;
  const std::string& revisionHash = head.revisionHash();
  if (!in.people.empty()) {
    db::Statement& insert =
        statements("INSERT INTO indexed_document_people (document_id, person_id, relation) VALUES (?, ?, ?)");
    // A plain INSERT is enough because addPerson has already dropped repeated pairs of person and
    // relation.
    for (const PersonRelation& person : in.people) {
      insert.reset();
      insert.bindAll(documentId, person.personId, person.relation).run();
    }
  }
  {
    db::Statement& insert =
        statements("INSERT INTO indexed_block_owners (block_id, document_id) VALUES (?, ?)");
    // The walk gives each block id once, so a uniqueness clash here comes from rows already in the
    // table. It is not ignored: the constraint failure makes this document unindexable.
    writeBatched(connection, in.owners, [&](const std::string& blockId) {
      insert.reset();
      insert.bindAll(blockId, documentId).run();
    });
  }
  if (!in.sites.empty()) {
    db::Statement& insert = statements("INSERT INTO indexed_web_links (document_id, site) VALUES (?, ?)");
    for (const std::string& site : in.sites) {
      insert.reset();
      insert.bindAll(documentId, site).run();
    }
  }
  if (!in.references.empty()) {
    db::Statement& insert = statements(
        "INSERT INTO indexed_references (source_document_id, source_block_id, reference_id, target_id, "
        "target_kind, source_excerpt) VALUES (?, ?, ?, ?, ?, ?)");
    writeBatched(connection, in.references, [&](const ReferenceRow& row) {
      insert.reset();
      insert.bindAll(documentId, row.blockId, row.referenceId, row.targetId, row.targetKind, row.excerpt)
          .run();
    });
  }
  if (!in.mentions.empty()) {
    db::Statement& insert = statements(
        "INSERT INTO indexed_mentions (document_id, block_id, term_id, alias_id, start_offset, end_offset, "
        "ambiguous, ignored, source_excerpt, state_hash, revision_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?)");
    writeBatched(connection, in.mentions, [&](const MentionRow& row) {
      insert.reset();
      // The state and revision hashes are repeated on each mention, and the flags are stored as 0
      // or 1.
      insert
          .bindAll(documentId, row.blockId, row.mention.termId, row.mention.aliasId, row.mention.start,
                   row.mention.end, std::int64_t(row.mention.ambiguous ? 1 : 0),
                   std::int64_t(row.ignored ? 1 : 0), row.excerpt, stateHash, revisionHash)
          .run();
    });
  }
  if (!in.candidates.empty()) {
    std::vector<std::string> keys = in.candidateOrder;
    // Sorted with utf16::less, so insertion follows that order and not the order of discovery or
    // the byte order of the map. The sort works on a copy because the collected document is const.
    std::sort(keys.begin(), keys.end(), utf16::less);
    db::Statement& insert = statements(
        "INSERT INTO indexed_term_candidates (document_id, candidate_key, long_form, occurrences, block_id, "
        "start_offset, end_offset, source_excerpt, revision_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    db::inBatch(connection, [&] {
      for (const std::string& key : keys) {
        const CandidateRow& row = in.candidates.at(key);
        insert.reset();
        // A missing long form is stored as an empty text, not as null.
        insert
            .bindAll(documentId, key, row.longForm.value_or(std::string()), row.occurrences, row.blockId,
                     row.start, row.end, row.excerpt, revisionHash)
            .run();
      }
    });
  }
  if (!in.blockRows.empty()) {
    // Inserting into the row map first makes SQLite assign a rowid, which the second statement
    // reuses through last_insert_rowid(). If the map row gets 41, the block text is stored as
    // rowid 41, and the map tells which document owns it.
    db::Statement& rowMap = statements("INSERT INTO indexed_block_rows (document_id) VALUES (?)");
    db::Statement& body = statements(
        "INSERT INTO indexed_blocks (rowid, document_id, block_id, body) VALUES (last_insert_rowid(), ?, ?, "
        "?)");
    // The two inserts must stay next to each other on this connection. Another insert between them
    // could change last_insert_rowid() and tie the text to the wrong row.
    writeBatched(connection, in.blockRows, [&](const std::pair<std::string, std::string>& row) {
      rowMap.reset();
      rowMap.bindAll(documentId).run();
      body.reset();
      body.bindAll(documentId, row.first, row.second).run();
    });
  }
  if (!in.tasks.empty()) {
    db::Statement& task = statements(
        "INSERT INTO indexed_tasks (task_id, document_id, document_type, title, status, priority, due_kind, "
        "due_value, due_zone, planned_date, completed_at, revision_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?)");
    db::Statement& assignee =
        statements("INSERT OR IGNORE INTO indexed_task_assignees (task_id, person_id) VALUES (?, ?)");
    // Tasks go in before their assignees, so an assignee row finds its task already present, and
    // both kinds share one batch.
    db::inBatch(connection, [&] {
      for (const TaskRow& row : in.tasks) {
        task.reset();
        task.bindAll(row.taskId, documentId, documentType, row.title, row.status, row.priority, row.dueKind,
                     row.dueValue, row.dueZone, row.plannedDate, row.completedAt, revisionHash)
            .run();
      }
      for (const auto& [taskId, personId] : in.taskAssignees) {
        assignee.reset();
        assignee.bindAll(taskId, personId).run();
      }
    });
  }
  if (!in.assets.empty()) {
    // The extraction record of each block: its last row's hash and status,
    // its highest page.
    std::vector<std::string> blockOrder;
    // Points into the collected assets, which are const here and so do not move while the pointers
    // are in use.
    std::map<std::string, std::pair<const AssetRow*, std::int64_t>> lastOfBlock;
    for (const AssetRow& row : in.assets) {
      auto [place, added] = lastOfBlock.try_emplace(row.blockId, &row, row.pageNumber);
      if (added) blockOrder.push_back(row.blockId);
      place->second.first = &row;
      // An attachment with pages 1, 2 and 3 ends with 3, and an unpaged one with 0. The hash and
      // status come from the block's last row.
      place->second.second = std::max(place->second.second, row.pageNumber);
    }
    db::Statement& job = statements(
        "INSERT INTO indexed_extraction_jobs (document_id, block_id, asset_hash, status, parser_version, "
        "pages) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    for (const std::string& blockId : blockOrder) {
      const auto& [row, pages] = lastOfBlock.at(blockId);
      job.reset();
      job.bindAll(documentId, blockId, row->hash, row->status, std::int64_t(asset_text::kParserVersion),
                  std::max<std::int64_t>(pages, 0))
          .run();
    }
    // Same pairing as for blocks: the map row supplies the rowid that the asset text then takes,
    // so each pair must run without another insert in between.
    db::Statement& rowMap = statements("INSERT INTO indexed_asset_rows (document_id) VALUES (?)");
    db::Statement& text = statements(
        "INSERT INTO indexed_assets (rowid, document_id, block_id, asset_hash, name, body, status, "
        "state_hash, "
        "revision_hash, parser_version, page_number) VALUES (last_insert_rowid(), ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?)");
    writeBatched(connection, in.assets, [&](const AssetRow& row) {
      rowMap.reset();
      rowMap.bindAll(documentId).run();
      text.reset();
      text.bindAll(documentId, row.blockId, row.hash, row.name, row.body, row.status, stateHash, revisionHash,
                   std::int64_t(asset_text::kParserVersion), row.pageNumber)
          .run();
    });
  }
}

void writeMemberships(const PreparedStatements& statements, const std::string& ownerId, const Json& data,
                      bool term) {
  // A term keeps its projects and topics under its scope, a document directly in its data. Only
  // the latter can name a primary project.
  const Json& source = term ? memberOf(data, "scope") : data;
  if (!source.isObject()) throw TypeError(term ? "A term's scope is not a map" : "The data is not a map");
  std::vector<std::string> projects;
  appendUnique(projects, documentTextList(source["projectIds"], "The project ids"));
  if (!term) {
    const Json& primary = data["primaryProjectId"];
    // The primary project may or may not be in the list already. Projects p1 and p2 with primary
    // p1 give two rows, and with primary p3 three.
    if (!primary.isNull()) appendUnique(projects, {documentText(primary, "The primary project")});
  }
  std::vector<std::string> topics;
  appendUnique(topics, documentTextList(source["topicIds"], "The topic ids"));
  if (projects.empty() && topics.empty()) return;
  db::Statement& insert = statements(
      "INSERT INTO indexed_memberships (owner_id, collection_kind, collection_id) VALUES (?, ?, ?)");
  for (const std::string& project : projects) {
    insert.reset();
    insert.bindAll(ownerId, "project", project).run();
  }
  for (const std::string& topic : topics) {
    insert.reset();
    insert.bindAll(ownerId, "topic", topic).run();
  }
}

std::int64_t writeDocument(const DocumentIndexing& indexing, const std::string& documentId,
                           const RevisionState& head, const Json& aggregate) {
  // Created on first use and kept in the indexing object for later documents. The cached
  // statements belong to the connection that prepared them, so an indexing object must not be
  // switched to another one.
  if (!indexing.statements) indexing.statements = std::make_shared<DocumentStatements>();
  const PreparedStatements statements{indexing.connection, *indexing.statements};
  const Json& data = memberOf(aggregate, "data");
  if (!data.isObject()) throw TypeError("The document's data is not a map");
  writeMemberships(statements, documentId, data, /*term=*/false);

  DocumentFacts facts{.documentId = documentId,
                      .documentType = documentText(data["documentType"], "The document type"),
                      .projects = {},
                      .topics = {}};
  appendUnique(facts.projects, documentTextList(data["projectIds"], "The project ids"));
  // A text test is enough here, since writeMemberships above has already thrown for a primary
  // project that is neither null nor a text.
  if (data["primaryProjectId"].isString())
    appendUnique(facts.projects, {data["primaryProjectId"].asString()});
  appendUnique(facts.topics, documentTextList(data["topicIds"], "The topic ids"));

  insertDocumentRow(statements, indexing, facts, head, aggregate, data);
  insertTags(statements, documentId, data);

  CollectedDocument collected;
  const Json& meeting = data["meeting"];
  // Participants are added before the walk, so they stand ahead of assignees and mentioned people.
  // Without a meeting map there are none.
  if (meeting.isObject())
    for (const std::string& personId : documentTextList(meeting["participantIds"], "The participants"))
      collected.addPerson(personId, "participant");
  walkBlocks(indexing, facts, data, collected);

  const Json revision = head.revision();
  writeCollected(statements, documentId, head, documentText(revision["stateHash"], "The state hash"),
                 facts.documentType, collected);
  // Counts the blocks that had visible text, not the blocks visited, so a document of empty blocks
  // returns 0.
  return static_cast<std::int64_t>(collected.blockRows.size());
}

// Failures that come from the document's data rather than from the index.
bool isDocumentFault(const db::SqliteError& failure) { return failure.code() == SQLITE_CONSTRAINT; }

}  // namespace

// Supplies a page capture reader that loads the stored capture and returns its plain text. Read
// errors are not handled here; collectWebCard catches them and marks the capture unavailable.
PageCaptureText storedPageCaptures() {
  return [](FileSystem& files, const std::string& vaultDirectory, const Json& assetReference) {
    return page_capture::readPageCapture(files, vaultDirectory, assetReference).plainText();
  };
}

// The base class is built first, so the message copies the id and the reason before the members
// move them away.
DocumentNotIndexable::DocumentNotIndexable(std::string documentId, std::string reason)
    : std::runtime_error("Document " + documentId + " cannot be indexed: " + reason),
      documentId_(std::move(documentId)),
      reason_(std::move(reason)) {}

// Picks the text that tells when a meeting starts: the date for a date, the start instant for a
// timed one. A missing meeting, another kind or a value that is not a text gives no start instead
// of an error.
std::optional<std::string> eventStart(const Json& meeting) {
  if (!meeting.isObject()) return std::nullopt;
  const Json& when = meeting["when"];
  if (!when.isObject()) return std::nullopt;
  const Json& kind = when["kind"];
  const Json& value = kind == Json("date")    ? when["date"]
                      : kind == Json("timed") ? when["startsAt"]
                                              : Json::null();
  if (!value.isString()) return std::nullopt;
  return value.asString();
}

// For callers outside a document run: the statement cache lives just for this call. indexTerm uses
// it with term set to true.
void addMemberships(db::Connection& connection, const std::string& ownerId, const Json& data, bool term) {
  DocumentStatements statements;
  writeMemberships({connection, statements}, ownerId, data, term);
}

// Writes the document completely or not at all and returns its number of text blocks. The
// savepoint can nest in a transaction of the caller, so one failed document does not undo the ones
// before it.
std::int64_t indexDocument(const DocumentIndexing& indexing, const std::string& documentId,
                           const RevisionState& head, const Json& aggregate) {
  db::Connection& connection = indexing.connection;
  connection.execute("SAVEPOINT index_document");
  // Runs while another exception is being handled, so it must not throw in turn. ROLLBACK TO
  // undoes the rows but leaves the savepoint open, which is why RELEASE follows.
  const auto rollBack = [&connection]() noexcept {
    try {
      connection.execute("ROLLBACK TO index_document; RELEASE index_document");
    } catch (...) {
      // The savepoint is gone with a transaction SQLite rolled back itself.
    }
  };
  try {
    const std::int64_t blocks = writeDocument(indexing, documentId, head, aggregate);
    // Released inside the try, so a failure to release is also rolled back.
    connection.execute("RELEASE index_document");
    return blocks;
  } catch (const db::SqliteError& failure) {
    rollBack();
    // Constraint failures count as the document's own fault. Other SQLite errors, such as a full
    // disk, would hit the next document too and are passed on unchanged.
    if (isDocumentFault(failure)) throw DocumentNotIndexable(documentId, failure.what());
    throw;
  } catch (const Error& failure) {
    rollBack();
    throw DocumentNotIndexable(documentId, failure.what());
  } catch (...) {
    rollBack();
    throw;
  }
}

void SkippedDocuments::record(const DocumentNotIndexable& failure) {
  // A document that fails again is listed and logged once, with the reason of its first failure.
  if (!seen_.insert(failure.documentId()).second) return;
  ids_.push_back(failure.documentId());
  if (log_) log_(failure.what());
}

// An empty result means the document was skipped, which differs from 0, an indexed document
// without text blocks. Failures other than DocumentNotIndexable still end the run.
std::optional<std::int64_t> indexDocumentOrSkip(const DocumentIndexing& indexing,
                                                const std::string& documentId, const RevisionState& head,
                                                const Json& aggregate, SkippedDocuments& skipped) {
  try {
    return indexDocument(indexing, documentId, head, aggregate);
  } catch (const DocumentNotIndexable& failure) {
    skipped.record(failure);
    return std::nullopt;
  }
}

}  // namespace vardle::search_index
