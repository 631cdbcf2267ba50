/*
 * Runs the inspector's backlinks, the window's search and the combined index indicator in process,
 * against a fixture index and state containers. The backlinks tests publish, withdraw or close an
 * index through its provider and read the inspector's labels and rows after presenting it again.
 * The window tests call start() first, because it creates the search and the screen; they then
 * open a vault, publish an index and advance time until a query's hits reach the model. The
 * pipeline's generation number tells them whether a query was started or cut off. The last test
 * tabulates which of two indicators is shown.
 */
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "desktop_document_area/info_panel.h"
#include "desktop_home/home_fakes.h"
#include "desktop_host/search_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_search/search_index_state.h"
#include "desktop_ui_testing/harness.h"
#include "fixture_index.h"

namespace qavro::host {
namespace {

using search::search_index_state::searchIndexProvider;
using search::search_index_state::searchIndexSwappingProvider;

// Holds an inspector whose backlinks hook reads the index from this fixture's own container, so a
// test changes what is shown by setting providers and then calling present().
class InspectorBacklinksTest : public search::fixture::FixtureIndexSuite {
 protected:
  InspectorBacklinksTest() {
    // The texts below are the German ones, whatever an earlier test chose.
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
    document_area::InspectorHooks hooks;
    // The callback only counts. It doesn't present the inspector again, which is why each test
    // calls present() itself after changing a provider.
    hooks.backlinks = inspectorBacklinks(container, [this] { ++changes; });
    inspector = std::make_unique<document_area::Inspector>(std::move(hooks));
    inspector->resize(320, 480);
    inspector->show();
  }
  // The inspector goes first because its hooks were built on the container; disposing the
  // container earlier would leave a live widget with hooks into disposed state.
  ~InspectorBacklinksTest() override {
    inspector.reset();
    container.dispose();
  }

  // Presents the links of the fixture's target document and then runs the pending Qt events, so
  // that the labels and rows can be read right afterwards.
  void present() {
    inspector->present("links", search::fixture::kTarget, false);
    QApplication::processEvents();
  }
  // Finds the message by exclusion: the first visible, non-empty label that has no object name and
  // isn't the heading "Rückverweise". An empty result means no message is shown, as when rows are
  // listed. A new unnamed label in the panel would be picked up here too.
  QString bodyText() const {
    for (QLabel* label : inspector->findChildren<QLabel*>())
      if (label->objectName().isEmpty() && label->isVisible() && !label->text().isEmpty() &&
          label->text() != "Rückverweise")
        return label->text();
    return {};
  }
  // False both when the row doesn't exist and when it exists but is hidden, so a caller can't tell
  // the two apart.
  bool rowShown(const std::string& referenceId) const {
    QWidget* row = inspector->findChild<QWidget*>(QString::fromStdString("backlink-" + referenceId));
    return row && row->isVisible();
  }

  state::Container container;
  std::unique_ptr<document_area::Inspector> inspector;
  int changes = 0;
};

TEST_F(InspectorBacklinksTest, ShowsTheBacklinksOfARealIndexOnceOneIsPublished) {
  present();
  EXPECT_EQ(bodyText(), "Suchindex nicht verfügbar.");
  EXPECT_FALSE(rowShown(search::fixture::kEmbedBlock));

  container.notifier(searchIndexProvider).set(fixture().open());
  EXPECT_GT(changes, 0);  // the window is asked to rebuild
  present();
  EXPECT_TRUE(rowShown(search::fixture::kEmbedBlock));
  EXPECT_TRUE(rowShown(search::fixture::fixtureId(302)));
  EXPECT_EQ(bodyText(), "");

  // While the file is swapped there is no index to read; the new one's rows follow.
  container.notifier(searchIndexSwappingProvider).set(true);
  // With the provider back at null, the rows shown before must give way to the same message as
  // before the first index was published.
  container.notifier(searchIndexProvider).set(nullptr);
  present();
  EXPECT_EQ(bodyText(), "Suchindex nicht verfügbar.");
  container.notifier(searchIndexProvider).set(fixture().open());
  container.notifier(searchIndexSwappingProvider).set(false);
  present();
  EXPECT_TRUE(rowShown(search::fixture::kEmbedBlock));

  // A document nobody links to.
  inspector->present("links", search::fixture::kUnlinkedMention, false);
  QApplication::processEvents();
  EXPECT_EQ(bodyText(), "Noch keine Rückverweise.");
}

TEST_F(InspectorBacklinksTest, AClosedIndexShowsTheReadFailure) {
  // The index is closed before it is published, so the provider holds an object that can't be
  // read. That has to give a different message from having no index at all.
  const search::SharedSearchIndex index = fixture().open();
  index->close();
  container.notifier(searchIndexProvider).set(index);
  present();
  EXPECT_EQ(bodyText(), "Rückverweise konnten nicht gelesen werden.");
}

// A frame without a screen for the search section.
class FrameWithoutSearch final : public home::WindowFrame {
 public:
  void build(home::HomeScreen& home, const Panes& panes) override { inner_.build(home, panes); }
  void refresh(home::HomeScreen& home, const home::Refresh& refresh) override {
    inner_.refresh(home, refresh);
  }
  // Refuses the search section alone; building and refreshing go to the placeholder frame, so the
  // rest of the window behaves as usual.
  bool hasScreen(int section) const override { return section != state::section::kSearch; }

 private:
  home::PlaceholderFrame inner_;
};

// Builds a home screen with a real WindowSearch on fake dependencies. The fixture records calls to
// the focus callback and requests for similar passages, so tests can check them or answer them
// later.
class WindowSearchTest : public ui::testing::UiTest {
 protected:
  // Deleting the screen here, before the members are destroyed, keeps the search and the fakes
  // alive while it goes. As a child widget it also leaves its parent window, which therefore won't
  // delete it again. Without start() the pointer is null and the delete does nothing.
  ~WindowSearchTest() override { delete screen; }

  // The search is handed to the screen through its dependencies and attached only once that screen
  // exists. Passing a frame replaces the one supplied by the fakes.
  void start(std::shared_ptr<home::WindowFrame> frame = nullptr) {
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
    search = std::make_shared<WindowSearch>(*fakes.container, nullptr);
    // Records the request instead of answering it. The stored apply callback lets a test deliver
    // the passages at a moment of its choice, even after a newer search.
    search->setSimilarPassages(
        [this](const std::string& text, const std::vector<vardle::search_index::SearchHit>& hits,
               const std::optional<std::set<std::string>>& allowed,
               std::function<void(std::vector<vardle::search_index::SearchHit>)> apply) {
          similarAsked.push_back({text, hits, allowed, std::move(apply)});
        });
    home::HomeDependencies deps = fakes.dependencies();
    deps.search = search;
    if (frame) deps.frame = std::move(frame);
    screen = new home::HomeScreen(std::move(deps), &window());
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    showWindow();
    flush();
    search->attach(*screen);
    search->setFocusField([this] { ++focused; });
  }
  // Opens the fixture's vault with "p1" as its one project, which the filter test relies on.
  void openVault() {
    auto contents = std::make_shared<state::VaultContents>();
    contents->projects = {"p1"};
    fakes.openVault(index.vaultDirectory(), contents);
  }
  const search::GlobalSearchResults& results() { return search->model().results(); }

  search::fixture::FixtureIndex index;
  home::HomeFakes fakes;
  std::shared_ptr<WindowSearch> search;
  home::HomeScreen* screen = nullptr;
  int focused = 0;
  struct SimilarAsked {
    std::string text;
    std::vector<vardle::search_index::SearchHit> hits;
    std::optional<std::set<std::string>> allowed;
    std::function<void(std::vector<vardle::search_index::SearchHit>)> apply;
  };
  std::vector<SimilarAsked> similarAsked;
};

TEST_F(WindowSearchTest, OpensTheSearchSectionRunsTheFieldsTextAndFocusesTheField) {
  start();
  openVault();
  fakes.container->notifier(search::search_index_state::searchIndexProvider).set(index.open());
  // The blanks around the word are deliberate: the search must still find the target document.
  search->setFieldText("  Zieldokument ");
  search->openGlobalSearch();
  flush();
  EXPECT_EQ(screen->section(), state::section::kSearch);
  EXPECT_EQ(focused, 1);
  EXPECT_TRUE(results().busy());
  // The query is still pending right after the section opens; 200 ms are enough for it to finish
  // and fill the hits.
  advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(results().busy());
  ASSERT_FALSE(results().hits().empty());
  EXPECT_EQ(results().hits()[0].documentId, search::fixture::kTarget);

  // An empty field only shows the section.
  search->setFieldText(" ");
  // An unchanged generation shows that the blank text started no new query.
  const std::uint64_t generation = search->pipeline()->generation();
  search->openGlobalSearch();
  EXPECT_EQ(search->pipeline()->generation(), generation);
}

// The frame lacks the search screen throughout, first without a vault and then with one open. In
// both cases the section stays, no query runs and the field isn't focused.
TEST_F(WindowSearchTest, WithoutASearchScreenOrAVaultNothingChanges) {
  start(std::make_shared<FrameWithoutSearch>());
  search->setFieldText("Zieldokument");
  search->openGlobalSearch();
  flush();
  EXPECT_NE(screen->section(), state::section::kSearch);
  openVault();
  search->openGlobalSearch();
  flush();
  EXPECT_NE(screen->section(), state::section::kSearch);
  EXPECT_FALSE(results().busy());
  EXPECT_EQ(focused, 0);
}

TEST_F(WindowSearchTest, TheVaultsLifecycleReachesTheFiltersAndResults) {
  start();
  openVault();
  // Selects one project that the vault has and one it lacks. After the reload with only "p1",
  // "gone" must have dropped out of the filter.
  search->model().updateFilters([](const search::GlobalSearchFilters& filters) {
    return filters.toggle(search::SearchFacet::project, "p1").toggle(search::SearchFacet::project, "gone");
  });
  // A reload keeps the projects that still exist.
  auto reloaded = std::make_shared<state::VaultContents>();
  reloaded->projects = {"p1"};
  fakes.container->notifier(state::vault_session::vaultSessionProvider).reloaded(reloaded);
  EXPECT_EQ(search->model().filters().projects(), search::OrderedIds{"p1"});

  // Closing the vault stops what runs and clears the hits.
  fakes.container->notifier(search::search_index_state::searchIndexProvider).set(index.open());
  search->pipeline()->query("Zieldokument");
  // Taken while the query is still pending. Closing must raise the number, and the wait afterwards
  // shows that no late hits arrive.
  const std::uint64_t generation = search->pipeline()->generation();
  fakes.container->notifier(state::vault_session::vaultSessionProvider).close();
  EXPECT_GT(search->pipeline()->generation(), generation);
  advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(results().hits().empty());
}

TEST_F(WindowSearchTest, SimilarPassagesCompleteTheHitsOfTheCurrentSearchOnly) {
  start();
  openVault();
  fakes.container->notifier(search::search_index_state::searchIndexProvider).set(index.open());
  search->pipeline()->query("Zieldokument");
  advance(std::chrono::milliseconds(200));
  ASSERT_EQ(similarAsked.size(), 1u);
  // A copy, not a reference: a later query can add to similarAsked, and a growing vector may move
  // its elements.
  const SimilarAsked asked = similarAsked.front();
  EXPECT_EQ(asked.text, "Zieldokument");
  EXPECT_EQ(asked.hits, results().hits());
  EXPECT_EQ(asked.allowed, std::nullopt) << "no filter";
  std::vector<vardle::search_index::SearchHit> completed = asked.hits;
  completed.push_back(
      {.documentId = "near", .title = "Nah", .documentType = "note", .reason = "body_semantic"});
  // No newer query has run, so the list replaces the hits as a whole, including the added "near".
  asked.apply(completed);
  EXPECT_EQ(results().hits(), completed);
  // Passages of an older search than the one shown are dropped.
  search->pipeline()->query("Quelle");
  advance(std::chrono::milliseconds(200));
  // Copied before the old callback runs, so the comparison is with the hits as they were and not
  // with whatever the model holds afterwards.
  const std::vector<vardle::search_index::SearchHit> newer = results().hits();
  asked.apply(completed);
  EXPECT_EQ(results().hits(), newer);
}

// A running or pending index build hides the semantic state. Otherwise a semantic state is shown
// if there is one, even over a failed index: failed with semanticRunning gives semanticRunning,
// while failed with nothing gives failed.
TEST(ComposedSearchTest, TheIndexsBuildComesBeforeTheSemanticSyncWhichComesBeforeTheIndexsFailure) {
  using Shown = home::IndexIndicator::Shown;
  struct Case {
    const char* name;
    Shown index;
    Shown semantic;
    Shown shown;
  };
  const Case cases[] = {
      {"a build runs", Shown::running, Shown::semanticRunning, Shown::running},
      {"an update is pending", Shown::placeholder, Shown::semanticWaiting, Shown::placeholder},
      {"a sync over a failed build", Shown::failed, Shown::semanticRunning, Shown::semanticRunning},
      {"no sync, the failure", Shown::failed, Shown::nothing, Shown::failed},
      {"a sync alone", Shown::nothing, Shown::semanticWaiting, Shown::semanticWaiting},
  };
  home::HomeFakes fakes;
  int stops = 0;
  for (const Case& c : cases) {
    auto index = std::make_shared<home::FakeSearch>(std::make_shared<std::vector<std::string>>());
    index->indicator = {.shown = c.index};
    const Shown semantic = c.semantic;
    const std::shared_ptr<home::Search> composed =
        composedSearch(std::make_shared<WindowSearch>(*fakes.container, nullptr), index,
                       {[&stops] { ++stops; },
                        [semantic] { return home::IndexIndicator{.shown = semantic, .progress = 0.5}; }});
    EXPECT_EQ(composed->indexIndicator().shown, c.shown) << c.name;
    // Called once in each of the five cases, whatever the indicator shows, which gives the total
    // of 5 checked below.
    composed->stopSemantic();
  }
  EXPECT_EQ(stops, 5) << "the home's stop reaches the semantic work";
}

}  // namespace
}  // namespace qavro::host
