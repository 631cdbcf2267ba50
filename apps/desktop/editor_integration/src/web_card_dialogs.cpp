/*
 * Shows the modal dialogs for putting a web page into a note as a card: one asks for the address,
 * and two yes-or-no questions share a common helper. None of them returns an answer directly; it
 * arrives through the `done` callback once the dialog's result is known. Without a parent widget
 * no dialog is built, and `done` is called at once with the negative answer, so callers need no
 * separate path for a missing window. An empty `done` is tolerated throughout.
 */
#include "desktop_editor_integration/web_card_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"

namespace qavro::editor_integration {

namespace {

// Where the box's title starts: the description lines up with it.
constexpr int kWebCardBoxIndent = 4 + 16 + 10;

QString webCardText(const char* text) { return QString::fromStdString(l10n::tr(text)); }

// Titles and button labels are German source strings that get translated while the dialog is
// built, whereas `text` must already be translated. The two keys become the buttons' object names.
struct WebCardQuestion {
  const char* title;
  QString text;
  const char* cancel;
  const char* cancelKey;
  const char* confirm;
  const char* confirmKey;
};

// A question with a plain and a primary button: true for the primary one.
void askWebCardQuestion(QWidget* place, const WebCardQuestion& question, std::function<void(bool)> done) {
  if (!place) {
    if (done) done(false);
    return;
  }
  // The builder holds `question` by reference, so it has to run before this function returns.
  // `done` is moved into the result callback, which outlives the call.
  ui::showMDialog(
      place,
      [&question](ui::DialogRoute& route) {
        auto* text = new QLabel(question.text);
        // Plain text keeps Qt from guessing that the string is rich text and interpreting markup
        // in it.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setMaximumWidth(kWebCardDialogColumn);
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, webCardText(question.cancel));
        cancel->setObjectName(question.cancelKey);
        // Passing the route as context object ends the connection when the route is destroyed, so
        // the captured reference is not used after that.
        QObject::connect(cancel, &ui::MButton::clicked, &route, [&route] { route.reject(); });
        auto* confirm = new ui::MButton(ui::MButtonKind::primary, webCardText(question.confirm));
        confirm->setObjectName(question.confirmKey);
        QObject::connect(confirm, &ui::MButton::clicked, &route, [&route] { route.accept(true); });
        // 60 wider than the address dialog, while the text keeps the same maximum column width.
        return new ui::MDialog({.title = webCardText(question.title),
                                .content = text,
                                .actions = {cancel, confirm},
                                .width = kWebCardDialogWidth + 60},
                               route);
      },
      {},
      [done = std::move(done)](const QVariant& result) {
        // A result that is missing or not true counts as a no, so the caller acts only on the
        // primary button's explicit true.
        if (done) done(result.isValid() && result.toBool());
      });
}

}  // namespace

// Hands back the address with the script choice, or nullopt if there is no parent or the dialog
// ended without submitting. The builder reads `initialAddress` by reference, so it must run before
// this function returns.
void showWebCardDialog(QWidget* place, const QString& initialAddress,
                       std::function<void(std::optional<WebCardAddressAnswer>)> done) {
  if (!place) {
    if (done) done(std::nullopt);
    return;
  }
  ui::showMDialog(
      place,
      [&initialAddress](ui::DialogRoute& route) {
        auto* column = new QWidget;
        column->setMaximumWidth(kWebCardDialogColumn);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto* field = new ui::MTextField(
            {.text = initialAddress,
             .hint = QStringLiteral("https://…"),
             .label = webCardText("Webadresse"),
             .autofocus = true,
             .helpText = webCardText("Mit #Abschnitt im Link beginnt die Karte an dieser Stelle.")});
        field->setObjectName("web-card-address");
        auto* scripts = new ui::MCheckbox({.title = webCardText("Seite mit Skripten laden")});
        // The box's own second line is cut to one line; this one wraps.
        auto* about =
            new QLabel(webCardText("Für Seiten, die ihren Inhalt erst im Browser aufbauen. Ohne "
                                   "Haken wird das bei wenig Inhalt automatisch versucht."));
        about->setTextFormat(Qt::PlainText);
        about->setWordWrap(true);
        // The left margin is 4 + 16 + 10 = 30, which puts the explanation under the checkbox title
        // and not under the box.
        about->setContentsMargins(kWebCardBoxIndent, 0, 0, 0);
        // The palette role gives the explanation the placeholder colour and follows the theme,
        // where a fixed colour would not.
        about->setForegroundRole(QPalette::PlaceholderText);
        scripts->setObjectName("web-card-scripts");
        // A guarded pointer: it turns null if the checkbox is destroyed, and the callback then
        // does nothing.
        QPointer<ui::MCheckbox> box(scripts);
        // The callback writes the new value back into the box, which is where submit reads it
        // from.
        scripts->setOnChanged([box](bool value) {
          if (box) box->setValue(value);
        });
        layout->addWidget(field);
        layout->addWidget(scripts);
        layout->addWidget(about);
        QPointer<ui::MTextField> typed(field);
        QPointer<ui::MCheckbox> ticked(scripts);
        // Shared by the Enter key and the primary button so both send the same result: a list with
        // the text first and the tick second. The result callback relies on this order and on the
        // length of two.
        auto submit = [&route, typed, ticked] {
          const QString text = typed ? typed->text() : QString();
          route.requestClose(QVariantList{text, ticked && ticked->value()});
        };
        // The cast gives null if the field's inner editor is not a line edit; Enter is then left
        // unconnected and the button remains.
        if (auto* line = qobject_cast<QLineEdit*>(field->editor()))
          QObject::connect(line, &QLineEdit::returnPressed, field, submit);
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, webCardText("Abbrechen"));
        cancel->setObjectName("web-card-cancel");
        QObject::connect(cancel, &ui::MButton::clicked, &route, [&route] { route.reject(); });
        auto* insert = new ui::MButton(ui::MButtonKind::primary, webCardText("Speichern und einfügen"));
        insert->setObjectName("web-card-insert");
        QObject::connect(insert, &ui::MButton::clicked, &route, submit);
        auto* dialog = new ui::MDialog({.title = webCardText("Webseite als Karte einfügen"),
                                        .content = column,
                                        .actions = {cancel, insert},
                                        .width = kWebCardDialogWidth},
                                       route);
        dialog->setObjectName("web-card-dialog");
        return dialog;
      },
      {},
      [done = std::move(done)](const QVariant& result) {
        if (!done) return;
        // A QVariant that holds no list converts to an empty one, so a cancelled dialog fails the
        // size test below and yields nullopt.
        const QVariantList answer = result.toList();
        if (answer.size() != 2) return done(std::nullopt);
        // The address is passed on as typed, neither trimmed nor checked here, so an empty one
        // still arrives as an answer and not as nullopt.
        done(WebCardAddressAnswer{answer[0].toString().toStdString(), answer[1].toBool()});
      });
}

// Yields true only for "Erlauben". The wording tells the user when a page is loaded, what the
// website learns and where the copy goes, so it has to change together with that behaviour.
void askPageCaptureConsent(QWidget* place, std::function<void(bool allowed)> done) {
  askWebCardQuestion(
      place,
      {"Webseiten speichern erlauben?",
       webCardText(
           "Qavro lädt die Seite dafür einmal über einen eigenen Hilfsdienst aus dem Internet – nur "
           "jetzt und wenn du „Aktualisieren“ wählst, nie von selbst. Die Website erfährt dabei deine "
           "IP-Adresse und den Zeitpunkt; Cookies werden weder gesendet noch gespeichert. Die Kopie "
           "liegt danach im Wissensordner und wird mit ihm synchronisiert. Du kannst das in den "
           "Einstellungen wieder ausschalten."),
       "Abbrechen", "page-captures-cancel", "Erlauben", "page-captures-allow"},
      std::move(done));
}

// `cardHasVersion` changes just the wording: with an earlier version the text adds that it is kept
// either way. The answer means the same in both cases, true to save the thin copy and false to
// discard it.
void askKeepThinCapture(QWidget* place, bool cardHasVersion, std::function<void(bool keep)> done) {
  askWebCardQuestion(
      place,
      {"Wenig Inhalt gefunden",
       cardHasVersion
           ? webCardText(
                 "Die Seite enthielt kaum Text. Vielleicht braucht sie eine Anmeldung oder eine "
                 "Cookie-Zustimmung, oder es gibt sie nicht mehr. Die bisherige Version bleibt in jedem "
                 "Fall erhalten. Die neue trotzdem speichern?")
           : webCardText("Die Seite enthielt kaum Text. Vielleicht braucht sie eine Anmeldung oder eine "
                         "Cookie-Zustimmung. Trotzdem speichern?"),
       "Verwerfen", "web-card-discard-thin", "Trotzdem speichern", "web-card-keep-thin"},
      std::move(done));
}

}  // namespace qavro::editor_integration
