/*
 * Shows a search excerpt with its matches marked in a limited number of lines, and helps item
 * views to scroll to a row and to let go of old models. The excerpt is split into parts once;
 * layOut turns these into cut text, format ranges and a line count for one width and keeps the
 * last result. Measuring and painting both go through layOut and layLines, so the height asked for
 * matches the lines drawn. The view helpers run from timers and hold QPointers, since a view or
 * model may be gone by then.
 */
#include "desktop_ui/excerpt_text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <optional>

#include "desktop_ui/text_style.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/tokens.h"
#include "vardle_domain/search_highlight.h"

namespace qavro::ui {

constexpr double kLineHeight = 1.25;

// The index's own split of its excerpts, in the widget's text type.
std::vector<ExcerptPart> excerptParts(const QString& excerpt) {
  std::vector<ExcerptPart> parts;
  for (const vardle::search_highlight::ExcerptPart& part :
       vardle::search_highlight::excerptParts(excerpt.toStdString()))
    parts.push_back({part.match, QString::fromStdString(part.text)});
  return parts;
}

// The format ranges are offsets into this text, which is already cut, and not into the whole
// excerpt.
struct ExcerptText::Layout {
  QString text;
  std::vector<QTextLayout::FormatRange> formats;
  int lines = 0;
};

// One cached result with the inputs it was made from. The excerpt is not among them, so setExcerpt
// has to drop the cache itself.
struct ExcerptText::Kept {
  int width = 0;
  QFont font;
  QColor accent;
  Layout layout;
};

ExcerptText::ExcerptText(const QString& excerpt, int maxLines, int pixelSize, QWidget* parent)
    : QWidget(parent),
      parts_(excerptParts(excerpt)),
      maxLines_(std::max(1, maxLines)),
      pixelSize_(pixelSize) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag a layout would go by sizeHint, whose height is worked out for a width of 200
  // only.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

namespace {

// Lines of `text` at `width`, laid out into `layout`.
int layLines(QTextLayout& layout, qreal width, qreal lineHeight) {
  layout.beginLayout();
  int count = 0;
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    // Lines advance by the given height and not by the font's own, so the line count times this
    // height is the height of the text.
    y += lineHeight;
    ++count;
  }
  layout.endLayout();
  return count;
}

}  // namespace

// The reference points into kept_. It ends when a call with another width, font or accent replaces
// the entry, or when setExcerpt resets it.
const ExcerptText::Layout& ExcerptText::layOut(int width) const {
  const QFont font = kitFont(this, pixelSize_);
  const QColor accent = MTokens::of(this).accent();
  if (!kept_ || kept_->width != width || kept_->font != font || kept_->accent != accent)
    kept_ = std::make_shared<Kept>(Kept{width, font, accent, freshLayout(width, font, accent)});
  return kept_->layout;
}

ExcerptText::Layout ExcerptText::freshLayout(int width, const QFont& font, const QColor& accent) const {
  QFont bold = font;
  // Matches are bold during line breaking too, because bold text is wider and can wrap earlier.
  bold.setWeight(QFont::Bold);
  const qreal lineHeight = std::round(pixelSize_ * kLineHeight);
  // The whole text first; when it needs more lines, cut it back word by
  // word from the end of the last allowed line and add the ellipsis.
  QString whole;
  for (const ExcerptPart& part : parts_)
    whole += part.text;
  // Lays out the first `length` characters. With the parts "ab" and the match "cde", a length of 4
  // takes 2 characters from each and marks the range that starts at 2 and is 2 long.
  const auto build = [&](int length, bool ellipsis) {
    Layout result;
    int at = 0;
    for (const ExcerptPart& part : parts_) {
      if (at >= length) break;
      const int take = std::min<int>(static_cast<int>(part.text.size()), length - at);
      if (part.match) {
        QTextCharFormat format;
        format.setFont(bold);
        format.setBackground(withOpacity(accent, 0.16));
        result.formats.push_back({at, take, format});
      }
      result.text += part.text.left(take);
      at += take;
    }
    // The ellipsis lies outside every format range, so it keeps the plain font even right after a
    // match.
    if (ellipsis) result.text += QChar(0x2026);
    QTextLayout layout(result.text, font);
    layout.setFormats(QList<QTextLayout::FormatRange>(result.formats.begin(), result.formats.end()));
    result.lines = layLines(layout, width, lineHeight);
    return result;
  };
  Layout full = build(static_cast<int>(whole.size()), false);
  if (full.lines <= maxLines_) return full;
  // The longest cut that fits, found by halving (a longer text never takes
  // fewer lines): at a word's end when a word fits, else within the first word.
  const auto longestFitting = [&](const std::vector<int>& cuts) -> std::optional<Layout> {
    // With cuts 4, 9 and 15 of which the first two fit, 9 is tried and kept, then 15 fails, and
    // the layout for 9 is returned. No fitting cut gives nullopt.
    std::optional<Layout> best;
    std::size_t low = 0;
    std::size_t high = cuts.size();
    while (low < high) {
      const std::size_t middle = (low + high) / 2;
      Layout cut = build(cuts[middle], true);
      if (cut.lines <= maxLines_) {
        best = std::move(cut);
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return best;
  };
  // "ab cd ef" gives the cuts 2 and 5. The end of the text is no cut, since the whole text is
  // already known not to fit.
  std::vector<int> wordEnds;
  for (int i = 1; i < whole.size(); ++i)
    if (whole[i].isSpace() && !whole[i - 1].isSpace()) wordEnds.push_back(i);
  if (std::optional<Layout> cut = longestFitting(wordEnds)) return std::move(*cut);
  // Reached when even the first word with an ellipsis needs too many lines, as a long word in a
  // narrow widget does.
  std::vector<int> characters;
  const int firstWord = wordEnds.empty() ? static_cast<int>(whole.size()) : wordEnds.front();
  for (int length = 1; length < firstWord; ++length)
    characters.push_back(length);
  if (std::optional<Layout> cut = longestFitting(characters)) return std::move(*cut);
  // Not even one character fits beside the ellipsis, so the ellipsis stands alone.
  return build(0, true);
}

void ExcerptText::setExcerpt(const QString& excerpt) {
  std::vector<ExcerptPart> parts = excerptParts(excerpt);
  if (parts == parts_) return;
  parts_ = std::move(parts);
  kept_.reset();
  updateGeometry();
  update();
}

QString ExcerptText::shownText(int width) const { return layOut(width).text; }

int ExcerptText::lines(int width) const { return layOut(width).lines; }

int ExcerptText::heightForWidth(int width) const {
  // The line height is rounded before it is multiplied, as in freshLayout and paintEvent: 12 px
  // text has 15 px lines, so three lines take 45. An excerpt without lines still gets the height
  // of one.
  return static_cast<int>(std::round(pixelSize_ * kLineHeight)) * std::max(1, lines(width));
}

QSize ExcerptText::sizeHint() const { return {200, heightForWidth(200)}; }

void ExcerptText::paintEvent(QPaintEvent*) {
  const Layout& shown = layOut(width());
  // The cache holds no QTextLayout, so the lines are laid again. Font, width and line height have
  // to equal those in freshLayout, or the text would break at other places than were counted.
  QTextLayout layout(shown.text, kitFont(this, pixelSize_));
  layout.setFormats(QList<QTextLayout::FormatRange>(shown.formats.begin(), shown.formats.end()));
  layLines(layout, width(), std::round(pixelSize_ * kLineHeight));
  QPainter painter(this);
  painter.setPen(MTokens::of(this).text());
  layout.draw(&painter, QPointF(0, 0));
}

void revealListEntry(QAbstractItemView* view, int row) {
  QPointer<QAbstractItemView> guarded(view);
  // After the current frame, when the view has laid out its rows.
  QTimer::singleShot(0, view, [guarded, row] {
    if (!guarded || guarded->model() == nullptr) return;
    // The row is looked up only when the timer fires; if it no longer exists the index is invalid
    // and the view stays where it is.
    const QModelIndex index = guarded->model()->index(row, 0, guarded->rootIndex());
    if (index.isValid()) guarded->scrollTo(index, QAbstractItemView::EnsureVisible);
  });
}

namespace {

constexpr std::chrono::milliseconds kFrame{16};

// The item views that show `model` now.
std::vector<QPointer<QAbstractItemView>> viewsShowing(const QAbstractItemModel* model) {
  std::vector<QPointer<QAbstractItemView>> views;
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* view = qobject_cast<QAbstractItemView*>(widget);
    if (view != nullptr && view->model() == model) views.emplace_back(view);
  }
  return views;
}

// Deletes the model on the first frame after none of `views` shows it. Only
// these views are looked at again: a model handed over for disposal is not
// given to new ones.
void disposeAfter(QPointer<QAbstractItemModel> model, std::vector<QPointer<QAbstractItemView>> views) {
  timeSource().startSingleShot(kFrame, [model, views = std::move(views)]() mutable {
    // A model deleted elsewhere in the meantime ends the checks, which also rules out a second
    // delete.
    if (!model) return;
    std::erase_if(views, [&](const QPointer<QAbstractItemView>& view) {
      return view.isNull() || view->model() != model.data();
    });
    if (views.empty()) {
      delete model.data();
      return;
    }
    // Each pass hands the remaining views to one further check after kFrame.
    disposeAfter(model, std::move(views));
  });
}

}  // namespace

// Takes over the model. The caller must not use it afterwards, because it is deleted at once when
// no view shows it.
void disposeWhenDetached(QAbstractItemModel* model) {
  if (model == nullptr) return;
  std::vector<QPointer<QAbstractItemView>> views = viewsShowing(model);
  if (views.empty()) {
    delete model;
    return;
  }
  disposeAfter(model, std::move(views));
}

}  // namespace qavro::ui
