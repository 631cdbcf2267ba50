// The note readers, each as a ratio to a floor measured in the same run:
// a Markdown file of 16M characters against md4c parsing the same text (at
// most 3x); a line of a megabyte of unclosed markers against a line of a
// megabyte of plain words (at most 3x); an HTML file of 2 MiB with 50,000
// nodes against the HTML5 parse alone (at most 2x).
//
// Rows: BM_Md4cFloor, BM_MarkdownNote, BM_PlainWordsLineFloor,
// BM_UnclosedMarkersLine, BM_HtmlParseFloor, BM_HtmlNote.

#include <benchmark/benchmark.h>
#include <md4c.h>

#include <string>

#include "document_formats/html_note_reader.h"
#include "document_formats/markdown_note_reader.h"
#include "vardle_storage/page_capture/html_tree.h"

namespace {

using namespace qavro;

// About 1,900 blocks of every kind the reader knows, 16M characters in all.
const std::string& largeMarkdown() {
  static const std::string text = [] {
    const std::string line = "Ein **Absatz** mit *Betonung*, `Code`, [Link](https://example.org) und Text.\n";
    std::string out = "---\ntitle: Gross\n---\n";
    const char* heads[] = {"## Abschnitt\n",
                           "- Punkt mit **fett**\n",
                           "1. Schritt\n",
                           "> Zitat\n",
                           "| a | b |\n|---|---|\n| c | d |\n",
                           "```\ncode\n```\n"};
    for (int block = 0; out.size() < 16'000'000; ++block) {
      out += heads[block % 6];
      std::string paragraph;
      while (paragraph.size() < 20'000)
        paragraph += line;
      out += paragraph + "\n";
    }
    return out;
  }();
  return text;
}

void BM_Md4cFloor(benchmark::State& state) {
  const std::string& text = largeMarkdown();
  MD_PARSER parser{};
  parser.flags = MD_DIALECT_GITHUB;
  parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE size, void* total) {
    *static_cast<std::size_t*>(total) += size;
    return 0;
  };
  for (auto _ : state) {
    std::size_t total = 0;
    md_parse(text.data(), MD_SIZE(text.size()), &parser, &total);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_Md4cFloor)->Unit(benchmark::kMillisecond);

void BM_MarkdownNote(benchmark::State& state) {
  const std::string& text = largeMarkdown();
  for (auto _ : state)
    benchmark::DoNotOptimize(document_formats::parseMarkdownNote(text));
  state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_MarkdownNote)->Unit(benchmark::kMillisecond);

std::string megabyteLine(const std::string& piece) {
  std::string line;
  while (line.size() < 1'000'000)
    line += piece;
  return line;
}

void BM_PlainWordsLineFloor(benchmark::State& state) {
  const std::string line = megabyteLine("word ");
  for (auto _ : state)
    benchmark::DoNotOptimize(document_formats::parseMarkdownNote(line));
}
BENCHMARK(BM_PlainWordsLineFloor)->Unit(benchmark::kMillisecond);

void BM_UnclosedMarkersLine(benchmark::State& state) {
  const std::string line = megabyteLine("**a __b ~~c ==d ");
  for (auto _ : state)
    benchmark::DoNotOptimize(document_formats::parseMarkdownNote(line));
}
BENCHMARK(BM_UnclosedMarkersLine)->Unit(benchmark::kMillisecond);

// 700 paragraphs of 20 bold words each: 2 MiB, about 45,000 nodes.
const std::string& largeHtml() {
  static const std::string html = [] {
    std::string out = "<!doctype html><html><head><title>Gross</title></head><body>";
    std::string paragraph = "<p>";
    for (int i = 0; i < 20; ++i)
      paragraph +=
          "<b>Wort und Wort</b> dazwischen steht ein wenig mehr Text, der die Zeile füllt, "
          "und noch etwas mehr davon, damit die Seite zwei Megabyte erreicht, ";
    paragraph += "</p>\n";
    while (out.size() + paragraph.size() < 2'090'000)
      out += paragraph;
    return out + "</body></html>";
  }();
  return html;
}

void BM_HtmlParseFloor(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(vardle::html::parseHtml(largeHtml()));
}
BENCHMARK(BM_HtmlParseFloor)->Unit(benchmark::kMillisecond);

void BM_HtmlNote(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(html_note_import::parseHtmlNote(largeHtml()));
}
BENCHMARK(BM_HtmlNote)->Unit(benchmark::kMillisecond);

}  // namespace
