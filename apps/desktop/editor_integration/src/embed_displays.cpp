#include "desktop_editor_integration/embed_displays.h"

#include "desktop_i18n/l10n.h"
#include "document_formats/embed_content.h"
#include "vardle_editor_core/document.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;
using vardle::editor::EmbedDisplay;
using vardle::editor::EmbedLine;

// A text attribute of the block, "" when missing or not a text; valid while
// the block is.
const std::string& embedTextAttribute(const vardle::editor::Block& block, const char* name) {
  static const std::string none;
  const Json& attrs = block.attrsValue();
  const Json* value = attrs.isObject() ? attrs.find(name) : nullptr;
  return value != nullptr && value->isString() ? value->asString() : none;
}

// The data of the object's single head when it is a document; null
// otherwise, also when its state cannot be loaded.
Json embeddedDocumentData(const vardle::VaultGraph& graph, const std::string& id) {
  try {
    const auto heads = graph.heads(id);
    if (heads.size() != 1) return Json();
    const Json state = heads.front()->state();
    if (!state.isObject() || state["kind"] != Json("document")) return Json();
    return state["data"];
  } catch (const std::exception&) {
    return Json();
  }
}

const std::vector<EmbedLine> kNoEmbedLines;

}  // namespace

std::shared_ptr<EmbedDisplays> EmbedDisplays::create(EmbedSources sources) {
  return std::shared_ptr<EmbedDisplays>(new EmbedDisplays(std::move(sources)));
}

std::optional<EmbedDisplay> EmbedDisplays::display(const vardle::editor::Block& block) {
  if (block.type() == "web_card") {
    if (sources_.webCardDisplay) return sources_.webCardDisplay(block);
    EmbedDisplay plain;
    plain.title = embedTextAttribute(block, "title");
    if (plain.title.empty()) plain.title = embedTextAttribute(block, "url");
    return plain;
  }
  if (block.type() != "reference_embed") return std::nullopt;
  return referenceDisplay(block);
}

EmbedDisplay EmbedDisplays::referenceDisplay(const vardle::editor::Block& block) {
  const std::string& targetId = embedTextAttribute(block, "targetId");
  const std::string& fallback = embedTextAttribute(block, "fallbackLabel");
  if (targetId.empty()) return EmbedDisplay{.title = fallback, .available = false};
  const std::shared_ptr<const vardle::VaultGraph> graph = sources_.graph ? sources_.graph() : nullptr;
  const std::optional<std::int64_t> generation =
      graph ? std::optional<std::int64_t>(graph->generation()) : std::nullopt;
  if (generation != generation_) invalidate(graph);
  // A lookup may answer at once (an object of the loaded graph).
  auto found = resolved_.find(targetId);
  if (found == resolved_.end()) {
    lookUp(targetId);
    found = resolved_.find(targetId);
  }
  if (found != resolved_.end()) {
    if (!found->second) return remember(targetId, EmbedDisplay{.title = fallback, .available = false});
    // Rows ask at every build: the display made last stands while its
    // record and the interface language do.
    if (const auto made = shown_.find(targetId);
        made != shown_.end() && made->second.language == l10n::currentLanguage())
      return made->second.display;
    const ResolvedTarget& target = *found->second;
    EmbedDisplay shown;
    shown.lines = linesOf(targetId, target, graph.get());
    if (target.ownerTitle) {
      const bool excerpt = !shown.lines.empty();
      shown.title = excerpt ? *target.ownerTitle : target.title;
      shown.sourceLabel = excerpt ? l10n::tr("Ausschnitt") : l10n::tr("Quelle: {0}", {*target.ownerTitle});
    } else {
      shown.title = target.title;
      shown.sourceLabel = target.kind;
      if (!target.excerpt.empty()) shown.excerpt = target.excerpt;
    }
    shown_[targetId] = ShownDisplay{shown, l10n::currentLanguage()};
    return remember(targetId, std::move(shown));
  }
  if (const auto last = lastDisplays_.find(targetId); last != lastDisplays_.end()) return last->second;
  return EmbedDisplay{.title = fallback};
}

const std::vector<EmbedLine>& EmbedDisplays::linesOf(const std::string& targetId,
                                                     const ResolvedTarget& target,
                                                     const vardle::VaultGraph* graph) {
  if (const auto known = lines_.find(targetId); known != lines_.end()) return known->second;
  if (graph == nullptr) return kNoEmbedLines;
  std::vector<EmbedLine> lines;
  if (target.ownerId) {
    const Json data = embeddedDocumentData(*graph, *target.ownerId);
    if (data.isObject())
      lines = embed_content::embedContent(data, embed_content::kEmbedLines,
                                          target.ownerTitle ? std::optional(targetId) : std::nullopt);
  }
  return lines_.emplace(targetId, std::move(lines)).first->second;
}

void EmbedDisplays::lookUp(const std::string& targetId) {
  if (!sources_.resolve || !pending_.insert(targetId).second) return;
  ++lookups_;
  const std::optional<std::int64_t> started = generation_;
  answering_ = true;
  try {
    sources_.resolve(targetId,
                     [weak = weak_from_this(), targetId, started](std::optional<ResolvedTarget> target) {
                       if (const auto self = weak.lock()) self->take(targetId, started, std::move(target));
                     });
  } catch (...) {
    // A lookup that could not start is tried again at the next request.
    pending_.erase(targetId);
  }
  answering_ = false;
}

void EmbedDisplays::take(const std::string& targetId, std::optional<std::int64_t> started,
                         std::optional<ResolvedTarget> target) {
  const auto graph = sources_.graph ? sources_.graph() : nullptr;
  const std::optional<std::int64_t> now =
      graph ? std::optional<std::int64_t>(graph->generation()) : std::nullopt;
  // Under another graph the pending set was (or will be) emptied by the
  // invalidation that graph brings, so the answer is only dropped.
  if (now != started || started != generation_) return;
  pending_.erase(targetId);
  if (sources_.shown && !sources_.shown()) return;
  forget(targetId);
  resolved_[targetId] = std::move(target);
  // An answer given at once is shown by the row that asked.
  if (sources_.refresh && !answering_) sources_.refresh();
}

EmbedDisplay EmbedDisplays::remember(const std::string& targetId, EmbedDisplay display) {
  if (auto& last = lastDisplays_[targetId]; last != display) last = display;
  return display;
}

void EmbedDisplays::forget(const std::string& targetId) {
  resolved_.erase(targetId);
  lines_.erase(targetId);
  shown_.erase(targetId);
}

void EmbedDisplays::clearResolved() {
  resolved_.clear();
  lines_.clear();
  shown_.clear();
}

void EmbedDisplays::invalidate(const std::shared_ptr<const vardle::VaultGraph>& graph) {
  const std::optional<std::int64_t> previous = generation_;
  generation_ = graph ? std::optional<std::int64_t>(graph->generation()) : std::nullopt;
  pending_.clear();
  if (graph && vaultId_ != graph->vaultId()) {
    // Another vault: what it showed of the old one would only pile up.
    if (vaultId_) lastDisplays_.clear();
    vaultId_ = graph->vaultId();
  }
  const std::optional<vardle::ObjectIdSet> changed =
      graph && previous ? graph->changedSince(previous) : std::nullopt;
  if (!changed) return clearResolved();
  if (changed->empty()) return;
  for (const std::string& id : changed->inOrder()) {
    const std::optional<vardle::ObjectSummary> summary = graph->knownSummary(id);
    if (summary && summary->kind == "project") return clearResolved();
  }
  dropStale(*graph, changed->inOrder());
}

void EmbedDisplays::dropStale(const vardle::VaultGraph& graph, const std::vector<std::string>& changed) {
  const std::unordered_set<std::string> changedIds(changed.begin(), changed.end());
  // The blocks of the changed live documents, read only when a target that
  // was not found may have turned up in one of them.
  std::optional<std::vector<Json>> changedBlocks;
  auto nowHeld = [&](const std::string& targetId) {
    if (!changedBlocks) {
      changedBlocks.emplace();
      for (const std::string& id : changed)
        if (const Json data = embeddedDocumentData(graph, id); data["blocksById"].isObject())
          changedBlocks->push_back(data["blocksById"]);
    }
    for (const Json& blocks : *changedBlocks)
      if (blocks.find(targetId) != nullptr) return true;
    return false;
  };
  std::vector<std::string> stale;
  for (const auto& [targetId, target] : resolved_) {
    const bool drop = changedIds.contains(targetId) ||
                      (target && target->ownerId && changedIds.contains(*target->ownerId)) ||
                      (!target && nowHeld(targetId));
    if (drop) stale.push_back(targetId);
  }
  for (const std::string& targetId : stale)
    forget(targetId);
}

}  // namespace qavro::editor_integration
