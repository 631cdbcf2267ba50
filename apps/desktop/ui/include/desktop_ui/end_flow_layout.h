#pragma once

// Lays widgets out in rows aligned to the end (right), wrapping to further
// rows when they do not fit; used for dialog action rows. Rows aligned to the
// start (left) lay out rows of chips.

#include <QLayout>
#include <vector>

namespace qavro::ui {

class EndFlowLayout final : public QLayout {
 public:
  enum class Rows { atEnd, atStart };
  EndFlowLayout(int horizontalGap, int verticalGap, QWidget* parent = nullptr, Rows rows = Rows::atEnd)
      : QLayout(parent), hGap_(horizontalGap), vGap_(verticalGap), rows_(rows) {
    setContentsMargins(0, 0, 0, 0);
  }
  ~EndFlowLayout() override;

  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& rect, bool apply) const;

  int hGap_;
  int vGap_;
  Rows rows_;
  std::vector<QLayoutItem*> items_;
};

}  // namespace qavro::ui
