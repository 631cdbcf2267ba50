/*
 * Checks the geometry behind sideways scrolling and row layout with plain numbers and callbacks,
 * no widgets. One test drives a window over a wider child through a shared offset, which must be
 * attached to hear changes and laid out before its shift has a range. The other lays out a row
 * from closures that record the minimum height they were given.
 */
#include "vardle_editor_ui/table_view.h"

#include <gtest/gtest.h>

namespace vardle::editor {
namespace {

TEST(HorizontalWindow, ClampsTheSharedOffsetAndShiftsHitTests) {
  HorizontalWindow::Offset offset(0);
  std::vector<double> asked;
  int repaints = 0;
  // The scroll callback only records the request, so the offset stays put between the showOnScreen
  // checks below.
  HorizontalWindow window(
      &offset, [&](double to) { asked.push_back(to); }, [&] { ++repaints; });
  window.attach();
  EXPECT_EQ(window.layout(QSizeF(700, 30), 0, 300, 0, 1000), QSizeF(300, 30));
  EXPECT_EQ(window.maxShift(), 400);
  struct Case {
    double offset;
    double shift;
  };
  for (const Case& c : {Case{-50, 0}, Case{120, 120}, Case{900, 400}}) {
    offset.set(c.offset);
    EXPECT_EQ(window.shift(), c.shift) << c.offset;
  }
  EXPECT_EQ(repaints, 3);
  // The checks down to showOnScreen count on this shift: window x 10 is child x 130, and child x
  // 120 to 420 is visible.
  offset.set(120);
  EXPECT_EQ(window.childPoint({10, 5}), QPointF(130, 5));
  EXPECT_EQ(window.childPaintOffset(), QPointF(-120, 0));
  EXPECT_FALSE(window.childPoint({300, 5}));
  EXPECT_FALSE(window.childPoint({-1, 5}));
  EXPECT_TRUE(window.needsClip());

  // Showing a rectangle: left of the window, right of it, inside it.
  EXPECT_EQ(window.showOnScreen({50, 0, 20, 10}), 50);
  // The right edge decides: 500 + 60 - 300 = 260. The next one would need 450 and is held at the
  // maximum shift, 400.
  EXPECT_EQ(window.showOnScreen({500, 0, 60, 10}), 260);
  EXPECT_EQ(window.showOnScreen({650, 0, 100, 10}), 400);
  EXPECT_FALSE(window.showOnScreen({130, 0, 20, 10}));
  EXPECT_EQ(asked, (std::vector<double>{50, 260, 400}));

  // A narrow child never shifts.
  window.layout(QSizeF(200, 30), 0, 300, 0, 1000);
  // The offset still holds 120, but a 200 wide child in a 300 wide window leaves no range.
  EXPECT_EQ(window.shift(), 0);
  EXPECT_FALSE(window.needsClip());
  window.detach();
  offset.set(5);
  EXPECT_EQ(repaints, 4);  // a detached window no longer listens
}

TEST(EqualHeightRow, GivesEveryChildTheTallestHeight) {
  std::vector<std::pair<double, double>> laid;  // per child: the height range of its last layout
  auto child = [&](double width, double height, std::size_t index) {
    EqualHeightChild c;
    c.layout = [&, width, height, index](double minH, double) {
      laid[index] = {minH, minH};
      return QSizeF(width, std::max(height, minH));
    };
    c.dryLayout = [width, height](double) { return QSizeF(width, height); };
    c.minIntrinsicWidth = [width](double) { return width / 2; };
    c.maxIntrinsicWidth = [width](double) { return width; };
    c.minIntrinsicHeight = [height] { return height; };
    c.maxIntrinsicHeight = [height] { return height * 2; };
    return c;
  };
  // The layout closures index this without a bounds check, so it needs its size before the row is
  // laid out.
  laid.resize(3);
  const std::vector<EqualHeightChild> children = {child(100, 20, 0), child(50, 45, 1), child(80, 30, 2)};
  const EqualHeightLayout layout = layoutEqualHeightRow(children, 0, 1000, 0, kUnbounded);
  EXPECT_EQ(layout.size, QSizeF(230, 45));
  EXPECT_EQ(layout.offsets, (std::vector<QPointF>{{0, 0}, {100, 0}, {150, 0}}));
  // A second pass stretches the shorter children to 45.
  EXPECT_EQ(laid[0].first, 45);
  EXPECT_EQ(laid[1].first, 0);  // the tallest is not laid out again
  EXPECT_EQ(dryLayoutEqualHeightRow(children, 0, 1000, 0, 1000), QSizeF(230, 45));
  // Half of each width: 50 + 25 + 40.
  EXPECT_EQ(equalHeightRowMinWidth(children, 10), 115);
  EXPECT_EQ(equalHeightRowMaxWidth(children, 10), 230);
  EXPECT_EQ(equalHeightRowMinHeight(children), 45);
  EXPECT_EQ(equalHeightRowMaxHeight(children), 90);
}

}  // namespace
}  // namespace vardle::editor
