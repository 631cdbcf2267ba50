#pragma once

// Rows that a kit widget paints itself (menu entries, the icon grid's
// cells) with an accessibility node for each: a child of the widget's own
// node with the row's role, name and states, its element key as the node's
// UserText, and the press action that runs the row. Tests and assistive
// technology find a row by its key through these nodes.
//
// UI thread only. The widget implements PaintedRows and outlives nothing it
// hands out; nodes of rows that no longer exist report themselves invalid.

#include <QAccessible>
#include <QRect>
#include <QString>

class QWidget;

namespace qavro::ui {

struct PaintedRow {
  QString key;   // element key; may be empty
  QString name;  // the accessible name
  QAccessible::Role role = QAccessible::ListItem;
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  bool selected = false;
};

class PaintedRows {
 public:
  virtual ~PaintedRows() = default;
  virtual int paintedRowCount() const = 0;
  // The row's rectangle in the widget's coordinates.
  virtual QRect paintedRowRect(int row) const = 0;
  virtual PaintedRow paintedRow(int row) const = 0;
  // The press action of an enabled row.
  virtual void activatePaintedRow(int row) = 0;
};

// Gives `widget`, which implements `rows`, a node of `role` with one child
// node per row. Call before the widget's node is first asked for.
void givePaintedRows(QWidget* widget, PaintedRows* rows, QAccessible::Role role);

// The index of the row whose key is `key` among `widget`'s row nodes; -1
// when there is none.
int paintedRowWithKey(QWidget* widget, const QString& key);

}  // namespace qavro::ui
