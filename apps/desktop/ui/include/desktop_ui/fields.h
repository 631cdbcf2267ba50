#pragma once

// Choice and form layout pieces of the kit:
//   MSegmented  picks one value out of a few; shows icons instead of labels
//               when the labels do not fit; one focus stop moved with the
//               arrow keys;
//   MRadioList  picks one value out of described options; one focus stop
//               moved with Up and Down;
//   MLabeled    a small caption above a form control, kept out of the
//               accessibility tree (the control names itself).
// Values are QVariants compared with ==. The controls call onChanged and do
// not change their own value; the owner sets it.

#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "desktop_ui/icons.h"

namespace qavro::ui {

class MSegmented final : public QWidget {
  Q_OBJECT
 public:
  struct Item {
    QVariant value;
    QString label;
  };
  struct Options {
    std::vector<Item> items{};
    QVariant value{};
    std::function<void(const QVariant&)> onChanged{};
    QString semanticLabel{};
    bool compact = false;
    // One icon per item, shown when the labels do not fit.
    std::vector<MIcon> icons{};
    // Object name of each segment.
    std::function<QString(const QVariant&)> keyFor{};
  };

  explicit MSegmented(Options options, QWidget* parent = nullptr);

  void setValue(const QVariant& value);
  // Index of the first item equal to the value, or -1.
  int selectedIndex() const;
  bool iconMode() const { return iconMode_; }
  // Whether all labels fit side by side in `maxWidth` (none: unbounded).
  static bool labelsFit(const QWidget* place, const std::vector<Item>& items, bool compact,
                        std::optional<qreal> maxWidth);
  // Moves the choice by `step` (-1 or +1).
  void move(int step);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuildSegments();
  void layOutSegments();
  int segmentHeight() const { return options_.compact ? 20 : 24; }

  Options options_;
  std::vector<QWidget*> segments_;
  bool iconMode_ = false;
};

struct MRadioOption {
  QVariant value;
  QString label;
  QString description;
  QString key;  // object name of the option's row
};

class MRadioList final : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::vector<MRadioOption> options{};
    QVariant value{};
    std::function<void(const QVariant&)> onChanged{};
    QString semanticLabel{};
  };

  explicit MRadioList(Options options, QWidget* parent = nullptr);

  void setValue(const QVariant& value);
  int chosenIndex() const;
  // Moves the choice by `step`; calls onChanged every time, also when the
  // target is the chosen option.
  void move(int step);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Options options_;
  std::vector<QWidget*> rows_;
};

class MLabeled final : public QWidget {
  Q_OBJECT
 public:
  // Puts `child` (owned from now on) under the caption `label`.
  MLabeled(const QString& label, QWidget* child, QWidget* parent = nullptr);
  QWidget* caption() const { return caption_; }

 private:
  QWidget* caption_;
};

}  // namespace qavro::ui
