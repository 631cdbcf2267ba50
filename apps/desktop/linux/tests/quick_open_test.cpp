/*
 * Drives the quick-open panel inside the test process, mostly over a real index of the fixture
 * vault, with the panel's other collaborators replaced by hooks that record calls or can be
 * switched by a test. Keys go into the query field, posted events are run, and then the shown
 * hits, the state line and the recorded calls are checked. Searches run either on an index that
 * answers without help or on a background index whose replies are held until the test releases
 * them, which makes late and outdated answers repeatable. Plain tests cover the scope filter and
 * the place line over a small hand-made tree. The last suite steps a test clock to watch the
 * panel's opening and growth.
 */
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "desktop_host/quick_open_wiring.h"
#include "desktop_host/search_hits.h"
#include "desktop_i18n/l10n.h"
#include "desktop_search_views/hit_icon.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui_testing/harness.h"
#include "fixture_index.h"
#include "vardle_domain/text_trim.h"
#include "vardle_index/search_query.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::host {
namespace {

using vardle::search_index::SearchHit;
namespace fixture = search::fixture;

class QuickOpenPanelTest : public fixture::FixtureIndexSuite {
 protected:
  // The hooks capture the fixture and read its members when they are called, not when they are
  // built. A test can therefore set or swap the index, the scope or the failure flag at any time
  // after construction.
  QuickOpenPanelTest() {
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
    host.resize(800, 600);
    // Heights and places are read right after each step (the motion has its own test).
    ui::setAppearance(&host, {.reducedMotion = true});
    QuickOpenHooks hooks;
    hooks.index = [this] { return index; };
    hooks.noIndexText = [] { return std::optional<std::string>("Volltextindex wird aufgebaut"); };
    // Hands the hits on in the order it gets them, so what the panel shows is the index's own
    // order. The flag turns this step into a failure that comes after a successful search.
    hooks.rank = [this](std::vector<SearchHit> hits) {
      if (rankThrows) throw std::runtime_error("ranking failed");
      return hits;
    };
    hooks.openHit = [this](const SearchHit& hit) { opened.push_back(hit); };
    // Only hits without a block get a colour, so a test can tell from the icon which kind of hit
    // the panel asked about.
    hooks.tint = [](const SearchHit& hit) {
      return hit.blockId ? std::optional<QColor>() : std::optional<QColor>(QColor("#0a7d5c"));
    };
    hooks.restoreFocus = [this] { ++focusRestored; };
    // A test without scopes leaves the member empty, and calling an empty std::function throws,
    // hence the check before the call.
    hooks.scope = [this](const std::string& text) { return scope ? scope(text) : std::nullopt; };
    // Drops the measured duration, which differs from run to run, and keeps "operation code", with
    // "-" for a missing code, such as "quick_open -".
    hooks.timing = [this](const std::string& operation, const std::optional<std::string>& code,
                          std::chrono::milliseconds) {
      timings.push_back(operation + " " + code.value_or("-"));
    };
    // Keeps the callback instead of calling it, so a test decides when the similar passages
    // arrive, even after the query has changed or the panel has closed.
    hooks.similar = [this](const std::string& text, const std::vector<SearchHit>& hits,
                           std::function<void(std::vector<SearchHit>)> apply) {
      similarAsked.push_back({text, hits, std::move(apply)});
    };
    panel = new QuickOpenPanel(std::move(hooks), &host);
    host.show();
  }
  // The host would delete its child too, but as the first declared member it goes last, after the
  // index and the recording vectors that the hooks reach. Deleting the panel here ends it while
  // they still exist, and Qt then takes it off the host's child list.
  ~QuickOpenPanelTest() override { delete panel; }

  QLineEdit* field() const { return panel->findChild<QLineEdit*>("quick-query"); }
  QString stateText() const {
    auto* label = panel->findChild<QLabel*>("quick-state");
    return label && label->isVisible() ? label->text() : QString();
  }
  // Handling one event can post another, so several rounds run. The count is fixed and nothing
  // here waits for another thread: a background answer needs waitForArrived first.
  void settle() {
    for (int i = 0; i < 5; ++i)
      QApplication::processEvents();
  }
  // Adds to what the field already holds, one key event per character. A test that wants a new
  // query clears the field first.
  void type(const QString& text) {
    QTest::keyClicks(field(), text);
    settle();
  }
  void press(Qt::Key key) {
    QTest::keyClick(field(), key);
    settle();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> shown;
    for (const SearchHit& hit : panel->hits())
      shown.push_back(hit.title);
    return shown;
  }

  // Answers every held search until the loop ends.
  void answerAll() {
    // Answering one search can start the pending one, so the condition is read again after each
    // reply. A reply that never arrives ends the loop through the assertion instead of spinning.
    while (panel->searching()) {
      ASSERT_TRUE(replies.waitForArrived(answered + 1));
      replies.run(answered++);
      settle();
    }
  }

  QWidget host;
  QuickOpenPanel* panel = nullptr;
  // Declared before the index: a background index posts to it until it is gone.
  vardle::testkit::HeldWork replies;
  // Index of the next reply to run, so waiting for answered + 1 arrivals makes that index valid.
  // It counts on across searches in one test; a test that calls replies.run itself does not move
  // it and should not mix both ways.
  std::size_t answered = 0;
  search::SharedSearchIndex index;
  bool rankThrows = false;
  int focusRestored = 0;
  std::vector<std::string> timings;
  std::function<std::optional<QuickScope>(const std::string&)> scope;
  std::vector<SearchHit> opened;
  // One request for similar passages: the query text, the hits shown at that time, and the
  // callback that delivers the completed list. The callback may be used late and more than once.
  struct SimilarAsked {
    std::string text;
    std::vector<SearchHit> hits;
    std::function<void(std::vector<SearchHit>)> apply;
  };
  std::vector<SimilarAsked> similarAsked;
};

TEST_F(QuickOpenPanelTest, ShowsTheHintsThenTheHitsOfARealIndexAndOpensTheSelectedOne) {
  index = fixture().open();
  panel->openPanel();
  settle();
  EXPECT_TRUE(panel->findChild<QWidget*>("quick-open-panel")->isVisible());
  EXPECT_TRUE(stateText().startsWith("Titel und Dokumentinhalte durchsuchen")) << stateText().toStdString();

  type("Klara");
  // Two hits are the least that lets the wrap checks below tell the first row from the last and
  // lets row 1 be opened.
  ASSERT_GE(panel->hits().size(), 2u);
  EXPECT_TRUE(panel->findChild<QListWidget*>("quick-results")->isVisible());
  // Each hit's icon by its kind, tinted by its filing place (here: documents alone).
  for (std::size_t i = 0; i < panel->hits().size(); ++i) {
    auto* icon = panel->findChild<search_views::HitIcon*>(QString("quick-icon-%1").arg(i));
    ASSERT_NE(icon, nullptr) << i;
    const SearchHit& hit = panel->hits()[i];
    EXPECT_EQ(icon->property("iconName").toString(), hit.blockId ? "notes" : "description");
    EXPECT_EQ(icon->color(),
              hit.blockId ? std::optional<QColor>() : std::optional<QColor>(QColor("#0a7d5c")));
  }
  // The arrows wrap at both ends.
  const int count = static_cast<int>(panel->hits().size());
  // From row 0, Up goes to the last row, Down wraps back to 0, and Down again reaches 1. With four
  // hits the selection runs 0, 3, 0, 1.
  press(Qt::Key_Up);
  EXPECT_EQ(panel->selected(), count - 1);
  press(Qt::Key_Down);
  EXPECT_EQ(panel->selected(), 0);
  press(Qt::Key_Down);
  EXPECT_EQ(panel->selected(), 1);
  // Copied before Return, because the panel closes on it and its hit list need not outlive that.
  const SearchHit chosen = panel->hits().at(1);
  press(Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], chosen);
  EXPECT_FALSE(panel->shown());
  EXPECT_FALSE(panel->isVisible());
  // Runs posted events before the count is read, so a focus change queued by the closing would
  // still be seen.
  settle();
  EXPECT_EQ(focusRestored, 0) << "an opened hit takes the focus itself";
}

TEST_F(QuickOpenPanelTest, ThePanelKeepsItsTallestHeightWhileOpenAndStartsAfreshEachOpening) {
  index = fixture().open();
  host.resize(900, 900);
  panel->openPanel();
  settle();
  auto* box = panel->findChild<QWidget*>("quick-open-panel");
  // The height with only the hint text is the base that the last check returns to.
  const int hint = box->height();
  type("Klara");
  ASSERT_GE(panel->hits().size(), 2u);
  const int withHits = box->height();
  ASSERT_GT(withHits, hint) << "the list is taller than the hint";
  // No hits: one line of text, but the panel keeps its height.
  type("zzyzx");
  // The key clicks were appended, so the query is now "Klarazzyzx", which matches nothing.
  ASSERT_TRUE(panel->hits().empty());
  EXPECT_EQ(box->height(), withHits);
  EXPECT_GE(box->height(), 170);
  EXPECT_LE(box->height(), 470);
  // The tallest height is kept for one opening only. Closing and opening again must forget it, or
  // the hint would sit in a box sized for the earlier hits.
  panel->closePanel();
  panel->openPanel();
  settle();
  EXPECT_EQ(box->height(), hint) << "each opening starts from its content's own height";
}

TEST_F(QuickOpenPanelTest, ThePointerSelectsTheRowItRestsOnButNotRightAfterAKeyMove) {
  // The clock stands still until it is advanced, so the 400 ms are exact and do not depend on the
  // speed of the machine. It is declared before its installer and so outlives it.
  ui::ManualTimeSource clock;
  ui::ScopedTimeSource installed(clock);
  index = fixture().open();
  panel->openPanel();
  settle();
  type("Klara");
  ASSERT_GE(panel->hits().size(), 2u);
  auto* list = panel->findChild<QListWidget*>("quick-results");
  // visualItemRect gives viewport coordinates, so the move has to go to the viewport and not to
  // the list itself.
  auto hover = [&](int row) {
    QTest::mouseMove(list->viewport(), list->visualItemRect(list->item(row)).center());
    settle();
  };
  press(Qt::Key_Down);
  ASSERT_EQ(panel->selected(), 1);
  // No time has passed on the manual clock since the Down key, so this move falls inside the quiet
  // span.
  hover(0);
  EXPECT_EQ(panel->selected(), 1) << "within 400 ms of the key move the keys' choice stays";
  clock.advance(std::chrono::milliseconds(400));
  // The pointer already rests on row 0 from the hover before. Going to row 1 and back makes a real
  // move onto row 0. Exactly 400 ms have passed, so the quiet span must be over at 400 and not
  // only after it.
  hover(1);
  hover(0);
  EXPECT_EQ(panel->selected(), 0) << "afterwards the pointer selects";
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_TRUE(opened.empty()) << "resting on a row opens nothing";
}

TEST_F(QuickOpenPanelTest, TheTimingNamesTheOpeningAndEachShownSearchWithItsParts) {
  index = fixture().open();
  panel->openPanel();
  settle();
  // Sets the whole text in one call. Typing it would be five changes and could record more than
  // one search, while the test counts exactly three entries.
  panel->query("Klara");
  settle();
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_EQ(timings[0], "quick_open -");
  // The parts entry comes before the entry for the whole search. Its code begins with "idx" and
  // contains "_rank"; the numbers in it vary, so only these pieces are compared.
  EXPECT_TRUE(timings[1].starts_with("quick_search_parts idx")) << timings[1];
  EXPECT_NE(timings[1].find("_rank"), std::string::npos) << timings[1];
  EXPECT_EQ(timings[2], "quick_search -");
}

TEST_F(QuickOpenPanelTest, WithoutAnIndexTheLifecyclesTextShowsAndEscapeCloses) {
  // The index member is left as constructed, which the panel takes as having none: typing starts
  // no search and the hook's text is shown.
  panel->openPanel();
  type("Klara");
  EXPECT_EQ(stateText(), "Volltextindex wird aufgebaut");
  EXPECT_EQ(panel->searchesStarted(), 0);
  press(Qt::Key_Escape);
  EXPECT_FALSE(panel->shown());
  // Escape gives the focus back exactly once. The second close below must not do it again, because
  // by then the focus may belong to something else.
  EXPECT_EQ(focusRestored, 1);
  panel->closePanel();  // closed already: nothing
  settle();
  EXPECT_EQ(focusRestored, 1);
}

TEST_F(QuickOpenPanelTest, KeysDuringARunningSearchCollapseIntoOnePendingOne) {
  index = fixture().background(replies);
  panel->openPanel();
  type("K");
  // The reply is held, so this first search stays under way while the next keys arrive.
  EXPECT_EQ(panel->searchesStarted(), 1);
  type("lara ");  // five keys while the first search runs
  EXPECT_EQ(panel->searchesStarted(), 1);
  ASSERT_TRUE(replies.waitForArrived(1));
  replies.run(0);
  settle();
  // The first reply frees the panel, which then searches once for the text as it now stands,
  // "Klara ". Six keys thus cost two searches and not six.
  EXPECT_EQ(panel->searchesStarted(), 2);
  EXPECT_TRUE(panel->hits().empty()) << "the answer of an older text is not shown";
  // waitForArrived takes a count and run takes an index: two arrivals make index 1 valid.
  ASSERT_TRUE(replies.waitForArrived(2));
  replies.run(1);
  settle();
  EXPECT_EQ(panel->searchesStarted(), 2);
  EXPECT_FALSE(panel->searching());
  EXPECT_FALSE(panel->hits().empty());
}

TEST_F(QuickOpenPanelTest, EnterWhileOldHitsShowOpensTheFreshFirstHit) {
  index = fixture().background(replies);
  panel->openPanel();
  type("Besprechung");
  answerAll();
  ASSERT_FALSE(panel->hits().empty());
  // The hits for "Besprechung" are still there while the reply for the new text is held, which is
  // the state the Return below must cope with.
  field()->clear();
  type("Zieldokument");
  press(Qt::Key_Return);
  EXPECT_TRUE(opened.empty()) << "the shown hits belong to the older text";
  // The Return is remembered until the hits of the current text are in, and then opens the first
  // of them.
  answerAll();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].documentId, fixture::kTarget);
}

TEST_F(QuickOpenPanelTest, SimilarPassagesJoinTheShownHitsOfTheirQueryOnly) {
  index = fixture().open();
  panel->openPanel();
  type("Klara");
  ASSERT_FALSE(similarAsked.empty());
  // The last request is the one for the full text; earlier ones may exist for shorter texts. It is
  // copied because later typing adds to the vector.
  const SimilarAsked asked = similarAsked.back();
  EXPECT_EQ(asked.text, "Klara");
  EXPECT_EQ(asked.hits, panel->hits()) << "asked with the hits shown";
  press(Qt::Key_Down);
  const int selected = panel->selected();
  SearchHit similar{.documentId = "passage-doc",
                    .title = "Nah dran",
                    .documentType = "note",
                    .reason = "body_semantic",
                    .blockId = "b1",
                    .excerpt = "ein naher Absatz",
                    .detail = "87 %"};
  // The callback takes the full list, not only the additions. The new hit goes to the end, so its
  // row is the old number of hits: after three hits it is row 3.
  std::vector<SearchHit> completed = asked.hits;
  completed.push_back(similar);
  asked.apply(completed);
  settle();
  EXPECT_EQ(panel->hits(), completed);
  EXPECT_EQ(panel->selected(), selected) << "the selection stays";
  const int row = static_cast<int>(completed.size()) - 1;
  auto* side = panel->findChild<QLabel*>(QStringLiteral("quick-side-%1").arg(row));
  ASSERT_NE(side, nullptr);
  // The visible label stays short. The accessible name joins label, reason and detail with " · ",
  // and the tooltip holds only reason and detail, so a change to one wording touches several of
  // these checks.
  EXPECT_EQ(side->text(), "Inhalt");
  EXPECT_EQ(side->accessibleName(), "Inhalt · Inhaltlich ähnlich (Vorschlag) · 87 %");
  EXPECT_EQ(side->toolTip(), "Inhaltlich ähnlich (Vorschlag) · 87 %");
  // After another key, or after a close, the older query's passages are dropped.
  type("x");
  const std::vector<SearchHit> newer = panel->hits();
  // The same callback as before, now for an outdated query: the field holds "Klarax", so the list
  // must stay as it is.
  asked.apply(completed);
  settle();
  EXPECT_EQ(panel->hits(), newer);
  // This callback belongs to the newest query, so the text alone would not rule it out. The
  // closing in between has to make it void.
  const SimilarAsked latest = similarAsked.back();
  panel->closePanel();
  panel->openPanel();
  latest.apply(completed);
  settle();
  EXPECT_TRUE(panel->hits().empty());
}

TEST_F(QuickOpenPanelTest, EnterOnNoHitsOpensNothingAndClosingDropsALateResult) {
  index = fixture().open();
  panel->openPanel();
  type("Xylophonquartett");
  EXPECT_TRUE(panel->hits().empty());
  EXPECT_EQ(stateText(), "Keine Treffer");
  // With nothing to open, Return must neither call the hook nor close the panel.
  press(Qt::Key_Return);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(panel->shown());

  // Closed and opened again at once: the hints, not the late answer.
  index = fixture().background(replies);
  field()->clear();
  type("Klara");
  // Return during the running search leaves an open request waiting. The close must drop that
  // request as well as the answer, or the reopened panel would open a document by itself.
  press(Qt::Key_Return);
  panel->closePanel();
  panel->openPanel();
  answerAll();
  EXPECT_TRUE(panel->hits().empty());
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(stateText().startsWith("Titel und Dokumentinhalte durchsuchen")) << stateText().toStdString();
}

TEST_F(QuickOpenPanelTest, AFailedSearchShowsItsTextAndTheNextKeyStartsAfresh) {
  index = fixture().open();
  panel->openPanel();
  // Longer than the index accepts.
  field()->setText(QString(3000, 'a'));
  // The text is set and queried directly, since 3000 key events would each be a change of the
  // query.
  panel->query(std::string(3000, 'a'));
  settle();
  EXPECT_EQ(stateText(), "Suche fehlgeschlagen");
  // A failed search has to leave the running state. Only one search runs at a time, so a stuck one
  // would keep each later key pending.
  EXPECT_FALSE(panel->searching());

  // A throwing step after the search leaves the loop too.
  field()->clear();
  rankThrows = true;
  type("Klara");
  EXPECT_EQ(stateText(), "Suche fehlgeschlagen");
  EXPECT_FALSE(panel->searching());
  rankThrows = false;
  // Added to the text left in the field, so "Klara Becker" is searched and the earlier failure no
  // longer counts.
  type(" Becker");
  EXPECT_FALSE(panel->hits().empty());
}

TEST_F(QuickOpenPanelTest, AnAnswerFromASwappedIndexIsDroppedAndTheRefreshRunsOnTheNewOne) {
  index = fixture().background(replies);
  panel->openPanel();
  type("K");
  ASSERT_TRUE(replies.waitForArrived(1));
  index = fixture().open();  // replaced while the answer was under way
  // The reply comes from the index that was current when the search began. The panel must compare
  // it with the present one and show nothing from it.
  replies.run(0);
  settle();
  EXPECT_TRUE(panel->hits().empty());
  EXPECT_FALSE(panel->searching());
  // Dropping the old answer starts no search by itself, so the count goes from 1 to 2 only through
  // this call.
  panel->refresh();  // what the index lifecycle calls after the swap
  settle();
  EXPECT_EQ(panel->searchesStarted(), 2);
  EXPECT_FALSE(panel->hits().empty());
}

// Projects Alpha > (topic) Beta > Gamma, and Delta beside them.
state::read_models::EntityStructure quickScopeStructure() {
  state::read_models::EntityStructure structure;
  // The forest leads from parent to children, with nullopt for the roots, and the parents map
  // leads back. Both describe the same tree, so a new entity needs an entry in each; a root has
  // none in parents.
  structure.forest = {{std::nullopt, {"alpha", "delta"}}, {"alpha", {"beta"}}, {"beta", {"gamma"}}};
  structure.kinds = {{"alpha", "project"}, {"beta", "topic"}, {"gamma", "project"}, {"delta", "project"}};
  structure.parents = {{"beta", "alpha"}, {"gamma", "beta"}};
  return structure;
}

TEST(QuickWithinFilterTest, HoldsTheEntityAndItsDescendantsByKind) {
  using vardle::search_query::SearchCollectionKind;
  using vardle::search_query::SearchFilterGroup;
  using vardle::search_query::SearchMemberships;
  // An entity and the ids expected in its filter, split by kind. For "alpha" the walk passes
  // through the topic "beta" and still finds the project "gamma" below it.
  struct Case {
    std::string entity;
    std::vector<std::string> projects;
    std::vector<std::string> topics;
  };
  const state::read_models::EntityStructure structure = quickScopeStructure();
  for (const Case& c : {Case{"alpha", {"alpha", "gamma"}, {"beta"}}, Case{"beta", {"gamma"}, {"beta"}},
                        Case{"delta", {"delta"}, {}}, Case{"gamma", {"gamma"}, {}}}) {
    const auto group =
        std::dynamic_pointer_cast<const SearchFilterGroup>(quickWithinFilter(c.entity, structure));
    ASSERT_TRUE(group) << c.entity;
    // Mode any lets a document match by project or by topic. Requiring both would lose documents
    // filed in only one of them.
    EXPECT_EQ(group->mode(), vardle::search_query::SearchGroupMode::any);
    std::vector<std::string> projects;
    std::vector<std::string> topics;
    // Both lists start empty, so a kind without a filter compares as no ids: "delta" expects no
    // topics. The ids are compared in order.
    for (const auto& filter : group->filters()) {
      const auto members = std::dynamic_pointer_cast<const SearchMemberships>(filter);
      ASSERT_TRUE(members) << c.entity;
      (members->kind() == SearchCollectionKind::project ? projects : topics) = members->collectionIds();
    }
    EXPECT_EQ(projects, c.projects) << c.entity;
    EXPECT_EQ(topics, c.topics) << c.entity;
  }
}

TEST_F(QuickOpenPanelTest, AScopedTextShowsItsScopeLineAndSearchesInsideTheScopeOnly) {
  const state::read_models::EntityStructure structure = quickScopeStructure();
  // Stands in for the parsing of the typed text. "Alpha:" is six characters, so "Alpha: Klara"
  // leaves "Klara" and "Alpha:" leaves an empty query.
  scope = [&](const std::string& text) -> std::optional<QuickScope> {
    if (text.rfind("Alpha:", 0) != 0) return std::nullopt;
    return QuickScope{"alpha", std::string(vardle::text::trimmed(text.substr(6))),
                      quickWithinFilter("alpha", structure), "Alpha"};
  };
  index = fixture().open();
  panel->openPanel();
  type("Klara");
  EXPECT_FALSE(panel->hits().empty());
  EXPECT_FALSE(panel->scopeId());
  EXPECT_FALSE(panel->findChild<QLabel*>("quick-scope")->isVisible());
  // No fixture document is filed in the project.
  field()->clear();
  type("Alpha: Klara");
  EXPECT_EQ(panel->scopeId(), "alpha");
  // "Klara" alone had hits a moment ago, so the empty list shows that the scope's filter reached
  // the search.
  EXPECT_TRUE(panel->hits().empty());
  QLabel* line = panel->findChild<QLabel*>("quick-scope");
  ASSERT_TRUE(line->isVisible());
  EXPECT_TRUE(line->text().endsWith("Nur in Alpha")) << line->text().toStdString();
  // The name alone lists the scope's documents.
  field()->clear();
  type("Alpha:");
  EXPECT_EQ(panel->scopeId(), "alpha");
  // The query left after the prefix is empty here. Inside a scope that must not count as a failed
  // search.
  EXPECT_NE(stateText(), "Suche fehlgeschlagen");
}

TEST(QuickPlaceTest, NamesTheChainDownToTheDocumentsPlace) {
  const state::read_models::EntityStructure structure = quickScopeStructure();
  const std::string unnamed = "Ohne Namen";
  const std::string two = unnamed + " \u203A " + unnamed;
  struct Case {
    std::optional<std::string> primary;
    std::vector<std::string> projects;
    std::vector<std::string> topics;
    std::optional<std::string> path;
  };
  // Without a graph each name reads "Ohne Namen", so the number of links is what is compared.
  // "gamma" gives three for alpha, beta, gamma. The unknown project "zzz" yields to the topic
  // "beta", which gives two. An unknown primary alone still gives one, and no filing at all gives
  // no path.
  for (const Case& c : {Case{"gamma", {}, {}, two + " \u203A " + unnamed},
                        Case{"zzz", {"delta"}, {}, unnamed}, Case{std::nullopt, {"zzz"}, {"beta"}, two},
                        Case{"zzz", {}, {}, unnamed}, Case{std::nullopt, {}, {}, std::nullopt}})
    EXPECT_EQ(hitPlaceOf(c.primary, c.projects, c.topics, structure, nullptr), c.path)
        << c.primary.value_or("-");
}

TEST_F(QuickOpenPanelTest, AnUnfiledDocumentsMetaLineIsItsKindAndDateAPersonsItsKindAlone) {
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  const auto graph = vardle::testkit::openGraph(fixture().vaultDirectory());
  const state::read_models::EntityStructure structure = quickScopeStructure();
  SearchHit document{.documentId = fixture::kTarget, .title = "Zieldokument", .documentType = "note"};
  // Read from the same graph that hitMeta gets, so the expected text follows the fixture's date.
  // It must exist before it is dereferenced below.
  const std::optional<std::string> date = graph->summary(fixture::kTarget)->date;
  ASSERT_TRUE(date);
  EXPECT_EQ(hitMeta(document, "Notiz", graph.get(), &structure), "Notiz · " + *date);
  SearchHit person{.documentId = fixture::kPerson, .title = "Klara Becker", .documentType = "person"};
  EXPECT_EQ(hitMeta(person, "Person", graph.get(), &structure), "Person");
  // Without graph and structure neither place nor date can be looked up, and the kind remains.
  EXPECT_EQ(hitMeta(document, "Notiz", nullptr, nullptr), "Notiz");
}

// The opening and a growth while open run on the window's motion, stepped by
// the kit's test clock; under reduced motion both are there at once.
class QuickOpenMotionTest : public ui::testing::UiTest {
 protected:
  // With no index, the body is only the state text, so a test controls the panel's height through
  // that string. The hook reads the member anew at each call.
  QuickOpenMotionTest() {
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
    window().resize(800, 700);
    QuickOpenHooks hooks;
    hooks.index = [] { return search::SharedSearchIndex(); };
    hooks.noIndexText = [this] { return std::optional<std::string>(stateText); };
    panel = new QuickOpenPanel(std::move(hooks), &window());
    showWindow();
  }
  QWidget* box() { return byKey("quick-open-panel"); }
  // The effect is removed after the fade, so no effect counts as fully opaque.
  double opacity() {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(box()->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
  }

  std::string stateText = "Volltextindex wird aufgebaut";
  QuickOpenPanel* panel = nullptr;
};

TEST_F(QuickOpenMotionTest, ThePanelFadesInWhileItSlidesDownIntoItsPlace) {
  panel->openPanel();
  flush();
  EXPECT_LT(opacity(), 0.05);
  EXPECT_EQ(box()->y(), 48);
  // The slide covers ten pixels, from 48 to 58. 64 ms lie inside the motion, so opacity and place
  // must both be strictly between their ends.
  advance(std::chrono::milliseconds(64));
  EXPECT_GT(opacity(), 0.2);
  EXPECT_LT(opacity(), 1.0);
  EXPECT_GT(box()->y(), 48);
  EXPECT_LT(box()->y(), 58);
  // 224 ms in all, by which time the motion has to be over.
  advance(std::chrono::milliseconds(160));
  EXPECT_EQ(box()->graphicsEffect(), nullptr) << "the effect goes once the panel is in";
  EXPECT_EQ(box()->y(), 58);
}

TEST_F(QuickOpenMotionTest, ATallerBodyWhileOpenGrowsOverTheWindowsMotion) {
  // Opened at once, so that the growth is the first motion on the test's clock.
  useAppearance({.reducedMotion = true});
  panel->openPanel();
  flush();
  // Switched back only after the panel is in place, so the growth below is animated while the
  // opening was not.
  useAppearance({});
  const int before = box()->height();
  for (int line = 0; line < 40; ++line)
    stateText += " Zeile mit etwas mehr Text, der umbricht";
  // Changing the string alone changes nothing on screen; the key makes the panel ask for its text
  // again.
  QTest::keyClicks(byKey<QLineEdit>("quick-query"), "a");
  flush();
  // 48 ms are meant to land inside the growth. The final height is read only after settling, and
  // the midway one must lie strictly between the two.
  advance(std::chrono::milliseconds(48));
  const int midway = box()->height();
  settle();
  const int after = box()->height();
  ASSERT_GT(after, before);
  EXPECT_GT(midway, before);
  EXPECT_LT(midway, after);
  EXPECT_LE(after, 470);
}

TEST_F(QuickOpenMotionTest, UnderReducedMotionThePanelIsInPlaceAtOnce) {
  useAppearance({.reducedMotion = true});
  panel->openPanel();
  flush();
  EXPECT_EQ(box()->graphicsEffect(), nullptr);
  EXPECT_EQ(box()->y(), 58);
  const int before = box()->height();
  for (int line = 0; line < 40; ++line)
    stateText += " Zeile mit etwas mehr Text, der umbricht";
  QTest::keyClicks(byKey<QLineEdit>("quick-query"), "a");
  flush();
  // No clock step lies between the key and this reading, so the growth cannot have come from a
  // motion.
  EXPECT_GT(box()->height(), before);
}

}  // namespace
}  // namespace qavro::host
