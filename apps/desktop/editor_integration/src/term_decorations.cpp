/*
 * Marks term mentions and person names in the text of editor blocks. A load asks the search index
 * for the hits of the open document's single head revision, and the answer is stored by block only
 * if session, index and revision are still the ones asked for. decorations() moves the stored hits
 * onto the block's present text, adds the people a name matcher finds outside them, and caches the
 * result per block. The matcher is renewed when the vault contents change, in slices if timers are
 * given. New hits or a new matcher end in refreshEditor().
 */
#include "desktop_editor_integration/term_decorations.h"

#include <QChar>
#include <algorithm>
#include <map>
#include <utility>

#include "desktop_documents/document_editor.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/position.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::editor_integration {

namespace ed = vardle::editor;
using typing::SharedMentionHit;
using typing::TermMentionHit;
using vardle::Json;

namespace {

// A missing key, a value of another type or a non-object all read as the empty string, so callers
// need no error path.
std::string textOf(const Json& object, const char* key) {
  const Json* value = object.isObject() ? object.find(key) : nullptr;
  return value && value->isString() ? value->asString() : std::string();
}

// Reads 0 for anything that is not an integer under `key`.
std::int64_t numberOf(const Json& object, const char* key) {
  const Json* value = object.isObject() ? object.find(key) : nullptr;
  return value && value->isInt() ? value->asInt() : 0;
}

bool flagOf(const Json& object, const char* key) {
  const Json* value = object.isObject() ? object.find(key) : nullptr;
  return value && value->isBool() && value->asBool();
}

// The next code point of `text` at `at`, moving `at` past it.
char32_t nextCodePoint(std::u16string_view text, std::size_t& at) {
  // `at` must be below text.size() on entry, which both loops in equalFoldingCase check first.
  const char16_t unit = text[at++];
  // The pair D83D DE00 comes back as U+1F600 and moves `at` by two. A surrogate without its
  // partner falls through and is returned as it stands, so broken text still advances by one unit.
  if (vardle::utf16::isHighSurrogate(unit) && at < text.size() && vardle::utf16::isLowSurrogate(text[at]))
    return QChar::surrogateToUcs4(unit, text[at++]);
  return unit;
}

// The runs of a block with their ranges on its text.
struct PlacedRun {
  const ed::Run* run;
  std::size_t start;
  // Exclusive: runs "ab" and "cde" are placed at 0 to 2 and 2 to 5.
  std::size_t end;
};

// Adds up the run lengths in UTF-16 units, the unit of the hit offsets. The run pointers are
// borrowed from the block, so the result must not outlive its runs.
std::vector<PlacedRun> placedRuns(const ed::Block& block) {
  std::vector<PlacedRun> placed;
  std::size_t at = 0;
  for (const ed::RunPtr& run : block.runs()) {
    placed.push_back({run.get(), at, at + run->text().size()});
    at += run->text().size();
  }
  return placed;
}

bool plainText(const ed::Run& run) { return run.kind() == ed::RunKind::text; }

// An "href" mark that is present but null counts as no link.
bool linked(const ed::Run& run) {
  const vardle::Json* href = run.marks().find("href");
  return href != nullptr && !href->isNull();
}

}  // namespace

// Tells whether a hit from the index still fits the block. applyLoad drops the hits that fail
// here, so the stored ones had a valid, matching range when they were loaded.
bool placeableMention(const ed::Block& block, const TermMentionHit& hit) {
  const std::u16string& text = block.text();
  // The offsets are signed and come from outside, so they are checked before the casts to size_t
  // below. An empty range is refused too.
  if (hit.startOffset < 0 || hit.endOffset <= hit.startOffset ||
      hit.endOffset > static_cast<std::int64_t>(text.size()))
    return false;
  const auto start = static_cast<std::size_t>(hit.startOffset);
  const auto end = static_cast<std::size_t>(hit.endOffset);
  if (!ed::isCaretStop(block.runs(), hit.startOffset) || !ed::isCaretStop(block.runs(), hit.endOffset))
    return false;
  // An offset splits a pair when it lies between its two halves. With the units 0061 D83D DE00,
  // offset 2 splits while 1 and 3 do not; the text's own ends never can.
  const auto splits = [&text](std::size_t at) {
    return at > 0 && at < text.size() && vardle::utf16::isLowSurrogate(text[at]) &&
           vardle::utf16::isHighSurrogate(text[at - 1]);
  };
  if (splits(start) || splits(end)) return false;
  // The range must still read as the alias, apart from case; otherwise the offsets belong to other
  // text.
  if (!equalFoldingCase(std::u16string_view(text).substr(start, end - start),
                        vardle::utf16::fromUtf8(hit.aliasText)))
    return false;
  // Half-open overlap: a special run from 5 to 6 blocks a hit at 3 to 6 but not one at 2 to 5,
  // which only touches it.
  for (const PlacedRun& run : placedRuns(block))
    if (run.start < end && start < run.end && !plainText(*run.run)) return false;
  return true;
}

namespace {

QColor tintOf(const QColor& primary) {
  QColor tint = primary;
  tint.setAlphaF(static_cast<float>(kTermTintOpacity));
  return tint;
}

// The underline gets its own colour because the tint is translucent and meant for the background.
ed::SpanStyle markStyle(const QColor& tint, const QColor& line) {
  ed::SpanStyle style;
  style.background = tint;
  style.underline = true;
  style.decorationColor = line;
  return style;
}

// `pattern` with its first "{0}" and "{1}" replaced (the texts are user
// text: never looked into again).
std::u16string filledLabel(const std::u16string& pattern, std::u16string_view first,
                           std::u16string_view second = {}) {
  std::u16string out;
  out.reserve(pattern.size() + first.size() + second.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Only the pattern is scanned, never the output. "{0}: {1}" filled with "a{1}" and "b" gives
    // "a{1}: b". A placeholder that occurs twice is filled twice.
    if (pattern[i] == u'{' && i + 2 < pattern.size() && pattern[i + 2] == u'}' &&
        (pattern[i + 1] == u'0' || pattern[i + 1] == u'1')) {
      out += pattern[i + 1] == u'0' ? first : second;
      // With the loop's own step this passes the three units of the placeholder.
      i += 2;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

// Order counts, and so does length: the four-iterator form of std::equal returns false for lists
// of different size instead of reading past the shorter one.
bool sameEntries(const std::vector<typing::PersonName>& a, const std::vector<typing::PersonName>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const typing::PersonName& x, const typing::PersonName& y) {
                      return x.id == y.id && x.name == y.name;
                    });
}

// False as well when there is no graph or the object has no attached summary. confirmMatcher
// therefore tests for a missing summary on its own.
bool isPersonIn(const vardle::VaultGraph* graph, const std::string& id) {
  const vardle::ObjectSummary* summary = graph ? graph->attachedSummary(id) : nullptr;
  return summary && summary->kind == "person";
}

// The display name of one person of the graph, none to leave it out.
std::optional<std::string> personNameIn(const vardle::VaultGraph& graph, const std::string& id) {
  // Someone with no head or with several has no single current name and is left out.
  const std::vector<vardle::RevisionStatePtr> heads = graph.heads(id);
  if (heads.size() != 1) return std::nullopt;
  if (const vardle::ObjectSummary* summary = graph.attachedSummary(id); summary && summary->kind == "person")
    return summary->name;
  // Without a person summary the name is read from the head's full state, where archived people
  // are left out. `data` and `name` point into this local, so the name is copied before returning.
  const Json state = heads.front()->state();
  const Json* data = state.isObject() ? state.find("data") : nullptr;
  if (!data || !data->isObject() || flagOf(*data, "archived")) return std::nullopt;
  const Json* name = data->find("name");
  return name && name->isString() ? std::optional<std::string>(name->asString()) : std::nullopt;
}

}  // namespace

// The keys must match those in termHitFromJson. A key renamed on one side only would not fail
// there but read as empty, 0 or false.
Json termHitJson(const TermMentionHit& hit) {
  return Json::object({{"documentId", Json(hit.documentId)},
                       {"blockId", Json(hit.blockId)},
                       {"termId", Json(hit.termId)},
                       {"termName", Json(hit.termName)},
                       {"aliasId", Json(hit.aliasId)},
                       {"title", Json(hit.title)},
                       {"aliasText", Json(hit.aliasText)},
                       {"sourceExcerpt", Json(hit.sourceExcerpt)},
                       {"startOffset", Json(hit.startOffset)},
                       {"endOffset", Json(hit.endOffset)},
                       {"revisionHash", Json(hit.revisionHash)},
                       {"ambiguous", Json(hit.ambiguous)},
                       {"ignored", Json(hit.ignored)}});
}

// The short form that a mark carries as its data, built once per hit through hitJson().
Json termMarkJson(const TermMentionHit& hit) {
  return Json::object(
      {{"termId", Json(hit.termId)}, {"termName", Json(hit.termName)}, {"ambiguous", Json(hit.ambiguous)}});
}

// Never fails on odd input. A hit without offsets gets 0 and 0, which placeableMention refuses as
// an empty range.
TermMentionHit termHitFromJson(const Json& json) {
  TermMentionHit hit;
  hit.documentId = textOf(json, "documentId");
  hit.blockId = textOf(json, "blockId");
  hit.termId = textOf(json, "termId");
  hit.termName = textOf(json, "termName");
  hit.aliasId = textOf(json, "aliasId");
  hit.title = textOf(json, "title");
  hit.aliasText = textOf(json, "aliasText");
  hit.sourceExcerpt = textOf(json, "sourceExcerpt");
  hit.startOffset = numberOf(json, "startOffset");
  hit.endOffset = numberOf(json, "endOffset");
  hit.revisionHash = textOf(json, "revisionHash");
  hit.ambiguous = flagOf(json, "ambiguous");
  hit.ignored = flagOf(json, "ignored");
  return hit;
}

// Anything but an array gives an empty list. Items are not filtered, so the result is as long as
// the array, with default hits for items that are no objects.
std::vector<TermMentionHit> termHitsFromJson(const Json& list) {
  std::vector<TermMentionHit> hits;
  if (!list.isArray()) return hits;
  for (const Json& item : list.asArray())
    hits.push_back(termHitFromJson(item));
  return hits;
}

// Folds one code point to one code point, so "Ä" equals "ä" but "ß" does not equal "ss". The two
// texts may differ in UTF-16 length, hence the separate positions.
bool equalFoldingCase(std::u16string_view a, std::u16string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size())
    if (QChar::toCaseFolded(nextCodePoint(a, i)) != QChar::toCaseFolded(nextCodePoint(b, j))) return false;
  // Both must be used up; a mere prefix is not equal.
  return i == a.size() && j == b.size();
}

// The translated label patterns of one language.
struct TermDecorations::Labels {
  // The language the patterns were fetched for; labelsFor() compares it to decide whether they
  // still serve.
  l10n::AppLanguage language;
  std::u16string term;
  std::u16string ambiguous;
  std::u16string person;
};

// Keeps the patterns of one language at a time. The returned reference holds until a call with
// another language replaces them.
const TermDecorations::Labels& TermDecorations::labelsFor(l10n::AppLanguage language) {
  if (!labels_ || labels_->language != language)
    labels_ = std::make_unique<Labels>(Labels{language, vardle::utf16::fromUtf8(l10n::tr(kTermMarkLabel)),
                                              vardle::utf16::fromUtf8(l10n::tr(kAmbiguousTermMarkLabel)),
                                              vardle::utf16::fromUtf8(l10n::tr(kPersonMarkLabel))});
  return *labels_;
}

// Keyed by the hit's address. The entry also holds the shared pointer, so the address cannot be
// taken by another hit while the entry exists. applyLoad empties the map when new hits arrive.
const Json& TermDecorations::hitJson(const SharedMentionHit& hit) {
  auto [place, added] = hitJson_.try_emplace(hit.get());
  if (added) place->second = {hit, termMarkJson(*hit)};
  return place->second.second;
}

// Same scheme as hitJson(), with the id list as key and kept alive by the entry. A null list is a
// key like any other and gives an empty "personIds".
const Json& TermDecorations::peopleJson(const typing::PersonIds& ids) {
  auto [place, added] = peopleJson_.try_emplace(ids.get());
  if (added) {
    vardle::JsonArray list;
    if (ids)
      for (const std::string& id : *ids)
        list.push_back(Json(id));
    place->second = {ids, Json::object({{"personIds", Json(std::move(list))}})};
  }
  return place->second.second;
}

// One block's decorations with everything they were built from; a difference in any of these
// forces a new build. The pointers are weak, so the cache keeps no old runs, hit lists or matchers
// alive.
struct TermDecorations::CacheEntry {
  std::weak_ptr<const void> runs;
  std::weak_ptr<const std::vector<SharedMentionHit>> mentions;
  // Tells "there was no list" from "the list is gone", since `mentions` locks to null in both
  // cases.
  bool hadMentions = false;
  QColor tint;
  l10n::AppLanguage language = l10n::AppLanguage::system;
  std::weak_ptr<const typing::PersonMatcher> matcher;
  std::vector<ed::InlineDecoration> decorations;
};

// What a mention query was asked for.
struct TermDecorations::Load {
  // Compared with loadGeneration_ when the answer comes, so only the latest query can take effect.
  std::uint64_t generation = 0;
  std::weak_ptr<state::DocumentSession> session;
  std::weak_ptr<vardle::search_index::SearchIndex> index;
  std::string documentId;
  std::string revision;
};

TermDecorations::TermDecorations(TermDecorationSources sources) : sources_(std::move(sources)) {}

// Callbacks hold alive_ weakly and test expired() before they touch `this`; the pointer is
// released with the members.
TermDecorations::~TermDecorations() { *alive_ = false; }

// Without a callback the object counts as mounted.
bool TermDecorations::mounted() const { return !sources_.mounted || sources_.mounted(); }

namespace {

// The revision of the document's single head in the contents' graph.
std::optional<std::string> singleHeadRevision(const std::shared_ptr<const state::VaultContents>& contents,
                                              const std::string& documentId) {
  // No contents, no graph, no head or several heads all give none, and then no mentions are loaded
  // or applied.
  if (!contents || !contents->graph) return std::nullopt;
  const std::vector<vardle::RevisionStatePtr> heads = contents->graph->heads(documentId);
  if (heads.size() != 1) return std::nullopt;
  return heads.front()->revisionHash();
}

}  // namespace

// Starts a query and returns at once. The marks shown so far stay until applyLoad has accepted an
// answer, so leaving early here or getting a failed answer removes nothing.
void TermDecorations::loadInlineTermMentions() {
  const state::DocumentSessionPtr session = sources_.session();
  // Hits are offsets into a saved revision. An editor with unsaved changes already shows other
  // text, so it is not asked for.
  if (!session || session->disposed() || !documents::editorOf(*session) || session->dirty) return;
  const std::shared_ptr<vardle::search_index::SearchIndex> index = sources_.index();
  if (!index) return;
  const std::optional<std::string> revision = singleHeadRevision(sources_.contents(), session->id());
  if (!revision) return;
  // Raising the generation makes the answers to earlier queries, still on their way, be dropped.
  Load load{++loadGeneration_, session, index, session->id(), *revision};
  index->mentionsForDocument(load.documentId, load.revision,
                             [this, alive = std::weak_ptr<bool>(alive_),
                              load](vardle::worker::Outcome<std::vector<TermMentionHit>> answer) mutable {
                               if (alive.expired() || !answer.ok()) return;
                               applyLoad(load, std::move(answer).get());
                             });
}

// Repeats the conditions of the query, since session, index, head or text may have changed while
// it ran. The stored marks are touched only after all of them hold.
void TermDecorations::applyLoad(const Load& load, std::vector<TermMentionHit> hits) {
  if (load.generation != loadGeneration_ || !mounted()) return;
  const state::DocumentSessionPtr session = sources_.session();
  // Compares the session object, not its id: a document closed and opened again has a new session
  // and needs its own load.
  if (!session || session != load.session.lock() || session->disposed() || session->dirty) return;
  const auto index = sources_.index();
  if (!index || index != load.index.lock()) return;
  if (singleHeadRevision(sources_.contents(), load.documentId) != load.revision) return;
  documents::DocumentEditor* editor = documents::editorOf(*session);
  if (!editor) return;
  const ed::EditorDocument& document = editor->document();
  std::map<std::string, std::vector<SharedMentionHit>> grouped;
  std::vector<std::string> order;
  for (TermMentionHit& hit : hits) {
    const ed::Block* block = document.maybeBlock(hit.blockId);
    if (!block || !placeableMention(*block, hit)) continue;
    // Group key and order are taken before the hit is moved from at the end of the loop body;
    // afterwards its blockId may be empty.
    auto [place, added] = grouped.try_emplace(hit.blockId);
    if (added) order.push_back(hit.blockId);
    place->second.push_back(std::make_shared<const TermMentionHit>(std::move(hit)));
  }
  mentions_.clear();
  hitJson_.clear();
  // Each load makes new lists even for equal hits. decorations() compares the list pointer, so the
  // cached entries of these blocks no longer match.
  for (const std::string& blockId : order)
    mentions_[blockId] =
        std::make_shared<const std::vector<SharedMentionHit>>(std::move(grouped.at(blockId)));
  // Binds the stored mentions to this session; storedMentions() returns null for any other one, so
  // blocks with equal ids cannot mix.
  mentionsSession_ = session;
  refreshEditor();
}

void TermDecorations::refreshEditor() const {
  const state::DocumentSessionPtr session = sources_.session();
  documents::DocumentEditor* editor =
      session && !session->disposed() ? documents::editorOf(*session) : nullptr;
  if (editor) editor->controller().refreshDecorations();
}

SharedMentionList TermDecorations::storedMentions(const std::string& blockId) const {
  const state::DocumentSessionPtr session = sources_.session();
  if (!session || session != mentionsSession_.lock()) return nullptr;
  const auto found = mentions_.find(blockId);
  return found == mentions_.end() ? nullptr : found->second;
}

// Stored offsets date from the load, and the text may have been edited since. The hits are
// therefore relocated on the present text, with the ranges of runs that are not plain text passed
// as blocked.
std::vector<SharedMentionHit> TermDecorations::liveMentions(const ed::Block& block) const {
  const SharedMentionList stored = storedMentions(block.id());
  if (!stored || stored->empty()) return {};
  std::vector<typing::TextRange> blocked;
  for (const PlacedRun& run : placedRuns(block))
    if (!plainText(*run.run)) blocked.push_back({run.start, run.end});
  return typing::term_marks::relocateTermMentions(block.text(), *stored, blocked);
}

// None means there is nothing to mark at all, as opposed to an empty list from a build that placed
// no mark. This is also where new vault contents are noticed, through currentPersonMatcher().
std::optional<std::vector<ed::InlineDecoration>> TermDecorations::decorations(const ed::Block& block) {
  if (sources_.markTerms && !sources_.markTerms()) return std::nullopt;
  const SharedMentionList stored = storedMentions(block.id());
  const typing::SharedPersonMatcher matcher = currentPersonMatcher();
  if ((!stored || stored->empty()) && matcher->isEmpty()) return std::nullopt;
  const QColor tint = tintOf(sources_.primary ? sources_.primary() : QColor(0x48, 0x64, 0xDC));
  const l10n::AppLanguage language = sources_.language ? sources_.language() : l10n::currentLanguage();
  // The run list stands for the block's content: its identity is compared instead of the text.
  const std::weak_ptr<const void> runs = block.runs().identity();
  // Neither before the other by owner means the same control block. Two empty weak pointers would
  // pass that test too, so an expired one is refused first.
  const auto sameRuns = [&runs](const std::weak_ptr<const void>& other) {
    return !other.expired() && !runs.owner_before(other) && !other.owner_before(runs);
  };
  if (const auto found = cache_.find(block.id()); found != cache_.end()) {
    const CacheEntry& entry = found->second;
    if (sameRuns(entry.runs) && entry.hadMentions == static_cast<bool>(stored) &&
        entry.mentions.lock() == stored && entry.tint == tint && entry.language == language &&
        entry.matcher.lock() == matcher) {
      ++cacheHits_;
      return entry.decorations;
    }
  }
  std::vector<ed::InlineDecoration> built = build(block, stored, tint, *matcher, labelsFor(language));
  ++builds_;
  // Checked before inserting, so the map can hold one entry more than the limit. Then it is
  // emptied whole instead of evicting single blocks.
  if (cache_.size() > kTermDecorationCacheLimit) cache_.clear();
  cache_[block.id()] = CacheEntry{runs, stored, static_cast<bool>(stored), tint, language, matcher, built};
  return built;
}

// Term marks come first and claim their ranges; person marks fill what is left.
std::vector<ed::InlineDecoration> TermDecorations::build(const ed::Block& block,
                                                         const SharedMentionList& stored, const QColor& tint,
                                                         const typing::PersonMatcher& matcher,
                                                         const Labels& labels) {
  // rgb() drops the translucency, so the underline is drawn opaque in the hue of the tint.
  const QColor line = QColor::fromRgb(tint.rgb());
  const std::u16string& text = block.text();
  std::vector<ed::InlineDecoration> out;
  std::vector<typing::TextRange> excluded;
  // Term marks: one per distinct range, in order of first appearance.
  std::vector<std::pair<typing::TextRange, std::vector<SharedMentionHit>>> groups;
  if (stored && !stored->empty())
    for (const SharedMentionHit& hit : liveMentions(block)) {
      const typing::TextRange range{static_cast<std::size_t>(hit->startOffset),
                                    static_cast<std::size_t>(hit->endOffset)};
      auto group =
          std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == range; });
      if (group == groups.end()) {
        // push_back can move the elements, so the iterator is taken anew afterwards.
        groups.push_back({range, {}});
        group = std::prev(groups.end());
      }
      group->second.push_back(hit);
    }
  for (const auto& [range, hits] : groups) {
    // A name inside a term mark gets no second mark.
    excluded.push_back(range);
    const std::u16string_view covered =
        std::u16string_view(text).substr(range.start, range.end - range.start);
    vardle::JsonArray data;
    data.reserve(hits.size());
    for (const SharedMentionHit& hit : hits)
      data.push_back(hitJson(hit));
    // Two hits at 4 to 7 make one mark with both in its data and the ambiguous label. A single hit
    // gets the term label only if it is not itself flagged ambiguous.
    const bool definite = hits.size() == 1 && !hits.front()->ambiguous;
    out.push_back(ed::InlineDecoration{
        ed::TextRange{static_cast<std::int64_t>(range.start), static_cast<std::int64_t>(range.end)},
        markStyle(tint, line),
        definite ? filledLabel(labels.term, covered, vardle::utf16::fromUtf8(hits.front()->termName))
                 : filledLabel(labels.ambiguous, covered),
        Json(std::move(data))});
  }
  // Code blocks may carry term marks but never person marks.
  if (matcher.isEmpty() || block.type() == "code") return out;
  // Linked text is closed to people only; liveMentions() does not block it for terms.
  for (const PlacedRun& run : placedRuns(block))
    if (!plainText(*run.run) || linked(*run.run)) excluded.push_back({run.start, run.end});
  for (const typing::PersonMention& mention : matcher.find(text, excluded)) {
    const std::u16string_view covered =
        std::u16string_view(text).substr(mention.start, mention.end - mention.start);
    out.push_back(ed::InlineDecoration{
        ed::TextRange{static_cast<std::int64_t>(mention.start), static_cast<std::int64_t>(mention.end)},
        markStyle(tint, line), filledLabel(labels.person, covered), peopleJson(mention.personIds)});
  }
  return out;
}

// --- The person matcher.

typing::SharedPersonMatcher TermDecorations::currentPersonMatcher() {
  const std::shared_ptr<const state::VaultContents> contents = sources_.contents();
  // Starts the renewal but does not wait for it. With timers the matcher returned below is still
  // the old one, or the empty one before the first build.
  if (contents && contents != matcherContents_.lock()) schedulePersonMatcher();
  return matcher_ ? matcher_ : typing::PersonMatcher::none();
}

void TermDecorations::schedulePersonMatcher() {
  std::shared_ptr<const state::VaultContents> contents = sources_.contents();
  // decorations() comes by here for each block, so contents already matched or in work must not
  // start a second build.
  if (!contents || contents == matcherContents_.lock() || contents == pending_) return;
  if (confirmMatcher(contents)) return;
  rebuildMatcher(std::move(contents));
}

// The shortcut: nothing that changed since the matcher's graph is or was a
// person, and the list of people is the same.
bool TermDecorations::confirmMatcher(const std::shared_ptr<const state::VaultContents>& contents) {
  if (!matcher_ || !contents->graph || !matcherGraph_ || !matcherPeopleFrom_ ||
      (contents != matcherPeopleFrom_ && contents->people != matcherPeopleFrom_->people))
    return false;
  // None means the graph cannot tell what changed, so the matcher has to be rebuilt.
  const std::optional<vardle::ObjectIdSet> changed =
      contents->graph->changedSince(matcherGraph_->generation());
  if (!changed) return false;
  // Both graphs are asked, because an object may have become a person or ceased to be one. A
  // changed object without a summary is of unknown kind and counts against the shortcut.
  for (const auto& id : *changed) {
    const std::string key(id);
    if (!contents->graph->attachedSummary(key) || isPersonIn(contents->graph.get(), key) ||
        isPersonIn(matcherGraph_.get(), key))
      return false;
  }
  // Moves the base forward, so the next check looks only at changes after this graph. The matcher
  // stays the same object and cached decorations remain valid.
  matcherContents_ = contents;
  matcherGraph_ = contents->graph;
  matcherPeopleFrom_ = contents;
  return true;
}

void TermDecorations::rebuildMatcher(std::shared_ptr<const state::VaultContents> contents) {
  // Makes every step of an earlier rebuild stale, even one that a cancel below does not reach.
  pending_ = contents;
  walk_.cancel();
  build_.cancel();
  // The pairs are collected twice, slice by slice: one list for the build,
  // one kept to compare the next rebuild with; no turn copies them whole.
  auto entries = std::make_shared<std::vector<typing::PersonName>>();
  auto forMatcher = std::make_shared<std::vector<typing::PersonName>>();
  entries->reserve(contents->people.size());
  forMatcher->reserve(contents->people.size());
  const std::weak_ptr<bool> alive = alive_;
  const std::weak_ptr<const state::VaultContents> wanted = contents;
  // The alive test must come first, since the others read members. `wanted` is weak, so this check
  // alone does not hold the contents.
  auto stale = [this, alive, wanted] {
    return alive.expired() || !mounted() || !pending_ || pending_ != wanted.lock();
  };
  auto finish = [this, alive, stale, contents, entries, forMatcher] {
    if (alive.expired() || stale()) return;
    // Same people and names as before: the old matcher is installed again, which leaves caches and
    // marks untouched and costs no build.
    if (matcher_ && sameEntries(*entries, matcherEntries_))
      return installMatcher(contents, std::move(*entries), matcher_);
    ++matcherBuilds_;
    if (!sources_.timers) {
      auto built = std::make_shared<const typing::PersonMatcher>(*forMatcher);
      return installMatcher(contents, std::move(*entries), std::move(built));
    }
    build_ = typing::PersonMatcher::inSlices(
        std::move(*forMatcher), stale, *sources_.timers,
        [this, alive, stale, contents, entries](typing::SharedPersonMatcher built) {
          if (alive.expired() || !built || stale()) return;
          installMatcher(contents, std::move(*entries), std::move(built));
        });
  };
  const std::shared_ptr<const vardle::VaultGraph> graph = contents->graph;
  auto walk = [this, stale, finish, contents, entries, forMatcher, graph] {
    // Shared by `more` and `next`, which are separate closures and must see the same position.
    auto next = std::make_shared<std::size_t>(0);
    typing::SliceWork work{
        .more = [contents, next] { return *next < contents->people.size(); },
        .next =
            [contents, next, entries, forMatcher, graph] {
              const std::string& id = contents->people[(*next)++];
              // Without a graph no names can be read; the walk runs through and ends in an empty
              // list.
              if (!graph) return;
              if (std::optional<std::string> name = personNameIn(*graph, id)) {
                // Copies first and moves second; the other way round the matcher would get an
                // emptied name.
                forMatcher->push_back({id, *name});
                entries->push_back({id, std::move(*name)});
              }
            },
        .finish = finish,
        .cancelled = [] {},
    };
    if (!sources_.timers) {
      while (work.more())
        work.next();
      return work.finish();
    }
    walk_ = typing::runInSlices(*sources_.timers, typing::kPersonUnitsPerSlice, stale, std::move(work));
  };
  if (!sources_.timers) return walk();
  // One turn of the event loop before the walk.
  sources_.timers->cancel(firstTurn_);
  firstTurn_ = sources_.timers->startSingleShot(std::chrono::milliseconds(0), [alive, stale, walk] {
    if (!alive.expired() && !stale()) walk();
  });
}

// The one place where a matcher takes effect. Matcher, entries, contents and graph are set
// together, because confirmMatcher() and the next rebuild compare against all of them.
void TermDecorations::installMatcher(const std::shared_ptr<const state::VaultContents>& contents,
                                     std::vector<typing::PersonName> entries,
                                     typing::SharedPersonMatcher matcher) {
  // Must be read before the move below empties `matcher`.
  const bool changed = matcher != matcher_;
  // The cached JSON belongs to the id lists of the old matcher and would otherwise keep them
  // alive.
  if (changed) peopleJson_.clear();
  matcher_ = std::move(matcher);
  matcherEntries_ = std::move(entries);
  matcherContents_ = contents;
  matcherGraph_ = contents->graph;
  matcherPeopleFrom_ = contents;
  // Nothing is in work any more; stale() is true from here on for any callback still left.
  pending_ = nullptr;
  // Last, so that decorations asked for by the refresh already see the new state.
  if (changed) refreshEditor();
}

}  // namespace qavro::editor_integration
