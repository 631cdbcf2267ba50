#pragma once

// Files from outside the vault read as notes to be created: one folder's
// importable files, and a single text file.
//
// `scanImportFolder` reads the folder's own regular files whose names end
// in ".txt", ".htm", ".html", ".md", ".markdown" or ".docx" (any letter
// case; subfolders are not entered, links are neither followed nor
// listed), in ascending order of their paths by UTF-16 code units. Each
// gives one `ImportedNote`: its blocks and title, or a problem and no
// blocks. Problems: "größer als 16 MiB" (the file alone), "Import zusammen
// größer als 256 MiB" (the total read so far with this file; later,
// smaller files may still fit), "zu viele oder zu lange Absätze" (a text
// file of more than 2,000 lines or with a line over 100,000 characters),
// "nicht lesbar (Kodierung oder Inhalt)" (any FormatError of a reader),
// "nicht lesbar (Zugriff)" (any FileSystemError, also a file that is no
// longer a regular file when it is opened). Only an error of another kind
// ends the scan, and a folder that cannot be listed (FileSystemError).
// Source files are only read; nothing they link to is loaded.
//
// `readTextNoteLines` is the single text file import: its lines, empty ones
// included, after removing the first U+FEFF and making "\r\n" and "\r" a
// "\n". FormatErrors: "Textdatei ist größer als 16 MiB", "Textdatei ist kein
// gültiges UTF-8", "Zu viele oder zu lange Absätze".
//
// Both run in workers, never on the user-interface thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "document_formats/imported_note.h"
#include "document_formats/markdown_note_reader.h"

namespace qavro::folder_import {

using html_note_import::ImportedNote;

inline constexpr std::size_t kMaxImportFileBytes = 16777216;
inline constexpr std::size_t kMaxImportTotalBytes = 268435456;
inline constexpr std::size_t kMaxTextLines = 2000;

inline constexpr char kFileTooLarge[] = "größer als 16 MiB";
inline constexpr char kTotalTooLarge[] = "Import zusammen größer als 256 MiB";
inline constexpr char kTooManyLines[] = "zu viele oder zu lange Absätze";
inline constexpr char kUnreadableContent[] = "nicht lesbar (Kodierung oder Inhalt)";
inline constexpr char kUnreadableAccess[] = "nicht lesbar (Zugriff)";

std::vector<ImportedNote> scanImportFolder(vardle::FileSystem& fileSystem, const std::string& folder,
                                           const document_formats::DocxNoteReader& docx);

std::vector<std::string> readTextNoteLines(vardle::FileSystem& fileSystem, const std::string& path);

// The name without its import extension (the first match of
// `\.(txt|html?|md|markdown|docx)$`, any letter case), or as it is.
std::string withoutImportExtension(std::string_view fileName);

}  // namespace qavro::folder_import
