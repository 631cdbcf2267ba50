// Every literal text that the program's sources pass to `tr` must be a key of
// the translation table, or the English interface would show it in German.
// The scan reads the sources of every package and application area (their
// include/ and src/ folders; tests may pass made-up texts on purpose).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_i18n/l10n.h"

namespace qavro::l10n {
namespace {

namespace fs = std::filesystem;

struct Literal {
  std::string text;
  std::size_t line;
};

bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void skipSpace(std::string_view source, std::size_t& at) {
  while (at < source.size() &&
         (source[at] == ' ' || source[at] == '\t' || source[at] == '\n' || source[at] == '\r')) {
    ++at;
  }
}

// Reads one ordinary or u8 string literal at `at` (after optional spaces);
// nullopt when there is none.
std::optional<std::string> readLiteral(std::string_view source, std::size_t& at) {
  std::size_t cursor = at;
  skipSpace(source, cursor);
  if (source.substr(cursor, 3) == "u8\"") cursor += 2;
  if (cursor >= source.size() || source[cursor] != '"') return std::nullopt;
  std::string text;
  for (++cursor; cursor < source.size() && source[cursor] != '"'; ++cursor) {
    if (source[cursor] != '\\') {
      text += source[cursor];
      continue;
    }
    if (++cursor >= source.size()) return std::nullopt;
    switch (source[cursor]) {
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      default:
        text += source[cursor];
        break;  // \" \\ \'
    }
  }
  if (cursor >= source.size()) return std::nullopt;
  at = cursor + 1;
  return text;
}

// The literal first arguments of every call `tr(...)` in `source`, with
// adjacent literals joined as the compiler joins them. Calls whose first
// argument is not a literal are skipped: their texts come from elsewhere.
std::vector<Literal> literalsPassedToTr(std::string_view source) {
  std::vector<Literal> found;
  for (std::size_t at = source.find("tr"); at != std::string_view::npos; at = source.find("tr", at + 2)) {
    if (at > 0 && isIdentifierChar(source[at - 1])) continue;
    std::size_t cursor = at + 2;
    skipSpace(source, cursor);
    if (cursor >= source.size() || source[cursor] != '(') continue;
    ++cursor;
    auto piece = readLiteral(source, cursor);
    if (!piece) continue;
    std::string text = *piece;
    while ((piece = readLiteral(source, cursor)))
      text += *piece;
    const auto line = static_cast<std::size_t>(std::count(source.begin(), source.begin() + at, '\n')) + 1;
    found.push_back({std::move(text), line});
  }
  return found;
}

bool isSourceFile(const fs::path& path) {
  const auto extension = path.extension();
  return extension == ".h" || extension == ".hpp" || extension == ".cpp" || extension == ".cc";
}

bool isProgramSource(const fs::path& relative) {
  for (const auto& part : relative) {
    if (part == "tests" || part == "build" || part == "data") return false;
  }
  return true;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TrCallScan, ReadsLiteralsTheWayTheCompilerJoinsThem) {
  const std::string_view sample = R"sample(
    auto a = tr("Einfügen: {0}", {name});
    auto b = l10n::tr ( "Zwei "
                        "Teile" );
    auto c = tr(u8"Mit \"Zitat\"\n");
    auto d = tr(variable);
    auto e = attr("kein Aufruf");
    auto f = tr(
        "Zeile drei");
  )sample";
  const auto found = literalsPassedToTr(sample);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].text, "Einfügen: {0}");
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[1].text, "Zwei Teile");
  EXPECT_EQ(found[2].text, "Mit \"Zitat\"\n");
  EXPECT_EQ(found[3].text, "Zeile drei");
  EXPECT_EQ(found[3].line, 8u);
}

TEST(TrCallScan, EveryLiteralInTheSourcesIsATableKey) {
  const fs::path root(QAVRO_SOURCE_DIR);
  std::size_t calls = 0;
  std::vector<std::string> missing;
  for (const char* top : {"apps", "packages"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || !isSourceFile(entry.path())) continue;
      const auto relative = fs::relative(entry.path(), root);
      if (!isProgramSource(relative)) continue;
      for (const Literal& literal : literalsPassedToTr(readFile(entry.path()))) {
        ++calls;
        if (!englishFor(literal.text)) {
          missing.push_back(relative.string() + ":" + std::to_string(literal.line) + ": " + literal.text);
        }
      }
    }
  }
  EXPECT_GT(calls, 0u) << "the scan found no call at all";
  for (const std::string& entry : missing)
    ADD_FAILURE() << "no translation row: " << entry;
}

}  // namespace
}  // namespace qavro::l10n
