#pragma once

// The look of one block row of the editor: its kind, the frame around a text
// block's text (depth indent, markers, quote bar, callout and code frames,
// the task mark and its chip line, the code language chip) and the painting
// of rows that carry no editable text (divider, embed card, image,
// attachment, protected box).
//
// Geometry: a row box spans the content width; inside it the outer spacing
// (depth x 24 on the left, 12 above a heading and 4 above any other row, 4
// below) surrounds the framed content. `TextFrame` gives the insets from the
// row box to the text of a text block; the text's own height comes from its
// render object. Controls inside a row (task mark, task chips, language
// chip) are reported with their rectangles and element keys so that the
// view can route presses to them and treat them as controls, not text.
//
// Pure painting over the given inputs; nothing is kept. User-interface
// thread only (fonts).

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "vardle_editor_core/document.h"
#include "vardle_editor_core/style.h"
#include "vardle_editor_ui/code_highlights.h"
#include "vardle_editor_ui/delegate.h"

class QPainter;

namespace vardle::editor {

// The texts the host gives in German, for a view whose host set none.
EditorStrings defaultEditorStrings();

namespace block_row {

inline constexpr double kIndent = 24;
inline constexpr double kMarkerWidth = 24;
inline constexpr double kDividerHeight = 17;
inline constexpr double kImageMaxHeight = 480;
inline constexpr double kImagePendingHeight = 64;

enum class Kind { text, divider, embed, image, attachment, protectedBox };
Kind kindOf(const Block& block);

struct Context {
  const EditorStyle* style = nullptr;
  const EditorStrings* strings = nullptr;
  const EditorDelegate* delegate = nullptr;
};

struct Facts {
  int depth = 0;
  int number = 0;         // numbered items: the item's number
  bool selected = false;  // selected as a whole in a focused view
  bool flashing = false;
  CodeHighlights::Answer code;  // code blocks
};

// The text style of a text block: heading level 1..3, code, else body; the
// closed-task style for a done or cancelled task.
TextStylePtr textStyleOf(const Block& block, const EditorStyle& style);
bool isClosedTask(const Block& block);
// A task's status, "todo" when it has none.
std::string taskStatus(const Block& block);
// A callout of the "todo" variant.
bool isOpenPoint(const Block& block);

// "•", "◦", "▪" by depth.
QString bulletMarker(int depth);
// The chips of a task's fields, in order, with their labels and colours.
struct Chip {
  TaskField field;
  QString label;
  std::optional<QColor> color;
};
std::vector<Chip> taskChips(const Block& task, const EditorStrings& strings, const EditorStyle& style);
QString codeChipLabel(const Block& code, const CodeHighlights::Answer& answer, const EditorStrings& strings);
// Colour decorations of syntax tokens over a text of `textLength` units;
// the dark palette when the base text is light.
std::vector<InlineDecoration> syntaxDecorations(const std::vector<syntax::Token>& tokens,
                                                std::int64_t textLength, const TextStyle& base);

struct TextFrame {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};
// `textHeight` is needed for the chip line's wrapping width only through the
// row width; chips wrap at the body's width.
TextFrame textFrame(const Block& block, const Facts& facts, const Context& context, double width);

struct Control {
  enum class Kind { taskMark, taskChip, languageChip };
  Kind kind;
  TaskField field = TaskField::status;
  QRectF rect;  // content coordinates
  QString key;
};

// Paints the frame and markers of a text row (before its text) and gives its
// controls. `painter` may be null to compute the controls only.
std::vector<Control> paintTextRow(QPainter* painter, const QRectF& row, const TextFrame& frame,
                                  const Block& block, const Facts& facts, const Context& context);

// Image rows.
enum class ImageState { pending, loading, failed, shown };
struct ImageView {
  ImageState state = ImageState::pending;
  std::optional<QSizeF> knownSize;  // pixel size
  const QImage* picture = nullptr;
};
// The display size of a picture of `size` in `available` width.
QSizeF imageDisplaySize(QSizeF size, double available);

// The height of a row without editable text, outer spacing included.
double fixedRowHeight(const Block& block, const Facts& facts, const Context& context, double width,
                      const ImageView& image);
void paintFixedRow(QPainter& painter, const QRectF& row, const Block& block, const Facts& facts,
                   const Context& context, const ImageView& image);

// The grip: six dots in the colour, in a box of 18 x 20.
inline constexpr double kGripWidth = 18;
inline constexpr double kGripHeight = 20;
void paintGrip(QPainter& painter, QPointF topLeft, QColor color);

}  // namespace block_row
}  // namespace vardle::editor
