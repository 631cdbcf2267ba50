#include "desktop_ui/scroll_bars.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <memory>

#include "desktop_ui/tokens.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

// A page of one flat colour, `height` tall.
class FlatPage final : public QWidget {
 public:
  explicit FlatPage(int height) { setMinimumHeight(height); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x20, 0xC0, 0x40)); }
};

class ScrollBarsTest : public testing::UiTest {
 protected:
  QScrollArea* area(int pageHeight) {
    auto* made = new QScrollArea(&window());
    made->setFrameShape(QFrame::NoFrame);
    made->setWidgetResizable(true);
    made->setWidget(new FlatPage(pageHeight));
    for (QWidget* styled : {static_cast<QWidget*>(made), static_cast<QWidget*>(made->verticalScrollBar()),
                            static_cast<QWidget*>(made->horizontalScrollBar())})
      styled->setStyle(style_.get());
    made->setGeometry(0, 0, 300, 200);
    made->show();
    showWindow();
    return made;
  }

  std::unique_ptr<ThinScrollBarStyle> style_ = std::make_unique<ThinScrollBarStyle>();
};

TEST_F(ScrollBarsTest, ContentThatFitsShowsNoBar) {
  QScrollArea* fitting = area(120);
  EXPECT_FALSE(fitting->verticalScrollBar()->isVisible());
  EXPECT_EQ(fitting->viewport()->width(), 300);
}

TEST_F(ScrollBarsTest, OverflowShowsAThinThumbOverTheContentWithoutGrooveOrArrows) {
  QScrollArea* overflowing = area(800);
  QScrollBar* bar = overflowing->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->width(), ThinScrollBarStyle::kExtent);
  // Laid over the content: the page keeps the whole width.
  EXPECT_EQ(overflowing->viewport()->width(), 300);
  EXPECT_EQ(bar->mapTo(overflowing, QPoint(bar->width() - 1, 0)).x(), 299);
  const QImage shot = grabWindow();
  const QColor page(0x20, 0xC0, 0x40);
  // The thumb at the top (a quarter of the bar), the page under the rest:
  // no groove and no arrow buttons are painted.
  const QColor thumb = pixel(shot, bar, QPoint(bar->width() / 2, 20));
  EXPECT_NE(thumb, page);
  EXPECT_EQ(pixel(shot, bar, QPoint(bar->width() / 2, bar->height() - 3)), page);
  EXPECT_EQ(pixel(shot, bar, QPoint(bar->width() / 2, bar->height() * 3 / 4)), page);
  // A click below the thumb pages down.
  click(bar, Qt::LeftButton, QPoint(bar->width() / 2, bar->height() - 10));
  EXPECT_GT(bar->value(), 0);
}

}  // namespace
}  // namespace qavro::ui
