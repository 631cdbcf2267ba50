#include "accessibility.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

#include "desktop_ui/pressable.h"

namespace qavro::ui::accessibility {
namespace {

constexpr const char* kRole = "qavroRole";
constexpr const char* kChecked = "qavroChecked";
constexpr const char* kSelected = "qavroSelected";

std::optional<bool> readFlag(const QWidget* w, const char* name) {
  const QVariant v = w->property(name);
  if (!v.isValid()) return std::nullopt;
  return v.toBool();
}

class KitAccessible final : public QAccessibleWidget {
 public:
  explicit KitAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Client) {}

  QAccessible::Role role() const override {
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
    if (const auto* p = qobject_cast<const MPressable*>(widget()); p != nullptr && p->isEnabled()) {
      return {pressAction()};
    }
    return QAccessibleWidget::actionNames();
  }

  void doAction(const QString& name) override {
    if (auto* p = qobject_cast<MPressable*>(widget()); p != nullptr && name == pressAction()) {
      p->activate();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (qobject_cast<MPressable*>(widget) != nullptr || widget->property(kRole).isValid()) {
    return new KitAccessible(widget);
  }
  return nullptr;
}

}  // namespace

void ensureInstalled() {
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  (void)installed;
}

void mark(QWidget* widget, QAccessible::Role role, std::optional<bool> checked,
          std::optional<bool> selected) {
  ensureInstalled();
  widget->setProperty(kRole, static_cast<int>(role));
  widget->setProperty(kChecked, checked ? QVariant(*checked) : QVariant());
  widget->setProperty(kSelected, selected ? QVariant(*selected) : QVariant());
}

}  // namespace qavro::ui::accessibility
