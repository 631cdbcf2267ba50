#pragma once

// A new document from a built-in type, a custom type or one of the vault's
// templates: the dialog "Neues Dokument" ("document.newFromTemplate").
//
// newDocumentDialog does nothing while an operation runs and saves first.
// The dialog (440 × 420): "Titel (optional)" ("new-doc-title", focused), the
// project select ("new-doc-project": "Projekt: wie in der Vorlage", each
// project as "Projekt: {0}", and "Neues Projekt…" when projects can be
// created, which asks for the name and selects the new project), the
// caption "Typ" and the rows ("new-doc-" and the option key): the four
// built-in types, the custom types ("{name} · {base label}"), "Eigenen Typ
// anlegen…" ("new-custom-type", while the vault is writable and idle; the
// new type is listed and selected at once), and the templates by name, each
// with its menu "Vorlage verwalten" ("new-doc-template-menu-<id>":
// "Umbenennen…", "Duplizieren", "Durch geöffnetes Dokument ersetzen" while a
// document is open in the acting view, "Löschen…"). The selected row shows a
// check mark ("Ausgewählt"). The rows are read again after every template
// or type action. "Abbrechen" and "Erstellen" ("new-doc-create").
//
// Option keys: "type:" and a type key, or "template:" and a template id.
//
// createFromChoice: the blueprint of the option (blueprintForOption), the
// chosen project replacing its filing, the title (the given one, else the
// blueprint's, else "Neues Dokument: {0}" with the type's label), then
// instantiated with fresh ids and today in the workspace zone, committed as
// "create_document" under the running mark, the vault reloaded and the
// document opened in the documents section. A template that is gone or in
// conflict shows "Vorlage ist nicht mehr verfügbar."; a read-only or busy
// vault "Schreibgeschützt: kein neues Dokument möglich."; a failed commit or
// reload (or a blueprint that cannot be instantiated) "Dokument konnte nicht
// erstellt werden: {0}". Task dates left out of the new document are
// counted: "{0} Termine/Erinnerungen aus der Vorlage nicht übernommen. Bitte
// bei Bedarf neu setzen.".
//
// Threads: user-interface thread only.

#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_workflow/templates.h"

namespace qavro::workflow {

inline constexpr char kNewDocumentOperation[] = "create_document";
inline constexpr int kNewDocumentWidth = 440;
inline constexpr int kNewDocumentHeight = 420;
inline constexpr char kTemplateGone[] = "Vorlage ist nicht mehr verfügbar.";
inline constexpr char kNewDocumentFailed[] = "Dokument konnte nicht erstellt werden: {0}";

struct NewDocumentChoice {
  std::string option = "type:note";
  std::optional<std::string> projectId;
  std::string title;  // trimmed; empty for none
};

// The blueprint an option starts from. A custom type naming a template with
// a single head and a blueprint map takes that blueprint, any other type the
// built-in one of its base type; both carry the type key as `documentType`.
// A template option takes its own blueprint; none when the template has not
// exactly one head or holds no blueprint map (and for an unknown option).
std::optional<vardle::Json> blueprintForOption(const std::string& option, const vardle::VaultGraph& graph,
                                               const ui::CustomDocumentTypes& custom,
                                               const vardle::document_templates::IdSource& newId);

// True when the document was committed.
device::AsyncResult<bool> createFromChoice(TemplateServicesPtr services, const home::ActingSession& acting,
                                           NewDocumentChoice choice);
device::AsyncResult<void> newDocumentDialog(TemplateServicesPtr services, const home::ActingSession& acting);

}  // namespace qavro::workflow
