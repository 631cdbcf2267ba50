#pragma once

// Quick open: a panel over the home screen that finds documents, passages
// and entities in the open search index while the user types, and opens the
// chosen hit.
//
// QuickOpenPanel is the layer (element keys: the panel "quick-open-panel",
// the field "quick-query", the hit list "quick-results", the state text
// "quick-state", the icon of row n "quick-icon-n"). Every change of the text
// runs `query`: one search of the index runs at a time (at most 20 hits,
// then ranked); texts typed meanwhile collapse into one pending slot and only
// the newest runs next. Each query start and each close moves a generation
// on; an answer is shown only under the generation it started with, while the
// panel is shown and the same index is still open. A failed search shows
// "Suche fehlgeschlagen"; when the index was swapped during it the query runs
// again on the new one. A throwing hook or index never leaves the loop
// stuck: the next key starts afresh.
//
// The panel fades in while it slides down 10 px into its place, and grows to
// a taller height while open, each over the window's motion length (160 ms
// on the kit's ease-out curve; at once under reduced motion).
//
// Keys: Escape closes; Up and Down move the selection and wrap; Enter opens
// the selected hit, or, while the shown hits are older than the text, the
// first fresh hit as soon as it arrives.
//
// QuickOpenWiring registers "navigation.quickOpen" (Strg+P, the toolbar's
// "Schnellöffnen") for the home screen, opens the panel only while a vault
// is open, reads the index from search_index_state, runs the query again
// when the index lifecycle says so (`indexReplaced`), and opens document hits through
// DocumentWiring::open at the hit's block and entity hits in their section
// (search_hits.h).
//
// Threads: user-interface thread only.

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_home/command_table.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/read_models.h"
#include "vardle_index/search_hit.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;
class QVariantAnimation;

namespace qavro::home {
class HomeScreen;
}
namespace qavro::host {

class DocumentWiring;

// A text "Name: rest" whose name before a colon is the name of exactly one
// project or topic (trimmed, lower-cased): the search runs over that entity
// and everything filed below it.
struct QuickScope {
  std::string entityId;
  // The text after that colon, trimmed; empty lists the scope's 20 most
  // recently changed documents.
  std::string rest;
  vardle::search_query::SearchFilterPtr filter;
  // The scope line's path of names.
  std::string place;
};

// The documents that belong to `entityId` or to one of its descendants: its
// projects and its topics, each sorted.
vardle::search_query::SearchFilterPtr quickWithinFilter(const std::string& entityId,
                                                        const state::read_models::EntityStructure& structure);

struct QuickOpenHooks {
  // The open index, or null.
  std::function<search::SharedSearchIndex()> index;
  // What the body says while no index is open (none: nothing).
  std::function<std::optional<std::string>()> noIndexText;
  // The last ordering of the hits (unset: as the index answered).
  std::function<std::vector<vardle::search_index::SearchHit>(std::vector<vardle::search_index::SearchHit>)>
      rank;
  // Opens a hit; the panel is closed before.
  std::function<void(const vardle::search_index::SearchHit&)> openHit;
  // The scope of a text (unset or none: the whole index).
  std::function<std::optional<QuickScope>(const std::string& text)> scope;
  // The hit's meta line (unset: none).
  std::function<std::string(const vardle::search_index::SearchHit&)> meta;
  // The tint of the hit's icon: its filing place's colour (unset or none:
  // the accent colour).
  std::function<std::optional<QColor>(const vardle::search_index::SearchHit&)> tint;
  // After a close by the user (Escape, the backdrop, the close button), one
  // frame later: the focus goes back to the editor (may be unset).
  std::function<void()> restoreFocus;
  // User activity for the background index work (may be unset).
  std::function<void()> signalBusy;
  // After fresh hits of a text were shown: may later hand `apply` those hits
  // followed by similar passages, which shows them (selection kept) while
  // the panel still shows that query (may be unset).
  std::function<void(const std::string& text, const std::vector<vardle::search_index::SearchHit>& hits,
                     std::function<void(std::vector<vardle::search_index::SearchHit>)> apply)>
      similar;
  // Operation timing (unset: off): "quick_open", "quick_search" and
  // "quick_search_parts" with their code, all with outcome "ok".
  std::function<void(const std::string& operation, const std::optional<std::string>& code,
                     std::chrono::milliseconds took)>
      timing;
};

class QuickOpenPanel final : public QWidget {
 public:
  // Covers `parent` (the home screen) while shown.
  QuickOpenPanel(QuickOpenHooks hooks, QWidget* parent);
  ~QuickOpenPanel() override;

  // Shows the panel with an empty field and focuses the field.
  void openPanel();
  // Hides the panel; a result still under way is dropped. `restoreFocus`
  // hands the focus back to the editor.
  void closePanel(bool restoreFocus = true);
  bool shown() const { return visible_; }

  // Runs `text` (bound to the field). `refresh` keeps hits and selection on
  // screen until the new ones arrive.
  void query(const std::string& text, bool refresh = false);
  // Runs the shown text again (another index was published).
  void refresh();

  const std::vector<vardle::search_index::SearchHit>& hits() const { return hits_; }
  // The project or topic the shown hits are limited to.
  std::optional<std::string> scopeId() const {
    return scope_ ? std::optional(scope_->entityId) : std::nullopt;
  }
  int selected() const { return selected_; }
  // Searches handed to the index so far.
  int searchesStarted() const { return searchesStarted_; }
  // Rebuilds of the panel's body so far (one per shown change).
  int rebuilds() const { return rebuilds_; }
  bool searching() const { return searching_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void runLoop(std::string text, std::uint64_t loopGeneration);
  void logAfterFrame(const std::string& operation, std::chrono::milliseconds since);
  void searchOnce(const search::SharedSearchIndex& index, const std::string& text,
                  std::uint64_t loopGeneration);
  void answered(const search::SharedSearchIndex& index, const std::string& text, std::uint64_t loopGeneration,
                std::exception_ptr failure, std::vector<vardle::search_index::SearchHit> hits,
                const std::optional<QuickScope>& scope);
  void next();
  // Ends the loop; a failure shows while `generation` is the current one.
  void finish(bool failed, std::uint64_t generation);
  void submit();
  void move(int step);
  // The pointer rests on `row`: it becomes the selection unless the keys
  // moved it less than 400 ms ago.
  void pointAt(int row);
  void openSelected();
  void rebuild();
  void fitToParent();
  int tallestAllowed() const;
  void keepTallest();
  void showEntrance(double t);

  QuickOpenHooks hooks_;
  QWidget* panel_ = nullptr;
  QLineEdit* field_ = nullptr;
  QLabel* state_ = nullptr;
  QLabel* scopeLine_ = nullptr;
  QListWidget* list_ = nullptr;
  QVBoxLayout* outer_ = nullptr;
  // The opening's fade and slide, and the height's growth from `growthFrom_`
  // to `tallest_`: the window's motion length each, none under reduced motion.
  QVariantAnimation* entrance_ = nullptr;
  QVariantAnimation* growth_ = nullptr;
  int growthFrom_ = 0;

  bool visible_ = false;
  std::string query_;
  std::vector<vardle::search_index::SearchHit> hits_;
  int selected_ = 0;
  int tallest_ = 0;                                       // the panel's tallest height since it opened
  std::optional<std::chrono::milliseconds> lastKeyMove_;  // on the kit's clock
  bool stale_ = false;
  bool openWhenReady_ = false;
  std::optional<std::string> error_;
  std::optional<QuickScope> scope_;
  std::uint64_t generation_ = 0;
  std::chrono::milliseconds queryStarted_{0};
  bool searching_ = false;
  std::optional<std::string> pending_;
  int searchesStarted_ = 0;
  int rebuilds_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class QuickOpenWiring {
 public:
  // `screen`, `container` and `commands` outlive the wiring.
  QuickOpenWiring(home::HomeScreen& screen, state::Container& container,
                  std::shared_ptr<DocumentWiring> documents, home::CommandTable& commands,
                  std::function<std::optional<std::string>()> noIndexText,
                  std::function<std::vector<vardle::search_index::SearchHit>(
                      std::vector<vardle::search_index::SearchHit>)>
                      rank,
                  std::function<void()> signalBusy, decltype(QuickOpenHooks::similar) similar = {});
  ~QuickOpenWiring();
  QuickOpenWiring(const QuickOpenWiring&) = delete;
  QuickOpenWiring& operator=(const QuickOpenWiring&) = delete;

  // What the index lifecycle calls when another index replaced the open one
  // or a run settled: the shown text runs again.
  void indexReplaced();
  // The overlay (null once the home screen is gone).
  QuickOpenPanel* panel() const { return panel_; }

 private:
  QPointer<QuickOpenPanel> panel_;
  std::vector<home::CommandTable::Registration> registrations_;
  state::Subscription vaultWatch_;
};

}  // namespace qavro::host
