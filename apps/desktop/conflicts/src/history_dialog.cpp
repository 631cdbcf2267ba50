/*
 * Shows a version history and lets the user adopt an older version. askHistoryVersion wraps a
 * HistoryBody in a dialog and resolves to the chosen revision hash, or to none when it closes
 * otherwise. Versions run from newest to oldest, so index 0 is the latest and index + 1 is the
 * next older one. HistoryBody keeps the selection, the comparison mode and the loaded rows; a
 * change of selection or mode goes through showComparison, which asks the diff loader and lets
 * diffView draw the answer. Loader answers may come late, so their callbacks first check that the
 * widget still lives and that the answer still fits.
 */
#include "desktop_conflicts/history_dialog.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <map>
#include <memory>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/fields.h"
#include "desktop_ui/list.h"
#include "desktop_ui/tokens.h"
#include "dialog_parts.h"
#include "text_choice_dialog.h"

namespace qavro::conflicts {

using vardle::document_history::BlockChange;
using vardle::document_history::BlockChangeKind;
using vardle::document_history::DocumentDiff;
using vault_worker::HistoryRow;

namespace {

// A missing text and an empty one both read "(leer)", so neither shows up as a bare pair of
// quotes.
std::string quoted(const std::optional<std::string>& text) {
  if (!text || text->empty()) return l10n::tr("(leer)");
  return "„" + *text + "“";
}

// Gives the untranslated source text; changeLines passes it through l10n::tr. The switch has no
// default case, so a compiler can warn about an enumerator without a label, and the last return
// covers a value outside the enumeration.
const char* kindLabel(BlockChangeKind kind) {
  switch (kind) {
    case BlockChangeKind::added:
      return "Hinzugefügt";
    case BlockChangeKind::removed:
      return "Entfernt";
    case BlockChangeKind::changed:
      return "Geändert";
    case BlockChangeKind::moved:
      return "Verschoben";
  }
  return "Geändert";
}

// The two lines of one block change.
std::pair<std::string, std::string> changeLines(const BlockChange& change) {
  // The first line joins the kind with the labels of the changed parts: a changed block with the
  // parts "text" and "task.due" gives "Geändert · Text, Fälligkeit". Without parts, the kind
  // stands alone.
  std::string first = l10n::tr(kindLabel(change.kind()));
  if (!change.changedParts().empty()) {
    std::string parts;
    for (const std::string& part : change.changedParts())
      parts += (parts.empty() ? "" : ", ") + changedPartLabel(part);
    first += " · " + parts;
  }
  // value_or("") makes a missing text equal to an empty one, so going from none to "" does not
  // count as a change of text.
  const bool textsDiffer = change.kind() == BlockChangeKind::changed &&
                           change.beforeText().value_or("") != change.afterText().value_or("");
  // From "Brot" to "Brötchen" this gives „Brot“ → „Brötchen“. When the texts agree, or the block
  // was not changed in place, one text is enough: the later one if there is one, else the earlier
  // one.
  const std::string second = textsDiffer
                                 ? quoted(change.beforeText()) + " → " + quoted(change.afterText())
                                 : quoted(change.afterText() ? change.afterText() : change.beforeText());
  return {first, second};
}

// Returns one widget owned by the parent: a note for an empty diff, else a scroll area with the
// title first, then the metadata keys, then the blocks in the order of the diff.
QWidget* diffView(const DocumentDiff& diff, QWidget* parent) {
  if (diff.isEmpty()) {
    QLabel* none = conflictLine(conflictText("Keine Unterschiede."), parent, LineLook::muted);
    none->setObjectName("history-note");
    return none;
  }
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName("history-diff");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto row = [&](const std::string& first, const std::string& second) {
    auto* entry = new QWidget(page);
    auto* lines = new QVBoxLayout(entry);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    QLabel* head = conflictLine(QString::fromStdString(first), entry);
    QFont font = head->font();
    font.setWeight(QFont::DemiBold);
    head->setFont(font);
    lines->addWidget(head);
    QLabel* body = conflictLine(QString::fromStdString(second), entry, LineLook::muted);
    // Three text lines and two spare pixels at most: with a line spacing of 16 the limit is 50
    // pixels. A longer text is cut off, so one large block cannot push the others far down.
    body->setMaximumHeight(body->fontMetrics().lineSpacing() * 3 + 2);
    lines->addWidget(body);
    column->addWidget(entry);
  };
  // A missing title is written as empty text, so going from none to "Einkauf" reads „“ →
  // „Einkauf“.
  if (diff.titleBefore() != diff.titleAfter())
    row(l10n::tr("Titel"),
        l10n::tr("„{0}“ → „{1}“", {diff.titleBefore().value_or(""), diff.titleAfter().value_or("")}));
  // All changed fields share one row and appear under their raw keys, joined by commas; unlike
  // block parts, they have no label table.
  if (!diff.changedFields().empty()) {
    std::string keys;
    for (const std::string& key : diff.changedFields())
      keys += (keys.empty() ? "" : ", ") + key;
    row(l10n::tr("Metadaten"), keys);
  }
  for (const BlockChange& change : diff.blockChanges()) {
    const auto [first, second] = changeLines(change);
    row(first, second);
  }
  // The stretch takes the spare height, so a few rows stay together at the top instead of
  // spreading out.
  column->addStretch(1);
  scroll->setWidget(page);
  return scroll;
}

// The dialog's state: the selection, the mode, what the worker answered.
class HistoryBody final : public QWidget {
 public:
  // Builds the layout first and fills it last, because buildList needs adopt_ for the tab order
  // and showComparison needs both adopt_ and comparison_. askRows comes at the end, since its
  // answer rebuilds a list that must already be there.
  HistoryBody(HistoryDialogContent content, HistoryLoaders loaders, ui::DialogRoute& route)
      : content_(std::move(content)), loaders_(std::move(loaders)), route_(&route) {
    setFixedSize(kHistoryDialogWidth, kHistoryDialogHeight);
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    listScroll_ = new QScrollArea(this);
    listScroll_->setFixedWidth(kHistoryListWidth);
    listScroll_->setWidgetResizable(true);
    listScroll_->setFrameShape(QFrame::NoFrame);
    columns->addWidget(listScroll_);
    auto* hairline = new QFrame(this);
    hairline->setFrameShape(QFrame::VLine);
    hairline->setFixedWidth(1);
    columns->addWidget(hairline);
    auto* right = new QWidget(this);
    auto* side = new QVBoxLayout(right);
    side->setContentsMargins(20, 18, 22, 18);
    side->setSpacing(12);
    auto* heading = conflictLine(conflictText("Versionsverlauf"), right);
    QFont font = heading->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    side->addWidget(heading);
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(conflictLine(conflictText("Vergleich"), right, LineLook::muted));
    // The two values are booleans that go straight into toCurrent_. The initial false matches the
    // field's default, so the control and the first comparison agree without a call to onChanged.
    mode_ = new ui::MSegmented(
        {.items = {{false, conflictText("In dieser Version")}, {true, conflictText("Zur aktuellen Fassung")}},
         .value = false,
         .onChanged =
             [this](const QVariant& value) {
               toCurrent_ = value.toBool();
               showComparison();
             },
         .semanticLabel = conflictText("Vergleich"),
         .keyFor =
             [](const QVariant& value) { return QString("history-compare-%1").arg(value.toBool() ? 1 : 0); }},
        right);
    modeRow->addWidget(mode_);
    modeRow->addStretch(1);
    side->addLayout(modeRow);
    auto* area = new QWidget(right);
    comparison_ = new QVBoxLayout(area);
    comparison_->setContentsMargins(0, 0, 0, 0);
    side->addWidget(area, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* close = new ui::MButton(ui::MButtonKind::plain, conflictText("Schließen"), right);
    close->setObjectName("history-close");
    QObject::connect(close, &ui::MButton::clicked, this, [this] {
      // route_ turns null when the route is destroyed, so a late click does nothing.
      if (route_) route_->reject();
    });
    adopt_ = new ui::MButton(ui::MButtonKind::primary, conflictText("Als neue Version übernehmen"), right);
    adopt_->setObjectName("history-adopt");
    QObject::connect(adopt_, &ui::MButton::clicked, this, [this] {
      // The condition is tested again at the click, not just when the button was last enabled. The
      // accepted text is the revision hash, which askForText hands on as the answer.
      if (route_ && adoptable())
        route_->accept(QString::fromStdString(content_.versions[content_.selected].revisionHash));
    });
    actions->addWidget(close);
    actions->addWidget(adopt_);
    side->addLayout(actions);
    columns->addWidget(right, 1);
    buildList();
    showComparison();
    askRows();
  }

 private:
  // Index 0 is the latest version, so there is nothing to adopt. A missing current means that the
  // object does not have exactly one head, and content_.adoptable carries the caller's own
  // permission.
  bool adoptable() const { return content_.selected != 0 && content_.current && content_.adoptable; }

  // Asks for the rows that add kinds and titles to the list. Without a loader, or when it fails,
  // the list built by the constructor stays usable and shows times alone.
  void askRows() {
    if (!loaders_.rows) return;
    const auto rows = loaders_.rows();
    // The callback holds the result itself so that it can read it, and a QPointer to the body
    // because the dialog may close before the rows arrive.
    rows.whenReady([rows, self = QPointer<HistoryBody>(this)] {
      if (!self || rows.failure()) return;
      const std::vector<HistoryRow> answer = rows.get();
      // Rows of another history (the worker's graph lags behind) are not shown.
      if (answer.size() != self->content_.versions.size()) return;
      // buildList reads the rows by version index, so the hashes must agree position by position;
      // equal counts alone could put a title on the wrong version.
      for (std::size_t i = 0; i < answer.size(); ++i)
        if (answer[i].revisionHash != self->content_.versions[i].revisionHash) return;
      self->rows_ = answer;
      self->buildList();
    });
  }

  // Replaces the whole list. It runs once in the constructor and again when matching rows arrive.
  void buildList() {
    // Must be read before the old list is deleted, because its focused row goes with it. On the
    // first build list_ is null, so nothing is restored.
    const bool hadFocus = list_ && list_->isAncestorOf(QApplication::focusWidget());
    std::vector<QWidget*> entries;
    for (std::size_t i = 0; i < content_.versions.size(); ++i) {
      const HistoryVersion& version = content_.versions[i];
      const std::string when =
          loaders_.formatTime ? loaders_.formatTime(version.authoredAt) : version.authoredAt;
      // Before the rows arrive the first line is just the time; afterwards the kind goes in front
      // of it, as in "Geändert · " and the time.
      const std::string first = rows_ ? versionKind(*rows_, i) + " · " + when : when;
      // The newest version has a fixed subtitle even without rows; the others get their title once
      // the rows are there.
      const std::string second =
          i == 0 ? l10n::tr("Aktuelle Fassung") : (rows_ ? (*rows_)[i].title : std::string());
      // The tap handler keeps an index, which stays valid because content_.versions is not changed
      // after construction. Autofocus applies to the first build alone, so late rows do not pull
      // the focus away from another control.
      auto* row = new ui::MListRow({.title = QString::fromStdString(first),
                                    .subtitle = QString::fromStdString(second),
                                    .onTap = [this, i] { select(i); },
                                    .selected = i == content_.selected,
                                    .dense = true,
                                    .autofocus = i == content_.selected && !list_},
                                   nullptr);
      // focusSelected and select find the rows by this name, so the pattern has to stay the same
      // in all three places.
      row->setObjectName(QString("history-%1").arg(i));
      entries.push_back(row);
    }
    auto* list = new ui::MArrowList(entries);
    list->setObjectName("history-list");
    if (auto* stack = qobject_cast<QVBoxLayout*>(list->layout())) stack->addStretch(1);
    // takeWidget gives up ownership, so the old list has to be deleted here. The first time it
    // returns null, which delete accepts.
    delete listScroll_->takeWidget();
    list_ = list;
    listScroll_->setWidget(list);
    // Tab leaves the list for the actions.
    if (!entries.empty()) QWidget::setTabOrder(entries.back(), adopt_);
    if (hadFocus) focusSelected();
  }

  void focusSelected() {
    if (auto* row = list_->findChild<ui::MListRow*>(QString("history-%1").arg(content_.selected)))
      row->setFocus(Qt::OtherFocusReason);
  }

  // Moves the mark on the existing rows instead of rebuilding the list, so the focus and the
  // scroll position stay. The selection is stored before showComparison, which reads it.
  void select(std::size_t index) {
    for (std::size_t i = 0; i < content_.versions.size(); ++i)
      if (auto* row = list_->findChild<ui::MListRow*>(QString("history-%1").arg(i)))
        row->setSelected(i == index);
    content_.selected = index;
    showComparison();
  }

  // Adds a label and a stretch to the comparison area, which showComparison has cleared before it
  // calls this.
  void showNote(const char* text) {
    QLabel* note = conflictLine(conflictText(text), this, LineLook::muted);
    note->setObjectName("history-note");
    comparison_->addWidget(note);
    comparison_->addStretch(1);
  }

  // Compares the selected version with its predecessor or with the current head, depending on
  // toCurrent_. The area stays empty while the answer is pending, and also when it fails or brings
  // no diff.
  void showComparison() {
    // Raised before any early return: a call that ends in a note must also outdate the earlier
    // request, or its late diff would appear below that note.
    ++asked_;
    // Taking an item out of a layout does not delete its widget, so both are deleted. For a
    // stretch, widget() is null and that delete does nothing.
    while (QLayoutItem* item = comparison_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    adopt_->setEnabled(adoptable());
    const std::size_t i = content_.selected;
    std::optional<std::string> older;
    std::string newer;
    if (!toCurrent_) {
      // With three versions, index 2 has no predecessor and gets the note, while index 1 compares
      // version 2 as the older side with version 1 as the newer.
      if (i + 1 >= content_.versions.size()) return showNote("Erste Version dieses Eintrags.");
      older = content_.versions[i + 1].revisionHash;
      newer = content_.versions[i].revisionHash;
    } else {
      if (!content_.current) return showNote("Keine eindeutige aktuelle Fassung (Konflikt).");
      older = content_.versions[i].revisionHash;
      newer = *content_.current;
    }
    if (!loaders_.diff) return;
    const auto diff = loaders_.diff(older, newer);
    diff.whenReady([diff, ticket = asked_, self = QPointer<HistoryBody>(this)] {
      // An answer for a selection or mode no longer shown is dropped.
      if (!self || ticket != self->asked_) return;
      if (diff.failure() || !diff.get()) return;
      self->comparison_->addWidget(diffView(*diff.get(), self));
    });
  }

  HistoryDialogContent content_;
  HistoryLoaders loaders_;
  QPointer<ui::DialogRoute> route_;
  // Stays unset until rows with the same hashes as content_.versions have arrived; once set, it
  // can be read by version index.
  std::optional<std::vector<HistoryRow>> rows_;
  QScrollArea* listScroll_ = nullptr;
  // Clears itself when buildList deletes the old list; null also marks the first build.
  QPointer<ui::MArrowList> list_;
  ui::MSegmented* mode_ = nullptr;
  QVBoxLayout* comparison_ = nullptr;
  ui::MButton* adopt_ = nullptr;
  bool toCurrent_ = false;
  // Number of the latest comparison. The constructor's call takes 1; picking two versions quickly
  // takes 2 and 3, and the answer that carries 2 is then dropped.
  std::uint64_t asked_ = 0;
};

}  // namespace

// Compares a row with the next older one. With the deleted flags false, true, false from newest to
// oldest, the results are "Wiederhergestellt", "In den Papierkorb" and "Erstellt". Two deleted
// versions in a row read "Geändert".
std::string versionKind(const std::vector<HistoryRow>& rows, std::size_t index) {
  if (index + 1 >= rows.size()) return l10n::tr("Erstellt");
  const bool deleted = rows[index].deleted;
  const bool olderDeleted = rows[index + 1].deleted;
  if (deleted && !olderDeleted) return l10n::tr("In den Papierkorb");
  if (!deleted && olderDeleted) return l10n::tr("Wiederhergestellt");
  return l10n::tr("Geändert");
}

// An unknown part comes back unchanged, so it still shows up in the dialog. The table holds source
// texts and the translation happens at each call, not once when the table is made.
std::string changedPartLabel(const std::string& part) {
  static const std::map<std::string, const char*, std::less<>> labels{
      {"type", "Blocktyp"},
      {"text", "Text"},
      {"format", "Formatierung"},
      {"attrs", "Eigenschaften"},
      {"task", "Aufgabe"},
      {"task.status", "Status"},
      {"task.due", "Fälligkeit"},
      {"task.plannedDate", "Geplant"},
      {"task.priority", "Priorität"},
      {"task.assigneeIds", "Zuständig"},
      {"task.recurrence", "Wiederholung"},
      {"task.reminders", "Erinnerung"},
  };
  const auto found = labels.find(part);
  return found == labels.end() ? part : l10n::tr(found->second);
}

// An empty history resolves to none without a dialog, because HistoryBody indexes versions by the
// selection. The caller has to pass a selected index that lies within versions.
device::AsyncResult<std::optional<std::string>> askHistoryVersion(QWidget* place,
                                                                  HistoryDialogContent content,
                                                                  HistoryLoaders loaders) {
  if (content.versions.empty())
    return device::AsyncResult<std::optional<std::string>>::completed(std::nullopt);
  // The builder moves content and loaders out of this function's parameters, so it has to run
  // before the function returns, and no more than once.
  return askForText(place, [&](ui::DialogRoute& route) {
    auto* dialog = new ui::MDialog({.title = conflictText("Versionsverlauf"),
                                    .width = kHistoryDialogWidth,
                                    .body = new HistoryBody(std::move(content), std::move(loaders), route)},
                                   route);
    dialog->setObjectName("history-dialog");
    return dialog;
  });
}

}  // namespace qavro::conflicts
