/*
 * Turns note files into lists of importable blocks, either for a whole folder or for one text
 * file. A folder scan filters directory entries by extension, sorts them, checks sizes and then
 * reads them one after another; text files are split into lines here, while HTML, Markdown and
 * DOCX go to their own readers. A file that is too large or fails with a format or file system
 * error stays in the result as an entry without blocks that carries the problem, so one bad file
 * does not end the scan. The single-file path throws instead. Both paths share the same line
 * splitting and limits.
 */
#include "document_formats/folder_import.h"

#include <algorithm>
#include <array>
#include <optional>

#include "document_formats/html_note_reader.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::folder_import {

namespace {

using html_note_import::ImportedBlock;
using html_note_import::ParsedNote;

// No entry is a suffix of another, so the order of the search does not matter. A new extension
// also needs a branch in readOne, which otherwise treats the file as HTML.
constexpr std::array<std::string_view, 6> kImportExtensions = {".txt", ".html",     ".htm",
                                                               ".md",  ".markdown", ".docx"};

// Matches without regard to ASCII case but returns the slice as written: "Plan.HTML" gives
// ".HTML". The result points into the caller's buffer and must not outlive it.
std::optional<std::string_view> importExtensionOf(std::string_view fileName) {
  const std::string lowered = vardle::text::asciiLowerCase(fileName);
  for (const std::string_view extension : kImportExtensions)
    if (lowered.size() >= extension.size() && lowered.ends_with(extension))
      return fileName.substr(fileName.size() - extension.size());
  return std::nullopt;
}

// The lines of a text file, or none when there are too many or one is too long.
std::optional<std::vector<std::string>> textLinesOf(const std::string& bytes) {
  if (!vardle::json_reader::isValidUtf8(bytes))
    throw vardle::FormatError("Textdatei ist kein gültiges UTF-8");
  std::string text = bytes;
  if (const std::size_t bom = text.find("\xEF\xBB\xBF"); bom != std::string::npos) text.erase(bom, 3);
  std::vector<std::string> lines;
  std::string line;
  // Runs one step past the last byte so that the final line is stored without a line break after
  // it. "a\r\nb\n" gives "a", "b" and "", and an empty file gives one empty line.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (end || text[i] == '\n' || text[i] == '\r') {
      // Checked before the push, so exactly kMaxTextLines lines still pass and the next one makes
      // the whole file fail. Line length counts in UTF-16 units, not bytes.
      if (lines.size() == kMaxTextLines ||
          vardle::utf16::length(line) > html_note_import::kMaxImportedBlockUnits)
        return std::nullopt;
      lines.push_back(std::move(line));
      line.clear();
      // Steps over the second half of a CRLF pair, which would otherwise add an empty line after
      // each such break.
      if (!end && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.push_back(text[i]);
    }
  }
  return lines;
}

// Builds the entry for a file that was not imported: no blocks, a problem text and the base name
// as title.
ImportedNote skipped(std::string fileName, std::string baseName, const char* problem) {
  return ImportedNote{{}, std::move(fileName), std::string(problem), std::move(baseName)};
}

// Reads one file whose extension has already been accepted. Size and line limits for text files
// come back as a skipped entry; other failures leave as exceptions, which scanImportFolder turns
// into problems.
ImportedNote readOne(vardle::FileSystem& fileSystem, const std::string& path, const std::string& fileName,
                     const std::string& baseName, const document_formats::DocxNoteReader& docx) {
  const std::string lowered = vardle::text::asciiLowerCase(fileName);
  if (lowered.ends_with(".txt")) {
    // The cap is applied again while reading, because the file may have grown since its size was
    // checked.
    const vardle::CappedFileRead read = fileSystem.readCappedRegularFile(path, kMaxImportFileBytes);
    if (read.outcome == vardle::CappedFileRead::Outcome::tooLarge)
      return skipped(fileName, baseName, kFileTooLarge);
    if (read.outcome != vardle::CappedFileRead::Outcome::read)
      throw vardle::FileSystemError("Keine Datei", path);
    const std::optional<std::vector<std::string>> lines = textLinesOf(read.bytes);
    if (!lines) return skipped(fileName, baseName, kTooManyLines);
    // A file named just ".txt" has an empty base name, so the full file name serves as title.
    ImportedNote note{
        {}, fileName, std::nullopt, vardle::text::trimmed(baseName).empty() ? fileName : baseName};
    for (const std::string& line : *lines)
      note.blocks.push_back(ImportedBlock{"paragraph", line, std::nullopt, std::nullopt});
    return note;
  }
  const bool document =
      lowered.ends_with(".md") || lowered.ends_with(".markdown") || lowered.ends_with(".docx");
  const ParsedNote parsed = document ? document_formats::readDocumentNotePreview(fileSystem, path, docx)
                                     : html_note_import::readHtmlNotePreview(fileSystem, path);
  // A title found in the document wins over the file name, but only if something is left after
  // trimming.
  std::string title = baseName;
  if (parsed.title && !vardle::text::trimmed(*parsed.title).empty())
    title = std::string(vardle::text::trimmed(*parsed.title));
  return ImportedNote{parsed.blocks, fileName, std::nullopt, std::move(title)};
}

}  // namespace

std::string withoutImportExtension(std::string_view fileName) {
  const std::optional<std::string_view> extension = importExtensionOf(fileName);
  return std::string(extension ? fileName.substr(0, fileName.size() - extension->size()) : fileName);
}

// A failure to list the folder itself reaches the caller, because the listing happens outside the
// try block.
std::vector<ImportedNote> scanImportFolder(vardle::FileSystem& fileSystem, const std::string& folder,
                                           const document_formats::DocxNoteReader& docx) {
  std::vector<std::string> names;
  for (const vardle::DirectoryEntry& entry : fileSystem.list(folder))
    if (entry.type == vardle::EntryType::regularFile && importExtensionOf(entry.name))
      names.push_back(entry.name);
  // Gives a result order that does not depend on the directory listing. It also decides which
  // files get a share of the total size limit first.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return vardle::utf16::less(a, b); });
  std::vector<ImportedNote> notes;
  std::size_t total = 0;
  for (const std::string& fileName : names) {
    const std::string path = folder + "/" + fileName;
    const std::string baseName = withoutImportExtension(fileName);
    try {
      // The entry may have vanished or changed its type since the listing, so it is checked again
      // right before reading.
      const std::optional<vardle::EntryStatus> status = fileSystem.linkStatus(path);
      if (!status || status->type != vardle::EntryType::regularFile)
        throw vardle::FileSystemError("Keine Datei", path);
      // A negative size would become a huge number when cast to an unsigned type, so it counts as
      // 0.
      const auto length = std::size_t(std::max<std::int64_t>(status->size, 0));
      if (length > kMaxImportFileBytes) {
        notes.push_back(skipped(fileName, baseName, kFileTooLarge));
        continue;
      }
      // Skips only this file and leaves the total as it is: with 10 bytes left, a 12-byte file is
      // refused while a following 8-byte file is still read.
      if (total + length > kMaxImportTotalBytes) {
        notes.push_back(skipped(fileName, baseName, kTotalTooLarge));
        continue;
      }
      // Counted before the read, so a file that then turns out to be unreadable still uses up its
      // share.
      total += length;
      notes.push_back(readOne(fileSystem, path, fileName, baseName, docx));
    } catch (const vardle::FormatError&) {
      notes.push_back(skipped(fileName, baseName, kUnreadableContent));
    } catch (const vardle::FileSystemError&) {
      notes.push_back(skipped(fileName, baseName, kUnreadableAccess));
    }
  }
  return notes;
}

// Has no entry in which to note a problem, so exceeded limits that a folder scan would report are
// thrown as FormatError here.
std::vector<std::string> readTextNoteLines(vardle::FileSystem& fileSystem, const std::string& path) {
  std::string bytes;
  const bool regular = fileSystem.readRegularFileInChunks(
      path, html_note_import::kHtmlReadChunk, [&bytes](std::string_view chunk) {
        bytes.append(chunk);
        // Stops the read at the first chunk that crosses the limit instead of collecting the whole
        // file first.
        if (bytes.size() > kMaxImportFileBytes) throw vardle::FormatError("Textdatei ist größer als 16 MiB");
      });
  if (!regular) throw vardle::FileSystemError("Keine Datei", path);
  std::optional<std::vector<std::string>> lines = textLinesOf(bytes);
  if (!lines) throw vardle::FormatError("Zu viele oder zu lange Absätze");
  return std::move(*lines);
}

}  // namespace qavro::folder_import
