/*
 * Answers Qt's accessibility queries for the kit's custom-painted widgets. The setters store
 * roles, states, a menu action name and a row-source pointer as dynamic properties on the widget;
 * the factory reads those properties to choose a node class, and the nodes read them again on
 * later queries. A widget with painted rows gets a node that creates child nodes for its rows on
 * demand, while a pressable or marked widget gets a single node. Actions run the other way, from a
 * node into the pressable or the row source.
 */
#include "accessibility.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <vector>

#include "desktop_ui/painted_rows.h"
#include "desktop_ui/pressable.h"

namespace qavro::ui::accessibility {
namespace {

// These property names link the setters to the nodes. An absent property means "not stated", which
// differs from a stored false: only a stored flag makes a node report itself as checkable or
// selectable.
constexpr const char* kRole = "qavroRole";
constexpr const char* kChecked = "qavroChecked";
constexpr const char* kSelected = "qavroSelected";
constexpr const char* kPaintedRows = "qavroPaintedRows";
constexpr const char* kPaintedRole = "qavroPaintedRole";
constexpr const char* kMenuAction = "qavroMenuAction";

// The pointer travels as an integer inside a property, so it carries no ownership and no type
// check. The row source has to live as long as nodes of this widget can be queried.
PaintedRows* paintedRowsOf(const QWidget* widget) {
  return reinterpret_cast<PaintedRows*>(widget->property(kPaintedRows).value<quintptr>());
}

// The node of one painted row.
class RowNode final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  // The node keeps only a position, not the row's data, so each answer reflects the row now at
  // that index.
  RowNode(QWidget* owner, int index) : owner_(owner), index_(index) {}

  // Rows can disappear while a client still holds the node, so validity is recomputed on each
  // call. The owner is tested first because rows() dereferences it.
  bool isValid() const override { return owner_ && index_ < rows()->paintedRowCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner_); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return rows()->paintedRow(index_).name;
    // The row's key is exposed as user text, which is what paintedRowWithKey() compares.
    if (t == QAccessible::UserText) return rows()->paintedRow(index_).key;
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect local = rows()->paintedRowRect(index_);
    // Row rectangles are in the owner's coordinates, but accessibility clients expect screen
    // coordinates, so only the corner is mapped and the size is kept.
    return {owner_->mapToGlobal(local.topLeft()), local.size()};
  }
  QAccessible::Role role() const override {
    return isValid() ? rows()->paintedRow(index_).role : QAccessible::NoRole;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    const PaintedRow row = rows()->paintedRow(index_);
    s.disabled = !row.enabled;
    s.checkable = row.checkable;
    s.checked = row.checked;
    s.selectable = true;
    s.selected = row.selected;
    s.invisible = !owner_->isVisible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override {
    return isValid() && rows()->paintedRow(index_).enabled ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& name) override {
    // The enabled state is checked again here because it may have changed since the client read
    // actionNames().
    if (name == pressAction() && isValid() && rows()->paintedRow(index_).enabled)
      rows()->activatePaintedRow(index_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  PaintedRows* rows() const { return paintedRowsOf(owner_); }

  QPointer<QWidget> owner_;
  int index_;
};

// The node of a widget with painted rows; its children are the rows.
class RowsNode final : public QAccessibleWidget {
 public:
  explicit RowsNode(QWidget* w)
      : QAccessibleWidget(w, static_cast<QAccessible::Role>(w->property(kPaintedRole).toInt())) {}
  // Registering a row node hands it to Qt's accessibility cache. The rows have no QObject whose
  // destruction would remove them, so they are deleted here by id.
  ~RowsNode() override {
    for (QAccessible::Id id : ids_)
      QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return paintedRowsOf(widget())->paintedRowCount(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // Nodes are created up to the requested index so that ids_[i] stands for row i. Asking first
    // for row 2 registers rows 0, 1 and 2. The list never shrinks: if the count drops from 5 to 3,
    // nodes 3 and 4 stay registered but report invalid, and they serve again when the count grows.
    while (static_cast<int>(ids_.size()) <= index) {
      auto* node = new RowNode(widget(), static_cast<int>(ids_.size()));
      ids_.push_back(QAccessible::registerAccessibleInterface(node));
    }
    return QAccessible::accessibleInterface(ids_[index]);
  }
  int indexOfChild(const QAccessibleInterface* node) const override {
    const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(node));
    // A node whose row has gone is still in ids_, so a match at or beyond the current row count
    // also gives -1.
    for (std::size_t i = 0; i < ids_.size(); ++i)
      if (ids_[i] == id) return static_cast<int>(i) < childCount() ? static_cast<int>(i) : -1;
    return -1;
  }
  // Rows are tested in index order, so where rectangles overlap the lowest index wins.
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < childCount(); ++i)
      if (paintedRowsOf(widget())->paintedRowRect(i).contains(local)) return child(i);
    return nullptr;
  }

 private:
  mutable std::vector<QAccessible::Id> ids_;
};

// Keeps three cases apart: no property gives nullopt, otherwise the stored true or false.
std::optional<bool> readFlag(const QWidget* w, const char* name) {
  const QVariant v = w->property(name);
  if (!v.isValid()) return std::nullopt;
  return v.toBool();
}

class KitAccessible final : public QAccessibleWidget {
 public:
  explicit KitAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Client) {}

  QAccessible::Role role() const override {
    // A role set through mark() takes precedence, even on a pressable.
    if (const QVariant marked = widget()->property(kRole); marked.isValid()) {
      return static_cast<QAccessible::Role>(marked.toInt());
    }
    if (const auto* p = qobject_cast<const MPressable*>(widget())) {
      return p->checked() ? QAccessible::CheckBox : QAccessible::Button;
    }
    return static_cast<QAccessible::Role>(widget()->property(kRole).toInt());
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    std::optional<bool> checked;
    std::optional<bool> selected;
    // A pressable answers from its own state only while it has no marked role. Once marked, its
    // checked and selected states come from the properties, matching the precedence in role().
    if (const auto* p = qobject_cast<const MPressable*>(widget());
        p != nullptr && !widget()->property(kRole).isValid()) {
      s.disabled = !p->isEnabled();
      s.focusable = p->isEnabled();
      checked = p->checked();
      selected = p->selected();
    } else {
      checked = readFlag(widget(), kChecked);
      selected = readFlag(widget(), kSelected);
    }
    if (checked) {
      s.checkable = true;
      s.checked = *checked;
    }
    if (selected) {
      s.selectable = true;
      s.selected = *selected;
    }
    return s;
  }

  QStringList actionNames() const override {
    const QString menu = widget()->property(kMenuAction).toString();
    if (const auto* p = qobject_cast<const MPressable*>(widget()); p != nullptr) {
      QStringList names;
      if (p->isEnabled()) names.push_back(pressAction());
      // The menu action is listed even when the pressable is disabled; only the press action
      // depends on being enabled.
      if (!menu.isEmpty()) names.push_back(menu);
      if (!names.isEmpty()) return names;
    }
    return QAccessibleWidget::actionNames();
  }

  void doAction(const QString& name) override {
    auto* p = qobject_cast<MPressable*>(widget());
    if (p != nullptr && name == pressAction()) {
      p->activate();
      return;
    }
    // Without an offered action the property reads as an empty string, so an empty name must be
    // rejected before the comparison or it would match.
    if (p != nullptr && !name.isEmpty() && name == widget()->property(kMenuAction).toString()) {
      Q_EMIT p->secondaryTapped();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// Painted rows are tested first, so a pressable or marked widget that also has rows still exposes
// them as children. Returning null leaves the widget to Qt's other factories.
QAccessibleInterface* factory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (widget->property(kPaintedRows).isValid()) return new RowsNode(widget);
  if (qobject_cast<MPressable*>(widget) != nullptr || widget->property(kRole).isValid()) {
    return new KitAccessible(widget);
  }
  return nullptr;
}

}  // namespace

void ensureInstalled() {
  // The static's initialiser runs once, however many setters call this.
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  (void)installed;
}

// An empty name stores an invalid QVariant, which removes the property and so withdraws an earlier
// offer.
void offerMenuAction(QWidget* pressable, const QString& name) {
  ensureInstalled();
  pressable->setProperty(kMenuAction, name.isEmpty() ? QVariant() : QVariant(name));
}

// Each call replaces the whole marking: a state left out is cleared, not kept from the previous
// call.
void mark(QWidget* widget, QAccessible::Role role, std::optional<bool> checked,
          std::optional<bool> selected) {
  ensureInstalled();
  widget->setProperty(kRole, static_cast<int>(role));
  widget->setProperty(kChecked, checked ? QVariant(*checked) : QVariant());
  widget->setProperty(kSelected, selected ? QVariant(*selected) : QVariant());
}

}  // namespace qavro::ui::accessibility

namespace qavro::ui {

// The factory chooses the node class when Qt first asks for the widget's interface, and Qt caches
// the result. Call this before then, or the widget keeps a node without rows.
void givePaintedRows(QWidget* widget, PaintedRows* rows, QAccessible::Role role) {
  accessibility::ensureInstalled();
  widget->setProperty(accessibility::kPaintedRows, QVariant::fromValue(reinterpret_cast<quintptr>(rows)));
  widget->setProperty(accessibility::kPaintedRole, static_cast<int>(role));
}

// Searches through the accessibility nodes, creating row nodes as it goes. Returns the first match
// when keys repeat, and -1 when the widget has no interface or no row has the key.
int paintedRowWithKey(QWidget* widget, const QString& key) {
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
  if (node == nullptr) return -1;
  for (int i = 0; i < node->childCount(); ++i) {
    if (QAccessibleInterface* row = node->child(i); row != nullptr && row->text(QAccessible::UserText) == key)
      return i;
  }
  return -1;
}

}  // namespace qavro::ui
