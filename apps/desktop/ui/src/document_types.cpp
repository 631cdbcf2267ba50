/*
 * Turns document type ids into the label and icon the user sees, and decides which key events a
 * list acts on. The lookups try fixed ids first and then the caller's custom types through
 * customType. An unknown id still gets a label and an icon, so callers need no error path.
 */
#include "desktop_ui/document_types.h"

#include <QKeyEvent>
#include <algorithm>

#include "desktop_i18n/l10n.h"

namespace qavro::ui {

namespace {

QString translated(const char* text) { return QString::fromStdString(l10n::tr(text)); }

// The result points into custom, so it holds only while that container is unchanged. Null means
// that no type has this id.
const CustomDocumentType* customType(const std::string& id, const CustomDocumentTypes& custom) {
  const auto found = std::find_if(custom.begin(), custom.end(),
                                  [&](const CustomDocumentType& type) { return type.id == id; });
  return found == custom.end() ? nullptr : &*found;
}

}  // namespace

QString documentTypeLabel(const std::optional<std::string>& typeId, const CustomDocumentTypes& custom) {
  if (!typeId) return translated("Notiz");
  struct Row {
    const char* id;
    const char* label;
  };
  static constexpr Row kLabels[] = {
      {"note", "Notiz"},    {"knowledge", "Wissen"}, {"meeting", "Meeting"}, {"decision", "Entscheidung"},
      {"person", "Person"}, {"project", "Projekt"},  {"topic", "Thema"},     {"term", "Begriff"}};
  for (const Row& row : kLabels)
    if (*typeId == row.id) return translated(row.label);
  // A custom name is returned as it stands, without translation. An id found nowhere serves as its
  // own label.
  if (const auto* type = customType(*typeId, custom)) return QString::fromStdString(type->name);
  return QString::fromStdString(*typeId);
}

MIcon typeIconById(const std::optional<std::string>& iconId) {
  struct Row {
    const char* id;
    MIcon icon;
  };
  static const Row kIcons[] = {
      {"book", MIcon::outlined("menu_book")}, {"event", MIcon::outlined("event_note")},
      {"gavel", MIcon::rounded("gavel")},     {"lightbulb", MIcon::outlined("lightbulb")},
      {"flag", MIcon::outlined("flag")},      {"checklist", MIcon::rounded("checklist")},
      {"chat", MIcon::outlined("forum")},
  };
  if (iconId)
    for (const Row& row : kIcons)
      if (*iconId == row.id) return row.icon;
  return MIcon::outlined("description");
}

MIcon documentTypeIcon(const std::string& typeId, const CustomDocumentTypes& custom) {
  if (typeId == "meeting") return MIcon::outlined("event_note");
  if (typeId == "knowledge") return MIcon::outlined("menu_book");
  if (typeId == "decision") return MIcon::rounded("gavel");
  const auto* type = customType(typeId, custom);
  // A custom type without an icon id and an id not found both pass nullopt and end at the
  // description icon.
  return typeIconById(type ? type->iconId : std::nullopt);
}

bool listKey(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress) return false;
  // A held key repeats only for moving up and down; a held Enter, for example, counts once.
  if (!event.isAutoRepeat()) return true;
  return event.key() == Qt::Key_Down || event.key() == Qt::Key_Up;
}

}  // namespace qavro::ui
