#pragma once

// Find and replace over one editor: the query, the matches in document order
// and the current index. Finding is the editor core's `find`; a replace is
// one edit through the controller, so it is one undo step and every view of
// the controller redraws.
//
// The matches are found again only when the query changes, when the bar
// opens and after each replacement; the counter keeps showing what was found
// while the user edits. A replace never trusts matches found before an edit:
// the session counts the engine's transactions (undo and redo included), and
// when the document changed since the matches were found it finds them
// again first (keeping the index, clamped), so it never writes into text
// that moved.
//
// The editor is attached with `attach` and must outlive the attachment
// (`detach`, or the next `attach`), unless the session is told to `forget`
// it first: the listener it leaves behind then only counts into a counter
// the session shares, so an engine that lives on stays safe. User-interface
// thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/position.h"

namespace qavro::document_area {

class FindSession {
 public:
  FindSession() = default;
  ~FindSession();
  FindSession(const FindSession&) = delete;
  FindSession& operator=(const FindSession&) = delete;

  void attach(vardle::editor::EditorController* controller);
  void detach() { attach(nullptr); }
  // Drops the editor without touching it (it may be gone already).
  void forget();
  vardle::editor::EditorController* controller() const { return controller_; }

  const std::u16string& query() const { return query_; }
  // Sets the query and finds again (the index is clamped).
  void setQuery(std::u16string query);
  // Finds the matches of the current query again; index 0 with none, else
  // clamped to the count.
  void refind();
  void clearMatches();

  const std::vector<vardle::editor::DocSelection>& matches() const { return matches_; }
  std::size_t index() const { return index_; }
  bool hasMatches() const { return !matches_.empty(); }
  // Whether the document changed since the matches were found.
  bool stale() const { return found_ != *transactions_; }

  // "" for an empty query, "{0} von {1}" with matches, else "Keine Treffer".
  std::string counterText() const;

  // Moves the index by `step` (+1 or -1), wrapping at both ends. No search.
  void step(int step);
  // Selects the current match in the editor; the block of its start, or none.
  std::optional<std::string> selectCurrent();

  // Replaces the current match by `replacement` as one edit, then finds
  // again with the index kept. False when there was nothing to replace.
  bool replaceCurrent(std::u16string_view replacement);
  // Replaces every match in one edit; the number replaced. Finds again.
  std::int64_t replaceAll(std::u16string_view replacement);

  // Collapses the editor's selection at its end in reading order; nothing
  // without a selection or when it is collapsed already.
  void collapseSelection();

  // The text selected within one block, or none (collapsed, several blocks).
  std::optional<std::u16string> selectedText() const;

 private:
  vardle::editor::EditorController* controller_ = nullptr;
  vardle::editor::EditorEngine::ListenerId listener_ = 0;
  std::u16string query_;
  std::vector<vardle::editor::DocSelection> matches_;
  std::size_t index_ = 0;
  std::shared_ptr<std::uint64_t> transactions_ = std::make_shared<std::uint64_t>(0);  // seen on the engine
  std::uint64_t found_ = 0;  // `transactions_` when the matches were found
};

}  // namespace qavro::document_area
