/*
 * Builds the gallery's second page and the functions that open its popups from code.
 * buildMenusPage creates one Section per group and passes it to a build function, which fills it
 * and names the controls that are looked up later. The openSample functions search the finished
 * page for their control and do nothing when it is absent. Several controls report a choice by
 * signal, and a handler connected here sets the value back on the control.
 */
#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <optional>
#include <tuple>

#include "desktop_ui/buttons.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/help_content.h"
#include "desktop_ui/icon_picker.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/panel_resizer.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/select.h"
#include "desktop_ui/view_helpers.h"
#include "gallery_page.h"
#include "gallery_parts.h"

namespace qavro::ui::gallery {
namespace {

// Passed to the menu buttons as a function, so "Aktionen" and "Gesperrt" share one definition of
// the entries. No code here reacts to a chosen value, so "delete" deletes nothing.
MMenuEntries sampleEntries() {
  return {
      MMenuHeader{"Dokument"},
      MMenuItem{.value = "open", .label = "Öffnen", .icon = MIcon::outlined("open_in_new"), .detail = "↩"},
      MMenuItem{.value = "second",
                .label = "In zweiter Ansicht öffnen",
                .icon = MIcon::outlined("vertical_split"),
                .detail = "Strg+↩"},
      MMenuItem{.value = "rename", .label = "Umbenennen", .icon = MIcon::outlined("edit"), .checked = true},
      MMenuItem{.value = "pin", .label = "Anheften (nicht verfügbar)", .enabled = false},
      MMenuDivider{},
      MMenuItem{.value = "delete",
                .label = "In den Papierkorb",
                .icon = MIcon::outlined("delete"),
                .destructive = true}};
}

// A select whose value the page owns, as every screen does.
MSelect* ownedSelect(std::vector<MSelectItem> items, const QVariant& value) {
  auto* select = new MSelect(std::move(items));
  select->setValue(value);
  // The select is also the receiver, so the connection ends when the select is destroyed.
  QObject::connect(select, &MSelect::chosen, select, &MSelect::setValue);
  return select;
}

std::vector<MSelectItem> typeItems() {
  return {
      {"note", "Notiz"}, {"meeting", "Meeting"}, {"memo", "Memo"}, {"task", "Aufgabe"}, {"term", "Begriff"}};
}

void buildMenus(Section* s) {
  auto* row = s->row();
  auto* more = new MMenuButton(sampleEntries, "Aktionen", MIcon::outlined("more_horiz"));
  more->setObjectName("gallery-menu-button");
  row->addWidget(more);
  auto* face = new QLabel("Sortieren ▾");
  face->setContentsMargins(8, 4, 8, 4);
  row->addWidget(new MMenuButton(
      [] {
        return MMenuEntries{MMenuItem{.value = 0, .label = "Nach Titel", .checked = true},
                            MMenuItem{.value = 1, .label = "Nach Änderung"},
                            MMenuItem{.value = 2, .label = "Nach Erstellung"}};
      },
      "Sortierung", face));
  auto* off = new MMenuButton(sampleEntries, "Gesperrt", MIcon::outlined("more_vert"));
  off->setEnabled(false);
  row->addWidget(off);
  // The entity icon: a button that shows the chosen catalogue icon.
  auto* icon = new MIconButton(*iconForId("m:rocket_launch"), "Symbol wählen");
  icon->setObjectName("gallery-icon-picker");
  // The id lives in a shared string because the click handler and the picker's callback both need
  // it after this function has returned. It starts as the id of the icon shown and changes with
  // it, so the next click passes the picker the latest choice.
  auto current = std::make_shared<QString>("m:rocket_launch");
  QObject::connect(icon, &QAbstractButton::clicked, icon, [icon, current] {
    // The picker answers through a callback that may come after the button is gone; the QPointer
    // is null by then and the callback returns early. An empty answer also leaves icon and id as
    // they were.
    QPointer<MIconButton> button(icon);
    showIconCatalogPicker(icon, *current, [button, current](std::optional<QString> chosen) {
      if (!button || !chosen) return;
      *current = *chosen;
      button->setIcon(*iconForId(chosen->toStdString()));
    });
  });
  row->addWidget(icon);
}

void buildSelects(Section* s) {
  auto* normal = ownedSelect(typeItems(), "meeting");
  normal->setObjectName("gallery-select");
  normal->setSemanticLabel("Dokumenttyp");
  s->add(normal);
  auto* row = s->row();
  auto* compact = ownedSelect(typeItems(), "note");
  compact->setCompact(true);
  compact->setExpand(false);
  row->addWidget(compact);
  auto* off = ownedSelect(typeItems(), "task");
  off->setEnabled(false);
  off->setExpand(false);
  row->addWidget(off);
  // "none" is not among the values of typeItems, so this select shows the state in which no item
  // matches.
  auto* empty = ownedSelect(typeItems(), "none");
  empty->setExpand(false);
  empty->setMinimumWidth(120);
  row->addWidget(empty);
}

void buildStatus(Section* s) {
  s->add(new MProgressBar);
  auto* spinners = s->row();
  auto* turning = new MSpinner(16);
  turning->setSemanticLabel("Woche wird ausgewertet");
  spinners->addWidget(turning);
  spinners->addWidget(new MSpinner(12));
  auto* done = new MSpinner(16);
  done->setValue(0.6);
  spinners->addWidget(done);
  auto* panes = new QWidget;
  panes->setFixedHeight(80);
  auto* row = new QHBoxLayout(panes);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* left = new QLabel("Liste");
  left->setFixedWidth(160);
  row->addWidget(left);
  // The starting width has to equal the label's fixed width of 160 above, since the two are set
  // separately.
  auto* handle = new PanelResizer({.width = 160, .minimum = 100, .maximum = 300, .label = "Listenbreite"});
  // The handler moves both sides together: the label gets the new width and the handle is told it.
  // A width of 212.7 makes the label 212 pixels wide, because the cast drops the fraction, while
  // the handle is given 212.7.
  QObject::connect(handle, &PanelResizer::widthChanged, left, [left, handle](double width) {
    left->setFixedWidth(static_cast<int>(width));
    handle->setPanelWidth(width);
  });
  row->addWidget(handle);
  row->addWidget(new QLabel("Editor"), 1);
  s->add(panes);
}

void buildDates(Section* s) {
  auto* row = s->row();
  auto* date = new DesktopDateField(QDate(2026, 12, 17), false);
  date->setObjectName("gallery-date");
  // Sets a picked date back on the field. The two date fields after it have no such handler, so
  // nothing here sets a date in them.
  QObject::connect(date, &DesktopDateField::dateChosen, date, [date](QDate d) { date->setDate(d); });
  row->addWidget(date);
  row->addWidget(new DesktopDateField(std::nullopt, false));
  row->addWidget(new DesktopDateField(QDate(2026, 1, 5), true));
  auto* time = new DesktopTimeField(QTime(9, 5), false);
  QObject::connect(time, &DesktopTimeField::timeChosen, time, [time](QTime t) { time->setTime(t); });
  row->addWidget(time);
  auto* zone = new MeetingZoneField("Europe/Berlin", false);
  zone->setFixedWidth(300);
  s->add(zone);
}

// A project's or topic's icon in its tint, named by the words for both.
class EntitySwatch final : public QWidget {
 public:
  // entityIconFor takes a JSON object, so the bare id is wrapped as its "iconId". Icon, tint and
  // label are worked out once here; paintEvent only draws them.
  EntitySwatch(const char* iconId, const char* token, bool project) {
    icon_ = entityIconFor(vardle::Json::object({{"iconId", vardle::Json(iconId)}}), project);
    tint_ = entityTint(token);
    label_ = entityWord(iconId) + QStringLiteral(" · ") + entityWord(token);
    setFixedSize(150, 26);
  }

 protected:
  // The icon is drawn at size 16 in a strip 18 wide and the text starts at 26, which leaves the
  // label 150 - 26 = 124 pixels before it is elided.
  void paintEvent(QPaintEvent*) override {
    const MTokens tokens = MTokens::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    icons::paint(painter, QRectF(0, 0, 18, height()), icon_, 16, tint_.value_or(tokens.muted()));
    drawElidedLine(painter, QRectF(26, 0, width() - 26, height()), label_, kitFont(this, 13), tokens.text());
  }

 private:
  MIcon icon_;
  // Without a value, paintEvent uses the muted colour of the current tokens.
  std::optional<QColor> tint_;
  QString label_;
};

void buildHelp(Section* s) {
  auto* marks = s->row();
  marks->addWidget(new BrandMark(30));
  marks->addWidget(new BrandMark(46));
  s->add(new EmptyNoteExamples);
  auto* swatches = s->row();
  // The flag goes to entityIconFor as its project argument; it is true for folder, star and idea.
  const std::tuple<const char*, const char*, bool> entities[] = {
      {"folder", "blue", true}, {"topic", "green", false}, {"star", "amber", true},
      {"flag", "red", false},   {"idea", "purple", true},  {"people", "none", false}};
  for (const auto& [icon, token, project] : entities)
    swatches->addWidget(new EntitySwatch(icon, token, project));
}

}  // namespace

// The page belongs to parent; when that is null, the caller has to delete it.
QWidget* buildMenusPage(const Appearance& appearance, QWidget* parent) {
  auto* page = new Canvas(parent);
  page->setObjectName("gallery-menus");
  setAppearance(page, appearance);
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(20, 16, 20, 20);
  grid->setSpacing(14);
  auto* menus = new Section("Menüs", page);
  buildMenus(menus);
  auto* selects = new Section("Auswahlfelder", page);
  buildSelects(selects);
  auto* status = new Section("Fortschritt und Größe", page);
  buildStatus(status);
  grid->addWidget(menus, 0, 0);
  grid->addWidget(selects, 0, 1);
  grid->addWidget(status, 1, 0, 1, 2);
  auto* dates = new Section("Datum, Uhrzeit und Zeitzone", page);
  buildDates(dates);
  grid->addWidget(dates, 2, 0, 1, 2);
  auto* help = new Section("Marke, Beispiele und Einträge", page);
  buildHelp(help);
  grid->addWidget(help, 3, 0, 1, 2);
  // Row 4 holds nothing and takes the spare height, so the sections stay together at the top.
  grid->setRowStretch(4, 1);
  return page;
}

// The name must match the one set in buildMenus; the type alone would not do, as the page has
// three menu buttons.
void openSampleMenu(QWidget* page) {
  if (auto* button = page->findChild<MMenuButton*>("gallery-menu-button")) button->open();
}

void openSampleDate(QWidget* page) {
  if (auto* date = page->findChild<DesktopDateField*>("gallery-date")) date->click();
}

void openSampleZoneList(QWidget* page) {
  if (auto* zone = page->findChild<MeetingZoneField*>()) {
    // With the old text selected, the first typed character replaces "Europe/Berlin" instead of
    // adding to it.
    zone->editor()->setFocus();
    zone->editor()->selectAll();
    // Typed as keys, as a user would, so that the list opens.
    for (const QChar c : QStringLiteral("europe/b")) {
      // The key code is 0 because the event's text carries the character. sendEvent delivers
      // before it returns, so the event can live on the stack.
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(zone->editor(), &press);
    }
  }
}

void openSampleIconPicker(QWidget* page) {
  if (auto* button = page->findChild<MIconButton*>("gallery-icon-picker")) button->click();
}

// The page has four selects, so this one is found by the name given in buildSelects.
void openSampleSelect(QWidget* page) {
  if (auto* select = page->findChild<MSelect*>("gallery-select")) select->open();
}

}  // namespace qavro::ui::gallery
