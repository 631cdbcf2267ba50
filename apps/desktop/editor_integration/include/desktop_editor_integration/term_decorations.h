#pragma once

// The marks of the main editor: the term mentions the search index found in
// the open document and the names of the vault's people, each shown with a
// faint tint of the primary colour and an underline.
//
// Mentions: `loadInlineTermMentions` asks the open index for the mentions of
// the open document at its single head (only for a clean session with an
// editor). The answer is applied only while the same session (by shared
// identity), the same index object, the same single head and a clean session
// are still current, and only for the newest request (a generation number);
// a failed query changes nothing. A mention is kept when its block is in the
// editor, 0 <= start < end <= the block's text length, both ends are caret
// stops that split no surrogate pair, the covered text equals its alias text
// under simple case folding (code point by code point, so "ß" never matches
// "SS"), and every run it overlaps is a plain text run. The kept mentions
// are grouped by block; the editor's decoration revision is bumped. The map
// belongs to the session it was loaded for: another session sees none.
//
// Decorations of a block (`decorations`): none while `markTerms` is off.
// One term decoration per distinct range of the block's live mentions (the
// stored ones placed on the current text by `term_marks::relocateTermMentions`),
// labelled "{0}, Begriff {1}" (one unambiguous mention) or
// "{0}, mehrdeutiger Begriff", carrying the mentions as a JSON array of hit
// objects with the mention's `termId`, `termName` and `ambiguous` (read back
// by `termHitsFromJson`); then one person decoration per name the person
// matcher finds outside the live mentions, non-text runs and linked text
// runs (none in code blocks), labelled "{0}, Person", carrying
// {"personIds": [...]}. The list of a block comes from the cache
// while the block's run list, its mention list and the matcher are the same
// objects and the tint and language are equal; the cache is cleared when it
// holds more than kTermDecorationCacheLimit blocks.
//
// Person matcher: follows the vault contents lazily. For a new contents
// object the old matcher is confirmed when the graph reports which ids
// changed since the old graph's generation and none of them is or was a
// person; else the people are read in slices of kPersonUnitsPerSlice ids
// (a turn of the event loop before the walk and between slices) and a new
// matcher built with `PersonMatcher::inSlices`, unless the (id, name) pairs
// are the same as before. A newer contents object cancels a running
// rebuild. Until a rebuild ends the previous matcher keeps serving.
//
// Threads: user-interface thread only. Ownership: the wiring owns the
// object; callbacks handed to the index and the timers hold a weak token.

#include <QColor>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "desktop_typing/person_mentions.h"
#include "desktop_typing/sliced_run.h"
#include "desktop_typing/term_marks.h"
#include "vardle_editor_ui/delegate.h"
#include "vardle_index/search_index.h"

namespace qavro::editor_integration {

inline constexpr char kTermMarkLabel[] = "{0}, Begriff {1}";
inline constexpr char kAmbiguousTermMarkLabel[] = "{0}, mehrdeutiger Begriff";
inline constexpr char kPersonMarkLabel[] = "{0}, Person";
inline constexpr std::size_t kTermDecorationCacheLimit = 2000;
inline constexpr double kTermTintOpacity = 0.11;

using SharedMentionList = std::shared_ptr<const std::vector<typing::SharedMentionHit>>;

// A mention as the JSON object a decoration carries, and back (a missing or
// mistyped field reads as empty, 0 or false).
vardle::Json termHitJson(const typing::TermMentionHit& hit);
// What a term mark carries of a mention: {termId, termName, ambiguous}.
vardle::Json termMarkJson(const typing::TermMentionHit& hit);
typing::TermMentionHit termHitFromJson(const vardle::Json& json);
std::vector<typing::TermMentionHit> termHitsFromJson(const vardle::Json& list);

// Equal under simple case folding, code point by code point.
bool equalFoldingCase(std::u16string_view a, std::u16string_view b);

// Whether a stored mention can be shown on the block as it stands (the
// checks of `loadInlineTermMentions`).
bool placeableMention(const vardle::editor::Block& block, const typing::TermMentionHit& hit);

struct TermDecorationSources {
  // The main view's session; null without one (required).
  std::function<state::DocumentSessionPtr()> session;
  // The open search index; null while none is open (required).
  std::function<std::shared_ptr<vardle::search_index::SearchIndex>()> index;
  // The open vault's contents; null without a vault (required).
  std::function<std::shared_ptr<const state::VaultContents>()> contents;
  std::function<bool()> mounted;                // empty: true
  std::function<bool()> markTerms;              // the device preference; empty: true
  std::function<QColor()> primary;              // the theme's primary colour; empty: the default blue
  std::function<l10n::AppLanguage()> language;  // empty: l10n::currentLanguage
  // Turns of the event loop for the matcher's slices; null: built at once.
  typing::SliceTimers* timers = nullptr;
};

class TermDecorations {
 public:
  explicit TermDecorations(TermDecorationSources sources);
  TermDecorations(const TermDecorations&) = delete;
  TermDecorations& operator=(const TermDecorations&) = delete;
  ~TermDecorations();

  void loadInlineTermMentions();
  // The decorations of one block of the main editor.
  std::optional<std::vector<vardle::editor::InlineDecoration>> decorations(
      const vardle::editor::Block& block);
  // The block's stored mentions placed on its current text (empty without
  // any, or for another session than the one they were loaded for).
  std::vector<typing::SharedMentionHit> liveMentions(const vardle::editor::Block& block) const;
  // The stored mentions of a block of the open session; null for none.
  SharedMentionList storedMentions(const std::string& blockId) const;

  typing::SharedPersonMatcher currentPersonMatcher();
  void schedulePersonMatcher();

  // For tests and benchmarks.
  std::size_t cacheHits() const noexcept { return cacheHits_; }
  std::size_t builds() const noexcept { return builds_; }
  std::size_t matcherBuilds() const noexcept { return matcherBuilds_; }
  bool matcherPending() const noexcept { return static_cast<bool>(pending_); }

 private:
  struct CacheEntry;
  struct Load;
  bool mounted() const;
  void applyLoad(const Load& load, std::vector<typing::TermMentionHit> hits);
  struct Labels;
  const Labels& labelsFor(l10n::AppLanguage language);
  const vardle::Json& hitJson(const typing::SharedMentionHit& hit);
  std::vector<vardle::editor::InlineDecoration> build(const vardle::editor::Block& block,
                                                      const SharedMentionList& stored, const QColor& tint,
                                                      const typing::PersonMatcher& matcher,
                                                      const Labels& labels);
  bool confirmMatcher(const std::shared_ptr<const state::VaultContents>& contents);
  void rebuildMatcher(std::shared_ptr<const state::VaultContents> contents);
  void installMatcher(const std::shared_ptr<const state::VaultContents>& contents,
                      std::vector<typing::PersonName> entries, typing::SharedPersonMatcher matcher);
  void refreshEditor() const;

  TermDecorationSources sources_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The mentions by block and the session they were loaded for.
  std::unordered_map<std::string, SharedMentionList> mentions_;
  std::weak_ptr<state::DocumentSession> mentionsSession_;
  std::uint64_t loadGeneration_ = 0;
  std::unordered_map<std::string, CacheEntry> cache_;
  std::unique_ptr<Labels> labels_;
  // The JSON a mark carries for each stored or moved mention and for each
  // list of people, kept with what it stands for (so an address stays its
  // own); the mentions' emptied with every load.
  std::unordered_map<const typing::TermMentionHit*, std::pair<typing::SharedMentionHit, vardle::Json>>
      hitJson_;
  std::unordered_map<const std::vector<std::string>*, std::pair<typing::PersonIds, vardle::Json>> peopleJson_;
  const vardle::Json& peopleJson(const typing::PersonIds& ids);
  std::size_t cacheHits_ = 0;
  std::size_t builds_ = 0;
  // The person matcher and what it was built from.
  typing::SharedPersonMatcher matcher_;
  std::weak_ptr<const state::VaultContents> matcherContents_;
  std::shared_ptr<const vardle::VaultGraph> matcherGraph_;
  // The contents whose list of people the matcher was built from.
  std::shared_ptr<const state::VaultContents> matcherPeopleFrom_;
  std::vector<typing::PersonName> matcherEntries_;
  std::shared_ptr<const state::VaultContents> pending_;
  typing::SlicedRun walk_;
  typing::SlicedRun build_;
  std::uint64_t firstTurn_ = 0;
  std::size_t matcherBuilds_ = 0;
};

}  // namespace qavro::editor_integration
