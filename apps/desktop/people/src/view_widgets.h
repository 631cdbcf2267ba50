#pragma once

// The small widgets the people, project, topic and term screens build their
// columns from: plain-text labels, hairlines, the detail buttons and the
// bar shown while a list loads.

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <memory>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_i18n/date_time.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/show_after.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/tokens.h"

namespace qavro::people::view_widgets {

// A label of user or program text that is never read as markup.
inline QLabel* plainLabel(const QString& text, int pixelSize, int weight, QWidget* parent,
                          bool muted = false) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  if (muted) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::MTokens::of(parent).muted());
    label->setPalette(palette);
  }
  return label;
}

inline QFrame* hairline(QWidget* parent, bool vertical = false) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::NoFrame);
  if (vertical)
    line->setFixedWidth(1);
  else
    line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, ui::MTokens::of(parent).line());
  line->setPalette(palette);
  return line;
}

inline ui::MButton* detailButton(const QString& label, const QString& key, bool enabled,
                                 std::function<void()> run, QWidget* parent,
                                 ui::MButtonKind kind = ui::MButtonKind::secondary) {
  auto* button = new ui::MButton(kind, label, parent);
  button->setObjectName(key);
  button->setEnabled(enabled && static_cast<bool>(run));
  if (run) QObject::connect(button, &QAbstractButton::clicked, button, std::move(run));
  return button;
}

// The thin bar shown while a list loads, after 300 ms; keyed `key`.
inline QWidget* loadingBar(QWidget* parent, const char* key) {
  auto* bar = new ui::MProgressBar();
  auto* delayed = new ui::ShowAfter(std::chrono::milliseconds(300), bar, parent);
  delayed->setObjectName(key);
  return delayed;
}

// Runs `run` once, a second after the next local midnight after `local`
// (on the kit's time source), unless `alive` has expired by then; the
// timer's id, for cancelling it.
inline std::uint64_t atNextLocalMidnight(const i18n::DateTime& local, std::weak_ptr<bool> alive,
                                         std::function<void()> run) {
  using namespace std::chrono;
  const auto untilMidnight = duration_cast<milliseconds>(days(1) - local.timeOfDay().to_duration());
  return ui::timeSource().startSingleShot(untilMidnight + seconds(1),
                                          [alive = std::move(alive), run = std::move(run)] {
                                            if (!alive.expired()) run();
                                          });
}

// The two panes of a section screen: on the left a panel `width` wide in the
// panel colour, on the right a scrolling detail area. `beginListPanel` lays
// out `owner` as a row and returns the panel's column for the caller's
// header; `endListPanel` adds a hairline and the lazy list below it, then
// the divider and the detail area; the list's viewport reports its events
// to `owner`.
inline QVBoxLayout* beginListPanel(QWidget* owner, int width, const QString& key) {
  auto* row = new QHBoxLayout(owner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* panel = new QWidget(owner);
  panel->setObjectName(key);
  panel->setFixedWidth(width);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, ui::MTokens::of(owner).panelColor());
  panel->setPalette(palette);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

struct ListAndDetail {
  document_list::LazyRowList* list = nullptr;
  QScrollArea* detail = nullptr;
  int tileHeight = 46;  // one entity tile with its gaps
};

inline ListAndDetail endListPanel(QWidget* owner, QVBoxLayout* column, const QString& listKey,
                                  const QString& detailKey) {
  QWidget* panel = column->parentWidget();
  column->addWidget(hairline(panel));
  ListAndDetail made;
  made.list = new document_list::LazyRowList(panel);
  made.list->setObjectName(listKey);
  made.list->setFrameShape(QFrame::NoFrame);
  made.list->viewport()->setAutoFillBackground(true);
  made.list->viewport()->setPalette(panel->palette());
  made.list->viewport()->installEventFilter(owner);
  column->addWidget(made.list, 1);
  auto* row = static_cast<QHBoxLayout*>(owner->layout());
  row->addWidget(panel);
  row->addWidget(hairline(owner, true));
  made.detail = new QScrollArea(owner);
  made.detail->setObjectName(detailKey);
  made.detail->setWidgetResizable(true);
  made.detail->setFrameShape(QFrame::NoFrame);
  row->addWidget(made.detail, 1);
  ui::MEntityTile probe({.name = "Ag", .secondary = "Ag"});
  made.tileHeight = probe.sizeHint().height() + 2;
  return made;
}

}  // namespace qavro::people::view_widgets
