#pragma once

// GlobalSearchView: the body of the search section ("Suche"). From top to
// bottom a header (heading, subline, the query field "global-search-query"
// with the syntax error or the helper text under it, the place of the facet
// bar, the view-conditions line, the status line of similar passages
// "global-search-semantic-status" and the incomplete-index line
// "global-search-incomplete", shown 1500 ms after it first applies), a busy
// slot 4 px high (a thin progress bar while a search runs over shown hits,
// the empty marker "global-search-busy" while one runs without), and the
// body in the first state of `globalBodyState` that applies: a centred text
// ("global-search-message"), a spinner shown after 300 ms
// ("global-search-spinner"), nothing, or the results area.
//
// The results area puts the preview of the selected hit
// ("global-preview-<suffix>") beside the list from 680 px of width, leaves it
// out below 320 px of height, else sets it on top (160 px high). The list
// ("global-search-results") holds one row per hit ("global-result-<suffix>",
// its icon "global-result-icon-<suffix>"), every row `rowHeight()` high and
// row i starting at i × (height + 1) px, a 1 px divider between rows; a
// row's widgets are built once it comes within a row of view, and a new
// result set fills the rows built before (a row holding the focus is made
// anew).
//
// The view owns no search data: `present` shows the inputs it is given and
// never runs a query; only edits of the field (`queryGlobalSearch`) do. The
// list is built again only when the hits or the row height change; a new
// selection repaints the rows and shows its hit in the preview.
//
// Keys in the field: Arrow Up and Down (repeats too) move the selection
// through `selectHit`, clamped at the ends and handled there; without hits
// they stay with the field. The list then scrolls the selected row to its top
// edge (160 ms ease-out, at once under reduced motion). Enter opens the
// selected hit unless a search runs or there are none; a click on a row, or
// Enter or Space on a focused row, selects it and opens it.
//
// User text is shown as plain text. UI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_search/global_search_state.h"
#include "desktop_search/hit_presentation.h"

class QBoxLayout;
class QKeyEvent;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;

namespace qavro::ui {
class MTextField;
class ShowAfter;
}  // namespace qavro::ui

namespace qavro::search_views {

using vardle::search_index::SearchHit;

// The operations of the window the view calls. Every member must be set;
// the view checks nothing at call time.
struct GlobalSearchSupport {
  // The field's text after every edit.
  std::function<void(const std::string& text)> queryGlobalSearch;
  // Makes `index` the selected hit (the window shows the view again).
  std::function<void(int index)> selectHit;
  std::function<void(const SearchHit& hit)> openSearchHit;
  // The line under a hit's title before its reason.
  std::function<std::string(const SearchHit& hit)> hitMeta;
  // The tint of the project or topic the hit's document is filed in.
  std::function<std::optional<QColor>(const SearchHit& hit)> hitTint;
  // The status line of similar passages, none when it says nothing.
  std::function<std::optional<std::string>()> semanticStatusLine;
  // Whether a facet narrows the search.
  std::function<bool()> globalHasFacets;
};

// What the view shows at one rebuild.
struct GlobalSearchInputs {
  bool readOnly = false;
  bool indexBusy = false;
  std::optional<std::string> indexError;
  bool indexOpen = false;
  bool swapping = false;
  search::GlobalSearchResults results;
  // Conditions of an applied saved view that no facet shows.
  std::size_t viewConditions = 0;
};

class GlobalSearchView final : public QWidget {
  Q_OBJECT
 public:
  explicit GlobalSearchView(GlobalSearchSupport support, QWidget* parent = nullptr);
  ~GlobalSearchView() override;

  void present(const GlobalSearchInputs& inputs);
  // The focus into the query field.
  void focusField();
  // Puts `bar` (taken over) in the facet bar's place under the field.
  void setFacetBar(QWidget* bar);
  // The results list back to its first row, without animation.
  void jumpToTop();

  QString queryText() const;
  // Sets the field's text without running a query.
  void setQueryText(const QString& text);

  // The key handler of the field: true when the key was handled.
  bool handleGlobalSearchKey(const QKeyEvent& event);

  // The row height at the view's text scale.
  double rowHeight() const;
  search::GlobalBodyState bodyState() const { return bodyState_; }
  std::optional<search::GlobalResultsLayout> resultsLayout() const;
  // Calls of `present`, and how many of them built the result rows anew.
  int viewBuilds() const { return viewBuilds_; }
  int listBuilds() const { return listBuilds_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class ResultRows;
  class PreviewPanel;
  void buildHeader(QWidget* header);
  void showHeaderLines(const GlobalSearchInputs& inputs);
  void showBusySlot(const search::GlobalSearchResults& results);
  void showBody(const GlobalSearchInputs& inputs);
  void showResults(const search::GlobalSearchResults& results);
  void showPreview(const SearchHit& hit);
  void arrangeResults();
  void fillRows();
  void fitHeader();
  void submit();
  void activate(int index);
  void scrollToRow(int index);

  GlobalSearchSupport support_;
  search::GlobalSearchResults shown_;
  search::GlobalBodyState bodyState_ = search::GlobalBodyState::prompt;
  int viewBuilds_ = 0;
  int listBuilds_ = 0;
  double builtRowHeight_ = 0;
  std::optional<std::string> previewKey_;

  QScrollArea* header_ = nullptr;
  QWidget* headerContent_ = nullptr;
  ui::MTextField* field_ = nullptr;
  QWidget* facetHolder_ = nullptr;
  QLabel* conditions_ = nullptr;
  QWidget* semanticLine_ = nullptr;
  QLabel* semanticText_ = nullptr;
  QWidget* incompleteHolder_ = nullptr;
  QPointer<ui::ShowAfter> incomplete_;
  QLabel* incompleteText_ = nullptr;
  QStackedWidget* busySlot_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* spinnerPage_ = nullptr;
  QPointer<ui::ShowAfter> spinner_;
  QWidget* emptyPage_ = nullptr;
  QWidget* resultsPage_ = nullptr;
  QBoxLayout* resultsLayout_ = nullptr;
  QWidget* previewHolder_ = nullptr;
  PreviewPanel* preview_ = nullptr;
  QScrollArea* list_ = nullptr;
  ResultRows* rows_ = nullptr;
  QVariantAnimation* scroll_ = nullptr;
};

}  // namespace qavro::search_views
