#pragma once

// What an embed block ("reference_embed" or "web_card") shows: plain records
// that the editor integration fills and the block editor view draws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vardle::editor {

// How the view draws one excerpt line:
//   text      a plain paragraph line
//   heading   a heading of `level`
//   bullet    marker "•"
//   numbered  marker `number` followed by "."
//   task      marker "☑" when checked, else "☐"
//   quote     a quote or callout, marker "▍"
//   code      a line of code
//   note      a remark of the excerpt itself (a placeholder for a non-text
//             block, the count of omitted paragraphs), small and muted
enum class EmbedLineKind : std::uint8_t { text, heading, bullet, numbered, task, quote, code, note };

// "EmbedLineKind.<member>"
std::string toString(EmbedLineKind kind);

struct EmbedLine {
  std::string text;
  EmbedLineKind kind = EmbedLineKind::text;
  std::int64_t depth = 0;   // nesting in the embedded content, 0 at the top
  std::int64_t level = 1;   // heading level; 1 otherwise
  std::int64_t number = 1;  // ordinal of a numbered item; 1 otherwise
  bool checked = false;     // a done task

  friend bool operator==(const EmbedLine&, const EmbedLine&) = default;
};

struct EmbedDisplay {
  std::string title;
  std::optional<std::string> sourceLabel;  // where the content comes from
  std::optional<std::string> excerpt;      // shown when there are no lines
  bool available = true;                   // false: the target cannot be shown
  std::vector<EmbedLine> lines;            // the structured excerpt

  friend bool operator==(const EmbedDisplay&, const EmbedDisplay&) = default;
};

}  // namespace vardle::editor
