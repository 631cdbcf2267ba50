#pragma once

// The open document carried out of the vault as a file: the commands
// "document.exportMarkdown", "document.exportWord", "document.exportPdf",
// "document.share" and "document.print" of the document's action menu, the
// document list's menu and the command palette.
//
// Each one: nothing unless the home screen is shown, a vault is open, no
// long operation runs and the acting view has a document; pending edits are
// saved first (a failed save reports itself and ends the command); the
// folder picker titled "Ordner für die Markdown-Datei wählen" or "Ordner für
// das Word-Dokument wählen" (cancelling ends the command silently); then
// document_formats::exportNoteFile writes the document's current state in a
// one-shot job, with the display names of the people, projects, topics,
// terms and documents it names (objects with exactly one head only). The
// status line shows "Exportiert: {0}" with the file's name, or "Export
// fehlgeschlagen: {0}" with "Eine Datei der Notiz ist beschädigt" for a
// damaged asset and the window's error text for any other failure.
// With the preference "expandTermsOnExport" on (the default), the job first
// writes each abbreviation out at its first mention from the definitions of
// the vault's search index "search.sqlite" in its per-device folder
// (export_terms::expandTermsForExport); without an index they stand as
// written. The vault is never changed.
//
// "document.exportPdf" runs the same way with the picker "Ordner für das PDF
// wählen" and note_pdf::exportNotePdf: the stem is the title made safe
// ("Notiz" in the window's language when blank), the labels are in the
// window's language, the paper is US Letter where the system's locale names
// the US, Canada, Mexico or the Philippines and A4 elsewhere. Failures
// "PDF-Export fehlgeschlagen: {0}".
//
// "document.share" shows the menu "Teilen als" at the window's centre with
// "share-word", "share-pdf" and "share-markdown"; dismissing it ends the command. The
// document is saved and read as above; a job empties the device store's
// "share" staging folder (device::emptyStagingFolder: links are removed,
// never followed), exports into a new subfolder named by the time in
// microseconds and lists the folders beside the note. The note file and
// those folders go to the desktop's share menu (`shareFiles`, anchored
// where the menu stood, titled with the document's title); when there is
// none (Linux has none), the note file is shown selected in the file manager
// and the status line says "Kein Teilen-Menü verfügbar; die Datei wird im
// Ordner gezeigt."; a shown share menu reports nothing. Failures "Teilen
// fehlgeschlagen: {0}".
//
// "document.print" ("Drucken…") saves the document as above, writes its
// readable page (readable_export::exportReadableVault with this document
// alone, HTML only) into a new subfolder of the device store's "print"
// folder named by the time in microseconds, and opens
// "<folder>/documents/<id>.html" with the desktop's opener, where the user
// prints it: "Druckseite geöffnet. Drucke sie dort mit dem Systemdialog.",
// or "Es gibt keine App zum Anzeigen der Druckseite." when nothing opens it;
// failures "Drucken fehlgeschlagen: {0}". Print folders are kept.
//
// Every command stops with "Erst den Konflikt dieses Dokuments lösen." when
// the document has more than one head or the vault's graph is not loaded.
//
// Threads: user-interface thread; the job answers there.

#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_home/command_table.h"
#include "desktop_host/folders_channel.h"
#include "document_formats/document_view.h"
#include "note_pdf/note_pdf.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_worker/event_loop.h"

namespace qavro::home {
class HomeScreen;
}
namespace qavro::device {
class LocalDeviceStore;
class PreferencesController;
}  // namespace qavro::device

namespace qavro::host {

// The display names of `ids` in `graph`: each object with exactly one head
// and a non-empty `name` (people, projects, topics, terms) or else `title`
// (documents).
document_formats::NamesTable exportNames(const vardle::VaultGraph& graph,
                                         const std::vector<std::string>& ids);

// What the desktop's share menu is asked: the files, the place on the
// window it stands at, the title; `done(true)` once the menu was shown,
// `done(false)` when the desktop has none.
using ShareFiles = std::function<void(const std::vector<std::string>& paths, const QRect& anchor,
                                      const std::string& title, std::function<void(bool shown)> done)>;

// The Linux desktops offer no share menu: answers false at once.
void noDesktopShareMenu(const std::vector<std::string>& paths, const QRect& anchor, const std::string& title,
                        std::function<void(bool shown)> done);

struct NoteExportServices {
  vardle::worker::Executor loop;  // where the jobs answer
  std::shared_ptr<FolderChooser> chooser;
  std::shared_ptr<FileManager> fileManager;               // where a share without a share menu shows the file
  ShareFiles shareFiles;                                  // null: no share menu
  std::shared_ptr<device::LocalDeviceStore> deviceStore;  // its "share" and "print" folders
  // Opens a file with the desktop's default program; `done(false)` when
  // nothing opened it.
  std::function<void(const std::string& path, std::function<void(bool opened)> done)> openWithSystem;
  // Where the PDF's faces are found; none: the system's (fontconfig).
  std::shared_ptr<note_pdf::FontLocator> fonts;
  // The preference "expandTermsOnExport" and the vault's per-device folder
  // (vault id, vault folder), where the search index lies; either missing:
  // abbreviations stay as they stand.
  std::shared_ptr<device::PreferencesController> preferences;
  std::function<std::string(const std::string& vaultId, const std::string& folder)> localState;
};

class NoteExportWiring {
 public:
  // `screen` outlives the wiring; no service but `fonts` and `openWithSystem`
  // may be null (without an opener a print says that no app shows it).
  NoteExportWiring(home::HomeScreen& screen, home::CommandTable& commands, NoteExportServices services);
  NoteExportWiring(const NoteExportWiring&) = delete;
  NoteExportWiring& operator=(const NoteExportWiring&) = delete;

 private:
  std::vector<home::CommandTable::Registration> registrations_;
};

}  // namespace qavro::host
