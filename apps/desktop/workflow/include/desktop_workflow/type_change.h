#pragma once

// Custom document types (vault objects of kind "document_type" with a name,
// an icon, a built-in base type whose behaviour they take over and
// optionally a default template) and changing a document's type.
//
// createCustomType (the new document dialog's "Eigenen Typ anlegen…"): does
// nothing without a writer, while an operation runs or with the vault
// read-only. The dialog "Eigenen Typ anlegen" (400 wide): the name
// ("custom-type-name", focused), the eight icons ("custom-type-icon-<id>"),
// "Verhalten wie" ("custom-type-base", the four built-in types),
// "Standardvorlage" ("custom-type-template": "Keine (Abschnitte des
// Grundtyps)" or a live template, in graph order), "Abbrechen" and
// "Anlegen" ("custom-type-create"). A blank name shows "Ein Typ braucht
// einen Namen."; otherwise the type (key "custom-" and the first eight
// characters of its id) is committed as "create_document_type" under the
// running mark and the vault reloaded: "Typ „{0}“ angelegt.", or "Typ nicht
// angelegt: {0}" with the described failure. The new type's key when it landed.
//
// changeDocumentType ("document.changeType", the pane's "Typ ändern…"):
// does nothing while an operation runs; saves first; needs a single head.
// The choice "Dokumenttyp ändern" lists the built-in types, then the custom
// types ("type-option-<type>"), the current one marked "(aktuell)", selected
// and focused; the arrow keys move between them. Choosing the current type
// or closing changes nothing. What was typed while the choice was shown is
// saved before the document is closed in the acting view; a failed save
// ends it with "Typ nicht geändert.". The new type is published on the
// head ("change_document_type"); a document becoming a meeting type gets an
// empty meeting dated today in the workspace zone, and a meeting map is
// never removed. The document, when it was open, is opened again (no
// navigation step) and its editor focused unless something else holds the
// keys. Outcomes: "Typ geändert. Meetingangaben bleiben gespeichert." (the
// old type was a meeting type), "Typ geändert; Inhalt unverändert.", "Typ
// nicht geändert.".
//
// Threads: user-interface thread only.

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_workflow/templates.h"

class QWidget;

namespace qavro::workflow {

inline constexpr char kCreateTypeOperation[] = "create_document_type";
inline constexpr char kChangeTypeOperation[] = "change_document_type";
inline constexpr int kTypeDialogWidth = 400;
inline constexpr int kTypeIconBox = 30;
inline constexpr int kTypeIconSize = 17;

// What the type dialog answers with.
struct CustomTypeAnswer {
  std::string name;  // trimmed
  std::string iconId = "note";
  std::string baseType = "note";
  std::optional<std::string> templateId;
};

// The types a document can be given, built-in ones first, then the custom
// keys in registry order.
std::vector<std::string> documentTypeChoices(const ui::CustomDocumentTypes& custom);

// The dialogs on their own: the type dialog's answer (none when cancelled),
// and the chosen type (none when closed).
device::AsyncResult<std::optional<CustomTypeAnswer>> askCustomType(
    QWidget* place, const std::vector<vardle::RevisionStatePtr>& templates);
device::AsyncResult<std::optional<std::string>> chooseDocumentType(QWidget* place, const std::string& current,
                                                                   const ui::CustomDocumentTypes& custom);

device::AsyncResult<std::optional<std::string>> createCustomType(TemplateServicesPtr services);
device::AsyncResult<void> changeDocumentType(TemplateServicesPtr services, const home::ActingSession& acting,
                                             const std::string& documentId);

}  // namespace qavro::workflow
