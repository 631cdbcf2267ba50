/*
 * Shows the vault's terms as a list and, beside it, either one term with its mentions or the
 * suggestions for new terms. Notifications from the container go to scheduleRebuild, which folds
 * them into one queued rebuild; rebuild gathers the state in a Build and passes it to buildList
 * and buildDetail. The last loaded suggestions and mentions are kept between rebuilds, so the page
 * does not blank while a newer list loads. Click and save handlers hold a weak reference to alive_
 * and test it before they touch the view.
 */
#include "desktop_people/term_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_i18n/l10n.h"
#include "desktop_people/occurrence_list.h"
#include "desktop_people/occurrence_text.h"
#include "desktop_people/people_view_model.h"
#include "desktop_search/index_families.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/show_after.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/view_helpers.h"
#include "vardle_storage/graph/vault_graph.h"
#include "view_widgets.h"

namespace qavro::people {

namespace {

using search::IndexList;
using search::SharedSearchIndex;

// A section label: capital letters, small semi-bold muted type, wide spacing.
QLabel* termSectionLabel(const std::string& translated, QWidget* parent) {
  auto* label = view_widgets::plainLabel(ui::text(translated).toUpper(), 11, 600, parent, true);
  QFont font = label->font();
  // Absolute spacing is in pixels, so the gap does not scale with the font size.
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  label->setFont(font);
  return label;
}

// Gives null both for a missing key and for a value that is not an object, so stored data of an
// unexpected shape needs no type check at the call. The result points into value, which must
// outlive it.
const vardle::Json* memberOf(const vardle::Json& value, std::string_view key) {
  return value.isObject() ? value.find(key) : nullptr;
}

// A missing member and one of another type both read as empty text: a name stored as the number 7
// shows as no name.
std::string termTextMember(const vardle::Json& value, std::string_view key) {
  const vardle::Json* member = memberOf(value, key);
  return member && member->isString() ? member->asString() : std::string();
}

// The aliases of a term's data that are objects.
std::vector<vardle::Json> aliasesOf(const vardle::Json& data) {
  std::vector<vardle::Json> out;
  const vardle::Json* aliases = memberOf(data, "aliases");
  if (!aliases || !aliases->isArray()) return out;
  for (const vardle::Json& alias : aliases->asArray())
    if (alias.isObject()) out.push_back(alias);
  return out;
}

bool mentionIsCurrent(const vardle::VaultGraph* graph, const TermMentionHit& mention) {
  if (!graph) return false;
  const auto heads = graph->heads(mention.documentId);
  // A split document is not current even if one of its heads matches. With heads r2 and r3, a
  // mention from r2 gives false; with r2 alone it gives true.
  return heads.size() == 1 && heads.front()->revisionHash() == mention.revisionHash;
}

// The term tile's holder: keeps its key while the tile inside follows its texts.
class TermTileSlot final : public QWidget {
 public:
  explicit TermTileSlot(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 1, 6, 1);
  }
  void show(const TermRow& row, bool selected, std::function<void()> onTap) {
    // Stored even when the tile is kept, because a click on the margin uses this copy. The tile
    // has its own, which is why the parameter is copied here and moved only further down.
    onTap_ = onTap;
    if (tile_ && row == row_) {
      tile_->setSelected(selected);
      return;
    }
    // Deleting the tile also takes it out of the layout, so the slot holds one tile at a time. On
    // the first call the pointer is null and the delete does nothing.
    delete tile_;
    row_ = row;
    tile_ = ui::brandEntityTile(ui::text(row.name), ui::text(row.aliasLine), selected, std::move(onTap),
                                ui::MIcon::outlined("menu_book"), std::nullopt, {}, this);
    layout()->addWidget(tile_);
  }

 protected:
  // A click on the slot's margin counts as one on its tile.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
  TermRow row_;
  QPointer<ui::MEntityTile> tile_;
};

}  // namespace

const TermRow& TermRowCache::row(const std::shared_ptr<const vardle::VaultGraph>& graph,
                                 const std::string& termId) {
  // The rows belong to one graph, compared by pointer. Holding graph_ keeps that graph alive, so a
  // newer graph cannot appear at the same address and be mistaken for it. Clearing ends the
  // references handed out earlier, so callers must not keep a row across calls.
  if (graph != graph_) {
    rows_.clear();
    graph_ = graph;
  }
  if (const auto found = rows_.find(termId); found != rows_.end()) return found->second;
  // Counts the rows worked out, not the lookups; a cached row returns before this line.
  ++computed_;
  const vardle::Json state = singleHeadState(graph.get(), termId);
  const vardle::Json* data = memberOf(state, "data");
  TermRow row;
  // A term without readable data gets an empty row, which is cached like the others and so not
  // read again for this graph.
  if (data) {
    row.name = termTextMember(*data, "name");
    for (const vardle::Json& alias : aliasesOf(*data)) {
      // The separator goes in front of later aliases only: the texts "HTTP" and "Web" give "HTTP ·
      // Web".
      if (!row.aliasLine.empty()) row.aliasLine += " · ";
      row.aliasLine += termTextMember(alias, "text");
    }
  }
  return rows_.emplace(termId, std::move(row)).first->second;
}

std::vector<std::string> termMentionLabels(const TermMentionHit& mention, bool current) {
  std::vector<std::string> labels;
  if (!current) labels.push_back(l10n::tr("Wird aktualisiert"));
  // Ignored hides ambiguous, so there are at most two labels. A mention that is outdated, ignored
  // and ambiguous gets "Wird aktualisiert" and "Ignoriert".
  if (mention.ignored)
    labels.push_back(l10n::tr("Ignoriert"));
  else if (mention.ambiguous)
    labels.push_back(l10n::tr("Mehrdeutig"));
  return labels;
}

// Picks one of three sentences: the long form is already a term, there is no long form, or the
// long form was found in brackets. A term id without a long form falls into the second case.
// Singular and plural are chosen separately for the two counts: 1 occurrence in 1 document reads
// "Abkürzung · einmal in 1 Dokument", and 5 in 3 reads "Abkürzung · 5-mal in 3 Dokumenten".
std::string termSuggestionReason(const TermSuggestion& suggestion) {
  const std::string documents = suggestion.documents == 1
                                    ? l10n::tr("in 1 Dokument")
                                    : l10n::tr("in {0} Dokumenten", {suggestion.documents});
  const std::string occurrences =
      suggestion.occurrences == 1 ? l10n::tr("einmal") : l10n::tr("{0}-mal", {suggestion.occurrences});
  if (suggestion.termId && suggestion.longForm)
    return l10n::tr("„{0}“ ausgeschrieben, das ist schon ein Begriff · {1} {2}",
                    {*suggestion.longForm, occurrences, documents});
  if (!suggestion.longForm) return l10n::tr("Abkürzung · {0} {1}", {occurrences, documents});
  return l10n::tr("In Klammern als „{0}“ ausgeschrieben · {1} {2}",
                  {*suggestion.longForm, occurrences, documents});
}

// What one rebuild reads.
struct TermView::Build {
  TermViewFlags flags;
  std::shared_ptr<const state::VaultContents> contents;
  std::shared_ptr<const vardle::VaultGraph> graph;
  // Starts as an empty list rather than null, so the build steps can dereference it without a
  // vault.
  std::shared_ptr<const std::vector<std::string>> terms = std::make_shared<const std::vector<std::string>>();
  // The term to show; rebuild leaves it empty only when the vault has no terms.
  std::optional<std::string> shown;
  SharedSearchIndex index;
  bool swapping = false;
  // The last loaded suggestions without the dismissed ones; none before any loaded.
  std::optional<std::vector<TermSuggestion>> suggestions;
};

TermView::TermView(state::Container& container, TermViewActions actions, std::function<TermViewFlags()> flags,
                   QWidget* parent)
    : QWidget(parent), container_(container), actions_(std::move(actions)), flags_(std::move(flags)) {
  setObjectName("term-view");
  QVBoxLayout* listColumn = view_widgets::beginListPanel(this, kListWidth, "term-list-panel");
  QWidget* panel = listColumn->parentWidget();
  // The cast is unchecked: beginListPanel must have given this view a QHBoxLayout.
  auto* row = static_cast<QHBoxLayout*>(layout());
  const QPalette palette = panel->palette();

  auto* header = new QWidget(panel);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(14, 10, 8, 10);
  headerRow->addWidget(view_widgets::plainLabel(ui::trq("Begriffe"), 15, 600, header));
  count_ = view_widgets::plainLabel(QString(), 12, 400, header, true);
  count_->setObjectName("term-count");
  count_->setWordWrap(false);
  headerRow->addWidget(count_);
  headerRow->addStretch(1);
  const std::weak_ptr<bool> alive = alive_;
  addButton_ = ui::brandAction(
      ui::MIcon::outlined("add"), ui::trq("Begriff hinzufügen"),
      [this, alive] {
        if (!alive.expired()) editTerm(std::nullopt);
      },
      "action-new-term", header);
  headerRow->addWidget(addButton_);
  listColumn->addWidget(header);
  listColumn->addWidget(view_widgets::hairline(panel));
  entrySlot_ = new QWidget(panel);
  entryColumn_ = new QVBoxLayout(entrySlot_);
  entryColumn_->setContentsMargins(6, 4, 6, 4);
  listColumn->addWidget(entrySlot_);

  list_ = new document_list::LazyRowList(panel);
  list_->setObjectName("term-list");
  list_->setFrameShape(QFrame::NoFrame);
  list_->viewport()->setAutoFillBackground(true);
  list_->viewport()->setPalette(palette);
  listColumn->addWidget(list_, 1);
  row->addWidget(panel);
  row->addWidget(view_widgets::hairline(this, true));

  detail_ = new QScrollArea(this);
  detail_->setObjectName("term-detail-scroll");
  detail_->setWidgetResizable(true);
  detail_->setFrameShape(QFrame::NoFrame);
  row->addWidget(detail_, 1);

  {
    // The list needs its row heights up front, so a sample tile with both text lines is measured
    // and thrown away. The 2 added are the slot's top and bottom margins of 1 each: a hint of 44
    // gives rows of 46.
    ui::MEntityTile probe({.name = "Ag", .secondary = "Ag"});
    tileHeight_ = probe.sizeHint().height() + 2;
  }
  // The listeners and the first rebuild come last, because rebuild writes to the count, the
  // button, the list and the detail area created above.
  watchHolders();
  rebuild();
}

TermView::~TermView() { *alive_ = false; }

// Each change of these providers leads to the same full rebuild; the values passed to the listener
// are ignored, since rebuild reads the providers itself. The index lists are watched separately
// because they depend on the shown term and the dismissed keys.
void TermView::watchHolders() {
  auto again = [this](const auto&) { scheduleRebuild(); };
  holders_.push_back(container_.listen(state::vault_session::vaultSessionProvider, again));
  holders_.push_back(container_.listen(state::navigation_state::navigationProvider, again));
  holders_.push_back(container_.listen(search::search_index_state::searchIndexProvider, again));
  holders_.push_back(container_.listen(search::search_index_state::searchIndexRevisionProvider, again));
  holders_.push_back(container_.listen(search::search_index_state::searchIndexSwappingProvider, again));
}

void TermView::watchIndexLists(const std::optional<std::string>& termId, const std::string& dismissedText) {
  // Most rebuilds change neither the term nor the dismissed keys and keep their listeners. The
  // test for an empty lists_ lets the first call through: with no term and nothing dismissed, the
  // remembered values could already match although nothing is being listened to yet.
  if (termId == listsTerm_ && listsDismissed_ == dismissedText && !lists_.empty()) return;
  lists_.clear();
  listsTerm_ = termId;
  listsDismissed_ = dismissedText;
  auto again = [this](const auto&) { scheduleRebuild(); };
  lists_.push_back(container_.listen(search::index_families::termSuggestionsProvider(dismissedText), again));
  // Mentions are followed for the shown term alone; a vault without terms listens to the
  // suggestions only.
  if (termId)
    lists_.push_back(container_.listen(search::index_families::termMentionsProvider(*termId), again));
}

// Folds a burst of changes into one rebuild: if the vault, the index and its revision change in
// one turn, the first call queues the work and the other two return at once. Queueing also matters
// for clicks, since a rebuild deletes tiles and buttons, and doing that inside a click handler
// would destroy the widget whose signal is still running.
void TermView::scheduleRebuild() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A direct rebuild in the meantime has cleared the flag, and the queued one then has
        // nothing left to do. Because the view is the context object, Qt drops the call if the
        // view is destroyed first.
        if (pending_) rebuild();
      },
      Qt::QueuedConnection);
}

void TermView::rebuild() {
  pending_ = false;
  Build build;
  build.flags = flags_ ? flags_() : TermViewFlags{};
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  build.contents = session ? session->sharedContents() : nullptr;
  build.graph = build.contents ? build.contents->graph : nullptr;
  // Shares ownership of the whole contents while pointing at their terms, so the list is not
  // copied and stays valid in the row delegate after the session has moved on.
  if (build.contents) build.terms = {build.contents, &build.contents->terms};
  const std::optional<std::string> wanted =
      container_.read(state::navigation_state::navigationProvider).termId;
  // A wanted term that is not in the vault falls back to the first one: with terms t1 and t2, a
  // navigation state asking for t9 shows t1. The navigation state itself is not corrected here.
  if (wanted && std::find(build.terms->begin(), build.terms->end(), *wanted) != build.terms->end())
    build.shown = wanted;
  else if (!build.terms->empty())
    build.shown = build.terms->front();
  build.index = container_.read(search::search_index_state::searchIndexProvider);
  build.swapping = container_.read(search::search_index_state::searchIndexSwappingProvider);
  shown_ = build.shown;

  const std::string dismissedText = term_suggestions::dismissedKeysText(build.flags.dismissedSuggestions);
  // Must come before the lists are read, so that the lists used in this rebuild are the ones being
  // listened to and their later changes bring another rebuild.
  watchIndexLists(build.shown, dismissedText);
  // Without an index the kept suggestions are dropped. With one, a list replaces them only when it
  // has finished loading, was read from this same index and is ready; during a reload or after a
  // failed read the older ones stay.
  if (!build.index) {
    lastSuggestions_.reset();
  } else {
    const IndexList<TermSuggestion>& loaded =
        container_.read(search::index_families::termSuggestionsProvider(dismissedText));
    if (!loaded.isLoading() && loaded.source() == build.index &&
        loaded.status() == IndexList<TermSuggestion>::Status::ready)
      lastSuggestions_ = loaded.items();
  }
  // Filtered again on each rebuild, because the kept list can be older than the dismissals. After
  // "API" is dismissed, the changed key text selects another list; until that has loaded, the old
  // one, which still contains "API", is shown without it.
  if (lastSuggestions_) {
    std::vector<TermSuggestion> kept;
    for (const TermSuggestion& suggestion : *lastSuggestions_)
      if (!build.flags.dismissedSuggestions.contains(suggestion.candidateKey)) kept.push_back(suggestion);
    build.suggestions = std::move(kept);
  }
  buildList(build);
  buildDetail(build);
}

void TermView::buildList(const Build& build) {
  count_->setText(QString::number(qlonglong(build.terms->size())));
  addButton_->setEnabled(!build.flags.readOnly && static_cast<bool>(actions_.editCollectionEntity));
  const std::weak_ptr<bool> alive = alive_;

  // The suggestions entry.
  while (QLayoutItem* item = entryColumn_->takeAt(0)) {
    // takeAt hands over the layout item only, and deleting the item leaves its widget alive, so
    // both are deleted.
    delete item->widget();
    delete item;
  }
  std::string subtitle;
  // No value means that nothing has loaded yet, which is not the same as an empty list: the first
  // gets a neutral text, the second says that there are no new suggestions.
  if (!build.suggestions)
    subtitle = l10n::tr("Aus dem lokalen Index");
  else if (build.suggestions->empty())
    subtitle = l10n::tr("Keine neuen Vorschläge");
  else if (build.suggestions->size() == 1)
    subtitle = l10n::tr("1 möglicher Begriff");
  else
    subtitle = l10n::tr("{0} mögliche Begriffe", {build.suggestions->size()});
  auto* entry = ui::brandEntityTile(
      ui::trq("Vorschläge"), ui::text(subtitle), showSuggestions_,
      [this, alive] {
        if (alive.expired()) return;
        showSuggestions_ = true;
        scheduleRebuild();
      },
      ui::MIcon::outlined("lightbulb"), std::nullopt, {}, entrySlot_);
  entry->setObjectName("term-suggestions-entry");
  entryColumn_->addWidget(entry);

  const std::shared_ptr<const std::vector<std::string>> terms = build.terms;
  const std::shared_ptr<const vardle::VaultGraph> graph = build.graph;
  // While the suggestions are open no term is marked, so the highlight is on either the
  // suggestions entry or one term.
  const std::optional<std::string> selected = showSuggestions_ ? std::nullopt : build.shown;
  // Holds its own references to the terms and the graph, so rows created or updated later match
  // the number of entries set in this build, even if the session has newer contents by then.
  auto fill = [this, alive, terms, graph, selected](QWidget* widget, std::size_t index) {
    const std::string id = terms->at(index);
    // The cast relies on create below, which makes the list's widgets as TermTileSlot. The name
    // and alias line come from the cache, so a rebuild with the same graph does not parse the
    // terms again.
    static_cast<TermTileSlot*>(widget)->show(rows_.row(graph, id), selected && *selected == id,
                                             [this, alive, id] {
                                               if (!alive.expired()) showTerm(id);
                                             });
  };
  document_list::LazyRowList::Delegate delegate{
      .keyOf = [terms](std::size_t index) { return QString::fromStdString("term-" + terms->at(index)); },
      .create =
          [fill](std::size_t index, QWidget* parent) {
            auto* slot = new TermTileSlot(parent);
            fill(slot, index);
            return slot;
          },
      .update = fill,
  };
  // One equal height per term: three terms at 46 give 46, 46, 46.
  list_->setEntries(std::vector<double>(terms->size(), double(tileHeight_)), std::move(delegate));
}

void TermView::showTerm(const std::string& termId) {
  // Cleared first, because buildDetail shows the suggestions for as long as this is set, whatever
  // term is selected.
  showSuggestions_ = false;
  container_.notifier(state::navigation_state::navigationProvider)
      .update([&](const state::NavigationState& now) { return now.copyWith({.termId = termId}); });
  // Needed besides the navigation listener: if this term was already the selected one, only
  // showSuggestions_ has changed. When both ask for a rebuild, they end up in the same one.
  scheduleRebuild();
}

// Replaces the detail page as a whole with the suggestions, an empty hint or the shown term. The
// scroll position is read before the swap and put back afterwards, so a rebuild caused by a
// background change does not throw the reader back to the top.
void TermView::buildDetail(const Build& build) {
  const int keptOffset = detail_->verticalScrollBar()->value();
  QWidget* page = nullptr;
  if (showSuggestions_) {
    page = suggestionsPane(build);
  } else if (!build.shown) {
    page = new QWidget();
    auto* centre = new QVBoxLayout(page);
    auto* hint =
        view_widgets::plainLabel(ui::trq("Definiere einen Begriff und seine Aliasse."), 13, 400, page, true);
    hint->setObjectName("term-empty-hint");
    hint->setAlignment(Qt::AlignCenter);
    centre->addWidget(hint, 1, Qt::AlignCenter);
    page->setObjectName("term-detail");
  } else {
    page = new QWidget();
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(termColumn(build, *build.shown), 1, Qt::AlignTop | Qt::AlignHCenter);
    page->setObjectName("term-detail");
  }
  // takeWidget gives up ownership, so the old page has to be deleted here.
  delete detail_->takeWidget();
  detail_->setWidget(page);
  detail_->verticalScrollBar()->setValue(keptOffset);
}

QWidget* TermView::termColumn(const Build& build, const std::string& termId) {
  const vardle::Json state = singleHeadState(build.graph.get(), termId);
  const vardle::Json* data = memberOf(state, "data");
  const vardle::Json none;
  // A term without data is treated as one without members: the name and the alias list come out
  // empty and the page is still built.
  const vardle::Json& termData = data ? *data : none;
  const TermViewFlags& flags = build.flags;
  const std::weak_ptr<bool> alive = alive_;
  // Wraps an action so that it does nothing once the view is gone. The wrapped code calls its
  // action without testing it, so the buttons below use this only when the action is set and
  // otherwise pass an empty function.
  auto guarded = [alive](auto run) {
    return std::function<void()>([alive, run] {
      if (!alive.expired()) run();
    });
  };

  auto* widget = new QWidget();
  widget->setMaximumWidth(kDetailMaxWidth);
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(kDetailPadding, kDetailPadding, kDetailPadding, kDetailPadding);
  column->setSpacing(10);

  auto* actionRow = new QWidget(widget);
  auto* actionLine = new QHBoxLayout(actionRow);
  actionLine->setContentsMargins(0, 0, 0, 0);
  auto* icon = new ui::MIconButton(ui::MIcon::outlined("menu_book"), ui::trq("Begriff"), actionRow);
  icon->setEnabled(false);
  actionLine->addWidget(icon, 0, Qt::AlignTop);
  auto* buttons = new QWidget(actionRow);
  auto* flow = new ui::EndFlowLayout(8, 8, buttons);
  // Note and history wait for a running operation, while editing depends on the read-only flag. A
  // read-only vault therefore still offers its notes and history.
  flow->addWidget(view_widgets::detailButton(
      ui::trq("Wissensnotiz"), "term-note", !flags.operationBusy,
      actions_.openEntityNote ? guarded([this, termId] { actions_.openEntityNote(termId); })
                              : std::function<void()>{},
      buttons));
  flow->addWidget(view_widgets::detailButton(
      ui::trq("Verlauf"), "term-history", !flags.operationBusy,
      actions_.showDocumentHistory ? guarded([this, termId] { actions_.showDocumentHistory(termId); })
                                   : std::function<void()>{},
      buttons));
  flow->addWidget(view_widgets::detailButton(
      ui::trq("Bearbeiten"), "term-edit", !flags.readOnly,
      actions_.editCollectionEntity ? guarded([this, termId] { editTerm(termId); }) : std::function<void()>{},
      buttons, ui::MButtonKind::primary));
  actionLine->addWidget(buttons, 1);
  column->addWidget(actionRow);

  auto* name = view_widgets::plainLabel(ui::text(termTextMember(termData, "name")), 26, 600, widget);
  name->setObjectName("term-detail-name");
  column->addWidget(name);
  const std::string description = termTextMember(termData, "description");
  if (!description.empty()) {
    auto* text = view_widgets::plainLabel(ui::text(description), 13, 400, widget);
    text->setObjectName("term-detail-description");
    column->addWidget(text);
  }

  column->addWidget(termSectionLabel(l10n::tr("Aliasse"), widget));
  for (const vardle::Json& alias : aliasesOf(termData)) {
    const std::string aliasId = termTextMember(alias, "id");
    auto* entry = new QWidget(widget);
    entry->setObjectName(QString::fromStdString("term-alias-row-" + aliasId));
    auto* line = new QHBoxLayout(entry);
    line->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    texts->addWidget(view_widgets::plainLabel(ui::text(termTextMember(alias, "text")), 14, 500, entry));
    // Only the stored value "exact" counts as exact; a missing or unknown policy is shown as
    // ignoring case.
    texts->addWidget(view_widgets::plainLabel(
        ui::trq(termTextMember(alias, "matchPolicy") == "exact" ? "Exakte Schreibweise"
                                                                : "Groß-/Kleinschreibung egal"),
        12, 400, entry, true));
    line->addLayout(texts, 1);
    const vardle::Json* expansion = memberOf(alias, "expansion");
    const vardle::Json* enabled = expansion ? memberOf(*expansion, "enabled") : nullptr;
    // Needs a real boolean true. A missing expansion, a missing member or a value such as "true"
    // in quotes counts as off, which changes only the tooltip; the button opens the same editor
    // either way.
    const bool expands = enabled && enabled->isBool() && enabled->asBool();
    auto* edit = ui::brandAction(
        ui::MIcon::outlined("text_fields"),
        ui::trq(expands ? "Alias und Expansion bearbeiten" : "Alias einstellen"),
        actions_.editAliasExpansion && !flags.readOnly
            ? guarded([this, termId, aliasId] { actions_.editAliasExpansion(termId, aliasId); })
            : std::function<void()>{},
        QString::fromStdString("term-expansion-" + aliasId), entry);
    line->addWidget(edit, 0, Qt::AlignVCenter);
    column->addWidget(entry);
  }

  column->addWidget(view_widgets::hairline(widget));
  column->addWidget(termSectionLabel(l10n::tr("ERKANNTE VORKOMMEN"), widget));
  column->addWidget(view_widgets::plainLabel(
      ui::trq(
          "Vorschläge aus dem lokalen Index. Erst „Verknüpfen“ bestätigt die Bedeutung im Originalabsatz."),
      12, 400, widget, true));
  column->addWidget(mentionArea(build, termId, widget));
  column->addStretch(1);
  return widget;
}

// Returns one widget for the caller to place: a message, a loading bar or the list of mentions.
// The checks run from the index to the list to its contents, and lastMentions_ carries the last
// good list from one rebuild to the next.
QWidget* TermView::mentionArea(const Build& build, const std::string& termId, QWidget* parent) {
  auto message = [&](const std::string& text) -> QWidget* {
    auto* label = view_widgets::plainLabel(ui::text(text), 13, 400, parent, true);
    label->setObjectName("term-mentions-message");
    return label;
  };
  if (!build.index) {
    lastMentions_.reset();
    // The busy text is held back while indexes are being swapped; then the index error is shown
    // or, if there is none, the text that the index is not available.
    if (build.flags.indexBusy && !build.swapping) return message(l10n::tr("Index wird aktualisiert…"));
    return message(build.flags.indexError ? l10n::tr(*build.flags.indexError)
                                          : l10n::tr("Suchindex nicht verfügbar."));
  }
  const IndexList<TermMentionHit>& list =
      container_.read(search::index_families::termMentionsProvider(termId));
  // Must come before the kept list is used, or the mentions of the previous term would appear
  // under the new one while its own list loads.
  if (lastMentionsTerm_ != termId) {
    lastMentions_.reset();
    lastMentionsTerm_ = termId;
  }
  // A list that is still loading or was read from another index is passed over and the kept one is
  // shown. A failed read shows its message but leaves the kept list in place for a later rebuild.
  if (!list.isLoading() && list.source() == build.index) {
    if (list.status() == IndexList<TermMentionHit>::Status::failed)
      return message(l10n::tr("Vorkommen konnten nicht gelesen werden."));
    lastMentions_ = list.items();
  }
  // While a newer list loads the last one stays.
  if (!lastMentions_) return view_widgets::loadingBar(parent, "term-loading");
  if (lastMentions_->empty()) return message(l10n::tr("Noch keine Vorkommen gefunden."));
  const std::weak_ptr<bool> alive = alive_;
  const bool readOnly = build.flags.readOnly;
  std::vector<Occurrence> items;
  items.reserve(lastMentions_->size());
  for (const TermMentionHit& mention : *lastMentions_) {
    const bool current = mentionIsCurrent(build.graph.get(), mention);
    // The key joins block, start offset and alias text, since one block can hold several mentions:
    // block b7, offset 12 and alias HTTP give "term-mention-b7-12-HTTP".
    Occurrence item{
        .key = "term-mention-" + mention.blockId + "-" + std::to_string(mention.startOffset) + "-" +
               mention.aliasText,
        .documentId = mention.documentId,
        .title = mention.title,
        .excerpt =
            occurrence_list::markedExcerpt(mention.sourceExcerpt, mention.startOffset, mention.endOffset),
        .labels = termMentionLabels(mention, current),
        .muted = mention.ignored,
    };
    // An outdated mention stays readable but cannot be opened, because its document has changed or
    // split since it was indexed. The last argument separates the two uses of openTermMention:
    // false here just opens, true on the link button asks for linking.
    if (current && actions_.openTermMention)
      item.onOpen = [this, alive, mention, termId] {
        if (!alive.expired()) actions_.openTermMention(mention, termId, false);
      };
    const bool actionable = current && !readOnly;
    // Made without a parent; the item carries the button to the OccurrenceList.
    auto* ignore =
        new ui::MIconButton(ui::MIcon::outlined(mention.ignored ? "visibility" : "visibility_off"),
                            ui::trq(mention.ignored ? "Ignorieren aufheben" : "Dieses Vorkommen ignorieren"));
    ignore->setObjectName("term-mention-ignore");
    ignore->setEnabled(actionable && static_cast<bool>(actions_.changeTermMentionIgnore));
    // The mention is copied into the handler, because the kept list may be replaced before the
    // click. The new state is the opposite of the one shown, so one button both ignores and
    // restores.
    QObject::connect(ignore, &QAbstractButton::clicked, ignore, [this, alive, mention, termId] {
      if (!alive.expired() && actions_.changeTermMentionIgnore)
        actions_.changeTermMentionIgnore(mention, termId, !mention.ignored);
    });
    item.actions.push_back(ignore);
    // An ignored mention offers no link button; it has to be restored first.
    if (!mention.ignored) {
      auto* link = new ui::MIconButton(ui::MIcon::outlined("link"), ui::trq("Als Begriff verknüpfen"));
      link->setObjectName("term-mention-link");
      link->setEnabled(actionable && actions_.linksTermMentions &&
                       static_cast<bool>(actions_.openTermMention));
      QObject::connect(link, &QAbstractButton::clicked, link, [this, alive, mention, termId] {
        if (!alive.expired() && actions_.openTermMention) actions_.openTermMention(mention, termId, true);
      });
      item.actions.push_back(link);
    }
    items.push_back(std::move(item));
  }
  auto* occurrences = new OccurrenceList(std::move(items), parent);
  occurrences->setObjectName("term-mentions");
  return occurrences;
}

// Builds the suggestions page in two independent parts. The upper part depends on the index and
// shows a message, a loading bar or the tiles. The lower part lists the dismissed keys from the
// settings, so they can be restored even while there is no index.
QWidget* TermView::suggestionsPane(const Build& build) {
  auto* page = new QWidget();
  page->setObjectName("term-suggestions");
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* widget = new QWidget(page);
  widget->setMaximumWidth(kDetailMaxWidth);
  outer->addWidget(widget, 1, Qt::AlignTop | Qt::AlignHCenter);
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(kDetailPadding, kDetailPadding, kDetailPadding, kDetailPadding);
  column->setSpacing(10);
  column->addWidget(view_widgets::plainLabel(ui::trq("Vorschläge für Begriffe"), 22, 600, widget));
  column->addWidget(view_widgets::plainLabel(
      ui::trq("Abkürzungen aus deinen Dokumenten, die noch kein Begriff sind: in Klammern "
              "ausgeschrieben oder in mindestens drei Dokumenten verwendet. Erst „Als "
              "Begriff anlegen“ und Sichern ändert etwas."),
      13, 400, widget, true));
  auto message = [&](const std::string& text) {
    auto* label = view_widgets::plainLabel(ui::text(text), 13, 400, widget, true);
    label->setObjectName("term-suggestions-message");
    column->addWidget(label);
  };
  if (!build.index) {
    // The same choice of text as in mentionArea, so both pages explain a missing index alike.
    if (build.flags.indexBusy && !build.swapping)
      message(l10n::tr("Index wird aktualisiert…"));
    else
      message(build.flags.indexError ? l10n::tr(*build.flags.indexError)
                                     : l10n::tr("Suchindex nicht verfügbar."));
  } else if (!build.suggestions) {
    column->addWidget(view_widgets::loadingBar(widget, "term-loading"));
  } else if (build.suggestions->empty()) {
    message(l10n::tr("Gerade gibt es keine neuen Vorschläge."));
  } else {
    for (const TermSuggestion& suggestion : *build.suggestions)
      column->addWidget(suggestionTile(build, suggestion, widget));
  }

  const term_suggestions::DismissedKeys& dismissed = build.flags.dismissedSuggestions;
  if (!dismissed.empty()) {
    const std::weak_ptr<bool> alive = alive_;
    column->addWidget(view_widgets::hairline(widget));
    auto* headRow = new QWidget(widget);
    auto* head = new QHBoxLayout(headRow);
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(termSectionLabel(l10n::tr("Nicht mehr vorgeschlagen ({0})", {dismissed.size()}), headRow),
                    1);
    head->addWidget(view_widgets::detailButton(
        ui::trq(showDismissed_ ? "Ausblenden" : "Anzeigen"), "term-suggestions-dismissed-toggle", true,
        [this, alive] {
          if (alive.expired()) return;
          // Kept in the view rather than in the page, because the page is thrown away on the next
          // rebuild and the list would close again.
          showDismissed_ = !showDismissed_;
          scheduleRebuild();
        },
        headRow));
    column->addWidget(headRow);
    if (showDismissed_) {
      for (const std::string& key : dismissed) {
        auto* entry = new QWidget(widget);
        entry->setObjectName(QString::fromStdString("term-suggestion-dismissed-" + key));
        auto* line = new QHBoxLayout(entry);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(view_widgets::plainLabel(ui::text(key), 13, 500, entry), 1);
        // The handler keeps its own copy of the key, although the loop variable is a reference
        // into this build's flags, which are gone by the time of a click. The false asks for the
        // key to be suggested again.
        line->addWidget(view_widgets::detailButton(
            ui::trq("Wieder vorschlagen"), QString::fromStdString("term-suggestion-restore-" + key),
            !build.flags.readOnly,
            actions_.changeTermSuggestionDismissed ? std::function<void()>([this, alive, key] {
              if (!alive.expired()) actions_.changeTermSuggestionDismissed(key, false);
            })
                                                   : std::function<void()>{},
            entry));
        column->addWidget(entry);
      }
    }
  }
  column->addStretch(1);
  return page;
}

QWidget* TermView::suggestionTile(const Build& build, const TermSuggestion& suggestion, QWidget* parent) {
  const std::weak_ptr<bool> alive = alive_;
  // A reference into the suggestion, used for the texts and object names. Handlers that capture it
  // by value store a copy of the string, so they do not depend on the suggestion after this call.
  const std::string& key = suggestion.candidateKey;
  auto* tile = new QWidget(parent);
  tile->setObjectName(QString::fromStdString("term-suggestion-" + key));
  auto* column = new QVBoxLayout(tile);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(6);
  column->addWidget(view_widgets::plainLabel(
      ui::text(suggestion.longForm ? key + " · " + *suggestion.longForm : key), 16, 600, tile));
  auto* reason = view_widgets::plainLabel(ui::text(termSuggestionReason(suggestion)), 12, 400, tile, true);
  reason->setObjectName("term-suggestion-reason");
  column->addWidget(reason);
  std::vector<Occurrence> samples;
  for (const TermSuggestionSample& sample : suggestion.samples) {
    Occurrence item{
        .key = "term-suggestion-sample-" + key + "-" + sample.blockId,
        .documentId = sample.documentId,
        .title = sample.title,
        .excerpt = occurrence_list::markedExcerpt(sample.sourceExcerpt, sample.startOffset, sample.endOffset),
    };
    // Samples stay visible during a running operation but cannot be opened. The handler is set
    // when the tile is built, so it takes a rebuild to bring it back.
    if (!build.flags.operationBusy && actions_.openTermSuggestionSample)
      item.onOpen = [this, alive, sample] {
        if (!alive.expired()) actions_.openTermSuggestionSample(sample);
      };
    samples.push_back(std::move(item));
  }
  if (!samples.empty()) column->addWidget(new OccurrenceList(std::move(samples), tile));
  auto* buttons = new QWidget(tile);
  auto* flow = new ui::EndFlowLayout(8, 8, buttons);
  // The label follows the term name: with one, the key is offered as an alias of that term,
  // otherwise as a new term. The click passes the whole suggestion on, and the receiver decides
  // from its own data.
  const QString adoptLabel = suggestion.termName
                                 ? ui::trq("Als Alias zu „{0}“ hinzufügen", {*suggestion.termName})
                                 : ui::trq("Als Begriff anlegen");
  flow->addWidget(view_widgets::detailButton(
      adoptLabel, QString::fromStdString("term-suggestion-adopt-" + key), !build.flags.readOnly,
      actions_.adoptTermSuggestion ? std::function<void()>([this, alive, suggestion] {
        if (!alive.expired()) adopt(suggestion);
      })
                                   : std::function<void()>{},
      buttons, ui::MButtonKind::primary));
  flow->addWidget(view_widgets::detailButton(
      ui::trq("Nicht mehr vorschlagen"), QString::fromStdString("term-suggestion-dismiss-" + key),
      !build.flags.readOnly,
      actions_.changeTermSuggestionDismissed ? std::function<void()>([this, alive, key] {
        if (!alive.expired()) actions_.changeTermSuggestionDismissed(key, true);
      })
                                             : std::function<void()>{},
      buttons));
  column->addWidget(buttons);
  return tile;
}

void TermView::editTerm(std::optional<std::string> termId) {
  // Tested again although the buttons check it as well, since calling an empty std::function
  // throws. No term id means that a new term is to be created.
  if (!actions_.editCollectionEntity) return;
  afterSaved(actions_.editCollectionEntity("term", std::move(termId), std::nullopt, {}));
}

void TermView::adopt(const TermSuggestion& suggestion) {
  if (!actions_.adoptTermSuggestion) return;
  afterSaved(actions_.adoptTermSuggestion(suggestion));
}

// A saved term is shown in the terms section; a result after the view is gone is dropped.
void TermView::afterSaved(const device::AsyncResult<std::optional<std::string>>& saved) {
  saved.whenReady([this, saved, alive = std::weak_ptr<bool>(alive_)] {
    // The order matters: the view must still exist before its members are used, and a failure is
    // ruled out before the result is read. A result without an id leaves the page as it is. The
    // lambda holds its own copy of the result, so it can still be read when the save ends later.
    if (alive.expired() || saved.failure() || !saved.get()) return;
    showSuggestions_ = false;
    const std::string id = *saved.get();
    // Sets the section together with the term, unlike showTerm, because the user may have moved to
    // another section while the save was running.
    container_.notifier(state::navigation_state::navigationProvider)
        .update([&](const state::NavigationState& now) {
          return now.copyWith({.section = state::section::kTerms, .termId = id});
        });
    // Asked for explicitly, so the page also leaves the suggestions when the navigation state
    // already named this term.
    scheduleRebuild();
  });
}

}  // namespace qavro::people
