#pragma once

// Moving documents to the trash and back. Trashing never removes anything:
// it commits a revision of the same object with `deletedAt` set
// ("delete_document"), and restoring commits one with `deletedAt` null again
// ("restore_document"), both on the document's single head through the
// commit helpers' publishOnHead (which holds the running mark, judges
// whether the new content landed and shows its own refusal).
//
// trashDocument (the pane's menu, the list's "doc-trash", the command
// "document.trash"): does nothing while an operation runs; saves the open
// documents (a failed save stops, the save reported it); goes on only with
// exactly one head and while the home screen is shown (a document in
// conflict is left alone, without a message). Then it asks "In den
// Papierkorb verschieben?" ("„{0}“ kommt in den Papierkorb. …" with the
// title, empty quotes for an empty one; "Abbrechen" and "In den Papierkorb",
// key "confirm-trash"); any answer but yes ends it. The document open in the
// acting view is closed there first. "„{0}“ liegt im Papierkorb." after a
// tombstone that landed; otherwise "Löschen nicht bestätigt; das Dokument
// bleibt unverändert." and a document closed for it is opened again, so the
// view does not stay empty while the message says nothing changed.
//
// restoreTrashed (the trash section's "Wiederherstellen", "trash.restore"):
// does nothing while an operation runs; no save comes first. On success it
// switches to the document section, opens the document and shows
// "„{0}“ wiederhergestellt." with the title of its now single head; else
// "Wiederherstellen nicht bestätigt; nichts verändert.".
//
// offerRestoreDeleted (following a link to a trashed document): asks "Ziel
// ist gelöscht" ("„{0}“ liegt im Papierkorb. Wiederherstellen öffnet es mit
// unveränderten Links." with the title, "Dokument" without one; keys
// "restore-deleted-cancel" and "restore-deleted-confirm") and restores on
// yes.
//
// Every text passes through the translation lookup. The futures complete
// when the operation ended; they never fail.
//
// Threads: user-interface thread only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_home/acting_session.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_worker/clock.h"

namespace qavro::workflow {

inline constexpr char kTrashOperation[] = "delete_document";
inline constexpr char kRestoreOperation[] = "restore_document";
inline constexpr char kTrashNotConfirmed[] = "Löschen nicht bestätigt; das Dokument bleibt unverändert.";
inline constexpr char kRestoreNotConfirmed[] = "Wiederherstellen nicht bestätigt; nichts verändert.";
inline constexpr int kTrashDialogWidth = 440;
inline constexpr int kTrashTextWidth = 420;

// A question with a cancel and a confirm button (the keys name them) over
// the window of `place`: true for the confirm button; closing the dialog any
// other way, or no place, is false. The texts are already translated; the
// text is shown as plain text.
struct TrashQuestion {
  QString title;
  QString text;
  QString confirm;
  QString cancelKey;
  QString confirmKey;
};
device::AsyncResult<bool> askTrashQuestion(QWidget* place, const TrashQuestion& question);

// What trashing and restoring ask of the window. Every hook must be set.
struct TrashServices {
  QPointer<QWidget> place;        // the window the dialogs show over
  std::function<bool()> shown;    // the home screen is still mounted
  std::function<bool()> running;  // an operation runs (the running mark)
  std::function<device::AsyncResult<bool>()> save;
  std::function<std::shared_ptr<const vardle::VaultGraph>()> graph;
  // The document open in the acting view, if any.
  std::function<std::optional<std::string>(const home::ActingSession&)> openDocumentId;
  std::function<device::AsyncResult<void>(const home::ActingSession&)> detach;
  // `change` committed on the document's single head under `operation`;
  // true when the head holds the changed content afterwards.
  std::function<device::AsyncResult<bool>(const home::ActingSession&, const std::string& documentId,
                                          std::function<vardle::Json(const vardle::Json&)> change,
                                          std::string operation)>
      publish;
  std::function<void()> showDocumentSection;
  std::function<device::AsyncResult<void>(const home::ActingSession&, const std::string& documentId)> open;
  std::function<void(const std::string& message)> error;  // already translated
  std::shared_ptr<const vardle::worker::Clock> clock;     // the tombstone's and restore's time
};

// The name a trashed object goes by in the pickers of the trash: the
// `title` of the state's `data`, else its `name` (a person, a project),
// as text and trimmed; "Ohne Titel" (translated) when neither gives one.
std::string trashTitle(const vardle::Json& state);

device::AsyncResult<void> trashDocument(std::shared_ptr<const TrashServices> services,
                                        const home::ActingSession& acting, const std::string& documentId);
device::AsyncResult<void> restoreTrashed(std::shared_ptr<const TrashServices> services,
                                         const home::ActingSession& acting, const std::string& documentId);
// `state` is the deleted document's head state.
device::AsyncResult<void> offerRestoreDeleted(std::shared_ptr<const TrashServices> services,
                                              const home::ActingSession& acting, const vardle::Json& state);

}  // namespace qavro::workflow
