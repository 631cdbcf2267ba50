// Decoding and extracting a fetched page, as a ratio to the floor of gumbo
// parsing the same bytes alone (its output released the usual way), and
// the growth of the cost with the element count at two nesting depths.
//
// Rows: BM_GumboParseFloor/BM_DecodeAndExtract on an 8 MiB page of 200,000
// elements (the extraction stops at its visit limit on such a page, as a
// capture would); BM_NestedPages/<depth>/<copies>: pages of `copies`
// subtrees each `depth` elements deep; BM_PeakMemoryOverPageSize: how far
// the resident size of a fresh process rises while it decodes and extracts
// the 8 MiB page, and while gumbo alone parses it, each over the page's size.

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

#include "measured_child.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/page_capture/web_page.h"

namespace {

const std::string& largePage() {
  static const std::string page = [] {
    std::string out = "<!doctype html><html><head><title>Gro\xC3\x9F</title></head><body><main>";
    const std::string element = "<p>Ein Satz mit <b>etwas</b> Text darin.</p>";  // two elements
    while (out.size() + element.size() < 8 * 1024 * 1024 - 32)
      out += element;
    return out + "</main></body></html>";
  }();
  return page;
}

std::string nestedPage(int depth, int copies) {
  std::string out = "<body>";
  for (int copy = 0; copy < copies; ++copy) {
    for (int i = 0; i < depth; ++i)
      out += "<div>";
    out += "x";
    for (int i = 0; i < depth; ++i)
      out += "</div>";
  }
  return out;
}

const vardle::page_capture::PageAddress& benchAddress() {
  static const auto address = vardle::page_capture::PageAddress::parse("https://example.org/");
  return *address;
}

void extractCounting(std::string_view bytes, benchmark::State& state) {
  int next = 0;
  try {
    const std::string text = vardle::page_capture::decodeWebPage(bytes, "text/html; charset=utf-8");
    benchmark::DoNotOptimize(vardle::page_capture::extractWebPage(
        text, benchAddress(), [&next] { return std::to_string(++next); }));
  } catch (const vardle::FormatError&) {
    state.counters["refused"] = 1;
  }
}

// The page is built in each child's `prepare` (this process builds it only
// once they are done), so only the work's own memory is counted. First of
// the rows: a child forked after the others would find their pages and trees
// in the heap the allocator kept, reuse that memory without its resident
// size rising, and copy each page on its first write.
void BM_PeakMemoryOverPageSize(benchmark::State& state) {
  vardle::measured_child::Figures extract;
  vardle::measured_child::Figures gumbo;
  for (auto _ : state) {
    extract = vardle::measured_child::inChild([] { largePage(); },
                                              [&state] {
                                                const auto start = std::chrono::steady_clock::now();
                                                extractCounting(largePage(), state);
                                                return vardle::measured_child::millisecondsSince(start);
                                              });
    gumbo = vardle::measured_child::inChild([] { largePage(); },
                                            [] {
                                              const auto start = std::chrono::steady_clock::now();
                                              GumboOptions options = kGumboDefaultOptions;
                                              options.max_errors = 0;
                                              GumboOutput* output = gumbo_parse_with_options(
                                                  &options, largePage().data(), largePage().size());
                                              gumbo_destroy_output(&options, output);
                                              return vardle::measured_child::millisecondsSince(start);
                                            });
    if (!extract.ok || !gumbo.ok) state.SkipWithError("a measured child failed");
  }
  const double pageMiB = static_cast<double>(largePage().size()) / (1024.0 * 1024.0);
  state.counters["page_MiB"] = pageMiB;
  state.counters["extract_peak_MiB"] = extract.peakMiB;
  state.counters["gumbo_peak_MiB"] = gumbo.peakMiB;
  state.counters["extract_peak_x_page"] = extract.peakMiB / pageMiB;
  state.counters["gumbo_peak_x_page"] = gumbo.peakMiB / pageMiB;
}
BENCHMARK(BM_PeakMemoryOverPageSize)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GumboParseFloor(benchmark::State& state) {
  const std::string& page = largePage();
  for (auto _ : state) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
    gumbo_destroy_output(&options, output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_GumboParseFloor)->Unit(benchmark::kMillisecond);

void BM_DecodeAndExtract(benchmark::State& state) {
  const std::string& page = largePage();
  for (auto _ : state)
    extractCounting(page, state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_DecodeAndExtract)->Unit(benchmark::kMillisecond);

void BM_NestedPages(benchmark::State& state) {
  const std::string page = nestedPage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state)
    extractCounting(page, state);
  state.counters["elements"] = static_cast<double>(state.range(0) * state.range(1));
}
BENCHMARK(BM_NestedPages)
    ->Args({199, 100})
    ->Args({199, 400})
    ->Args({10000, 1})
    ->Args({10000, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace
