#pragma once

// The vault's templates (objects of kind "template" holding a blueprint, the
// data of a document without its identity) and what the window does with
// them: saving a document as a template and renaming, duplicating,
// replacing and deleting one. The custom document types and the new
// document dialog (type_change.h, new_document_dialog.h) take the same
// services.
//
// liveTemplates: the head states of the live templates with exactly one
// head, by `name` in lower case (character-code order), or in graph order.
//
// saveAsTemplate ("document.saveTemplate", the pane's "Als Vorlage
// speichern…"): does nothing while an operation runs; saves the open
// documents first (a failed save stops, the save reported it). Without a
// single head, a writer, or with the vault read-only or busy it shows
// "Vorlage kann gerade nicht gespeichert werden.". It asks for the name
// ("Als Vorlage speichern", the document's title, "Speichern", the hint
// "Neue Dokumente aus dieser Vorlage erhalten eigene IDs."); a blank answer
// ends it. The template (a new id, "create_template") is committed under
// the running mark and the vault reloaded: "Vorlage „{0}“ gespeichert.", or
// "Vorlage konnte nicht gespeichert werden." after a failed commit or reload.
//
// manageTemplate: rename ("Vorlage umbenennen", "rename_template"; the same
// or a blank name commits nothing), duplicate ("{0} (Kopie)", a new id and
// the same blueprint, "create_template"; a failure shows "Vorlage konnte
// nicht dupliziert werden: {0}"), update (the document open in the acting
// view, saved first, replaces the blueprint; the template keeps its id,
// name, `createdAt` and `extensions`; "update_template"; "Vorlage „{0}“
// aktualisiert; bestehende Dokumente bleiben unverändert.") and delete (asks
// "Vorlage löschen?" first, keys "cancel-delete-template" and
// "confirm-delete-template"; "delete_template"; "Vorlage „{0}“ gelöscht." or
// "Vorlage nicht gelöscht."). A template without a single head is left
// alone. Rename, update and delete publish on the template's head through
// `publish`, which shows its own refusal.
//
// askName: the window's name dialog (field key "name-dialog-field"); the
// answer as typed, none when cancelled (the caller trims).
//
// Every text passes through the translation lookup. The futures complete
// when the operation ended; they never fail.
//
// Threads: user-interface thread only.

#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_home/acting_session.h"
#include "desktop_ui/document_types.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_worker/clock.h"

namespace qavro::workflow {

inline constexpr char kCreateTemplateOperation[] = "create_template";
inline constexpr char kRenameTemplateOperation[] = "rename_template";
inline constexpr char kUpdateTemplateOperation[] = "update_template";
inline constexpr char kDeleteTemplateOperation[] = "delete_template";
inline constexpr char kTemplateUnavailable[] = "Vorlage kann gerade nicht gespeichert werden.";
inline constexpr char kTemplateNotSaved[] = "Vorlage konnte nicht gespeichert werden.";

// The actions of the template menu, in its order.
enum class TemplateAction { rename, duplicate, update, remove };

// What the templates, the custom types and the new document dialog ask of
// the window. Every hook must be set but `createProject` (empty: the new
// document dialog offers no "Neues Projekt…").
struct TemplateServices {
  QPointer<QWidget> place;        // the window the dialogs show over
  std::function<bool()> shown;    // the home screen is still mounted
  std::function<bool()> running;  // an operation runs (the running mark)
  std::function<bool()> readOnly;
  std::function<device::AsyncResult<bool>()> save;
  std::function<std::shared_ptr<const vardle::VaultWriter>()> writer;
  std::function<std::shared_ptr<const vardle::VaultGraph>()> graph;
  // The document open in the acting view, if any.
  std::function<std::optional<std::string>(const home::ActingSession&)> actingDocument;
  // Sets the running mark until the handle goes.
  std::function<std::shared_ptr<void>()> holdRunning;
  // One state on `expectedHeads`; the transaction hash.
  std::function<device::AsyncResult<std::string>(const vardle::VaultWriter& writer, vardle::Json state,
                                                 std::vector<std::string> expectedHeads,
                                                 std::string operation)>
      commit;
  std::function<device::AsyncResult<void>()> reload;
  std::function<void()> schedulePack;
  // `change` committed on the object's single head under `operation`; true
  // when the head holds the changed content afterwards. Shows its own
  // refusal.
  std::function<device::AsyncResult<bool>(const home::ActingSession&, const std::string& objectId,
                                          std::function<vardle::Json(const vardle::Json&)> change,
                                          std::string operation)>
      publish;
  // Closes the acting view's document (what it holds unsaved is drafted).
  std::function<device::AsyncResult<void>(const home::ActingSession&)> detach;
  // Opens the document in the acting view without a navigation step.
  std::function<device::AsyncResult<void>(const home::ActingSession&, const std::string& documentId)> open;
  // Focuses the acting view's editor unless another element claims the keys.
  std::function<void(const home::ActingSession&)> focusEditor;
  std::function<void()> showDocumentSection;
  std::function<void(const std::string& message)> error;  // already translated
  std::function<std::string(std::exception_ptr)> describe;
  // The vault's custom document types (registry order).
  std::function<ui::CustomDocumentTypes()> customTypes;
  // The vault's projects by id, in their listing order.
  std::function<std::vector<std::string>()> projects;
  // The display name of any object by id.
  std::function<std::string(const std::string& id)> displayName;
  // Creates a project named `name` and reloads; its id, none when refused.
  std::function<device::AsyncResult<std::optional<std::string>>(const std::string& name)> createProject;
  // Today in the workspace zone (YYYY-MM-DD), and the zone's name.
  std::function<std::string()> today;
  std::function<std::string()> workspaceZone;
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  vardle::document_templates::IdSource newId = vardle::document_templates::randomIds();
};
using TemplateServicesPtr = std::shared_ptr<const TemplateServices>;

std::vector<vardle::RevisionStatePtr> liveTemplates(const vardle::VaultGraph& graph,
                                                    bool sortedByName = true);
// The `name` of a template state's data ("" without one).
std::string templateName(const vardle::Json& state);

device::AsyncResult<std::optional<std::string>> askName(QWidget* place, const std::string& title,
                                                        const std::string& text, const std::string& confirm,
                                                        const std::string& helper = {});

device::AsyncResult<void> saveAsTemplate(TemplateServicesPtr services, const home::ActingSession& acting,
                                         const std::string& documentId);
device::AsyncResult<void> manageTemplate(TemplateServicesPtr services, const home::ActingSession& acting,
                                         const std::string& templateId, TemplateAction action);

}  // namespace qavro::workflow
