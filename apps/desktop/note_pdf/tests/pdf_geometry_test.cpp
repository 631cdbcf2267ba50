// The layout's geometry, read off a canvas that records what is drawn:
// margins, picture sizes, the task box and its check mark, rules, the quote
// bar, table columns and list indents.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPdfWriter>
#include <string>
#include <vector>

#include "../src/pdf_canvas.h"
#include "../src/pdf_document.h"
#include "../src/pdf_flow.h"
#include "pdf_test_support.h"

namespace {

using namespace qavro::note_pdf;
using namespace qavro::note_pdf::testing;
using namespace qavro::document_formats::fixtures;
namespace colours = qavro::note_pdf::flow::colours;

// Holds one canvas call. The recorder fills it by position, so the order of the fields matters.
// Whatever a call does not supply keeps its default: pictures and texts have an invalid colour and
// no width, and only lines and strokes carry points.
struct Drawn {
  enum class Kind { fill, frame, line, stroke, picture, text } kind;
  QRectF box;
  QColor colour;
  double width = 0;
  std::vector<QPointF> points;
  int page = 0;
};

// Keeps the calls in the order the layout makes them, which the tests rely on when they take the
// first frame or the last text. Clipping is not recorded, so a box is stored as it was given even
// where a clip would cut it.
class RecordingCanvas final : public qavro::note_pdf::flow::Canvas {
 public:
  void fill(const QRectF& box, const QColor& colour, double) override {
    add({Drawn::Kind::fill, box, colour});
  }
  void frame(const QRectF& box, const QColor& colour, double width, double) override {
    add({Drawn::Kind::frame, box, colour, width});
  }
  void line(QPointF from, QPointF to, const QColor& colour, double width) override {
    // A vertical line gives a box of zero width, so both ends are also kept as points, and the
    // column check reads its x from there.
    add({Drawn::Kind::line, QRectF(from, to), colour, width, {from, to}});
  }
  void stroke(const QPainterPath& path, const QColor& colour, double width) override {
    // This local hides the member list of the same name; add() runs outside this scope and appends
    // to the member.
    Drawn drawn{Drawn::Kind::stroke, path.boundingRect(), colour, width};
    // The path's elements are kept in drawing order because the bounding box alone could not tell
    // a check mark from another shape of the same extent.
    for (int index = 0; index < path.elementCount(); ++index)
      drawn.points.emplace_back(path.elementAt(index).x, path.elementAt(index).y);
    add(drawn);
  }
  void picture(const QRectF& box, const QImage&) override { add({Drawn::Kind::picture, box}); }
  void text(const QTextLine& line, QPointF topLeft) override {
    // The natural width is that of the text itself, not of the space it was laid out in, so left
    // plus width is where the text really ends. The footer test needs this for its right edge.
    add({Drawn::Kind::text, QRectF(topLeft, QSizeF(line.naturalTextWidth(), line.height()))});
  }
  void clip(const QRectF&) override {}
  void unclip() override {}
  void newPage() override { ++page_; }

  std::vector<Drawn> drawn;

  std::vector<Drawn> of(Drawn::Kind kind) const {
    std::vector<Drawn> found;
    for (const Drawn& item : drawn)
      if (item.kind == kind) found.push_back(item);
    return found;
  }

 private:
  // The page is stamped here, at the time of the call. Pages count from 0, and newPage() raises
  // the number for whatever follows.
  void add(Drawn item) {
    item.page = page_;
    drawn.push_back(std::move(item));
  }
  int page_ = 0;
};

// Runs the whole layout against a recorder. The PDF writer is only the device the layout is given;
// its bytes go to a local buffer and are dropped on return. The buffer is declared before the
// writer so that it outlives it.
RecordingCanvas drawn(const Json& data, const ImageTable& images = {}, PageFormat page = kA4) {
  QByteArray sink;
  QBuffer buffer(&sink);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter device(&buffer);
  // At 72 dots per inch one device unit is one point, so the expected numbers in the tests can be
  // read as points.
  device.setResolution(72);
  RecordingCanvas canvas;
  drawDocument(data, images, systemFaces(), page, PdfLabels{}, {}, &device, canvas);
  return canvas;
}

// The hash is the same character 64 times, matching the keys of the image table the test passes
// in.
Json pictureAttrs(char digit) {
  return Json::object(
      {{"asset", Json::object({{"hash", Json(std::string(64, digit))}, {"name", Json("b.png")}})}});
}

TEST(PdfGeometry, PicturesArePlacedAtTheirFittedSizeBetweenTheMargins) {
  const ImageTable images{{std::string(64, 'a'), pictureBytes(2000, 1000)},
                          {std::string(64, 'b'), pictureBytes(400, 2000)},
                          {std::string(64, 'c'), pictureBytes(120, 80)}};
  const RecordingCanvas canvas = drawn(noteOf("", {"a", "b", "c"},
                                              {BlockSpec{"a", "image", {}, {}, pictureAttrs('a')},
                                               BlockSpec{"b", "image", {}, {}, pictureAttrs('b')},
                                               BlockSpec{"c", "image", {}, {}, pictureAttrs('c')}}),
                                       images);
  const std::vector<Drawn> pictures = canvas.of(Drawn::Kind::picture);
  ASSERT_EQ(pictures.size(), 3U);
  // The width is the limit here: 595.28 less two margins of 50 leaves 495.28, and 1000 × 495.28 /
  // 2000 gives a height of 247.64.
  EXPECT_NEAR(pictures[0].box.width(), 495.28, 0.01);
  EXPECT_NEAR(pictures[0].box.height(), 247.64, 0.01);
  EXPECT_DOUBLE_EQ(pictures[0].box.left(), 50);
  EXPECT_GE(pictures[0].box.top(), 50);
  // Here half the page height is the limit: 420.94 / 2000 is about 0.2105, and 400 times that is
  // 84.19.
  EXPECT_NEAR(pictures[1].box.width(), 84.19, 0.01);
  EXPECT_NEAR(pictures[1].box.height(), 420.94, 0.01);
  EXPECT_EQ(pictures[2].box.size(), QSizeF(120, 80)) << "never enlarged";
  // Nothing runs into the bottom margin and the footer's room above it.
  for (const Drawn& picture : pictures)
    EXPECT_LE(picture.box.bottom(), kA4.height - 46 - 12);
}

TEST(PdfGeometry, ADoneTaskHasAFilledBoxWithAWhiteCheckMark) {
  const RecordingCanvas canvas =
      drawn(noteOf("", {"t", "o"},
                   {BlockSpec{"t",
                              "task",
                              {textRunOf("Fertig")},
                              {},
                              Json::object({{"task", Json::object({{"status", Json("done")}})}})},
                    BlockSpec{"o",
                              "task",
                              {textRunOf("Offen")},
                              {},
                              Json::object({{"task", Json::object({{"status", Json("todo")}})}})}}));
  const std::vector<Drawn> strokes = canvas.of(Drawn::Kind::stroke);
  ASSERT_EQ(strokes.size(), 1U) << "only the done task is checked";
  EXPECT_EQ(strokes[0].colour, QColor(Qt::white));
  EXPECT_NEAR(strokes[0].width, 1.44, 1e-9);
  const std::vector<Drawn> frames = canvas.of(Drawn::Kind::frame);
  ASSERT_EQ(frames.size(), 2U);
  // Frames come in the order of the note's roots, so index 0 is the done task and index 1 the open
  // one.
  EXPECT_EQ(frames[0].colour, colours::kLink);
  EXPECT_EQ(frames[1].colour, colours::kMuted);
  // The mark's points on the 10 × 10 grid of the 9-point box, 2.5 below the row's top.
  const QPointF origin(50, frames[0].box.top() - 0.4);
  // Each grid unit is 0.9 points. The first point, (2, 5.2), therefore lies 1.8 to the right of
  // the box's outer corner and 4.68 below it. The corner is 0.4 above the frame's top because the
  // frame is inset by half of its 0.8 border.
  const std::vector<QPointF> grid{{2, 5.2}, {4.2, 7.4}, {8, 2.8}};
  ASSERT_EQ(strokes[0].points.size(), grid.size());
  for (std::size_t index = 0; index < grid.size(); ++index) {
    EXPECT_NEAR(strokes[0].points[index].x(), origin.x() + grid[index].x() * 0.9, 1e-6);
    EXPECT_NEAR(strokes[0].points[index].y(), origin.y() + grid[index].y() * 0.9, 1e-6);
  }
  EXPECT_NEAR(frames[0].box.width(), 8.2, 1e-9) << "9 points less the border";
}

TEST(PdfGeometry, RulesBarsTableColumnsAndIndents) {
  std::vector<BlockSpec> blocks{said("d", "divider", ""), said("q", "quote", "Zitat"),
                                BlockSpec{"t", "table", {}, {"r1", "r2", "r3"}},
                                said("b", "bullet_item", "Eins", {"bb"}), said("bb", "bullet_item", "Zwei")};
  // The rows have two, three and one cells on purpose: the widest one sets the number of columns.
  // Row index 0 becomes "r1", as listed in the table's children.
  const std::vector<std::vector<std::string>> rows{{"c1", "c2"}, {"c3", "c4", "c5"}, {"c6"}};
  for (std::size_t row = 0; row < rows.size(); ++row) {
    blocks.push_back(BlockSpec{"r" + std::to_string(row + 1), "table_row", {}, rows[row]});
    for (const std::string& cell : rows[row]) {
      blocks.push_back(BlockSpec{cell, "table_cell", {}, {cell + "p"}});
      blocks.push_back(said(cell + "p", "paragraph", cell));
    }
  }
  const RecordingCanvas canvas = drawn(noteOf("", {"d", "q", "t", "b"}, blocks));
  const double width = kA4.width - 100;
  bool divider = false;
  bool bar = false;
  // The divider and the quote's bar share a colour, so only their measurements tell them apart.
  for (const Drawn& fill : canvas.of(Drawn::Kind::fill)) {
    if (fill.colour != colours::kRule) continue;
    if (std::abs(fill.box.height() - 0.8) < 1e-9 && std::abs(fill.box.width() - width) < 1e-9) divider = true;
    if (std::abs(fill.box.width() - 2.5) < 1e-9) bar = true;
  }
  EXPECT_TRUE(divider) << "a 0.8-point rule across the width";
  EXPECT_TRUE(bar) << "the quote's 2.5-point bar";
  // Three equal columns: the rows with fewer cells are filled up.
  std::vector<double> columns;
  for (const Drawn& line : canvas.of(Drawn::Kind::line))
    if (line.colour == colours::kRule && std::abs(line.width - 0.7) < 1e-9)
      columns.push_back(line.points[0].x());
  // Two inner boundaries for each of three rows make six, so the row with a single cell has both
  // as well. On A4 they lie near 215.09 and 380.19.
  ASSERT_EQ(columns.size(), 6U);
  EXPECT_NEAR(columns[0], 50 + width / 3, 1e-6);
  EXPECT_NEAR(columns[1], 50 + 2 * width / 3, 1e-6);
  // The nested bullet moves right by 14 points (marker column and text).
  const std::vector<Drawn> texts = canvas.of(Drawn::Kind::text);
  ASSERT_GE(texts.size(), 4U);
  // The last texts are: "•", "Eins", "•", "Zwei", then the footer's.
  const std::size_t firstBullet = texts.size() - 5;
  // Counting from the end skips whatever the quote and the table drew. The note has no title, so
  // the footer adds a single text, and the five last texts start with the outer bullet.
  EXPECT_DOUBLE_EQ(texts[firstBullet].box.left(), 50);
  EXPECT_DOUBLE_EQ(texts[firstBullet + 1].box.left(), 64);
  EXPECT_DOUBLE_EQ(texts[firstBullet + 2].box.left(), 64);
  EXPECT_DOUBLE_EQ(texts[firstBullet + 3].box.left(), 78);
}

TEST(PdfGeometry, TheFooterSitsAboveTheBottomMarginOfEveryPage) {
  for (const PageFormat page : {kA4, kUsLetter}) {
    const RecordingCanvas canvas = drawn(noteOf("Titel", {"p"}, {said("p", "paragraph", "Text")}), {}, page);
    const std::vector<Drawn> texts = canvas.of(Drawn::Kind::text);
    ASSERT_GE(texts.size(), 3U);
    // The title at the top margin; the footer's title and page label at the bottom.
    EXPECT_DOUBLE_EQ(texts.front().box.top(), 50);
    EXPECT_DOUBLE_EQ(texts.front().box.left(), 50);
    const Drawn& label = texts.back();
    // The page label is drawn last. On US Letter, 612 × 792, its bottom is expected near 746 and
    // its right end near 562; the tolerances allow for font measurements.
    EXPECT_NEAR(label.box.bottom(), page.height - 46, 0.5);
    EXPECT_NEAR(label.box.left() + label.box.width(), page.width - 50, 1.0);
  }
}

}  // namespace
