/*
 * Registers the search commands of a home screen and supplies the pickers behind them. A command
 * passes the guard added at registration, then either calls a facet bar operation at once or opens
 * a picker first and hands its choice to one. Filtering by a value takes two pickers in a row, the
 * dimension and then one of its values. The filters are not cached here but read from the screen's
 * mirror when a step needs them. Because choices arrive in callbacks, the screen is held through a
 * QPointer and the operations are carried along by copy.
 */
#include "desktop_host/search_commands_wiring.h"

#include <QPointer>
#include <optional>

#include "desktop_home/pick_one.h"
#include "desktop_host/search_facets_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/vault_session.h"
#include "desktop_workflow/document_hierarchy.h"

namespace qavro::host {
namespace {

using search::GlobalSearchFilters;
using search::SearchFacet;
using search_views::FacetEntry;
using search_views::GlobalFacetBarSupport;

// The label is a text for l10n::tr, translated only when the options are built; the value is an
// untranslated id that searchFacetOf turns back into a facet.
struct SearchDimension {
  const char* label;
  const char* value;
};

// Split in two so that the optional relation entry can stand directly after the person; the order
// here is the order in the picker.
constexpr SearchDimension kSearchDimensionsBeforeRelation[] = {
    {"Typ", "type"}, {"Tag", "tag"}, {"Person", "person"}};
constexpr SearchDimension kSearchDimensionsAfterRelation[] = {
    {"Aufgabenstatus", "taskStatus"}, {"Projekt", "project"}, {"Thema", "topic"}};

QString searchPickText(const std::string& text) { return QString::fromStdString(text); }

// The picker item takes the detail before the label, while the options in this code are written
// label first, so the fields are named one by one here.
std::vector<home::PickItem<std::string>> searchPickItems(const std::vector<SearchPickOption>& options) {
  std::vector<home::PickItem<std::string>> items;
  items.reserve(options.size());
  for (const SearchPickOption& option : options)
    items.push_back({searchPickText(option.detail), searchPickText(option.label), option.value});
  return items;
}

// The pointer is tested before anything is called on it. The has_value test matters as well: two
// empty optionals compare equal, so without it a screen with no vault would pass for a `vault`
// that is empty too.
bool searchStillShown(const QPointer<home::HomeScreen>& screen, const std::optional<std::string>& vault) {
  return screen && screen->mounted() && !screen->disposed() && screen->root().has_value() &&
         screen->root() == vault;
}

// One picker over `options`; the chosen value goes to `apply` while the
// window still shows the vault it was opened for.
void pickSearchValue(home::HomeScreen& screen, const std::string& title,
                     const std::vector<SearchPickOption>& options,
                     std::function<void(home::HomeScreen&, const std::string&)> apply) {
  const QPointer<home::HomeScreen> alive(&screen);
  const std::optional<std::string> vault = screen.root();
  if (!searchStillShown(alive, vault)) return;
  const auto picked = home::pickInVault<std::string>(screen, searchPickText(title), searchPickItems(options));
  picked.whenReady([alive, picked, apply = std::move(apply)] {
    // A failed picker and one that ended without a choice both stop here. An empty string is still
    // a choice and reaches `apply`; the relation picker depends on that.
    if (!alive || picked.failure() || !picked.get()) return;
    apply(*alive, *picked.get());
  });
}

// The filters as they are at the moment of the call; a callback calls this again instead of
// carrying an earlier result along.
GlobalSearchFilters searchFiltersOf(home::HomeScreen& screen) {
  return screen.mirror().read(search::global_search_state::globalSearchFiltersProvider);
}

// The entries of a facet as the second picker lists them: projects and
// topics by the names the task filter shows.
std::vector<FacetEntry> searchFacetEntries(home::HomeScreen& screen, const GlobalFacetBarSupport& operations,
                                           SearchFacet facet) {
  if (facet != SearchFacet::project && facet != SearchFacet::topic) return operations.facetEntries(facet);
  // `graph` is a raw pointer into the contents, so this shared pointer has to live until the loop
  // is done. Without contents the ids are still listed, with a null graph passed for the naming.
  const std::shared_ptr<const state::VaultContents> contents = screen.contents();
  const vardle::VaultGraph* graph = contents ? contents->graph.get() : nullptr;
  std::vector<FacetEntry> entries;
  for (const std::string& id : facet == SearchFacet::project ? screen.projects() : screen.topics())
    entries.push_back({id, workflow::taskFilterName(graph, id)});
  return entries;
}

// Choosing "tag", for example, makes searchFacetOf return the tag facet, opens a second picker
// over the tag entries and passes the chosen value to toggleFacet. The relation is offered only if
// at least one person is in the filter when the command starts.
void pickSearchFilter(home::HomeScreen& screen, const GlobalFacetBarSupport& operations) {
  const bool withRelation = !searchFiltersOf(screen).persons().empty();
  pickSearchValue(screen, l10n::tr("Suche filtern nach"), searchFilterDimensions(withRelation),
                  [operations](home::HomeScreen& home, const std::string& dimension) {
                    // Handled before the lookup below, because searchFacetOf knows no "relation"
                    // and the choice would end there without effect.
                    if (dimension == "relation") {
                      std::vector<SearchPickOption> relations;
                      for (const FacetEntry& entry : search_views::personRelationEntries())
                        relations.push_back({entry.label, "", entry.value});
                      return pickSearchValue(home, l10n::tr("Beziehung zur Person"), relations,
                                             [operations](home::HomeScreen&, const std::string& field) {
                                               GlobalSearchFilters::Change change;
                                               // The entry with an empty value is passed on as
                                               // nullopt, not as an empty string.
                                               change.personField = field.empty()
                                                                        ? std::nullopt
                                                                        : std::optional<std::string>(field);
                                               operations.changeFilters(change);
                                             });
                    }
                    const std::optional<SearchFacet> facet = searchFacetOf(dimension);
                    if (!facet) return;
                    // The filters are read anew after the first choice, so the active marks match
                    // the state when this second picker opens.
                    const std::vector<SearchPickOption> values = searchFacetValues(
                        searchFacetEntries(home, operations, *facet), searchFiltersOf(home).facet(*facet));
                    pickSearchValue(home, l10n::tr("Wert ein- oder ausschalten"), values,
                                    [operations, facet](home::HomeScreen&, const std::string& value) {
                                      operations.toggleFacet(*facet, value);
                                    });
                  });
}

// `title` is still untranslated; `act` receives the id of the chosen view, not its label.
void pickSavedView(home::HomeScreen& screen, const GlobalFacetBarSupport& operations, const char* title,
                   std::function<void(const std::string&)> act) {
  pickSearchValue(screen, l10n::tr(title), savedViewOptions(operations.savedViews()),
                  [act = std::move(act)](home::HomeScreen&, const std::string& id) { act(id); });
}

}  // namespace

// Gives six options, or seven with the relation in fourth place: type, tag, person, relation,
// taskStatus, project, topic.
std::vector<SearchPickOption> searchFilterDimensions(bool withRelation) {
  std::vector<SearchPickOption> options;
  for (const SearchDimension& dimension : kSearchDimensionsBeforeRelation)
    options.push_back({l10n::tr(dimension.label), "", dimension.value});
  if (withRelation) options.push_back({l10n::tr("Beziehung zur Person"), "", "relation"});
  for (const SearchDimension& dimension : kSearchDimensionsAfterRelation)
    options.push_back({l10n::tr(dimension.label), "", dimension.value});
  return options;
}

// Must stay in step with the values of the two dimension tables: one added there without a case
// here yields nullopt, and the filter command then ends after its first picker.
std::optional<SearchFacet> searchFacetOf(std::string_view dimension) {
  if (dimension == "type") return SearchFacet::type;
  if (dimension == "tag") return SearchFacet::tag;
  if (dimension == "person") return SearchFacet::person;
  if (dimension == "taskStatus") return SearchFacet::taskStatus;
  if (dimension == "project") return SearchFacet::project;
  if (dimension == "topic") return SearchFacet::topic;
  return std::nullopt;
}

// Keeps the order of `entries` and marks the active ones in the detail: with entries a and b and
// only b active, a gets an empty detail and b the translated "aktiv". An active value that has no
// entry is not listed.
std::vector<SearchPickOption> searchFacetValues(const std::vector<FacetEntry>& entries,
                                                const search::OrderedIds& active) {
  std::vector<SearchPickOption> options;
  options.reserve(entries.size());
  for (const FacetEntry& entry : entries)
    options.push_back(
        {entry.label, active.contains(entry.value) ? l10n::tr("aktiv") : std::string(), entry.value});
  return options;
}

// Views without a label all get the same fallback text, so only their value tells them apart.
std::vector<SearchPickOption> savedViewOptions(const std::vector<FacetEntry>& views) {
  std::vector<SearchPickOption> options;
  options.reserve(views.size());
  for (const FacetEntry& view : views)
    options.push_back({view.label.empty() ? l10n::tr("Suchansicht") : view.label, "", view.value});
  return options;
}

// The caller receives the registrations; none is kept here. The operations are fetched once and
// copied into the commands, so no command refers to `facets` itself.
std::vector<home::CommandTable::Registration> registerSearchCommands(home::HomeScreen& screen,
                                                                     home::CommandTable& table,
                                                                     SearchFacetsWiring& facets) {
  const QPointer<home::HomeScreen> alive(&screen);
  const GlobalFacetBarSupport operations = facets.commandOperations();
  std::vector<home::CommandTable::Registration> registrations;
  // Each row runs only while the window shows a vault.
  const auto add = [&](const char* id, std::function<void(home::HomeScreen&)> act) {
    // The stored lambda outlives this function, so it captures by value, unlike `add` itself. The
    // screen is checked at each run, since its vault may have changed after the registration.
    registrations.push_back(table.add(id, [alive, act = std::move(act)] {
      if (alive && alive->mounted() && !alive->disposed() && alive->root()) act(*alive);
    }));
  };
  // A switch: the change made of the filters as they are when it runs.
  const auto addSwitch = [&](const char* id,
                             GlobalSearchFilters::Change (*change)(const GlobalSearchFilters&)) {
    // `change` is a plain function pointer, so the lambdas given to addSwitch cannot capture
    // anything; what they need comes in as the current filters.
    add(id, [operations, change](home::HomeScreen& home) {
      operations.changeFilters(change(searchFiltersOf(home)));
    });
  };
  add("search.filter", [operations](home::HomeScreen& home) { pickSearchFilter(home, operations); });
  add("search.filterModified", [operations](home::HomeScreen&) { operations.pickModifiedRange(); });
  // Only the field to be switched is named in the Change, here as the opposite of its current
  // value.
  addSwitch("search.toggleLiteral", [](const GlobalSearchFilters& filters) {
    return GlobalSearchFilters::Change{.literalOnly = !filters.literalOnly()};
  });
  addSwitch("search.toggleArchived", [](const GlobalSearchFilters& filters) {
    return GlobalSearchFilters::Change{.includeArchived = !filters.includeArchived()};
  });
  // Any mode other than `all` becomes `all`, and `all` becomes `any`.
  addSwitch("search.toggleMatchAll", [](const GlobalSearchFilters& filters) {
    const bool all = filters.mode() == search::SearchGroupMode::all;
    return GlobalSearchFilters::Change{.mode =
                                           all ? search::SearchGroupMode::any : search::SearchGroupMode::all};
  });
  add("search.resetFilters", [operations](home::HomeScreen&) { operations.resetFacets(); });
  add("search.syntaxHelp", [operations](home::HomeScreen&) { operations.showSyntaxHelp(); });
  add("search.saveView", [operations](home::HomeScreen&) { operations.saveView(); });
  add("search.openView", [operations](home::HomeScreen& home) {
    pickSavedView(home, operations, "Ansicht öffnen", operations.applySavedView);
  });
  add("search.deleteView", [operations](home::HomeScreen& home) {
    pickSavedView(home, operations, "Ansicht löschen", operations.deleteSavedView);
  });
  return registrations;
}

}  // namespace qavro::host
