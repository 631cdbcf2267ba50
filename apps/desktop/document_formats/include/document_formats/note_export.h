#pragma once

// One document of a vault written into a folder the user chose: as a
// Markdown file with a companion folder holding copies of its images and
// attachments, or as one Word document.
//
// File names: the base name is the document's title trimmed ("Notiz" when
// blank), made safe with `_safeFileName` and stripped of final full stops;
// the note takes the first free name in the target folder (`_freeName`),
// "Plan.md" or "Plan (2).md", and its companion folder the first free name
// after the note's stem and " Dateien" ("Plan Dateien", "Plan (2) Dateien",
// "Plan Dateien (2)"). Every file is created with new_file::writeNewFile, so
// nothing in the target folder is ever replaced.
//
// Markdown: the companion folder is made only when the text links to at
// least one asset; the assets are copied one after another in the order of
// their first link, and the note file is written last. Word: the images of
// the blocks reachable from the roots are read first, then the one file is
// written.
//
// Each asset is read once from the vault's asset folder, without following
// links, and its bytes must have the length the document records for its
// hash and that SHA-256 digest. Failures:
//   - FormatError "Eine Datei der Notiz ist beschädigt" for an asset that is
//     missing, not a regular file, of another length or digest, or whose
//     length the document does not record. Markdown: the files copied before
//     it and the companion folder stay, the note file is not written; Word:
//     nothing is written.
//   - FormatError "Invalid asset hash" (vault_asset::assetFile) for a hash
//     that is not 64 lower-case hexadecimal digits.
//   - FileSystemError from the file system ("Directory creation failed:
//     ...", also when the companion folder's name is taken meanwhile by
//     anything but a folder) and the failures of new_file::writeNewFile.
// Nothing is undone after a failure.
//
// Threads: any (the export commands run it in a one-shot job); nothing is
// shared and nothing is locked.

#include <string>
#include <vector>

#include "document_formats/document_view.h"
#include "document_formats/docx_writer.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::document_formats {

inline constexpr char kDamagedNoteFile[] = "Eine Datei der Notiz ist beschädigt";
// The base name of a document without a title.
inline constexpr char kUntitledNoteName[] = "Notiz";

enum class NoteFileFormat { markdown, word };

// Writes the document `data` of the vault at `vaultDirectory` into
// `targetFolder` and answers the full path of the note file written.
std::string exportNoteFile(vardle::FileSystem& files, const std::string& vaultDirectory,
                           const vardle::Json& data, const std::string& targetFolder, const NamesTable& names,
                           NoteFileFormat format);

// The file name stem of an exported document (see above).
std::string noteExportBaseName(const vardle::Json& data);

// The ids the document shows by name, each once in the order first met:
// per block of `blocksById` (map order) its `attrs.targetId`, then the
// `targetId` of each of its runs.
std::vector<std::string> referencedIds(const vardle::Json& data);

// The ids whose display names an export needs, each once: the referenced
// ids, then the document's `projectIds` and `topicIds`, the
// `participantIds` of its `meeting` and the `assigneeIds` of each block's
// `task` attribute (map order). Members of the wrong kind are skipped.
std::vector<std::string> exportNameIds(const vardle::Json& data);

// The image table the Word writer gets: the bytes of each image block
// reachable from the roots (each hash once), checked as above.
ImageTable reachableImages(vardle::FileSystem& files, const std::string& vaultDirectory,
                           const vardle::Json& data);

}  // namespace qavro::document_formats
