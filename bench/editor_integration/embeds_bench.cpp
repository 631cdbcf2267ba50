// Reference cards, each row beside its floor measured in the same run:
//   BM_EmbedRows_Paragraphs  a document of 200 paragraphs opened in an editor
//                            with the cards' display and accessories, shown
//                            and painted (the floor)
//   BM_EmbedRows_Cards       the same with 200 resolved reference cards of
//                            20 paragraphs of another note (target: at most
//                            1.2x the floor); counter "lookups": lookups per
//                            distinct target (target: 1)
//   BM_EmbedRows_ConstantCards  the same cards with one display made before
//                            for all (no caches asked): what the editor's
//                            drawing of cards and their accessories costs
//   BM_EmbedStale_Resolve    10,000 cached targets (blocks of 100 notes)
//                            cleared and resolved again (the floor)
//   BM_EmbedStale_Delta      the same caches after a commit of one note,
//                            derived by its delta: the invalidation and the
//                            lookups of the 100 targets it made stale
//                            (target: at most 0.1x); counter "kept": the
//                            targets left resolved (9,900)
// Counters: x_floor on the measured rows.

#include <benchmark/benchmark.h>

#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

#include "bench_application.h"
#include "bench_document.h"
#include "bench_floor.h"
#include "desktop_editor_integration/block_accessories.h"
#include "desktop_editor_integration/embed_displays.h"
#include "desktop_editor_integration/reference_opening.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_delta.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace {

using namespace vardle::editor;
using qavro::editor_integration::EmbedDisplays;
using qavro::editor_integration::EmbedSources;
using qavro::editor_integration::ReferenceOpener;
using qavro::editor_integration::ReferenceSources;
using qavro::editor_integration::ResolvedTarget;
using vardle::Json;
using Clock = std::chrono::steady_clock;
namespace tk = vardle::testkit;

constexpr int kRows = 200;
constexpr int kRowTargets = 20;
constexpr int kNotes = 100;
constexpr int kBlocksPerNote = 100;
constexpr QSize kEmbedViewSize(800, 600);

std::string embedNoteId(int note) { return tk::numberedId(1'000'000 + note); }
std::string embedBlockId(int note, int block) { return tk::numberedId(2'000'000 + note * 1000 + block); }

Json embedNote(int note, const std::string& text) {
  std::vector<std::string> ids;
  std::vector<Json> blocks;
  for (int b = 0; b < kBlocksPerNote; ++b) {
    ids.push_back(embedBlockId(note, b));
    blocks.push_back(tk::paragraphBlock(ids.back(), text + " " + std::to_string(b)));
  }
  return tk::smallDocument(embedNoteId(note), ids, blocks, "Notiz " + std::to_string(note));
}

// A vault of `notes` notes of 100 paragraphs, the window's graph of it, and
// the cards' caches whose lookups answer at once through the opener.
struct EmbedVault {
  explicit EmbedVault(int notes) {
    std::vector<Json> states;
    for (int n = 0; n < notes; ++n) {
      states.push_back(embedNote(n, "Absatz"));
      for (int b = 0; b < kBlocksPerNote; ++b)
        ownerOf.emplace(embedBlockId(n, b), embedNoteId(n));
    }
    vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
    graph = vault.graph();
    ReferenceSources sources;
    sources.graph = [this] { return graph; };
    opener = ReferenceOpener::create(std::move(sources));
    embeds = EmbedDisplays::create(EmbedSources{
        .graph = [this] { return graph; },
        .resolve =
            [this](const std::string& id, std::function<void(std::optional<ResolvedTarget>)> done) {
              const auto owner = ownerOf.find(id);
              opener->resolve(id, owner != ownerOf.end() ? std::optional(owner->second) : std::nullopt,
                              std::move(done));
            }});
  }
  // Note 0 edited, and the window's graph derived from the old one by the
  // delta of that commit.
  void commitOne(int round) {
    std::vector<Json> states{embedNote(0, "Runde " + std::to_string(round))};
    vardle::VaultWriter::ExpectedHeads expected;
    for (const auto& head : graph->heads(embedNoteId(0)))
      expected[embedNoteId(0)].push_back(head->revisionHash());
    vault.writer.beginWrite().commitSnapshots(states, expected, "edit_document");
    graph = graph->patched(vault.graph()->deltaFrom(*graph));
  }

  tk::TemporaryVault vault;
  std::shared_ptr<const vardle::VaultGraph> graph;
  std::shared_ptr<ReferenceOpener> opener;
  std::shared_ptr<EmbedDisplays> embeds;
  std::unordered_map<std::string, std::string> ownerOf;
};

Doc rowsDocument(bool cards) {
  Doc doc;
  for (int i = 0; i < kRows; ++i) {
    const std::string id = "r" + std::to_string(i);
    if (!cards) {
      doc.add(id, "paragraph", "", {}, u"Ein Absatz mit etwas Text, wie ihn eine Karte zeigt");
      continue;
    }
    vardle::JsonObject attrs;
    attrs.set("targetId", Json(embedBlockId(0, i % kRowTargets)));
    attrs.set("targetKind", Json("block"));
    attrs.set("fallbackLabel", Json("Absatz"));
    doc.add(id, "reference_embed", "", std::move(attrs), u"");
  }
  return doc;
}

void finishEmbedFrame() {
  for (int round = 0; round < 4; ++round)
    QCoreApplication::sendPostedEvents();
}

enum class EmbedRows { paragraphs, cards, constantCards };

void openRows(benchmark::State& state, EmbedRows rows) {
  const bool cards = rows != EmbedRows::paragraphs;
  QWidget& window = floorBenchWindow(kEmbedViewSize);
  static EmbedVault* shared = new EmbedVault(1);
  EmbedVault& vault = *shared;
  qavro::editor_integration::BlockAccessories accessories(
      qavro::editor_integration::AttachmentStates::create({}), {});
  EditorDelegate delegate;
  delegate.embedDisplay = [&](const Block& block) { return vault.embeds->display(block); };
  if (rows == EmbedRows::constantCards) {
    // One display made before, whatever the card: the editor's own share.
    Doc one = rowsDocument(true);
    const EditorDocument document = one.document();
    const std::optional<EmbedDisplay> fixed = vault.embeds->display(document.block(document.order().front()));
    delegate.embedDisplay = [fixed](const Block&) { return fixed; };
  }
  delegate.blockAccessory = [&](QWidget* parent, const Block& block) {
    return accessories.accessory(parent, block);
  };
  NoTimers timers;
  const EditorStyle standard = EditorStyle::standard(TextStyle{}, Brightness::light, false);
  // Resolved before the measure: every target of the cards is in the cache.
  {
    Doc warm = rowsDocument(true);
    const EditorDocument document = warm.document();
    for (const std::string& id : document.order())
      vault.embeds->display(document.block(id));
  }
  double total = 0;
  for (auto _ : state) {
    Doc doc = rowsDocument(cards);
    EditorEngine engine(doc.document());
    EditorController controller(engine);
    const auto start = Clock::now();
    auto view = std::make_unique<BlockEditorView>(controller, timers, standard, &window);
    view->setDelegate(delegate);
    view->setGeometry(QRect(QPoint(0, 0), kEmbedViewSize));
    view->show();
    finishEmbedFrame();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total += ms;
    view.reset();
    finishEmbedFrame();
  }
  if (rows == EmbedRows::cards)
    state.counters["lookups"] = static_cast<double>(vault.embeds->lookups()) / kRowTargets;
  record(state, total / static_cast<double>(state.iterations()), "embed-rows", !cards);
}

void BM_EmbedRows_Paragraphs(benchmark::State& state) { openRows(state, EmbedRows::paragraphs); }
void BM_EmbedRows_Cards(benchmark::State& state) { openRows(state, EmbedRows::cards); }
void BM_EmbedRows_ConstantCards(benchmark::State& state) { openRows(state, EmbedRows::constantCards); }
BENCHMARK(BM_EmbedRows_Paragraphs)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbedRows_Cards)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbedRows_ConstantCards)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

// One card of each block of the vault, as an editor holds them.
const std::vector<Block>& everyCard() {
  static const std::vector<Block> cards = [] {
    std::vector<Block> made;
    for (int n = 0; n < kNotes; ++n)
      for (int b = 0; b < kBlocksPerNote; ++b)
        made.emplace_back("c", "reference_embed",
                          Json::object({{"targetId", embedBlockId(n, b)}, {"fallbackLabel", "Absatz"}}));
    return made;
  }();
  return cards;
}

void askEveryCard(EmbedVault& vault) {
  for (const Block& card : everyCard())
    benchmark::DoNotOptimize(vault.embeds->display(card));
}

void staleTargets(benchmark::State& state, bool delta) {
  application();
  static EmbedVault* shared = new EmbedVault(kNotes);
  EmbedVault& vault = *shared;
  static int round = 0;
  double total = 0, kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    askEveryCard(vault);
    if (delta)
      vault.commitOne(++round);
    else
      vault.graph = vault.vault.graph();
    state.ResumeTiming();
    const auto start = Clock::now();
    vault.embeds->invalidate(vault.graph);
    if (delta) {
      // What the commit made stale is looked up again: the cards of note 0.
      kept = static_cast<double>(vault.embeds->resolvedCount());
      for (int b = 0; b < kBlocksPerNote; ++b)
        benchmark::DoNotOptimize(vault.embeds->display(everyCard()[static_cast<std::size_t>(b)]));
    } else {
      askEveryCard(vault);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  if (delta) state.counters["kept"] = kept;
  record(state, total / static_cast<double>(state.iterations()), "embed-stale", !delta);
}

void BM_EmbedStale_Resolve(benchmark::State& state) { staleTargets(state, false); }
void BM_EmbedStale_Delta(benchmark::State& state) { staleTargets(state, true); }
BENCHMARK(BM_EmbedStale_Resolve)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbedStale_Delta)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
