#pragma once

// The look of the block editor, as plain records for the screens around the
// editor core: text styles per block kind, colours by role, the colours of
// the highlight mark and a few metrics.
//
// `EditorStyle::standard` builds the default look from a base text style,
// the brightness and the high-contrast setting; only the selection, muted
// and border colours depend on high contrast. Code uses the monospace family
// "DejaVu Sans Mono"; body text without a family of its own uses
// "DejaVu Sans" (both ship with Debian's fonts-dejavu-core).
//
// Colours are ARGB (0xAARRGGBB). Styles are immutable; text styles are
// shared (`TextStylePtr`) so that a derived style can be cached per input.
// Used on the user-interface thread.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::editor {

using Color = std::uint32_t;

enum class Brightness : std::uint8_t { light, dark };
enum class TextDecoration : std::uint8_t { none, underline, lineThrough };

// A text style; an absent field is inherited from the surroundings.
struct TextStyle {
  std::optional<std::string> fontFamily;
  std::optional<double> fontSize;
  std::optional<int> fontWeight;  // 100..900
  std::optional<bool> italic;
  std::optional<double> height;  // line height as a multiple of the size
  std::optional<Color> color;
  std::optional<TextDecoration> decoration;
  std::optional<Color> decorationColor;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

using TextStylePtr = std::shared_ptr<const TextStyle>;

inline constexpr const char* kMonospaceFamily = "DejaVu Sans Mono";
inline constexpr const char* kSansFamily = "DejaVu Sans";

struct EditorStyleFields {
  TextStylePtr body;
  std::array<TextStylePtr, 3> headings;  // levels 1, 2, 3
  TextStylePtr codeText;                 // its family also serves inline code
  Color selection;                       // selection and selected-block background
  Color accent;                          // caret, selected-block border, drag indicators
  Color muted;                           // markers, closed tasks, placeholders, notes
  Color linkColor;
  Color referenceColor;  // resolved references; at 45 % opacity every reference's underline
  Color inlineCodeBackground;
  Color surface;  // code blocks and embed cards
  Color quoteBar;
  Color calloutBackground;
  Color border;  // dividers, unselected embeds, tables, attachments
  Color protectedBackground;
  std::vector<std::pair<std::string, Color>> highlights;  // highlight mark value to colour, in order
  double indent;
  double markerWidth;
  double blockSpacing;
  double caretWidth;
  double columnWidth;
  double imageMaxHeight;
};

class EditorStyle {
 public:
  explicit EditorStyle(EditorStyleFields fields);

  // The default look. `base` gives body text; its size (15), line height
  // (1.45), colour and family are filled in only where it has none.
  static EditorStyle standard(const TextStyle& base, Brightness brightness, bool highContrast);

  const EditorStyleFields& fields() const noexcept { return fields_; }

  // The colour of a highlight mark value; the "yellow" entry for a value the
  // map lacks or that is not a string, and 0x88FFE45C without one.
  Color highlight(const Json& value) const;

  // The style for the text of closed tasks: muted colour, struck through in
  // the muted colour. The same input style object always yields the same
  // derived object (cached while the input lives).
  TextStylePtr closedTask(const TextStylePtr& style) const;

 private:
  struct ClosedTaskCache;
  EditorStyleFields fields_;
  std::shared_ptr<ClosedTaskCache> closedTasks_;
};

}  // namespace vardle::editor
