// A typed search of 256 characters with ten conditions, parsed into a query
// tree, compiled and written as SQL, beside its floor: splitting the same
// text at white space. `x_floor` is the first over the second, both timed in
// this run; both stay far below one frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "vardle_index/search_query.h"
#include "vardle_index/search_syntax.h"

namespace {

const std::string& typedSearch() {
  static const std::string text = [] {
    std::string t =
        "quartalsbericht entwurf projekt:Alpha thema:Recht tag:rot,blau status:offen,in_arbeit "
        "fällig:<2026-12-31 geändert:2026-01-01..2026-06-30 typ:note person:Anna erstellt:>2025-12-31 "
        "archiv:nein \"offene punkte\" zuständig:Anna";
    while (t.size() < 256)
      t += " x";
    return t.substr(0, 256);
  }();
  return text;
}

std::optional<std::string> benchResolver(vardle::search_syntax::SearchNameKind, std::string_view name) {
  return "id-" + std::string(name);
}

std::size_t splitAtSpace(const std::string& text) {
  std::vector<std::string_view> words;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t space = std::min(text.find(' ', from), text.size());
    if (space > from) words.emplace_back(text.data() + from, space - from);
    from = space + 1;
  }
  return words.size();
}

double timeOf(const std::function<void()>& work, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_ParseAndCompileTypedSearch(benchmark::State& state) {
  const std::string& text = typedSearch();
  const double floor = timeOf([&] { benchmark::DoNotOptimize(splitAtSpace(text)); }, 20000);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto root = vardle::search_syntax::parseSearchSyntax(text, benchResolver);
    const auto compiled = vardle::search_query::compileQuery(root);
    benchmark::DoNotOptimize(compiled.filter->compile("d.document_id"));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_floor"] = total / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK(BM_ParseAndCompileTypedSearch);

}  // namespace
