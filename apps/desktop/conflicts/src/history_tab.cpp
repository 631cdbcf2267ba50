/*
 * Draws a document's history as a short list of kinds and times, with a button that opens the full
 * dialog. The kinds, stamp and body methods all read one cache, which refresh rebuilds when the
 * graph or the document changes. The deletion marks are requested separately and may arrive after
 * the list was drawn; the changed hook then reports it, and stamp gives a different text than
 * before.
 */
#include "desktop_conflicts/history_tab.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop_ui/buttons.h"
#include "desktop_ui/list.h"
#include "dialog_parts.h"
#include "vardle_storage/history/document_history.h"

namespace qavro::conflicts {

// refresh calls weak_from_this, which works only on an object owned by a shared_ptr, so tabs are
// made here.
std::shared_ptr<HistoryTab> HistoryTab::create(HistoryTabHooks hooks) {
  return std::shared_ptr<HistoryTab>(new HistoryTab(std::move(hooks)));
}

// Needs a graph that is not null; the callers check that first. The cached graph pointer is just
// compared, not followed, so the cache does not keep the graph alive.
void HistoryTab::refresh(const std::shared_ptr<const vardle::VaultGraph>& graph,
                         const std::string& documentId) {
  if (cache_ && cache_->graph == graph.get() && cache_->documentId == documentId) return;
  Cache next{.graph = graph.get(), .documentId = documentId, .generation = ++generations_};
  const auto history = vardle::document_history::objectHistory(*graph, documentId);
  // Walked from the end so that index 0 is the newest version. Hashes and times grow in step, and
  // a missing or non-text time becomes an empty string to keep the indexes aligned.
  for (auto at = history.rbegin(); at != history.rend(); ++at) {
    next.hashes.push_back((*at)->revisionHash());
    const vardle::Json revision = (*at)->revision();
    next.times.push_back(revision["authoredAt"].isString() ? revision["authoredAt"].asString() : "");
  }
  // The same document keeps its marks until the new ones arrive.
  if (cache_ && cache_->documentId == documentId) next.marks = cache_->marks;
  // Stored before the marks are requested, so that an answer that comes at once already finds its
  // own generation.
  cache_ = std::move(next);
  if (!hooks_.requestMarks) return;
  const auto marks = hooks_.requestMarks(documentId);
  // The tab may be gone, or may have moved to another document or graph, when the marks arrive. An
  // answer asked for by generation 3 is dropped once the cache is at 4.
  marks.whenReady([marks, weak = weak_from_this(), generation = cache_->generation] {
    const auto tab = weak.lock();
    if (!tab || !tab->cache_ || tab->cache_->generation != generation || marks.failure()) return;
    std::map<std::string, bool> answer;
    for (const vault_worker::HistoryMark& mark : marks.get())
      answer[mark.revisionHash] = mark.deleted;
    tab->cache_->marks = std::move(answer);
    if (tab->hooks_.changed) tab->hooks_.changed();
  });
}

// Names up to kHistoryTabRows versions, newest first. "Erstellt" goes to the oldest version of the
// whole history, so a list that is cut short ends with a normal comparison.
std::vector<std::string> HistoryTab::kinds(const std::shared_ptr<const vardle::VaultGraph>& graph,
                                           const std::string& documentId) {
  if (!graph) return {};
  refresh(graph, documentId);
  const Cache& cache = *cache_;
  // None means unknown: no marks yet, or no mark for this hash.
  auto deleted = [&cache](std::size_t i) -> std::optional<bool> {
    if (!cache.marks || i >= cache.hashes.size()) return std::nullopt;
    const auto found = cache.marks->find(cache.hashes[i]);
    return found == cache.marks->end() ? std::nullopt : std::optional<bool>(found->second);
  };
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < cache.hashes.size() && i < kHistoryTabRows; ++i) {
    if (i + 1 >= cache.hashes.size()) {
      kinds.push_back(l10n::tr("Erstellt"));
      continue;
    }
    const auto r = deleted(i);
    const auto s = deleted(i + 1);
    // An empty optional equals neither true nor false, so an unknown state falls through to
    // "Geändert". Until marks arrive, that is the kind of all rows but the oldest version.
    if (r == true && s == false)
      kinds.push_back(l10n::tr("In den Papierkorb"));
    else if (r == false && s == true)
      kinds.push_back(l10n::tr("Wiederhergestellt"));
    else
      kinds.push_back(l10n::tr("Geändert"));
  }
  return kinds;
}

// Sums up what body would draw, for comparison with an earlier stamp: the third cache with marks
// during a running operation gives "3 marks running".
std::string HistoryTab::stamp(const std::shared_ptr<const vardle::VaultGraph>& graph,
                              const std::string& documentId) {
  if (!graph) return "no graph";
  refresh(graph, documentId);
  return std::to_string(cache_->generation) + (cache_->marks ? " marks" : "") +
         (hooks_.running && hooks_.running() ? " running" : "");
}

QWidget* HistoryTab::body(const std::shared_ptr<const vardle::VaultGraph>& graph,
                          const std::string& documentId, QWidget* parent) {
  auto* tab = new QWidget(parent);
  tab->setObjectName("inspector-history");
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 0);
  if (!graph) return tab;
  // Has to come before cache_->times is read below, since this call fills the cache. There are
  // never more titles than times.
  const std::vector<std::string> titles = kinds(graph, documentId);
  auto* open = new ui::MButton(ui::MButtonKind::secondary, conflictText("Versionen prüfen…"), tab);
  open->setObjectName("inspector-history-open");
  // The state is read once, while the widget is built; a later start or end of an operation shows
  // after the next rebuild, which is why stamp includes it.
  open->setEnabled(hooks_.openHistory && !(hooks_.running && hooks_.running()));
  // Copies the hook and the id, so the click does not depend on this HistoryTab still being alive.
  QObject::connect(open, &ui::MButton::clicked, tab, [openHistory = hooks_.openHistory, documentId] {
    if (openHistory) openHistory(documentId);
  });
  column->addWidget(open, 0, Qt::AlignLeft);
  auto* scroll = new QScrollArea(tab);
  scroll->setObjectName("inspector-history-list");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  std::vector<QWidget*> rows;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string& time = cache_->times[i];
    auto* row = new ui::MListRow(
        {.title = QString::fromStdString(titles[i]),
         .subtitle = QString::fromStdString(hooks_.formatTime ? hooks_.formatTime(time) : time),
         .dense = true},
        nullptr);
    row->setObjectName(QString("inspector-history-%1").arg(i));
    rows.push_back(row);
  }
  auto* list = new ui::MArrowList(rows);
  if (auto* stack = qobject_cast<QVBoxLayout*>(list->layout())) stack->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  return tab;
}

}  // namespace qavro::conflicts
