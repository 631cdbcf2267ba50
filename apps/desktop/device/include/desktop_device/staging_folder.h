#pragma once

// Emptying one of the device store's staging folders: "share" (the files of
// the latest share) or "print" (print pages). Nothing outside it is touched.
//
// The folder must be the entry `name` directly in the device folder and a
// folder of its own: a link there, or any other name, is refused before
// anything is removed (ArgumentError "Not a staging folder" for another
// name, StateError "Staging folder is not a plain folder" for a link or a
// file). Inside it, every entry goes: files and links are removed as
// entries (a link is never followed, so what it points at stays), folders
// with everything in them. An entry whose removal fails with a
// FileSystemError stays; other failures abort (and a failure to list the
// staging folder itself passes on).
//
// Threads: any; the caller makes sure no other call works in the same
// folder at the same time.

#include <string>
#include <string_view>

#include "vardle_storage/file_system/file_system.h"

namespace qavro::device {

inline constexpr char kShareStagingName[] = "share";
inline constexpr char kPrintStagingName[] = "print";

// Empties `deviceFolder`/`name` as above; answers the number of entries
// that stayed.
int emptyStagingFolder(vardle::FileSystem& files, const std::string& deviceFolder, std::string_view name);

}  // namespace qavro::device
