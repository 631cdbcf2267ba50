#include "desktop_ui/help_content.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

#include "desktop_ui/buttons.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

constexpr int kHelpRadius = 10;
constexpr int kTextSize = 13;
// The system's monospace font for keys.
constexpr const char* kKeysFont = "DejaVu Sans Mono";

HelpEntry entry(const std::string& title, const std::string& explanation, std::optional<QString> keys,
                std::optional<QString> commandId) {
  return {text(title), text(explanation), std::move(keys), std::move(commandId)};
}

}  // namespace

std::vector<HelpSection> helpSections() {
  std::vector<HelpSection> sections;
  const auto add = [&sections](const std::string& title, std::vector<HelpEntry> entries) {
    sections.push_back({text(title), std::move(entries)});
  };
  add(l10n::tr("Schreiben"),
      {
          entry(l10n::tr("Blocktyp oder Befehl wählen"),
                l10n::tr("„/“ am Zeilenanfang oder nach einem Leerzeichen tippen, weitertippen zum Filtern, "
                         "↑↓ wählen, ↩ oder ⇥ ausführen, Esc schließt."),
                QStringLiteral("/"), std::nullopt),
          entry(l10n::tr("Überschrift, Liste, Aufgabe, Zitat, Tabelle"),
                l10n::tr("Zum Beispiel „/über“, „/liste“, „/aufgabe“, „/tabelle“."), text(l10n::tr("/über")),
                std::nullopt),
          entry(l10n::tr("Text formatieren"),
                l10n::tr("Text markieren: Über der Auswahl erscheint eine Leiste; oder die Tastenkürzel."),
                std::nullopt, QStringLiteral("format.bold")),
          entry(l10n::tr("Begriffe automatisch ausschreiben"),
                l10n::tr("Ein Kürzel eines Begriffs, zum Beispiel „;dp“, plus Leerzeichen wird zum vollen "
                         "Begriff (in den Einstellungen abschaltbar)."),
                QStringLiteral(";dp"), std::nullopt),
          entry(l10n::tr("Neue Begriffe vorschlagen lassen"),
                l10n::tr("Unter Begriffe › Vorschläge stehen Abkürzungen aus deinen Dokumenten, die noch "
                         "kein Begriff sind. „Als Begriff anlegen“ öffnet den Begriff ausgefüllt."),
                std::nullopt, std::nullopt),
      });
  add(l10n::tr("Verlinken"),
      {
          entry(l10n::tr("Auf ein Dokument, Projekt, Thema, eine Person oder einen Begriff verweisen"),
                l10n::tr("„[[“ tippen, Namen anfangen, ↩ fügt den Link ein."), QStringLiteral("[["),
                QStringLiteral("link.insert")),
          entry(l10n::tr("Eine Person erwähnen"), l10n::tr("„@“ am Wortanfang tippen und den Namen wählen."),
                QStringLiteral("@"), std::nullopt),
          entry(l10n::tr("Auf eine Überschrift oder einen Absatz verweisen"),
                l10n::tr("Im Link-Dialog ein Dokument wählen, dann die Stelle darin."), std::nullopt,
                QStringLiteral("link.insert")),
          entry(l10n::tr("Einen Abschnitt eines anderen Dokuments einbetten"),
                l10n::tr("„/referenz“: eine Referenzkarte zeigt die Quelle und bleibt aktuell."),
                text(l10n::tr("/referenz")), std::nullopt),
          entry(l10n::tr("Eine Webseite als Karte speichern"),
                l10n::tr("Die Seite wird einmal als Lesekopie gespeichert, auch offline lesbar. "
                         "„Aktualisieren“ legt eine neue Version an."),
                std::nullopt, QStringLiteral("link.insertWebCard")),
          entry(l10n::tr("Link öffnen"), l10n::tr("Cursor auf den Link setzen und das Tastenkürzel drücken."),
                std::nullopt, QStringLiteral("link.openAtCursor")),
          entry(l10n::tr("Link in der zweiten Ansicht öffnen"),
                l10n::tr("Beide Dokumente nebeneinander bearbeiten."), std::nullopt,
                QStringLiteral("link.openInSecondView")),
          entry(l10n::tr("Sehen, was auf dieses Dokument verweist"),
                l10n::tr("Inspektor, Reiter „Rückverweise“."), std::nullopt,
                QStringLiteral("view.inspector.links")),
          entry(l10n::tr("Sehen, wie alles zusammenhängt"),
                l10n::tr("Der Graph zeigt das Umfeld des Dokuments; ↩ öffnet ein Objekt."), std::nullopt,
                QStringLiteral("graph.showDocument")),
      });
  add(l10n::tr("Ordnen"),
      {
          entry(l10n::tr("Projekt und Themen zuordnen"),
                l10n::tr("„/zuordnen“ im Text oder der Knopf „Zuordnen“ im Dokumentkopf."),
                text(l10n::tr("/zuordnen")), QStringLiteral("document.assign")),
          entry(l10n::tr("Dokumenttyp ändern (Notiz, Meeting, eigene Typen)"),
                l10n::tr("„/typ“ im Text oder das Menü „…“ im Dokumentkopf."), text(l10n::tr("/typ")),
                QStringLiteral("document.changeType")),
          entry(l10n::tr("Neues Meeting mit Datum und Teilnehmern"),
                l10n::tr("Teilnehmer und Zeitzone stehen im Kopf des Meetings."), std::nullopt,
                QStringLiteral("document.createMeeting")),
          entry(l10n::tr("Aus einer Vorlage beginnen"),
                l10n::tr("Eigene Vorlagen speichert „Als Vorlage speichern“ im Dokumentmenü."), std::nullopt,
                QStringLiteral("document.newFromTemplate")),
      });
  add(l10n::tr("Aufgaben"),
      {
          entry(l10n::tr("Aufgabe im Text"),
                l10n::tr("„/aufgabe“ oder das Tastenkürzel macht die Zeile zur Aufgabe."),
                text(l10n::tr("/aufgabe")), QStringLiteral("block.toggleTask")),
          entry(l10n::tr("Erledigt setzen"), l10n::tr("In der Aufgabe das Tastenkürzel drücken."),
                std::nullopt, QStringLiteral("task.toggleComplete")),
          entry(l10n::tr("Fälligkeit, Erinnerung, Priorität, Zuständige"),
                l10n::tr("In der Aufgabe Esc drücken: die Steuerelemente der Aufgabe bekommen den Fokus; ⇥ "
                         "geht weiter."),
                std::nullopt, QStringLiteral("task.setDue")),
          entry(l10n::tr("Alle Aufgaben aus allen Dokumenten"),
                l10n::tr("Der Bereich „Aufgaben“ zeigt dieselben Aufgaben, nach Fälligkeit und Status."),
                std::nullopt, QStringLiteral("navigation.section1")),
          entry(l10n::tr("Ergebnis einer Aufgabe als Wissen ablegen"),
                l10n::tr("Die Ergebnisse unter einer Aufgabe werden ein eigenes Dokument mit Verweis."),
                std::nullopt, QStringLiteral("task.extractResult")),
      });
  add(l10n::tr("Finden und navigieren"),
      {
          entry(l10n::tr("Dokument öffnen"), l10n::tr("Namen tippen, ↩ öffnet."), std::nullopt,
                QStringLiteral("navigation.quickOpen")),
          entry(l10n::tr("Jeden Befehl finden"),
                l10n::tr("Die Befehlspalette listet alles, was die App kann, mit Tastenkürzel."),
                std::nullopt, QStringLiteral("commands.open")),
          entry(l10n::tr("Im ganzen Wissensbestand suchen"),
                l10n::tr("Mit Filtern nach Typ, Projekt, Thema, Person und Zeitraum."), std::nullopt,
                QStringLiteral("search.global")),
          entry(l10n::tr("Im Dokument suchen und ersetzen"),
                l10n::tr("Treffer werden markiert; ↩ springt weiter."), std::nullopt,
                QStringLiteral("search.inDocument")),
          entry(l10n::tr("Zwischen Bereichen springen"),
                l10n::tr("Navigation, Liste, Text und Inspektor reihum."), std::nullopt,
                QStringLiteral("focus.nextPane")),
          entry(l10n::tr("Zurück und vor"), l10n::tr("Wie im Browser, auch zu Stellen im Dokument."),
                std::nullopt, QStringLiteral("navigation.back")),
      });
  add(l10n::tr("Sicher arbeiten"),
      {
          entry(l10n::tr("Frühere Fassungen ansehen und zurückholen"),
                l10n::tr("Jede gespeicherte Änderung bleibt im Versionsverlauf."), std::nullopt,
                QStringLiteral("document.history")),
          entry(l10n::tr("Gelöschtes wiederherstellen"),
                l10n::tr("Der Papierkorb hält gelöschte Dokumente mit ihrem Verlauf."), std::nullopt,
                QStringLiteral("navigation.section8")),
          entry(l10n::tr("Tastenkürzel anpassen"), l10n::tr("Jeder Befehl kann ein eigenes Kürzel bekommen."),
                std::nullopt, QStringLiteral("settings.shortcuts")),
      });
  return sections;
}

std::vector<std::pair<QString, QString>> emptyNoteExamples() {
  return {
      {QStringLiteral("/"), text(l10n::tr("Blocktyp oder Befehl: Überschrift, Liste, Aufgabe, Tabelle …"))},
      {QStringLiteral("[["), text(l10n::tr("Auf ein Dokument, Projekt, Thema, eine Person verweisen"))},
      {QStringLiteral("@"), text(l10n::tr("Eine Person erwähnen"))},
      {text(l10n::tr("/zuordnen")), text(l10n::tr("Dieses Dokument einem Projekt oder Thema zuordnen"))},
      {QStringLiteral("/aufgabe"),
       text(l10n::tr("Eine Aufgabe mitten im Text, mit Fälligkeit und Erinnerung"))},
      {text(l10n::tr("/typ")), text(l10n::tr("Dokumenttyp ändern, zum Beispiel zu einem Meeting"))},
  };
}

EmptyNoteExamples::EmptyNoteExamples(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("empty-note-examples"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 8, 8);
  row->setSpacing(4);
  line_ = new QLabel;
  line_->setTextFormat(Qt::RichText);
  line_->setFont(kitFont(this, kTextSize));
  line_->setAccessibleDescription(QStringLiteral("live"));
  row->addWidget(line_, 1);
  auto* nextButton =
      new MIconButton(MIcon::rounded(QStringLiteral("chevron_right")), text(l10n::tr("Nächstes Beispiel")));
  nextButton->setObjectName(QStringLiteral("empty-note-next-example"));
  nextButton->setSize(30);
  nextButton->setIconSize(18);
  connect(nextButton, &QAbstractButton::clicked, this, &EmptyNoteExamples::next);
  row->addWidget(nextButton);
  auto* help = new MButton(MButtonKind::plain, text(l10n::tr("Alle Funktionen")));
  help->setObjectName(QStringLiteral("empty-note-help"));
  connect(help, &QAbstractButton::clicked, this, &EmptyNoteExamples::helpRequested);
  row->addWidget(help);
  refresh();
}

EmptyNoteExamples::~EmptyNoteExamples() {
  if (timer_ != 0) timeSource().cancel(timer_);
}

std::pair<QString, QString> EmptyNoteExamples::shown() const {
  const auto examples = emptyNoteExamples();
  return examples[static_cast<std::size_t>(index_) % examples.size()];
}

void EmptyNoteExamples::next() {
  ++index_;
  refresh();
}

void EmptyNoteExamples::setNoteEmpty(bool empty) {
  empty_ = empty;
  setVisible(empty);
  updateGeometry();
}

void EmptyNoteExamples::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new appearance brings new colours for the example line.
  if (event->type() == QEvent::PaletteChange) refresh();
}

void EmptyNoteExamples::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  arm();
}

void EmptyNoteExamples::arm() {
  if (timer_ != 0) timeSource().cancel(timer_);
  timer_ = 0;
  if (appearanceAt(this).reducedMotion) return;
  timer_ = timeSource().startSingleShot(kPeriod, [this] {
    timer_ = 0;
    if (empty_) next();
    arm();
  });
}

void EmptyNoteExamples::refresh() {
  const MTokens tokens = MTokens::of(this);
  const auto [keys, description] = shown();
  line_->setText(
      QStringLiteral("<span style=\"color:%1\">%2 </span><span style=\"color:%3; font-family:'%4'; "
                     "font-weight:600\">%5</span><span style=\"color:%1\">&nbsp;&nbsp;%6</span>")
          .arg(tokens.muted().name(), text(l10n::tr("Tippe")).toHtmlEscaped(), tokens.accent().name(),
               QString::fromLatin1(kKeysFont), keys.toHtmlEscaped(), description.toHtmlEscaped()));
}

QSize EmptyNoteExamples::sizeHint() const { return empty_ ? QWidget::sizeHint() : QSize(0, 0); }

void EmptyNoteExamples::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(MTokens::of(this).line(), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kHelpRadius, kHelpRadius);
}

BrandMark::BrandMark(int edge, QWidget* parent) : QWidget(parent), edge_(edge) {
  setFixedSize(edge, edge);
  setAccessibleName(QString());
}

QSize BrandMark::renderSize(qreal ratio) const {
  const int side = static_cast<int>(std::ceil(edge_ * ratio));
  return {side, side};
}

void BrandMark::paintEvent(QPaintEvent*) {
  static QSvgRenderer renderer(QStringLiteral(":/qavro/brand/mark.svg"));
  const qreal ratio = devicePixelRatioF();
  QImage image(renderSize(ratio), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter into(&image);
  into.setRenderHint(QPainter::Antialiasing);
  renderer.render(&into);
  into.end();
  image.setDevicePixelRatio(ratio);
  QPainter(this).drawImage(QRectF(0, 0, edge_, edge_), image);
}

}  // namespace qavro::ui
