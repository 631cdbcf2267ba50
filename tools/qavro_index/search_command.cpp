/*
 * Turns the words after `search` into a path, a text and options, runs one query on an index
 * opened read-only, and prints the hits. A malformed line ends with the usage before an index is
 * opened. Exceptions from the index are not caught here but pass to the caller, which picks the
 * exit status.
 */
#include "search_command.h"

#include <charconv>
#include <filesystem>
#include <optional>

#include "index_tool.h"
#include "vardle_domain/search_highlight.h"
#include "vardle_index/search_index.h"

namespace qavro::index_tool {
namespace {

using vardle::search_index::SearchHit;
using vardle::search_index::SearchIndex;

constexpr const char* kSearchUsage =
    "usage: qavro-index search <index folder> <text> [--limit N] [--literal]";

struct SearchCommandLine {
  std::filesystem::path file;
  std::string text;
  vardle::search_index::SearchOptions options;
};

std::optional<SearchCommandLine> parsedSearchCommand(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  SearchCommandLine line;
  const std::filesystem::path given(arguments[0]);
  // A path that does not exist is no directory, so it is taken as a file path and the failure
  // shows when the index is opened.
  line.file = std::filesystem::is_directory(given) ? given / "search.sqlite" : given;
  line.text = arguments[1];
  for (std::size_t at = 2; at < arguments.size(); ++at) {
    if (arguments[at] == "--literal") {
      line.options.literalOnly = true;
    } else if (arguments[at] == "--limit" && at + 1 < arguments.size()) {
      const std::string& number = arguments[++at];
      int limit = 0;
      const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), limit);
      // The whole word must be a number that fits an int: "10x" yields 10 but stops at the x, and
      // an empty word or one too large sets the error. With --limit given twice, the last one
      // counts.
      if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
      line.options.limit = limit;
    } else {
      // A --limit that ends the line, with no number after it, lands here too.
      return std::nullopt;
    }
  }
  return line;
}

std::string bracketedExcerpt(const std::string& excerpt) {
  std::string shown;
  for (const auto& part : vardle::search_highlight::excerptParts(excerpt))
    shown += part.match ? "[" + part.text + "]" : part.text;
  return shown;
}

void printHits(const std::vector<SearchHit>& hits, std::ostream& out) {
  int number = 0;
  for (const SearchHit& hit : hits) {
    out << ++number << ". " << hit.reason << " " << hit.documentType << " " << hit.documentId << " "
        << hit.title << "\n";
    if (hit.blockId) out << "   block: " << *hit.blockId << "\n";
    if (hit.pageNumber) out << "   page: " << *hit.pageNumber << "\n";
    if (hit.excerpt) out << "   excerpt: " << bracketedExcerpt(*hit.excerpt) << "\n";
    if (hit.detail) out << "   detail: " << *hit.detail << "\n";
  }
  out << hits.size() << (hits.size() == 1 ? " hit\n" : " hits\n");
}

}  // namespace

int runSearch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const std::optional<SearchCommandLine> line = parsedSearchCommand(arguments);
  if (!line) {
    err << "qavro-index: " << kSearchUsage << "\n";
    return kExitFailed;
  }
  SearchIndex index(line->file, vardle::db::OpenMode::readOnly, SearchIndex::InCallingThread{});
  std::optional<vardle::worker::Outcome<std::vector<SearchHit>>> answer;
  // The callback fills a local variable that is read right after this call. That relies on
  // InCallingThread: run later on another thread, it would leave `answer` empty below.
  index.search(line->text, line->options, [&answer](vardle::worker::Outcome<std::vector<SearchHit>> outcome) {
    answer = std::move(outcome);
  });
  printHits(answer->get(), out);
  return kExitOk;
}

}  // namespace qavro::index_tool
