/*
 * Builds a row of chips, menus and buttons from one snapshot of inputs and turns each press into a
 * call of the support bundle. `present` stores the snapshot in `shown_`, then `rebuild` drops the
 * old controls and makes new ones; no control is updated in place. The handlers change nothing in
 * the bar: they send the wished change out, and the new state appears when `present` is called
 * again. Menu entries come from callbacks that join the support's lists with the filters in
 * `shown_`.
 */
#include "desktop_search_views/global_facet_bar.h"

#include <QVariant>
#include <utility>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/view_helpers.h"

namespace qavro::search_views {
namespace {

using search::GlobalSearchFilters;
using search::SearchFacet;
using ui::trq;

QString facetBarText(const std::string& text) { return QString::fromStdString(text); }

// An array and not a pointer, since savedViewsMenu takes its length with sizeof. The same prefix
// marks the entries that delete and is looked for when one is chosen.
constexpr char kDeletePrefix[] = "delete:";

// The element key of a menu entry: the menu's key, "-" and the value.
QString entryKey(const QString& menu, const std::string& value) {
  return menu + "-" + QString::fromStdString(value);
}

}  // namespace

std::vector<FacetEntry> taskStatusEntries() {
  // Only the labels are translated. The first string of each pair is what the filters are compared
  // with and what toggleFacet receives, so it must not depend on the language.
  return {{"todo", l10n::tr("Offen")},
          {"in_progress", l10n::tr("In Arbeit")},
          {"blocked", l10n::tr("Blockiert")},
          {"done", l10n::tr("Erledigt")},
          {"cancelled", l10n::tr("Abgebrochen")}};
}

std::vector<FacetEntry> personRelationEntries() {
  // The empty value stands for any relation: relationMenu turns it back into no field. Without
  // this entry the menu could not lift a chosen relation.
  return {{"", l10n::tr("Beliebige Beziehung")},
          {"participantId", l10n::tr("Teilnehmer")},
          {"assigneeId", l10n::tr("Zuständig")},
          {"mentionedId", l10n::tr("Erwähnt")}};
}

std::string personRelationLabel(const std::optional<std::string>& field) {
  // No field becomes "", which matches the first entry; "assigneeId" gives "Zuständig". A field
  // that is not in the list falls through to the last line and reads as any relation.
  const std::string value = field.value_or("");
  for (const FacetEntry& entry : personRelationEntries())
    if (entry.value == value) return entry.label;
  return l10n::tr("Beliebige Beziehung");
}

GlobalFacetBar::GlobalFacetBar(GlobalFacetBarSupport support, QWidget* parent)
    : QWidget(parent), support_(std::move(support)) {
  setObjectName("global-search-facets");
  flow_ = new ui::EndFlowLayout(8, 5, this, ui::EndFlowLayout::Rows::atStart);
}

void GlobalFacetBar::present(const GlobalFacetBarInputs& inputs) {
  // `built_` lets the first call through even when the inputs equal the default ones in `shown_`;
  // without it such a bar would stay empty. Later equal inputs keep the controls, and with them
  // the focus.
  if (built_ && inputs == shown_) return;
  // Stored before the rebuild, as `rebuild` and the menu builders read `shown_` and not the
  // argument.
  shown_ = inputs;
  built_ = true;
  rebuild();
}

void GlobalFacetBar::rebuild() {
  // Old controls go after the current event: one of them may be the sender.
  while (QLayoutItem* item = flow_->takeAt(0)) {
    if (QWidget* control = item->widget()) {
      // The deletion waits for the event loop, so the control is hidden at once; otherwise it
      // would stay visible beside the new ones.
      control->hide();
      control->deleteLater();
    }
    // takeAt hands the item over, and deleting a layout item leaves its widget alone.
    delete item;
  }
  const GlobalSearchFilters& filters = shown_.filters;
  // One kind is enough for both menus: with 3 projects and no topic "Themen" is added too, but
  // disabled by its count of 0.
  const bool collections = shown_.projects > 0 || shown_.topics > 0;
  const bool chosen = !filters.projects().empty() || !filters.topics().empty();
  if (collections) {
    flow_->addWidget(collectionMenu(trq("Projekte"), SearchFacet::project, shown_.projects));
    flow_->addWidget(collectionMenu(trq("Themen"), SearchFacet::topic, shown_.topics));
  }
  if (collections && chosen) {
    flow_->addWidget(chip("search-filter-nested", trq("Mit Unterprojekten und -themen"), filters.nested(),
                          [this] { support_.changeFilters({.nested = !shown_.filters.nested()}); }));
    // The button's face names the mode in force and a press asks for the other one. `all` is local
    // to this rebuild, so the handler captures it by value.
    const bool all = filters.mode() == search::SearchGroupMode::all;
    flow_->addWidget(plainButton(
        "global-search-mode", all ? trq("Alle Bedingungen") : trq("Mindestens eine"), [this, all] {
          support_.changeFilters({.mode = all ? search::SearchGroupMode::any : search::SearchGroupMode::all});
        }));
  }
  flow_->addWidget(chip("global-search-literal-only", trq("Nur wörtliche Treffer"), filters.literalOnly(),
                        [this] { support_.changeFilters({.literalOnly = !shown_.filters.literalOnly()}); }));
  flow_->addWidget(facetMenu("type", trq("Typ"), SearchFacet::type, true));
  flow_->addWidget(facetMenu("tag", trq("Tag"), SearchFacet::tag, shown_.hasTags));
  flow_->addWidget(facetMenu("person", trq("Person"), SearchFacet::person, shown_.hasPeople));
  if (!filters.persons().empty()) flow_->addWidget(relationMenu());
  flow_->addWidget(facetMenu("task-status", trq("Aufgabenstatus"), SearchFacet::taskStatus, true));
  flow_->addWidget(
      chip("global-facet-archived", trq("Archivierte einbeziehen"), filters.includeArchived(),
           [this] { support_.changeFilters({.includeArchived = !shown_.filters.includeArchived()}); }));
  const bool ranged = filters.modifiedRange().has_value();
  // A press calls pickModifiedRange whether a range is set or not; the chip does not switch a set
  // range off itself.
  flow_->addWidget(chip("global-facet-modified",
                        ranged ? facetBarText(shown_.modifiedLabel) : trq("Geändert"), ranged,
                        [this] { support_.pickModifiedRange(); }));
  if (filters.hasFacets())
    flow_->addWidget(
        plainButton("global-facets-clear", trq("Filter zurücksetzen"), [this] { support_.resetFacets(); }));
  flow_->addWidget(
      plainButton("global-search-syntax-help", trq("Suchsyntax"), [this] { support_.showSyntaxHelp(); }));
  flow_->addWidget(savedViewsMenu());
  auto* save = new ui::MButton(ui::MButtonKind::secondary, trq("Ansicht speichern"), this);
  save->setObjectName("save-search-view");
  save->setEnabled(shown_.canSave);
  connect(save, &QAbstractButton::clicked, this, [this] { support_.saveView(); });
  flow_->addWidget(save);
}

QWidget* GlobalFacetBar::facetMenu(const QString& key, const QString& label, SearchFacet facet,
                                   std::optional<bool> enabled) {
  // Counts the chosen values, not the entries: with two tags chosen "Tag" reads "Tag (2)", with
  // none the label stands alone.
  const std::size_t count = shown_.filters.facet(facet).size();
  const QString face = count > 0 ? label + QStringLiteral(" (%1)").arg(count) : label;
  const QString accessible = trq("{0} filtern", {ui::cap(label).toStdString()});
  auto* button = new ui::MMenuButton(
      [this, facet, key] {
        // The ticks come from `shown_` at the time the entries are asked for, not from the time
        // the button was made.
        ui::MMenuEntries entries;
        for (const FacetEntry& entry : support_.facetEntries(facet))
          entries.push_back(ui::MMenuItem{.value = facetBarText(entry.value),
                                          .label = facetBarText(entry.label),
                                          .checked = shown_.filters.facet(facet).contains(entry.value),
                                          .key = entryKey("global-facet-" + key, entry.value)});
        return entries;
      },
      accessible, ui::facetChip(this, face, count > 0), this);
  button->setObjectName("global-facet-" + key);
  button->setText(face);
  button->setSemanticLabel(accessible);
  button->setEnabled(enabled.value_or(!support_.facetEntries(facet).empty()));
  connect(button, &ui::MMenuButton::selected, this, [this, facet](const QVariant& value) {
    support_.toggleFacet(facet, value.toString().toStdString());
  });
  return button;
}

// Works like facetMenu, but with its own element keys and an enabled state taken from `count`.
// `facet` must be project or topic, since any other value would get the key of the topics menu.
QWidget* GlobalFacetBar::collectionMenu(const QString& label, SearchFacet facet, std::size_t count) {
  const std::size_t chosen = shown_.filters.facet(facet).size();
  const QString face = chosen > 0 ? label + QStringLiteral(" (%1)").arg(chosen) : label;
  const QString accessible = trq("{0} filtern", {label.toStdString()});
  const QString name = facet == SearchFacet::project ? QStringLiteral("global-collection-projects")
                                                     : QStringLiteral("global-collection-topics");
  auto* button = new ui::MMenuButton(
      [this, facet, name] {
        ui::MMenuEntries entries;
        for (const FacetEntry& entry : support_.facetEntries(facet))
          entries.push_back(ui::MMenuItem{.value = facetBarText(entry.value),
                                          .label = facetBarText(entry.label),
                                          .checked = shown_.filters.facet(facet).contains(entry.value),
                                          .key = entryKey(name, entry.value)});
        return entries;
      },
      accessible, ui::facetChip(this, face, chosen > 0), this);
  button->setObjectName(name);
  button->setText(face);
  button->setSemanticLabel(accessible);
  button->setEnabled(count > 0);
  connect(button, &ui::MMenuButton::selected, this, [this, facet](const QVariant& value) {
    support_.toggleFacet(facet, value.toString().toStdString());
  });
  return button;
}

QWidget* GlobalFacetBar::relationMenu() {
  auto* button = new ui::MMenuButton(
      [this] {
        ui::MMenuEntries entries;
        const std::string current = shown_.filters.personField().value_or("");
        for (const FacetEntry& entry : personRelationEntries())
          entries.push_back(ui::MMenuItem{.value = facetBarText(entry.value),
                                          .label = facetBarText(entry.label),
                                          .checked = entry.value == current,
                                          .key = entryKey("global-facet-relation", entry.value)});
        return entries;
      },
      trq("Beziehung zur Person"),
      ui::facetChip(this, facetBarText(personRelationLabel(shown_.filters.personField())), true), this);
  button->setObjectName("global-facet-relation");
  button->setSemanticLabel(trq("Beziehung zur Person"));
  connect(button, &ui::MMenuButton::selected, this, [this](const QVariant& value) {
    // The empty value goes out as nullopt, which lifts the relation; "mentionedId" goes out as
    // that field.
    const std::string field = value.toString().toStdString();
    support_.changeFilters(
        {.personField = field.empty() ? std::optional<std::string>() : std::optional<std::string>(field)});
  });
  return button;
}

QWidget* GlobalFacetBar::savedViewsMenu() {
  const QString accessible = trq("Gespeicherte Suchansichten öffnen");
  const QString face = trq("Ansichten ({0})", {std::to_string(shown_.savedViews)});
  auto* button = new ui::MMenuButton(
      [this] {
        // Read once, so the entries that apply and those that delete come from the same list.
        const std::vector<FacetEntry> views = support_.savedViews();
        ui::MMenuEntries entries;
        for (const FacetEntry& view : views)
          entries.push_back(ui::MMenuItem{.value = facetBarText(view.value),
                                          .label = facetBarText(view.label),
                                          .key = entryKey("saved-search-views", view.value)});
        // Each view appears a second time below the divider, with the prefix in its value: id "7"
        // gives "7" above and "delete:7" below. Without write access only the first group is
        // listed.
        if (shown_.writable && !views.empty()) {
          entries.push_back(ui::MMenuDivider{});
          for (const FacetEntry& view : views)
            entries.push_back(
                ui::MMenuItem{.value = facetBarText(kDeletePrefix + view.value),
                              .label = trq("Löschen: {0}", {view.label}),
                              .destructive = true,
                              .key = entryKey("saved-search-views", kDeletePrefix + view.value)});
        }
        return entries;
      },
      accessible, ui::facetChip(this, face, false), this);
  button->setObjectName("saved-search-views");
  button->setText(face);
  button->setSemanticLabel(accessible);
  button->setEnabled(shown_.savedViews > 0);
  connect(button, &ui::MMenuButton::selected, this, [this](const QVariant& value) {
    const std::string chosen = value.toString().toStdString();
    // sizeof counts the closing zero of the array, so 8 - 1 = 7 characters are cut and "delete:7"
    // becomes "7". Without the prefix the whole value is the id to apply.
    if (chosen.starts_with(kDeletePrefix))
      return support_.deleteSavedView(chosen.substr(sizeof kDeletePrefix - 1));
    support_.applySavedView(chosen);
  });
  return button;
}

QWidget* GlobalFacetBar::chip(const QString& key, const QString& label, bool selected,
                              std::function<void()> onPressed) {
  auto* control = new ui::MChip(
      ui::MChip::Options{.label = label, .onPressed = std::move(onPressed), .selected = selected}, this);
  control->setObjectName(key);
  return control;
}

QWidget* GlobalFacetBar::plainButton(const QString& key, const QString& label,
                                     std::function<void()> onPressed) {
  auto* button = new ui::MButton(ui::MButtonKind::plain, label, this);
  button->setObjectName(key);
  connect(button, &QAbstractButton::clicked, this, std::move(onPressed));
  return button;
}

}  // namespace qavro::search_views
