#pragma once

// Files from outside the vault become new notes: the commands
// "import.folder", "import.document" (Markdown and Word), "import.html" and
// "import.text" of the overflow menu. Each one: nothing while an operation
// runs, in a read-only vault or without a writer; a folder or file picker;
// the files read in a one-shot job (the folder scan, or one reader); a
// preview dialog; on confirmation the notes created through the documents'
// new-document road; the result in the status line.
//
//   folder    preview "folder-import-preview" with one line per scanned file
//             ("{0} → Notiz „{1}“ ({2} Absätze)", or "{0} → ausgelassen: {1}"
//             in the muted colour), "folder-import-confirm" ("{0} Notizen
//             importieren", disabled without importable files); the notes
//             are created one after another, not opened, stopping at the
//             first that fails: "{0} Notizen importiert." or "{0} von {1}
//             Notizen importiert; der Rest wurde nicht angelegt.". A note
//             that was committed but not shown again counts as created.
//   document  "document-import-preview"/"document-import-confirm", the note
//             opened; failures "Import fehlgeschlagen: {0}";
//   html      the same with "HTML-Import fehlgeschlagen: {0}";
//   text      one paragraph per line; "Textimport fehlgeschlagen: {0}".
//
// Cancelling a picker or a preview (Escape too) ends the command silently.
// Source files are only read.
//
// Threads: user-interface thread; jobs answer there.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_home/command_table.h"
#include "document_formats/imported_note.h"
#include "vardle_worker/event_loop.h"

class QWidget;

namespace qavro::home {
class HomeScreen;
}

namespace qavro::host {

class DocumentWiring;

using Picked = std::function<void(std::optional<std::string> path)>;

// How the commands ask for a folder and a file.
struct ImportChoosers {
  std::function<void(QWidget* window, const QString& title, Picked done)> folder;
  // `extensions` without dots, e.g. {"md", "markdown", "docx"}.
  std::function<void(QWidget* window, const QString& title, const QStringList& extensions, Picked done)> file;
};

// Qt's own dialogs (not the platform's), which also take a typed path.
ImportChoosers dialogImportChoosers();

// Creates `notes` in order while `alive`, stopping at the first whose
// creation is not a success; then `report(created, total)` when still alive.
void importNotesInOrder(
    std::vector<html_note_import::ImportedNote> notes,
    std::function<device::AsyncResult<bool>(const html_note_import::ImportedNote&)> create,
    std::function<bool()> alive, std::function<void(int created, int total)> report);

class ImportWiring {
 public:
  // `screen` outlives the wiring.
  ImportWiring(home::HomeScreen& screen, std::shared_ptr<DocumentWiring> documents,
               home::CommandTable& commands, vardle::worker::Executor loop, ImportChoosers choosers);
  ImportWiring(const ImportWiring&) = delete;
  ImportWiring& operator=(const ImportWiring&) = delete;

 private:
  std::vector<home::CommandTable::Registration> registrations_;
};

}  // namespace qavro::host
