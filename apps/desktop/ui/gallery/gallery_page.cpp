/*
 * Builds the gallery's first page and its sample dialog. buildGalleryPage puts an appearance
 * switch and a dialog button above four sections in a row, and one build function fills each group
 * of controls. The controls are created without a parent and get one through the layout they are
 * added to. Controls with a value mostly report a change through onChanged, and the gallery sets
 * the new value back on them. Handlers that must be written before their control exists share a
 * pointer that is filled in afterwards.
 */
#include "gallery_page.h"
#include "gallery_parts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/fields.h"
#include "desktop_ui/icon_picker.h"
#include "desktop_ui/list.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/view_helpers.h"

namespace qavro::ui::gallery {
namespace {

// A control of the page with its action connected.
template <typename Control, typename Action>
Control* onClick(Control* control, Action action) {
  // The control is its own receiver, so the connection, and whatever the action captured, goes
  // when the control is destroyed.
  QObject::connect(control, &QAbstractButton::clicked, control, std::move(action));
  return control;
}

// A control of the page shown disabled.
template <typename Control>
Control* disabledControl(Control* control) {
  // Returns the control so that the call can stand inside addWidget.
  control->setEnabled(false);
  return control;
}

// A control whose owner is the gallery: it reports a new value through
// onChanged and the gallery sets it, as every screen does.
template <typename Control, typename Value>
Control* owned(typename Control::Options options) {
  // onChanged has to be in the options before the control is constructed, so it captures a shared
  // slot that receives the pointer afterwards. The slot is still null during construction, so the
  // constructor must not call onChanged. Value is named by the caller because it cannot be deduced
  // from the options.
  auto control = std::make_shared<Control*>(nullptr);
  options.onChanged = [control](Value value) { (*control)->setValue(value); };
  *control = new Control(std::move(options));
  return *control;
}

void buildButtons(Section* s) {
  auto* kinds = s->row();
  kinds->addWidget(onClick(new MButton(MButtonKind::primary, "Speichern"), [] {}));
  kinds->addWidget(onClick(new MButton(MButtonKind::secondary, "Abbrechen"), [] {}));
  kinds->addWidget(onClick(new MButton(MButtonKind::plain, "Mehr"), [] {}));
  auto* disabled = s->row();
  disabled->addWidget(disabledControl(new MButton(MButtonKind::primary, "Speichern")));
  disabled->addWidget(disabledControl(new MButton(MButtonKind::secondary, "Abbrechen")));
  disabled->addWidget(disabledControl(new MButton(MButtonKind::plain, "Mehr")));
  auto* icons = s->row();
  auto* add = onClick(new MButton(MButtonKind::primary, "Neue Notiz"), [] {});
  add->setIcon(MIcon::rounded("add"));
  icons->addWidget(add);
  auto* compact = onClick(new MButton(MButtonKind::secondary, "Kompakt"), [] {});
  compact->setCompact(true);
  compact->setIcon(MIcon::outlined("filter_list"));
  icons->addWidget(compact);
  auto* focused = onClick(new MButton(MButtonKind::secondary, "Fokussiert"), [] {});
  // The one control on this page that asks for the focus, so that a focused button can be seen
  // beside the others.
  focused->setAutofocus(true);
  icons->addWidget(focused);
  auto* iconRow = s->row();
  iconRow->addWidget(onClick(new MIconButton(MIcon::outlined("search"), "Suchen"), [] {}));
  auto* active = onClick(new MIconButton(MIcon::outlined("view_sidebar"), "Seitenleiste"), [] {});
  active->setActive(true);
  iconRow->addWidget(active);
  iconRow->addWidget(disabledControl(new MIconButton(MIcon::outlined("delete"), "Löschen")));
  auto* toolbar = onClick(new MIconButton(MIcon::rounded("arrow_back"), "Zurück"), [] {});
  toolbar->setSize(32);
  toolbar->setIconSize(18);
  iconRow->addWidget(toolbar);
  auto* chips = s->row();
  chips->addWidget(new MChip({.label = "Projekt", .onPressed = [] {}, .icon = MIcon::outlined("folder")}));
  auto* chosen = new MChip({.label = "Gewählt", .selected = true});
  // This chip has no onPressed; it is worked through the clicked signal connected below, which a
  // disabled button does not emit.
  chosen->setEnabled(true);
  // The flag starts true to match .selected above. The first click turns it false and deselects
  // the chip, the second selects it again; flag and chip must start equal or the first click would
  // change nothing.
  QObject::connect(chosen, &QAbstractButton::clicked, chosen, [chosen, on = std::make_shared<bool>(true)] {
    *on = !*on;
    chosen->setSelected(*on);
  });
  chips->addWidget(chosen);
  chips->addWidget(new MChip({.label = "Aus", .selected = false}));
}

void buildFields(Section* s) {
  s->add(new MLabeled("Titel", new MTextField({.text = "Wochenplanung", .label = "Titel"})));
  s->add(new MTextField({.hint = "Notizen durchsuchen", .prefixIcon = MIcon::outlined("search")}));
  s->add(new MTextField({.text = "Einkauf", .hint = "Name", .errorText = "Dieser Name ist schon vergeben."}));
  s->add(new MTextField({.hint = "Kurzbeschreibung", .helpText = "Erscheint in der Liste unter dem Titel."}));
  s->add(new MTextField({.text = "Gesperrt", .enabled = false}));
  s->add(new MTextField({.hint = "Mehrzeiliger Text", .maxLines = 3}));
  s->add(new MTextField({.hint = "Rahmenlos", .borderless = true, .dense = true}));
}

void buildChoices(Section* s) {
  s->add(owned<MCheckbox, bool>({.value = true, .title = "Erledigte Aufgaben zeigen"}));
  // Has no onChanged, unlike its neighbours made by owned, so nothing here would set a new value.
  // The locked switch further down is built the same way.
  s->add(new MCheckbox({.value = false, .title = "Nicht änderbar"}));
  s->add(owned<MCheckbox, bool>({.value = false,
                                 .title = "Rechtschreibprüfung",
                                 .description = "Markiert unbekannte Wörter",
                                 .boxAtEnd = true}));
  s->add(
      owned<MSwitch, bool>({.value = true, .title = "Synchronisieren", .description = "Alle fünf Minuten"}));
  s->add(new MSwitch({.value = false, .title = "Gesperrter Schalter"}));
  const std::vector<MSegmented::Item> items{{0, "Liste"}, {1, "Tafel"}, {2, "Kalender"}};
  // Kept in the order of items: "Liste", "Tafel" and "Kalender" get the first, second and third
  // icon. A new item needs its icon at the same position.
  const std::vector<MIcon> icons{MIcon::outlined("list"), MIcon::outlined("view_kanban"),
                                 MIcon::outlined("calendar_month")};
  for (const bool narrow : {false, true}) {
    // Both rounds copy the same items and icons, so the two controls differ only in width and
    // object name. Value 1 selects "Tafel".
    auto* segmented = owned<MSegmented, const QVariant&>(
        {.items = items, .value = 1, .semanticLabel = "Ansicht", .icons = icons});
    segmented->setObjectName(narrow ? "segmented-narrow" : "segmented");
    // Too narrow for the labels: the segments show their icons.
    if (narrow) segmented->setFixedWidth(150);
    s->add(segmented, Qt::AlignLeft);
  }
  s->add(owned<MRadioList, const QVariant&>(
      {.options = {{1, "Meine Fassung", "Behält den Text dieses Geräts.", "radio-mine"},
                   {2, "Andere Fassung", "Übernimmt den Text des anderen Geräts.", "radio-theirs"}},
       .value = 1,
       .semanticLabel = "Fassung"}));
  auto* chips = s->row();
  chips->addWidget(facetChip(nullptr, "Projekt", false));
  auto* chosen = facetChip(nullptr, "Status: offen", true);
  chosen->setObjectName("gallery-facet-selected");
  chips->addWidget(chosen);
}

// Entity tiles: a selected one with a menu, one with an icon in its tint,
// one without a second line; clicking selects.
void buildEntityTiles(Section* s) {
  // key becomes the tile's object name. icon and tint may be empty, as for the person, whose tile
  // then gets a default MIcon and no tint.
  struct Sample {
    const char* key;
    const char* name;
    const char* secondary;
    std::optional<MIcon> icon;
    std::optional<QColor> tint;
  };
  const Sample samples[] = {
      {"gallery-tile-plan", "Wochenplanung", "Projekt · 12 Dokumente", iconForId("folder"),
       entityTint("blue")},
      {"gallery-tile-reading", "Lesenotizen", "Thema", iconForId("topic"), entityTint("green")},
      {"gallery-tile-anna", "Anna Berger", "", std::nullopt, std::nullopt}};
  // The handlers share this list of tiles and read it only when they run, so the first tile's
  // handler also reaches the tiles added after it.
  auto tiles = std::make_shared<std::vector<MEntityTile*>>();
  for (const Sample& sample : samples) {
    // The size before push_back is the position this tile will have, so index and list agree only
    // while each round adds exactly one tile.
    const std::size_t index = tiles->size();
    // Goes through all tiles so that exactly one stays selected: a click on "Lesenotizen" has
    // index 1, which sets tile 1 and clears tiles 0 and 2.
    auto select = [tiles, index] {
      for (std::size_t i = 0; i < tiles->size(); ++i)
        (*tiles)[i]->setSelected(i == index);
    };
    // Stays empty for all but the first tile; an empty function is what the other tiles are given
    // as their menu.
    std::function<void(const QRect&)> menu;
    if (index == 0) {
      // tiles->front() is the tile that owns this menu. It is looked up when the menu opens,
      // because the tile does not exist yet when the handler is written.
      menu = [tiles](const QRect& anchor) {
        showMMenu(
            tiles->front(), anchor,
            {MMenuItem{.value = "open", .label = "Übersicht öffnen", .icon = MIcon::outlined("dashboard")},
             MMenuItem{.value = "edit", .label = "Umbenennen", .icon = MIcon::outlined("edit")}});
      };
    }
    auto* tile = brandEntityTile(sample.name, sample.secondary, index == 0, select,
                                 sample.icon.value_or(MIcon{}), sample.tint, menu);
    tile->setObjectName(sample.key);
    tiles->push_back(tile);
    s->add(tile);
  }
}

void buildList(Section* s) {
  std::vector<QWidget*> rows;
  rows.push_back(new MListRow({.leading = MIcon::outlined("description"),
                               .title = "Wochenplanung",
                               .subtitle = "Projekte · vor 2 Stunden",
                               .onTap = [] {},
                               .selected = true}));
  rows.push_back(new MListRow({.leading = MIcon::outlined("description"),
                               .title = "Lesenotizen zu einem langen Buch mit einem Titel, der nicht in eine "
                                        "Zeile passt und umbricht",
                               .subtitle = "Bücher",
                               .onTap = [] {}}));
  rows.push_back(
      new MListRow({.leading = MIcon::outlined("person"),
                    .title = "Anna Berger",
                    .trailing = onClick(new MIconButton(MIcon::outlined("more_horiz"), "Mehr"), [] {}),
                    .onTap = [] {}}));
  // onTap is set here, so it is the enabled flag that locks the row; the next row instead has no
  // action at all.
  rows.push_back(new MListRow({.leading = MIcon::outlined("block"),
                               .title = "Gesperrter Eintrag",
                               .onTap = [] {},
                               .enabled = false}));
  rows.push_back(
      new MListRow({.title = "Nur Anzeige, ohne Aktion", .trailingIcon = MIcon::outlined("info")}));
  rows.push_back(
      new MListRow({.leading = MIcon::outlined("tag"), .title = "Dicht", .onTap = [] {}, .dense = true}));
  s->add(new MArrowList(rows));
}

}  // namespace

// The caller owns the page when parent is null. The appearance passed in is only the starting one,
// as the switch at the top can replace it later.
QWidget* buildGalleryPage(const Appearance& appearance, QWidget* parent) {
  auto* page = new Canvas(parent);
  page->setObjectName("gallery");
  setAppearance(page, appearance);
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(20, 16, 20, 20);
  outer->setSpacing(14);

  // This row has no parent widget yet; the switch and the button become children of the page when
  // outer takes the row in.
  auto* top = new QHBoxLayout;
  // Serves the same purpose as the slot in owned, written out because this handler must also
  // change the page's appearance.
  auto themeHolder = std::make_shared<MSegmented*>(nullptr);
  // High contrast wins over dark: with both flags set the switch starts at 2, with dark alone at
  // 1, with neither at 0.
  auto* theme = new MSegmented({.items = {{0, "Hell"}, {1, "Dunkel"}, {2, "Hoher Kontrast"}},
                                .value = appearance.highContrast ? 2
                                         : appearance.dark       ? 1
                                                                 : 0,
                                .onChanged =
                                    [page, themeHolder](const QVariant& value) {
                                      // Turns the item's value back into flags: 1 sets only dark,
                                      // 2 only high contrast, and 0 leaves both false, which is
                                      // light. These numbers must match the items above.
                                      const int choice = value.toInt();
                                      setAppearance(page, {.dark = choice == 1, .highContrast = choice == 2});
                                      (*themeHolder)->setValue(value);
                                    },
                                .semanticLabel = "Darstellung"});
  *themeHolder = theme;
  theme->setObjectName("gallery-appearance");
  top->addWidget(theme, 0, Qt::AlignLeft);
  auto* dialogButton =
      onClick(new MButton(MButtonKind::primary, "Dialog öffnen"), [page] { openSampleDialog(page); });
  dialogButton->setIcon(MIcon::outlined("open_in_new"));
  top->addStretch();
  top->addWidget(dialogButton);
  outer->addLayout(top);

  auto* grid = new QGridLayout;
  grid->setSpacing(14);
  auto* buttons = new Section("Schaltflächen", page);
  buildButtons(buttons);
  auto* fields = new Section("Textfelder", page);
  buildFields(fields);
  auto* choices = new Section("Auswahl", page);
  buildChoices(choices);
  auto* list = new Section("Liste", page);
  buildList(list);
  // The tiles go into the same section, below the list's rows.
  buildEntityTiles(list);
  grid->addWidget(buttons, 0, 0);
  grid->addWidget(fields, 0, 1);
  grid->addWidget(choices, 0, 2);
  grid->addWidget(list, 0, 3);
  // Equal stretch shares the width evenly as far as the contents allow: a 1300 pixel page less 40
  // for margins and 42 for three gaps leaves 1218, about 304 per column.
  for (int column = 0; column < 4; ++column)
    grid->setColumnStretch(column, 1);
  outer->addLayout(grid, 1);

  return page;
}

void openSampleDialog(QWidget* page) {
  // showMDialog calls this function with the route of the new dialog. The content, both buttons
  // and the MDialog are built here, and the returned dialog is what gets shown.
  showMDialog(page, [](DialogRoute& route) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* text = new QLabel("Die Notiz wird umbenannt. Verweise auf sie bleiben erhalten.");
    text->setWordWrap(true);
    column->addWidget(text);
    column->addWidget(new MLabeled(
        "Neuer Name", new MTextField({.text = "Wochenplanung", .label = "Neuer Name", .autofocus = true})));
    // Both buttons capture route by reference, so it must live as long as they can be clicked.
    // Cancelling closes without a result and renaming passes true, but nothing here reads the
    // result, so no note is renamed.
    auto* cancel = onClick(new MButton(MButtonKind::plain, "Abbrechen"), [&route] { route.requestClose(); });
    auto* rename =
        onClick(new MButton(MButtonKind::primary, "Umbenennen"), [&route] { route.requestClose(true); });
    return new MDialog({.title = "Notiz umbenennen", .content = content, .actions = {cancel, rename}}, route);
  });
}

}  // namespace qavro::ui::gallery
