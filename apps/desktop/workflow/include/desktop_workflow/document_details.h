#pragma once

// What the inspector's "Details" and "Gliederung" tabs show of the open
// document, as plain values: the details sections (Dokument, Ablage,
// Umfang, Aufgaben, Beziehungen) with their rows, the outline's heading
// rows, and the one cached entry of document facts they share.
//
// The document's stored data is read as it comes: members of the wrong
// kind (a `projectIds` that is no list, ids that are no texts) count as
// missing; a `createdAt` that does not parse is shown as written (the
// caller's `stamp`). Ids are shown through the caller's `name` and `title`
// readings. The sections "Umfang" and "Aufgaben" and the outline's task
// counts need facts; without them they stay away (counts read 0).
//
// The facts cache keys on the identities of the session (its editor) and of
// the editor controller's last transaction, held weakly, and on the local
// day: a later document whose objects reuse the addresses of closed ones
// never matches an entry, and rebuilding without an edit computes nothing.
//
// Pure values; the cache is for the UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_formats/document_facts.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/document.h"

namespace qavro::workflow {

struct DetailsRow {
  std::string key;    // names the row's element: "details-<key>"
  std::string label;  // shown in capitals
  std::string value;
  bool warning = false;            // the value in the error colour ("Überfällig")
  std::function<void()> action{};  // none: the row only shows its value
};

struct DetailsSection {
  std::string title;
  std::vector<DetailsRow> rows;
};

struct DetailsInputs {
  // The stored document (`id`, `data`, `createdAt`, `updatedAt`).
  vardle::Json document;
  std::optional<document_facts::DocumentFacts> facts;
  std::vector<std::string> children;                              // the document's child documents
  std::vector<std::string> supersededBy;                          // the documents that supersede it
  std::function<std::string(const std::string& id)> name;         // a project's or topic's name
  std::function<std::string(const std::string& id)> title;        // a document's title
  std::function<std::string(const std::string& type)> typeLabel;  // a document type's label
  std::function<std::string(const std::string& text)> stamp;      // a stored time, shown
  std::function<std::string(const std::string& day)> day;         // a "YYYY-MM-DD" day, shown
  std::function<void(const std::string& id)> openDocument;        // opens a document
};

// The sections in their order, each with its shown rows.
std::vector<DetailsSection> detailsSections(const DetailsInputs& inputs);

// The names of the ids joined by ", ", or "Keine" for none.
std::string namesText(const std::vector<std::string>& ids,
                      const std::function<std::string(const std::string&)>& name);
// The titles of the first three ids joined by ", "; with four or more,
// "{0} und {1} weitere" with those three and the number of the others.
std::string titlesText(const std::vector<std::string>& ids,
                       const std::function<std::string(const std::string&)>& title);
// The texts of a member that should be a list of texts; others are skipped.
std::vector<std::string> textList(const vardle::Json& data, std::string_view key);

struct OutlineRow {
  std::string headingId;
  int level = 1;  // 1..6
  std::string text;
  std::int64_t openTasks = 0;
};

// The headings of the document in reading order: their clamped level, their
// trimmed plain text ("(ohne Text)" when empty) and their open tasks from
// `facts` (0 without facts).
std::vector<OutlineRow> outlineRows(const vardle::editor::EditorDocument& document,
                                    const document_facts::DocumentFacts* facts);
// The row's left indent: 16 + 14 × (level − 1) pixels.
int outlineIndent(int level);

// The one cached entry of document facts.
class DocumentFactsCache {
 public:
  // The facts for the key, computed by `compute` unless the entry holds it.
  const document_facts::DocumentFacts& factsFor(
      const std::shared_ptr<const void>& editor, const std::shared_ptr<const void>& transaction,
      const std::string& day, const std::function<document_facts::DocumentFacts()>& compute);
  // How often `compute` ran.
  std::size_t computations() const { return computations_; }

 private:
  struct Entry {
    std::weak_ptr<const void> editor;
    std::weak_ptr<const void> transaction;
    bool withTransaction = false;
    std::string day;
    document_facts::DocumentFacts facts;
  };
  static bool sameOwner(const std::weak_ptr<const void>& held, const std::shared_ptr<const void>& current);

  std::optional<Entry> entry_;
  std::size_t computations_ = 0;
};

}  // namespace qavro::workflow
