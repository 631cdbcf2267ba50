#include "focus_repaint.h"

#include <QEvent>
#include <QWidget>

namespace qavro::ui {
namespace {

class FocusRepaint final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
      static_cast<QWidget*>(watched)->update();
    return false;
  }
};

}  // namespace

void repaintOnFocusChange(QWidget* widget) { widget->installEventFilter(new FocusRepaint(widget)); }

}  // namespace qavro::ui
