// Find in a 10,000-block document on each typed character of the query,
// beside its floor measured in the same run:
//   BM_FindFloor   one pass over every block's text, lower-cased and searched
//                  for the query (the least any find must do);
//   BM_FindTyped   the find session taking the next query, selecting the
//                  current match and scrolling to it, the editor view taking
//                  the matches as highlights, and one viewport painted.
// The target: BM_FindTyped within one 16 ms frame.

#include <benchmark/benchmark.h>

#include <QImage>
#include <random>

#include "desktop_document_area/find_state.h"
#include "desktop_documents/document_editor.h"
#include "ui/ui_bench_app.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/queries.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_testkit/small_documents.h"

namespace {

using namespace vardle::editor;

constexpr int kBlocks = 10'000;

std::string sentence(std::mt19937& random) {
  static const char* const words[] = {"Lorem",  "ipsum", "dolor", "sit",   "amet",   "consectetur",
                                      "adipis", "elit",  "sed",   "do",    "tempor", "Ergebnis",
                                      "Notiz",  "Apfel", "Birne", "Leben", "lorem",  "Projekt"};
  std::string out;
  const int count = 6 + static_cast<int>(random() % 10);
  for (int i = 0; i < count; ++i) {
    if (!out.empty()) out += ' ';
    out += words[random() % std::size(words)];
  }
  return out;
}

std::unique_ptr<qavro::documents::DocumentEditor> longDocument() {
  std::mt19937 random(7);
  std::vector<std::string> roots;
  std::vector<vardle::Json> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    roots.push_back(vardle::testkit::numberedId(1000 + i));
    blocks.push_back(vardle::testkit::paragraphBlock(roots.back(), sentence(random)));
  }
  return std::make_unique<qavro::documents::DocumentEditor>(
      vardle::testkit::smallDocument(vardle::testkit::numberedId(1), roots, blocks));
}

// The queries as typed, one character at a time, then erased again.
const std::vector<std::u16string>& typedQueries() {
  static const std::vector<std::u16string> queries{u"l",    u"lo",  u"lor", u"lore", u"lorem",
                                                   u"lore", u"lor", u"lo",  u"l"};
  return queries;
}

void BM_FindFloor(benchmark::State& state) {
  auto editor = longDocument();
  const EditorDocument& document = editor->document();
  std::size_t step = 0;
  for (auto _ : state) {
    const std::u16string query = lowerCase(typedQueries()[step++ % typedQueries().size()]);
    std::size_t found = 0;
    for (const std::string& id : document.order()) {
      const std::u16string text = lowerCase(document.block(id).text());
      for (std::size_t at = text.find(query); at != std::u16string::npos;
           at = text.find(query, at + query.size()))
        ++found;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindFloor)->Unit(benchmark::kMillisecond);

void BM_FindTyped(benchmark::State& state) {
  qavro::bench::application();
  auto editor = longDocument();
  QtEditorTimers timers;
  const EditorStyle style = EditorStyle::standard(TextStyle{}, Brightness::light, false);
  BlockEditorView view(editor->controller(), timers, style);
  view.resize(900, 700);
  view.show();
  QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  view.viewport()->render(&frame);
  qavro::document_area::FindSession find;
  find.attach(&editor->controller());
  std::size_t step = 0;
  std::size_t matches = 0;
  for (auto _ : state) {
    find.setQuery(typedQueries()[step++ % typedQueries().size()]);
    if (auto block = find.selectCurrent()) view.scrollToBlock(*block);
    view.setFindHighlights(find.matches(), find.index());
    frame.fill(Qt::white);
    view.viewport()->render(&frame);
    matches += find.matches().size();
  }
  state.counters["matches"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindTyped)->Unit(benchmark::kMillisecond);

}  // namespace
