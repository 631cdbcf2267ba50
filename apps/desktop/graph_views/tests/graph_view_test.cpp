/*
 * Puts a real view into the test window and checks which controls it shows, enables and labels as
 * its state changes. The tests drive the state directly, call rebuild to bring the widgets up to
 * date, then find them by key. Facts and index are answered at once, while scenes wait for the
 * test to answer them through the manual worker.
 */
#include "desktop_graph_views/graph_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>

#include "desktop_ui_testing/harness.h"
#include "graph_scene_fixtures.h"
#include "graph_view_fakes.h"

namespace qavro::graphview {
namespace {

using fakes::ok;
using ui::testing::UiTest;

class GraphViewTest : public UiTest {
 protected:
  GraphViewTest() {
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    GraphViewActions actions;
    // Reports a generation at once, so no retry is left waiting during a test.
    actions.sendFacts = [](const graph::GraphPort&, std::optional<std::int64_t>,
                           graph::GraphCallback<std::int64_t> done) { done(ok<std::int64_t>(1)); };
    actions.indexSource = [](std::function<void(GraphIndexSource)> done) { done({}); };
    actions.open = [this](const std::string& id, int kind) { opened.emplace_back(id, kind); };
    GraphViewSeams seams;
    seams.vaultPath = [] { return std::optional<std::string>("/vault"); };
    view = new GraphView(std::move(actions), workers, std::move(seams), std::nullopt, &window());
    // The layout places the view in the window, which owns it from then on as its Qt parent; the
    // raw pointer must not be deleted here.
    layout->addWidget(view);
    window().resize(1600, 900);
    showWindow();
  }
  // The overview showing a project, the fixed people group and a document in the project.
  void showOverview() {
    view->state().showOverview();
    graph::GraphScene scene = fixtures::spiralScene(3, 0, 20);
    scene.ids = {"p1", "~people", "d1"};
    scene.labels = {"Reiseplanung", "", "Hotelliste"};
    scene.kinds = {2, 5, 0};
    scene.flags = {graph::scene_flag::expandable, graph::scene_flag::expandable, 0};
    // Parents are positions in the same scene: "d1" belongs to node 0, "p1", and -1 means no
    // parent.
    scene.parents = {-1, -1, 0};
    // Needs the request sent by showOverview above; without it there would be no last scene to
    // take.
    auto done = std::move(workers->worker->scenes.back().done);
    done(ok(std::move(scene)));
    rebuild();
  }
  // Shows the state now; new rows show at the next turn of the loop.
  void rebuild() {
    view->rebuildNow();
    flush();
  }
  QString labelText(const QString& key) {
    auto* label = view->findChild<QLabel*>(key);
    // A missing label reads as empty text, so the comparison fails with a message instead of
    // crashing the test.
    return label ? label->text() : QString();
  }
  bool shown(const QString& key) {
    auto* widget = view->findChild<QWidget*>(key);
    // Asks whether the widget would show if the view did, so hidden parents in between count but
    // the window's own state does not.
    return widget && widget->isVisibleTo(view);
  }

  std::shared_ptr<fakes::ManualWorkers> workers = std::make_shared<fakes::ManualWorkers>();
  GraphView* view = nullptr;
  std::vector<std::pair<std::string, int>> opened;
};

TEST_F(GraphViewTest, TheToolbarCarriesItsKeyedControlsForEachView) {
  rebuild();
  for (const char* key :
       {"graph-back", "graph-forward", "graph-mode-network", "graph-mode-all", "graph-mode-local",
        "graph-search", "graph-kind-0", "graph-kind-1", "graph-kind-2", "graph-kind-3", "graph-kind-4",
        "graph-kind-7", "graph-zoom-out", "graph-fit", "graph-zoom-in", "graph-reset"})
    EXPECT_TRUE(shown(key)) << key;
  // Looks at enabled and not at visible: the button keeps its place in the toolbar while it has
  // nothing to do.
  EXPECT_FALSE(byKey<QWidget>("graph-back")->isEnabled()) << "no walk yet";
  // The network view has neither the expand buttons nor the depth.
  EXPECT_FALSE(shown("graph-expand-all"));
  EXPECT_FALSE(shown("graph-depth-1"));
  showOverview();
  EXPECT_TRUE(shown("graph-expand-all"));
  EXPECT_FALSE(byKey<QWidget>("graph-collapse-all")->isEnabled()) << "nothing expanded";
  EXPECT_FALSE(shown("graph-depth-2"));
  view->state().walk("d1");
  rebuild();
  EXPECT_TRUE(shown("graph-depth-2"));
  EXPECT_FALSE(shown("graph-expand-all"));
  EXPECT_TRUE(shown("graph-trail"));
  // A single walk is enough to make back available.
  EXPECT_TRUE(byKey<QWidget>("graph-back")->isEnabled());
}

TEST_F(GraphViewTest, DetailsOfAFixedGroupHaveNeitherOpenNorSurroundings) {
  showOverview();
  view->state().focusIndex(1, false);
  rebuild();
  ASSERT_TRUE(shown("graph-details"));
  // The scene gives this node an empty label, so the title comes from the fixed name for its id.
  EXPECT_EQ(labelText("graph-details-title"), "Weitere Personen");
  EXPECT_FALSE(shown("graph-open"));
  EXPECT_FALSE(shown("graph-focus"));
  // The toggle is offered because the node carries the expandable flag, which the document checked
  // next lacks.
  EXPECT_TRUE(shown("graph-toggle"));
  // A document: open, surroundings and its neighbours, no toggle.
  view->state().focusIndex(2, false);
  rebuild();
  EXPECT_EQ(labelText("graph-details-title"), "Hotelliste");
  EXPECT_TRUE(shown("graph-open"));
  EXPECT_TRUE(shown("graph-focus"));
  EXPECT_TRUE(shown("graph-neighbours"));
  EXPECT_FALSE(shown("graph-toggle"));
  byKey<QAbstractButton>("graph-open")->click();
  // The click passes the id and the kind of the selected node to the window's open action.
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{"d1", 0}}));
}

TEST_F(GraphViewTest, TheEmptyStateShowsUntilTheFirstGraph) {
  rebuild();
  EXPECT_TRUE(shown("graph-empty"));
  // The rebuild alone ends the empty state; no scene has been answered at this point.
  workers->worker->emit(graph::GraphRebuilt{3, 0, false});
  rebuild();
  EXPECT_FALSE(shown("graph-empty"));
}

TEST_F(GraphViewTest, TheCanvasOffersOpenAndToggleToAssistiveTechnology) {
  showOverview();
  auto* surface = byKey<QWidget>("graph-canvas");
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(surface);
  ASSERT_NE(accessible, nullptr);
  ASSERT_NE(accessible->actionInterface(), nullptr);
  // The names are worked out on each call, so the same interface offers the action once a node is
  // selected below.
  EXPECT_FALSE(accessible->actionInterface()->actionNames().contains("Öffnen")) << "nothing selected";
  view->state().focusIndex(2, false);
  EXPECT_TRUE(accessible->actionInterface()->actionNames().contains("Öffnen"));
  // The action is found by its translated name, so it must match the text in actionNames exactly.
  accessible->actionInterface()->doAction("Öffnen");
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{"d1", 0}}));
  view->state().focusIndex(0, false);
  accessible->actionInterface()->doAction("Auf- oder zuklappen");
  // Toggling through assistive technology reaches the same state as the keyboard or the button,
  // here expanding the project.
  EXPECT_EQ(view->state().expanded(), std::set<std::string>{"p1"});
}

}  // namespace
}  // namespace qavro::graphview
