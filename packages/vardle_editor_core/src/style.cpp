/*
 * Turns one base text style, a brightness and a contrast flag into the full set of text styles,
 * colours and measurements for drawing the editor. The set is built once as a plain record of
 * fields and then moved into the style object. Later calls only look things up in it: a highlight
 * colour by its stored name, or the struck-through variant of a text style, which is derived on
 * first use and cached.
 */
#include "vardle_editor_core/style.h"

#include <iterator>
#include <utility>

#include "vardle_editor_core/embed_display.h"

namespace vardle::editor {

namespace {

constexpr Color kFallbackHighlight = 0x88FFE45C;

// One colour for each combination of brightness and contrast that matters.
struct Shade {
  Color light;
  Color dark;
  Color pick(Brightness brightness) const { return brightness == Brightness::dark ? dark : light; }
};

// Contrast picks the pair, then brightness picks within it: for the muted colour, dark with high
// contrast gives 0xFFD0D0D0.
Color byContrast(Brightness brightness, bool highContrast, Shade normal, Shade contrast) {
  return (highContrast ? contrast : normal).pick(brightness);
}

// Copies the source style, so its colour and other settings carry over. Size and height are always
// replaced; an absent weight or family keeps the source's own.
TextStylePtr derive(const TextStyle& from, double size, std::optional<int> weight, double height,
                    std::optional<std::string> family = std::nullopt) {
  TextStyle style = from;
  style.fontSize = size;
  if (weight) style.fontWeight = weight;
  style.height = height;
  if (family) style.fontFamily = std::move(family);
  return std::make_shared<const TextStyle>(std::move(style));
}

}  // namespace

// Keys are weak, so the cache keeps no source style alive, and they compare by ownership, not by
// content. That order stays stable after a style expires, which the map needs.
struct EditorStyle::ClosedTaskCache {
  std::map<std::weak_ptr<const TextStyle>, TextStylePtr, std::owner_less<std::weak_ptr<const TextStyle>>>
      derived;
};

EditorStyle::EditorStyle(EditorStyleFields fields)
    : fields_(std::move(fields)), closedTasks_(std::make_shared<ClosedTaskCache>()) {}

EditorStyle EditorStyle::standard(const TextStyle& base, Brightness brightness, bool highContrast) {
  TextStyle bodyStyle = base;
  // Values set in the base win, even a colour that ignores the brightness; only gaps are filled.
  if (!bodyStyle.fontSize) bodyStyle.fontSize = 15;
  if (!bodyStyle.height) bodyStyle.height = 1.45;
  if (!bodyStyle.color) bodyStyle.color = Shade{0xFF1F1F1F, 0xFFE6E6E6}.pick(brightness);
  if (!bodyStyle.fontFamily) bodyStyle.fontFamily = kSansFamily;

  EditorStyleFields f;
  f.body = std::make_shared<const TextStyle>(bodyStyle);
  f.headings = {derive(bodyStyle, 26, 600, 1.3), derive(bodyStyle, 21, 600, 1.3),
                derive(bodyStyle, 18, 600, 1.3)};
  f.codeText = derive(bodyStyle, 13, std::nullopt, 1.4, kMonospaceFamily);
  f.selection = byContrast(brightness, highContrast, {0x553D7BE0, 0x664A78C2}, {0x993D7BE0, 0xAA4A78C2});
  f.accent = Shade{0xFF1A5FD0, 0xFF8AB4F8}.pick(brightness);
  f.muted = byContrast(brightness, highContrast, {0xFF6B6B6B, 0xFFA0A0A0}, {0xFF3A3A3A, 0xFFD0D0D0});
  f.linkColor = Shade{0xFF1A5FD0, 0xFF8AB4F8}.pick(brightness);
  f.referenceColor = Shade{0xFF6A3FB5, 0xFFB39DDB}.pick(brightness);
  f.inlineCodeBackground = Shade{0x14000000, 0x33FFFFFF}.pick(brightness);
  f.surface = Shade{0x0D000000, 0x22FFFFFF}.pick(brightness);
  f.quoteBar = Shade{0xFFCFCFCF, 0xFF5A5A5A}.pick(brightness);
  f.calloutBackground = Shade{0x1A3D7BE0, 0x2290A4FF}.pick(brightness);
  f.border = byContrast(brightness, highContrast, {0xFFDADADA, 0xFF4A4A4A}, {0xFF6A6A6A, 0xFF9A9A9A});
  f.protectedBackground = Shade{0x1AFF9800, 0x22FFB74D}.pick(brightness);
  // These names are what highlight() matches, exactly as spelled. Dropping yellow would send
  // unknown names to the fixed fallback colour.
  const std::pair<const char*, Shade> highlights[] = {
      {"yellow", {0x88FFE45C, 0x66C9A400}}, {"green", {0x88A5E6A0, 0x664CAF50}},
      {"blue", {0x88A8D1FF, 0x664A90E2}},   {"pink", {0x88FFB3D1, 0x66E91E63}},
      {"red", {0x88FFABAB, 0x66E53935}},    {"orange", {0x88FFCC80, 0x66FB8C00}},
      {"purple", {0x88D7B3FF, 0x669C27B0}}, {"gray", {0x88D6D6D6, 0x669E9E9E}},
  };
  for (const auto& [name, shade] : highlights)
    f.highlights.emplace_back(name, shade.pick(brightness));
  f.indent = 24;
  f.markerWidth = 24;
  f.blockSpacing = 4;
  f.caretWidth = 2;
  f.columnWidth = 160;
  f.imageMaxHeight = 480;
  return EditorStyle(std::move(f));
}

// Unknown names and values that are no string fall back to the yellow entry noted during the
// search, so "green" gives green and "teal" gives yellow.
Color EditorStyle::highlight(const Json& value) const {
  const Color* yellow = nullptr;
  for (const auto& [name, color] : fields_.highlights) {
    if (value.isString() && name == value.asString()) return color;
    if (name == "yellow" && yellow == nullptr) yellow = &color;
  }
  return yellow != nullptr ? *yellow : kFallbackHighlight;
}

// The style must not be null, since a cache miss dereferences it. The same source pointer gives
// back the same derived pointer while its entry lasts.
TextStylePtr EditorStyle::closedTask(const TextStylePtr& style) const {
  auto& derived = closedTasks_->derived;
  if (auto found = derived.find(style); found != derived.end()) return found->second;
  // Expired entries are swept only on a miss, just before the map grows.
  std::erase_if(derived, [](const auto& entry) { return entry.first.expired(); });
  TextStyle closed = *style;
  closed.color = fields_.muted;
  closed.decoration = TextDecoration::lineThrough;
  closed.decorationColor = fields_.muted;
  auto result = std::make_shared<const TextStyle>(std::move(closed));
  derived.emplace(style, result);
  return result;
}

std::string toString(EmbedLineKind kind) {
  // Indexed by the enum's value, so the names must stay in the enum's order and a new kind needs a
  // name here.
  static constexpr const char* kNames[] = {"text", "heading", "bullet", "numbered",
                                           "task", "quote",   "code",   "note"};
  return std::string("EmbedLineKind.") + kNames[static_cast<std::size_t>(kind)];
}

}  // namespace vardle::editor
