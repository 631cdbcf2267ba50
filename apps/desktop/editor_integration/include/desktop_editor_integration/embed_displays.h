#pragma once

// What a reference card ("reference_embed") and a web card ("web_card")
// show in the editors, and the caches that answer every row build in
// constant time while targets are looked up.
//
// `display(block)`:
//   - a "web_card": the web cards' own display (`sources.webCardDisplay`;
//     without it the card's title, else its address, available);
//   - a "reference_embed": its `targetId` and `fallbackLabel` (a member
//     missing or not a text counts as ""; without a target id the card shows
//     its fallback label, unavailable, and nothing is looked up). When the
//     open vault's graph is not the one the caches were filled under,
//     `invalidate` runs first. Then:
//       resolved, not found   title = fallback label, unavailable, no lines;
//       a block of a document title = the document's title and source
//                             "Ausschnitt" when the excerpt has lines, else
//                             the block's own label and "Quelle: {0}" with
//                             the document's title;
//       an object             title, its kind as source, its excerpt text
//                             when not empty;
//     the excerpt lines are embed_content::embedContent of the owner's single
//     live "document" head (from the block for a block target), built once
//     per target, else none. A target not resolved yet starts one lookup
//     (`sources.resolve`; at most one per target at a time) and shows its
//     last display, or the placeholder: its fallback label, available.
//   - any other block: none.
// Every display returned for a target is remembered as its last display, so
// a card keeps its previous content while it is looked up again. The last
// displays are dropped when a graph of another vault arrives.
//
// A finished lookup is taken only while `sources.shown()` holds and the open
// vault's graph is still the one it started under (by generation); then it
// fills the cache and `sources.refresh()` runs so the editors ask again. A
// lookup overtaken by another graph is dropped and blocks no new one.
//
// `invalidate(graph)` (also null: no vault): the pending set is emptied and
// the new graph remembered; what went stale is dropped by what
// `VaultGraph::changedSince` tells of the previous graph's generation:
//   nothing to tell (unrelated graphs, no previous graph, no graph)
//                                 every resolved target and excerpt;
//   nothing changed               nothing;
//   a changed project             every resolved target and excerpt;
//   otherwise                     the targets that changed themselves, whose
//                                 owner changed, and those not found while a
//                                 changed live document now holds them.
//
// A card's excerpt lists the reference cards of the embedded content as one
// line each, so a document that embeds itself, or one that embeds it back,
// never recurses.
//
// UI thread only; `sources.resolve` answers there. Failures of the graph's
// state loads count as no excerpt; nothing is raised to the editor.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "desktop_editor_integration/reference_opening.h"
#include "desktop_i18n/l10n.h"
#include "vardle_editor_core/embed_display.h"

namespace vardle {
class VaultGraph;
}
namespace vardle::editor {
class Block;
}

namespace qavro::editor_integration {

struct EmbedSources {
  // The open vault's graph; null without a vault (required).
  std::function<std::shared_ptr<const vardle::VaultGraph>()> graph;
  // Whether the home screen is still shown; empty: always.
  std::function<bool()> shown;
  // Looks a target up (ReferenceOpener::resolve); answers once, on the
  // user-interface thread (required).
  std::function<void(const std::string& targetId, std::function<void(std::optional<ResolvedTarget>)> done)>
      resolve;
  // Makes the editors ask for their displays again; empty: nothing.
  std::function<void()> refresh;
  // How a web card shows; empty: its title.
  std::function<std::optional<vardle::editor::EmbedDisplay>(const vardle::editor::Block&)> webCardDisplay;
};

class EmbedDisplays : public std::enable_shared_from_this<EmbedDisplays> {
 public:
  static std::shared_ptr<EmbedDisplays> create(EmbedSources sources);

  std::optional<vardle::editor::EmbedDisplay> display(const vardle::editor::Block& block);
  void invalidate(const std::shared_ptr<const vardle::VaultGraph>& graph);

  // For tests and benchmarks: lookups started, and the cache sizes.
  std::int64_t lookups() const noexcept { return lookups_; }
  std::size_t resolvedCount() const noexcept { return resolved_.size(); }
  std::size_t pendingCount() const noexcept { return pending_.size(); }
  std::size_t lastDisplayCount() const noexcept { return lastDisplays_.size(); }

 private:
  explicit EmbedDisplays(EmbedSources sources) : sources_(std::move(sources)) {}
  vardle::editor::EmbedDisplay referenceDisplay(const vardle::editor::Block& block);
  const std::vector<vardle::editor::EmbedLine>& linesOf(const std::string& targetId,
                                                        const ResolvedTarget& target,
                                                        const vardle::VaultGraph* graph);
  void lookUp(const std::string& targetId);
  void clearResolved();
  void dropStale(const vardle::VaultGraph& graph, const std::vector<std::string>& changed);
  vardle::editor::EmbedDisplay remember(const std::string& targetId, vardle::editor::EmbedDisplay display);
  void forget(const std::string& targetId);
  void take(const std::string& targetId, std::optional<std::int64_t> started,
            std::optional<ResolvedTarget> target);

  EmbedSources sources_;
  // The generation and vault of the graph the caches were filled under.
  std::optional<std::int64_t> generation_;
  std::optional<std::string> vaultId_;
  // Target id to its record, or none when it was not found.
  std::unordered_map<std::string, std::optional<ResolvedTarget>> resolved_;
  std::unordered_set<std::string> pending_;
  std::unordered_map<std::string, std::vector<vardle::editor::EmbedLine>> lines_;
  std::unordered_map<std::string, vardle::editor::EmbedDisplay> lastDisplays_;
  // The display made of each found record, in the language it was made in.
  struct ShownDisplay {
    vardle::editor::EmbedDisplay display;
    l10n::AppLanguage language;
  };
  std::unordered_map<std::string, ShownDisplay> shown_;
  std::int64_t lookups_ = 0;
  bool answering_ = false;
};

}  // namespace qavro::editor_integration
