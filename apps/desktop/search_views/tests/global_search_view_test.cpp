/*
 * Runs the global search view inside a real window and checks its body states, result rows,
 * preview, keys and layout. The fixture plays the owner: it keeps the inputs, and selectHit writes
 * the new index into them and presents the view again before it returns. Queries and opened hits
 * are only recorded, so a test can compare what the view asked for. Most tests fill the view with
 * showHits, bring the body to an exact size with bodySize and then read widgets by key. Timed
 * parts need advance or settle before they are checked.
 */
#include "desktop_search_views/global_search_view.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "desktop_ui/excerpt_text.h"
#include "desktop_ui/show_after.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::search_views {
namespace {

using search::GlobalBodyState;
using search::GlobalResultsLayout;
using search::GlobalSearchResults;

// The two private-use characters enclose the matching word of the excerpt. The number runs through
// the ids, so viewHit(0) has the row key "global-result-doc0-b0".
SearchHit viewHit(int n, std::optional<std::string> excerpt = "ein \uE000Wort\uE001 im Text") {
  return SearchHit{.documentId = "doc" + std::to_string(n),
                   .title = "Titel " + std::to_string(n),
                   .documentType = "note",
                   .reason = "body_literal",
                   .blockId = "b" + std::to_string(n),
                   .excerpt = std::move(excerpt)};
}

// A hit's index equals its number, so after selecting index 2 the tests expect "doc2".
std::vector<SearchHit> viewHits(int count) {
  std::vector<SearchHit> hits;
  for (int i = 0; i < count; ++i)
    hits.push_back(viewHit(i));
  return hits;
}

class GlobalSearchViewTest : public ui::testing::UiTest {
 protected:
  GlobalSearchViewTest() {
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    view = makeView();
    layout->addWidget(view);
    inputs.indexOpen = true;
    showWindow();
  }

  // The callbacks use the fixture's members and not this one view, so selectHit still reaches the
  // right view after replaceView has swapped it.
  GlobalSearchView* makeView() {
    GlobalSearchSupport support;
    support.queryGlobalSearch = [this](const std::string& text) { queries.push_back(text); };
    support.selectHit = [this](int index) {
      // Moving the selection copies the results and changes nothing but the index. It happens
      // inside the key or click handler, so a test can read the new index without a flush.
      inputs.results = inputs.results.copyWith({.selectedIndex = index});
      view->present(inputs);
    };
    support.openSearchHit = [this](const SearchHit& hit) { opened.push_back(hit.documentId); };
    support.hitMeta = [](const SearchHit&) { return std::string("Notiz"); };
    support.hitTint = [](const SearchHit&) { return std::optional<QColor>(); };
    support.semanticStatusLine = [this] { return semanticLine; };
    support.globalHasFacets = [this] { return facets; };
    return new GlobalSearchView(std::move(support), &window());
  }

  // A new view in the old one's place, as the window's first showing builds it.
  void replaceView() {
    // The old view goes first. Deleting a widget also takes it out of its parent and layout, so
    // the new view stands alone and a key cannot find a widget of the old one.
    delete view;
    view = makeView();
    window().layout()->addWidget(view);
    flush();
  }

  // What the shown result rows say, top to bottom: keys, boxes, icons, texts.
  std::vector<std::string> shownRows() {
    std::vector<QWidget*> rows;
    // A row's icon key also begins with "global-result-", so the icons have to be left out by
    // their longer prefix.
    for (QWidget* row : byKey("global-search-results")->findChildren<QWidget*>())
      if (row->objectName().startsWith("global-result-") &&
          !row->objectName().startsWith("global-result-icon-"))
        rows.push_back(row);
    // findChildren returns rows in the order of the child list, which need not be their order on
    // screen once rows are reused. Sorting by y makes two views comparable.
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    std::vector<std::string> lines;
    // The position comes first, then the size: a rectangle at 12, 5 that is 22 wide and 22 high
    // becomes "12,5 22x22".
    auto box = [](const QRect& rect) {
      return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) +
             "x" + std::to_string(rect.height());
    };
    for (QWidget* row : rows) {
      lines.push_back(row->objectName().toStdString() + " " + box(row->geometry()) +
                      (row->isVisible() ? " shown " : " hidden ") + row->accessibleName().toStdString());
      // The parts keep their child order, so a reused row has to match a fresh one in that order
      // too.
      for (QWidget* part : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        std::string line = "  " + part->objectName().toStdString() + " " + box(part->geometry()) + " " +
                           part->property("iconName").toString().toStdString() + " " +
                           part->accessibleName().toStdString() + (part->isVisible() ? "" : " hidden");
        // The text is taken at the excerpt's present width, so a difference in how it is cut to
        // fit shows up as well.
        if (auto* excerpt = qobject_cast<ui::ExcerptText*>(part))
          line += " excerpt " + excerpt->shownText(excerpt->width()).toStdString();
        lines.push_back(line);
      }
    }
    return lines;
  }

  void showHits(std::vector<SearchHit> hits, int selected = 0) {
    // The query must not be blank, or the body would show the prompt. Setting it this way runs no
    // query.
    view->setQueryText("wort");
    // The results start from an empty set, so a busy flag or an error from an earlier step does
    // not carry over. The other inputs, such as indexBusy, stay as they are.
    inputs.results = GlobalSearchResults().copyWith({.hits = std::move(hits), .selectedIndex = selected});
    view->present(inputs);
    flush();
  }

  QWidget* body() { return byKey("global-search-body"); }

  // Resizes the window until the body has the given size.
  void bodySize(int width, int height) {
    // The window changes by what the body lacks: a body of 580x350 that should be 600x300 makes
    // the window 20 wider and 50 lower. A new width can change the height of the parts above the
    // body, so the step is repeated, up to four times.
    for (int i = 0; i < 4; ++i) {
      window().resize(window().width() + width - body()->width(),
                      window().height() + height - body()->height());
      flush();
      if (body()->size() == QSize(width, height)) break;
    }
    // A failure here returns from this helper only, and the calling test goes on.
    ASSERT_EQ(body()->size(), QSize(width, height));
  }

  QString message() { return byKey<QLabel>("global-search-message")->text(); }

  bool pressKey(int key, bool repeat = false, QEvent::Type type = QEvent::KeyPress) {
    // The event goes straight to the view's key handler. The result tells whether the view used
    // the key or leaves it to the query field.
    QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
    return view->handleGlobalSearchKey(event);
  }

  QWidget* preview() {
    const QList<QScrollArea*> areas = window().findChildren<QScrollArea*>();
    // Other widgets share the "global-preview-" prefix, but only scroll areas are searched. Null
    // means that no preview is visible, as in the list-only layout.
    for (QScrollArea* area : areas)
      if (area->objectName().startsWith("global-preview-") && area->isVisible()) return area;
    return nullptr;
  }

  GlobalSearchView* view = nullptr;
  GlobalSearchInputs inputs;
  std::vector<std::string> queries;
  std::vector<std::string> opened;
  std::optional<std::string> semanticLine;
  bool facets = false;
};

TEST_F(GlobalSearchViewTest, TheBodyShowsTheFirstStateThatApplies) {
  struct Case {
    const char* name;
    GlobalSearchInputs in;
    QString query;
    GlobalBodyState state;
    QString message;
  };
  // Builds results from an empty set with just the named fields changed, so a case shows what
  // makes it differ.
  const auto results = [](GlobalSearchResults::Change change) {
    return GlobalSearchResults().copyWith(change);
  };
  // A search that found nothing, then a new one under way: the busy copy keeps settledEmpty.
  const GlobalSearchResults busyAfterEmpty = results({}).copyWith({.busy = true});
  // The cases fix which state wins. A busy index shows as building unless it is swapping, and an
  // index error still wins during a swap. Busy results give the spinner at first, but not after a
  // search that settled empty. A query of three spaces counts as blank.
  const std::vector<Case> cases{
      {"building", {.indexBusy = true}, "", GlobalBodyState::buildingIndex, "Lokalen Suchindex aufbauen…"},
      {"swap goes on",
       {.indexBusy = true, .swapping = true},
       "",
       GlobalBodyState::prompt,
       "Ein Wort oder einen Namen eingeben"},
      {"swap with an index error",
       {.indexBusy = true, .indexError = "Index kaputt", .swapping = true},
       "x",
       GlobalBodyState::indexError,
       "Index kaputt"},
      {"index error", {.indexError = "Index kaputt"}, "x", GlobalBodyState::indexError, "Index kaputt"},
      {"search error",
       {.indexOpen = true, .results = results({.error = "Suche kaputt"})},
       "x",
       GlobalBodyState::searchError,
       "Suche kaputt"},
      {"first search",
       {.indexOpen = true, .results = results({.busy = true})},
       "x",
       GlobalBodyState::spinner,
       ""},
      {"busy after an empty one",
       {.indexOpen = true, .results = busyAfterEmpty},
       "x",
       GlobalBodyState::noHits,
       "Keine wörtlichen Treffer"},
      {"syntax error",
       {.indexOpen = true, .results = results({.syntaxError = "Klammer fehlt"})},
       "x",
       GlobalBodyState::syntaxError,
       ""},
      {"blank query",
       {.indexOpen = true},
       "   ",
       GlobalBodyState::prompt,
       "Ein Wort oder einen Namen eingeben"},
      {"nothing found", {.indexOpen = true}, "x", GlobalBodyState::noHits, "Keine wörtlichen Treffer"},
      {"hits",
       {.indexOpen = true, .results = results({.hits = viewHits(2)})},
       "x",
       GlobalBodyState::results,
       ""},
  };
  for (const Case& c : cases) {
    // One view runs through the cases in turn, so a state also has to replace whatever the case
    // before it left on screen.
    view->setQueryText(c.query);
    view->present(c.in);
    flush();
    EXPECT_EQ(view->bodyState(), c.state) << c.name;
    // An empty message means that the state has no text to compare, not that the text must be
    // empty.
    if (!c.message.isEmpty()) {
      EXPECT_EQ(message(), c.message) << c.name;
      EXPECT_TRUE(byKey("global-search-message")->isVisible()) << c.name;
    }
  }
  // The syntax error stands under the field.
  view->setQueryText("x");
  view->present({.indexOpen = true, .results = results({.syntaxError = "Klammer fehlt"})});
  flush();
  EXPECT_FALSE(byKey("global-search-message")->isVisible());
}

TEST_F(GlobalSearchViewTest, AnEmptyQueryWithAFacetShowsItsHitsOrNone) {
  // The same empty query without a facet gives the prompt. With one, the facet alone is a search,
  // and here it has no hits. The state can be read right after present.
  facets = true;
  view->setQueryText("");
  view->present(inputs);
  EXPECT_EQ(view->bodyState(), GlobalBodyState::noHits);
}

TEST_F(GlobalSearchViewTest, TheSpinnerAndTheBusySlot) {
  view->setQueryText("x");
  view->present({.indexOpen = true, .results = GlobalSearchResults().copyWith({.busy = true})});
  flush();
  auto* spinner = byKey<ui::ShowAfter>("global-search-spinner");
  ASSERT_NE(spinner, nullptr);
  // The spinner widget exists at once, but its child waits, so a quick search does not flash it.
  EXPECT_FALSE(spinner->childShown());
  advance(std::chrono::milliseconds(320));
  EXPECT_TRUE(spinner->childShown());
  EXPECT_TRUE(byKey("global-search-busy")->isVisible());
  // Over old hits the thin bar shows and the hits stay.
  showHits(viewHits(3));
  inputs.results = inputs.results.copyWith({.busy = true});
  view->present(inputs);
  flush();
  EXPECT_EQ(view->bodyState(), GlobalBodyState::results);
  // No time has been advanced since the results became busy, unlike the check after 320 ms above.
  EXPECT_FALSE(byKey("global-search-busy")->isVisible());
  EXPECT_TRUE(byKey("global-result-doc0-b0")->isVisible());
}

TEST_F(GlobalSearchViewTest, TheIncompleteLineWaitsAndTheSemanticLineShows) {
  semanticLine = "Ähnliche Inhalte: 20 % der Dokumente indexiert";
  inputs.indexBusy = true;
  inputs.results = GlobalSearchResults().copyWith({.staleDocumentCount = 7});
  view->present(inputs);
  flush();
  EXPECT_TRUE(byKey("global-search-semantic-status")->isVisible());
  auto* line = byKey<ui::ShowAfter>("global-search-incomplete");
  ASSERT_NE(line, nullptr);
  // The two steps bracket the delay: nothing shows after 1400 ms, and the line is there after 1600
  // ms in total.
  advance(std::chrono::milliseconds(1400));
  EXPECT_FALSE(line->childShown());
  advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(line->childShown());
  inputs.indexBusy = false;
  view->present(inputs);
  flush();
  // The line's widget is gone, not just hidden, although seven documents are still stale: that
  // count does not keep it without a busy index.
  EXPECT_TRUE(window().findChildren<ui::ShowAfter*>("global-search-incomplete").isEmpty());
}

TEST_F(GlobalSearchViewTest, TheThreeLayoutsOfTheResults) {
  showHits(viewHits(4));
  // The three sizes lie on different sides of the layout limits. A body of 600 is too narrow for
  // the preview beside the list, and at that width a height of 300 leaves no room for it on top
  // while 400 does.
  bodySize(700, 500);
  EXPECT_EQ(view->resultsLayout(), GlobalResultsLayout::previewBeside);
  ASSERT_NE(preview(), nullptr);
  EXPECT_GT(preview()->mapTo(body(), QPoint()).x(),
            byKey("global-search-results")->mapTo(body(), QPoint()).x());
  bodySize(600, 300);
  EXPECT_EQ(view->resultsLayout(), GlobalResultsLayout::listOnly);
  EXPECT_EQ(preview(), nullptr);
  bodySize(600, 400);
  EXPECT_EQ(view->resultsLayout(), GlobalResultsLayout::previewOnTop);
  // The preview has to come back after the list-only layout took it away.
  ASSERT_NE(preview(), nullptr);
  EXPECT_EQ(preview()->height(), 160);
  EXPECT_LT(preview()->mapTo(body(), QPoint()).y(),
            byKey("global-search-results")->mapTo(body(), QPoint()).y());
}

TEST_F(GlobalSearchViewTest, RowsKeepTheirHeightAtEveryTextScale) {
  // The two heights fit 20 px that do not scale plus 73.75 px that do: 20 + 73.75 is 93.75, and 20
  // + 1.5 * 73.75 is 130.625.
  EXPECT_DOUBLE_EQ(view->rowHeight(), 93.75);
  window().setProperty(ui::kTextScaleProperty, 1.5);
  EXPECT_DOUBLE_EQ(view->rowHeight(), 130.625);
  // 50 hits, long titles and odd markers keep the pitch.
  std::vector<SearchHit> hits = viewHits(50);
  // These hits try to break the row height: a title far too long for its line, a marker that is
  // never closed, markers that were never opened, an empty match, and a hit with neither excerpt
  // nor block.
  hits[1].title = std::string(10000, 'x');
  hits[2].excerpt = "\uE000offen ohne Ende";
  hits[3].excerpt = "Ende ohne Anfang\uE001\uE001";
  hits[4].excerpt = "\uE000\uE001";
  hits[5].excerpt.reset();
  hits[5].blockId.reset();
  showHits(hits);
  bodySize(600, 300);
  const auto rowOf = [&](int i) {
    return window().findChild<QWidget*>(
        QString::fromStdString("global-result-" + search::hitKeySuffix(hits[static_cast<std::size_t>(i)])));
  };
  const auto expectPitch = [&](std::initializer_list<int> rows) {
    for (int i : rows) {
      QWidget* row = rowOf(i);
      ASSERT_NE(row, nullptr) << i;
      // The pitch is the row height plus 1 px, here 131.625. A row's place is rounded from the
      // whole product, so rounding errors do not add up: row 2 is at 263 and row 49 at 6450, where
      // steps of 132 would put it at 6468.
      EXPECT_EQ(row->y(), static_cast<int>(std::lround(i * (130.625 + 1)))) << i;
      // The height may be off by a pixel because rows sit on whole pixels and the exact height is
      // a fraction.
      EXPECT_NEAR(row->height(), 130.625, 1.0) << i;
    }
  };
  expectPitch({0, 1, 2});
  // Rows far below the visible band are not built yet.
  EXPECT_EQ(rowOf(49), nullptr);
  auto* list = byKey<QScrollArea>("global-search-results");
  // Fifty pitches are 6581.25 px, rounded to 6581. The last row has no gap below it, which takes
  // off 1 px, and the viewport's height is the part that needs no scrolling.
  EXPECT_EQ(list->verticalScrollBar()->maximum(),
            static_cast<int>(std::lround(50 * 131.625)) - 1 - list->viewport()->height());
  // Scrolling to the end and flushing builds the last rows, which must keep the same pitch.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  flush();
  expectPitch({47, 48, 49});
  // An invalid QVariant removes the dynamic property from the window.
  window().setProperty(ui::kTextScaleProperty, QVariant());
}

TEST_F(GlobalSearchViewTest, ArrowKeysAreClampedHandledAndRepeated) {
  showHits(viewHits(3));
  bodySize(600, 400);
  // The counters are read after the resize, so builds caused by laying out the window are not
  // counted against the keys.
  const int lists = view->listBuilds();
  const int views = view->viewBuilds();
  EXPECT_TRUE(pressKey(Qt::Key_Up));  // the first row: handled, nothing moves
  EXPECT_EQ(inputs.results.selectedIndex(), 0);
  EXPECT_EQ(view->viewBuilds(), views);
  EXPECT_TRUE(pressKey(Qt::Key_Down));
  EXPECT_EQ(inputs.results.selectedIndex(), 1);
  // One rebuild of the view, none of the list.
  EXPECT_EQ(view->viewBuilds(), views + 1);
  EXPECT_EQ(view->listBuilds(), lists);
  EXPECT_TRUE(pressKey(Qt::Key_Down, true));  // a repeat moves once more
  EXPECT_EQ(inputs.results.selectedIndex(), 2);
  EXPECT_TRUE(pressKey(Qt::Key_Down, true));  // the last row
  EXPECT_EQ(inputs.results.selectedIndex(), 2);
  // Only a press moves the selection. The release of the same key, the left arrow and a letter are
  // refused, so they stay with the query field.
  EXPECT_FALSE(pressKey(Qt::Key_Down, false, QEvent::KeyRelease));
  EXPECT_FALSE(pressKey(Qt::Key_Left));
  EXPECT_FALSE(pressKey(Qt::Key_A, true));
  flush();
  ASSERT_NE(preview(), nullptr);
  EXPECT_EQ(preview()->objectName(), "global-preview-doc2-b2");
  // The selected row goes to the top edge as far as the list scrolls.
  settle();
  // Row 2 begins at 2 * 94.75 = 189.5, which lround takes to 190. A list of three rows may not
  // scroll that far, so the smaller value counts.
  auto* list = byKey<QScrollArea>("global-search-results");
  EXPECT_EQ(list->verticalScrollBar()->value(),
            std::min(list->verticalScrollBar()->maximum(), static_cast<int>(std::lround(2 * 94.75))));
  // Without hits the arrows stay with the field.
  showHits({});
  EXPECT_FALSE(pressKey(Qt::Key_Down));
}

TEST_F(GlobalSearchViewTest, ArrowsScrollAtOnceUnderReducedMotion) {
  useAppearance({.reducedMotion = true});
  // Twenty rows are far taller than the body of 300 px, so the end of the list does not limit the
  // scroll position.
  showHits(viewHits(20));
  bodySize(600, 300);
  EXPECT_TRUE(pressKey(Qt::Key_Down));
  EXPECT_TRUE(pressKey(Qt::Key_Down));
  // There is no settle before this check: the list has to stand at 190 as soon as the second key
  // is handled.
  EXPECT_EQ(byKey<QScrollArea>("global-search-results")->verticalScrollBar()->value(),
            static_cast<int>(std::lround(2 * 94.75)));
}

TEST_F(GlobalSearchViewTest, EnterOpensTheSelectedHitNeverOnePastTheEnd) {
  showHits(viewHits(5), 3);
  QLineEdit* editor = byKey<QLineEdit>("global-search-query-editor");
  // The key goes to the query editor, so this also covers the way from the field to the view.
  key(editor, Qt::Key_Return);
  ASSERT_EQ(opened, std::vector<std::string>{"doc3"});
  // A shorter result under a selection that was not moved back.
  showHits(viewHits(2), 4);
  ASSERT_NE(preview(), nullptr);
  EXPECT_EQ(preview()->objectName(), "global-preview-doc1-b1");
  key(editor, Qt::Key_Return);
  EXPECT_EQ(opened.back(), "doc1");
  // While a search runs Enter opens nothing.
  inputs.results = inputs.results.copyWith({.busy = true});
  view->present(inputs);
  key(editor, Qt::Key_Return);
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(GlobalSearchViewTest, AClickSelectsTheRowAndOpensIt) {
  showHits(viewHits(3));
  // One click does both steps, first through selectHit and then through openSearchHit, and opens
  // the hit once.
  click(byKey("global-result-doc2-b2"));
  EXPECT_EQ(inputs.results.selectedIndex(), 2);
  EXPECT_EQ(opened, std::vector<std::string>{"doc2"});
  click(byKey<QWidget>("global-preview-open"));
  EXPECT_EQ(opened.back(), "doc2");
}

TEST_F(GlobalSearchViewTest, RebuildsRunNoQueryOnlyEditsDo) {
  showHits(viewHits(3));
  inputs.indexBusy = true;
  view->present(inputs);
  inputs.swapping = true;
  inputs.indexOpen = false;
  view->present(inputs);
  inputs.results = inputs.results.copyWith({.staleDocumentCount = 3});
  view->present(inputs);
  // Setting the text and presenting changed inputs, even while the index closes and swaps, must
  // not start a search.
  EXPECT_TRUE(queries.empty());
  QLineEdit* editor = byKey<QLineEdit>("global-search-query-editor");
  editor->setFocus();
  // The typed letter lands behind the preset "wort", and the callback gets the whole text of the
  // field, not just the new letter.
  QTest::keyClicks(editor, "s");
  EXPECT_EQ(queries, std::vector<std::string>{"worts"});
}

TEST_F(GlobalSearchViewTest, ThePreviewOfAHitWithoutExcerptAndAnUnknownReason) {
  SearchHit hit = viewHit(0, std::nullopt);
  // A reason the view does not know falls back to the label of a literal hit, as the heading below
  // shows.
  hit.reason = "something_new";
  showHits({hit});
  bodySize(700, 400);
  auto* heading = preview()->findChild<QWidget*>("global-preview-heading");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->accessibleName(), "VORSCHAU · WÖRTLICHER TREFFER");
  EXPECT_NE(preview()->findChild<QWidget*>("global-preview-none"), nullptr);
}

// The preview follows the selection through hits with and without an
// excerpt: one preview, named after the hit it shows, with that hit's title,
// its excerpt or the note that the match is in the title, never both, and
// drawn as a preview built for that hit alone draws it.
TEST_F(GlobalSearchViewTest, ThePreviewFollowsTheSelectionInPlace) {
  // The middle hit has no excerpt, so moving between neighbours always makes the preview switch
  // between an excerpt and the note.
  SearchHit other = viewHit(2, "ganz \uE000anderer\uE001 Auszug");
  other.title = "Dritter Titel";
  const std::vector<SearchHit> hits{viewHit(0), viewHit(1, std::nullopt), other};
  showHits(hits);
  bodySize(700, 400);
  // The pointer is kept to prove that the preview is updated in place: a rebuilt one would be
  // another widget with the right name.
  QWidget* first = preview();
  for (const int selected : {1, 2, 1, 0, 2}) {
    SCOPED_TRACE(selected);
    // The arrows move one row at a time, so going from 0 to 2 passes hit 1 without a flush in
    // between.
    while (inputs.results.selectedIndex() != selected)
      ASSERT_TRUE(pressKey(selected > inputs.results.selectedIndex() ? Qt::Key_Down : Qt::Key_Up));
    flush();
    const SearchHit& hit = hits[static_cast<std::size_t>(selected)];
    ASSERT_EQ(preview(), first) << "the one preview";
    EXPECT_EQ(preview()->objectName(), QString::fromStdString("global-preview-" + search::hitKeySuffix(hit)));
    EXPECT_EQ(preview()->findChild<QWidget*>("global-preview-title")->accessibleName(),
              QString::fromStdString(hit.title));
    const auto excerpts = preview()->findChildren<ui::ExcerptText*>();
    const bool none = preview()->findChild<QWidget*>("global-preview-none") != nullptr;
    EXPECT_EQ(excerpts.size(), hit.excerpt ? 1 : 0);
    EXPECT_EQ(none, !hit.excerpt);
    if (hit.excerpt) {
      // The comparison widget gets the same parent, so it inherits the same surroundings. The list
      // of excerpts was taken before, so this one is not counted, and it is destroyed at the end
      // of the block.
      ui::ExcerptText alone(QString::fromStdString(*hit.excerpt), 9, 13, excerpts.front()->parentWidget());
      EXPECT_EQ(excerpts.front()->shownText(excerpts.front()->width()),
                alone.shownText(excerpts.front()->width()));
    }
  }
}

TEST_F(GlobalSearchViewTest, TheHeaderTakesAtMostSixtyPercentOfTheWindow) {
  semanticLine = "Ähnliche Inhalte: Modell nicht installiert – nur wörtliche Suche";
  inputs.viewConditions = 2;
  inputs.indexBusy = true;
  inputs.results = GlobalSearchResults().copyWith({.staleDocumentCount = 4});
  view->present(inputs);
  // Sixty percent of 200 px is 120. At 700 px the limit is 420, and the header then grows beyond
  // 120, which shows that the small window had really cut it.
  window().resize(800, 200);
  flush();
  view->present(inputs);
  EXPECT_LE(byKey("global-search-header")->height(), 120);
  window().resize(800, 700);
  flush();
  view->present(inputs);
  EXPECT_GT(byKey("global-search-header")->height(), 120);
}

TEST_F(GlobalSearchViewTest, RowsCarryTheirKeysAndIconsByKind) {
  // The term keeps its blockId, so the book icon proves that the type is tested before the block.
  // The document has no block, and its keys end in "-doc".
  SearchHit term = viewHit(1);
  term.documentType = "term";
  SearchHit document = viewHit(2, std::nullopt);
  document.blockId.reset();
  showHits({viewHit(0), term, document});
  for (const char* key :
       {"global-result-doc0-b0", "global-result-icon-doc0-b0", "global-result-doc1-b1",
        "global-result-icon-doc1-b1", "global-result-doc2-doc", "global-result-icon-doc2-doc"})
    EXPECT_NE(byKey(key), nullptr) << key;
  EXPECT_EQ(byKey("global-result-icon-doc0-b0")->property("iconName").toString(), "notes");
  EXPECT_EQ(byKey("global-result-icon-doc1-b1")->property("iconName").toString(), "menu_book");
  EXPECT_EQ(byKey("global-result-icon-doc2-doc")->property("iconName").toString(), "description");
  // The meta line ends in the reason's label.
  bool found = false;
  for (QWidget* child : byKey("global-result-doc0-b0")->findChildren<QWidget*>())
    found = found || child->accessibleName() == "Notiz · Wörtlich im Inhalt";
  EXPECT_TRUE(found);
}

// A row's parts in its box (margins 12 and 5 px, 10 px beside the column):
// the icon at the top left, the arrow centred at the right, the title's one
// line, the meta line's lines under it, the excerpt below in the rest.
TEST_F(GlobalSearchViewTest, ARowPlacesItsPartsInItsBox) {
  showHits({viewHit(0), viewHit(1, std::nullopt)});
  for (const char* key : {"global-result-doc0-b0", "global-result-doc1-b1"}) {
    SCOPED_TRACE(key);
    QWidget* row = byKey(key);
    ASSERT_NE(row, nullptr);
    QWidget* icon = nullptr;
    QWidget* arrow = nullptr;
    QWidget* title = nullptr;
    QWidget* meta = nullptr;
    QWidget* excerpt = nullptr;
    // Apart from the icon the parts are told apart by icon name, spoken text or class, and only
    // direct children are looked at, since their geometry is relative to the row.
    for (QWidget* part : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (part->objectName().startsWith("global-result-icon-")) icon = part;
      if (part->property("iconName").toString() == "north_east") arrow = part;
      if (part->accessibleName().startsWith("Titel ")) title = part;
      if (part->accessibleName() == "Notiz · Wörtlich im Inhalt") meta = part;
      if (qobject_cast<ui::ExcerptText*>(part)) excerpt = part;
    }
    ASSERT_TRUE(icon && arrow && title && meta);
    EXPECT_EQ(icon->geometry(), QRect(12, 5, 22, 22));
    // QRect's right edge is the last pixel inside, so a margin of 12 px gives the row's width less
    // 13: 587 in a row of 600.
    EXPECT_EQ(arrow->geometry().right(), row->width() - 13);
    EXPECT_EQ(arrow->geometry().top(), 5 + (row->height() - 10 - arrow->height()) / 2);
    // The text column begins at 44: the margin of 12, the icon of 22 and the gap of 10. It ends 10
    // px before the arrow.
    const int left = 12 + 22 + 10;
    const int width = arrow->geometry().left() - 10 - left;
    // Line heights round up to whole pixels: 13 * 1.25 = 16.25 gives 17, and 11 * 1.25 = 13.75
    // gives 14. So the meta line begins at 5 + 17 = 22 and the excerpt at 22 + 14 = 36.
    EXPECT_EQ(title->geometry(), QRect(left, 5, width, 17)) << "one line of 13 px at 1.25";
    EXPECT_EQ(meta->geometry(), QRect(left, 22, width, 14)) << "one line of 11 px at 1.25";
    if (excerpt) {
      EXPECT_EQ(excerpt->geometry(), QRect(left, 36, width, row->height() - 5 - 36));
    }
    // A hit without an excerpt has no excerpt widget at all, rather than an empty one.
    EXPECT_EQ(excerpt != nullptr, std::string(key) == "global-result-doc0-b0");
  }
}

// Hits of several kinds: a term, a document without excerpt, passages with
// excerpts and other reasons.
std::vector<SearchHit> mixedHits(int first, int count) {
  std::vector<SearchHit> hits;
  // The kinds repeat at different steps, so they meet in changing mixtures: hit 2 is a term with
  // an excerpt, and hit 13 has no excerpt, no block and a title reason. A number always gives the
  // same hit, so two calls can share documents.
  for (int n = first; n < first + count; ++n) {
    SearchHit hit =
        viewHit(n, n % 3 == 1 ? std::nullopt
                              : std::optional<std::string>("Absatz \uE000" + std::to_string(n) + "\uE001"));
    if (n % 4 == 2) hit.documentType = "term";
    if (n % 5 == 3) hit.blockId.reset();
    if (n % 2) hit.reason = "title_literal";
    hits.push_back(hit);
  }
  return hits;
}

// A new result set in a view that showed another one shows exactly the rows
// a view built for it alone shows.
TEST_F(GlobalSearchViewTest, ANewResultSetShowsTheRowsOfAFreshView) {
  struct Case {
    const char* name;
    std::vector<SearchHit> before;
    std::vector<SearchHit> after;
  };
  const std::vector<Case> cases = {
      {"more rows than before", mixedHits(0, 3), mixedHits(20, 14)},
      {"fewer rows than before", mixedHits(0, 14), mixedHits(30, 2)},
      {"the same documents in another order", mixedHits(0, 9),
       [] {
         std::vector<SearchHit> hits = mixedHits(0, 9);
         std::reverse(hits.begin(), hits.end());
         return hits;
       }()},
      {"excerpts where there were none", mixedHits(1, 1), mixedHits(40, 12)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new view per case keeps the rows of the case before out of the comparison.
    replaceView();
    showHits(test.before);
    // The second set goes into a view that already has rows, and then alone into a new view of the
    // same window, so the boxes can be compared pixel by pixel.
    showHits(test.after);
    const std::vector<std::string> reused = shownRows();
    replaceView();
    showHits(test.after);
    const std::vector<std::string> fresh = shownRows();
    // Two empty lists would be equal too, so the fresh view must have rows for the comparison to
    // mean something.
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(reused, fresh);
  }
}

}  // namespace
}  // namespace qavro::search_views
