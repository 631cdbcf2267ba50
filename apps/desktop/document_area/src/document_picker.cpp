/*
 * Lets the user choose one document from a given list and delivers its id asynchronously.
 * pickDocumentId puts a search field and a list of rows into a dialog and returns the result of a
 * promise, which is completed when the dialog hands back its closing value. Each change of the
 * query filters the candidates again and rebuilds the rows. A tap or a submit closes the route
 * with the chosen id, while the cancel button closes it without one. A position in the visible
 * list is not a position in the candidate list; take() translates between the two.
 */
#include "desktop_document_area/document_picker.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "area_parts.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"

namespace qavro::document_area {

using parts::trq;

constexpr int kPickerWidth = 440;
constexpr int kPickerListHeight = 300;

// Returns indexes into candidates in their given order and stops once kPickerRows are found. Outer
// spaces of the query and letter case do not count: for the titles Plan, Rechnung and Planung, the
// query " plan " gives 0 and 2 if the cap allows two. A query of spaces alone matches everything
// up to the cap.
std::vector<std::size_t> pickerMatches(const std::vector<PickerCandidate>& candidates, const QString& query) {
  const QString wanted = query.trimmed();
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < candidates.size() && shown.size() < kPickerRows; ++i)
    if (wanted.isEmpty() || candidates[i].title.contains(wanted, Qt::CaseInsensitive)) shown.push_back(i);
  return shown;
}

namespace {

// The field and the rows it narrows; answers through the route.
class PickerBody final : public QWidget {
 public:
  PickerBody(std::vector<PickerCandidate> candidates, ui::DialogRoute& route)
      : candidates_(std::move(candidates)), route_(&route) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    field_ = new ui::MTextField({.hint = trq("Dokument suchen"),
                                 .label = trq("Dokument suchen"),
                                 .autofocus = true,
                                 .onChanged = [this](const QString& text) { show(text); },
                                 .onSubmitted = [this](const QString&) { take(highlighted_); },
                                 .prefixIcon = ui::MIcon::outlined("search")},
                                this);
    field_->setObjectName("supersede-query");
    // Keys typed into the field arrive at its inner editor, so the filter sits there to catch the
    // arrow keys while the user keeps typing.
    field_->editor()->installEventFilter(this);
    column->addWidget(field_);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(kPickerListHeight);
    rows_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(2);
    empty_ = new QLabel(trq("Kein Dokument gefunden."), rows_);
    empty_->setObjectName("supersede-none");
    empty_->setForegroundRole(QPalette::PlaceholderText);
    rowsLayout_->addWidget(empty_);
    scroll->setWidget(rows_);
    column->addWidget(scroll, 1);
    // Comes last because show() needs rows_, rowsLayout_ and empty_ to exist.
    show(QString());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!ui::listKey(*key)) return false;
      if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
        move(key->key() == Qt::Key_Down ? +1 : -1);
        // Consumed here so that the text editor does not also act on the arrow key.
        return true;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  // Rebuilds rows and shown_ together, so the position i held by a row's tap handler stays valid
  // for as long as that row exists.
  void show(const QString& query) {
    for (ui::MListRow* row : shownRows_)
      delete row;
    shownRows_.clear();
    shown_ = pickerMatches(candidates_, query);
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      const PickerCandidate& candidate = candidates_[shown_[i]];
      auto* row = new ui::MListRow({.leading = ui::MIcon::outlined("description"),
                                    .title = candidate.title,
                                    .subtitle = candidate.subtitle,
                                    .onTap = [this, i] { take(static_cast<int>(i)); },
                                    .dense = true},
                                   rows_);
      row->setObjectName(QString::fromStdString("supersede-" + candidate.id));
      // Clicking a row must not pull the keyboard focus out of the query field, where the arrow
      // keys are caught.
      row->setFocusPolicy(Qt::NoFocus);
      // Inserting at i keeps the rows in match order and ahead of empty_ and the stretch, which
      // stay at the end of the layout.
      rowsLayout_->insertWidget(static_cast<int>(i), row);
      shownRows_.push_back(row);
    }
    empty_->setVisible(shown_.empty());
    if (!stretched_) {
      rowsLayout_->addStretch(1);
      stretched_ = true;
    }
    // A new query puts the highlight back on the first match, so submitting takes that one; -1
    // makes take() do nothing.
    highlighted_ = shown_.empty() ? -1 : 0;
    mark();
  }

  void move(int step) {
    if (shown_.empty()) return;
    const int count = static_cast<int>(shown_.size());
    // Stops at both ends instead of wrapping: with three rows and the last one highlighted, Down
    // computes 3 and is clamped back to 2.
    highlighted_ = std::clamp(highlighted_ + step, 0, count - 1);
    mark();
  }

  void mark() {
    for (std::size_t i = 0; i < shownRows_.size(); ++i)
      shownRows_[i]->setSelected(static_cast<int>(i) == highlighted_);
  }

  void take(int index) {
    if (index < 0 || index >= static_cast<int>(shown_.size()) || !route_) return;
    // Two lookups: index selects an entry of shown_, and that entry is the index into candidates_.
    route_->requestClose(QString::fromStdString(candidates_[shown_[static_cast<std::size_t>(index)]].id));
  }

  std::vector<PickerCandidate> candidates_;
  // Becomes null once the route is destroyed, which take() checks before closing it.
  QPointer<ui::DialogRoute> route_;
  ui::MTextField* field_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QLabel* empty_ = nullptr;
  bool stretched_ = false;
  std::vector<ui::MListRow*> shownRows_;
  std::vector<std::size_t> shown_;
  int highlighted_ = -1;
};

}  // namespace

device::AsyncResult<std::optional<std::string>> pickDocumentId(QWidget* place, const QString& title,
                                                               std::vector<PickerCandidate> candidates) {
  device::AsyncPromise<std::optional<std::string>> promise;
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, trq("Abbrechen"));
        cancel->setObjectName("document-picker-cancel");
        QObject::connect(cancel, &ui::MButton::clicked, cancel, [&route] { route.requestClose(); });
        auto* dialog = new ui::MDialog({.title = title,
                                        .content = new PickerBody(std::move(candidates), route),
                                        .actions = {cancel},
                                        .width = kPickerWidth},
                                       route);
        dialog->setObjectName("document-picker");
        return dialog;
      },
      {},
      [promise](const QVariant& result) mutable {
        // Only a string counts as a choice; any other result, such as an invalid QVariant,
        // completes the promise with nullopt.
        promise.complete(result.typeId() == QMetaType::QString
                             ? std::optional(result.toString().toStdString())
                             : std::nullopt);
      });
  return promise.result();
}

}  // namespace qavro::document_area
