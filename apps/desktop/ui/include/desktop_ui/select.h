#pragma once

// MSelect: the kit's drop-down field. A compact box shows the label of the
// current value; a click, Space, Enter, Down or Up (keypad Enter not) opens
// the choices in a menu (showMMenu) with the current one checked and
// highlighted. With the menu closed, typed characters (without Control)
// choose by prefix at once (TypeAheadBuffer; a one-letter buffer moves on to
// the next match, wrapping around).
//
// The value belongs to the owner: the field emits chosen() with a newly
// chosen value (never the current one again, never for a menu closed without
// a choice) and shows whatever setValue() gives it next. Disabled through
// setEnabled: no focus, no clicks or keys, text at half opacity. After the
// menu closes the field takes the focus back. UI thread only.

#include <QVariant>
#include <QWidget>
#include <vector>

#include "desktop_ui/menu.h"

namespace qavro::ui {

struct MSelectItem {
  QVariant value;
  QString label;
  // Object name of the choice's menu row.
  QString key{};
};

class MSelect final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QVariant value READ value WRITE setValue)
  Q_PROPERTY(bool compact READ compact WRITE setCompact)
  Q_PROPERTY(bool expand READ expand WRITE setExpand)
 public:
  static constexpr int kHeight = 28;
  static constexpr int kCompactHeight = 24;

  explicit MSelect(std::vector<MSelectItem> items, QWidget* parent = nullptr);
  ~MSelect() override;

  const QVariant& value() const { return value_; }
  void setValue(const QVariant& value);
  void setItems(std::vector<MSelectItem> items);
  // Accessibility label of the field and of its menu.
  void setSemanticLabel(const QString& label);
  bool compact() const { return compact_; }
  void setCompact(bool compact);
  // Fill the available width (default) or be as wide as the content.
  bool expand() const { return expand_; }
  void setExpand(bool expand);

  // The label of the first item whose value is the current value, or "".
  QString currentLabel() const;
  // Opens the menu (what a click does); nullptr while disabled.
  MMenuRoute* open();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void chosen(const QVariant& value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int currentIndex() const;
  void typeAhead(const QString& character);

  std::vector<MSelectItem> items_;
  QVariant value_;
  QString semanticLabel_;
  bool compact_ = false;
  bool expand_ = true;
  bool hovered_ = false;
  TypeAheadBuffer typeAhead_;
};

}  // namespace qavro::ui
