/*
 * Builds the widgets of the search section once and then maps each `present` call onto them:
 * header lines, busy slot, body page and last the header's height. For results it rebuilds the
 * rows if the hits or the row height changed, sets the selection, fills the rows near the visible
 * band and updates the preview. Edits, arrow keys, Enter and clicks leave through the support
 * callbacks, and a new selection shows once the window presents again. `shown_` is replaced only
 * when results are shown, so key handling also checks `bodyState_` before it uses those hits.
 */
#include "desktop_search_views/global_search_view.h"

#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "desktop_search_views/hit_icon.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/excerpt_text.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/show_after.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "vardle_domain/text_trim.h"

namespace qavro::search_views {

using search::GlobalBodyState;
using search::GlobalResultsLayout;

namespace {

constexpr int kSearchViewMaxWidth = 900;
// The width applies with the preview beside the list, the height with the preview on top;
// arrangeResults frees the other dimension each time.
constexpr int kSearchPreviewWidth = 300;
constexpr int kSearchPreviewHeight = 160;
constexpr std::chrono::milliseconds kSearchIncompleteAfter{1500};
constexpr std::chrono::milliseconds kSearchSpinnerAfter{300};
constexpr int kSearchScrollMs = 160;
constexpr double kSearchLineHeight = 1.25;

// Plain text drawn on at most `maxLines` lines, the last one elided: titles,
// meta lines and headings of any length keep their box.
class HitText final : public QWidget {
 public:
  enum class Tone { text, secondary, muted };
  HitText(const QString& text, int pixelSize, int weight, int maxLines, Tone tone, double lineHeight,
          QWidget* parent)
      : QWidget(parent),
        text_(text),
        pixelSize_(pixelSize),
        weight_(weight),
        maxLines_(maxLines),
        tone_(tone),
        lineHeight_(lineHeight) {
    // Fixed in height, so a box layout gives the widget the height its text needs at the given
    // width and no spare room.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
  }
  const QString& text() const { return text_; }
  void setText(const QString& text) {
    // An unchanged text keeps the measured height and asks for no new layout, which matters when a
    // row is filled again with much the same hit.
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    // No real width is -1, so the next heightForWidth measures the new text. Width, step and font
    // alone would not reveal that the text changed.
    measuredWidth_ = -1;
    updateGeometry();
    update();
  }
  // Needs no reset of the measured height: the spacing is part of the font that heightForWidth
  // compares.
  void setLetterSpacing(double spacing) { letterSpacing_ = spacing; }
  bool hasHeightForWidth() const override { return true; }
  // The layout asks for the same width many times: the last answer is kept
  // with the font and line step it was measured with.
  int heightForWidth(int width) const override {
    const QFont shown = font();
    const double lineStep = step();
    if (measuredWidth_ != width || measuredStep_ != lineStep || measuredFont_ != shown) {
      // Rounded up so that the last line is not cut by a fraction of a pixel. A width of 0,
      // possible before the first layout, is measured as 1.
      measuredHeight_ = static_cast<int>(
          std::ceil(ui::wrappedHeight(text_, shown, std::max(width, 1), maxLines_, lineStep)));
      measuredWidth_ = width;
      measuredStep_ = lineStep;
      measuredFont_ = shown;
    }
    return measuredHeight_;
  }
  // Before the first layout the width may be tiny, and measuring there would report a very tall
  // text; 200 px is the least width used for the hint.
  QSize sizeHint() const override { return {200, heightForWidth(std::max(width(), 200))}; }
  // One line is the least height, for example 17 px for a step of 16.25, and the width may shrink
  // to nothing because the text is elided.
  QSize minimumSizeHint() const override { return {0, static_cast<int>(std::ceil(step()))}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const ui::MTokens tokens = ui::MTokens::of(this);
    // The tones `secondary` and `muted` are painted in the same colour; only `text` stands out.
    const QColor color = tone_ == Tone::text ? tokens.text() : tokens.muted();
    ui::drawWrapped(painter, rect(), text_, font(), color, maxLines_, step());
  }

 private:
  QFont font() const {
    QFont font = ui::kitFont(this, pixelSize_, weight_);
    if (letterSpacing_ != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing_);
    return font;
  }
  // The scale is read at each call, so a changed text scale gives another step and makes
  // heightForWidth measure again.
  double step() const { return pixelSize_ * ui::textScaleAt(this) * lineHeight_; }

  QString text_;
  int pixelSize_;
  int weight_;
  int maxLines_;
  Tone tone_;
  double lineHeight_;
  double letterSpacing_ = 0;
  mutable int measuredWidth_ = -1;
  mutable double measuredStep_ = 0;
  mutable QFont measuredFont_;
  mutable int measuredHeight_ = 0;
};

// The header's scrolling area asks for its content's height as it is now
// (QScrollArea keeps the first one it measured).
class SearchHeaderArea final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // Works together with fitHeader, which sets the maximum height first and then calls
  // updateGeometry, so that the outer layout asks here again.
  QSize sizeHint() const override {
    const QWidget* content = widget();
    if (!content) return {};
    QSize hint = content->sizeHint();
    // Wrapping rows (the facet bar) grow with a narrower width.
    if (const int width = viewport()->width(); content->hasHeightForWidth() && width > 0)
      hint.setHeight(content->heightForWidth(width));
    // The cap counts in the hint too: content of 700 px under a maximum of 600 asks for 600, and
    // the rest is reached by scrolling.
    return {hint.width(), std::min(hint.height(), maximumHeight())};
  }
};

QLabel* searchPlainLabel(const QString& text, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // QLabel guesses the format by default and would render markup found in an error text or a
  // status line.
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::kitFont(parent, pixelSize));
  return label;
}

// An icon, 6 px, then a muted text of 12 px.
QWidget* searchStatusLine(const ui::MIcon& icon, QLabel*& text, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 8, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(new HitIcon(icon, 14, ui::MTokens::of(parent).muted(), line));
  // `text` is an out parameter: the caller keeps the label in a member and sets its words later,
  // while the returned line is what it shows and hides.
  text = searchPlainLabel({}, 12, line);
  text->setWordWrap(true);
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, ui::MTokens::of(parent).muted());
  text->setPalette(palette);
  layout->addWidget(text, 1);
  return line;
}

// A result row's places in its fixed box, margins 12 and 5 px: the icon at
// the top left, the arrow centred at the right, 10 px from the column
// between them; in the column the title and the meta line as high as their
// lines at its width, the excerpt below in what is left (it draws its lines
// from the top). A row's height never depends on its texts, so the layout
// asks nothing of them but the two heights, once it knows the width.
class ResultRowLayout final : public QLayout {
 public:
  // `excerpt` may be null, the other four may not: setGeometry uses them unchecked.
  ResultRowLayout(QWidget* icon, QWidget* title, QWidget* meta, QWidget* excerpt, QWidget* arrow,
                  QWidget* parent)
      : QLayout(parent), parts_{icon, title, meta, excerpt, arrow} {
    setContentsMargins(12, 5, 12, 5);
    for (QWidget* part : parts_)
      if (part) {
        addChildWidget(part);
        items_.push_back(new QWidgetItem(part));
      }
  }
  QWidget* excerpt() const { return parts_[3]; }
  // Puts `excerpt` (may be null) in the excerpt's place; the old one is the caller's.
  void setExcerpt(QWidget* excerpt) {
    // The slot is switched before the item is looked up, so `parts_` and `items_` both forget the
    // old widget. Only its layout item is deleted here.
    if (QWidget* old = std::exchange(parts_[3], excerpt)) {
      const auto found = std::find_if(items_.begin(), items_.end(),
                                      [old](QLayoutItem* item) { return item->widget() == old; });
      if (found != items_.end()) {
        delete *found;
        items_.erase(found);
      }
    }
    if (excerpt) {
      addChildWidget(excerpt);
      items_.push_back(new QWidgetItem(excerpt));
    }
    invalidate();
  }
  ~ResultRowLayout() override {
    // Only the items belong to the layout. The widgets are children of the row and go with it.
    for (QLayoutItem* item : items_)
      delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int at) const override {
    return at >= 0 && at < count() ? items_[static_cast<std::size_t>(at)] : nullptr;
  }
  QLayoutItem* takeAt(int at) override {
    if (at < 0 || at >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(at)];
    items_.erase(items_.begin() + at);
    return item;
  }
  // The row's height is set from outside by PitchLayout, so neither hint asks for any; a hint
  // taken from the texts would bring back the measuring this layout avoids.
  QSize sizeHint() const override { return {200, 0}; }
  QSize minimumSize() const override { return {0, 0}; }
  // With a box of 600 × 94 px, an icon 18 px and an arrow 17 px wide, the contents span x 12 to
  // 588. The column starts at 12 + 18 + 10 = 40 and is 588 - 17 - 10 - 40 = 521 px wide. The "+ 1"
  // terms are needed because QRect::right() and bottom() name the last pixel inside, not the edge
  // after it.
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    const QRect box = contentsRect();
    const auto [icon, title, meta, excerpt, arrow] = parts_;
    icon->setGeometry(QRect(box.topLeft(), icon->size()));
    arrow->setGeometry(
        QRect(QPoint(box.right() + 1 - arrow->width(), box.top() + (box.height() - arrow->height()) / 2),
              arrow->size()));
    const int left = box.left() + icon->width() + kSpacing;
    const int width = std::max(0, box.right() + 1 - arrow->width() - kSpacing - left);
    int top = box.top();
    // `top` moves down by the height each line really needs, so a meta line that wraps to two
    // lines pushes the excerpt down and leaves it less room.
    for (QWidget* line : {title, meta}) {
      const int height = line->heightForWidth(width);
      line->setGeometry(QRect(left, top, width, height));
      top += height;
    }
    // Long texts at a large scale may leave nothing, and the height then stops at 0 instead of
    // turning negative.
    if (excerpt) excerpt->setGeometry(QRect(left, top, width, std::max(0, box.bottom() + 1 - top)));
  }

 private:
  static constexpr int kSpacing = 10;
  std::array<QWidget*, 5> parts_;
  std::vector<QLayoutItem*> items_;
};

// One result: icon, title, meta and reason, excerpt, arrow. A row is filled
// again with another hit when the list shows new results, so a new result
// set costs new texts, not new widgets.
class GlobalResultRow final : public QWidget {
 public:
  explicit GlobalResultRow(QWidget* parent) : QWidget(parent) {
    // Rows are reached by the Tab key only. A click does not take the focus, so it stays in the
    // query field and the arrow keys go on working there.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    icon_ = new HitIcon(ui::MIcon(), 18, std::nullopt, this);
    title_ = new HitText({}, 13, 600, 1, HitText::Tone::text, kSearchLineHeight, this);
    meta_ = new HitText({}, 11, 400, 2, HitText::Tone::secondary, kSearchLineHeight, this);
    auto* arrow = new HitIcon(ui::MIcon::outlined("north_east"), 17, ui::MTokens::of(this).muted(), this);
    layout_ = new ResultRowLayout(icon_, title_, meta_, nullptr, arrow, this);
  }
  // Shows `hit` (keys, texts, icon and excerpt); `activate` runs on a click,
  // Enter or Space.
  void fill(const SearchHit& hit, const QString& metaLine, std::optional<QColor> tint,
            std::function<void()> activate) {
    // Replaced with every fill, since the callback holds the row's index in the current list; an
    // old one would open the hit at an outdated place.
    activate_ = std::move(activate);
    const QString suffix = QString::fromStdString(search::hitKeySuffix(hit));
    setObjectName("global-result-" + suffix);
    setAccessibleName(QString::fromStdString(hit.title));
    icon_->setObjectName("global-result-icon-" + suffix);
    icon_->setIcon(hitIconOf(hit), tint);
    title_->setText(QString::fromStdString(hit.title));
    meta_->setText(metaLine);
    // The cast holds because this method is the only one that puts a widget in the excerpt's
    // place, and it puts an ExcerptText there.
    auto* excerpt = static_cast<ui::ExcerptText*>(layout_->excerpt());
    if (hit.excerpt && !hit.excerpt->empty()) {
      if (excerpt) {
        excerpt->setExcerpt(QString::fromStdString(*hit.excerpt));
      } else {
        excerpt = new ui::ExcerptText(QString::fromStdString(*hit.excerpt), 2, 12, this);
        layout_->setExcerpt(excerpt);
        // A child made after its parent was shown stays hidden until it is shown itself, and a
        // reused row may already be visible.
        excerpt->show();
      }
    } else if (excerpt) {
      // Taken out of the layout before the deletion, so `parts_` never points to a deleted widget.
      layout_->setExcerpt(nullptr);
      delete excerpt;
    }
    update();
  }
  void setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
  }
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // A plain row paints nothing and lets the list's background through. The selection wins over
    // the hover colour, which also marks the row with the focus.
    if (!selected_ && !underMouse() && !hasFocus()) return;
    QPainter painter(this);
    const ui::MTokens tokens = ui::MTokens::of(this);
    painter.fillRect(rect(), selected_ ? tokens.selection() : tokens.hover());
  }
  // paintEvent reads underMouse(), so entering and leaving have to trigger a repaint themselves.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts on release and only inside the row, so a press can still be called off by dragging
    // away.
    if (rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton) activate_();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
      activate_();
      return;
    }
    // Other keys go to the base class, which ignores them so that they reach the parent; Tab is
    // handled before this method.
    QWidget::keyPressEvent(event);
  }

 private:
  std::function<void()> activate_;
  bool selected_ = false;
  HitIcon* icon_ = nullptr;
  HitText* title_ = nullptr;
  HitText* meta_ = nullptr;
  ResultRowLayout* layout_ = nullptr;
};

// Lays rows out at a fixed pitch of `rowHeight` + 1 for a list of
// `rowCount` rows of which only some have a widget: row i starts at
// round(i × pitch) and ends 1 px before the next one.
class PitchLayout final : public QLayout {
 public:
  explicit PitchLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  ~PitchLayout() override { clearRows(); }
  // A new list of `rowCount` rows; the widgets of the old rows are handed
  // back (still children of the list) for the caller to reuse or delete.
  std::vector<QWidget*> reset(int rowCount, double rowHeight) {
    std::vector<QWidget*> released;
    // The list is emptied by the exchange first, so the layout no longer knows the rows while
    // their items are deleted. The widgets themselves live on.
    for (const auto& [index, item] : std::exchange(items_, {})) {
      released.push_back(item->widget());
      delete item;
    }
    rowCount_ = rowCount;
    rowHeight_ = rowHeight;
    invalidate();
    return released;
  }
  // Rounds the product and not the pitch, so the error never adds up. At a height of 93.75 the
  // pitch is 94.75 and the tops are 0, 95, 190, 284 and 379; the rows are thus 94, 94, 93 and 94
  // px high, each with 1 px left for the divider.
  int rowTop(int index) const { return static_cast<int>(std::lround(index * (rowHeight_ + 1))); }
  // The rows whose box meets the band from `top` to `bottom`.
  std::pair<int, int> rowsBetween(int top, int bottom) const {
    // Returns a half-open range, `last` excluded. With a pitch of 94.75 the band 905 to 1495 gives
    // floor(9.55) = 9 and ceil(15.78) = 16, so rows 9 to 15. A band starting above the list is
    // clamped to row 0, and an empty list gives {0, 0}.
    const double pitch = rowHeight_ + 1;
    const int first = std::clamp(static_cast<int>(std::floor(top / pitch)), 0, rowCount_);
    const int last = std::clamp(static_cast<int>(std::ceil(bottom / pitch)), 0, rowCount_);
    return {first, last};
  }
  void addRow(int index, QWidget* row) {
    // Makes the row a child of the list widget, which a layout item alone would not do.
    addChildWidget(row);
    items_.emplace_back(index, new QWidgetItem(row));
    invalidate();
  }
  void addItem(QLayoutItem* item) override { items_.emplace_back(0, item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int at) const override {
    return at >= 0 && at < count() ? items_[static_cast<std::size_t>(at)].second : nullptr;
  }
  QLayoutItem* takeAt(int at) override {
    if (at < 0 || at >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(at)].second;
    items_.erase(items_.begin() + at);
    return item;
  }
  // Counts all rows, built or not, so the scroll bar has its full range before most rows have a
  // widget.
  QSize sizeHint() const override { return {200, contentHeight()}; }
  QSize minimumSize() const override { return {0, contentHeight()}; }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    for (const auto& [index, item] : items_) {
      const int top = rowTop(index);
      // The height is taken from the next row's top, so the rounding of rowTop decides both and no
      // gap or overlap can arise.
      item->setGeometry(QRect(rect.left(), rect.top() + top, rect.width(), rowTop(index + 1) - 1 - top));
    }
  }

 private:
  void clearRows() {
    // Out of the list first: deleting a row's widget tells the layout, which
    // then looks for its item.
    const std::vector<std::pair<int, QLayoutItem*>> rows = std::exchange(items_, {});
    for (const auto& [index, item] : rows) {
      QWidget* row = item->widget();
      delete item;
      delete row;
    }
  }
  // The last row has no divider below it, hence the 1 px less: 4 rows at a height of 93.75 take
  // 379 - 1 = 378 px.
  int contentHeight() const { return rowCount_ == 0 ? 0 : rowTop(rowCount_) - 1; }
  std::vector<std::pair<int, QLayoutItem*>> items_;
  int rowCount_ = 0;
  // Stands only until the first `reset` brings the real height.
  double rowHeight_ = 93.75;
};

}  // namespace

// The rows of the list and the dividers between them. A row's widgets are
// built when it first comes near the visible band, so a new result costs
// the rows in view, not all of them.
class GlobalSearchView::ResultRows final : public QWidget {
 public:
  ResultRows(const GlobalSearchSupport& support, std::function<void(int)> activate, QWidget* parent)
      : QWidget(parent), support_(support), activate_(std::move(activate)), layout_(new PitchLayout(this)) {}
  void rebuild(const std::vector<SearchHit>& hits, double rowHeight) {
    hits_ = hits;
    // The old rows wait to be filled with new hits; a row holding the focus
    // goes, so the focus never lands on another hit unasked.
    for (QWidget* released : layout_->reset(static_cast<int>(hits.size()), rowHeight)) {
      // Holds as long as ensureRows is the only caller of addRow, since it adds nothing but
      // GlobalResultRow widgets.
      auto* row = static_cast<GlobalResultRow*>(released);
      if (row->hasFocus()) {
        delete row;
        continue;
      }
      // A waiting row must not be found under the key of the hit it showed before; `fill` gives it
      // a new name.
      row->setObjectName(QString());
      spare_.push_back(row);
    }
    // Parallel to `hits_`: null means that the row has no widget yet. The slots must be cleared
    // here, as their widgets have moved to `spare_` or were deleted.
    rows_.assign(hits.size(), nullptr);
    updateGeometry();
    update();
  }
  // Builds the rows that meet the band from `top` to `bottom`, filling
  // spare rows first; the spares left over are hidden.
  void ensureRows(int top, int bottom) {
    const auto [first, last] = layout_->rowsBetween(top, bottom);
    for (int i = first; i < last; ++i) {
      // A reference to the slot, so assigning `row` below also records the widget in `rows_`.
      GlobalResultRow*& row = rows_[static_cast<std::size_t>(i)];
      // A row once built stays until the next rebuild, even when it scrolls out of view; scrolling
      // back costs nothing.
      if (row) continue;
      if (spare_.empty()) {
        row = new GlobalResultRow(this);
      } else {
        // Taken from the front, so rows are reused in the order they had: the first visible row
        // tends to get its old widget back, often with the same text.
        row = spare_.front();
        spare_.erase(spare_.begin());
      }
      const SearchHit& hit = hits_[static_cast<std::size_t>(i)];
      const QString meta = QString::fromStdString(support_.hitMeta(hit) + " · " + search::searchReason(hit));
      // The index and a copy of the callback are captured by value, because both `i` and this call
      // are gone when the click comes.
      row->fill(hit, meta, support_.hitTint(hit), [activate = activate_, i] { activate(i); });
      // A row built later, while scrolling, learns the selection here; `select` reaches only rows
      // that already exist.
      row->setSelected(i == selected_);
      layout_->addRow(i, row);
      row->show();
    }
    // Spares are still children of the list at their old positions and would cover it if they
    // stayed visible.
    for (GlobalResultRow* spare : spare_)
      spare->hide();
  }
  void select(int index) {
    selected_ = index;
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i]) rows_[i]->setSelected(static_cast<int>(i) == index);
  }
  std::size_t rowCount() const { return rows_.size(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor hairline = ui::MTokens::of(this).line();
    // Drawn for every row boundary, also where no row is built yet, in the pixel that PitchLayout
    // leaves free above each row but the first.
    for (std::size_t i = 1; i < rows_.size(); ++i)
      painter.fillRect(QRect(0, layout_->rowTop(static_cast<int>(i)) - 1, width(), 1), hairline);
  }

 private:
  // Refers to the view's own `support_`, which the constructor fills before it makes the rows; a
  // temporary bundle must not be passed here.
  const GlobalSearchSupport& support_;
  std::function<void(int)> activate_;
  PitchLayout* layout_;
  std::vector<SearchHit> hits_;
  std::vector<GlobalResultRow*> rows_;
  // Rows of an earlier result that no hit shows now, hidden, in the order they were shown.
  std::vector<GlobalResultRow*> spare_;
  int selected_ = 0;
};

GlobalSearchView::GlobalSearchView(GlobalSearchSupport support, QWidget* parent)
    : QWidget(parent), support_(std::move(support)) {
  setObjectName("global-search-view");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(this);
  column->setMaximumWidth(kSearchViewMaxWidth);
  // Centred, at most 900 px wide: the spaces beside take what the column leaves.
  outer->addStretch(0);
  outer->addWidget(column, 1);
  outer->addStretch(0);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(20, 17, 20, 10);
  layout->setSpacing(0);

  header_ = new SearchHeaderArea(column);
  header_->setObjectName("global-search-header");
  header_->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the area, so its rows wrap instead of running out at the
  // side, where no scroll bar is offered.
  header_->setWidgetResizable(true);
  header_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  headerContent_ = new QWidget(header_);
  buildHeader(headerContent_);
  header_->setWidget(headerContent_);
  header_->viewport()->setAutoFillBackground(false);
  headerContent_->setAutoFillBackground(false);
  layout->addWidget(header_);

  layout->addSpacing(10);
  busySlot_ = new QStackedWidget(column);
  busySlot_->setFixedHeight(ui::MProgressBar::kHeight);
  // The order of the pages matters, as showBusySlot picks them by index: 0 is blank, 1 the
  // progress bar, 2 the empty marker. The fixed height keeps the body from jumping when a search
  // starts or ends.
  busySlot_->addWidget(new QWidget(busySlot_));
  busySlot_->addWidget(new ui::MProgressBar(busySlot_));
  auto* busyMarker = new QWidget(busySlot_);
  busyMarker->setObjectName("global-search-busy");
  busySlot_->addWidget(busyMarker);
  layout->addWidget(busySlot_);

  body_ = new QStackedWidget(column);
  body_->setObjectName("global-search-body");
  // The body takes what the header leaves; its own wishes never squeeze the header.
  body_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  message_ = searchPlainLabel({}, 13, body_);
  message_->setObjectName("global-search-message");
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  body_->addWidget(message_);
  spinnerPage_ = new QWidget(body_);
  new QVBoxLayout(spinnerPage_);
  body_->addWidget(spinnerPage_);
  emptyPage_ = new QWidget(body_);
  body_->addWidget(emptyPage_);
  resultsPage_ = new QWidget(body_);
  // From here on events may arrive while later members are still null, which is why eventFilter
  // checks its pointers.
  resultsPage_->installEventFilter(this);
  resultsLayout_ = new QBoxLayout(QBoxLayout::RightToLeft, resultsPage_);
  resultsLayout_->setContentsMargins(0, 0, 0, 0);
  previewHolder_ = new QWidget(resultsPage_);
  auto* previewLayout = new QVBoxLayout(previewHolder_);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  // Added before the list, so one order serves both arrangements: right to left puts the preview
  // at the right, top to bottom puts it above.
  resultsLayout_->addWidget(previewHolder_);
  list_ = new QScrollArea(resultsPage_);
  list_->setObjectName("global-search-results");
  list_->setFrameShape(QFrame::NoFrame);
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_ = new ResultRows(
      support_, [this](int index) { activate(index); }, list_);
  list_->setWidget(rows_);
  list_->viewport()->setAutoFillBackground(false);
  rows_->setAutoFillBackground(false);
  resultsLayout_->addWidget(list_, 1);
  body_->addWidget(resultsPage_);
  layout->addWidget(body_, 1);

  // Covers wheel, scroll bar, keys and the animation alike, as they all end in a changed value;
  // rows that come near the view are then built.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillRows(); });
  // The filter goes on the viewport because its height, not that of the list's frame, decides how
  // many rows are visible.
  list_->viewport()->installEventFilter(this);

  scroll_ = new QVariantAnimation(this);
  scroll_->setDuration(kSearchScrollMs);
  scroll_->setEasingCurve(QEasingCurve::OutCubic);
  // The animation only moves the scroll bar, so the rows it passes are filled through the
  // connection above.
  connect(scroll_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { list_->verticalScrollBar()->setValue(value.toInt()); });
}

GlobalSearchView::~GlobalSearchView() = default;

void GlobalSearchView::buildHeader(QWidget* header) {
  auto* layout = new QVBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QLabel* heading = searchPlainLabel(ui::trq("Im Wissensbestand suchen"), 19, header);
  QFont headingFont = ui::kitFont(header, 19, 700);
  headingFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
  heading->setFont(headingFont);
  layout->addWidget(heading);
  layout->addSpacing(5);
  QLabel* subline = searchPlainLabel(ui::trq("Titel, Begriffe und Dokumentinhalte durchsuchen"), 13, header);
  QPalette palette = subline->palette();
  palette.setColor(QPalette::WindowText, ui::MTokens::of(header).muted());
  subline->setPalette(palette);
  layout->addWidget(subline);
  layout->addSpacing(12);

  ui::MTextField::Options options;
  options.hint = ui::trq("Suchbegriff eingeben");
  options.label = ui::trq("Suchbegriff eingeben");
  options.prefixIcon = ui::MIcon::outlined("search");
  options.dense = true;
  options.helpText = ui::trq("↑ ↓ Treffer wählen · Enter öffnen");
  options.onChanged = [this](const QString& text) { support_.queryGlobalSearch(text.toStdString()); };
  options.onSubmitted = [this](const QString&) { submit(); };
  field_ = new ui::MTextField(options, header);
  field_->setObjectName("global-search-query");
  field_->editor()->setObjectName("global-search-query-editor");
  // The filter sees arrow keys before the editor does; handled ones never reach it.
  field_->editor()->installEventFilter(this);
  layout->addWidget(field_);
  // The facet bar takes its place 8 px below the field.
  layout->addSpacing(8);
  facetHolder_ = new QWidget(header);
  auto* facetLayout = new QVBoxLayout(facetHolder_);
  facetLayout->setContentsMargins(0, 0, 0, 0);
  facetHolder_->hide();
  layout->addWidget(facetHolder_);

  conditions_ = searchPlainLabel({}, 12, header);
  conditions_->setObjectName("global-search-view-conditions");
  conditions_->setContentsMargins(0, 6, 0, 0);
  conditions_->hide();
  layout->addWidget(conditions_);
  semanticLine_ = searchStatusLine(ui::MIcon::outlined("auto_awesome"), semanticText_, header);
  semanticLine_->setObjectName("global-search-semantic-status");
  semanticLine_->hide();
  layout->addWidget(semanticLine_);
  incompleteHolder_ = new QWidget(header);
  auto* holderLayout = new QVBoxLayout(incompleteHolder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  incompleteHolder_->hide();
  layout->addWidget(incompleteHolder_);
}

void GlobalSearchView::setFacetBar(QWidget* bar) {
  // The content needs watching only once it holds a bar whose rows can wrap anew.
  headerContent_->installEventFilter(this);
  bar->setParent(facetHolder_);
  facetHolder_->layout()->addWidget(bar);
  facetHolder_->show();
  fitHeader();
}

// The order counts: the header's lines are shown or hidden first, and fitHeader comes last so that
// it measures the header as it now is.
void GlobalSearchView::present(const GlobalSearchInputs& inputs) {
  ++viewBuilds_;
  showHeaderLines(inputs);
  showBusySlot(inputs.results);
  showBody(inputs);
  fitHeader();
}

void GlobalSearchView::showHeaderLines(const GlobalSearchInputs& inputs) {
  const search::GlobalSearchResults& results = inputs.results;
  // A null QString takes an earlier error away again.
  field_->setErrorText(results.syntaxError() ? QString::fromStdString(*results.syntaxError()) : QString());
  conditions_->setVisible(inputs.viewConditions > 0);
  if (inputs.viewConditions > 0)
    conditions_->setText(ui::trq("Zusätzliche Bedingungen der Ansicht: {0}", {inputs.viewConditions}));
  const std::optional<std::string> semantic = support_.semanticStatusLine();
  semanticLine_->setVisible(semantic.has_value());
  if (semantic) semanticText_->setText(QString::fromStdString(*semantic));
  // All three must hold: the index is open, it is still being worked on, and documents are
  // waiting. Stale documents without a running index show no line.
  const bool incomplete = inputs.indexBusy && inputs.indexOpen && results.staleDocumentCount() > 0;
  if (!incomplete) {
    // The wait starts afresh the next time the line applies.
    delete incomplete_.data();
    incompleteHolder_->hide();
    return;
  }
  // Kept across calls while the state lasts, so that repeated calls with a falling count do not
  // restart the 1500 ms. `incompleteText_` is set together with the line.
  if (!incomplete_) {
    QWidget* line =
        searchStatusLine(ui::MIcon::outlined("hourglass_empty"), incompleteText_, incompleteHolder_);
    incomplete_ = new ui::ShowAfter(kSearchIncompleteAfter, line, incompleteHolder_);
    incomplete_->setObjectName("global-search-incomplete");
    incompleteHolder_->layout()->addWidget(incomplete_);
  }
  // Updated on each call, also while the line is still waiting to appear, so it shows the latest
  // count when it does.
  incompleteText_->setText(
      ui::trq("Suche unvollständig – {0} Dokumente noch nicht indexiert", {results.staleDocumentCount()}));
  incompleteHolder_->show();
}

void GlobalSearchView::showBusySlot(const search::GlobalSearchResults& results) {
  if (!results.busy()) return busySlot_->setCurrentIndex(0);
  // Page 1 needs hits on show to run above; without any, the body's own states tell of the search
  // and only the marker is set.
  busySlot_->setCurrentIndex(results.hits().empty() ? 2 : 1);
}

// Gathers the facts for globalBodyState, then either sets a text and falls out of the switch to
// the message page, or shows another page and returns. A new state with a text of its own needs
// `break`, one with its own page needs `return`.
void GlobalSearchView::showBody(const GlobalSearchInputs& inputs) {
  const search::GlobalSearchResults& results = inputs.results;
  const search::GlobalBodyInputs state{
      .indexOpen = inputs.indexOpen,
      .indexBusy = inputs.indexBusy,
      .swapping = inputs.swapping,
      .indexError = inputs.indexError.has_value(),
      .searchError = results.error().has_value(),
      .busy = results.busy(),
      .hasHits = !results.hits().empty(),
      .settledEmpty = results.settledEmpty(),
      .syntaxError = results.syntaxError().has_value(),
      .queryBlank = vardle::text::trimmed(field_->text().toStdString()).empty(),
      .hasFacets = support_.globalHasFacets(),
  };
  bodyState_ = search::globalBodyState(state);
  // Leaving the state ends the wait; the QPointer turns null, so the next spinner starts with a
  // fresh 300 ms. Deleting null does nothing.
  if (bodyState_ != GlobalBodyState::spinner) delete spinner_.data();
  switch (bodyState_) {
    case GlobalBodyState::buildingIndex:
      message_->setText(ui::trq("Lokalen Suchindex aufbauen…"));
      break;
    case GlobalBodyState::indexError:
      // The value may be read here as long as globalBodyState answers this state only when
      // `indexError` was passed as true; the same goes for the search error below.
      message_->setText(QString::fromStdString(*inputs.indexError));
      break;
    case GlobalBodyState::searchError:
      message_->setText(QString::fromStdString(*results.error()));
      break;
    case GlobalBodyState::prompt:
      message_->setText(ui::trq("Ein Wort oder einen Namen eingeben"));
      break;
    case GlobalBodyState::noHits:
      message_->setText(ui::trq("Keine wörtlichen Treffer"));
      break;
    case GlobalBodyState::spinner:
      // A second call in the same state keeps the running wait.
      if (!spinner_) {
        spinner_ = new ui::ShowAfter(kSearchSpinnerAfter, new ui::MSpinner(16), spinnerPage_);
        spinner_->setObjectName("global-search-spinner");
        spinnerPage_->layout()->addWidget(spinner_);
        static_cast<QVBoxLayout*>(spinnerPage_->layout())->setAlignment(spinner_, Qt::AlignCenter);
      }
      body_->setCurrentWidget(spinnerPage_);
      return;
    // The error itself stands under the query field, set by showHeaderLines, so the body stays
    // blank.
    case GlobalBodyState::syntaxError:
      body_->setCurrentWidget(emptyPage_);
      return;
    case GlobalBodyState::results:
      showResults(results);
      body_->setCurrentWidget(resultsPage_);
      // Needed even without a resize: the event filter skips sizes the page receives while another
      // state is shown.
      arrangeResults();
      return;
  }
  QPalette palette = message_->palette();
  const ui::MTokens tokens = ui::MTokens::of(this);
  palette.setColor(QPalette::WindowText,
                   bodyState_ == GlobalBodyState::noHits ? tokens.muted() : tokens.text());
  message_->setPalette(palette);
  body_->setCurrentWidget(message_);
}

// The hits must not be empty, since the last line reads one of them. The comparison needs the old
// `shown_`, the fill needs the new selection, so the steps cannot change places.
void GlobalSearchView::showResults(const search::GlobalSearchResults& results) {
  const double height = rowHeight();
  // The row height changes with the text scale even when the hits do not. The count check covers a
  // first call.
  if (results.hits() != shown_.hits() || height != builtRowHeight_ || rows_->rowCount() == 0) {
    ++listBuilds_;
    builtRowHeight_ = height;
    rows_->rebuild(results.hits(), height);
  }
  shown_ = results;
  // Brings the index into the range of the hits; the same valid row is marked in the list and
  // shown in the preview.
  const int selected = search::validSelection(results.selectedIndex(), results.hits().size());
  // Before fillRows, so rows built there start out with the right selection.
  rows_->select(selected);
  fillRows();
  showPreview(results.hits()[static_cast<std::size_t>(selected)]);
}

// The preview of the selected hit, one for the view's life: a new hit sets
// its texts (and puts the excerpt or the note of none in the excerpt's place).
class GlobalSearchView::PreviewPanel final : public QScrollArea {
 public:
  PreviewPanel(std::function<void()> open, QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::StyledPanel);
    panel_ = new QWidget(this);
    panel_->setAutoFillBackground(true);
    layout_ = new QVBoxLayout(panel_);
    layout_->setContentsMargins(14, 14, 14, 14);
    layout_->setSpacing(0);
    heading_ = new HitText({}, 10, 700, 2, HitText::Tone::muted, 1.25, panel_);
    heading_->setObjectName("global-preview-heading");
    heading_->setLetterSpacing(1.0);
    layout_->addWidget(heading_);
    layout_->addSpacing(9);
    title_ = new HitText({}, 14, 700, 2, HitText::Tone::text, 1.25, panel_);
    title_->setObjectName("global-preview-title");
    layout_->addWidget(title_);
    layout_->addSpacing(10);
    // The excerpt's place (kExcerptAt) stays empty until the first hit.
    layout_->addSpacing(10);
    auto* button = new ui::MButton(ui::MButtonKind::plain, ui::trq("Fundstelle öffnen"), panel_);
    button->setObjectName("global-preview-open");
    connect(button, &QAbstractButton::clicked, this, std::move(open));
    layout_->addWidget(button, 0, Qt::AlignLeft);
    layout_->addStretch(1);
    setWidget(panel_);
  }

  // Of `excerpt_` and `none_` at most one exists at a time, and it sits at kExcerptAt; each branch
  // deletes the other widget before it inserts its own.
  void present(const SearchHit& hit, const QColor& background) {
    setObjectName("global-preview-" + QString::fromStdString(search::hitKeySuffix(hit)));
    QPalette palette = panel_->palette();
    palette.setColor(QPalette::Window, background);
    panel_->setPalette(palette);
    const QString reason = QString::fromStdString(search::searchReason(hit)).toUpper();
    heading_->setText(ui::trq("VORSCHAU · {0}", {reason.toStdString()}));
    title_->setText(QString::fromStdString(hit.title));
    if (hit.excerpt && !hit.excerpt->empty()) {
      // A deleted widget leaves its layout by itself, so index 4 is the free place again when the
      // new one is inserted.
      delete std::exchange(none_, nullptr);
      if (excerpt_) {
        excerpt_->setExcerpt(QString::fromStdString(*hit.excerpt));
      } else {
        excerpt_ = new ui::ExcerptText(QString::fromStdString(*hit.excerpt), 9, 13, panel_);
        layout_->insertWidget(kExcerptAt, excerpt_);
      }
    } else if (!none_) {
      delete std::exchange(excerpt_, nullptr);
      none_ =
          new HitText(ui::trq("Treffer im Titel oder Namen"), 13, 400, 9, HitText::Tone::muted, 1.5, panel_);
      none_->setObjectName("global-preview-none");
      layout_->insertWidget(kExcerptAt, none_);
    }
    // A new hit is read from its start, not from where the last one was scrolled to.
    verticalScrollBar()->setValue(0);
  }

 private:
  static constexpr int kExcerptAt = 4;  // after the heading, its space, the title and its space
  QWidget* panel_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  HitText* heading_ = nullptr;
  HitText* title_ = nullptr;
  ui::ExcerptText* excerpt_ = nullptr;
  HitText* none_ = nullptr;
};

void GlobalSearchView::showPreview(const SearchHit& hit) {
  // Holds the texts that tell one preview from another. With an equal key the panel is left alone
  // and keeps its scroll position, for instance when the same results are presented again.
  const std::string key = search::hitKeySuffix(hit) + "\n" + hit.reason + "\n" + hit.title + "\n" +
                          hit.excerpt.value_or("") + "\n" + hit.detail.value_or("");
  if (previewKey_ == key) return;
  previewKey_ = key;
  if (!preview_) {
    // The index is read at the press, so the button opens the hit selected then and not the one
    // the panel was made with.
    preview_ = new PreviewPanel([this] { activate(shown_.selectedIndex()); }, previewHolder_);
    previewHolder_->layout()->addWidget(preview_);
  }
  preview_->present(hit, ui::MTokens::of(this).listColor());
}

std::optional<GlobalResultsLayout> GlobalSearchView::resultsLayout() const {
  if (bodyState_ != GlobalBodyState::results) return std::nullopt;
  return search::globalResultsLayout(body_->width(), body_->height());
}

// Each branch sets one dimension fixed and releases the other. Without the release a switch from
// beside to on top would keep the preview 300 px wide, and the way back would keep it 160 px high.
void GlobalSearchView::arrangeResults() {
  const GlobalResultsLayout layout = search::globalResultsLayout(body_->width(), body_->height());
  previewHolder_->setVisible(layout != GlobalResultsLayout::listOnly);
  if (layout == GlobalResultsLayout::previewBeside) {
    resultsLayout_->setDirection(QBoxLayout::RightToLeft);
    resultsLayout_->setSpacing(16);
    previewHolder_->setFixedWidth(kSearchPreviewWidth);
    previewHolder_->setMinimumHeight(0);
    previewHolder_->setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    resultsLayout_->setDirection(QBoxLayout::TopToBottom);
    resultsLayout_->setSpacing(12);
    previewHolder_->setMinimumWidth(0);
    previewHolder_->setMaximumWidth(QWIDGETSIZE_MAX);
    previewHolder_->setFixedHeight(kSearchPreviewHeight);
  }
}

void GlobalSearchView::fitHeader() {
  // Wrapping rows (the facet bar) need the width to tell their height.
  const int width = headerContent_->width();
  const int content = headerContent_->hasHeightForWidth() && width > 0 ? headerContent_->heightForWidth(width)
                                                                       : headerContent_->sizeHint().height();
  const QWidget* top = window();
  // In a window 1000 px high the cap is 600: a header of 200 px gets 200, one of 700 gets 600 and
  // scrolls.
  const int cap = static_cast<int>(std::floor((top ? top->height() : height()) * 0.6));
  // The header asks for its content's height and takes no more than the cap;
  // it never holds the window larger than that.
  header_->setMinimumHeight(0);
  header_->setMaximumHeight(std::max(0, std::min(content, cap)));
  header_->updateGeometry();
}

// Only keys that were handled are swallowed; layout and resize events are just observed and go on
// to their widgets.
bool GlobalSearchView::eventFilter(QObject* watched, QEvent* event) {
  // The bar's rows change with its controls and the header's width.
  if (watched == headerContent_ &&
      (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
    fitHeader();
  if (resultsPage_ && watched == resultsPage_ && event->type() == QEvent::Resize &&
      bodyState_ == GlobalBodyState::results)
    arrangeResults();
  // A taller viewport uncovers rows without moving the scroll bar, so its signal alone would leave
  // them empty.
  if (list_ && watched == list_->viewport() && event->type() == QEvent::Resize) fillRows();
  if (field_ && watched == field_->editor() && event->type() == QEvent::KeyPress &&
      handleGlobalSearchKey(*static_cast<QKeyEvent*>(event)))
    return true;
  return QWidget::eventFilter(watched, event);
}

void GlobalSearchView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitHeader();
}

// Arrow keys are taken only while results are on show. Enter is not handled here; it arrives
// through the field's onSubmitted.
bool GlobalSearchView::handleGlobalSearchKey(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress) return false;
  const bool arrow = event.key() == Qt::Key_Down || event.key() == Qt::Key_Up;
  if (event.isAutoRepeat() && !arrow) return false;
  // The state is checked besides the hits because `shown_` still holds the last results while a
  // message or a spinner is shown.
  if (shown_.hits().empty() || bodyState_ != GlobalBodyState::results || !arrow) return false;
  const int count = static_cast<int>(shown_.hits().size());
  const search::SelectionMove move =
      search::globalSelectionMove(shown_.selectedIndex(), count, event.key() == Qt::Key_Down ? 1 : -1);
  // At the first or last row nothing moves; the answer then says whether the key counts as used
  // all the same.
  if (!move.moved) return move.handled;
  // The next key starts from shown_.selectedIndex(), so the selection advances only if the window
  // presents the new index in answer to this call.
  support_.selectHit(move.index);
  scrollToRow(move.index);
  return true;
}

void GlobalSearchView::scrollToRow(int index) {
  QScrollBar* bar = list_->verticalScrollBar();
  // The same formula as PitchLayout::rowTop, and the two must stay alike: row 3 at a height of
  // 93.75 gives 284. Near the end the bar's maximum wins and the row sits lower than the top edge.
  const int target = std::clamp(static_cast<int>(std::lround(index * (rowHeight() + 1))), 0, bar->maximum());
  // A running animation would overwrite the value set at once below. With motion, the new run
  // starts from where the old one stopped.
  scroll_->stop();
  if (ui::appearanceAt(this).reducedMotion) return bar->setValue(target);
  scroll_->setStartValue(bar->value());
  scroll_->setEndValue(target);
  scroll_->start();
}

void GlobalSearchView::fillRows() {
  // The visible band and a row on either side; a list not laid out yet
  // takes a tall window's worth.
  const int band = list_->viewport()->height() > 0 ? list_->viewport()->height() : 1000;
  const int top = list_->verticalScrollBar()->value();
  // One row height and a pixel: with 93.75 that is 95, so a viewport of 400 px at the top asks for
  // -95 to 495 and gets rows 0 to 5.
  const int margin = static_cast<int>(std::ceil(rowHeight())) + 1;
  rows_->ensureRows(top - margin, top + band + margin);
}

void GlobalSearchView::submit() {
  // While a search runs the hits on show may belong to an older query, so Enter waits for the new
  // ones.
  if (shown_.hits().empty() || shown_.busy() || bodyState_ != GlobalBodyState::results) return;
  support_.openSearchHit(shown_.hits()[static_cast<std::size_t>(
      search::validSelection(shown_.selectedIndex(), shown_.hits().size()))]);
}

// Also serves the preview's button, with the selected index. Unlike `submit` it selects the hit
// first and does not wait for a running search.
void GlobalSearchView::activate(int index) {
  if (shown_.hits().empty()) return;
  const int valid = search::validSelection(index, shown_.hits().size());
  // A copy, since selectHit may present new inputs and replace `shown_` before the hit is opened;
  // a reference could then dangle.
  const SearchHit hit = shown_.hits()[static_cast<std::size_t>(valid)];
  support_.selectHit(valid);
  support_.openSearchHit(hit);
}

void GlobalSearchView::focusField() { field_->editor()->setFocus(Qt::OtherFocusReason); }

void GlobalSearchView::jumpToTop() {
  // Otherwise a running animation would pull the list away from the top again.
  scroll_->stop();
  list_->verticalScrollBar()->setValue(0);
}

QString GlobalSearchView::queryText() const { return field_->text(); }

void GlobalSearchView::setQueryText(const QString& text) { field_->setText(text); }

// Computed afresh at each call. showResults compares it with the height the rows were built for
// and so notices a changed text scale.
double GlobalSearchView::rowHeight() const {
  const double scale = ui::textScaleAt(this);
  return search::globalResultHeight([scale](double size) { return size * scale; });
}

}  // namespace qavro::search_views
