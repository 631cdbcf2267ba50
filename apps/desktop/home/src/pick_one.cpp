/*
 * Lets the user choose one entry from a searchable list in a dialog, or press one of several extra
 * buttons. Typing filters the entries, arrow keys move the selection, and Enter or a tap closes
 * the route with a value. pickOne() turns that value into a choice and completes its promise, with
 * nothing for a cancelled dialog. PickerGuard helps code that waits on such an answer check that
 * the screen still shows the same root as before.
 */
#include "desktop_home/pick_one.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "type_ahead.h"

namespace qavro::home {
namespace {

// move() computes scroll positions from this height, so rows must really have it; pickRow() fixes
// it.
constexpr int kPickRowHeight = 44;
// Rows are built a page at a time: the first page on every keystroke, the
// next ones as the selection or the scroll bar nears the last built row.
constexpr std::size_t kPickPage = 24;

QString pickText(std::string_view german) { return QString::fromStdString(l10n::tr(german)); }

// The field and the filtered entries; answers through the route with the
// chosen entry's index.
class PickOneBody final : public QWidget {
 public:
  PickOneBody(std::vector<PickEntry> entries, ui::DialogRoute& route)
      : entries_(std::move(entries)), route_(&route) {
    // Labels and details are lowered once here, so a keystroke does not convert each entry again.
    // lowered_ runs parallel to entries_, and an index found in one is valid in the other.
    lowered_.reserve(entries_.size());
    for (const PickEntry& entry : entries_)
      lowered_.push_back({entry.label.toLower(), entry.detail.toLower()});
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
    // Lets this widget see Up and Down before the text editor does, so they move the selection
    // while focus stays in the field.
    field_->editor()->installEventFilter(this);
    column->addWidget(field_);
    list_.build(this, column, pickText("Nichts gefunden."), "pick-none");
    QObject::connect(list_.scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
      // Reaching the end of the scroll range builds the next page, as long as matches without rows
      // remain.
      if (value >= list_.scroll->verticalScrollBar()->maximum() && built_ < list_.shown.size()) growRows();
    });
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
    // The old position means nothing in the new result, so the selection returns to the first
    // match.
    list_.selected = 0;
    rebuild();
  }

  void move(int delta) {
    if (list_.shown.empty()) return;
    const int last = static_cast<int>(list_.shown.size()) - 1;
    const std::size_t before = list_.selected;
    // Stops at both ends instead of wrapping around.
    list_.selected = static_cast<std::size_t>(std::clamp(static_cast<int>(list_.selected) + delta, 0, last));
    // Grows when the selection reaches the last built row. With 30 matches and 24 rows built, Down
    // from index 22 selects 23, and 23 + 1 >= 24 builds the remaining 6. This comes before the
    // scrolling below, which needs the rows to exist.
    if (list_.selected + 1 >= built_ && built_ < list_.shown.size()) growRows();
    restyle(before);
    // Keep the selected row inside the viewport.
    QScrollBar* bar = list_.scroll->verticalScrollBar();
    // Scrolls by the least amount needed. Row 10 starts at 440; in a viewport of 300 scrolled to 0
    // its end, 484, lies below the edge, so the bar moves to 484 - 300 = 184.
    const int top = static_cast<int>(list_.selected) * kPickRowHeight;
    const int viewport = list_.scroll->viewport()->height();
    if (top < bar->value())
      bar->setValue(top);
    else if (top + kPickRowHeight > bar->value() + viewport)
      bar->setValue(top + kPickRowHeight - viewport);
  }

  // Filters again and builds the first page of rows.
  void rebuild() {
    list_.refilter(typeAheadMatchesLowered(lowered_, list_.query));
    built_ = 0;
    // Builds at least one page and enough rows to include the selection, but no more than there
    // are matches: 10 matches give 10 rows, 100 give 24.
    addRows(std::min(list_.shown.size(), std::max(kPickPage, list_.selected + 1)));
    list_.finish();
  }

  void growRows() {
    addRows(std::min(list_.shown.size(), built_ + kPickPage));
    list_.finish();
  }

  // Continues from built_, so existing rows are kept; a limit at or below built_ adds nothing.
  void addRows(std::size_t until) {
    for (std::size_t i = built_; i < until; ++i)
      list_.add(pickRow(i));
    built_ = std::max(built_, until);
  }

  // Here i is a position among the shown matches, and list_.shown maps it to the entry. The tap
  // handler passes the same position to take(), so it is valid until the next rebuild().
  ui::MListRow* pickRow(std::size_t i) {
    const PickEntry& entry = entries_[list_.shown[i]];
    auto* row = new ui::MListRow({.title = entry.label,
                                  .subtitle = entry.detail,
                                  .onTap = [this, i] { take(i); },
                                  .selected = i == list_.selected,
                                  .dense = true},
                                 list_.rows);
    row->setObjectName(QStringLiteral("pick-%1").arg(i));
    // A click on a row must not pull keyboard focus out of the search field.
    row->setFocusPolicy(Qt::NoFocus);
    row->setFixedHeight(kPickRowHeight);
    return row;
  }

  // Only the rows of the old and the new selection change.
  void restyle(std::size_t before) {
    // The size check skips a position that has no row yet.
    for (std::size_t i : {before, list_.selected})
      if (i < list_.widgets.size())
        static_cast<ui::MListRow*>(list_.widgets[i])->setSelected(i == list_.selected);
  }

  void take(std::size_t index) {
    // Also covers Enter with no matches: the selection is 0 and the shown list is empty, so the
    // dialog stays open.
    if (index >= list_.shown.size() || !route_) return;
    // Answers with the index in the original entries, not the filtered position. The qulonglong
    // type matters, because pickOne() recognises an entry by it.
    route_->requestClose(QVariant::fromValue(static_cast<qulonglong>(list_.shown[index])));
  }

  std::vector<PickEntry> entries_;
  std::vector<std::array<QString, 2>> lowered_;
  std::size_t built_ = 0;
  QPointer<ui::DialogRoute> route_;
  ui::MTextField* field_ = nullptr;
  TypeAheadRows list_;
};

// Extra buttons answer with a string "extra:<index>", entries with their index.
QString extraResult(std::size_t index) { return QStringLiteral("extra:%1").arg(index); }

}  // namespace

// Returns indices into entries, matched on label and detail; the dialog itself uses the variant
// with texts lowered beforehand.
std::vector<std::size_t> pickMatches(const std::vector<PickEntry>& entries, const QString& query) {
  return typeAheadMatches(entries.size(), query, [&](std::size_t i) {
    return std::array<QString, 2>{entries[i].label, entries[i].detail};
  });
}

device::AsyncResult<std::optional<PickChoice>> pickOne(QWidget* place, const QString& title,
                                                       std::vector<PickEntry> entries,
                                                       std::vector<PickExtra> extra) {
  device::AsyncPromise<std::optional<PickChoice>> promise;
  // The count is copied because the result handler may run after this function has returned and
  // its arguments are gone.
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
        // The type of the result tells the cases apart. A qulonglong is an entry index; "extra:2"
        // is cut after its 6 character prefix to 2 and accepted if at least 3 extras exist.
        // Anything else, such as the empty result of Cancel, completes with no choice.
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

// Remembers the root at construction. A screen that is already unmounted or disposed is dropped at
// once, so the guard does not hold from the start.
PickerGuard::PickerGuard(HomeScreen& screen) : screen_(&screen) {
  if (screen.mounted() && !screen.disposed())
    vault_ = screen.root();
  else
    screen_ = nullptr;
}

// Evaluated anew on each call, so ask again after each wait: the screen may have been destroyed,
// disposed or given another root meanwhile.
bool PickerGuard::holds() const {
  HomeScreen* screen = screen_.data();
  return screen && screen->mounted() && !screen->disposed() && screen->root() == vault_;
}

HomeScreen* PickerGuard::screen() const { return holds() ? screen_.data() : nullptr; }

QWidget* pickPlace(HomeScreen& screen) { return &screen; }

}  // namespace qavro::home
