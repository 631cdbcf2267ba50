#pragma once

// Document types as the window shows them: their labels and icons, for the
// built-in types and for the custom types a vault defines, and the key filter
// of keyboard-driven lists.
//
// The custom types are the open vault's, passed in by the caller (each graph
// load of the vault gives them anew); nothing here keeps them.
//
// UI thread only (labels follow the interface language in force).

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "desktop_ui/icons.h"

class QKeyEvent;

namespace qavro::ui {

struct CustomDocumentType {
  std::string id;
  std::string name;      // the display name
  std::string baseType;  // the built-in type it derives from
  std::optional<std::string> iconId;
  std::optional<std::string> templateId;
};
using CustomDocumentTypes = std::vector<CustomDocumentType>;

// The first that applies: the built-in label ("note" "Notiz", "knowledge"
// "Wissen", "meeting" "Meeting", "decision" "Entscheidung"); "person",
// "project", "topic", "term"; the custom type's name; the id itself; "Notiz"
// for no id.
QString documentTypeLabel(const std::optional<std::string>& typeId, const CustomDocumentTypes& custom = {});
// "meeting", "knowledge" and "decision" have their own icons; any other type
// the icon of its custom type's icon id, else the document page.
MIcon documentTypeIcon(const std::string& typeId, const CustomDocumentTypes& custom = {});
// The icon of a custom type's icon id ("book", "event", "gavel", "lightbulb",
// "flag", "checklist", "chat"); the document page for any other or none.
MIcon typeIconById(const std::optional<std::string>& iconId);

// Whether a keyboard-driven list acts on `event`: every first press, and of
// the repeats of a held key only those of the up and down arrows.
bool listKey(const QKeyEvent& event);

}  // namespace qavro::ui
