// qavro-index: makes (create) and describes (stats) search index files from
// the command line; see index_tool.h.

#include <iostream>
#include <string>
#include <vector>

#include "index_tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return qavro::index_tool::run(arguments, std::cout, std::cerr);
}
