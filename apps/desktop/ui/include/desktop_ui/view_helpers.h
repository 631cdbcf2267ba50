#pragma once

// Small helpers that many screens share: the tint and icon of a project or
// topic, the words for icon ids and colour tokens, the place a document is
// filed under, an object's title, the kit's motion length, the labels of
// the built-in document types, the faces of filter chips and entity tiles,
// and the snapshot a screen builds from while work runs (async_snapshot.h).
//
// Summary lookup (the `...Of` functions): without a graph there is none;
// else the summary the vault worker attached to the object, else the one the
// graph computes for an object with exactly one head; none for an object in
// conflict or not in the graph.
//
// Free functions without state; `documentTypeLabels` is built once. UI
// thread only for the Qt-valued ones (they read the translation table).

#include <QColor>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_ui/async_snapshot.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/tokens.h"
#include "vardle_domain/json.h"

class QWidget;

namespace vardle {
class VaultGraph;
struct ObjectSummary;
}  // namespace vardle

namespace qavro::ui {

// `text` with its first code point in upper case by the full case mapping
// (a leading "ß" gives "SS"); the rest unchanged. An empty text stays empty.
QString cap(const QString& text);

// --- Entities ---------------------------------------------------------------

// The colour of a colour token: "blue" #5B7FFF, "green" #2E9D6A, "amber"
// #C98A00, "red" #D04343, "purple" #8A5CF5; none for any other.
std::optional<QColor> entityTint(std::string_view token);
// The tint of an entity data map's "colorToken"; none without one.
std::optional<QColor> entityTintFor(const vardle::Json& data);
// The tint of the object's summary colour token; none without id or summary.
std::optional<QColor> entityTintOf(const vardle::VaultGraph* graph, const std::optional<std::string>& id);

// An entity's icon when it names none: an outlined folder for a project, a
// rounded grid of four tiles for a topic.
MIcon entityKindIcon(bool project);
// The icon of an entity data map's "iconId"; else the kind's icon.
MIcon entityIconFor(const vardle::Json& data, bool project);
// The icon named by the object's summary icon id; none without one.
std::optional<MIcon> entityIconOf(const vardle::VaultGraph* graph, const std::string& id);

// The word for an icon id ("star" "Stern") or a colour token ("blue"
// "Blau"), translated; any other value unchanged.
QString entityWord(const QString& value);

// --- Documents ----------------------------------------------------------------

// The document's place: the primary project when it passes `accepts`, else
// the first project that does, else the first topic that does; none.
std::optional<std::string> documentPlace(const std::optional<std::string>& primaryProject,
                                         const std::vector<std::string>& projects,
                                         const std::vector<std::string>& topics,
                                         const std::function<bool(const std::string&)>& accepts);
// The place of a document object (every id accepted); none for other kinds
// and without a summary.
std::optional<std::string> documentPlaceOf(const vardle::VaultGraph* graph, const std::string& documentId);

// The summary's title; else the "title" of the single head's data; else
// empty (no head, a conflict, no title).
std::string titleFromSummary(const vardle::VaultGraph& graph, const std::string& id);

// The title a document is shown with: its summary's trimmed title, "Ohne
// Titel" when that is empty or missing, "Dokument nicht verfügbar" without a
// graph or a summary (not exactly one head); translated.
std::string documentDisplayTitle(const vardle::VaultGraph* graph, const std::string& id);

// The built-in document types' labels ("note" "Notiz", "knowledge" "Wissen",
// "meeting" "Meeting", "decision" "Entscheidung"), translated in the
// language in force at the first call and kept from then on.
const std::map<std::string, QString>& documentTypeLabels();

// --- Standard controls ----------------------------------------------------------

class MButton;
class MIconButton;

// A push button of the primary kind when `primary`, else secondary; without
// an action it is disabled. The action runs on click.
MButton* platformButton(const QString& label, std::function<void()> action, bool primary = false,
                        QWidget* parent = nullptr);
// A toolbar icon button: 32 px face, 18 px glyph, the label as tooltip and
// accessibility label, never toggled; disabled without an action; `key` (when
// not empty) as its element key.
MIconButton* brandAction(const MIcon& icon, const QString& label, std::function<void()> action,
                         const QString& key = {}, QWidget* parent = nullptr);

// The face of a filter control (see MFacetChip), with `context`'s
// appearance; owned by `context` until the caller re-parents it.
MFacetChip* facetChip(QWidget* context, const QString& label, bool selected);
// The list tile of a project, topic, person or term (see MEntityTile).
MEntityTile* brandEntityTile(const QString& name, const QString& secondary, bool selected,
                             std::function<void()> onTap, const MIcon& icon = {},
                             std::optional<QColor> iconColor = std::nullopt,
                             std::function<void(const QRect& anchor)> onMenu = {}, QWidget* parent = nullptr);

// --- Motion -------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kMotionDuration{tokens::kFrameMotionMs};
// 160 ms, or zero where the appearance asks for reduced motion.
std::chrono::milliseconds motionDuration(const QWidget* place);

}  // namespace qavro::ui
