// qavro-vault: checks (verify) and describes (stat) a vault from the command
// line; see vault_tool.h.

#include <iostream>
#include <string>
#include <vector>

#include "vault_tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return qavro::vault_tool::run(arguments, std::cout, std::cerr, vardle::FileSystem::posix());
}
