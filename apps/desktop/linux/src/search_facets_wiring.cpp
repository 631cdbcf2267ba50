/*
 * Connects the search section's facet bar, the app's commands and the saved search views to the
 * window's search model and the vault. A single shared State carries the work: the bundles built
 * by its operations() and support() hold it weakly and do nothing once it is gone. A filter change
 * goes through the home screen's setState into the search model and then runs the field's text
 * again. Saving or deleting a view asks the user, lets open documents be saved, commits a state,
 * reloads and presents the bar anew. A home screen must be attached first; without one the filter
 * changes, dialogs and writes return early.
 */
#include "desktop_host/search_facets_wiring.h"

#include <QDate>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop_documents/commit_helpers.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/custom_types.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/maintenance_wiring.h"
#include "desktop_host/search_wiring.h"
#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_search/global_query.h"
#include "desktop_search/global_search_pipeline.h"
#include "desktop_search/saved_views.h"
#include "desktop_search_views/global_facet_bar.h"
#include "desktop_search_views/global_search_view.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/shell_dialogs.h"
#include "desktop_ui/texts.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_worker/clock.h"

namespace qavro::host {

namespace views = search::saved_views;
using search::SearchFacet;
using search_views::FacetEntry;
using vardle::Json;

namespace {

// The text of the search syntax help, one text for the translation.
constexpr char kSyntaxHelp[] =
    "Freie Wörter suchen im Text. Bedingungen schreibst du als Schlüssel:Wert; mehrere Bedingungen gelten "
    "gemeinsam (UND), Werte mit Komma sind Alternativen (ODER). Leerzeichen im Wert in Anführungszeichen "
    "setzen.\n\n"
    "typ:meeting,notiz · tag:review · projekt:\"Systemumstellung\" · thema:Capture\n\n"
    "person:Anna · teilnehmer:Anna · zuständig:Anna · erwähnt:Anna\n\n"
    "geändert:2026-01-01..2026-03-31 · erstellt:<2026-02-01 · termin:>2026-06-30\n\n"
    "status:offen,blockiert · fällig:<2026-12-01 · archiv:ja\n\n"
    "Datumsangaben sind ganze Tage (UTC). Aufgabenstatus und Fälligkeit gelten für dieselbe Aufgabe. Es wird "
    "kein SQL ausgeführt; Fehler werden unter dem Suchfeld erklärt.";

// The calendar types convert to unsigned only explicitly, hence the double casts. For example,
// 2026-03-31 becomes QDate(2026, 3, 31), with the month counted from 1 on both sides.
QDate facetQDate(const std::chrono::year_month_day& day) {
  return QDate(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
               static_cast<int>(static_cast<unsigned>(day.day())));
}

// The inverse of facetQDate, used on the two ends of a picked range: QDate(2026, 1, 1) becomes
// 2026-01-01 with no time or zone attached.
std::chrono::year_month_day facetDay(const QDate& date) {
  return std::chrono::year_month_day(std::chrono::year(date.year()),
                                     std::chrono::month(static_cast<unsigned>(date.month())),
                                     std::chrono::day(static_cast<unsigned>(date.day())));
}

}  // namespace

// The container is held by reference and must outlive this object. The search is owned jointly and
// used without null checks, so it has to be set at construction. Documents and lifecycle are weak
// and locked at the time of use, and the three widget pointers turn null by themselves when Qt
// destroys the widget, which is why they are tested before use.
struct SearchFacetsWiring::State {
  state::Container& container;
  std::shared_ptr<WindowSearch> search;
  std::weak_ptr<DocumentWiring> documents;
  std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle;
  QPointer<home::HomeScreen> home;
  QPointer<search_views::GlobalSearchView> view;
  QPointer<search_views::GlobalFacetBar> bar;

  // Null while no home screen is attached or it has no contents. The shared pointer keeps the
  // graph alive for the caller even if the home screen moves on to other contents.
  std::shared_ptr<const vardle::VaultGraph> graph() const {
    const auto contents = home ? home->contents() : nullptr;
    return contents ? contents->graph : nullptr;
  }

  // The state of the object's single head, or none.
  std::optional<std::pair<std::string, Json>> singleHead(const std::string& id) const {
    const auto loaded = graph();
    if (!loaded) return std::nullopt;
    const auto heads = loaded->heads(id);
    // No heads means the object is unknown, and two or more mean concurrent versions that nobody
    // has merged. Both give none, so callers never pick one of several versions by chance. The
    // returned pair is the revision hash, needed as the parent of a later commit, and the state.
    if (heads.size() != 1) return std::nullopt;
    return std::pair{heads.front()->revisionHash(), heads.front()->state()};
  }

  // An empty string stands for all the ways a name can be unavailable: no single head, a state or
  // data that is not an object, or a name that is not a string. Callers decide whether that hides
  // the entry or shows it unnamed.
  std::string nameOf(const std::string& id) const {
    const auto head = singleHead(id);
    if (!head || !head->second.isObject()) return {};
    // These references point into `head`, which therefore has to stay a local variable until the
    // name has been copied out.
    const Json& data = head->second["data"];
    if (!data.isObject()) return {};
    const Json& name = data["name"];
    return name.isString() ? name.asString() : std::string();
  }

  // Keeps the order of `ids`. Without skipUnnamed an id with no readable name still gets an entry
  // with an empty name, so an object with two heads stays selectable; with it, the entry is
  // dropped.
  std::vector<FacetEntry> named(const std::vector<std::string>& ids, bool skipUnnamed) const {
    std::vector<FacetEntry> entries;
    for (const std::string& id : ids) {
      std::string name = nameOf(id);
      if (name.empty() && skipUnnamed) continue;
      entries.push_back({id, std::move(name)});
    }
    return entries;
  }

  // Computes the choices afresh on each call from the home screen, the graph or the container, so
  // nothing here has to be invalidated after a reload.
  std::vector<FacetEntry> facetEntries(SearchFacet facet) const {
    if (!home) return {};
    // There is no default branch, so a compiler that checks enum switches can point out a facet
    // added later. taskStatus leaves the switch and takes the fixed entries below it.
    switch (facet) {
      case SearchFacet::project:
        return named(home->projects(), false);
      case SearchFacet::topic:
        return named(home->topics(), false);
      case SearchFacet::type: {
        const auto loaded = graph();
        // Without an open graph the custom list is empty, and the ids and labels below are worked
        // out with no custom types.
        const ui::CustomDocumentTypes custom =
            loaded ? vaultDocumentTypes(*loaded) : ui::CustomDocumentTypes{};
        std::vector<std::string> customIds;
        for (const auto& type : custom)
          customIds.push_back(type.id);
        std::vector<FacetEntry> entries;
        for (const std::string& id : search::global_query::documentTypeIds(customIds))
          entries.push_back({id, ui::documentTypeLabel(id, custom).toStdString()});
        return entries;
      }
      case SearchFacet::tag: {
        std::vector<FacetEntry> entries;
        // The provider can yield null, in which case the facet has no entries. A tag is its own id
        // and its own label.
        if (const auto tags = container.read(state::read_models::knownTagsProvider))
          for (const std::string& tag : *tags)
            entries.push_back({tag, tag});
        return entries;
      }
      case SearchFacet::person:
        return named(home->people(), true);
      case SearchFacet::taskStatus:
        break;
    }
    return search_views::taskStatusEntries();
  }

  // Describes whether the vault can be written at all and ignores a busy home screen.
  // refusesWrites() adds the busy check and is the guard to use before an actual write.
  bool writable() const { return home && home->writer() && !home->vaultReadOnly(); }

  // Gathers what the bar shows from the current model and home screen. Without a home screen only
  // the filters are filled in, and the other fields keep their defaults.
  search_views::GlobalFacetBarInputs inputs() const {
    search_views::GlobalFacetBarInputs in;
    in.filters = search->model().filters();
    if (!home) return in;
    in.projects = home->projects().size();
    in.topics = home->topics().size();
    in.hasPeople = !home->people().empty();
    const auto tags = container.read(state::read_models::knownTagsProvider);
    in.hasTags = tags && !tags->empty();
    in.savedViews = home->savedViews().size();
    in.writable = writable();
    // Saving needs something to save: a field holding only blanks with no facet set gives canSave
    // false, while either "tag:review" in the field or one chosen facet is enough. A pending
    // syntax error or a busy home screen blocks it in both cases.
    const bool text = !vardle::text::trimmed(search->fieldText()).empty();
    in.canSave = writable() && !home->busy() && !search->model().results().syntaxError() &&
                 (text || in.filters.hasFacets());
    // The label is set only when a range is active. Both of its days are shown in the localized
    // date format, joined by a dash.
    if (const auto& range = in.filters.modifiedRange())
      in.modifiedLabel = i18n::formatDate(range->start) + " – " + i18n::formatDate(range->end);
    return in;
  }

  void present() {
    if (bar) bar->present(inputs());
  }

  // The field's text searched again.
  void rerun() {
    // The pipeline can be absent, and then the text is simply not searched.
    if (search::GlobalSearchPipeline* pipeline = search->pipeline()) pipeline->query(search->fieldText());
  }

  // Leaves the user in the current section. The model changes inside setState, and the search
  // follows it so that the query sees the new filters.
  void changeFilters(
      const std::function<search::GlobalSearchFilters(const search::GlobalSearchFilters&)>& change) {
    if (!home) return;
    home->setState([&] { search->model().updateFilters(change); });
    rerun();
  }

  // The change applied, the search section shown and its text run again
  // (opening the section runs a text that is not blank).
  void changeSearch(
      const std::function<search::GlobalSearchFilters(const search::GlobalSearchFilters&)>& change) {
    if (!home) return;
    home->setState([&] { search->model().updateFilters(change); });
    // Read before the section opens, because it decides who runs the search. With "review" in the
    // field, opening the section already searches, and a second run is needed only if the search
    // section did not become the current one. With a blank field opening runs nothing, so rerun()
    // must, or the new filters would have no effect on the results.
    const bool blank = vardle::text::trimmed(search->fieldText()).empty();
    search->openGlobalSearch();
    if (blank || !home || home->section() != state::section::kSearch) rerun();
  }

  // The one switch between the two paths: the bar passes false and stays where it is, a command
  // passes true and brings up the search section.
  void applyFilters(
      const std::function<search::GlobalSearchFilters(const search::GlobalSearchFilters&)>& change,
      bool showSection) {
    if (showSection) return changeSearch(change);
    changeFilters(change);
  }

  // Translates the message before showing it, so callers pass the source text. With no home screen
  // there is nowhere to show it, and it is dropped.
  void error(const std::string& message) {
    if (home) home->error(l10n::tr(message));
  }

  std::string nowText() const { return vardle::iso8601::writeUtc(vardle::worker::systemClock()->wallNow()); }

  // After a landed commit only the reload or the packing request can fail:
  // `landedText` says the change is stored, so nobody makes it twice.
  void afterCommit(const std::shared_ptr<State>& self, const char* landedText) {
    const auto documents = this->documents.lock();
    if (!documents) return error(landedText);
    std::weak_ptr<State> weak = self;
    // The callback holds State weakly and copies only the pointer `landedText`, not its
    // characters, so the text must stay valid until the reload has answered.
    documents->structureWriteHooks().reload(
        [weak, landedText](vardle::worker::Outcome<documents::Nothing> done) {
          const auto live = weak.lock();
          if (!live) return;
          if (!done.ok()) return live->error(landedText);
          try {
            // Packing is requested only after a successful reload. An exception here must not look
            // like a failed save, since the commit is already stored, so it ends in the same
            // `landedText` message.
            schedulePackHook(live->lifecycle)();
          } catch (const std::exception&) {
            return live->error(landedText);
          }
          // Comes last because the bar's inputs, such as the number of saved views, are read from
          // what the reload has brought in.
          live->present();
        });
  }

  // The shared last step of saving and deleting a view. `heads` names the revisions that the new
  // state replaces and is empty for a new object. `failureText` means nothing was stored;
  // `landedText` is for trouble after the commit. Both are kept as bare pointers across the
  // asynchronous wait, so pass constants, not temporary strings.
  void commit(const std::shared_ptr<State>& self, Json state, std::vector<std::string> heads,
              const char* operation, const char* failureText, const char* landedText) {
    const auto documents = this->documents.lock();
    const auto writer = home ? home->writer() : nullptr;
    if (!documents || !writer) return error(failureText);
    auto result =
        documents->commitHelpers()->commitState(*writer, std::move(state), std::move(heads), operation);
    std::weak_ptr<State> weak = self;
    // The callback keeps its own copy of `result`, as it has to ask for the failure after this
    // method has returned.
    result.whenReady([weak, result, failureText, landedText] {
      const auto live = weak.lock();
      if (!live) return;
      if (result.failure()) return live->error(failureText);
      live->afterCommit(live, landedText);
    });
  }

  // The guard for writes, asked again after each dialog and each wait, because the home screen,
  // the writer or the busy state can change in the meantime.
  bool refusesWrites() const { return !home || !home->writer() || home->busy() || home->vaultReadOnly(); }

  // First step of saving: checks, then asks for a name, then hands over to storeView(). The
  // trimmed text is fixed here, before the dialog opens.
  void saveView(const std::shared_ptr<State>& self) {
    if (refusesWrites()) return;
    const std::string text(vardle::text::trimmed(search->fieldText()));
    // Blank text is accepted as long as a facet is set. The length is counted in UTF-16 units, so
    // a character outside the basic plane, such as most emoji, counts as two.
    if ((text.empty() && !search->model().hasFacets()) || vardle::utf16::length(text) > views::kMaxTextLength)
      return;
    std::weak_ptr<State> weak = self;
    ui::showNameDialog(home,
                       {.title = ui::trq("Suchansicht speichern"),
                        .text = {},
                        .confirmLabel = ui::trq("Speichern"),
                        .fieldKey = QStringLiteral("saved-view-name"),
                        .hint = ui::trq("Name der Ansicht"),
                        .maxLength = static_cast<int>(views::kMaxNameLength),
                        .needsText = true},
                       [weak, text](std::optional<QString> typed) {
                         // The dialog can outlive State, and it answers with none when no name was
                         // given. A name that acceptedName() turns down also ends here, without a
                         // message.
                         const auto live = weak.lock();
                         if (!live || !typed) return;
                         const auto name = views::acceptedName(typed->toStdString());
                         if (!name) return;
                         live->storeView(live, *name, text);
                       });
  }

  // Runs the save hook before building the view. The query tree needs names and the entity
  // structure, so it is built in `proceed`, after the open documents have been saved, and not in
  // advance.
  void storeView(const std::shared_ptr<State>& self, const std::string& name, const std::string& text) {
    if (refusesWrites()) return;
    const auto documents = this->documents.lock();
    if (!documents) return;
    std::weak_ptr<State> weak = self;
    auto saved = documents->structureWriteHooks().save;
    auto proceed = [weak, name, text] {
      const auto live = weak.lock();
      if (!live || live->refusesWrites()) return;
      std::optional<views::SavedSearchView> view;
      try {
        // A null structure is replaced by an empty one, so the tree can still be built before any
        // structure has been read.
        const auto& shared = live->container.read(state::read_models::entityStructureProvider);
        const auto structure = shared ? *shared : state::read_models::EntityStructure{};
        const auto tree = search::global_query::globalQueryTree(
            text, live->search->model().filters(),
            [live](search::global_query::SearchNameKind kind, std::string_view typed) {
              return live->search->resolveName(kind, typed);
            },
            structure);
        view = views::newSavedView(name, tree);
        // The result is dropped on purpose: compiling only serves as a test. A FormatError raised
        // here leads to kNotStorable before anything is committed, so a view that cannot be
        // compiled never reaches the vault.
        vardle::search_query::compileQuery(tree);
      } catch (const search::global_query::SearchSyntaxError& failure) {
        // Goes straight to the home screen, without the l10n::tr lookup that error() would add to
        // the finished text. The home screen is known to exist because refusesWrites() has just
        // returned false.
        return live->home->error(search::global_query::syntaxErrorText(failure));
      } catch (const vardle::FormatError&) {
        return live->error(views::kNotStorable);
      }
      // A fresh id together with an empty list of heads makes this the first revision of a new
      // object. Saving under a name already in use therefore adds a second view and does not
      // replace the first.
      live->commit(live, views::savedViewObject(vardle::ids::newVaultId(), *view, live->nowText()), {},
                   views::kCreateOperation, views::kPublishFailed, views::kSavedNotShown);
    };
    // Without a save hook the work goes on at once. With one, a failed save or an answer of false
    // stops it, and no view is stored.
    if (!saved) return proceed();
    auto result = saved();
    result.whenReady([result, proceed] {
      if (!result.failure() && result.get()) proceed();
    });
  }

  // Whatever can be refused is checked before setState: a single live head, readable data, and
  // filters that can be restored with the current projects and topics. A view that fails one of
  // these leaves the present search as it was.
  void applySavedView(const std::string& id) {
    if (!home) return;
    const auto head = singleHead(id);
    if (!head || !views::isLiveSavedView(head->second)) return error(views::kConflictOrMissing);
    try {
      const views::SavedSearchView view = views::readSavedView(head->second["data"]);
      const auto filters = views::restoredFilters(view.query(), home->projects(), home->topics());
      if (!filters) return error(views::kUnknownCollection);
      const std::string text = view.text();
      home->setState([&] {
        // An error from the previous text would otherwise stay beside the restored one, so it is
        // cleared in the same state change as the filters and the text.
        search->model().setSyntaxError(std::nullopt);
        search->model().updateFilters([&](const search::GlobalSearchFilters&) { return *filters; });
        search->setFieldText(text);
        // The text lives both in the window search and in the visible field, so both are set. The
        // view may not exist yet, for instance when the view is opened from outside the search
        // section.
        if (this->view) this->view->setQueryText(QString::fromStdString(text));
      });
      search->openGlobalSearch();
      // Opening the section runs a text that is not blank. A view made of facets alone has a blank
      // text and must be run here.
      if (vardle::text::trimmed(text).empty()) rerun();
    } catch (const vardle::FormatError&) {
      error(views::kUnsupported);
    }
  }

  // Asks first, then saves open documents, then commits a deleted state on top of the current one.
  // The object and its earlier revisions are not removed by this, which is what the dialog tells
  // the user.
  void deleteSavedView(const std::shared_ptr<State>& self, const std::string& id) {
    if (refusesWrites()) return;
    std::weak_ptr<State> weak = self;
    ui::showMDialog(
        home,
        [](ui::DialogRoute& route) {
          auto* text = new QLabel(
              ui::trq("Die Ansicht verschwindet aus dem Menü. Ihre Versionshistorie bleibt erhalten."));
          text->setWordWrap(true);
          text->setTextFormat(Qt::PlainText);
          auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
          QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.requestClose(); });
          auto* confirm = new ui::MButton(ui::MButtonKind::primary, ui::trq("Löschen"));
          confirm->setObjectName("saved-view-delete-confirm");
          // Only this button closes the route with true, and the answer handler goes on only for
          // an answer that converts to true.
          QObject::connect(confirm, &QAbstractButton::clicked, confirm,
                           [&route] { route.requestClose(true); });
          return new ui::MDialog(
              {.title = ui::trq("Suchansicht löschen?"), .content = text, .actions = {cancel, confirm}},
              route);
        },
        {},
        [weak, id](const QVariant& answer) {
          const auto live = weak.lock();
          if (!live || !answer.toBool() || live->refusesWrites()) return;
          const auto documents = live->documents.lock();
          // If the document wiring is gone there is no hook, and `proceed` runs directly; commit()
          // then finds no wiring either and reports kDeleteFailed, so the user still gets an
          // answer.
          auto saved = documents ? documents->structureWriteHooks().save : nullptr;
          auto proceed = [weak, id] {
            const auto again = weak.lock();
            if (!again) return;
            // The head is read only now, since the dialog and the save took time. Committing
            // against a revision read earlier could miss a change made meanwhile. If the view has
            // vanished, been deleted or gained a second head, this reports it and writes nothing.
            const auto head = again->singleHead(id);
            if (again->refusesWrites() || !head || !views::isLiveSavedView(head->second))
              return again->error(views::kConflictOrMissing);
            again->commit(again, views::deletedViewState(head->second, again->nowText()), {head->first},
                          views::kDeleteOperation, views::kDeleteFailed, views::kDeletedNotShown);
          };
          if (!saved) return proceed();
          auto result = saved();
          result.whenReady([result, proceed] {
            if (!result.failure() && result.get()) proceed();
          });
        });
  }

  void showSyntaxHelp() {
    if (!home) return;
    ui::showMDialog(home, [](ui::DialogRoute& route) {
      auto* text = new QLabel(ui::trq(kSyntaxHelp));
      text->setObjectName("search-syntax-text");
      text->setWordWrap(true);
      // The help text contains "<" and ">", as in erstellt:<2026-02-01, and plain text keeps the
      // label from taking such parts for markup.
      text->setTextFormat(Qt::PlainText);
      text->setTextInteractionFlags(Qt::TextSelectableByMouse);
      auto* close = new ui::MButton(ui::MButtonKind::primary, ui::trq("Schließen"));
      close->setObjectName("search-syntax-close");
      QObject::connect(close, &QAbstractButton::clicked, close, [&route] { route.requestClose(); });
      return new ui::MDialog(
          {.title = ui::trq("Suchsyntax"), .content = text, .actions = {close}, .scrollable = true}, route);
    });
  }

  // Asks for a modified range over `place` (the bar's, or the window's for
  // a command, which then shows the search section).
  void pickModifiedRange(const std::shared_ptr<State>& self, QWidget* place, const char* title,
                         bool showSection) {
    if (!place) return;
    // The picker opens on the active range, or on none if no range is set.
    std::optional<std::pair<QDate, QDate>> current;
    if (const auto& range = search->model().filters().modifiedRange())
      current = std::pair{facetQDate(range->start), facetQDate(range->end)};
    std::weak_ptr<State> weak = self;
    // `place` can be destroyed while the picker is open; the guarded pointer then turns null and
    // the choice is ignored.
    QPointer<QWidget> asked(place);
    ui::pickDesktopDateRange(
        place, current, ui::trq(title),
        [weak, asked, showSection](std::optional<ui::DateRangeChoice> choice) {
          const auto live = weak.lock();
          if (!live || !choice || !asked || !live->home) return;
          std::optional<search::DayRange> range;
          // The range stays empty when the user chose to clear it, and copyWith() receives that
          // empty value as the new one. Closing the picker without a choice is a different case
          // and has already returned above.
          if (!choice->clear && choice->range)
            range = search::DayRange{facetDay(choice->range->first), facetDay(choice->range->second)};
          live->applyFilters(
              [&](const search::GlobalSearchFilters& filters) {
                return filters.copyWith({.modifiedRange = range});
              },
              showSection);
        });
  }

  // The bar's changes, or a command's, which also show the search section.
  search_views::GlobalFacetBarSupport operations(const std::shared_ptr<State>& self, bool showSection) {
    // Starts from support(), which fills in the entries, the dialogs and the saved views, and adds
    // the four operations whose behaviour depends on showSection.
    search_views::GlobalFacetBarSupport bundle = support(self);
    std::weak_ptr<State> weak = self;
    bundle.toggleFacet = [weak, showSection](SearchFacet facet, const std::string& value) {
      const auto live = weak.lock();
      if (!live) return;
      live->applyFilters(
          [&](const search::GlobalSearchFilters& filters) { return filters.toggle(facet, value); },
          showSection);
      // Choosing a facet moves the focus away from the search field; this gives it back so that
      // typing can go on.
      if (live->view) live->view->focusField();
    };
    bundle.changeFilters = [weak, showSection](const search::GlobalSearchFilters::Change& change) {
      if (const auto live = weak.lock())
        live->applyFilters(
            [&](const search::GlobalSearchFilters& filters) { return filters.copyWith(change); },
            showSection);
    };
    bundle.resetFacets = [weak, showSection] {
      const auto live = weak.lock();
      if (!live) return;
      live->search->model().setSyntaxError(std::nullopt);
      live->applyFilters(
          [](const search::GlobalSearchFilters& filters) {
            // Projects and topics are emptied together with the other facets in a single change,
            // so the search runs once and not once per kind.
            return filters.withoutFacets().copyWith(
                {.projects = search::OrderedIds{}, .topics = search::OrderedIds{}});
          },
          showSection);
    };
    bundle.pickModifiedRange = [weak, showSection] {
      const auto live = weak.lock();
      if (!live) return;
      // A command has no bar to anchor the picker to and uses the whole window. The bar's own call
      // does nothing if the bar no longer exists.
      if (showSection) return live->pickModifiedRange(live, live->home, "Geändert", true);
      live->pickModifiedRange(live, live->bar, "Geändert im Zeitraum", false);
    };
    return bundle;
  }

  search_views::GlobalFacetBarSupport support(const std::shared_ptr<State>& self) {
    std::weak_ptr<State> weak = self;
    // Wraps an action so that it locks State on each call, gets it as its first argument and is
    // skipped when State is gone. The wrapper returns nothing, so the two callbacks below that
    // must return entries do their own locking.
    auto with = [weak](auto act) {
      return [weak, act](auto&&... args) {
        if (const auto live = weak.lock()) act(live, args...);
      };
    };
    // The changes of the filters come from `operations`.
    search_views::GlobalFacetBarSupport bundle;
    bundle.showSyntaxHelp = with([](const std::shared_ptr<State>& live) { live->showSyntaxHelp(); });
    bundle.saveView = with([](const std::shared_ptr<State>& live) { live->saveView(live); });
    bundle.applySavedView =
        with([](const std::shared_ptr<State>& live, const std::string& id) { live->applySavedView(id); });
    bundle.deleteSavedView = with(
        [](const std::shared_ptr<State>& live, const std::string& id) { live->deleteSavedView(live, id); });
    bundle.facetEntries = [weak](SearchFacet facet) {
      const auto live = weak.lock();
      return live ? live->facetEntries(facet) : std::vector<FacetEntry>{};
    };
    bundle.savedViews = [weak] {
      const auto live = weak.lock();
      // Unnamed views are kept, so one with conflicting heads still appears in the list with an
      // empty name.
      return live && live->home ? live->named(live->home->savedViews(), false) : std::vector<FacetEntry>{};
    };
    return bundle;
  }
};

// The wiring owns State, and the stored callbacks refer to it weakly, so destroying the wiring
// turns them off. The widget pointers start empty and are filled by attach() or attachHome().
// Designated initializers must follow the order in which the fields are declared.
SearchFacetsWiring::SearchFacetsWiring(state::Container& container, std::shared_ptr<WindowSearch> search,
                                       std::shared_ptr<DocumentWiring> documents,
                                       std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle)
    : state_(std::make_shared<State>(State{.container = container,
                                           .search = std::move(search),
                                           .documents = documents,
                                           .lifecycle = std::move(lifecycle),
                                           .home = {},
                                           .view = {},
                                           .bar = {}})) {}

SearchFacetsWiring::~SearchFacetsWiring() = default;

void SearchFacetsWiring::attach(GlobalSearchSection& section) {
  std::weak_ptr<State> weak = state_;
  section.setFacetBar(
      [weak](home::HomeScreen& home, search_views::GlobalSearchView& view) -> QWidget* {
        const auto live = weak.lock();
        // The section expects a widget, so it gets an empty one when the wiring has already been
        // destroyed.
        if (!live) return new QWidget(&view);
        live->home = &home;
        live->view = &view;
        auto* bar = new search_views::GlobalFacetBar(live->operations(live, false), &view);
        // Must be set before present(), which does nothing without a bar; the new bar would
        // otherwise stay without its inputs. The bar belongs to the view, its Qt parent.
        live->bar = bar;
        live->present();
        return bar;
      },
      [weak] {
        if (const auto live = weak.lock()) live->present();
      });
}

// Sets only the home screen, so commands and saved views work before the search section has been
// built. The view and the bar stay unset until then.
void SearchFacetsWiring::attachHome(home::HomeScreen& home) { state_->home = &home; }

void SearchFacetsWiring::applySavedView(const std::string& id) { state_->applySavedView(id); }

// The same bundle as the bar's, except that each filter change also brings up the search section.
search_views::GlobalFacetBarSupport SearchFacetsWiring::commandOperations() {
  return state_->operations(state_, true);
}

// The returned function reads the state anew on each call. None means there is no usable home
// screen, which differs from facts that are all false.
std::function<std::optional<home::SearchFacts>()> SearchFacetsWiring::factsSource() const {
  return [weak = std::weak_ptr<State>(state_)]() -> std::optional<home::SearchFacts> {
    const auto live = weak.lock();
    if (!live || !live->home || live->home->disposed()) return std::nullopt;
    const search::GlobalSearchFilters& filters = live->search->model().filters();
    const search_views::GlobalFacetBarInputs inputs = live->inputs();
    // `savable` and `savedViews` come from the same inputs as the bar, so commands and bar agree
    // on what is possible; a count of 3 saved views becomes true here.
    return home::SearchFacts{.literalOnly = filters.literalOnly(),
                             .includeArchived = filters.includeArchived(),
                             .matchAll = filters.mode() == search::SearchGroupMode::all,
                             .hasFacets = filters.hasFacets(),
                             .savable = inputs.canSave,
                             .savedViews = inputs.savedViews > 0,
                             .shown = live->home->section() == state::section::kSearch};
  };
}

void SearchFacetsWiring::offerSavedViews(WindowSearch& search) {
  std::weak_ptr<State> weak = state_;
  // State shares ownership of a WindowSearch, so a strong pointer stored in that same object would
  // keep both alive for good. An unreadable name is reported as none and not as an empty string.
  search.setSavedViews({.name = [weak](const std::string& id) -> std::optional<std::string> {
                          const auto live = weak.lock();
                          if (!live) return std::nullopt;
                          std::string name = live->nameOf(id);
                          return name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
                        },
                        .open =
                            [weak](const std::string& id) {
                              if (const auto live = weak.lock()) live->applySavedView(id);
                            }});
}

}  // namespace qavro::host
