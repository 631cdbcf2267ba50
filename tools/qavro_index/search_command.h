#pragma once

// `qavro-index search <index folder> "text" [--limit N] [--literal]`: the
// ranked search of the index in the folder (its search.sqlite; a path to an
// index file is taken as it is), for reviewers. Prints one block per hit in
// the order found, then "<n> hits":
//
//   1. <reason> <type> <id> <title>
//      block: <block id>      (block and attachment hits)
//      page: <n>              (attachment pages)
//      excerpt: <text>        (matched stretches in [brackets])
//      detail: <correction>   (typo-tolerant hits)
//
// Opens the file read-only and changes nothing. Exit status as for the other
// commands (index_tool.h): a damaged or unusable index is kExitUnusable, a
// text that is too long or a wrong command line kExitFailed.

#include <ostream>
#include <string>
#include <vector>

namespace qavro::index_tool {

// `arguments` without the command word "search".
int runSearch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace qavro::index_tool
