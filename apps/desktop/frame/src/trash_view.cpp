/*
 * Builds the trash page from deleted revisions and keeps its widgets in step with them.
 * `trashRows` gathers id, title and deletion time, preferring the graph's summary over the
 * revision's own state; `TrashView` lays out a fixed heading once and afterwards replaces only the
 * row list. `present` compares its input with what is already displayed and returns early if
 * nothing changed. Button clicks go out through the callbacks given at construction.
 */
#include "desktop_frame/trash_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/icons.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::frame {

namespace {

QString shown(const std::string& text) { return QString::fromStdString(text); }

QLabel* line(const QString& text, int size, int weight, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(size);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

// A missing callback disables the button regardless of `enabled`. The lambda copies callback and
// id because the button outlives the row data it was made from.
ui::MButton* rowButton(ui::MButtonKind kind, const char* label,
                       const std::function<void(const std::string&)>& run, const std::string& id,
                       bool enabled, QWidget* parent) {
  auto* button = new ui::MButton(kind, shown(l10n::tr(label)), parent);
  button->setEnabled(enabled && static_cast<bool>(run));
  if (run) QObject::connect(button, &QAbstractButton::clicked, button, [run, id] { run(id); });
  return button;
}

}  // namespace

// A missing trash gives no rows, and null revisions are skipped. A row is kept even if neither
// source supplies a title or time, so the document can still be restored by its id.
std::vector<TrashRow> trashRows(const state::read_models::SharedTrash& trash,
                                const vardle::VaultGraph* graph) {
  std::vector<TrashRow> rows;
  if (!trash) return rows;
  for (const auto& revision : *trash) {
    if (!revision) continue;
    TrashRow row{revision->objectId(), {}, std::nullopt};
    // The graph is optional; without it every row relies on the revision's state.
    const auto summary = graph ? graph->summary(row.id) : std::nullopt;
    if (summary && summary->title) row.title = *summary->title;
    if (summary && summary->updated) row.deletedAt = summary->updated;
    // The state is read only to fill gaps. If the summary has a title but no time, the title stays
    // and only `deletedAt` is taken from the state. An empty title counts as missing.
    if (row.title.empty() || !row.deletedAt) {
      try {
        const vardle::Json state = revision->state();
        if (state.isObject()) {
          const vardle::Json& data = state["data"];
          if (row.title.empty() && data.isObject() && data["title"].isString())
            row.title = data["title"].asString();
          if (!row.deletedAt && state["deletedAt"].isString()) row.deletedAt = state["deletedAt"].asString();
        }
      } catch (const std::exception&) {
        // A state that cannot be read leaves the row with what the summary gave.
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TrashView::TrashView(Actions actions, QWidget* parent) : QScrollArea(parent), actions_(std::move(actions)) {
  setObjectName("trash-view");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(28, 24, 28, 24);
  column->setSpacing(8);
  column->addWidget(line(shown(l10n::tr("Papierkorb")), 22, 600, page));
  column->addWidget(
      line(shown(l10n::tr("Gelöschte Dokumente behalten ID, Inhalt und Verlauf. Wiederherstellen "
                          "erhält alle Links.")),
           13, 400, page));
  column->addSpacing(8);
  // A layout of its own lets `present` clear the rows without touching the heading above or the
  // stretch below, which keeps short lists at the top.
  rows_ = new QVBoxLayout;
  rows_->setSpacing(4);
  column->addLayout(rows_);
  column->addStretch(1);
  setWidget(page);
}

void TrashView::present(const std::vector<TrashRow>& rows, bool busyShown, bool restoreBlocked) {
  std::vector<std::string> ids;
  // One string per row captures everything a row displays, so a changed title or time forces a
  // rebuild just like a new id or a different order.
  for (const auto& row : rows)
    ids.push_back(row.id + "\n" + row.title + "\n" + row.deletedAt.value_or(""));
  // Both flags belong to the comparison because they decide which buttons are enabled. The early
  // return leaves existing widgets, and with them keyboard focus, alone.
  if (shownIds_ == ids && busy_ == busyShown && blocked_ == restoreBlocked) return;
  shownIds_ = ids;
  busy_ = busyShown;
  blocked_ = restoreBlocked;
  // `takeAt` hands over the layout item but does not delete its widget, so both are deleted here.
  // Deleting the row widget takes its labels and buttons along.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QWidget* page = widget();
  if (rows.empty()) {
    auto* empty = line(shown(l10n::tr("Der Papierkorb ist leer.")), 13, 400, page);
    empty->setObjectName("trash-empty");
    empty->setAlignment(Qt::AlignCenter);
    rows_->addWidget(empty);
    return;
  }
  for (const auto& row : rows) {
    auto* entry = new QWidget(page);
    entry->setObjectName(shown("trash-" + row.id));
    auto* layout = new QHBoxLayout(entry);
    layout->setContentsMargins(0, 6, 0, 6);
    auto* icon = new ui::MIconButton(ui::MIcon::outlined("description"), shown(row.title), entry);
    // Serves as a picture only; disabled, it takes no clicks.
    icon->setEnabled(false);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(line(shown(row.title), 13, 600, entry));
    // Without a known time the text is formatted with an empty placeholder value.
    const std::string when = row.deletedAt ? i18n::formatInstant(*row.deletedAt) : std::string();
    texts->addWidget(line(shown(l10n::tr("Gelöscht {0}", {when})), 12, 400, entry));
    layout->addLayout(texts, 1);
    layout->addWidget(
        rowButton(ui::MButtonKind::plain, "Verlauf", actions_.history, row.id, !busyShown, entry));
    // Restoring has one condition more than the history button: with `restoreBlocked` set and
    // nothing busy, the history stays reachable while restoring is disabled.
    auto* restore = rowButton(ui::MButtonKind::primary, "Wiederherstellen", actions_.restore, row.id,
                              !busyShown && !restoreBlocked, entry);
    restore->setObjectName(shown("trash-restore-" + row.id));
    layout->addWidget(restore);
    rows_->addWidget(entry);
  }
}

}  // namespace qavro::frame
