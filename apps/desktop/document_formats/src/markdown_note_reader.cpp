/*
 * Turns Markdown text, or the bytes of a note file, into a ParsedNote: a flat list of typed blocks
 * and an optional title. The text becomes code points with "\n" line ends, is split into lines and
 * read from top to bottom. The shape of a line picks its block, and fences, tables and quotes also
 * take the lines that follow. Plain lines wait in pending_ until another kind of line, or the end,
 * flushes them as one paragraph, so a handler must flush before it adds its own block to keep the
 * order. The line tests look at one line only; all state is in MarkdownReader.
 */
#include "document_formats/markdown_note_reader.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "code_points.h"
#include "markdown_inline.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::document_formats {

namespace {

using html_note_import::ImportedBlock;
using html_note_import::kMaxImportedBlocks;
using html_note_import::kMaxImportedBlockUnits;
using note_text::isDigit;
using note_text::isLineTerminator;
using note_text::isSpace;
using note_text::isWord;
using Line = std::u32string_view;

// Position after at most `limit` leading `\s` characters; none when more follow.
std::optional<std::size_t> afterIndent(Line line, std::size_t limit) {
  std::size_t at = 0;
  while (at < line.size() && isSpace(line[at]))
    ++at;
  // A deeper indent is refused, not skipped: with a limit of 3, "    # a" is no heading and ends
  // up as paragraph text.
  if (at > limit) return std::nullopt;
  return at;
}

std::size_t skipSpace(Line line, std::size_t at) {
  while (at < line.size() && isSpace(line[at]))
    ++at;
  return at;
}

// Stands in for `.` in the patterns, which matches no line terminator. splitLines() cuts only at
// "\n", so any other character that isLineTerminator() accepts can still be inside a line.
bool onOneLine(Line text) {
  for (const char32_t c : text)
    if (isLineTerminator(c)) return false;
  return true;
}

// `^\s{0,3}(```+|~~~+)\s*([\w+-]*)\s*$`: the marker.
std::optional<Line> fenceMarker(Line line) {
  const std::optional<std::size_t> start = afterIndent(line, 3);
  if (!start || *start >= line.size() || (line[*start] != U'`' && line[*start] != U'~')) return std::nullopt;
  const char32_t c = line[*start];
  std::size_t at = *start;
  while (at < line.size() && line[at] == c)
    ++at;
  if (at - *start < 3) return std::nullopt;
  const Line marker = line.substr(*start, at - *start);
  at = skipSpace(line, at);
  // One word may follow the marker, such as "c++". A second word fails the end test below, so "```
  // a b" opens no fence. The word itself is not returned.
  while (at < line.size() && (isWord(line[at]) || line[at] == U'+' || line[at] == U'-'))
    ++at;
  at = skipSpace(line, at);
  if (at != line.size()) return std::nullopt;
  return marker;
}

struct Heading {
  int hashes;
  Line text;
};

// `^\s{0,3}(#{1,6})\s+(.*?)(?:\s+#*)?\s*$`: a closing run of "#" counts
// only after white space (or as the whole text), as in CommonMark, so that
// "C#" keeps its "#" and an escaped "\#" stays text.
std::optional<Heading> heading(Line line) {
  const std::optional<std::size_t> start = afterIndent(line, 3);
  if (!start) return std::nullopt;
  std::size_t at = *start;
  while (at < line.size() && line[at] == U'#')
    ++at;
  const std::size_t hashes = at - *start;
  if (hashes < 1 || hashes > 6 || at >= line.size() || !isSpace(line[at])) return std::nullopt;
  const std::size_t from = skipSpace(line, at);
  // The longest end of spaces, hashes, spaces is what the lazy text leaves.
  std::size_t end = line.size();
  while (end > from && isSpace(line[end - 1]))
    --end;
  std::size_t run = end;
  // In "## Foo ##" end is 9 and run stops at 7, just after a space, so end becomes 7 and the last
  // trim leaves "Foo". In "# C#" run stops after the "C" and the "#" stays. In "# ##" run reaches
  // from, which gives a heading with empty text.
  while (run > from && line[run - 1] == U'#')
    --run;
  if (run == from || isSpace(line[run - 1])) end = run;
  while (end > from && isSpace(line[end - 1]))
    --end;
  const Line text = line.substr(from, end - from);
  if (!onOneLine(text)) return std::nullopt;
  return Heading{int(hashes), text};
}

// `^\s{0,3}([-*_])(\s*\1){2,}\s*$`.
bool isRule(Line line) {
  const std::optional<std::size_t> start = afterIndent(line, 3);
  if (!start || *start >= line.size()) return false;
  const char32_t c = line[*start];
  if (c != U'-' && c != U'*' && c != U'_') return false;
  int count = 0;
  for (std::size_t at = *start; at < line.size(); ++at) {
    if (line[at] == c)
      ++count;
    else if (!isSpace(line[at]))
      return false;
  }
  return count >= 3;
}

// `^\s*\|.*\|\s*$`.
bool isTableLine(Line line) {
  std::size_t begin = skipSpace(line, 0);
  std::size_t end = line.size();
  while (end > begin && isSpace(line[end - 1]))
    --end;
  // The length test keeps a lone "|" from counting as both the opening and the closing pipe.
  if (end - begin < 2 || line[begin] != U'|' || line[end - 1] != U'|') return false;
  return onOneLine(line.substr(begin + 1, end - begin - 2));
}

// `\s*:?-{2,}:?\s*`.
bool isDelimiterCell(Line cell) {
  std::size_t at = skipSpace(cell, 0);
  if (at < cell.size() && cell[at] == U':') ++at;
  const std::size_t dashes = at;
  while (at < cell.size() && cell[at] == U'-')
    ++at;
  if (at - dashes < 2) return false;
  if (at < cell.size() && cell[at] == U':') ++at;
  return skipSpace(cell, at) == cell.size();
}

// `^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$`.
bool isTableDelimiter(Line line) {
  std::size_t at = skipSpace(line, 0);
  if (at < line.size() && line[at] == U'|') ++at;
  std::vector<Line> pieces;
  std::size_t from = at;
  // Runs one step past the last character so that the piece no pipe closes is pushed too:
  // "|---|---|" gives "---", "---" and an empty piece, which the check below accepts only in last
  // place.
  for (std::size_t i = at; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == U'|') {
      pieces.push_back(line.substr(from, i - from));
      from = i + 1;
    }
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    if (isDelimiterCell(pieces[i])) continue;
    // The optional closing pipe leaves only spaces behind it.
    if (last && i > 0 && skipSpace(pieces[i], 0) == pieces[i].size()) continue;
    return false;
  }
  return true;
}

struct Item {
  enum Kind { Task, Bullet, Numbered } kind;
  // Set from the box of a Task; the other kinds leave it false.
  bool checked = false;
  Line text;
};

// The rest after `\s+` when it holds no line terminator.
std::optional<Line> restAfterSpaces(Line line, std::size_t at) {
  // One white-space character is required, but the rest may be empty: "- " is a bullet without
  // text, while "-" alone is no list item.
  if (at >= line.size() || !isSpace(line[at])) return std::nullopt;
  const Line rest = line.substr(skipSpace(line, at));
  if (!onOneLine(rest)) return std::nullopt;
  return rest;
}

// Task `^(\s*)[-*+]\s+\[([ xX])\]\s+(.*)$`, bullet `^(\s*)[-*+]\s+(.*)$`,
// numbered `^(\s*)\d{1,9}[.)]\s+(.*)$`, in that order.
std::optional<Item> listItem(Line line) {
  // The indent is skipped and not recorded, so a nested item becomes a block like its parent.
  const std::size_t start = skipSpace(line, 0);
  if (start >= line.size()) return std::nullopt;
  const char32_t c = line[start];
  if (c == U'-' || c == U'*' || c == U'+') {
    std::size_t box = start + 1;
    if (box < line.size() && isSpace(line[box])) {
      box = skipSpace(line, box);
      if (box + 2 < line.size() && line[box] == U'[' && line[box + 2] == U']' &&
          (line[box + 1] == U' ' || line[box + 1] == U'x' || line[box + 1] == U'X')) {
        // Without white space after the box, as in "- [x]", this fails and the line falls through
        // to a bullet with the text "[x]".
        if (const std::optional<Line> rest = restAfterSpaces(line, box + 3))
          return Item{Item::Task, line[box + 1] != U' ', *rest};
      }
    }
    if (const std::optional<Line> rest = restAfterSpaces(line, start + 1))
      return Item{Item::Bullet, false, *rest};
    return std::nullopt;
  }
  std::size_t at = start;
  while (at < line.size() && isDigit(line[at]))
    ++at;
  if (at == start || at - start > 9 || at >= line.size() || (line[at] != U'.' && line[at] != U')'))
    return std::nullopt;
  if (const std::optional<Line> rest = restAfterSpaces(line, at + 1))
    return Item{Item::Numbered, false, *rest};
  return std::nullopt;
}

std::u32string withoutHardBreak(Line line) {
  // `(\s{2,}|\\)$`
  std::size_t end = line.size();
  while (end > 0 && isSpace(line[end - 1]))
    --end;
  // White space is tested before the backslash, and only one of them goes: a line ending in a
  // backslash and two spaces loses the spaces and keeps the backslash.
  if (line.size() - end >= 2)
    line = line.substr(0, end);
  else if (!line.empty() && line.back() == U'\\')
    line = line.substr(0, line.size() - 1);
  return std::u32string(note_text::trimmed(line));
}

std::u32string joined(const std::vector<std::u32string>& lines, std::u32string_view separator) {
  std::u32string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(lines[i]);
  }
  return out;
}

// Cells of a table row: split at each "|" without a backslash before it.
std::vector<Line> rowCells(Line row) {
  std::vector<Line> cells;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= row.size(); ++i) {
    // An escaped pipe keeps its backslash in the cell. markdownInline() resolves it afterwards, so
    // the split has to come before the inline pass.
    if (i == row.size() || (row[i] == U'|' && (i == 0 || row[i - 1] != U'\\'))) {
      cells.push_back(row.substr(from, i - from));
      from = i + 1;
    }
  }
  return cells;
}

std::optional<std::u32string> frontMatterTitle(Line trimmedLine) {
  static constexpr std::u32string_view kKey = U"title:";
  // For a line shorter than the key substr() returns what there is and the comparison fails, so
  // past this point kKey.size() is a valid position in the line.
  if (trimmedLine.substr(0, kKey.size()) != kKey) return std::nullopt;
  const Line value = trimmedLine.substr(skipSpace(trimmedLine, kKey.size()));
  if (value.empty() || !onOneLine(value)) return std::nullopt;
  Line title = note_text::trimmed(value);
  // Quotes around the whole value go; a lone quote is part of the text.
  const auto quote = [](char32_t c) { return c == U'"' || c == U'\''; };
  if (title.size() >= 2 && quote(title.front()) && quote(title.back()))
    title = title.substr(1, title.size() - 2);
  return std::u32string(title);
}

// The views in lines_ point into text_, so text_ must stay unchanged after construction and the
// object must stay in place while it reads. It serves one read(), which moves the blocks out.
class MarkdownReader {
 public:
  explicit MarkdownReader(std::u32string text) : text_(std::move(text)) { splitLines(); }

  ParsedNote read() {
    std::size_t at = frontMatter();
    // Each branch of readLine() returns an index above the one it was given, so the loop ends. The
    // flush() after it adds a paragraph that runs up to the end of the text.
    while (at < lines_.size())
      at = readLine(at);
    flush();
    ParsedNote note;
    note.blocks = std::move(blocks_);
    if (title_ && !title_->empty()) note.title = note_text::toUtf8(*title_);
    return note;
  }

 private:
  void splitLines() {
    std::size_t from = 0;
    // Going up to size() adds the last line when no "\n" follows it; an empty text gives one empty
    // line.
    for (std::size_t i = 0; i <= text_.size(); ++i) {
      if (i == text_.size() || text_[i] == U'\n') {
        lines_.push_back(Line(text_).substr(from, i - from));
        from = i + 1;
      }
    }
  }

  // The index of the first line after the front matter.
  std::size_t frontMatter() {
    if (lines_.empty() || note_text::trimmed(lines_[0]) != U"---") return 0;
    std::size_t close = 1;
    while (close < lines_.size() && note_text::trimmed(lines_[close]) != U"---")
      ++close;
    // Without a closing "---" nothing is consumed, and the first line is read as ordinary content.
    if (close == lines_.size()) return 0;
    // The last usable title line wins; the other lines are dropped.
    for (std::size_t i = 1; i < close; ++i)
      if (std::optional<std::u32string> title = frontMatterTitle(note_text::trimmed(lines_[i])))
        title_ = title;
    return close + 1;
  }

  void add(const char* type, std::u32string_view text, std::optional<int> level = std::nullopt) {
    // Checked before the push, so blocks_ never grows past the limit, and one block too many fails
    // the whole note. A long text does not throw here: its limit goes to unitPrefix().
    if (blocks_.size() >= kMaxImportedBlocks) throw vardle::FormatError("Zu viele Absätze");
    blocks_.push_back(ImportedBlock{
        type, note_text::toUtf8(note_text::unitPrefix(text, kMaxImportedBlockUnits)), level, std::nullopt});
  }

  void flush() {
    if (pending_.empty()) return;
    // The lines are joined first, so the inline pass sees the whole paragraph with its line
    // breaks, not one line at a time.
    add("paragraph", markdownInline(joined(pending_, U"\n")));
    pending_.clear();
  }

  std::size_t readLine(std::size_t at) {
    const Line line = lines_[at];
    if (note_text::trimmed(line).empty()) {
      flush();
      return at + 1;
    }
    if (const std::optional<Line> marker = fenceMarker(line)) return fence(at, *marker);
    if (const std::optional<Heading> found = heading(line)) {
      // Has to come before the title test: a waiting paragraph fills blocks_, so a "# A" after it
      // becomes a heading block and not the title.
      flush();
      const std::u32string text = markdownInline(found->text);
      if (found->hashes == 1 && !title_ && blocks_.empty()) {
        title_ = text;
      } else {
        // With a title the levels move up by one: "##" gives 1 and "###" gives 2, while another
        // "#" gives 0 and is raised to 1. Without a title "##" stays 2. Deeper headings end at 3.
        const int level = std::clamp(title_ ? found->hashes - 1 : found->hashes, 1, 3);
        add("heading", text, level);
      }
      return at + 1;
    }
    // Must be tested before listItem(), which would take "- - -" for a bullet with the text "- -".
    if (isRule(line)) {
      flush();
      return at + 1;
    }
    if (isTableLine(line)) return table(at);
    if (const std::optional<Item> item = listItem(line)) {
      // An item is complete with its own line; a plain line after it goes to pending_ and starts a
      // paragraph.
      flush();
      const std::u32string text = markdownInline(item->text);
      switch (item->kind) {
        case Item::Task:
          add("bullet_item", (item->checked ? U"☑ " : U"☐ ") + text);
          break;
        case Item::Bullet:
          add("bullet_item", text);
          break;
        case Item::Numbered:
          add("numbered_item", text);
          break;
      }
      return at + 1;
    }
    if (note_text::leftTrimmed(line).starts_with(U'>')) return quote(at);
    pending_.push_back(withoutHardBreak(line));
    return at + 1;
  }

  // Takes the lines after the opening one as they are, with no inline pass, until one starts with
  // the marker at any indent. Four backticks are therefore not closed by three, but three are
  // closed by four. Without a closing line the code runs to the end of the text.
  std::size_t fence(std::size_t at, Line marker) {
    flush();
    std::vector<std::u32string> body;
    std::size_t next = at + 1;
    for (; next < lines_.size(); ++next) {
      if (note_text::leftTrimmed(lines_[next]).starts_with(marker)) {
        ++next;
        break;
      }
      body.emplace_back(lines_[next]);
    }
    add("code", joined(body, U"\n"));
    return next;
  }

  // Makes one paragraph of each row: "| a | b |" loses its outer pipes, splits into " a " and " b
  // " and becomes "a · b". Delimiter rows are left out wherever they stand in the table.
  std::size_t table(std::size_t at) {
    flush();
    for (; at < lines_.size() && isTableLine(lines_[at]); ++at) {
      if (isTableDelimiter(lines_[at])) continue;
      Line row = note_text::trimmed(lines_[at]);
      if (!row.empty() && row.front() == U'|') row.remove_prefix(1);
      if (!row.empty() && row.back() == U'|') row.remove_suffix(1);
      std::vector<std::u32string> cells;
      for (const Line cell : rowCells(row))
        cells.push_back(markdownInline(note_text::trimmed(cell)));
      add("paragraph", joined(cells, U" · "));
    }
    return at;
  }

  // Consecutive ">" lines form one block. Each loses one ">" and at most one white-space
  // character, so ">> a" keeps "> a". The first line without ">" ends the quote and is left for
  // readLine().
  std::size_t quote(std::size_t at) {
    flush();
    std::vector<std::u32string> body;
    for (; at < lines_.size(); ++at) {
      Line line = note_text::leftTrimmed(lines_[at]);
      if (!line.starts_with(U'>')) break;
      line.remove_prefix(1);
      if (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
      body.emplace_back(line);
    }
    add("quote", markdownInline(joined(body, U"\n")));
    return at;
  }

  std::u32string text_;
  std::vector<Line> lines_;
  std::vector<std::u32string> pending_;
  std::vector<ImportedBlock> blocks_;
  // Unset and empty differ: an empty title is not returned by read(), yet it keeps a later "# A"
  // from becoming the title and still shifts the heading levels.
  std::optional<std::u32string> title_;
};

// The first U+FEFF removed, "\r\n" and then "\r" made "\n".
std::u32string normalisedLines(std::u32string text) {
  if (const std::size_t bom = text.find(U'\uFEFF'); bom != std::u32string::npos) text.erase(bom, 1);
  std::u32string out;
  out.reserve(text.size());
  // splitLines() knows only "\n", so "a\r\nb\rc" becomes "a\nb\nc"; stepping over the "\n" of a
  // pair avoids an extra empty line.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\r') {
      out.push_back(U'\n');
      if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool endsWithDocx(const std::string& path) {
  static constexpr std::string_view kExtension = ".docx";
  // The size test comes first because the subtraction would wrap around for a shorter path.
  return path.size() >= kExtension.size() &&
         vardle::text::asciiLowerCase(std::string_view(path).substr(path.size() - kExtension.size())) ==
             kExtension;
}

}  // namespace

ParsedNote parseMarkdownNote(std::string_view text) {
  // The limit counts UTF-16 units and is checked before the text is converted to code points.
  if (vardle::utf16::length(text) > kMaxMarkdownUnits)
    throw vardle::FormatError("Markdown-Datei ist zu groß");
  return MarkdownReader(normalisedLines(note_text::toCodePoints(text))).read();
}

std::string markdownInlineText(std::string_view text) {
  return note_text::toUtf8(markdownInline(note_text::toCodePoints(text)));
}

// The size cap holds for both formats, and the outcome is tested before the bytes are used. The
// path alone picks the parser: ".docx" in any letter case hands the raw bytes to `docx`, and an
// empty `docx` gives a FormatError. Any other file is decoded leniently as UTF-8 and parsed as
// Markdown.
ParsedNote readDocumentNotePreview(vardle::FileSystem& fileSystem, const std::string& path,
                                   const DocxNoteReader& docx) {
  const vardle::CappedFileRead read = fileSystem.readCappedRegularFile(path, kMaxNoteFileBytes);
  if (read.outcome == vardle::CappedFileRead::Outcome::tooLarge)
    throw vardle::FormatError("Datei ist zu groß");
  if (read.outcome == vardle::CappedFileRead::Outcome::notRegular)
    throw vardle::FileSystemError("Keine Datei", path);
  if (endsWithDocx(path)) {
    if (!docx) throw vardle::FormatError("Word-Dateien können hier nicht gelesen werden");
    return docx(read.bytes);
  }
  return parseMarkdownNote(vardle::text::decodeUtf8Lenient(read.bytes));
}

}  // namespace qavro::document_formats
