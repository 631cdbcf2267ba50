/*
 * Builds the modal dialogs around attachments and turns each into an asynchronous answer. A call
 * creates a promise, hands ui::showMDialog one callback that builds the content and one that
 * receives the closing value, and returns the promise's result at once. Buttons end a dialog
 * through route.requestClose, and the second callback translates that value into the answer. A
 * connection to the route's destroyed signal answers when the window goes away first, so a waiting
 * caller is released. The text and PDF previews share one frame and differ in size and in how they
 * fill it.
 */
#include "desktop_host/attachment_dialogs.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/texts.h"
#include "vardle_domain/byte_count.h"

namespace qavro::host {

namespace {

using device::AsyncPromise;
using device::AsyncResult;

constexpr int kAttachmentDialogWidth = 440;
constexpr int kAttachmentWarningWidth = 420;
constexpr int kTextPreviewWidth = 680;
constexpr int kTextPreviewHeight = 450;
constexpr int kPdfPreviewWidth = 850;
constexpr int kPdfPreviewHeight = 620;

ui::MButton* attachmentButton(ui::MButtonKind kind, const char* german, const char* key,
                              std::function<void()> pressed) {
  // The German text doubles as the translation key. The button itself is the context of the
  // connection, so the handler goes away together with the button.
  auto* made = new ui::MButton(kind, ui::trq(german));
  if (key) made->setObjectName(key);
  QObject::connect(made, &QAbstractButton::clicked, made, std::move(pressed));
  return made;
}

// File names and texts of files are shown as written, never as markup.
QLabel* attachmentLine(const std::string& text, const char* key = nullptr) {
  auto* label = new QLabel(QString::fromStdString(text));
  // QLabel guesses the format by default, so a file named "<b>x</b>" would lose its tags and turn
  // bold without this line.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (key) label->setObjectName(key);
  return label;
}

// A dialog whose window goes away unanswered answers `fallback`.
template <typename T>
void answerWhenDialogGone(ui::DialogRoute* route, AsyncPromise<T> promise, T fallback) {
  // The route is answered by its result callback in the normal case and destroyed afterwards, so
  // this handler has to test ready() before it completes the promise. The lambda keeps its own
  // copy of the promise, which lets it run after the function that opened the dialog has returned.
  QObject::connect(route, &QObject::destroyed, [promise, fallback]() mutable {
    if (!promise.result().ready()) promise.complete(std::move(fallback));
  });
}

std::string shownSize(std::int64_t bytes) {
  // Only English gets the decimal point; any other language gets the comma.
  const char separator = l10n::currentLanguage() == l10n::AppLanguage::en ? '.' : ',';
  return vardle::formatByteCount(bytes, separator);
}

}  // namespace

// Resolves to the description when the user confirms and to nullopt when the dialog is cancelled
// or disappears. An empty string is therefore a confirmed answer with an empty description, and
// callers must test the optional, not the text.
AsyncResult<std::optional<std::string>> confirmImport(QWidget* place, const ImportQuestion& question) {
  AsyncPromise<std::optional<std::string>> promise;
  // Shared by the text field, which writes each edit into it, and the result callback, which reads
  // it after the dialog has closed. Reading the field itself at that point would depend on the
  // widget still existing.
  auto description = std::make_shared<QString>(QString::fromStdString(question.description));
  auto* route = ui::showMDialog(
      place,
      [question, description](ui::DialogRoute& route) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        column->addWidget(attachmentLine(
            question.image
                ? l10n::tr("„{0}“ wird lokal im Wissensordner gespeichert.", {question.name})
                : l10n::tr(
                      "„{0}“ wird als Anhang dieses Dokuments gespeichert. Die Quelldatei bleibt erhalten.",
                      {question.name}),
            "attachment-confirm-text"));
        column->addWidget(
            attachmentLine(l10n::tr("Größe: {0}", {shownSize(question.size)}), "attachment-confirm-size"));
        // Only images have a description field. For other files the shared text stays as the
        // caller passed it and comes back unchanged on confirmation.
        if (question.image) {
          column->addWidget(attachmentLine(l10n::tr("Bildbeschreibung")));
          // Submitting the field closes with true, the same value as the add button, so both ways
          // of confirming run through one path.
          auto* field =
              new ui::MTextField({.text = *description,
                                  .label = ui::trq("Bildbeschreibung"),
                                  .autofocus = true,
                                  .onChanged = [description](const QString& text) { *description = text; },
                                  .onSubmitted = [&route](const QString&) { route.requestClose(true); }});
          field->setObjectName("attachment-description");
          column->addWidget(field);
        }
        auto* cancel = attachmentButton(ui::MButtonKind::plain, "Abbrechen", "attachment-cancel",
                                        [&route] { route.requestClose(false); });
        auto* add = attachmentButton(ui::MButtonKind::primary, "Hinzufügen", "attachment-confirm",
                                     [&route] { route.requestClose(true); });
        auto* dialog =
            new ui::MDialog({.title = ui::trq(question.image ? "Bild einfügen" : "Anhang hinzufügen"),
                             .content = content,
                             .actions = {cancel, add},
                             .width = kAttachmentDialogWidth},
                            route);
        dialog->setObjectName("attachment-confirm-dialog");
        return dialog;
      },
      {},
      [promise, description](const QVariant& result) mutable {
        // An invalid result means the dialog closed without a value, false means the cancel
        // button; both count as a refusal.
        if (!result.isValid() || !result.toBool()) return promise.complete(std::nullopt);
        promise.complete(description->toStdString());
      });
  answerWhenDialogGone(route, promise, std::optional<std::string>());
  return promise.result();
}

// Resolves to "open" or "reveal" as chosen, or to nullopt when the user cancels or the window goes
// away. The two strings are compared again by the code that opens the attachment, so a renamed
// value has to change in both places.
AsyncResult<std::optional<std::string>> askExecutable(QWidget* place, const std::string& name) {
  AsyncPromise<std::optional<std::string>> promise;
  auto* route = ui::showMDialog(
      place,
      [name](ui::DialogRoute& route) {
        QLabel* warning = attachmentLine(
            l10n::tr(
                "„{0}“ kann beim Öffnen ein Programm oder Skript starten. Öffne es nur, wenn du der Quelle "
                "vertraust.",
                {name}),
            "attachment-open-warning");
        warning->setMaximumWidth(kAttachmentWarningWidth);
        // Cancelling closes without a value, which leaves the two other buttons as the only source
        // of a string.
        auto* cancel = attachmentButton(ui::MButtonKind::plain, "Abbrechen", "attachment-open-cancel",
                                        [&route] { route.requestClose(); });
        auto* reveal = attachmentButton(ui::MButtonKind::plain, "Im Dateimanager zeigen", "attachment-reveal",
                                        [&route] { route.requestClose(QStringLiteral("reveal")); });
        auto* open = attachmentButton(ui::MButtonKind::primary, "Trotzdem öffnen", "attachment-open-anyway",
                                      [&route] { route.requestClose(QStringLiteral("open")); });
        auto* dialog = new ui::MDialog({.title = ui::trq("Ausführbare Datei"),
                                        .content = warning,
                                        .actions = {cancel, reveal, open},
                                        .width = kAttachmentDialogWidth},
                                       route);
        dialog->setObjectName("attachment-executable-dialog");
        return dialog;
      },
      {},
      [promise](const QVariant& result) mutable {
        // The type test matters because toString() would also convert other values, such as a
        // bool, into a text that looks like an answer.
        if (!result.isValid() || result.typeId() != QMetaType::QString) return promise.complete(std::nullopt);
        promise.complete(result.toString().toStdString());
      });
  answerWhenDialogGone(route, promise, std::optional<std::string>());
  return promise.result();
}

// Turns a status word into a sentence for the user. A word that is not in the table gets the
// general line about file types without a preview; "ready" is not in it either, so callers handle
// that status before they ask.
std::string previewStatusLine(const std::string& status) {
  // The table holds the German keys and not translated text. It is built once, while l10n::tr runs
  // on each call, so a change of language shows in the next line asked for.
  static const std::pair<const char*, const char*> kLines[] = {
      {"missing", "Anhang ist noch nicht lokal verfügbar."},
      {"unavailable", "Anhangdatei ist momentan nicht lesbar."},
      {"invalid", "Anhangbytes stimmen nicht mit ihrem Hash überein."},
      {"too_large", "Textanhang ist für die lokale Vorschau zu groß."},
      {"unsupported_encoding", "Textanhang ist kein gültiges UTF-8."},
      {"password_protected", "Passwortgeschützter Anhang kann lokal nicht gelesen werden."},
      {"unsupported", "Dieser Anhangtyp oder seine ZIP-Struktur wird nicht unterstützt."},
  };
  for (const auto& [known, line] : kLines)
    if (status == known) return l10n::tr(line);
  return l10n::tr("Für diesen Dateityp ist noch keine lokale Vorschau verfügbar.");
}

namespace {

// A preview dialog titled with the file name: `fill` puts the content into
// a `width` × `height` area; one button "Schließen".
AsyncResult<void> showPreviewDialog(QWidget* place, const std::string& name, QSize area,
                                    std::function<void(QVBoxLayout& column)> fill) {
  // The void result only tells the caller that the preview was closed; no button or way of closing
  // makes a difference.
  AsyncPromise<void> promise;
  auto* route = ui::showMDialog(
      place,
      [name, area, fill](ui::DialogRoute& route) {
        auto* content = new QWidget;
        // The fixed size keeps the dialog the same whether it shows a long text, many pages or a
        // single status line.
        content->setFixedSize(area);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        // The filler runs while the dialog is being built, possibly after the caller's data is
        // gone, which is why both previews capture their preview by value.
        fill(*column);
        auto* close = attachmentButton(ui::MButtonKind::primary, "Schließen", "attachment-preview-close",
                                       [&route] { route.requestClose(); });
        // The frame is 44 wider than its content, so the text preview with its 680 gets a dialog
        // of 724 and the PDF preview with 850 gets 894.
        auto* dialog = new ui::MDialog({.title = QString::fromStdString(name),
                                        .content = content,
                                        .actions = {close},
                                        .width = area.width() + 44},
                                       route);
        dialog->setObjectName("attachment-preview-dialog");
        return dialog;
      },
      {}, [promise](const QVariant&) mutable { promise.complete(); });
  // The same release as answerWhenDialogGone, written out because a promise of void completes
  // without a fallback value.
  QObject::connect(route, &QObject::destroyed, [promise]() mutable {
    if (!promise.result().ready()) promise.complete();
  });
  return promise.result();
}

void addStatusLine(QVBoxLayout& column, const std::string& line) {
  column.addWidget(attachmentLine(line, "attachment-preview-status"));
  // The stretch takes the remaining height and so holds the line at the top of the area.
  column.addStretch(1);
}

}  // namespace

AsyncResult<void> showTextPreview(QWidget* place, const TextPreview& preview) {
  return showPreviewDialog(
      place, preview.name, {kTextPreviewWidth, kTextPreviewHeight}, [preview](QVBoxLayout& column) {
        // Any status but "ready" replaces the whole content by its sentence; text and the
        // shortened mark are looked at only after this test.
        if (preview.status != "ready") return addStatusLine(column, previewStatusLine(preview.status));
        if (preview.shortened)
          column.addWidget(
              attachmentLine(l10n::tr("Vorschau auf 100000 Zeichen begrenzt"), "attachment-preview-limit"));
        auto* text = new QPlainTextEdit;
        text->setObjectName("attachment-preview-text");
        text->setReadOnly(true);
        // Selecting by mouse and keyboard stays possible, so the text can be copied although it
        // cannot be edited.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Plain text again, so an attachment holding HTML shows its source.
        text->setPlainText(QString::fromStdString(preview.text));
        column.addWidget(text, 1);
      });
}

// Shows the already drawn pages one below the other. Nothing is rendered from the PDF here: each
// entry of preview.pages holds the bytes of one PNG picture.
AsyncResult<void> showPdfPreview(QWidget* place, const PdfPreview& preview) {
  return showPreviewDialog(
      place, preview.name, {kPdfPreviewWidth, kPdfPreviewHeight}, [preview](QVBoxLayout& column) {
        // The raw status word goes into the sentence, so "invalid" reads as "PDF nicht lokal
        // lesbar (invalid)." in German.
        if (preview.status != "ready")
          return addStatusLine(column, l10n::tr("PDF nicht lokal lesbar ({0}).", {preview.status}));
        auto* scroll = new QScrollArea;
        scroll->setObjectName("attachment-pdf-pages");
        // Lets the page column follow the width of the scroll area, which is what the centred
        // alignment of the pages needs to take effect.
        scroll->setWidgetResizable(true);
        auto* pages = new QWidget;
        auto* stack = new QVBoxLayout(pages);
        stack->setSpacing(12);
        for (std::size_t i = 0; i < preview.pages.size(); ++i) {
          QImage picture;
          // The format is given explicitly, so Qt does not have to detect it from the content.
          picture.loadFromData(reinterpret_cast<const uchar*>(preview.pages[i].data()),
                               static_cast<int>(preview.pages[i].size()), "PNG");
          auto* page = new QLabel;
          // The name carries the page number in the document, not the position in the list: with
          // firstPage 3 the first picture is attachment-pdf-page-3 and the next one
          // attachment-pdf-page-4.
          page->setObjectName(QString("attachment-pdf-page-%1").arg(preview.firstPage + static_cast<int>(i)));
          page->setAlignment(Qt::AlignHCenter);
          page->setPixmap(QPixmap::fromImage(picture));
          stack->addWidget(page);
        }
        stack->addStretch(1);
        scroll->setWidget(pages);
        column.addWidget(scroll, 1);
      });
}

}  // namespace qavro::host
