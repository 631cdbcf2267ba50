#pragma once

// The terms section's screen ("term-view"): on the left a column 274 px
// wide ("term-list-panel": the title "Begriffe", the number of terms,
// "Begriff hinzufügen" ("action-new-term"), the entry "Vorschläge"
// ("term-suggestions-entry") and the term tiles ("term-<id>", built only
// while visible, their name and alias line read once per graph); on the
// right the shown term ("term-detail"): "Wissensnotiz" ("term-note"),
// "Verlauf" ("term-history"), "Bearbeiten" ("term-edit"), the name
// ("term-detail-name"), the description, the aliases with their match
// policy and "Alias einstellen" / "Alias und Expansion bearbeiten"
// ("term-expansion-<alias id>"), and the recognised mentions
// ("term-mention-<block>-<start>-<alias text>", an OccurrenceList with the
// labels "Wird aktualisiert", "Ignoriert", "Mehrdeutig", the ignore switch
// "term-mention-ignore" and the link "term-mention-link"), or the suggestions
// pane ("term-suggestions": "term-suggestion-<key>" with
// "term-suggestion-adopt-<key>" and "term-suggestion-dismiss-<key>", the
// dismissed keys "term-suggestion-dismissed-<key>" behind
// "term-suggestions-dismissed-toggle").
//
// The shown term is the navigation's `termId` when it is a term of the
// open vault, else the first term. A mention is current when its document
// has one head and that is the revision it was indexed from; only current
// mentions open and offer their actions. Lists read from the index count
// only when they were read from the index open now.
//
// The view writes nothing: every change goes through `TermViewActions`.
// Hooks left empty disable their controls. A result arriving after the view
// is gone is dropped.
//
// Threads: user-interface thread only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_people/term_suggestions.h"
#include "desktop_state/container.h"
#include "vardle_index/index_reads.h"
#include "vardle_index/term_suggestions.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vardle {
class VaultGraph;
}

namespace qavro::document_list {
class LazyRowList;
}

namespace qavro::people {

using vardle::search_index::TermMentionHit;
using vardle::search_index::TermSuggestion;
using vardle::search_index::TermSuggestionSample;

struct TermViewActions {
  // The entity dialog; the saved entity's id, none when cancelled or refused.
  std::function<device::AsyncResult<std::optional<std::string>>(
      const std::string& kind, std::optional<std::string> entityId, std::optional<std::string> initialName,
      std::vector<std::string> initialAliases)>
      editCollectionEntity;
  std::function<void(const std::string& entityId)> openEntityNote;
  std::function<void(const std::string& objectId)> showDocumentHistory;
  std::function<void(const TermMentionHit& mention, const std::string& termId, bool confirm)> openTermMention;
  // Whether `openTermMention` with `confirm` links the passage; the link
  // action is disabled otherwise.
  bool linksTermMentions = false;
  std::function<void(const TermMentionHit& mention, const std::string& termId, bool ignore)>
      changeTermMentionIgnore;
  std::function<void(const std::string& termId, const std::string& aliasId)> editAliasExpansion;
  std::function<device::AsyncResult<std::optional<std::string>>(const TermSuggestion& suggestion)>
      adoptTermSuggestion;
  std::function<void(const std::string& key, bool dismissed)> changeTermSuggestionDismissed;
  std::function<void(const TermSuggestionSample& sample)> openTermSuggestionSample;
};

// The home screen's state as the view sees it, read at every rebuild.
struct TermViewFlags {
  bool operationBusy = false;  // the busy indicator shows
  bool readOnly = false;       // an operation runs or the vault is read-only
  bool indexBusy = false;      // an index build runs
  std::optional<std::string> indexError;
  term_suggestions::DismissedKeys dismissedSuggestions;
  friend bool operator==(const TermViewFlags&, const TermViewFlags&) = default;
};

// One term's tile: its name and its aliases joined with " · ".
struct TermRow {
  std::string name;
  std::string aliasLine;
  friend bool operator==(const TermRow&, const TermRow&) = default;
};

// The tiles' texts, read once per graph.
class TermRowCache {
 public:
  const TermRow& row(const std::shared_ptr<const vardle::VaultGraph>& graph, const std::string& termId);
  std::size_t computed() const { return computed_; }

 private:
  std::shared_ptr<const vardle::VaultGraph> graph_;
  std::unordered_map<std::string, TermRow> rows_;
  std::size_t computed_ = 0;
};

// The mention labels, in order (translated).
std::vector<std::string> termMentionLabels(const TermMentionHit& mention, bool current);
// The reason line of a suggestion (translated).
std::string termSuggestionReason(const TermSuggestion& suggestion);

class TermView final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kListWidth = 274;
  static constexpr int kDetailMaxWidth = 720;
  static constexpr int kDetailPadding = 32;

  // `container` outlives the view.
  TermView(state::Container& container, TermViewActions actions, std::function<TermViewFlags()> flags,
           QWidget* parent = nullptr);
  ~TermView() override;

  void rebuild();
  void scheduleRebuild();

  const std::optional<std::string>& shownTerm() const { return shown_; }
  bool showingSuggestions() const { return showSuggestions_; }
  document_list::LazyRowList* list() const { return list_; }
  const TermRowCache& rowCache() const { return rows_; }

 private:
  struct Build;

  void watchHolders();
  void watchIndexLists(const std::optional<std::string>& termId, const std::string& dismissedText);
  void buildList(const Build& build);
  void buildDetail(const Build& build);
  QWidget* termColumn(const Build& build, const std::string& termId);
  QWidget* mentionArea(const Build& build, const std::string& termId, QWidget* parent);
  QWidget* suggestionsPane(const Build& build);
  QWidget* suggestionTile(const Build& build, const TermSuggestion& suggestion, QWidget* parent);
  void editTerm(std::optional<std::string> termId);
  void adopt(const TermSuggestion& suggestion);
  void showTerm(const std::string& termId);
  void afterSaved(const device::AsyncResult<std::optional<std::string>>& saved);

  state::Container& container_;
  TermViewActions actions_;
  std::function<TermViewFlags()> flags_;

  std::vector<state::Subscription> holders_;
  std::vector<state::Subscription> lists_;
  std::optional<std::string> listsTerm_;
  std::optional<std::string> listsDismissed_;
  bool pending_ = false;

  bool showSuggestions_ = false;
  bool showDismissed_ = false;
  std::optional<std::vector<TermSuggestion>> lastSuggestions_;
  std::optional<std::vector<TermMentionHit>> lastMentions_;
  std::optional<std::string> lastMentionsTerm_;
  TermRowCache rows_;
  std::optional<std::string> shown_;

  QLabel* count_ = nullptr;
  QWidget* addButton_ = nullptr;
  QWidget* entrySlot_ = nullptr;
  QVBoxLayout* entryColumn_ = nullptr;
  document_list::LazyRowList* list_ = nullptr;
  QScrollArea* detail_ = nullptr;
  int tileHeight_ = 46;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::people
