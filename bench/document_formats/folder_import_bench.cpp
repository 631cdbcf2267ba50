// Importing a folder of 1,000 Markdown notes, beside its floor measured in
// the same run:
//   BM_FolderImport       the import as the program runs it: the folder
//                         scanned and every file read through its reader,
//                         each note's state built as a new document and
//                         committed alone;
//   BM_FolderImportFloor  the same texts parsed by the Markdown reader from
//                         memory and the same notes, built beforehand,
//                         committed one each.
// The target: BM_FolderImport within 3x the floor. Every iteration commits
// into a fresh vault made while the timer is paused; the writer keeps a graph
// memo, as the vault worker's does.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desktop_document_pane/new_document.h"
#include "document_formats/folder_import.h"
#include "document_formats/markdown_note_reader.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace qavro;
using vardle::Json;

constexpr int kNotes = 1'000;

std::string noteText(int n) {
  std::string text = "# Notiz " + std::to_string(n) + "\n\n";
  for (int part = 0; part < 6; ++part) {
    text += "## Abschnitt " + std::to_string(part) +
            "\n\nEin Absatz mit *Betonung*, `Code` und einem [Verweis](https://example.org/" +
            std::to_string(n) + ") über die Arbeit der Woche.\n\n- erster Punkt\n- zweiter Punkt\n\n";
  }
  return text;
}

struct NoteFolder {
  std::string directory = [] {
    std::string made = "/tmp/qavro-folder-import-bench-XXXXXX";
    return ::mkdtemp(made.data()) ? made : std::string();
  }();
  std::vector<std::string> texts;
  NoteFolder() {
    for (int n = 0; n < kNotes; ++n) {
      texts.push_back(noteText(n));
      std::ofstream(directory + "/notiz-" + std::to_string(10'000 + n) + ".md") << texts.back();
    }
  }
  ~NoteFolder() { std::filesystem::remove_all(directory); }
};

const NoteFolder& folder() {
  static const NoteFolder made;
  return made;
}

struct ImportVault {
  std::string directory = [] {
    std::string made = "/tmp/qavro-folder-import-vault-XXXXXX";
    return ::mkdtemp(made.data()) ? made : std::string();
  }();
  std::unique_ptr<vardle::VaultWriter> writer;
  ImportVault() {
    vardle::VaultWriter::Sources sources = vardle::testkit::realSources();
    sources.memo = std::make_shared<vardle::VaultGraphMemo>();
    writer = std::make_unique<vardle::VaultWriter>(
        vardle::VaultWriter::create(directory + "/vault", directory + "/local", {}, std::move(sources)));
  }
  ~ImportVault() { std::filesystem::remove_all(directory); }

  void commitNew(const Json& state) const {
    std::vector<Json> states{state};
    writer->beginWrite().commitSnapshots(states, {{state["id"].asString(), {}}}, "create_document");
  }
};

int nextId = 0;
std::string newId() {
  const std::string number = std::to_string(++nextId);
  return "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
}

Json noteState(std::string title, std::vector<html_note_import::ImportedBlock> blocks) {
  return pane::newDocumentState({.importedBlocks = std::move(blocks), .title = std::move(title)}, "UTC",
                                device::Instant{}, newId);
}

void BM_FolderImport(benchmark::State& state) {
  const NoteFolder& notes = folder();
  for (auto _ : state) {
    state.PauseTiming();
    auto vault = std::make_unique<ImportVault>();
    state.ResumeTiming();
    const auto scanned = folder_import::scanImportFolder(*vardle::FileSystem::posix(), notes.directory,
                                                         document_formats::DocxNoteReader{});
    for (const auto& note : scanned)
      if (!note.problem) vault->commitNew(noteState(note.title, note.blocks));
    state.PauseTiming();
    vault.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FolderImport)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FolderImportFloor(benchmark::State& state) {
  const NoteFolder& notes = folder();
  for (auto _ : state) {
    state.PauseTiming();
    auto vault = std::make_unique<ImportVault>();
    std::vector<Json> built;
    for (const std::string& text : notes.texts) {
      auto parsed = document_formats::parseMarkdownNote(text);
      built.push_back(noteState(parsed.title.value_or(""), std::move(parsed.blocks)));
    }
    state.ResumeTiming();
    for (const std::string& text : notes.texts)
      benchmark::DoNotOptimize(document_formats::parseMarkdownNote(text).blocks.size());
    for (const Json& note : built)
      vault->commitNew(note);
    state.PauseTiming();
    vault.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FolderImportFloor)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
