/*
 * Turns stored terms into the triggers that expand them, and finds those triggers in typed text.
 * termTriggerSourceOf cuts a term down to what matters here; activeTriggers works out from the
 * term's and aliases' settings which triggers are live, and a cache per thread keeps the answer
 * while the source lives. ExpansionTriggerIndex gathers the triggers of many sources by their
 * text, and lookup and endingAt filter the hits by scope. An index is filled with add, then
 * sealed, then queried; its entries point into sources and trigger lists that it keeps alive
 * itself.
 */
#include "desktop_typing/term_expansion.h"

#include <algorithm>
#include <set>
#include <utility>

#include "typing_text.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/white_space.h"

namespace qavro::typing {

namespace term_expansion {

namespace {

// Gives null for a value that is not an object, so calls can be nested through stored data of the
// wrong shape. The result refers into the value, which must outlive it.
const Json& memberOf(const Json& value, std::string_view key) {
  return value.isObject() ? value[key] : Json::null();
}

// The strings of a list, in order; anything else gives an empty list.
Json stringsOf(const Json& list) {
  if (!list.isArray()) return Json::array();
  bool allStrings = true;
  for (const Json& item : list.asArray())
    allStrings = allStrings && item.isString();
  // The list is rebuilt only when something has to be left out.
  if (allStrings) return list;
  vardle::JsonArray kept;
  for (const Json& item : list.asArray())
    if (item.isString()) kept.push_back(item);
  return Json(std::move(kept));
}

// The result has both lists whatever was stored. An empty list sets no limit in meets, so a
// missing scope means everywhere.
Json scopeCopyOf(const Json& scope) {
  return Json::object({{"projectIds", stringsOf(memberOf(scope, "projectIds"))},
                       {"topicIds", stringsOf(memberOf(scope, "topicIds"))}});
}

// Brings an alias to one fixed shape. A null expansion means that the alias follows its term, and
// a null scope that it adds no limit of its own; an alias that is not an object becomes one with
// empty text.
Json aliasSourceOf(const Json& alias) {
  const Json& text = memberOf(alias, "text");
  const Json& expansion = memberOf(alias, "expansion");
  const Json& scope = memberOf(alias, "scope");
  return Json::object({{"text", text.isString() ? text : Json("")},
                       {"expansion", expansion.isObject() ? expansion : Json()},
                       {"scope", scope.isObject() ? scopeCopyOf(scope) : Json()}});
}

// Keeps "not set" apart from false, so that callers can put their own default in its place.
std::optional<bool> boolOf(const Json& value) {
  if (value.isBool()) return value.asBool();
  return std::nullopt;
}

const std::string& textOf(const Json& value) {
  static const std::string empty;
  return value.isString() ? value.asString() : empty;
}

}  // namespace

// Null for anything but a term that is not deleted. The expansion settings are wrapped in
// "extensions" again, so that termExpansion reads this reduced state just as it reads a full term.
SharedTermTriggerSource termTriggerSourceOf(const Json& aggregate) {
  if (!aggregate.isObject() || aggregate["kind"] != Json("term") || !aggregate["deletedAt"].isNull())
    return nullptr;
  const Json& data = aggregate["data"];
  vardle::JsonArray aliases;
  if (const Json& stored = memberOf(data, "aliases"); stored.isArray()) {
    aliases.reserve(stored.size());
    for (const Json& alias : stored.asArray())
      aliases.push_back(aliasSourceOf(alias));
  }
  const Json& expansion = memberOf(aggregate["extensions"], kExpansionExtension);
  Json extensions = expansion.isObject() ? Json::object({{kExpansionExtension, expansion}}) : Json::object();
  return std::make_shared<const TermTriggerSource>(TermTriggerSource{
      Json(std::move(aliases)),
      textOf(memberOf(data, "name")),
      scopeCopyOf(memberOf(data, "scope")),
      Json::object({{"extensions", std::move(extensions)}}),
      textOf(aggregate["id"]),
  });
}

TermSettings termExpansion(const Json& term, bool defaultReference) {
  const Json& entry = memberOf(memberOf(term, "extensions"), kExpansionExtension);
  return TermSettings{boolOf(memberOf(entry, "enabled")).value_or(true),
                      boolOf(memberOf(entry, "insertAsReference")).value_or(defaultReference)};
}

// The alias text without white space, in lower case, after a semicolon: "New York" gives
// ";newyork". There is no default for a blank alias, which leaves the semicolon alone, or for a
// result that is too long.
std::optional<std::string> defaultTrigger(std::string_view aliasText) {
  const std::u16string units = vardle::utf16::fromUtf8(aliasText);
  std::u16string kept;
  kept.reserve(units.size());
  for (std::size_t at = 0; at < units.size();) {
    // Goes by code point, so that a surrogate pair is tested and copied as a whole.
    const typing_text::CodePoint point = typing_text::codePointAt(units, at);
    if (!vardle::text::isWhiteSpace(point.value)) kept.append(units, at, point.units);
    at += point.units;
  }
  std::u16string trigger = u";";
  vardle::text::appendLowerCase(trigger, kept);
  // Measured after lower-casing, which can change the length of a text.
  if (trigger.size() < 2 || trigger.size() > kMaxDefaultTriggerLength) return std::nullopt;
  return vardle::utf16::toUtf8(trigger);
}

// An alias with its own expansion object takes nothing from the term but its off switch. In that
// object a missing flag counts as false and a missing trigger as none, whereas an alias without
// one gets the term's settings and the default trigger.
AliasExpansion aliasExpansion(const Json& term, const Json& alias, bool defaultReference) {
  const TermSettings settings = termExpansion(term, defaultReference);
  const Json& own = memberOf(alias, "expansion");
  if (own.isObject()) {
    const Json& trigger = own["trigger"];
    return AliasExpansion{settings.enabled && own["enabled"] == Json(true), true,
                          own["insertAsReference"] == Json(true),
                          trigger.isString() ? std::optional<std::string>(trigger.asString()) : std::nullopt};
  }
  return AliasExpansion{settings.enabled, false, settings.insertAsReference,
                        defaultTrigger(textOf(memberOf(alias, "text")))};
}

Json aliasExpansionValue(const Json& term, const Json& alias, bool defaultReference, bool enabled,
                         bool reference, const std::optional<std::string>& trigger) {
  // The counterpart of aliasExpansion: null if the choices are what the alias would get by
  // following its term, so that later changes to the term still reach it. For "New York",
  // ";newyork" with the term's reference setting gives null when enabled, and an object when not.
  // No trigger equals no default trigger.
  const bool follows = trigger == defaultTrigger(textOf(memberOf(alias, "text"))) && enabled &&
                       reference == termExpansion(term, defaultReference).insertAsReference;
  if (follows) return Json();
  return Json::object({{"trigger", trigger ? Json(*trigger) : Json()},
                       {"enabled", enabled},
                       {"insertAsReference", reference}});
}

// Stores just what differs from the defaults that termExpansion fills in, and null if nothing
// does. With a default of true, enabled and false give {"insertAsReference": false}.
Json termExpansionOverride(bool defaultReference, bool enabled, bool insertAsReference) {
  Json value = Json::object();
  if (!enabled) value.mutableObject().set("enabled", false);
  if (insertAsReference != defaultReference)
    value.mutableObject().set("insertAsReference", insertAsReference);
  return value.size() == 0 ? Json() : value;
}

std::vector<ExpansionTrigger> activeTriggers(const TermTriggerSource& source, bool reference) {
  struct Claim {
    AliasExpansion expansion;
    // Points into source.aliases, so a claim must not outlive the source.
    const Json* alias;
  };
  std::vector<Claim> claims;
  if (source.aliases.isArray())
    for (const Json& alias : source.aliases.asArray())
      claims.push_back(Claim{aliasExpansion(source.state, alias, reference), &alias});
  // Triggers set by hand claim their text before derived ones do; within both groups the stored
  // order decides.
  std::stable_partition(claims.begin(), claims.end(), [](const Claim& claim) { return claim.expansion.own; });
  std::vector<ExpansionTrigger> triggers;
  std::set<std::u16string> seen;
  for (const Claim& claim : claims) {
    if (!claim.expansion.trigger) continue;
    std::u16string trigger = vardle::utf16::fromUtf8(*claim.expansion.trigger);
    // Claimed before the enabled test below, so a disabled alias still blocks its trigger. If one
    // alias has its own ";api" switched off and another would derive ";api", neither is active.
    // Case is ignored for the claim, but the trigger keeps its own.
    if (!seen.insert(vardle::text::lowerCase(std::u16string_view(trigger))).second) continue;
    if (!claim.expansion.enabled) continue;
    const Json& scope = memberOf(*claim.alias, "scope");
    triggers.push_back(
        ExpansionTrigger{claim.expansion.reference, scope.isObject() ? scope : Json(), std::move(trigger)});
  }
  return triggers;
}

namespace {

// One thread's active triggers for one reference flag, by source. The key
// is the source's address; the entry answers only while its source lives.
class ActiveTriggerCache {
 public:
  ActiveTriggers get(const SharedTermTriggerSource& source, bool reference) {
    auto found = entries_.find(source.get());
    // A new source may be given the address of a dead one. The weak pointer of the dead one locks
    // to null, so its entry does not answer and is replaced below.
    if (found != entries_.end() && found->second.source.lock() == source) return found->second.triggers;
    auto triggers = std::make_shared<const std::vector<ExpansionTrigger>>(activeTriggers(*source, reference));
    if (found != entries_.end()) {
      found->second = Entry{source, triggers};
    } else {
      entries_.emplace(source.get(), Entry{source, triggers});
      if (entries_.size() >= sweepAt_) sweep();
    }
    return triggers;
  }

 private:
  struct Entry {
    std::weak_ptr<const TermTriggerSource> source;
    ActiveTriggers triggers;
  };

  void sweep() {
    std::erase_if(entries_, [](const auto& entry) { return entry.second.source.expired(); });
    // The next sweep waits until the table has doubled, which keeps the cost per insertion low:
    // with 3000 live entries left it comes at 6000, with 100 left at 1024.
    sweepAt_ = std::max<std::size_t>(kFirstSweep, 2 * entries_.size());
  }

  static constexpr std::size_t kFirstSweep = 1024;
  std::unordered_map<const TermTriggerSource*, Entry> entries_;
  std::size_t sweepAt_ = kFirstSweep;
};

// The two flags have separate caches because the key holds the source alone. Being per thread,
// they need no lock.
ActiveTriggerCache& referenceTriggers() {
  thread_local ActiveTriggerCache cache;
  return cache;
}

ActiveTriggerCache& textTriggers() {
  thread_local ActiveTriggerCache cache;
  return cache;
}

// A list that is empty or not an array sets no limit; otherwise one common id is enough.
bool meets(const Json& scopeList, const IdSet& ids) {
  if (!scopeList.isArray() || scopeList.size() == 0) return true;
  for (const Json& id : scopeList.asArray())
    if (id.isString() && ids.contains(id.asString())) return true;
  return false;
}

}  // namespace

// The source must not be null, since a miss in the cache dereferences it.
ActiveTriggers cachedActiveTriggers(const SharedTermTriggerSource& source, bool reference) {
  return (reference ? referenceTriggers() : textTriggers()).get(source, reference);
}

// Both lists must be met: projects ["p1"] with no topics fits wherever p1 is among the project
// ids, whatever the topics.
bool inScope(const Json& scope, const IdSet& projectIds, const IdSet& topicIds) {
  return meets(memberOf(scope, "projectIds"), projectIds) && meets(memberOf(scope, "topicIds"), topicIds);
}

}  // namespace term_expansion

void ExpansionTriggerIndex::add(const SharedTermTriggerSource& source) {
  if (!source) return;
  ActiveTriggers triggers = term_expansion::cachedActiveTriggers(source, reference_);
  if (triggers->empty()) return;
  // The entries below hold plain pointers to the source and into the trigger list; sources_ and
  // kept_ own what they point to. Moving the list's shared pointer into kept_ leaves the triggers
  // where they are.
  sources_.push_back(source);
  for (const ExpansionTrigger& trigger : *triggers) {
    // An empty trigger would end at every offset: it claims, but never expands.
    if (trigger.trigger.empty()) continue;
    const auto [entries, added] = triggers_.try_emplace(trigger.trigger);
    // Several terms may have the same trigger; their entries stay side by side in the order they
    // were added.
    entries->second.push_back(Entry{source.get(), &trigger});
    if (added) seenLengths_.insert(trigger.trigger.size());
  }
  kept_.push_back(std::move(triggers));
}

void ExpansionTriggerIndex::reserve(std::size_t sources) {
  triggers_.reserve(sources);
  sources_.reserve(sources);
  kept_.reserve(sources);
}

// Call once, after the last add: endingAt goes by lengths_ alone and finds nothing before this.
// The reversed order puts the longest triggers first.
void ExpansionTriggerIndex::seal() {
  lengths_.assign(seenLengths_.rbegin(), seenLengths_.rend());
  seenLengths_.clear();
}

SharedTriggerIndex ExpansionTriggerIndex::of(const TermTriggerSources& sources, bool reference) {
  std::shared_ptr<ExpansionTriggerIndex> index(new ExpansionTriggerIndex(reference));
  index->reserve(sources.size());
  for (const SharedTermTriggerSource& source : sources)
    index->add(source);
  index->seal();
  return index;
}

class ExpansionTriggerIndex::Builder {
 public:
  static SlicedRun start(std::shared_ptr<const TermTriggerSources> sources, bool reference,
                         std::function<bool()> isCancelled, SliceTimers& timers,
                         std::function<void(SharedTriggerIndex)> done) {
    // Shared by the four callbacks, so it lives as long as the run holds them.
    struct Progress {
      std::shared_ptr<const TermTriggerSources> sources;
      std::shared_ptr<ExpansionTriggerIndex> index;
      std::size_t next = 0;
      std::function<void(SharedTriggerIndex)> done;
    };
    auto progress = std::make_shared<Progress>();
    // Null sources count as an empty list, and done then receives an empty index rather than null.
    progress->sources = sources ? std::move(sources) : std::make_shared<const TermTriggerSources>();
    progress->index.reset(new ExpansionTriggerIndex(reference));
    // Room for every source at once: no slice pays for regrowing the tables.
    progress->index->reserve(progress->sources->size());
    progress->done = std::move(done);
    return runInSlices(timers, kTriggerSourcesPerSlice, std::move(isCancelled),
                       SliceWork{
                           [progress] { return progress->next < progress->sources->size(); },
                           [progress] { progress->index->add((*progress->sources)[progress->next++]); },
                           [progress] {
                             // The index must be sealed before it is handed out, as it is shared
                             // from then on.
                             progress->index->seal();
                             progress->done(std::move(progress->index));
                           },
                           [progress] {
                             progress->index.reset();
                             progress->done(nullptr);
                           },
                       });
  }
};

SlicedRun ExpansionTriggerIndex::build(std::shared_ptr<const TermTriggerSources> sources, bool reference,
                                       std::function<bool()> isCancelled, SliceTimers& timers,
                                       std::function<void(SharedTriggerIndex)> done) {
  return Builder::start(std::move(sources), reference, std::move(isCancelled), timers, std::move(done));
}

// The text must equal the trigger exactly, case included. A match has to lie in the scope of its
// term and, if the alias has one, in that scope as well.
std::vector<TriggerMatch> ExpansionTriggerIndex::lookup(std::u16string_view text, const IdSet& projectIds,
                                                        const IdSet& topicIds) const {
  std::vector<TriggerMatch> matches;
  const auto found = triggers_.find(text);
  if (found == triggers_.end()) return matches;
  for (const Entry& entry : found->second) {
    if (!term_expansion::inScope(entry.source->scope, projectIds, topicIds)) continue;
    if (!entry.trigger->scope.isNull() &&
        !term_expansion::inScope(entry.trigger->scope, projectIds, topicIds))
      continue;
    matches.push_back(TriggerMatch{entry.source->label, entry.trigger->reference, entry.source->termId,
                                   entry.trigger->trigger});
  }
  return matches;
}

std::vector<TriggerMatch> ExpansionTriggerIndex::endingAt(std::u16string_view text, std::size_t offset,
                                                          const IdSet& projectIds,
                                                          const IdSet& topicIds) const {
  offset = std::min(offset, text.size());
  std::vector<TriggerMatch> matches;
  // One lookup per distinct trigger length, longest first. For "a ;ny" at offset 5 with lengths 8
  // and 3, 8 does not fit and 3 looks up ";ny". What stands before the trigger is not examined.
  for (const std::size_t length : lengths_) {
    if (length > offset) continue;
    for (TriggerMatch& match : lookup(text.substr(offset - length, length), projectIds, topicIds))
      matches.push_back(std::move(match));
  }
  return matches;
}

}  // namespace qavro::typing
