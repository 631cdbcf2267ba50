// Scrolling the structure tree of 10,000 rows by one viewport and revealing
// the row 5,000 rows down (target: one 16 ms frame each), against the floor
// of painting the same viewport without moving. Offscreen, software raster.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"
#include "ui/ui_bench_app.h"

namespace {

using qavro::document_list::LazyRowList;

// A row like the tree's: an icon, a title and a subtitle.
class Row final : public QWidget {
 public:
  Row(std::size_t index, QWidget* parent) : QWidget(parent), index_(index) {}
  // Lets a row widget be reused for another entry: only the index changes, and the repaint is
  // scheduled, not done here.
  void setIndex(std::size_t index) {
    index_ = index;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const auto tokens = qavro::ui::MTokens::of(this);
    qavro::ui::icons::paint(painter, QRectF(8, 0, 16, height()), qavro::ui::MIcon::outlined("description"),
                            16, tokens.muted());
    // The text starts at 33 and is 40 narrower than the row, so a row 320 wide has text up to 313
    // and 7 free at the right.
    qavro::ui::drawElidedLine(painter, QRectF(33, 4, width() - 40, 20), QString("Dokument %1").arg(index_),
                              qavro::ui::kitFont(this, 13, 500), tokens.text());
    qavro::ui::drawElidedLine(painter, QRectF(33, 26, width() - 40, 16), "Notiz · 01.03.2024",
                              qavro::ui::kitFont(this, 11), tokens.muted());
  }

 private:
  std::size_t index_;
};

struct Tree {
  LazyRowList list;
  QImage frame{320, 700, QImage::Format_ARGB32_Premultiplied};
  Tree() {
    list.resize(320, 700);
    // Mixed heights, so a row's position can't be had by one multiplication: 1,429 rows of 34 and
    // 8,571 of 50 make 477,136 in all, and row 5,000 starts at 238,560.
    std::vector<double> extents(10000);
    for (std::size_t i = 0; i < extents.size(); ++i)
      extents[i] = i % 7 == 0 ? 34 : 50;
    // The cast in the update callback holds because the create callback makes nothing but Row
    // widgets.
    list.setEntries(
        std::move(extents),
        {.keyOf = [](std::size_t i) { return QString("structure-%1").arg(i); },
         .create = [](std::size_t i, QWidget* parent) -> QWidget* { return new Row(i, parent); },
         .update = [](QWidget* widget, std::size_t i) { static_cast<Row*>(widget)->setIndex(i); }});
    list.show();
  }
  // Renders synchronously into the image, so the painting is finished when this returns and
  // belongs to the timed round.
  void paint() {
    QPainter painter(&frame);
    list.viewport()->render(&painter);
  }
};

void ScrollTreeOneViewport(benchmark::State& state) {
  qavro::bench::application();
  Tree tree;
  int offset = 0;
  for (auto _ : state) {
    offset += tree.list.viewport()->height();
    // Starts again at the top once the end is reached, so the run can have any number of rounds
    // and each still moves the list.
    if (offset >= tree.list.maxOffset()) offset = 0;
    tree.list.setOffset(offset);
    tree.paint();
    // No event loop runs here, so widgets given up with deleteLater would pile up from round to
    // round without this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(ScrollTreeOneViewport)->Unit(benchmark::kMillisecond);

void RevealRow5000(benchmark::State& state) {
  qavro::bench::application();
  Tree tree;
  for (auto _ : state) {
    // Going back to the top, painting it and deleting leftover widgets stay untimed; the clock
    // covers just the jump and the first paint at its target.
    state.PauseTiming();
    tree.list.setOffset(0);
    tree.paint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
    tree.list.scrollToIndex(5000, true);
    tree.paint();
  }
}
BENCHMARK(RevealRow5000)->Unit(benchmark::kMillisecond);

void FloorPaintViewportInPlace(benchmark::State& state) {
  qavro::bench::application();
  Tree tree;
  // Moves once before the loop, to a place about halfway down the 477,136, so the rounds contain
  // painting alone.
  tree.list.setOffset(250000);
  for (auto _ : state)
    tree.paint();
}
BENCHMARK(FloorPaintViewportInPlace)->Unit(benchmark::kMillisecond);

}  // namespace
