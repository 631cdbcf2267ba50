/*
 * Builds the general settings tab and runs the loop between it and the shortcut tab. A control
 * does not keep its own setting: a choice edits a copy of the current preferences and hands it to
 * the store hook, and the watch on the preferences then sets the controls from the new state. The
 * updater checkbox and the time zone bypass this path and talk to their own hooks. The loop opens
 * the next dialog only after the previous one has been destroyed.
 */
#include <QApplication>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "desktop_i18n/date_format.h"
#include "desktop_settings/settings_dialogs.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tokens.h"

namespace qavro::settings {

using device::AppPreferences;
using Values = device::AppPreferences::Values;
using ui::trq;

namespace {

// Offered by both size selects, as factors where 1.0 is shown as 100 %.
constexpr double kScales[] = {0.9, 1.0, 1.15, 1.3};

// One checkbox bound to one boolean preference. The member pointer serves both directions:
// `change` writes through it when the box is toggled, and `show` reads through it when the
// preferences change. A new row therefore needs no further code.
struct CheckRow {
  const char* label;
  const char* key;
  const char* detail;  // null: none
  bool Values::*field;
};

// The table's order is the order on screen. The texts are German source texts, translated only
// when the row is built.
constexpr CheckRow kWritingRows[] = {
    {"Kürzel beim Tippen erweitern", "prefs-expand-aliases",
     "Zum Beispiel ;cm plus Leerzeichen. Aus: nur per Befehl.", &Values::expandAliases},
    {"Erweiterte Kürzel als verlinkten Begriff einfügen", "prefs-aliases-as-links",
     "Gilt für alle Begriffe; einzelne Begriffe und Aliasse können abweichen.", &Values::aliasesAsLinks},
    {"Markdown-Kürzel beim Tippen umwandeln", "prefs-typing-shortcuts",
     "„- “ wird zur Liste, „[] “ zur Aufgabe, „# “ zur Überschrift. Strg+Z stellt die Zeichen wieder her.",
     &Values::typingShortcuts},
    {"Erkannte Begriffe und Personen im Text markieren", "prefs-mark-terms", nullptr, &Values::markTerms},
    {"Abkürzungen im Export ausschreiben", "prefs-expand-terms-on-export",
     "PDF, Word und Markdown: beim ersten Vorkommen „CM (Cost Monitoring)“. Das Dokument selbst bleibt "
     "unverändert.",
     &Values::expandTermsOnExport},
    {"Webseiten als Karten speichern erlauben", "prefs-page-captures",
     "Lädt eine Seite nur, wenn du eine Webkarte anlegst oder aktualisierst, über einen eigenen Hilfsdienst "
     "ohne Cookies. Aus: Qavro stellt keine Verbindung her; gespeicherte Kopien bleiben lesbar.",
     &Values::pageCaptures},
    {"Ähnliche Inhalte in der Suche vorschlagen", "prefs-similarity-search",
     "Berechnet auf diesem Gerät mit dem mitgelieferten Modell; aus: kein Rechenaufwand für den "
     "Ähnlichkeitsindex.",
     &Values::similaritySearch},
};

constexpr CheckRow kMotionRow = {"Bewegung reduzieren", "prefs-reduce-motion",
                                 "Schaltet Übergänge aus, auch wenn das System sie zeigt.",
                                 &Values::reduceMotion};
constexpr CheckRow kNotificationRow = {
    "Systembenachrichtigungen für Erinnerungen", "prefs-system-notifications",
    "Aus: Erinnerungen erscheinen nur in der App.", &Values::systemNotifications};

// Rounding matters because 1.15 * 100 is slightly below 115 in floating point; cutting it off
// would show "114 %".
QString scaleLabel(double scale) { return QString::number(std::lround(scale * 100)) + " %"; }

std::vector<ui::MSelectItem> scaleItems() {
  std::vector<ui::MSelectItem> items;
  for (double scale : kScales)
    items.push_back({scale, scaleLabel(scale)});
  return items;
}

// Each style is shown as today's date written in it, so the user picks by example. The date is
// taken once, when the tab is built. The values are the enum's integers, which the select's
// handler casts back and `show` passes in again.
std::vector<ui::MSelectItem> dateItems() {
  const QDate today = QDate::currentDate();
  const std::chrono::year_month_day day{std::chrono::year(today.year()),
                                        std::chrono::month(static_cast<unsigned>(today.month())),
                                        std::chrono::day(static_cast<unsigned>(today.day()))};
  using i18n::DateStyle;
  std::vector<ui::MSelectItem> items;
  items.push_back({static_cast<int>(DateStyle::automatic),
                   trq("Automatisch ({0})", {i18n::formatDate(day, DateStyle::automatic)})});
  for (DateStyle style : {DateStyle::dotted, DateStyle::text, DateStyle::us, DateStyle::iso})
    items.push_back({static_cast<int>(style), QString::fromStdString(i18n::formatDate(day, style))});
  return items;
}

// The general tab's body: its controls show the watched preferences and
// write every change through at once.
class PreferencesBody final : public QWidget {
 public:
  // The order matters: `build` creates the selects, which `show` uses without null checks, so the
  // watch and the first `show` come after it.
  PreferencesBody(std::shared_ptr<const SettingsServices> services, std::function<void()> toShortcuts)
      : services_(std::move(services)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(settingsTabs(std::move(toShortcuts), false));
    auto* scroll = new QScrollArea;
    scroll->setObjectName("prefs-scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Takes the scroll area itself out of the tab order, so Tab moves between the controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* inner = new QWidget;
    rows_ = new QVBoxLayout(inner);
    rows_->setContentsMargins(0, 0, 8, 0);
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);
    // The control the keyboard reaches is scrolled into view.
    QObject::connect(qApp, &QApplication::focusChanged, this, [scroll, inner](QWidget*, QWidget* now) {
      // `now` is null when no widget has the focus, and the signal covers the whole application,
      // so focus changes outside the scrolled rows are ignored.
      if (now != nullptr && inner->isAncestorOf(now)) scroll->ensureWidgetVisible(now);
    });
    build();
    // The notification may come from another thread or after the body is gone. Going through the
    // application object runs the update at once on the user-interface thread and queues it from
    // elsewhere; the guarded pointer drops it once the widget is destroyed. The state is read
    // again when it runs, so a queued call shows the latest values and not those of its
    // notification.
    watch_ = services_->preferences->watch([self = QPointer<PreferencesBody>(this)](const AppPreferences&) {
      QMetaObject::invokeMethod(
          qApp,
          [self] {
            if (self) self->show(self->services_->preferences->state());
          },
          Qt::AutoConnection);
    });
    // Called after the watch is registered, so a change arriving during setup is not missed.
    show(services_->preferences->state());
    // The keyboard starts on the first setting once the dialog is up.
    QTimer::singleShot(0, theme_, [theme = QPointer<ui::MSelect>(theme_)] {
      if (theme) theme->setFocus(Qt::TabFocusReason);
    });
  }
  // `services_` shares ownership of the services, so the controller pointer is still there to
  // remove the watch.
  ~PreferencesBody() override { services_->preferences->unwatch(watch_); }

  // A preferred size only; rows that do not fit are reached by scrolling.
  QSize sizeHint() const override { return {396, 460}; }

 private:
  template <typename Edit>
  void change(Edit&& edit) {
    // Starts from the state of this moment, not from what the controls show, so one edit leaves
    // the other preferences as they are. Without a store hook the choice is dropped.
    const AppPreferences next = services_->preferences->state().copyWith(std::forward<Edit>(edit));
    if (services_->storePreferences) services_->storePreferences(next);
  }

  // Rows appear in the order of these calls. The updater and time-zone sections decide for
  // themselves whether they are added.
  void build() {
    rows_->addWidget(settingsSection(trq("Darstellung")));
    // The item values are cast directly to the theme enum, so 0, 1 and 2 have to keep matching its
    // values; the language select below depends on its enum in the same way.
    theme_ = addSelect(
        "Design", "prefs-theme", {{0, trq("System")}, {1, trq("Hell")}, {2, trq("Dunkel")}},
        [this](const QVariant& v) {
          change([&](Values& values) { values.themeMode = static_cast<device::ThemeMode>(v.toInt()); });
        });
    // The two language names are not translated, so they read the same in either interface
    // language.
    language_ = addSelect(
        "Sprache", "prefs-language",
        {{0, trq("System")}, {1, QStringLiteral("Deutsch")}, {2, QStringLiteral("English")}},
        [this](const QVariant& v) {
          change([&](Values& values) { values.language = static_cast<l10n::AppLanguage>(v.toInt()); });
        });
    dateStyle_ = addSelect("Datumsformat", "prefs-date-style", dateItems(), [this](const QVariant& v) {
      change([&](Values& values) { values.dateStyle = static_cast<i18n::DateStyle>(v.toInt()); });
    });
    textScale_ = addSelect("Textgröße", "prefs-text-scale", scaleItems(), [this](const QVariant& v) {
      change([&](Values& values) { values.textScale = v.toDouble(); });
    });
    editorScale_ = addSelect(
        "Textgröße im Dokument", "prefs-editor-scale", scaleItems(),
        [this](const QVariant& v) { change([&](Values& values) { values.editorScale = v.toDouble(); }); });
    addCheck(kMotionRow);
    rows_->addWidget(settingsSection(trq("Schreiben & Suche")));
    for (const CheckRow& row : kWritingRows)
      addCheck(row);
    rows_->addWidget(settingsSection(trq("Erinnerungen")));
    addCheck(kNotificationRow);
    addUpdates();
    addZone();
    rows_->addStretch(1);
  }

  // Adds a row with the caption on the left and the select on the right, and returns the select so
  // that `show` can set it. The callback gets the chosen item's value, not its index.
  ui::MSelect* addSelect(const char* label, const char* key, std::vector<ui::MSelectItem> items,
                         std::function<void(const QVariant&)> chosen) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    auto* caption = new QLabel(trq(label));
    caption->setTextFormat(Qt::PlainText);
    line->addWidget(caption, 1);
    // Each choice's menu row: the field's key and the choice's place ("prefs-text-scale-2").
    for (std::size_t index = 0; index < items.size(); ++index)
      items[index].key = QString("%1-%2").arg(key).arg(index);
    auto* select = new ui::MSelect(std::move(items));
    select->setObjectName(key);
    select->setSemanticLabel(trq(label));
    select->setMinimumWidth(180);
    QObject::connect(select, &ui::MSelect::chosen, select,
                     [chosen = std::move(chosen)](const QVariant& value) {
                       if (value.isValid()) chosen(value);
                     });
    line->addWidget(select);
    rows_->addWidget(row);
    return select;
  }

  // A checkbox with its label, and the detail below it in the small text
  // style, wrapped to the dialog's width.
  ui::MCheckbox* addCheckbox(const QString& title, const char* key, const char* detail,
                             std::function<void(bool)> changed) {
    auto* box = new ui::MCheckbox({.onChanged = std::move(changed), .title = title});
    box->setObjectName(key);
    // The width hint is ignored, so a long title cannot force the column wider than the dialog.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The visible note is a separate label, so the box carries the same text as its description
    // for screen readers.
    if (detail != nullptr) box->setAccessibleDescription(trq(detail));
    rows_->addWidget(box);
    if (detail != nullptr) {
      auto* note = new QLabel(trq(detail));
      note->setTextFormat(Qt::PlainText);
      note->setWordWrap(true);
      note->setFont(ui::kitFont(note, 11));
      // The left margin indents the note below its checkbox, and the bottom margin separates it
      // from the next row.
      note->setContentsMargins(34, 0, 0, 6);
      QPalette muted = note->palette();
      muted.setColor(QPalette::WindowText, ui::MTokens::of(this).muted());
      note->setPalette(muted);
      rows_->addWidget(note);
    }
    return box;
  }

  // Registers the box in `checks_` as well; without that entry it would still write its preference
  // but never show the stored value.
  void addCheck(const CheckRow& row) {
    bool Values::*const field = row.field;
    auto* box = addCheckbox(trq(row.label), row.key, row.detail,
                            [this, field](bool on) { change([&](Values& values) { values.*field = on; }); });
    checks_.push_back({box, field});
  }

  void addUpdates() {
    // Without the hook or a configured updater the section is left out and `updates_` stays null.
    if (!services_->updateState || !services_->updateState().configured) return;
    rows_->addWidget(settingsSection(trq("Updates")));
    updates_ = addCheckbox(trq("Automatisch nach Updates suchen"), "prefs-automatic-updates",
                           "Fragt nur den signierten Update-Feed ab, ohne Angaben zu Gerät oder Inhalten. "
                           "Installiert wird nur nach "
                           "Zustimmung.",
                           [this](bool on) {
                             if (!services_->setAutomaticChecks) return;
                             QPointer<PreferencesBody> self(this);
                             // The box is set from the host's state once the host has answered, so
                             // a change that did not take effect flips back. The answer may arrive
                             // after the tab has closed, hence the guarded pointer.
                             services_->setAutomaticChecks(on, [self] {
                               if (self && self->updates_)
                                 self->updates_->setValue(self->services_->updateState().automaticChecks);
                             });
                           });
    // Set here and not in `show`, because this value belongs to the updater and is not part of the
    // preferences.
    updates_->setValue(services_->updateState().automaticChecks);
  }

  void addZone() {
    // Asked once while the tab is built; a later change does not add or remove the section before
    // the tab is opened again.
    if (!services_->zoneEditable || !services_->zoneEditable()) return;
    rows_->addWidget(settingsSection(trq("Wissensordner")));
    const std::string zone = services_->workspaceTimeZone ? services_->workspaceTimeZone() : "UTC";
    auto* caption = new QLabel(trq("Arbeitszeitzone dieses Wissensordners"));
    caption->setTextFormat(Qt::PlainText);
    QPalette muted = caption->palette();
    muted.setColor(QPalette::WindowText, ui::MTokens::of(this).muted());
    caption->setPalette(muted);
    rows_->addWidget(caption);
    auto* field = new ui::MeetingZoneField(QString::fromStdString(zone), false);
    // The name carries the zone in force at opening, for example "workspace-zone-UTC", and keeps
    // it when another zone is chosen.
    field->setObjectName(QString::fromStdString("workspace-zone-" + zone));
    field->editor()->setObjectName("workspace-zone-editor");
    QObject::connect(field, &ui::MeetingZoneField::zoneChosen, field,
                     [services = services_](const QString& chosen) {
                       if (services->setWorkspaceTimeZone)
                         services->setWorkspaceTimeZone(chosen.toStdString());
                     });
    rows_->addWidget(field);
  }

  // Sets every preference control, not just the changed one, so edits made elsewhere appear here
  // too.
  void show(const AppPreferences& preferences) {
    const Values& values = preferences.values();
    theme_->setValue(static_cast<int>(values.themeMode));
    language_->setValue(static_cast<int>(values.language));
    dateStyle_->setValue(static_cast<int>(values.dateStyle));
    textScale_->setValue(values.textScale);
    editorScale_->setValue(values.editorScale);
    for (const auto& [box, field] : checks_)
      box->setValue(values.*field);
  }

  std::shared_ptr<const SettingsServices> services_;
  QVBoxLayout* rows_ = nullptr;
  ui::MSelect* theme_ = nullptr;
  ui::MSelect* language_ = nullptr;
  ui::MSelect* dateStyle_ = nullptr;
  ui::MSelect* textScale_ = nullptr;
  ui::MSelect* editorScale_ = nullptr;
  // Null unless the updater section was added.
  ui::MCheckbox* updates_ = nullptr;
  // Filled by `addCheck`; the boxes are owned by the widget tree, not by this list.
  std::vector<std::pair<ui::MCheckbox*, bool Values::*>> checks_;
  std::size_t watch_ = 0;
};

}  // namespace

// Each pass opens one general tab, and the same `closed` is handed from pass to pass, so it runs
// when the loop ends and not at each tab change. Without a `place` nothing opens and `closed` does
// not run.
void editPreferences(std::shared_ptr<const SettingsServices> services, std::function<void()> closed) {
  if (!services->place) return;
  const QVariant toShortcuts(QStringLiteral("shortcuts"));
  // Shared because the dialog's result arrives in one callback and is read in another, after this
  // function has returned.
  auto chosen = std::make_shared<bool>(false);
  ui::DialogRoute* route = ui::showMDialog(
      services->place,
      [services, toShortcuts](ui::DialogRoute& route) {
        // The tab switch closes the dialog with the marker value, while "Fertig" closes it without
        // one; that difference is what decides below whether the loop goes on.
        auto* body =
            new PreferencesBody(services, [&route, toShortcuts] { route.requestClose(toShortcuts); });
        auto* done = new ui::MButton(ui::MButtonKind::primary, trq("Fertig"));
        done->setObjectName("prefs-close");
        QObject::connect(done, &QAbstractButton::clicked, done, [&route] { route.requestClose(); });
        auto* dialog =
            new ui::MDialog({.title = trq("Einstellungen"), .content = body, .actions = {done}}, route);
        dialog->setObjectName("preferences-dialog");
        return dialog;
      },
      {}, [chosen, toShortcuts](const QVariant& result) { *chosen = result == toShortcuts; });
  // The other tab opens once this one has gone, focus restore included.
  whenGone(route, [services, closed, chosen] {
    // A missing hook counts as mounted. If the home screen has gone, the loop ends even though the
    // other tab was chosen.
    const bool mounted = !services->mounted || services->mounted();
    if (!*chosen || !mounted) {
      if (closed) closed();
      return;
    }
    // The flag from the shortcut tab is ignored, because the general tab returns however the other
    // one was closed. The presence is checked again, as the home screen may have gone while the
    // shortcuts were open.
    editShortcuts(services, true, [services, closed](bool) {
      if (!services->mounted || services->mounted())
        editPreferences(services, closed);
      else if (closed)
        closed();
    });
  });
}

}  // namespace qavro::settings
