/*
 * Finds people's names in a text by way of tables built beforehand from the list of people. Build
 * collects full names and candidate first names, turns the unambiguous first names into names too,
 * lists the names by first word and length, and sorts those lists longest first; each pass needs
 * the finished result of the one before. find then walks the text word by word, screens each word
 * with a small bit table, looks it up, and tries its names from the longest down. names_ and
 * nameAt_ belong together, since names_ points at the keys in nameAt_.
 */
#include "desktop_typing/person_mentions.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "typing_text.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/white_space.h"

namespace qavro::typing {

namespace {

// Trimmed, every run of white space one plain space (compacted in place:
// white space is never a surrogate).
std::u16string normalisedPersonName(std::string_view stored) {
  std::u16string name = vardle::utf16::fromUtf8(stored);
  std::size_t kept = 0;
  bool inSpace = false;
  for (const char16_t unit : name) {
    if (vardle::text::isWhiteSpace(unit)) {
      inSpace = true;
      continue;
    }
    // The space is written when the next visible unit arrives, so white space at either end leaves
    // nothing: "  Ada \t Lee " becomes "Ada Lee". At least one unit was skipped by then, so
    // writing cannot overtake reading.
    if (inSpace && kept > 0) name[kept++] = u' ';
    inSpace = false;
    name[kept++] = unit;
  }
  name.resize(kept);
  return name;
}

// The first character is its own upper-case form and not its lower-case one.
bool beginsWithCapital(std::u16string_view name) {
  const typing_text::CodePoint first = typing_text::codePointAt(name, 0);
  if (first.units == 0) return false;
  if (first.value < 0x80) return first.value >= u'A' && first.value <= u'Z';
  const std::u16string_view units = name.substr(0, first.units);
  // Both tests are needed: a character without case equals its upper-case form but also its
  // lower-case one, and so does not count as a capital.
  return vardle::text::upperCase(units) == units && vardle::text::lowerCase(units) != units;
}

// Ends are exclusive, so spans that merely touch do not overlap: [5, 8) is free of [8, 10) but not
// of [7, 10).
bool overlapsClearRange(std::size_t start, std::size_t end, const std::vector<TextRange>& clear) {
  for (const TextRange& range : clear)
    if (start < range.end && range.start < end) return true;
  return false;
}

}  // namespace

// The four passes of a build, one unit at a time.
class PersonMatcher::Build {
 public:
  // Over `people`, which outlive the build.
  explicit Build(const std::vector<PersonName>& people) : people_(&people), matcher_(new PersonMatcher()) {
    matcher_->nameAt_.reserve(people.size() + people.size() / 2);
    matcher_->names_->reserve(people.size() + people.size() / 2);
    firstNameAt_.reserve(people.size());
  }
  // Over its own copy of `people`.
  explicit Build(std::vector<PersonName>&& people) : Build(people) {
    owned_ = std::move(people);
    // The delegated constructor left people_ on the argument, which has just been moved from; the
    // passes must read owned_ instead.
    people_ = &owned_;
  }

  // Also moves the build on to its next pass, so it has to be called before each next(). It loops
  // because a pass may have nothing to do: with no people, one call runs through to the sort pass
  // and returns false.
  bool more() {
    while (true) {
      switch (pass_) {
        case Pass::pairs:
          if (next_ < people_->size()) return true;
          owned_ = {};
          advance(Pass::firstNames);
          break;
        case Pass::firstNames:
          if (next_ < firstNames_.size()) return true;
          // The entries point at keys of firstNameAt_, so the two go together, once the last first
          // name has been handled.
          firstNames_ = {};
          firstNameAt_ = {};
          advance(Pass::index);
          break;
        case Pass::index:
          if (next_ < matcher_->names_->size()) return true;
          for (auto& [word, list] : matcher_->firstWords_)
            lists_.push_back(&list);
          advance(Pass::sort);
          break;
        case Pass::sort:
          return next_ < lists_.size();
      }
    }
  }

  void next() {
    switch (pass_) {
      case Pass::pairs:
        add((*people_)[next_++]);
        break;
      case Pass::firstNames:
        addFirstName(firstNames_[next_++]);
        break;
      case Pass::index:
        index(next_++);
        break;
      case Pass::sort:
        sortLongestFirst(*lists_[next_++]);
        break;
    }
  }

  // Leaves matcher_ null, so neither more() nor next() may be called afterwards.
  std::shared_ptr<PersonMatcher> take() { return std::move(matcher_); }

  void runAll() {
    while (more())
      next();
  }

 private:
  enum class Pass { pairs, firstNames, index, sort };

  struct FirstName {
    const std::u16string* name;  // the key in firstNameAt_
    std::string id;
    bool shared = false;  // a second id has it
  };

  void advance(Pass pass) {
    pass_ = pass;
    next_ = 0;
  }

  // People with the same normalised name share one entry that lists their ids. The part before the
  // first space is noted as a first name: "Ada Lee" and "Ada Moss" with different ids mark "Ada"
  // as shared, while two names of one id do not.
  void add(const PersonName& person) {
    std::u16string name = normalisedPersonName(person.name);
    if (name.empty()) return;
    if (const std::size_t space = name.find(u' '); space != std::u16string::npos && space > 0) {
      const std::u16string_view first = std::u16string_view(name).substr(0, space);
      auto known = firstNameAt_.find(first);
      if (known == firstNameAt_.end()) {
        known = firstNameAt_.emplace(std::u16string(first), firstNames_.size()).first;
        // The address of a key in an unordered_map survives rehashing, so it can be kept while
        // more first names are added.
        firstNames_.push_back(FirstName{&known->first, person.id});
      } else if (firstNames_[known->second].id != person.id) {
        firstNames_[known->second].shared = true;
      }
    }
    nameEntry(std::move(name)).push_back(person.id);
  }

  // Needs the full names complete, because a person stored simply as "Ada" takes precedence over
  // the first name of "Ada Lee". Names under three UTF-16 units, such as "Jo", are left out here,
  // though a full name that short is still kept.
  void addFirstName(const FirstName& first) {
    const std::u16string& name = *first.name;
    if (first.shared || matcher_->nameAt_.contains(name) || name.size() < 3 || !beginsWithCapital(name))
      return;
    nameEntry(std::u16string(name)).push_back(first.id);
  }

  void index(std::size_t position) {
    const std::u16string& name = *(*matcher_->names_)[position].name;
    // The same function cuts the words in find, so key and looked-up word have the same extent. A
    // name that gives no word here is not listed, as find has no word to reach it by.
    const std::size_t end = typing_text::wordEndFrom(name, 0);
    if (end == 0) return;
    const std::u16string_view word = std::u16string_view(name).substr(0, end);
    auto found = matcher_->firstWords_.find(word);
    if (found == matcher_->firstWords_.end()) {
      found = matcher_->firstWords_.emplace(std::u16string(word), std::vector<LengthGroup>()).first;
      // One bit per word length, in a row chosen by the low byte of the first unit; lengths from
      // 63 up share the last bit. "Ada" sets bit 3 of row 0x41.
      matcher_->firstWordShapes_[word.front() & 0xFF] |= std::uint64_t(1)
                                                         << std::min<std::size_t>(word.size(), 63);
    }
    std::vector<LengthGroup>& groups = found->second;
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const LengthGroup& each) { return each.length == name.size(); });
    if (group == groups.end()) {
      groups.push_back(LengthGroup{name.size(), position, name.size()});
      return;
    }
    // Shrinks the prefix that the whole group has in common with its sample. "Ada Lee" alone has 7
    // shared units; adding "Ada Moe" cuts that to 4, the length of "Ada ". Names are unique, so a
    // group of two or more has fewer shared units than its length, which find relies on.
    const std::u16string& sample = *(*matcher_->names_)[group->sample].name;
    std::size_t shared = 0;
    while (shared < group->shared && sample[shared] == name[shared])
      ++shared;
    group->shared = shared;
  }

  // find takes the first name that fits, so "Ada Lee" has to come before "Ada".
  static void sortLongestFirst(std::vector<LengthGroup>& groups) {
    std::sort(groups.begin(), groups.end(),
              [](const LengthGroup& a, const LengthGroup& b) { return a.length > b.length; });
  }

  // Returns the id list for a name, adding an empty one if the name is new. Use the reference at
  // once: the next new name may make names_ move its elements.
  std::vector<std::string>& nameEntry(std::u16string name) {
    auto& matcher = *matcher_;
    auto& names = *matcher.names_;
    const auto [at, added] = matcher.nameAt_.try_emplace(std::move(name), names.size());
    if (added) names.push_back(NamedPeople{&at->first, {}});
    return names[at->second].ids;
  }

  const std::vector<PersonName>* people_;
  std::vector<PersonName> owned_;
  std::shared_ptr<PersonMatcher> matcher_;
  Pass pass_ = Pass::pairs;
  std::size_t next_ = 0;
  std::vector<FirstName> firstNames_;
  UnitsMap<std::size_t> firstNameAt_;
  std::vector<std::vector<LengthGroup>*> lists_;
};

PersonMatcher::PersonMatcher(const std::vector<PersonName>& people) {
  Build build(people);
  build.runAll();
  // Build fills a matcher of its own, whose tables are then moved over. Moving a map keeps its
  // nodes in place, so the key pointers in names_ stay valid.
  const std::shared_ptr<PersonMatcher> built = build.take();
  names_ = std::move(built->names_);
  nameAt_ = std::move(built->nameAt_);
  firstWords_ = std::move(built->firstWords_);
  firstWordShapes_ = built->firstWordShapes_;
}

const SharedPersonMatcher& PersonMatcher::none() {
  static const SharedPersonMatcher empty = std::make_shared<const PersonMatcher>(std::vector<PersonName>());
  return empty;
}

SlicedRun PersonMatcher::inSlices(std::vector<PersonName> people, std::function<bool()> isCancelled,
                                  SliceTimers& timers, std::function<void(SharedPersonMatcher)> done) {
  auto build = std::make_shared<Build>(std::move(people));
  // Shared because both the finishing and the cancelling callback hold it; one run calls at most
  // one of them. A short build may call it before inSlices returns.
  auto finished = std::make_shared<std::function<void(SharedPersonMatcher)>>(std::move(done));
  return runInSlices(timers, kPersonUnitsPerSlice, std::move(isCancelled),
                     SliceWork{
                         [build] { return build->more(); },
                         [build] { build->next(); },
                         [build, finished] { (*finished)(build->take()); },
                         [build, finished] {
                           // Drops the half-built matcher before the caller is told, as the
                           // callbacks may keep the build itself alive for longer.
                           build->take();
                           (*finished)(nullptr);
                         },
                     });
}

std::vector<PersonMention> PersonMatcher::find(std::u16string_view text,
                                               const std::vector<TextRange>& clear) const {
  std::vector<PersonMention> mentions;
  if (firstWords_.empty() || text.empty()) return mentions;
  std::size_t lastEnd = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (const char16_t unit = text[at]; unit < 0x80) {
      if (!typing_text::kAsciiLetterOrNumber[unit]) {
        ++at;
        continue;
      }
    } else if (const typing_text::CodePoint point = typing_text::codePointAt(text, at);
               !typing_text::isLetterOrNumberBeyondAscii(point.value)) {
      at += point.units;
      continue;
    }
    const std::size_t wordEnd = typing_text::wordEndFrom(text, at);
    const std::size_t start = at;
    // Moves on before the tests below, so that each continue goes to the next word and a name can
    // start only where a word does.
    at = wordEnd;
    // The word lies inside the mention just found: after "Ada Lee" at 0 to 7, "Lee" at 4 is passed
    // over.
    if (start < lastEnd) continue;
    const std::size_t wordLength = wordEnd - start;
    // A clear bit proves that no name starts with such a word and saves the hash lookup. A set bit
    // proves nothing: "Amy" passes on the bit of "Ada".
    if ((firstWordShapes_[text[start] & 0xFF] &
         (std::uint64_t(1) << std::min<std::size_t>(wordLength, 63))) == 0)
      continue;
    const auto listed = firstWords_.find(text.substr(start, wordLength));
    if (listed == firstWords_.end()) continue;
    // Names are unique: of one length, at most one equals the text here.
    for (const LengthGroup& group : listed->second) {
      const std::size_t end = start + group.length;
      if (end > text.size()) continue;
      const std::u16string& sample = *(*names_)[group.sample].name;
      if (text.compare(start, group.shared, sample, 0, group.shared) != 0) continue;
      std::size_t which = group.sample;
      // If the shared prefix is the full length, the group has one name and the comparison above
      // has settled it. Otherwise the span must equal one of several names, and the lookup tells
      // which.
      if (group.shared < group.length) {
        const auto named = nameAt_.find(text.substr(start, group.length));
        if (named == nameAt_.end()) continue;
        which = named->second;
      }
      const typing_text::CodePoint after = typing_text::codePointAt(text, end);
      // The name must not run on into a longer word. In "Ada Leeds" the name "Ada Lee" fails at
      // the "d", and the loop goes on to the shorter "Ada", which fits.
      if (after.units != 0 && typing_text::isLetterOrNumber(after.value)) continue;
      if (overlapsClearRange(start, end, clear)) continue;
      mentions.push_back(PersonMention{start, end, PersonIds(names_, &(*names_)[which].ids)});
      lastEnd = end;
      break;
    }
  }
  return mentions;
}

}  // namespace qavro::typing
