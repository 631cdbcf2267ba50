#pragma once

// What the link benchmarks share: 50,000 generated link targets sorted by
// their folded names, and the median timing of paired runs (a row and its
// floor measured in turn, each iteration; `ratio` is the row's median over
// its floor's).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "desktop_editor_integration/link_targets.h"

namespace qavro::bench::links {

inline constexpr int kTargets = 50000;

// Names of two words around a number, drawn from `seed`, sorted as the
// catalogue keeps them.
inline std::vector<editor_integration::LinkTargetEntry> sortedTargets(std::uint32_t seed) {
  static const char* words[] = {"Plan", "Müller", "Bericht", "Straße", "Angebot", "Projekt", "Über", "Notiz"};
  std::mt19937 random(seed);
  std::vector<editor_integration::LinkTargetEntry> made;
  for (int i = 0; i < kTargets; ++i) {
    const std::string name = std::string(words[random() % 8]) + " " + std::to_string(random() % 100000) +
                             " " + words[random() % 8];
    made.push_back(
        {editor_integration::foldLinkName(std::string_view(name)), name, std::to_string(i), "document"});
  }
  std::sort(made.begin(), made.end(),
            [](const editor_integration::LinkTargetEntry& a, const editor_integration::LinkTargetEntry& b) {
              return a.folded < b.folded;
            });
  return made;
}

inline double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Microseconds one run of `work` takes.
template <typename Work>
double microsecondsOf(Work&& work) {
  const auto started = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace qavro::bench::links
