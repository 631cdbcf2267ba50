/*
 * Connects vault data to the widgets: one group of functions finds tints, icons, titles and places
 * for objects, the other builds widgets with their settings and callbacks in place. Graph lookups
 * go through summaryOf or a null check of their own and give an empty result or a placeholder text
 * when there is no summary. JSON members are read through textMember. The builders pass the given
 * parent on to the new widget, which Qt then deletes with that parent.
 */
#include "desktop_ui/view_helpers.h"

#include <array>
#include <utility>

#include "desktop_ui/buttons.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/icon_picker.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::ui {
namespace {

struct Tint {
  std::string_view token;
  QRgb colour;
};
constexpr std::array<Tint, 5> kTints{
    {{"blue", 0x5B7FFF}, {"green", 0x2E9D6A}, {"amber", 0xC98A00}, {"red", 0xD04343}, {"purple", 0x8A5CF5}}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kWords{{
    {"folder", "Ordner"},
    {"topic", "Raster"},
    {"star", "Stern"},
    {"bookmark", "Lesezeichen"},
    {"flag", "Flagge"},
    {"idea", "Idee"},
    {"work", "Arbeit"},
    {"people", "Personen"},
    {"blue", "Blau"},
    {"green", "Grün"},
    {"amber", "Bernstein"},
    {"red", "Rot"},
    {"purple", "Violett"},
}};

// A missing graph and an unknown object look the same to callers: both give no summary.
std::optional<vardle::ObjectSummary> summaryOf(const vardle::VaultGraph* graph, const std::string& id) {
  if (graph == nullptr) return std::nullopt;
  return graph->knownSummary(id);
}

std::optional<std::string> textMember(const vardle::Json& data, std::string_view key) {
  // Data that is not an object, a missing key and a value that is not a string all end as nullopt,
  // so callers need no type checks.
  const vardle::Json* value = data.isObject() ? data.find(key) : nullptr;
  return value != nullptr && value->isString() ? std::optional<std::string>(value->asString()) : std::nullopt;
}

}  // namespace

QString cap(const QString& text) {
  if (text.isEmpty()) return text;
  // One code point: two UTF-16 units for a surrogate pair.
  const qsizetype first = text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1;
  // Only the first code point is changed and the rest is kept as it is. The upper-case form may be
  // longer: "ß" becomes "SS".
  return text.left(first).toUpper() + text.mid(first);
}

// The match is exact and case-sensitive; an unknown token gives no tint, which leaves the fallback
// colour to the caller.
std::optional<QColor> entityTint(std::string_view token) {
  for (const Tint& tint : kTints) {
    if (tint.token == token) return QColor::fromRgb(tint.colour);
  }
  return std::nullopt;
}

std::optional<QColor> entityTintFor(const vardle::Json& data) {
  const auto token = textMember(data, "colorToken");
  return token ? entityTint(*token) : std::nullopt;
}

// Works from the graph's summary where entityTintFor works from the object's own data; both end in
// the same tint table.
std::optional<QColor> entityTintOf(const vardle::VaultGraph* graph, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const auto summary = summaryOf(graph, *id);
  return summary && summary->color ? entityTint(*summary->color) : std::nullopt;
}

MIcon entityKindIcon(bool project) {
  return project ? MIcon::outlined("folder") : MIcon::rounded("grid_view");
}

MIcon entityIconFor(const vardle::Json& data, bool project) {
  if (const auto id = textMember(data, "iconId")) {
    // An id that iconForId does not know falls through to the kind's icon, just like a missing
    // one.
    if (auto icon = iconForId(*id)) return *icon;
  }
  return entityKindIcon(project);
}

std::optional<MIcon> entityIconOf(const vardle::VaultGraph* graph, const std::string& id) {
  const auto summary = summaryOf(graph, id);
  // Unlike entityIconFor this has no fallback, so the caller can tell that no icon was found.
  return summary && summary->icon ? iconForId(*summary->icon) : std::nullopt;
}

QString entityWord(const QString& value) {
  const std::string key = value.toStdString();
  for (const auto& [id, word] : kWords) {
    if (id == key) return text(l10n::tr(word));
  }
  // Words outside the table come back unchanged, so a value the user typed can be passed in as
  // well.
  return value;
}

// Picks the first accepted place in a fixed order: primary project, other projects, then topics,
// each list in its own order. With primary "a" refused, projects {"a", "b"} and "b" accepted, the
// result is "b", even if a topic would be accepted too.
std::optional<std::string> documentPlace(const std::optional<std::string>& primaryProject,
                                         const std::vector<std::string>& projects,
                                         const std::vector<std::string>& topics,
                                         const std::function<bool(const std::string&)>& accepts) {
  if (primaryProject && accepts(*primaryProject)) return primaryProject;
  for (const auto* list : {&projects, &topics}) {
    for (const std::string& id : *list) {
      if (accepts(id)) return id;
    }
  }
  return std::nullopt;
}

std::optional<std::string> documentPlaceOf(const vardle::VaultGraph* graph, const std::string& documentId) {
  const auto summary = summaryOf(graph, documentId);
  if (!summary || summary->kind != "document") return std::nullopt;
  // Everything is accepted here, so the result is the primary project if set, else the first
  // project, else the first topic. A document with none of them has no place.
  return documentPlace(summary->project, summary->projects, summary->topics,
                       [](const std::string&) { return true; });
}

std::string titleFromSummary(const vardle::VaultGraph& graph, const std::string& id) {
  // A title that is present but empty is returned as it is; only a missing one leads on to the
  // heads.
  if (const auto summary = summaryOf(&graph, id); summary && summary->title) return *summary->title;
  const auto heads = graph.heads(id);
  // With no head there is nothing to read, and with several there is no single state to take the
  // title from.
  if (heads.size() != 1) return {};
  try {
    return textMember(heads.front()->state()["data"], "title").value_or(std::string());
  } catch (...) {
    return {};  // a head whose state cannot be read has no title to show
  }
}

std::string documentDisplayTitle(const vardle::VaultGraph* graph, const std::string& id) {
  const std::optional<vardle::ObjectSummary> summary = graph ? graph->summary(id) : std::nullopt;
  if (!summary) return l10n::tr("Dokument nicht verfügbar");
  // Trimming comes before the test, so a title of nothing but spaces also counts as untitled. A
  // missing summary gives a different text from a missing title.
  const QString title = QString::fromStdString(summary->title.value_or("")).trimmed();
  return title.isEmpty() ? l10n::tr("Ohne Titel") : title.toStdString();
}

const std::map<std::string, QString>& documentTypeLabels() {
  // Built on the first call and kept, so the returned reference stays valid for callers.
  static const std::map<std::string, QString> labels = [] {
    std::map<std::string, QString> built;
    for (const char* id : {"note", "knowledge", "meeting", "decision"})
      built.emplace(id, documentTypeLabel(std::string(id)));
    return built;
  }();
  return labels;
}

// An empty action gives a disabled button with no connection. The enabled state is set before the
// action is moved into the connection, since the function must not be tested after that. The
// button is also the connection's context, so the action is dropped along with it.
MButton* platformButton(const QString& label, std::function<void()> action, bool primary, QWidget* parent) {
  auto* button = new MButton(primary ? MButtonKind::primary : MButtonKind::secondary, label, parent);
  button->setEnabled(static_cast<bool>(action));
  if (action) QObject::connect(button, &QAbstractButton::clicked, button, std::move(action));
  return button;
}

MIconButton* brandAction(const MIcon& icon, const QString& label, std::function<void()> action,
                         const QString& key, QWidget* parent) {
  auto* button = new MIconButton(icon, label, parent);
  button->setSize(32);
  button->setIconSize(18);
  // The key becomes the object name, by which the button can be found; without one the name is
  // left untouched.
  if (!key.isEmpty()) button->setObjectName(key);
  button->setEnabled(static_cast<bool>(action));
  if (action) QObject::connect(button, &QAbstractButton::clicked, button, std::move(action));
  return button;
}

MFacetChip* facetChip(QWidget* context, const QString& label, bool selected) {
  return new MFacetChip(label, selected, context);
}

MEntityTile* brandEntityTile(const QString& name, const QString& secondary, bool selected,
                             std::function<void()> onTap, const MIcon& icon, std::optional<QColor> iconColor,
                             std::function<void(const QRect& anchor)> onMenu, QWidget* parent) {
  // The callbacks are moved into the options, so the tile owns them and whatever they capture.
  return new MEntityTile({.name = name,
                          .secondary = secondary,
                          .selected = selected,
                          .onTap = std::move(onTap),
                          .icon = icon,
                          .iconColor = iconColor,
                          .onMenu = std::move(onMenu)},
                         parent);
}

std::chrono::milliseconds motionDuration(const QWidget* place) { return tokens::frameMotion(place); }

}  // namespace qavro::ui
