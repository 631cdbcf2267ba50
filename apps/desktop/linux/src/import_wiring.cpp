/*
 * Adds four menu-style commands that turn a folder or a single file into new notes. Each run goes
 * the same way: check that the screen can take an import, ask for a path, read it in a job, show a
 * preview, and create notes once the user confirms. File kinds differ just in a table of texts and
 * functions, while a folder yields many notes that are created strictly one after another. Since
 * every step may finish much later, callbacks share ownership of the import object but hold the
 * screen and the document wiring weakly, testing them again before use.
 */
#include "desktop_host/import_wiring.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/folders_channel.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "document_formats/docx_note_reader.h"
#include "document_formats/folder_import.h"
#include "document_formats/html_note_reader.h"
#include "document_formats/markdown_note_reader.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::host {

using html_note_import::ImportedBlock;
using html_note_import::ImportedNote;
using html_note_import::ParsedNote;

namespace {

constexpr int kPreviewWidth = 560;
// Upper limit for the folder list; a shorter list takes its own height instead.
constexpr int kPreviewListHeight = 300;

// Handed to both the folder scan and the document import, so Word files are parsed the same way on
// either path.
const document_formats::DocxNoteReader kWordReader = document_formats::parseDocxNote;

// Asked when a command starts. The pointer test comes first because the other calls go through it;
// the later callbacks test just that the screen still exists.
bool mayImport(const QPointer<home::HomeScreen>& screen) {
  return screen && screen->mounted() && !screen->busy() && !screen->vaultReadOnly() && screen->writer();
}

// "/home/a/Plan.md" gives "Plan.md"; a path without a slash comes back whole, and one ending in a
// slash gives an empty string.
std::string lastSegment(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name without an ending of `extensions` (any letter case).
std::string withoutEnding(const std::string& fileName, std::initializer_list<std::string_view> extensions) {
  // Lowered for the comparison alone. The result is cut from the original, so "Plan.MD" becomes
  // "Plan" with its capital kept.
  const std::string lowered = vardle::text::asciiLowerCase(fileName);
  // The first match returns, so one ending at most is removed: "a.md.txt" with ".txt" gives
  // "a.md". A file named just ".md" gives an empty string, which callers must replace.
  for (const std::string_view extension : extensions)
    if (lowered.ends_with(extension)) return fileName.substr(0, fileName.size() - extension.size());
  return fileName;
}

// One line of the folder preview, cut with an ellipsis; skipped files muted.
class PreviewLine final : public QWidget {
 public:
  // The text is painted by hand, so the widget has no size of its own: the minimum height reserves
  // one line of the font plus 6 pixels. The accessible name carries the full text, even where the
  // painted line is cut.
  PreviewLine(QString text, bool muted, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), muted_(muted) {
    setMinimumHeight(QFontMetrics(ui::kitFont(this, 13)).height() + 6);
    setAccessibleName(text_);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Read at each paint rather than stored, so the line uses the colours in force at that moment.
    const ui::MTokens tokens = ui::MTokens::of(this);
    ui::drawElidedLine(painter, QRectF(rect()), text_, ui::kitFont(this, 13),
                       muted_ ? tokens.muted() : tokens.text());
  }

 private:
  QString text_;
  bool muted_;
};

// `place` is used for the font lookup alone; the label is returned without a parent, and whoever
// puts it into a layout or dialog takes it over.
QLabel* previewText(QWidget* place, const QString& text) {
  auto* label = new QLabel(text);
  // File names and note titles end up in this text. With QLabel's automatic format, a title that
  // looks like markup could be rendered as such instead of shown literally.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(ui::kitFont(place, 14));
  // Has to follow the text, wrapping and font, since the wrapped height depends on all three. It
  // is worked out for 560 - 44 = 516 pixels.
  label->setMinimumHeight(label->heightForWidth(kPreviewWidth - 44));
  return label;
}

// Both buttons keep a reference to `route`, so the route must outlive them. Cancel closes without
// a value and accept closes with true, which is how the result callbacks tell them apart.
std::pair<ui::MButton*, ui::MButton*> previewButtons(ui::DialogRoute& route, const QString& confirm) {
  auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
  QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.requestClose(); });
  auto* accept = new ui::MButton(ui::MButtonKind::primary, confirm);
  QObject::connect(accept, &QAbstractButton::clicked, accept, [&route] { route.requestClose(true); });
  return {cancel, accept};
}

// The dialog builder borrows `scanned` by reference and so has to run while the caller's vector
// exists. The result callback runs later and holds just its own copy of `confirmed`.
void showFolderPreview(QWidget* place, const std::vector<ImportedNote>& scanned,
                       std::function<void()> confirmed) {
  // Counts the notes without a problem: five files of which two were skipped give 3, the number
  // shown in the text and on the confirm button.
  int importable = 0;
  for (const ImportedNote& note : scanned)
    importable += !note.problem;
  ui::showMDialog(
      place,
      [&scanned, importable](ui::DialogRoute& route) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        column->addWidget(previewText(
            &route,
            scanned.empty()
                ? ui::trq("Der Ordner enthält keine Text- oder HTML-Dateien.")
                : ui::trq("{0} von {1} Dateien werden als neue Notizen angelegt. Die Quelldateien bleiben "
                          "unverändert.",
                          {importable, int(scanned.size())})));
        // With an empty folder the dialog consists of the message and its buttons, without an
        // empty scroll area.
        if (!scanned.empty()) {
          auto* lines = new QWidget;
          lines->setObjectName("folder-import-files");
          auto* list = new QVBoxLayout(lines);
          list->setContentsMargins(0, 0, 0, 0);
          list->setSpacing(0);
          for (const ImportedNote& note : scanned) {
            const QString text =
                note.problem ? ui::trq("{0} → ausgelassen: {1}", {note.fileName, l10n::tr(*note.problem)})
                             : ui::trq("{0} → Notiz „{1}“ ({2} Absätze)",
                                       {note.fileName, note.title, int(note.blocks.size())});
            list->addWidget(new PreviewLine(text, note.problem.has_value(), lines));
          }
          // Takes up spare height at the bottom, so a short list stays packed at the top instead
          // of being spread out.
          list->addStretch();
          auto* scroll = new QScrollArea;
          scroll->setWidget(lines);
          // Ties the lines to the width of the viewport. As the horizontal bar is off, a long line
          // is shortened by its ellipsis rather than scrolled sideways.
          scroll->setWidgetResizable(true);
          scroll->setFrameShape(QFrame::NoFrame);
          scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
          scroll->setMaximumHeight(kPreviewListHeight);
          // Read after the lines are added, because the hint comes from them. A list 120 pixels
          // high asks for 120; one of 900 asks for 300 and scrolls.
          scroll->setMinimumHeight(std::min(kPreviewListHeight, lines->sizeHint().height()));
          column->addWidget(scroll);
        }
        auto [cancel, accept] = previewButtons(route, ui::trq("{0} Notizen importieren", {importable}));
        accept->setObjectName("folder-import-confirm");
        // Zero covers both an empty folder and one where every file was skipped; the dialog can
        // then just be cancelled.
        accept->setEnabled(importable > 0);
        auto* dialog = new ui::MDialog({.title = ui::trq("Ordner importieren"),
                                        .content = content,
                                        .actions = {cancel, accept},
                                        .width = kPreviewWidth},
                                       route);
        dialog->setObjectName("folder-import-preview");
        return dialog;
      },
      {},
      [confirmed](const QVariant& result) {
        // A dialog closed without a value must not count as consent, so validity is tested along
        // with the value.
        if (result.isValid() && result.toBool()) confirmed();
      });
}

// Title and text are captured by copy, so the caller's strings need not outlive the call.
void showFilePreview(QWidget* place, const QString& title, const QString& text, const char* key,
                     std::function<void()> confirmed) {
  ui::showMDialog(
      place,
      [title, text, key](ui::DialogRoute& route) {
        auto [cancel, accept] = previewButtons(route, ui::trq("Importieren"));
        // Without this test a null key would still produce the bare name "-confirm". The key
        // "document-import" gives "document-import-confirm" here and "document-import-preview" for
        // the dialog.
        if (key) accept->setObjectName(QString(key) + "-confirm");
        auto* dialog = new ui::MDialog({.title = title,
                                        .content = previewText(&route, text),
                                        .actions = {cancel, accept},
                                        .width = kPreviewWidth},
                                       route);
        if (key) dialog->setObjectName(QString(key) + "-preview");
        return dialog;
      },
      {},
      [confirmed](const QVariant& result) {
        if (result.isValid() && result.toBool()) confirmed();
      });
}

// One file read in a job, previewed and created as an opened note.
struct FileImport {
  QString pickTitle;
  QStringList extensions;
  // Called inside the job, not in its callback, so it gets the path and nothing of the screen. An
  // error it raises is reported through `failure`.
  std::function<ParsedNote(const std::string& path)> read;
  // The title when the reader gives none.
  std::function<std::string(const std::string& fileName)> fallbackTitle;
  QString previewTitle;
  // The preview's text for the file name, the title and the block count.
  std::function<QString(const std::string&, const std::string&, int)> previewText;
  // May be null, which leaves the dialog and its button unnamed. Copies of this struct share the
  // pointer, so it must point to text that lasts, such as a literal.
  const char* key;
  // Message with one placeholder, {0}, filled with the screen's description of the error.
  const char* failure;
};

// Must be owned by a shared_ptr before a method is called, because the methods use
// shared_from_this. Each pending chooser, job or dialog holds such a pointer, which keeps this
// object alive until the answer arrives, even if the screen has gone by then.
class Imports : public std::enable_shared_from_this<Imports> {
 public:
  Imports(home::HomeScreen& screen, std::shared_ptr<DocumentWiring> documents, vardle::worker::Executor loop,
          ImportChoosers choosers)
      : screen_(&screen), documents_(std::move(documents)), loop_(loop), choosers_(std::move(choosers)) {}

  // A missing folder in the answer means nothing was chosen, and the import ends there without a
  // message.
  void importFolder() {
    if (!mayImport(screen_)) return;
    choosers_.folder(screen_->window(),
                     ui::trq("Ordner mit Text-, HTML-, Markdown- oder Word-Dateien wählen"),
                     [self = shared_from_this()](std::optional<std::string> folder) {
                       if (folder && self->screen_) self->scan(*folder);
                     });
  }

  // `kind` is copied into the callback because callers pass a temporary that is gone before the
  // user has picked a file.
  void importFile(const FileImport& kind) {
    if (!mayImport(screen_)) return;
    choosers_.file(screen_->window(), kind.pickTitle, kind.extensions,
                   [self = shared_from_this(), kind](std::optional<std::string> path) {
                     if (path && self->screen_) self->readFile(kind, *path);
                   });
  }

 private:
  // The job captures a copy of the folder path and not this object, so reading does not depend on
  // the screen. Everything that touches the screen happens in the result callback.
  void scan(const std::string& folder) {
    jobs::runJob(
        loop_,
        [folder] {
          return folder_import::scanImportFolder(*vardle::FileSystem::posix(), folder, kWordReader);
        },
        jobs::JobDone<std::vector<ImportedNote>>(
            [self = shared_from_this()](vardle::worker::Outcome<std::vector<ImportedNote>> scanned) {
              // The screen may have been closed while the folder was being read.
              if (!self->screen_) return;
              if (!scanned.ok())
                return self->status(
                    l10n::tr("Ordner nicht lesbar: {0}", {self->screen_->describeError(scanned.error())}));
              std::vector<ImportedNote> notes = std::move(scanned).get();
              // The confirm callback takes its own copy of the notes: it runs when the dialog is
              // answered, after the local vector has gone.
              showFolderPreview(self->screen_->window(), notes, [self, notes] {
                if (self->screen_) self->createAll(notes);
              });
            }));
  }

  // Files with a problem are dropped first, so the totals reported afterwards count importable
  // notes: five scanned with two skipped is reported out of 3.
  void createAll(const std::vector<ImportedNote>& scanned) {
    std::vector<ImportedNote> importable;
    for (const ImportedNote& note : scanned)
      if (!note.problem) importable.push_back(note);
    // Held weakly so that a long run does not keep the wiring alive.
    const std::weak_ptr<DocumentWiring> documents = documents_;
    importNotesInOrder(
        std::move(importable),
        [documents](const ImportedNote& note) {
          // Locked anew for each note. If the wiring has gone, the false result stops the run and
          // the notes created so far are reported.
          const auto live = documents.lock();
          if (!live) return device::AsyncResult<bool>::completed(false);
          // The last argument is false here, while the single-file import passes true for the one
          // note it opens.
          return live->createImported(note.title, note.blocks, false);
        },
        [self = shared_from_this()] { return bool(self->screen_); },
        [self = shared_from_this()](int created, int total) {
          // Three of three gives the plain success message; a stop after two gives "2 von 3" and
          // says that the rest was not created.
          self->status(created == total
                           ? l10n::tr("{0} Notizen importiert.", {created})
                           : l10n::tr("{0} von {1} Notizen importiert; der Rest wurde nicht angelegt.",
                                      {created, total}));
        });
  }

  // Only the reader function and the path go into the job; the whole `kind` is needed again in the
  // callback for texts and the fallback title.
  void readFile(const FileImport& kind, const std::string& path) {
    jobs::runJob(
        loop_, [read = kind.read, path] { return read(path); },
        jobs::JobDone<ParsedNote>(
            [self = shared_from_this(), kind, path](vardle::worker::Outcome<ParsedNote> read) {
              if (!self->screen_) return;
              if (!read.ok()) return self->failed(kind, read.error());
              ParsedNote note = std::move(read).get();
              const std::string fileName = lastSegment(path);
              // A title from the reader wins; the file name is consulted just when there is none.
              const std::string title = note.title ? *note.title : kind.fallbackTitle(fileName);
              // The blocks must be counted here, before they are moved into the confirm callback
              // below.
              const QString text = kind.previewText(fileName, title, int(note.blocks.size()));
              showFilePreview(self->screen_->window(), kind.previewTitle, text, kind.key,
                              [self, kind, title, blocks = std::move(note.blocks)] {
                                // The dialog may have stayed open for long, so both the wiring and
                                // the screen are tested again before a note is created.
                                const auto documents = self->documents_.lock();
                                if (!self->screen_ || !documents) return;
                                documents->createImported(title, blocks, true).whenReady([] {});
                              });
            }));
  }

  // Uses the screen without a test of its own; callers have to make sure it still exists.
  void failed(const FileImport& kind, std::exception_ptr failure) {
    status(l10n::tr(kind.failure, {screen_->describeError(failure)}));
  }

  // Does nothing once the screen has gone, so late reports can call it without a test.
  void status(const std::string& text) {
    if (screen_) screen_->setStatus(text, true);
  }

  // Turns null by itself when the screen is destroyed, which is what the tests in the callbacks
  // rely on.
  QPointer<home::HomeScreen> screen_;
  // The constructor receives a shared pointer but keeps this weak one, so an import never prolongs
  // the life of the wiring.
  std::weak_ptr<DocumentWiring> documents_;
  vardle::worker::Executor loop_;
  ImportChoosers choosers_;
};

// "  Plan " gives "Plan"; an empty or blank name gives the fallback.
std::string trimmedOr(const std::string& name, std::string fallback) {
  const std::string_view trimmed = vardle::text::trimmed(name);
  return trimmed.empty() ? fallback : std::string(trimmed);
}

// The title falls back in two steps: "Plan.docx" becomes "Plan", while "  .md" leaves just spaces
// and so gets the general title.
FileImport documentImport() {
  return FileImport{
      .pickTitle = ui::trq("Markdown- oder Word-Datei importieren"),
      .extensions = {"md", "markdown", "docx"},
      .read =
          [](const std::string& path) {
            return document_formats::readDocumentNotePreview(*vardle::FileSystem::posix(), path, kWordReader);
          },
      .fallbackTitle =
          [](const std::string& fileName) {
            return trimmedOr(withoutEnding(fileName, {".markdown", ".md", ".docx"}),
                             l10n::tr("Importierte Notiz"));
          },
      .previewTitle = ui::trq("Datei importieren"),
      .previewText =
          [](const std::string& fileName, const std::string& title, int blocks) {
            return ui::trq(
                "„{0}“ wird als neue bearbeitbare Notiz „{1}“ mit {2} Blöcken angelegt. Bilder werden "
                "nur als Textplatzhalter übernommen; Makros, Felder und verknüpfte Inhalte werden nicht "
                "ausgeführt oder geladen. Die Quelldatei bleibt erhalten.",
                {fileName, title, blocks});
          },
      .key = "document-import",
      .failure = "Import fehlgeschlagen: {0}",
  };
}

// The order of the two endings does not matter: "index.html" does not end in ".htm", so neither
// can match in place of the other.
FileImport htmlImport() {
  return FileImport{
      .pickTitle = ui::trq("HTML-Datei importieren"),
      .extensions = {"html", "htm"},
      .read =
          [](const std::string& path) {
            return html_note_import::readHtmlNotePreview(*vardle::FileSystem::posix(), path);
          },
      .fallbackTitle =
          [](const std::string& fileName) {
            return trimmedOr(withoutEnding(fileName, {".html", ".htm"}), l10n::tr("Importierte Notiz"));
          },
      .previewTitle = ui::trq("HTML-Datei importieren"),
      .previewText =
          [](const std::string& fileName, const std::string& title, int blocks) {
            return ui::trq(
                "„{0}“ wird als neue bearbeitbare Notiz „{1}“ mit {2} Blöcken angelegt. Bilder werden "
                "nur als Textplatzhalter übernommen. Verknüpfte Dateien und Netzadressen werden nicht "
                "geladen. Die Quelldatei bleibt erhalten.",
                {fileName, title, blocks});
          },
      .key = nullptr,
      .failure = "HTML-Import fehlgeschlagen: {0}",
  };
}

FileImport textImport() {
  return FileImport{
      .pickTitle = ui::trq("Textdatei importieren"),
      .extensions = {"txt"},
      .read =
          [](const std::string& path) {
            // No title is set, so a text note is named after its file.
            ParsedNote note;
            // Each line becomes a paragraph block of its own, so the count in the preview equals
            // the number of lines read.
            for (std::string& line : folder_import::readTextNoteLines(*vardle::FileSystem::posix(), path))
              note.blocks.push_back(ImportedBlock{"paragraph", std::move(line), std::nullopt, std::nullopt});
            return note;
          },
      // The name as it is, spaces kept, when it holds more than spaces.
      .fallbackTitle =
          [](const std::string& fileName) {
            const std::string base = withoutEnding(fileName, {".txt"});
            return vardle::text::trimmed(base).empty() ? l10n::tr("Importierte Notiz") : base;
          },
      .previewTitle = ui::trq("Textdatei importieren"),
      .previewText =
          [](const std::string& fileName, const std::string& title, int lines) {
            return ui::trq(
                "„{0}“ wird als neue Notiz „{1}“ mit {2} Absätzen angelegt. Die Quelldatei bleibt erhalten.",
                {fileName, title, lines});
          },
      .key = nullptr,
      .failure = "Textimport fehlgeschlagen: {0}",
  };
}

}  // namespace

// The folder chooser is created once and kept inside the returned function, whereas the file
// function builds a new dialog for each call.
ImportChoosers dialogImportChoosers() {
  return ImportChoosers{
      .folder = [chooser = dialogFolderChooser()](
                    QWidget* window, const QString& title,
                    Picked done) { chooser->choose(window, title, std::nullopt, std::move(done)); },
      .file =
          [](QWidget* window, const QString& title, const QStringList& extensions, Picked done) {
            auto* dialog = new QFileDialog(window, title);
            dialog->setObjectName("file-dialog");
            dialog->setOption(QFileDialog::DontUseNativeDialog, true);
            // The dialog is shown without blocking, so no code here is left to delete it; it frees
            // itself after closing.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setFileMode(QFileDialog::ExistingFile);
            QStringList patterns;
            for (const QString& extension : extensions)
              patterns << "*." + extension << "*." + extension.toUpper();
            // Qt takes the patterns from the parentheses, separated by spaces, as in "Title (*.txt
            // *.TXT)".
            dialog->setNameFilter(title + " (" + patterns.join(' ') + ")");
            dialog->setWindowModality(Qt::WindowModal);
            // `finished` is emitted for acceptance and cancelling alike, so `done` also hears
            // about a cancelled dialog, with an empty path.
            QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
              const QStringList chosen = dialog->selectedFiles();
              std::optional<std::string> path;
              // The result is tested as well as the list, since a cancelled dialog may still have
              // a file selected.
              if (result == QDialog::Accepted && !chosen.isEmpty())
                path.emplace(chosen.front().toStdString());
              done(std::move(path));
            });
            // Returns at once; the answer comes through the `finished` handler, which therefore
            // has to be connected first.
            dialog->open();
          },
  };
}

namespace {

// State of one run, shared by the chain of callbacks and freed when the last of them lets go.
struct ImportRun {
  std::vector<ImportedNote> notes;
  std::function<device::AsyncResult<bool>(const ImportedNote&)> create;
  std::function<bool()> alive;
  std::function<void(int, int)> report;
  // Both the index of the note to create and the number already created, as it grows only after a
  // success.
  std::size_t next = 0;
};

// Handles one note and calls itself from its completion, so a note starts only when the one before
// it has been created. The run ends at the end of the list, at the first failure, or silently when
// `alive` says no.
void createNext(const std::shared_ptr<ImportRun>& run) {
  if (!run->alive()) return;
  // Also catches an empty list, which is reported as 0 of 0 without a call to `create`.
  if (run->next == run->notes.size()) return run->report(int(run->next), int(run->notes.size()));
  const device::AsyncResult<bool> created = run->create(run->notes[run->next]);
  // Capturing `run` keeps the state alive while the result is pending; `created` is captured so
  // that its outcome can be read.
  created.whenReady([run, created] {
    // The failure is tested before the value is read. A stored failure and a plain false both end
    // the run.
    if (created.failure() || !created.get()) {
      // `next` has not moved past the failed note: if the third of five fails, 2 of 5 is reported.
      // `alive` is asked again because time has passed since the start of the step.
      if (run->alive()) run->report(int(run->next), int(run->notes.size()));
      return;
    }
    ++run->next;
    createNext(run);
  });
}

}  // namespace

// The fields are filled in declaration order, leaving `next` at 0. No handle is returned; a run
// can be stopped from outside only through `alive`.
void importNotesInOrder(std::vector<ImportedNote> notes,
                        std::function<device::AsyncResult<bool>(const ImportedNote&)> create,
                        std::function<bool()> alive, std::function<void(int created, int total)> report) {
  createNext(std::make_shared<ImportRun>(
      ImportRun{std::move(notes), std::move(create), std::move(alive), std::move(report)}));
}

ImportWiring::ImportWiring(home::HomeScreen& screen, std::shared_ptr<DocumentWiring> documents,
                           home::CommandTable& commands, vardle::worker::Executor loop,
                           ImportChoosers choosers) {
  // Not stored in a member: the four command handlers share it, so it lives as long as one of them
  // or a pending import does.
  auto imports = std::make_shared<Imports>(screen, std::move(documents), loop, std::move(choosers));
  registrations_.push_back(commands.add("import.folder", [imports] { imports->importFolder(); }));
  // The table of texts is built inside the handler, so its translations are looked up at each run
  // and not once at start-up.
  registrations_.push_back(
      commands.add("import.document", [imports] { imports->importFile(documentImport()); }));
  registrations_.push_back(commands.add("import.html", [imports] { imports->importFile(htmlImport()); }));
  registrations_.push_back(commands.add("import.text", [imports] { imports->importFile(textImport()); }));
}

}  // namespace qavro::host
