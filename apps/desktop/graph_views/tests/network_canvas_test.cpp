/*
 * Drives a real canvas widget in a window against a client that holds replies back until the test
 * hands them out, so late, superseded and failed answers can be played in an exact order. Building
 * the fixture creates the canvas, which sends its first request at once; loadGrid() answers it as
 * generation 5. After that, frames count only if they carry the generation of the answer on show.
 * setParams() may send further requests, and what the canvas reports lands in the vectors of the
 * client and the fixture, where the tests read it.
 */
#include "desktop_graph_views/network_canvas.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "desktop_ui_testing/harness.h"
#include "graph_scene_fixtures.h"

namespace qavro::graphview {
namespace {

using ui::testing::UiTest;

// Answers network requests when the test says so and replays frames to the
// canvas's listener.
class FakeNetworkClient final : public NetworkClient {
 public:
  void network(const graph::NetworkRequest& request, graph::GraphCallback<Answer> done) override {
    requests.push_back(request);
    pending.push_back(std::move(done));
  }
  void stopNetwork() override { ++stops; }
  void dragNetwork(std::int64_t generation, std::int64_t node, double x, double y) override {
    drags.push_back({generation, node, x, y});
  }
  void releaseNetwork(std::int64_t generation, std::int64_t node) override {
    releases.push_back({generation, node});
  }
  int listen(std::function<void(const graph::GraphWorkerEvent&)> listener) override {
    // Tokens count up and are not handed out twice, so an old token cannot remove a later
    // listener.
    listeners[next] = std::move(listener);
    return next++;
  }
  void unlisten(int token) override { listeners.erase(token); }

  // Answers the pending request at index `which`, the oldest by default; at() throws when there is
  // none. The callback is taken out of the queue before it runs, so a request it sends in turn can
  // be appended without disturbing this entry.
  void answer(std::int64_t generation, graph::NetworkScene scene, std::size_t which = 0) {
    auto done = std::move(pending.at(which));
    pending.erase(pending.begin() + long(which));
    done(vardle::worker::Outcome<Answer>::success(Answer(std::pair(generation, std::move(scene)))));
  }
  // Fails the oldest pending request. One must be waiting, since front() of an empty vector is
  // undefined.
  void fail() {
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(vardle::worker::Outcome<Answer>::failure(std::make_exception_ptr(std::runtime_error("closed"))));
  }
  void frame(std::int64_t generation, graph::Float32List positions, bool settled) {
    const graph::GraphWorkerEvent event = graph::NetworkFrame{generation, std::move(positions), settled};
    // Walks a copy of the map, so a listener may call unlisten() during the event without
    // invalidating the loop.
    for (const auto& [token, listener] : std::map(listeners))
      listener(event);
  }

  struct Drag {
    std::int64_t generation, node;
    double x, y;
  };
  // Keeps the whole history, while `pending` shrinks with each reply; after the first reply the
  // indexes of the two no longer match.
  std::vector<graph::NetworkRequest> requests;
  std::vector<graph::GraphCallback<Answer>> pending;
  std::vector<Drag> drags;
  std::vector<std::pair<std::int64_t, std::int64_t>> releases;
  std::map<int, std::function<void(const graph::GraphWorkerEvent&)>> listeners;
  int next = 0;
  int stops = 0;
};

class NetworkCanvasTest : public UiTest {
 protected:
  // The default member initialisers have run by now, so params() can already hand out `client`.
  // The window is the parent and owns the canvas; with zero margins the layout lets it fill the
  // window.
  NetworkCanvasTest() {
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    canvas = new NetworkCanvas(icons, params(), &window());
    layout->addWidget(canvas);
    showWindow();
  }
  // Builds the same parameters each time, with the same client, so a test that changes one field
  // and calls setParams() sees the effect of that field alone.
  NetworkCanvasParams params() {
    NetworkCanvasParams p;
    p.worker = client;
    p.labelStyle = LabelStyle{QStringLiteral("DejaVu Sans"), 11.5, 400, p.colors.textColor, 1.2};
    p.onSelect = [this](const std::optional<std::string>& id, const std::optional<QString>& announcement) {
      selections.push_back(id);
      announcements.push_back(announcement);
    };
    p.onOpen = [this](const std::string& id, int) { opened.push_back(id); };
    p.onWalk = [this](const std::string& id) { walked.push_back(id); };
    p.onSearch = [this] { ++searches; };
    return p;
  }
  // A 3 x 3 grid 100 apart, answered as generation 5.
  void loadGrid() {
    client->answer(5, fixtures::gridNetwork(9, 3, 100, 6));
    flush();
  }
  QPointF screenOf(int node) { return canvas->view().screenOf(node); }

  std::shared_ptr<FakeNetworkClient> client = std::make_shared<FakeNetworkClient>();
  GraphIcons icons;
  NetworkCanvas* canvas = nullptr;
  std::vector<std::optional<std::string>> selections;
  // Grows in step with `selections`. An empty entry stands for a focus that was cleared.
  std::vector<std::optional<QString>> announcements;
  std::vector<std::string> opened, walked;
  int searches = 0;
};

TEST_F(NetworkCanvasTest, LoadsResumingAndFitsTheNetwork) {
  ASSERT_EQ(client->requests.size(), 1u);
  EXPECT_TRUE(client->requests[0].resume);
  EXPECT_EQ(client->requests[0].maxNodes, 12000);
  EXPECT_EQ(client->requests[0].maxLinks, 40000);
  EXPECT_TRUE(canvas->loading());
  loadGrid();
  EXPECT_FALSE(canvas->loading());
  EXPECT_EQ(canvas->generation(), 5);
  // Fitted into the band between 40 below the top and 96 above the bottom.
  const QPointF first = screenOf(0), last = screenOf(8);
  EXPECT_GE(first.y(), 40 - 1e-6);
  EXPECT_LE(last.y(), canvas->height() - 96 + 1e-6);
  // Nodes 0 and 8 are opposite corners of the grid, so the mean of their x positions is the middle
  // of the picture.
  EXPECT_NEAR((first.x() + last.x()) / 2, canvas->width() / 2.0, 1e-6);
}

TEST_F(NetworkCanvasTest, FramesOfTheCurrentGenerationMoveDotsAndOthersAreDropped) {
  loadGrid();
  graph::Float32List moved = canvas->view().positions();
  // Positions are x, y pairs: these two values move node 0 from (0, 0) to (30, 20). The frames to
  // be dropped carry this move too, so one that was applied even in part would show at node 0.
  moved[0] = 30;
  moved[1] = 20;
  const struct {
    const char* name;
    std::int64_t generation;
    // Nine nodes need exactly 18 values; the cases below include 17 and 19. The NaN and the
    // infinity sit at nodes 1 and 2, so a bad value elsewhere has to reject the frame for node 0
    // as well.
    graph::Float32List positions;
  } dropped[] = {
      {"stale generation", 4, moved},
      {"too short", 5, graph::Float32List(moved.begin(), moved.end() - 1)},
      {"too long", 5,
       [&] {
         auto p = moved;
         p.push_back(1);
         return p;
       }()},
      {"not finite", 5,
       [&] {
         auto p = moved;
         p[3] = std::nanf("");
         return p;
       }()},
      {"infinite", 5,
       [&] {
         auto p = moved;
         p[5] = INFINITY;
         return p;
       }()},
  };
  for (const auto& frame : dropped) {
    client->frame(frame.generation, frame.positions, false);
    EXPECT_EQ(canvas->view().worldOf(0), QPointF(0, 0)) << frame.name;
  }
  client->frame(5, moved, false);
  EXPECT_EQ(canvas->view().worldOf(0), QPointF(30, 20));
  // The batches hold their own copy of the coordinates for drawing, which must follow the move
  // along with the node's position.
  EXPECT_EQ(canvas->view().dotBatches().front().points[0], 30);
}

TEST_F(NetworkCanvasTest, AStaleFrameAfterANewRequestIsIgnored) {
  loadGrid();
  NetworkCanvasParams next = params();
  next.hiddenKinds = {3};
  canvas->setParams(next);
  ASSERT_EQ(client->requests.size(), 2u);
  // Other hidden kinds mean another set of nodes, so the request does not resume from the old
  // positions.
  EXPECT_FALSE(client->requests[1].resume);
  EXPECT_TRUE(canvas->loading());
  client->answer(6, fixtures::gridNetwork(4, 2, 50, 6));
  // Eight values fit the new scene of four nodes, so the length check passes and the generation
  // alone can reject this frame. Node 1 stays at (50, 0).
  client->frame(5, graph::Float32List(8, 1.0f), false);
  EXPECT_EQ(canvas->view().worldOf(1), QPointF(50, 0));
  client->frame(6, graph::Float32List(8, 1.0f), true);
  EXPECT_EQ(canvas->view().worldOf(1), QPointF(1, 1));
}

TEST_F(NetworkCanvasTest, ASupersededReplyIsDropped) {
  NetworkCanvasParams next = params();
  next.rebuilds = 1;
  canvas->setParams(next);  // the graph was rebuilt: keep positions
  ASSERT_EQ(client->requests.size(), 2u);
  EXPECT_TRUE(client->requests[1].resume);
  // Two requests are waiting here. Answering index 0 removes the first, which puts the second at
  // index 0 for the next answer() call.
  client->answer(1, fixtures::gridNetwork(2, 2), 0);  // the first, superseded
  EXPECT_EQ(canvas->view().nodeCount(), 0u);
  client->answer(2, fixtures::gridNetwork(4, 2));
  EXPECT_EQ(canvas->view().nodeCount(), 4u);
  EXPECT_EQ(canvas->generation(), 2);
}

TEST_F(NetworkCanvasTest, DragSendsDragAndReleaseWithTheCurrentGeneration) {
  loadGrid();
  QWidget* target = byKey("network-canvas");
  ASSERT_EQ(target, canvas);
  // Gaining focus focuses the hub and may centre it: take focus first.
  canvas->setFocus();
  flush();
  const QPoint from = screenOf(4).toPoint();
  const QPoint to = from + QPoint(37, 23);
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
  // A move with a held button reports that button in the buttons state, not as the button that
  // caused the event, hence NoButton followed by LeftButton.
  QMouseEvent move(QEvent::MouseMove, QPointF(to), canvas->mapToGlobal(QPointF(to)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &move);
  // The dot moves at once, before any frame.
  EXPECT_NEAR(screenOf(4).x(), to.x(), 0.6);
  EXPECT_EQ(canvas->draggedNode(), 4);
  // A frame while dragging keeps the dragged node under the pointer.
  client->frame(5, fixtures::gridNetwork(9, 3, 100, 6).positions, false);
  EXPECT_NEAR(screenOf(4).x(), to.x(), 0.6);
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
  // One move event is sent but at least two messages are expected, so the move is not their only
  // source; the exact number is left open.
  ASSERT_GE(client->drags.size(), 2u);
  for (const auto& drag : client->drags) {
    EXPECT_EQ(drag.generation, 5);
    EXPECT_EQ(drag.node, 4);
  }
  ASSERT_EQ(client->releases.size(), 1u);
  EXPECT_EQ(client->releases[0], (std::pair<std::int64_t, std::int64_t>(5, 4)));
  EXPECT_EQ(canvas->draggedNode(), -1);
}

TEST_F(NetworkCanvasTest, ZeroReleasesAHeldCamera) {
  loadGrid();
  canvas->setFocus();
  flush();
  // Zooming by key makes the camera held, which stops frames from refitting it.
  key(canvas, Qt::Key_Plus);
  EXPECT_TRUE(canvas->cameraHeld());
  const double zoomed = canvas->view().scale();
  // Doubling the coordinates widens the grid from 200 to 400 and later to 800. A camera that
  // follows must therefore zoom out each time, and an unchanged scale proves that it is held.
  graph::Float32List spread = canvas->view().positions();
  for (float& v : spread)
    v *= 2;
  client->frame(5, spread, true);
  EXPECT_EQ(canvas->view().scale(), zoomed);  // held: the camera stays
  key(canvas, Qt::Key_0);
  EXPECT_FALSE(canvas->cameraHeld());
  EXPECT_LT(canvas->view().scale(), zoomed);
  const double fitted = canvas->view().scale();
  for (float& v : spread)
    v *= 2;
  client->frame(5, spread, true);
  EXPECT_LT(canvas->view().scale(), fitted);  // following again
}

TEST_F(NetworkCanvasTest, KeysWalkOpenAndClear) {
  loadGrid();
  // Enter, Space and Escape without a focused node are not handled.
  canvas->view();
  EXPECT_EQ(canvas->nodeIn(QPointF(1, 0)), 0);  // no focus: the hub
  canvas->setFocus();
  flush();
  ASSERT_EQ(canvas->view().focused(), 0);  // gaining focus focuses the hub
  ASSERT_FALSE(announcements.empty());
  ASSERT_TRUE(announcements.back());
  EXPECT_TRUE(announcements.back()->contains(QStringLiteral("Beziehungen")));
  EXPECT_EQ(canvas->accessibleDescription(), *announcements.back());
  key(canvas, Qt::Key_Right);
  EXPECT_EQ(canvas->view().focused(), 1);
  // The grid has three columns, so down from node 1 is node 4.
  key(canvas, Qt::Key_Down);
  EXPECT_EQ(canvas->view().focused(), 4);
  key(canvas, Qt::Key_Return);
  EXPECT_EQ(opened, std::vector<std::string>{"n4"});
  key(canvas, Qt::Key_Space);
  EXPECT_EQ(walked, std::vector<std::string>{"n4"});
  key(canvas, Qt::Key_Slash);
  key(canvas, Qt::Key_F, Qt::ControlModifier);
  // Slash and Ctrl+F each start one search.
  EXPECT_EQ(searches, 2);
  key(canvas, Qt::Key_Escape);
  EXPECT_EQ(canvas->view().focused(), -1);
  // Escape reports an empty announcement instead of repeating the last text.
  EXPECT_FALSE(announcements.back());
  key(canvas, Qt::Key_Home);
  EXPECT_EQ(canvas->view().focused(), 0);
  EXPECT_EQ(selections.back(), std::optional<std::string>("n0"));
}

TEST_F(NetworkCanvasTest, AssistiveTechnologyOpensAndWalksTheFocusedNode) {
  loadGrid();
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(canvas);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->actionInterface(), nullptr);
  // The open action exists only while a node is focused, and the description starts as help on the
  // keys. The same interface object is asked again after focusing, so it has to read the current
  // state on each call.
  EXPECT_FALSE(node->actionInterface()->actionNames().contains(QStringLiteral("Öffnen")));
  EXPECT_TRUE(
      node->text(QAccessible::Name).startsWith(QStringLiteral("Netz des Arbeitsbereichs: 9 Objekte")));
  EXPECT_TRUE(node->text(QAccessible::Description).startsWith(QStringLiteral("Pfeiltasten")));
  canvas->setFocus();
  flush();
  key(canvas, Qt::Key_Right);
  ASSERT_EQ(canvas->view().focused(), 1);
  EXPECT_TRUE(node->text(QAccessible::Description).contains(QStringLiteral("Node 1")));
  const QStringList actions = node->actionInterface()->actionNames();
  ASSERT_TRUE(actions.contains(QStringLiteral("Öffnen")));
  node->actionInterface()->doAction(QStringLiteral("Öffnen"));
  node->actionInterface()->doAction(QStringLiteral("Umfeld zeigen"));
  EXPECT_EQ(opened, std::vector<std::string>{"n1"});
  EXPECT_EQ(walked, std::vector<std::string>{"n1"});
}

TEST_F(NetworkCanvasTest, UnhandledKeysReachTheParent) {
  loadGrid();
  canvas->setFocus();
  flush();
  // Taking focus has focused the hub. This Escape is used up by clearing it, which leaves nothing
  // for the keys below to act on.
  key(canvas, Qt::Key_Escape);
  ASSERT_EQ(canvas->view().focused(), -1);
  for (const int k : {int(Qt::Key_Return), int(Qt::Key_Space), int(Qt::Key_Escape), int(Qt::Key_X)}) {
    // A key event starts out accepted, so the canvas has to ignore it explicitly for Qt to pass it
    // on to the parent.
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(canvas, &press);
    EXPECT_FALSE(press.isAccepted()) << k;
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(walked.empty());
}

TEST_F(NetworkCanvasTest, StatusLineCountsAndFailureText) {
  // The scene shows 12,000 nodes while 13,000 match, which brings up the "von" form of the count.
  // No settled frame has arrived, so the line ends with the note that the network is still
  // arranging itself.
  graph::NetworkScene scene = fixtures::gridNetwork(12000, 120, 10, 3, 100);
  scene.matchingNodes = 13000;
  scene.omittedLinks = 7;
  client->answer(5, std::move(scene));
  flush();
  auto* status = byKey("network-status");
  ASSERT_NE(status, nullptr);
  const auto labels = status->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels.front()->text(), QStringLiteral("12.000 von 13.000 Objekten, die meistverbundenen · "
                                                   "100 Verbindungen · 7 weitere ausgelassen · ordnet sich"));
  // Plain text keeps the label from reading its content as markup.
  EXPECT_EQ(labels.front()->textFormat(), Qt::PlainText);
  NetworkCanvasParams next = params();
  next.hiddenKinds = {1};
  canvas->setParams(next);
  // The changed kinds have sent a second request, and this fails it. The error appears while the
  // scene from the first reply stays on show.
  client->fail();
  flush();
  auto* error = byKey<QLabel>("network-error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("Das Netz konnte nicht berechnet werden."));
  EXPECT_EQ(canvas->view().nodeCount(), 12000u);  // the previous scene stays
}

TEST_F(NetworkCanvasTest, ReducedMotionFitsAtOnce) {
  loadGrid();
  const QPointF before = canvas->view().offset();
  graph::Float32List shifted = canvas->view().positions();
  // Steps by two to shift x alone, so the picture moves sideways by 500 and keeps its size.
  for (std::size_t i = 0; i < shifted.size(); i += 2)
    shifted[i] += 500;
  client->frame(5, shifted, false);  // not settled: an easing step
  const QPointF eased = canvas->view().offset();
  EXPECT_GT(std::abs(eased.x() - before.x()), 1);
  useAppearance(ui::Appearance{.reducedMotion = true});
  for (std::size_t i = 0; i < shifted.size(); i += 2)
    shifted[i] += 500;
  client->frame(5, shifted, false);
  // At once: the picture is centred after one unsettled frame.
  EXPECT_NEAR((screenOf(0).x() + screenOf(2).x()) / 2, canvas->width() / 2.0, 1e-3);
}

TEST_F(NetworkCanvasTest, PaintsDotsAndFocusRingInLightAndDark) {
  for (const bool dark : {false, true}) {
    useAppearance(ui::Appearance{.dark = dark});
    NetworkCanvasParams p = params();
    p.colors = GraphColors::forAppearance(dark, false);
    p.labelStyle.color = p.colors.textColor;
    canvas->setParams(p);
    // The first pass answers the request sent on construction. The second pass changes the
    // appearance and colours, and answers only if that led to a request.
    if (!client->pending.empty()) client->answer(5, fixtures::gridNetwork(9, 3, 100, 6));
    flush();
    const QImage image = grabWindow();
    const QPointF dot = screenOf(3);  // tone 3, a project (kind 3 = topic)
    EXPECT_TRUE(ui::testing::colorNear(pixel(image, canvas, (dot + QPointF(0, 3)).toPoint()),
                                       p.colors.nodeColor(3, 3), 40))
        << dark;
    // The fit keeps the top 40 pixels free of node centres, so (5, 5) shows plain background.
    EXPECT_TRUE(ui::testing::colorNear(pixel(image, canvas, QPoint(5, 5)), p.colors.backgroundColor, 3))
        << dark;
    image.save(QStringLiteral("/tmp/network_canvas_%1.png").arg(dark ? "dark" : "light"));
  }
}

TEST_F(NetworkCanvasTest, ARebuildReloadsWithoutTheSpinnerAndKindsReloadFully) {
  loadGrid();
  NetworkCanvasParams next = params();
  next.rebuilds = 1;
  canvas->setParams(next);
  EXPECT_FALSE(canvas->loading());  // positions kept: no loading state at the start
  ASSERT_EQ(client->requests.size(), 2u);
  EXPECT_TRUE(client->requests.back().resume);
  // `next` still has rebuilds at 1, so the kinds are the one difference in this call. They bring
  // the loading state back although the rebuild's request is still unanswered.
  next.hiddenKinds = {2};
  canvas->setParams(next);
  EXPECT_TRUE(canvas->loading());
  EXPECT_FALSE(client->requests.back().resume);
  EXPECT_EQ(client->requests.back().hiddenKinds, (std::set<std::int64_t>{2}));
}

TEST_F(NetworkCanvasTest, DirectionSearchPrefersNeighboursInTheCone) {
  // 0 at the origin linked to 1 (far right, slightly up) and 2 (up); 3 is
  // near on the right but not linked; 4 is behind.
  graph::NetworkScene scene = fixtures::gridNetwork(5, 5, 10, 3, 0);
  // Positions are x, y pairs with y growing downwards. The three link arrays run in parallel and
  // need equal lengths; the fixture was asked for no links, so these two are the whole set.
  scene.positions = {0, 0, 300, -40, 0, -100, 50, 0, -50, 0};
  scene.linkSources = {0, 0};
  scene.linkTargets = {1, 2};
  scene.linkKinds = {0, 0};
  client->answer(5, std::move(scene));
  flush();
  EXPECT_EQ(canvas->nodeIn(QPointF(1, 0)), 0);  // nothing focused: the hub
  ASSERT_TRUE(canvas->focusOn("n0"));
  // Node 1 lies about 300 away and 8 degrees above the axis, node 3 only 50 away and straight on
  // it. The link outweighs both distance and angle.
  EXPECT_EQ(canvas->nodeIn(QPointF(1, 0)), 1);   // the neighbour wins over the nearer stranger
  EXPECT_EQ(canvas->nodeIn(QPointF(0, -1)), 2);  // up
  EXPECT_EQ(canvas->nodeIn(QPointF(-1, 0)), 4);  // no neighbour that way: all nodes
  EXPECT_EQ(canvas->nodeIn(QPointF(0, 1)), -1);  // none at all: focus stays
  EXPECT_FALSE(canvas->focusOn("missing"));
}

TEST_F(NetworkCanvasTest, ResizingToOnePixelAndTo8KKeepsTheCameraSane) {
  loadGrid();
  for (const QSize size : {QSize(1, 1), QSize(7680, 4320), QSize(800, 600)}) {
    // Equal minimum and maximum sizes pin the canvas, so the layout cannot stretch it back to the
    // window.
    canvas->setMinimumSize(size);
    canvas->setMaximumSize(size);
    flush();
    ASSERT_EQ(canvas->size(), size);
    EXPECT_TRUE(std::isfinite(canvas->view().scale()));
    // At 1 x 1 the margins of 40 and 96 exceed the height and leave no room to fit into; the scale
    // must still end between 0.01 and 4.
    EXPECT_GE(canvas->view().scale(), 0.01);
    EXPECT_LE(canvas->view().scale(), 4);
    // Paints immediately, inside the loop, so a painting failure shows up at the size that caused
    // it.
    canvas->repaint();
  }
}

TEST_F(NetworkCanvasTest, HoverHighlightsAndLeavingClears) {
  loadGrid();
  const QPoint at = screenOf(2).toPoint() + QPoint(2, 0);
  QMouseEvent move(QEvent::MouseMove, QPointF(at), canvas->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &move);
  EXPECT_EQ(canvas->view().hovered(), 2);
  // No node is focused here, so the highlight falls to the hovered one.
  EXPECT_EQ(canvas->view().highlighted(), 2);
  EXPECT_EQ(canvas->cursor().shape(), Qt::PointingHandCursor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(canvas, &leave);
  EXPECT_EQ(canvas->view().hovered(), -1);
}

TEST_F(NetworkCanvasTest, DisposingStopsTheNetworkAndDropsLateReplies) {
  // The first request is still unanswered and its callback lives on in the client, which the
  // fixture keeps alive. The callback must notice that the canvas is gone.
  delete canvas;
  // The window has dropped the deleted child by itself; this only clears the fixture's pointer.
  canvas = nullptr;
  EXPECT_EQ(client->stops, 1);
  EXPECT_TRUE(client->listeners.empty());
  client->answer(5, fixtures::gridNetwork(4, 2));  // nothing to land on; no crash
}

}  // namespace
}  // namespace qavro::graphview
