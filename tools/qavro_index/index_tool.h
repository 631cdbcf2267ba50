#pragma once

// The `qavro-index` command: makes, builds and describes search index files
// without the window.
//
//   qavro-index create <file>   a new index file with the whole schema at
//                               version 22; refuses a path that exists
//   qavro-index stats <file>    the schema version, the file's size and the
//                               rows of each of the 28 tables; opens the file
//                               read-only and changes nothing
//   qavro-index search <index folder> <text> [--limit N] [--literal]
//                               the ranked search, hits with their reasons
//                               (search_command.h); read-only
//   qavro-index build <vault> <index folder>
//                               a full build of the vault's index into
//                               "search.next.sqlite" in the folder, then
//                               published as "search.sqlite"; prints the
//                               report ("documents: ", "blocks: ",
//                               "skipped: ") and the seconds it took. PDF
//                               attachments read as "invalid" (the tool has
//                               no PDF program); objects left out are listed
//                               on `err`
//
// The exit status is kExitOk when the command ran, kExitUnusable when the
// file is no usable index (another schema version, damaged, a folder, an
// empty file) and kExitFailed for a wrong command line, a file that cannot
// be made or a build that failed; each failure is one line on `err` beginning with "qavro-index: ".

#include <ostream>
#include <string>
#include <vector>

namespace qavro::index_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUnusable = 1;
inline constexpr int kExitFailed = 2;

// Runs the command line `arguments` (without the program name), writing the
// report to `out` and failures to `err`.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace qavro::index_tool
