#pragma once

// Reading the stage lines that opens, checks and the window's start write
// when asked (VD_GRAPH_TIMING=1): "<label> name=ms name=ms note=text ...",
// and the time of a `find` over a folder, the floor that several accounts
// measure their listing against.

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vardle::stage_line {

// The "name=number" entries after the line's label, in their order. Notes
// ("note=..." and any entry whose value is not a number) are left out.
inline std::vector<std::pair<std::string, double>> stagesInOrder(const std::string& line) {
  std::istringstream words(line);
  std::string label;
  words >> label;
  std::vector<std::pair<std::string, double>> stages;
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos || word.starts_with("note=")) continue;
    char* end = nullptr;
    const double ms = std::strtod(word.c_str() + equals + 1, &end);
    if (end == word.c_str() + equals + 1 || *end != '\0') continue;
    stages.emplace_back(word.substr(0, equals), ms);
  }
  return stages;
}

// The same entries by name; a name written twice is summed.
inline std::map<std::string, double> stagesByName(const std::string& line) {
  std::map<std::string, double> stages;
  for (const auto& [name, ms] : stagesInOrder(line))
    stages[name] += ms;
  return stages;
}

// The wall time of `find FOLDER -type f | wc -l`, in milliseconds. Throws
// when the command fails.
inline double findMilliseconds(const std::string& folder) {
  const std::string command = "find '" + folder + "' -type f | wc -l > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("find failed over " + folder);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vardle::stage_line
