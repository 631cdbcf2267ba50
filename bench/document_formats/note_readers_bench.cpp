// The note readers, each as a ratio to a floor measured in the same run:
// a Markdown file of 16M characters against md4c parsing the same text (at
// most 3x); a line of a megabyte of unclosed markers against a line of a
// megabyte of plain words (at most 3x); an HTML file of 2 MiB with 50,000
// nodes against the HTML5 parse alone (at most 2x); a Word file of 64 MiB
// with 2,000 paragraphs against inflating its document part and parsing it
// with pugixml alone (at most 2x), and a part whose headers declare 1 KB but
// that inflates past 64 MiB against inflating 64 MiB (at most 1.2x).
//
// Rows: BM_Md4cFloor, BM_MarkdownNote, BM_PlainWordsLineFloor,
// BM_UnclosedMarkersLine, BM_HtmlParseFloor, BM_HtmlNote,
// BM_DocxInflateFloor, BM_DocxInflateAndParseFloor, BM_DocxNote,
// BM_DocxLyingPart.

#include <benchmark/benchmark.h>
#include <md4c.h>
#include <zip.h>

#include <pugixml.hpp>

#include <string>

#include "document_formats/docx_note_reader.h"
#include "document_formats/docx_writer.h"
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

// 2,000 paragraphs of 32,000 characters: a document part of 64 MB.
std::string wordDocumentXml(std::size_t paragraphs, std::size_t characters) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  std::string text;
  while (text.size() < characters)
    text += "Ein Absatz im Bericht mit etwas Text. ";
  text.resize(characters);
  for (std::size_t i = 0; i < paragraphs; ++i)
    xml += "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
  return xml + "</w:body></w:document>";
}

const std::string& largeDocx() {
  static const std::string bytes =
      document_formats::zipDocxParts({{"word/document.xml", wordDocumentXml(2000, 32'000)}});
  return bytes;
}

std::string inflatedDocumentPart(const std::string& package) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  std::string out;
  zip_file_t* file = zip_fopen(archive, "word/document.xml", 0);
  char buffer[65536];
  for (zip_int64_t n = 0; (n = zip_fread(file, buffer, sizeof buffer)) > 0;)
    out.append(buffer, std::size_t(n));
  zip_fclose(file);
  zip_discard(archive);
  return out;
}

void BM_DocxInflateFloor(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(inflatedDocumentPart(largeDocx()));
}
BENCHMARK(BM_DocxInflateFloor)->Unit(benchmark::kMillisecond);

void BM_DocxInflateAndParseFloor(benchmark::State& state) {
  for (auto _ : state) {
    const std::string text = inflatedDocumentPart(largeDocx());
    pugi::xml_document document;
    benchmark::DoNotOptimize(
        document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * largeDocx().size()));
}
BENCHMARK(BM_DocxInflateAndParseFloor)->Unit(benchmark::kMillisecond);

void BM_DocxNote(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(document_formats::parseDocxNote(largeDocx()));
}
BENCHMARK(BM_DocxNote)->Unit(benchmark::kMillisecond);

// The same kind of package with a part of more than 64 MiB whose headers
// say 1 KB: the read stops at the limit.
const std::string& lyingDocx() {
  static const std::string bytes = [] {
    std::string package =
        document_formats::zipDocxParts({{"word/document.xml", wordDocumentXml(2100, 32'000)}});
    for (std::size_t at = package.find("PK\x03\x04"); at != std::string::npos;
         at = package.find("PK\x03\x04", at + 4))
      for (std::size_t k = 0; k < 4; ++k)
        package[at + 22 + k] = k == 1 ? '\x04' : '\0';
    for (std::size_t at = package.find("PK\x01\x02"); at != std::string::npos;
         at = package.find("PK\x01\x02", at + 4))
      for (std::size_t k = 0; k < 4; ++k)
        package[at + 24 + k] = k == 1 ? '\x04' : '\0';
    return package;
  }();
  return bytes;
}

void BM_DocxLyingPart(benchmark::State& state) {
  std::string outcome;
  for (auto _ : state) {
    try {
      document_formats::parseDocxNote(lyingDocx());
      outcome = "read";
    } catch (const std::exception& error) {
      outcome = error.what();
    }
  }
  state.SetLabel(outcome);
}
BENCHMARK(BM_DocxLyingPart)->Unit(benchmark::kMillisecond);

}  // namespace
