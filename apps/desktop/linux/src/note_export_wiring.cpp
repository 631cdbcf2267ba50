/*
 * Carries the acting document out of the app: as a Markdown, Word or PDF file in a chosen folder,
 * through the desktop's share menu, or as a page for printing. Each command passes through
 * withDocument, which saves first, refuses a document without exactly one head and then gathers an
 * ExportRequest. File work runs in one-shot jobs on that request, and the outcome comes back to
 * NoteExports, which reports it in the window's status. The window may go away during these waits,
 * so the continuations check screen_ again.
 */
#include "desktop_host/note_export_wiring.h"

#include <QLocale>
#include <QPointer>
#include <string>
#include <utility>

#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_device/staging_folder.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_search/index_lifecycle.h"
#include "desktop_state/document_session.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/texts.h"
#include "document_formats/note_export.h"
#include "note_pdf/note_pdf.h"
#include "vardle_domain/errors.h"
#include "vardle_index/export_terms.h"
#include "vardle_platform_bridge/platform_adapters.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/readable_export/readable_export.h"

namespace qavro::host {
namespace {

using document_formats::NoteFileFormat;

// The last part of the path, for the status text: "/home/a/Note.docx" gives "Note.docx", and a
// path without a slash comes back whole.
std::string exportedFileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A damaged asset says so; any other failure in the window's words.
std::string exportFailureText(home::HomeScreen& screen, const std::exception_ptr& failure) {
  try {
    // The type behind an exception_ptr is found by throwing it again. A FormatError with another
    // text leaves its handler without returning, and the catch-all swallows other types, so both
    // end at describeError.
    std::rethrow_exception(failure);
  } catch (const vardle::FormatError& error) {
    if (std::string_view(error.what()) == document_formats::kDamagedNoteFile)
      return l10n::tr(document_formats::kDamagedNoteFile);
  } catch (...) {
  }
  return screen.describeError(failure);
}

// What a PDF needs beyond the note: its stem, the labels in the window's
// language and the paper of the locale.
struct PdfSettings {
  std::string stem;
  note_pdf::PdfLabels labels;
  bool letter = false;
};

// What one export hands its job: copies, so the job shares nothing.
struct ExportRequest {
  std::string vault;
  std::string documentId;
  vardle::Json data;
  document_formats::NamesTable names;
  NoteFileFormat format = NoteFileFormat::markdown;
  std::optional<PdfSettings> pdf;  // set: the note as a PDF instead
  // Filled by asPdf together with pdf. writeExport dereferences it on the PDF path, so a request
  // with pdf set must have it too.
  std::shared_ptr<note_pdf::FontLocator> fonts;
  std::optional<std::string> termIndex;  // set: abbreviations written out from it
};

// In a one-shot job: the note written into `folder`; its path.
std::string writeExport(const ExportRequest& request, const std::string& folder) {
  vardle::FileSystem& files = *vardle::FileSystem::posix();
  // Expansion comes before the split below, so a PDF and a note file get the same text. The
  // request itself stays unchanged.
  const vardle::Json data = request.termIndex
                                ? vardle::export_terms::expandTermsForExport(*request.termIndex, request.data)
                                : request.data;
  if (!request.pdf)
    return document_formats::exportNoteFile(files, request.vault, data, folder, request.names,
                                            request.format);
  return note_pdf::exportNotePdf(files, *request.fonts,
                                 {.vaultDirectory = request.vault,
                                  .data = data,
                                  .stem = request.pdf->stem,
                                  .targetFolder = folder,
                                  .labels = request.pdf->labels,
                                  .letter = request.pdf->letter,
                                  .names = request.names});
}

// What a share staged: the note file, then the folders beside it.
struct StagedShare {
  std::string note;
  std::vector<std::string> folders;
};

// In a one-shot job: the share staging folder emptied, the note exported
// into a new subfolder named by the time in microseconds.
StagedShare stageShare(const ExportRequest& request, const std::string& deviceFolder) {
  vardle::FileSystem& files = *vardle::FileSystem::posix();
  // Must come before the new subfolder is made, or that would be removed too. What an earlier
  // share staged stays on disk until this point.
  device::emptyStagingFolder(files, deviceFolder, device::kShareStagingName);
  const std::string folder =
      deviceFolder + "/" + device::kShareStagingName + "/" + std::to_string(files.currentTimeMicros());
  files.createDirectory(folder);
  StagedShare staged{writeExport(request, folder), {}};
  for (const vardle::DirectoryEntry& entry : files.list(folder))
    if (entry.type == vardle::EntryType::directory) staged.folders.push_back(folder + "/" + entry.name);
  return staged;
}

// In a one-shot job: the readable page of `documentId` alone written into a
// new subfolder of `printFolder` named by the time in microseconds; the
// page's path.
std::string writePrintPage(const std::string& vault, const std::string& documentId,
                           const std::string& printFolder) {
  const vardle::SharedFileSystem files = vardle::FileSystem::posix();
  const std::string target = printFolder + "/" + std::to_string(files->currentTimeMicros());
  vardle::readable_export::exportReadableVault(
      {.vaultRoot = vault, .destination = target, .documentIds = {documentId}, .html = true, .text = false},
      {.files = files});
  // Built from the export's layout, not returned by it: target "/p/17" and id "ab" give
  // "/p/17/documents/ab.html". A change of that layout must be repeated here.
  return target + "/documents/" + documentId + ".html";
}

// The document's title as stored; empty when it has none.
std::string documentTitle(const vardle::Json& data) {
  const vardle::Json* title = data.isObject() ? data.find("title") : nullptr;
  return title != nullptr && title->isString() ? title->asString() : std::string();
}

// The folder in which to reveal a file: "/a/b.md" gives "/a". For "/b.md" the slash is at 0, where
// cutting would leave an empty string, so "/" is returned, as it is for a path without a slash.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The second strings are the menu values that shareNote compares with "word" and "pdf". Another
// value there means Markdown, so a new entry needs its own case in shareNote.
ui::MMenuEntries shareMenuEntries() {
  const auto entry = [](const char* key, const char* value, const char* label, const char* icon) {
    return ui::MMenuItem{.value = QString(value),
                         .label = ui::trq(label),
                         .icon = ui::MIcon::outlined(icon),
                         .key = QString(key)};
  };
  return {ui::MMenuHeader{ui::trq("Teilen als")},
          entry("share-word", "word", "Word-Dokument (.docx)", "article"),
          entry("share-pdf", "pdf", "PDF (.pdf)", "picture_as_pdf"),
          entry("share-markdown", "markdown", "Markdown (.md)", "text_snippet")};
}

// Does the work behind the commands. It must live in a shared_ptr, since the operations call
// shared_from_this to stay alive while a save, a picker or a job is pending. The screen is not
// kept alive that way: screen_ turns null when the HomeScreen is destroyed, hence the repeated
// checks.
class NoteExports : public std::enable_shared_from_this<NoteExports> {
 public:
  NoteExports(home::HomeScreen& screen, NoteExportServices services)
      : screen_(&screen), services_(std::move(services)) {
    if (!services_.fonts) services_.fonts = note_pdf::systemFontLocator();
  }

  void exportNote(NoteFileFormat format, const home::ActingSession& acting) {
    withDocument(format, acting, [self = shared_from_this()](ExportRequest request) {
      self->pickFolder(std::move(request));
    });
  }

  void exportPdf(const home::ActingSession& acting) {
    // The Markdown format is a mere filler here: asPdf sets pdf, and writeExport looks at that
    // first.
    withDocument(NoteFileFormat::markdown, acting, [self = shared_from_this()](ExportRequest request) {
      self->pickFolder(self->asPdf(std::move(request)));
    });
  }

  void printDocument(const home::ActingSession& acting) {
    // Goes through withDocument for the save and the single-head check. print then takes just the
    // vault and the id, because the page is exported from the vault's files, not from the
    // request's data.
    withDocument(NoteFileFormat::markdown, acting,
                 [self = shared_from_this()](ExportRequest request) { self->print(request); });
  }

  void shareNote(const home::ActingSession& acting) {
    if (!mayStart(acting)) return;
    QWidget* window = screen_->window();
    // A one-pixel anchor in the middle: a window of 800 by 600 gives the point 400, 300. The
    // desktop's share menu later gets the same anchor.
    const QRect anchor(window->width() / 2, window->height() / 2, 1, 1);
    ui::showMMenu(window, anchor, shareMenuEntries(),
                  {.semanticLabel = ui::trq("Teilen als"), .afterClose = true},
                  [self = shared_from_this(), acting, anchor](const QVariant& value) {
                    if (!value.isValid() || !self->screen_) return;
                    const NoteFileFormat format =
                        value.toString() == "word" ? NoteFileFormat::word : NoteFileFormat::markdown;
                    const bool pdf = value.toString() == "pdf";
                    self->withDocument(format, acting, [self, pdf, anchor](ExportRequest request) {
                      self->share(pdf ? self->asPdf(std::move(request)) : std::move(request), anchor);
                    });
                  });
  }

 private:
  // screen_ must be known to be non-null before it is asked anything, so that test comes first. A
  // true result also means that root() has a value and openSession gave a live session, which
  // withDocument relies on.
  bool mayStart(const home::ActingSession& acting) {
    if (!screen_ || !screen_->mounted() || screen_->busy() || !screen_->root()) return false;
    const state::DocumentSessionPtr session = screen_->openSession(acting);
    return session && !session->disposed();
  }

  // Saves the acting view's document, then hands its current state to `next`.
  void withDocument(NoteFileFormat format, const home::ActingSession& acting,
                    std::function<void(ExportRequest)> next) {
    // Asked again although shareNote has asked already, since the window may have become busy or
    // changed while its menu was up.
    if (!mayStart(acting)) return;
    const std::string vault = *screen_->root();
    const state::DocumentSessionPtr session = screen_->openSession(acting);
    const device::AsyncResult<bool> saved = screen_->saveSession(session);
    // Vault and session are captured from before the save, so the export stays with the document
    // it was started for.
    saved.whenReady([self = shared_from_this(), saved, session, vault, format, next = std::move(next)] {
      // failure() is tested before get(). A save that answered false ends the export too, without
      // a message from here.
      if (!self->screen_ || saved.failure() || !saved.get() || session->disposed()) return;
      // Only a document with one head is carried out: which variant would it be?
      const auto contents = self->screen_->contents();
      // Missing contents or graph, zero heads and two heads end here alike, with the same message.
      if (!contents || !contents->graph || contents->graph->heads(session->id()).size() != 1)
        return self->status(l10n::tr("Erst den Konflikt dieses Dokuments lösen."));
      ExportRequest request{vault, session->id(), vardle::Json(), {}, format};
      try {
        // Read after the save. A throw here becomes a status text instead of leaving the callback.
        request.data = session->currentState()["data"];
      } catch (...) {
        return self->failed("Export fehlgeschlagen: {0}", std::current_exception());
      }
      request.names = exportNames(*contents->graph, document_formats::exportNameIds(request.data));
      request.termIndex = self->termIndex(contents->graph->vaultId(), vault);
      next(std::move(request));
    });
  }

  // The vault's search index when abbreviations are to be written out.
  std::optional<std::string> termIndex(const std::string& vaultId, const std::string& vault) const {
    // Without preferences, the localState lookup, a vault id or the setting, the result is empty
    // and writeExport leaves the abbreviations as they are. A lookup that throws a standard
    // exception has the same effect, so it does not stop the export. Just the path is formed here;
    // the index is not opened.
    if (!services_.preferences || !services_.localState || vaultId.empty()) return std::nullopt;
    if (!services_.preferences->state().values().expandTermsOnExport) return std::nullopt;
    try {
      return services_.localState(vaultId, vault) + "/" + search::kIndexFileName;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The request made a PDF one: the stem, the translated labels, the paper.
  ExportRequest asPdf(ExportRequest request) const {
    // Reads request.data for the stem, so it must come after withDocument has filled it. Language
    // and paper are settled here, before the job starts, so the job gets finished values.
    request.pdf = PdfSettings{
        .stem = note_pdf::pdfStem(request.data, l10n::tr(document_formats::kUntitledNoteName)),
        .labels = note_pdf::translatedPdfLabels([](const std::string& text) { return l10n::tr(text); }),
        .letter = note_pdf::letterPaper(QLocale::system().name().toStdString())};
    request.fonts = services_.fonts;
    return request;
  }

  void pickFolder(ExportRequest request) {
    // pdf is tested before format, since a PDF request carries the Markdown format.
    const QString title =
        ui::trq(request.pdf                              ? "Ordner für das PDF wählen"
                : request.format == NoteFileFormat::word ? "Ordner für das Word-Dokument wählen"
                                                         : "Ordner für die Markdown-Datei wählen");
    services_.chooser->choose(
        screen_->window(), title, std::nullopt,
        [self = shared_from_this(), request = std::move(request)](std::optional<std::string> folder) {
          if (folder && self->screen_) self->write(request, *folder);
        });
  }

  void write(ExportRequest request, const std::string& folder) {
    // Picked before request is moved into the job. The pointer refers to a string literal, so it
    // is still valid when the job reports.
    const char* failure = request.pdf ? "PDF-Export fehlgeschlagen: {0}" : "Export fehlgeschlagen: {0}";
    jobs::runJob(
        services_.loop, [request = std::move(request), folder] { return writeExport(request, folder); },
        jobs::JobDone<std::string>(
            [self = shared_from_this(), failure](vardle::worker::Outcome<std::string> written) {
              if (!self->screen_) return;
              if (!written.ok()) return self->failed(failure, written.error());
              self->status(l10n::tr("Exportiert: {0}", {exportedFileName(written.get())}));
            }));
  }

  void share(ExportRequest request, const QRect& anchor) {
    std::string deviceFolder;
    try {
      // Made (private) here when this is the first share of the device.
      services_.deviceStore->shareStaging();
      deviceFolder = services_.deviceStore->base();
    } catch (...) {
      return failed("Teilen fehlgeschlagen: {0}", std::current_exception());
    }
    // Taken before the next statement moves request away.
    const std::string title = documentTitle(request.data);
    jobs::runJob(
        services_.loop,
        [request = std::move(request), deviceFolder] { return stageShare(request, deviceFolder); },
        jobs::JobDone<StagedShare>(
            [self = shared_from_this(), anchor, title](vardle::worker::Outcome<StagedShare> staged) {
              if (!self->screen_) return;
              if (!staged.ok()) return self->failed("Teilen fehlgeschlagen: {0}", staged.error());
              self->offerShare(staged.get(), anchor, title);
            }));
  }

  // The staged files to the desktop's share menu; without one the note file
  // is shown in its folder instead.
  void offerShare(const StagedShare& staged, const QRect& anchor, const std::string& title) {
    std::vector<std::string> paths{staged.note};
    paths.insert(paths.end(), staged.folders.begin(), staged.folders.end());
    // Holds this object weakly, unlike the job callbacks, so a share menu that keeps the callback
    // for long does not keep the exports alive.
    const auto answered = [weak = weak_from_this(), note = staged.note](bool shown) {
      const auto self = weak.lock();
      if (!self || !self->screen_ || shown) return;
      self->services_.fileManager->reveal(vardle::bridge::platform_adapters::fileUrl(note),
                                          vardle::bridge::platform_adapters::fileUrl(parentOf(note)));
      self->status(l10n::tr("Kein Teilen-Menü verfügbar; die Datei wird im Ordner gezeigt."));
    };
    // A missing share service is treated like a menu that did not show, so both end in the same
    // fallback.
    if (!services_.shareFiles) return answered(false);
    services_.shareFiles(paths, anchor, title, answered);
  }

  void print(const ExportRequest& request) {
    std::string printFolder;
    try {
      printFolder = services_.deviceStore->printPreviews();
    } catch (...) {
      return failed("Drucken fehlgeschlagen: {0}", std::current_exception());
    }
    jobs::runJob(
        services_.loop,
        [vault = request.vault, id = request.documentId, printFolder] {
          return writePrintPage(vault, id, printFolder);
        },
        jobs::JobDone<std::string>([self = shared_from_this()](vardle::worker::Outcome<std::string> page) {
          if (!self->screen_) return;
          if (!page.ok()) return self->failed("Drucken fehlgeschlagen: {0}", page.error());
          const auto shown = [weak = std::weak_ptr<NoteExports>(self)](bool opened) {
            const auto live = weak.lock();
            if (!live) return;
            live->status(l10n::tr(opened ? "Druckseite geöffnet. Drucke sie dort mit dem Systemdialog."
                                         : "Es gibt keine App zum Anzeigen der Druckseite."));
          };
          // Without a way to open files the same callback is told false, so the user still gets a
          // message.
          if (!self->services_.openWithSystem) return shown(false);
          self->services_.openWithSystem(page.get(), shown);
        }));
  }

  // text is the untranslated key and must contain {0}, where the description of the failure goes.
  void failed(const char* text, const std::exception_ptr& failure) {
    if (screen_) status(l10n::tr(text, {exportFailureText(*screen_, failure)}));
  }

  void status(const std::string& text) {
    if (screen_ && screen_->mounted()) screen_->setStatus(text, true);
  }

  QPointer<home::HomeScreen> screen_;
  NoteExportServices services_;
};

}  // namespace

// Answers at once that no menu was shown. Used as shareFiles, it makes offerShare fall back to
// showing the file in its folder.
void noDesktopShareMenu(const std::vector<std::string>&, const QRect&, const std::string&,
                        std::function<void(bool shown)> done) {
  done(false);
}

// Ids without a summary or with an empty name are left out, so the table may be smaller than ids.
// The title counts just when no name is set: an unset name with the title "Plan" enters "Plan".
document_formats::NamesTable exportNames(const vardle::VaultGraph& graph,
                                         const std::vector<std::string>& ids) {
  document_formats::NamesTable names;
  for (const std::string& id : ids) {
    const std::optional<vardle::ObjectSummary> summary = graph.summary(id);
    if (!summary) continue;
    const std::string name = summary->name.value_or(summary->title.value_or(std::string()));
    if (!name.empty()) names.emplace(id, name);
  }
  return names;
}

NoteExportWiring::NoteExportWiring(home::HomeScreen& screen, home::CommandTable& commands,
                                   NoteExportServices services) {
  // One NoteExports serves the five commands. The handlers' captures own it and pending work adds
  // its own references, so it may outlive this wiring until that work has reported.
  auto exports = std::make_shared<NoteExports>(screen, std::move(services));
  registrations_.push_back(commands.addActing(
      "document.share", [exports](const home::ActingSession& acting) { exports->shareNote(acting); }));
  registrations_.push_back(commands.addActing(
      "document.print", [exports](const home::ActingSession& acting) { exports->printDocument(acting); }));
  registrations_.push_back(commands.addActing(
      "document.exportPdf", [exports](const home::ActingSession& acting) { exports->exportPdf(acting); }));
  registrations_.push_back(
      commands.addActing("document.exportMarkdown", [exports](const home::ActingSession& acting) {
        exports->exportNote(NoteFileFormat::markdown, acting);
      }));
  registrations_.push_back(commands.addActing(
      "document.exportWord",
      [exports](const home::ActingSession& acting) { exports->exportNote(NoteFileFormat::word, acting); }));
}

}  // namespace qavro::host
