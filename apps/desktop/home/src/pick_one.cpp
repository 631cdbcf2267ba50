#include "desktop_home/pick_one.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "type_ahead.h"

namespace qavro::home {
namespace {

constexpr int kPickRowHeight = 44;

QString pickText(std::string_view german) { return QString::fromStdString(l10n::tr(german)); }

// The field and the filtered entries; answers through the route with the
// chosen entry's index.
class PickOneBody final : public QWidget {
 public:
  PickOneBody(std::vector<PickEntry> entries, ui::DialogRoute& route)
      : entries_(std::move(entries)), route_(&route) {
    setFixedHeight(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    field_ = new ui::MTextField({.hint = pickText("Suchen"),
                                 .label = pickText("Suchen"),
                                 .autofocus = true,
                                 .onChanged = [this](const QString& text) { typed(text); },
                                 .onSubmitted = [this](const QString&) { take(list_.selected); },
                                 .prefixIcon = ui::MIcon::outlined("search"),
                                 .helpText = pickText("↑ ↓ wählen · Enter übernehmen"),
                                 .dense = true},
                                this);
    field_->setObjectName("pick-query");
    field_->editor()->installEventFilter(this);
    column->addWidget(field_);
    list_.build(this, column, pickText("Nichts gefunden."), "pick-none");
    rebuild();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && ui::listKey(*key)) {
        move(key->key() == Qt::Key_Down ? +1 : -1);
        return true;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  void typed(const QString& text) {
    list_.query = text.trimmed();
    list_.selected = 0;
    rebuild();
  }

  void move(int delta) {
    if (list_.shown.empty()) return;
    const int last = static_cast<int>(list_.shown.size()) - 1;
    list_.selected = static_cast<std::size_t>(std::clamp(static_cast<int>(list_.selected) + delta, 0, last));
    rebuild();
    // Keep the selected row inside the viewport.
    QScrollBar* bar = list_.scroll->verticalScrollBar();
    const int top = static_cast<int>(list_.selected) * kPickRowHeight;
    const int viewport = list_.scroll->viewport()->height();
    if (top < bar->value())
      bar->setValue(top);
    else if (top + kPickRowHeight > bar->value() + viewport)
      bar->setValue(top + kPickRowHeight - viewport);
  }

  void rebuild() {
    list_.refilter(pickMatches(entries_, list_.query));
    for (std::size_t i = 0; i < list_.shown.size(); ++i) {
      const PickEntry& entry = entries_[list_.shown[i]];
      auto* row = new ui::MListRow({.title = entry.label,
                                    .subtitle = entry.detail,
                                    .onTap = [this, i] { take(i); },
                                    .selected = i == list_.selected,
                                    .dense = true},
                                   list_.rows);
      row->setObjectName(QStringLiteral("pick-%1").arg(i));
      row->setFocusPolicy(Qt::NoFocus);
      row->setFixedHeight(kPickRowHeight);
      list_.add(row);
    }
    list_.finish();
  }

  void take(std::size_t index) {
    if (index >= list_.shown.size() || !route_) return;
    route_->requestClose(QVariant::fromValue(static_cast<qulonglong>(list_.shown[index])));
  }

  std::vector<PickEntry> entries_;
  QPointer<ui::DialogRoute> route_;
  ui::MTextField* field_ = nullptr;
  TypeAheadRows list_;
};

// Extra buttons answer with a string "extra:<index>", entries with their index.
QString extraResult(std::size_t index) { return QStringLiteral("extra:%1").arg(index); }

}  // namespace

std::vector<std::size_t> pickMatches(const std::vector<PickEntry>& entries, const QString& query) {
  return typeAheadMatches(entries.size(), query, [&](std::size_t i) {
    return std::array<QString, 2>{entries[i].label, entries[i].detail};
  });
}

device::AsyncResult<std::optional<PickChoice>> pickOne(QWidget* place, const QString& title,
                                                       std::vector<PickEntry> entries,
                                                       std::vector<PickExtra> extra) {
  device::AsyncPromise<std::optional<PickChoice>> promise;
  const std::size_t extras = extra.size();
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        std::vector<QWidget*> actions;
        for (std::size_t i = 0; i < extra.size(); ++i) {
          auto* button = new ui::MButton(ui::MButtonKind::plain, extra[i].label);
          if (extra[i].key) button->setObjectName(*extra[i].key);
          QObject::connect(button, &ui::MButton::clicked, button,
                           [&route, i] { route.requestClose(extraResult(i)); });
          actions.push_back(button);
        }
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, pickText("Abbrechen"));
        cancel->setObjectName("pick-cancel");
        QObject::connect(cancel, &ui::MButton::clicked, cancel, [&route] { route.requestClose(); });
        actions.push_back(cancel);
        auto* dialog = new ui::MDialog({.title = title,
                                        .content = new PickOneBody(std::move(entries), route),
                                        .actions = actions,
                                        .width = 440},
                                       route);
        dialog->setObjectName("pick-dialog");
        return dialog;
      },
      {},
      [promise, extras](const QVariant& result) mutable {
        if (result.typeId() == QMetaType::ULongLong)
          return promise.complete(PickChoice{false, static_cast<std::size_t>(result.toULongLong())});
        if (result.typeId() == QMetaType::QString && result.toString().startsWith("extra:")) {
          const std::size_t index = result.toString().mid(6).toULongLong();
          if (index < extras) return promise.complete(PickChoice{true, index});
        }
        promise.complete(std::nullopt);
      });
  return promise.result();
}

}  // namespace qavro::home
