#pragma once

// Search excerpts and keeping a chosen list entry in view.
//
// excerptParts splits an excerpt of the search index at its match markers
// (U+E000 opens a match, U+E001 closes it; a match left open runs to the
// end, a closing marker without an opening one stays plain text) into plain
// and matched parts, as the index's search_highlight does; empty parts are
// dropped. ExcerptText
// draws them on at most maxLines lines, ending in an ellipsis when the text
// does not fit; matched parts are bold in the text colour on the accent at
// 16 % opacity. The lines for the last width asked are kept until the
// width, the font or the accent colour differ.
//
// revealListEntry keeps the selected row of a Qt item view in view after the
// current frame: a row already fully visible does not move the list, one
// above goes to the top edge, one below to the bottom edge. A view that is
// gone by then is left alone.
//
// disposeWhenDetached deletes a list's model once no item view shows it any
// more: at once when none does, else on the first frame (16 ms on the kit's
// time source) after the last view let go of it. The views are found once;
// each frame then looks at those views only, not at every widget. Owners closing a picker or
// overlay call it instead of deleting the model, since the view may still
// hold the model during the frame in which it is removed. UI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class QAbstractItemModel;
class QAbstractItemView;

namespace qavro::ui {

struct ExcerptPart {
  bool match = false;
  QString text;
  friend bool operator==(const ExcerptPart&, const ExcerptPart&) = default;
};

inline constexpr char16_t kMatchStart = u'\uE000';
inline constexpr char16_t kMatchEnd = u'\uE001';

std::vector<ExcerptPart> excerptParts(const QString& excerpt);

class ExcerptText final : public QWidget {
  Q_OBJECT
 public:
  ExcerptText(const QString& excerpt, int maxLines, int pixelSize = 12, QWidget* parent = nullptr);

  // Shows another excerpt (split as the constructor does).
  void setExcerpt(const QString& excerpt);
  // The text as drawn for `width`: whole, or cut and ended with "…".
  QString shownText(int width) const;
  int lines(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Layout;
  // The layout for `width` at the widget's font and accent now; the last
  // one is kept, since the layout asks for the same width many times.
  const Layout& layOut(int width) const;
  Layout freshLayout(int width, const QFont& font, const QColor& accent) const;

  std::vector<ExcerptPart> parts_;
  int maxLines_;
  int pixelSize_;
  struct Kept;
  mutable std::shared_ptr<Kept> kept_;
};

// Scrolls `view` after the current frame so that `row` is in view (see
// above). Rows out of range are ignored.
void revealListEntry(QAbstractItemView* view, int row);

// Deletes `model` now or once no view shows it (see above); null is ignored.
void disposeWhenDetached(QAbstractItemModel* model);

}  // namespace qavro::ui
