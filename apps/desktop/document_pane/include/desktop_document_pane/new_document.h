#pragma once

// New notes and meetings: a new document object with its first blocks,
// committed as one transaction without base revisions, then (normally)
// opened in the main view.
//
//   note     one empty paragraph (or one paragraph per given text, or the
//            imported blocks, tables as rows of cells), titled "Neue Notiz",
//            committed as "create_document";
//   meeting  the level-2 headings "Agenda", "Mitschrift", "Entscheidungen"
//            and "Aufgaben", each followed by an empty paragraph, titled
//            "Neues Meeting", with `when` today (a date) in the chosen zone,
//            committed as "create_meeting". A captured `when` is kept as it
//            is and the meeting gets one empty paragraph.
//
// The meeting's zone: the workspace zone when the zone database knows it,
// else the system's zone, else nothing is created and the status line shows
// "Arbeitszeitzone nicht verfügbar: {0}".
//
// Everything from outside comes through `CreationHooks`: the clock, the ids,
// the zones, the vault (save, commit, reload) and the window (busy mark,
// status line, opening, focus). Refusals (busy, no writer, a failed save, a
// window that went away or whose writer changed meanwhile) give false
// without a message; read-only vaults show "Schreibgeschützt: unvollständige
// oder beschädigte Vault-Dateien"; a failed commit, reload or opening shows
// "Dokument konnte nicht erstellt werden: {0}". A reload that fails after
// the commit landed gives true without opening and shows "Gespeichert;
// Ansicht konnte nicht aktualisiert werden." (the document is in the vault:
// a retry would make a second one).
//
// Threads: user-interface thread; the hooks' answers settle there.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_device/device_clock.h"
#include "document_formats/imported_note.h"
#include "vardle_domain/json.h"
#include "vardle_worker/outcome.h"

namespace vardle {
class VaultWriter;
}

namespace qavro::pane {

using vardle::Json;

inline constexpr char kReadOnlyVault[] = "Schreibgeschützt: unvollständige oder beschädigte Vault-Dateien";
inline constexpr char kZoneUnavailable[] = "Arbeitszeitzone nicht verfügbar: {0}";
inline constexpr char kCreateFailed[] = "Dokument konnte nicht erstellt werden: {0}";

struct NewDocumentRequest {
  bool meeting = false;
  std::optional<Json> capturedWhen{};  // a meeting's `when`, kept as given
  // The object to file under and its kind ("project", "topic", other).
  std::optional<std::pair<std::string, std::string>> filedUnder{};
  std::optional<std::vector<std::string>> paragraphs{};
  // A note's blocks read from a file (none: a note without blocks).
  std::optional<std::vector<html_note_import::ImportedBlock>> importedBlocks{};
  std::optional<std::string> title{};  // an empty title stays empty
  bool openAfterCreate = true;
};

// The document aggregate: `zone` is the meeting's zone (unused for notes and
// captured meetings), `newId` gives the document's and the blocks' ids.
Json newDocumentState(const NewDocumentRequest& request, const std::string& zone, device::Instant now,
                      const std::function<std::string()>& newId);

// "YYYY-MM-DD": the wall-clock date of `now` in `zone`.
std::string todayIn(device::Instant now, const std::string& zone);

// The meeting's zone: `workspace` when the zone database knows it, else the
// system's; rethrows the system zone's failure when neither is known.
std::string chooseMeetingZone(const std::string& workspace,
                              const std::function<std::optional<std::string>()>& systemZone);

struct CreationHooks {
  std::function<bool()> busy;
  std::function<std::shared_ptr<const vardle::VaultWriter>()> writer;
  std::function<device::AsyncResult<bool>()> saveAll;
  std::function<bool()> shown;
  std::function<bool()> readOnly;  // the vault's files block writes
  std::function<std::string()> workspaceZone;
  std::function<std::optional<std::string>()> systemZone;
  std::function<void(const std::string&)> status;
  std::function<std::string(std::exception_ptr)> describe;
  // Sets the running mark; it is cleared when the result is dropped.
  std::function<std::shared_ptr<void>()> beginOperation;
  std::function<void(const vardle::VaultWriter&, std::string operation, Json parents,
                     vardle::JsonArray states, std::function<void(vardle::worker::Outcome<std::string>)>)>
      commit;
  std::function<void(std::function<void(vardle::worker::Outcome<vardle::worker::Nothing>)>)> reload;
  std::function<void()> schedulePack;
  std::function<void(const std::string& placeId)> rememberPlace;
  std::function<void()> showDocuments;
  std::function<device::AsyncResult<void>(const std::string& documentId)> open;
  // Focuses the new document's title with its text selected, unless
  // another field took the focus meanwhile.
  std::function<void()> focusTitle;
  std::function<std::string()> newId;
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
};

// True when the document was committed (and, when asked, opened).
device::AsyncResult<bool> createDocument(std::shared_ptr<const CreationHooks> hooks,
                                         NewDocumentRequest request);

}  // namespace qavro::pane
