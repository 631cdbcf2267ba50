#pragma once

// Chosen documents of the open vault written as a readable site: the
// command "export.readable" ("HTML/Text exportieren" in the overflow menu,
// "Lesbaren Export erstellen (HTML und Text)" in the command palette).
//
// Nothing happens while a long operation runs or without an open vault. The
// acting view's document is saved first (a failed save ends the command
// silently). Without live documents the status line says "Keine aktiven
// Dokumente zum Exportieren.". Otherwise the dialog "Lesbaren Export
// erstellen" ("readable-export") lists every live document by title, with
// only the open one checked when a document is open, else all; "Alle
// auswählen" / "Auswahl leeren", the formats "HTML" and "Plaintext", and
// "Ziel wählen", enabled only with a document and a format chosen. The
// folder picker "Ziel für lesbaren Export wählen" asks for the parent; the
// site goes into a new "Qavro-Export-<8 hex digits>" there, written by
// readable_export::exportReadableVault in a one-shot job while the home
// screen is busy. The status line then says "Export erstellt: {0}
// Dokumente, {1} Anhänge. HTML/Text sind nicht verlustfrei." or "Lesbarer
// Export fehlgeschlagen: {0}" with the window's error text; after an HTML
// export the dialog "Export bereit" ("readable-export-ready") offers
// "Druckansicht öffnen", which opens the site's index.html with the
// system's default program ("Druckansicht konnte nicht geöffnet werden."
// when that fails).
//
// While the export runs it stands in the job ledger as kind "export" (source
// the vault, parent the chosen folder, options "ids", "html", "text"); an
// export cut off by the end of the program is offered again at the next
// start and then runs with the stored choice, into a new folder.
//
// Threads: user-interface thread; the job answers there.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_device/job_ledger.h"
#include "desktop_home/command_table.h"
#include "desktop_host/folders_channel.h"
#include "vardle_worker/event_loop.h"

namespace qavro::home {
class HomeScreen;
}

namespace qavro::host {

struct ReadableExportServices {
  vardle::worker::Executor loop;  // where the jobs answer
  std::shared_ptr<FolderChooser> chooser;
  // Opens a file with the system's default program; false when it could not.
  std::function<bool(const std::string& path)> openWithSystem;
  // Where the export stands while it runs; null: not recorded.
  std::shared_ptr<device::JobLedger> jobs;
  // When a recorded job started; the epoch when null.
  std::function<device::Instant()> now;
};

class ReadableExportWiring {
 public:
  // `screen` outlives the wiring; no service but `jobs` may be null.
  ReadableExportWiring(home::HomeScreen& screen, home::CommandTable& commands,
                       ReadableExportServices services);
  ReadableExportWiring(const ReadableExportWiring&) = delete;
  ReadableExportWiring& operator=(const ReadableExportWiring&) = delete;

  // Runs an export the ledger recorded and the program's end cut off, with
  // its stored choice and parent folder.
  void resume(const device::LedgerJob& job);

 private:
  std::function<void(const device::LedgerJob&)> resume_;
  std::vector<home::CommandTable::Registration> registrations_;
};

}  // namespace qavro::host
