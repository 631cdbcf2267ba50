#pragma once

// The names of files that exports, attachments and imports create in a
// user's folder: the one rule for them all.
//
// A name given out here holds no "/", "\", ":", "*", "?", "\"", "<", ">", "|",
// control character (U+0000 to U+001F, U+007F) or lone surrogate (each
// became "_"), does not start with white space or a full stop (so never ".",
// ".." or a hidden file), and is at most kMaxNameUnits UTF-16 code units and
// kMaxNameBytes UTF-8 bytes long, cut on code-point boundaries only. The byte
// bound leaves room for the 41 bytes that new_file::writeNewFile adds for its
// partial file within the 255-byte name limit of common file systems.
//
// Nothing here fails; `_freeName` asks the file system (statuses only).
// Threads: any; a UsedFileNames set belongs to the one export that fills it.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "vardle_storage/file_system/file_system.h"

namespace qavro::document_formats {

inline constexpr std::size_t kMaxNameUnits = 120;
inline constexpr std::size_t kMaxNameBytes = 200;
// The name of a file whose wanted name leaves nothing.
inline constexpr char kFallbackFileName[] = "Datei";

// The lower-case forms of the names one export gave out so far.
using UsedFileNames = std::set<std::string>;

// The longest extension (its full stop included) that a cut name keeps.
inline constexpr std::size_t kMaxKeptExtensionUnits = 10;

// `wanted` made safe as above, `fallback` when nothing is left of it. A name
// beyond the bounds keeps its start and its extension: the text from its last
// full stop on, when that stop is not its first character and the extension
// is at most kMaxKeptExtensionUnits long; the start fills the rest. Without
// such an extension every full stop of the kept start becomes "_", so the
// cut name does not end in a false one.
std::string safeSingleFileName(std::string_view wanted, std::string_view fallback = kFallbackFileName);

// A safe name for `wanted`, new within `used` compared by lower case (then
// added to it): the wanted name made safe as above, keeping its end when it
// is too long (so that an extension survives); a name taken already gets
// " (2)", " (3)", ... before its last full stop ("Bericht.pdf" becomes
// "Bericht (2).pdf"), or at its end when it has none, shortening the part
// before the number where the bounds require it. The result keeps its case.
std::string _safeFileName(std::string_view wanted, UsedFileNames& used);

// The first of `stem` + `extension`, `stem` + " (2)" + `extension`, ... for
// which nothing exists in `folder` (links not followed, so a dangling link
// counts as existing). `extension` may be empty; the stem is shortened at
// its end where a candidate would exceed the bounds. There is no upper
// bound on the number. The file system's failures other than a missing
// entry pass on (FileSystemError "lstat failed: ...").
std::string _freeName(vardle::FileSystem& files, const std::string& folder, std::string_view stem,
                      std::string_view extension);

// Whether a name keeps the bounds above.
bool fitsNameBounds(std::string_view name) noexcept;

}  // namespace qavro::document_formats
