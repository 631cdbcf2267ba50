#include "desktop_typing/person_mentions.h"

#include <algorithm>
#include <utility>

#include "typing_text.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/white_space.h"

namespace qavro::typing {

namespace {

// Trimmed, every run of white space one plain space.
std::u16string normalisedPersonName(std::string_view stored) {
  const std::u16string units = vardle::utf16::fromUtf8(stored);
  std::u16string name;
  name.reserve(units.size());
  bool inSpace = false;
  for (std::size_t at = 0; at < units.size();) {
    const typing_text::CodePoint point = typing_text::codePointAt(units, at);
    if (vardle::text::isWhiteSpace(point.value)) {
      inSpace = true;
    } else {
      if (inSpace && !name.empty()) name.push_back(u' ');
      inSpace = false;
      name.append(units, at, point.units);
    }
    at += point.units;
  }
  return name;
}

// The first character is its own upper-case form and not its lower-case one.
bool beginsWithCapital(std::u16string_view name) {
  const typing_text::CodePoint first = typing_text::codePointAt(name, 0);
  if (first.units == 0) return false;
  if (first.value < 0x80) return first.value >= u'A' && first.value <= u'Z';
  const std::u16string_view units = name.substr(0, first.units);
  return vardle::text::upperCase(units) == units && vardle::text::lowerCase(units) != units;
}

// The end of the run of letters and numbers that begins at `at`.
std::size_t wordEndFrom(std::u16string_view text, std::size_t at) {
  while (at < text.size()) {
    const typing_text::CodePoint point = typing_text::codePointAt(text, at);
    if (!typing_text::isLetterOrNumber(point.value)) break;
    at += point.units;
  }
  return at;
}

bool overlapsClearRange(std::size_t start, std::size_t end, const std::vector<TextRange>& clear) {
  for (const TextRange& range : clear)
    if (start < range.end && range.start < end) return true;
  return false;
}

}  // namespace

// The four passes of a build, one unit at a time.
class PersonMatcher::Build {
 public:
  explicit Build(std::vector<PersonName> people)
      : people_(std::move(people)), matcher_(new PersonMatcher()) {}

  bool more() {
    while (true) {
      switch (pass_) {
        case Pass::pairs:
          if (next_ < people_.size()) return true;
          people_ = {};
          advance(Pass::firstNames);
          break;
        case Pass::firstNames:
          if (next_ < firstNames_.size()) return true;
          firstNames_ = {};
          firstNameAt_ = {};
          advance(Pass::index);
          break;
        case Pass::index:
          if (next_ < matcher_->names_.size()) return true;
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
        add(people_[next_++]);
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

  std::shared_ptr<PersonMatcher> take() { return std::move(matcher_); }

  void runAll() {
    while (more())
      next();
  }

 private:
  enum class Pass { pairs, firstNames, index, sort };

  struct FirstName {
    std::u16string name;
    std::string id;
    bool shared = false;  // a second id has it
  };

  void advance(Pass pass) {
    pass_ = pass;
    next_ = 0;
  }

  void add(const PersonName& person) {
    std::u16string name = normalisedPersonName(person.name);
    if (name.empty()) return;
    if (const std::size_t space = name.find(u' '); space != std::u16string::npos && space > 0) {
      std::u16string first = name.substr(0, space);
      const auto [known, added] = firstNameAt_.try_emplace(first, firstNames_.size());
      if (added)
        firstNames_.push_back(FirstName{std::move(first), person.id});
      else if (firstNames_[known->second].id != person.id)
        firstNames_[known->second].shared = true;
    }
    nameEntry(std::move(name)).push_back(person.id);
  }

  void addFirstName(const FirstName& first) {
    if (first.shared || matcher_->nameAt_.contains(first.name) || first.name.size() < 3 ||
        !beginsWithCapital(first.name))
      return;
    nameEntry(first.name).push_back(first.id);
  }

  void index(std::size_t position) {
    const std::u16string& name = matcher_->names_[position].name;
    const std::size_t end = wordEndFrom(name, 0);
    if (end == 0) return;
    const std::u16string_view word = std::u16string_view(name).substr(0, end);
    auto found = matcher_->firstWords_.find(word);
    if (found == matcher_->firstWords_.end())
      found = matcher_->firstWords_.emplace(std::u16string(word), std::vector<std::size_t>()).first;
    found->second.push_back(position);
  }

  void sortLongestFirst(std::vector<std::size_t>& list) const {
    const auto& names = matcher_->names_;
    std::stable_sort(list.begin(), list.end(), [&names](std::size_t a, std::size_t b) {
      return names[a].name.size() > names[b].name.size();
    });
  }

  std::vector<std::string>& nameEntry(std::u16string name) {
    auto& matcher = *matcher_;
    const auto [at, added] = matcher.nameAt_.try_emplace(name, matcher.names_.size());
    if (added)
      matcher.names_.push_back(NamedPeople{std::move(name), std::make_shared<std::vector<std::string>>()});
    return *matcher.names_[at->second].ids;
  }

  std::vector<PersonName> people_;
  std::shared_ptr<PersonMatcher> matcher_;
  Pass pass_ = Pass::pairs;
  std::size_t next_ = 0;
  std::vector<FirstName> firstNames_;
  UnitsMap<std::size_t> firstNameAt_;
  std::vector<std::vector<std::size_t>*> lists_;
};

PersonMatcher::PersonMatcher(const std::vector<PersonName>& people) {
  Build build(people);
  build.runAll();
  const std::shared_ptr<PersonMatcher> built = build.take();
  names_ = std::move(built->names_);
  nameAt_ = std::move(built->nameAt_);
  firstWords_ = std::move(built->firstWords_);
}

const SharedPersonMatcher& PersonMatcher::none() {
  static const SharedPersonMatcher empty = std::make_shared<const PersonMatcher>(std::vector<PersonName>());
  return empty;
}

SlicedRun PersonMatcher::inSlices(std::vector<PersonName> people, std::function<bool()> isCancelled,
                                  SliceTimers& timers, std::function<void(SharedPersonMatcher)> done) {
  auto build = std::make_shared<Build>(std::move(people));
  auto finished = std::make_shared<std::function<void(SharedPersonMatcher)>>(std::move(done));
  return runInSlices(timers, kPersonUnitsPerSlice, std::move(isCancelled),
                     SliceWork{
                         [build] { return build->more(); },
                         [build] { build->next(); },
                         [build, finished] { (*finished)(build->take()); },
                         [build, finished] {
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
    const typing_text::CodePoint point = typing_text::codePointAt(text, at);
    if (!typing_text::isLetterOrNumber(point.value)) {
      at += point.units;
      continue;
    }
    const std::size_t wordEnd = wordEndFrom(text, at);
    const std::size_t start = at;
    at = wordEnd;
    if (start < lastEnd) continue;
    const auto listed = firstWords_.find(text.substr(start, wordEnd - start));
    if (listed == firstWords_.end()) continue;
    for (const std::size_t position : listed->second) {
      const NamedPeople& named = names_[position];
      const std::size_t end = start + named.name.size();
      if (end > text.size() || text.compare(start, named.name.size(), named.name) != 0) continue;
      const typing_text::CodePoint after = typing_text::codePointAt(text, end);
      if (after.units != 0 && typing_text::isLetterOrNumber(after.value)) continue;
      if (overlapsClearRange(start, end, clear)) continue;
      mentions.push_back(PersonMention{start, end, named.ids});
      lastEnd = end;
      break;
    }
  }
  return mentions;
}

}  // namespace qavro::typing
