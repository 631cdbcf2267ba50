/*
 * Expands an abbreviation at the caret or under the selection into the term it stands for. The
 * acting editor's document supplies project and topic ids, the trigger index returns the matches
 * for them, the longest matches go to the chooser if there are several, and the winner is applied
 * in one controller run. The index is shared by the command and the candidate query, and is either
 * warmed in advance or built on demand. Because choosers and timers can answer late, callbacks
 * check a liveness token, and the command also checks the editor's own life token.
 */
#include "desktop_editor_integration/alias_expansion.h"

#include <algorithm>

#include "desktop_documents/alias_commands.h"
#include "desktop_documents/document_editor.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/utf16.h"

namespace qavro::editor_integration {

namespace {

namespace ed = vardle::editor;
using typing::TriggerMatch;

// The ids of a string list of the document's `data`.
typing::IdSet documentIds(const vardle::Json& data, std::string_view key) {
  typing::IdSet ids;
  // A missing or non-array list gives the empty set, and entries that are not strings are skipped,
  // so malformed document data narrows the scope and does not fail.
  const vardle::Json* list = data.isObject() ? data.find(key) : nullptr;
  if (!list || !list->isArray()) return ids;
  for (const vardle::Json& id : list->asArray())
    if (id.isString()) ids.insert(id.asString());
  return ids;
}

// Compares identity, not content. Null equals nothing, not even another null, so an index without
// sources is never taken from the cache.
bool sameSources(const SharedVaultTriggerSources& a, const SharedVaultTriggerSources& b) {
  return a && a == b;
}

}  // namespace

// Lengths are counted in UTF-16 units and ties keep their incoming order: triggers of 3, 5 and 5
// units leave the two of 5. An empty input stays empty.
std::vector<TriggerMatch> longestCandidates(const std::vector<TriggerMatch>& candidates) {
  std::size_t longest = 0;
  for (const TriggerMatch& candidate : candidates)
    longest = std::max(longest, candidate.trigger.size());
  std::vector<TriggerMatch> kept;
  for (const TriggerMatch& candidate : candidates)
    if (candidate.trigger.size() == longest) kept.push_back(candidate);
  return kept;
}

std::string chooserRow(const TriggerMatch& candidate) {
  return vardle::utf16::toUtf8(candidate.trigger) + " → " + candidate.label;
}

AliasExpansion::AliasExpansion(AliasExpansionSources sources) : sources_(std::move(sources)) {}

// Callbacks hold only a weak reference to this flag; a false or expired flag tells them not to
// touch the object.
AliasExpansion::~AliasExpansion() { *alive_ = false; }

bool AliasExpansion::aliasesAsLinks() const { return !sources_.aliasesAsLinks || sources_.aliasesAsLinks(); }

bool AliasExpansion::mounted() const { return !sources_.mounted || sources_.mounted(); }

// An absent callback counts as "not busy" and "not read-only", just as absent callbacks above
// count as true.
bool AliasExpansion::writable() const {
  return !(sources_.busy && sources_.busy()) && !(sources_.vaultReadOnly && sources_.vaultReadOnly());
}

void AliasExpansion::report(const std::string& german, const std::vector<std::string>& arguments) const {
  if (!sources_.error) return;
  std::vector<l10n::TrArgument> values(arguments.begin(), arguments.end());
  sources_.error(l10n::tr(german, values));
}

// Needs both loaded vault sources and an editor for the session. A document without `data` still
// yields a scope, with both id sets empty.
std::optional<ExpansionScope> AliasExpansion::expansionScope(const home::ActingSession& acting) const {
  SharedVaultTriggerSources sources = sources_.vaultSources();
  if (!sources || !sources->sources) return std::nullopt;
  documents::DocumentEditor* editor = sources_.editorOf(acting);
  if (!editor) return std::nullopt;
  const vardle::Json* data = editor->source().find("data");
  const vardle::Json none;
  return ExpansionScope{std::move(sources), documentIds(data ? *data : none, "projectIds"),
                        documentIds(data ? *data : none, "topicIds")};
}

typing::SharedTriggerIndex AliasExpansion::triggerIndexFor(const SharedVaultTriggerSources& sources) {
  const bool reference = aliasesAsLinks();
  // The cached index fits only the same sources object and the same link setting; a change of
  // either one forces a rebuild here, on the calling thread.
  if (index_ && sameSources(indexSource_, sources) && index_->reference() == reference) return index_;
  index_ = typing::ExpansionTriggerIndex::of(
      sources && sources->sources ? *sources->sources : typing::TermTriggerSources{}, reference);
  indexSource_ = sources;
  ++indexBuilds_;
  return index_;
}

void AliasExpansion::warmTermTriggers() {
  SharedVaultTriggerSources sources = sources_.vaultSources();
  if (!sources || !sources->sources) return;
  const bool reference = aliasesAsLinks();
  // A repeated call for the same sources and setting returns here, so it does not start a second
  // build while the first is still running.
  if (warmRequest_ && warmRequest_->first.lock() == sources && warmRequest_->second == reference) return;
  warmRequest_ = std::make_pair(std::weak_ptr<const VaultTriggerSources>(sources), reference);
  warmSources_ = sources;
  if (!sources_.timers) {
    triggerIndexFor(sources);
    return;
  }
  const std::weak_ptr<bool> alive = alive_;
  // Polled during the build and once more on delivery. A run is outdated once the object is gone
  // or unmounted, a newer request has replaced it, or the link setting has changed since the
  // start.
  auto stale = [this, alive, weak = std::weak_ptr<const VaultTriggerSources>(sources), reference] {
    if (!alive.lock() || !*alive.lock() || !mounted()) return true;
    return !warmRequest_ || warmRequest_->first.lock() != weak.lock() || warmRequest_->second != reference ||
           aliasesAsLinks() != reference;
  };
  warmRun_ =
      typing::ExpansionTriggerIndex::build(sources->sources, reference, stale, *sources_.timers,
                                           [this, alive, sources, stale](typing::SharedTriggerIndex built) {
                                             if (!alive.lock() || !*alive.lock() || !built || stale()) return;
                                             index_ = std::move(built);
                                             indexSource_ = sources;
                                             ++indexBuilds_;
                                           });
}

std::vector<TriggerMatch> AliasExpansion::candidatesEndingAt(const home::ActingSession& acting,
                                                             std::u16string_view text, std::size_t offset) {
  const std::optional<ExpansionScope> scope = expansionScope(acting);
  if (!scope) return {};
  return triggerIndexFor(scope->sources)->endingAt(text, offset, scope->projectIds, scope->topicIds);
}

// Calls `done` with nothing when there are no candidates, and directly with the first when only
// one longest remains or no chooser is set. Only a real tie is put to the user.
void AliasExpansion::choose(std::vector<TriggerMatch> candidates,
                            std::function<void(std::optional<TriggerMatch>)> done) {
  std::vector<TriggerMatch> longest = longestCandidates(candidates);
  if (longest.empty()) return done(std::nullopt);
  if (longest.size() == 1 || !sources_.choose) return done(longest.front());
  std::vector<std::string> rows;
  for (const TriggerMatch& candidate : longest)
    rows.push_back(chooserRow(candidate));
  const std::weak_ptr<bool> alive = alive_;
  sources_.choose(std::move(rows), [this, alive, longest, done](std::optional<std::size_t> row) {
    // The flag is tested before `mounted()`, which reads members. A dismissed chooser and a row
    // out of range also end as "nothing chosen".
    if (!alive.lock() || !*alive.lock() || !mounted() || !row || *row >= longest.size())
      return done(std::nullopt);
    done(longest[*row]);
  });
}

bool AliasExpansion::apply(documents::DocumentEditor& editor, const TriggerMatch& candidate) {
  return editor.controller().run([&](ed::EditorEngine& engine) {
    return documents::AliasCommands::expandAlias(engine, candidate.reference, candidate.label,
                                                 candidate.termId, candidate.trigger);
  });
}

void AliasExpansion::expandSelectedAlias(const home::ActingSession& acting) {
  documents::DocumentEditor* editor = sources_.editorOf(acting);
  if (!editor || !mounted() || !writable()) return;
  const std::optional<ed::DocSelection> selection = editor->selection();
  // Offsets are comparable only within one block, so a selection across blocks is ignored without
  // a message.
  if (!selection || selection->anchor.blockId != selection->extent.blockId) return;
  const ed::Block* block = editor->document().maybeBlock(selection->extent.blockId);
  if (!block) return;
  const std::u16string& text = block->text();
  // The anchor may lie behind the extent: anchor 9 and extent 6 give low 6 and high 9, so three
  // units starting at 6 are looked up.
  const std::int64_t low = std::min(selection->anchor.offset, selection->extent.offset);
  const std::int64_t high = std::max(selection->anchor.offset, selection->extent.offset);
  if (low < 0 || high > static_cast<std::int64_t>(text.size())) return;
  std::vector<TriggerMatch> candidates;
  if (const std::optional<ExpansionScope> scope = expansionScope(acting)) {
    const typing::SharedTriggerIndex index = triggerIndexFor(scope->sources);
    candidates =
        selection->isCollapsed()
            ? index->endingAt(text, static_cast<std::size_t>(high), scope->projectIds, scope->topicIds)
            : index->lookup(std::u16string_view(text).substr(static_cast<std::size_t>(low),
                                                             static_cast<std::size_t>(high - low)),
                            scope->projectIds, scope->topicIds);
  }
  if (candidates.empty()) return report(kNoAbbreviationHere);
  const std::weak_ptr<const bool> life = editor->lifeToken();
  choose(std::move(candidates), [this, acting, editor, life, selection](std::optional<TriggerMatch> chosen) {
    // The test of `chosen` has to come first: `choose` passes nothing when this object is gone,
    // and the later tests read members. The life token guards the raw editor pointer captured
    // before the wait.
    if (!chosen || life.expired() || sources_.editorOf(acting) != editor || !writable()) return;
    try {
      // The selection may have moved while the chooser was open, so the one the candidates were
      // found for is restored before the edit.
      editor->setSelection(selection);
      if (!apply(*editor, *chosen)) report(kAbbreviationRefused);
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      report(kAbbreviationFailed, {sources_.describe ? sources_.describe(failure) : std::string()});
    }
  });
}

}  // namespace qavro::editor_integration
