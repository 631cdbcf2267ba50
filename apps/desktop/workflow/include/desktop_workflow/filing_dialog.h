#pragma once

// Filing the open document: the dialog "Dokument zuordnen" (projects and
// topics with search, quick add and quick places, the primary project and
// the parent document, chosen in the picker of parent_picker.h).
//
// assignDocumentCollections declines without a message while an operation
// runs or the vault is read-only, when saving the open documents fails, and
// without a writer, an open document or a single head of it. Otherwise it
// saves first, shows the dialog and, on "Speichern", writes the four filing
// fields onto a copy of the head's state as one revision (`assign_document`)
// based on that head, then reloads. A refused or failed commit whose content
// did not land leaves the dialog open with "Speichern fehlgeschlagen.
// Auswahl bleibt erhalten."; a head that moved meanwhile (another device)
// is never overwritten. A chosen parent that is the document or lies below
// it blocks the commit with "Ein Dokument kann nicht unter sich selbst
// liegen.". Projects and topics with several heads are listed as "Konflikt"
// and cannot be checked. After the dialog closed the document is opened
// anew only while it is still the acting one.
//
// A query no project or topic is named offers "Projekt „{0}“ anlegen" and
// "Thema „{0}“ anlegen" ("assign-create-project", "assign-create-topic"),
// a blank one "Neues Projekt…" and "Neues Thema…" ("assign-new-project",
// "assign-new-topic", which ask for the name); Enter on a query that
// matches nothing creates a project. The new entity is committed at once
// and selected; a failure shows "Anlegen fehlgeschlagen: {0}".
//
// Element keys: "assign-search", "assign-quick-<id>", "assign-<id>",
// "assign-primary-<id>", "document-parent", "assign-error", "assign-save",
// "assign-cancel".
//
// Threads: user-interface thread only.

#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_state/vault_session.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::workflow {

inline constexpr char kSaveFailed[] = "Speichern fehlgeschlagen. Auswahl bleibt erhalten.";
inline constexpr char kAssignOperation[] = "assign_document";
// Rows listed per kind; a longer match list asks for a narrower query.
inline constexpr std::size_t kListedPerKind = 60;

// What the dialog asks of the window. Every hook but `createCollection` must be set.
struct FilingServices {
  QPointer<QWidget> place;        // the window the dialogs show over
  std::function<bool()> shown;    // the home screen is still mounted
  std::function<bool()> refused;  // an operation runs or the vault is read-only
  std::function<device::AsyncResult<bool>()> save;
  std::function<std::shared_ptr<const vardle::VaultWriter>()> writer;
  std::function<std::optional<std::string>()> actingDocument;
  std::function<std::shared_ptr<const state::VaultContents>()> contents;
  std::function<std::vector<std::string>()> liveDocuments;
  std::function<device::AsyncResult<std::vector<std::string>>(const std::string& documentId)> suggestions;
  std::function<std::vector<std::string>()> recentPlaces;
  std::function<void(const std::string& placeId)> rememberPlace;
  // One state on `baseHeads`; the transaction hash.
  std::function<device::AsyncResult<std::string>(const vardle::VaultWriter& writer, vardle::Json state,
                                                 std::vector<std::string> baseHeads, std::string operation)>
      commit;
  std::function<device::AsyncResult<void>()> reload;
  std::function<device::AsyncResult<void>(const std::string& documentId)> openDocument;
  std::function<std::string(std::exception_ptr)> describe;
  // Creates a project or topic of `name` at once (`kind` "project" or
  // "topic") and reloads: its id, none when refused, the commit's or the
  // reload's failure. The one hook that may be empty: then the dialog
  // offers no creating.
  std::function<device::AsyncResult<std::optional<std::string>>(const std::string& kind,
                                                                const std::string& name)>
      createCollection;
};

// Completes when the dialog closed, or at once when it declines to open.
device::AsyncResult<void> assignDocumentCollections(std::shared_ptr<const FilingServices> services);

}  // namespace qavro::workflow
