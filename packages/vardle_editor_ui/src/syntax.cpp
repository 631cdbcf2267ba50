/*
 * Splits code into scoped tokens for colouring and guesses the language of unlabelled code. Both
 * jobs rest on one language table and on Scanner, whose run picks a scanning mode from the
 * language's definition. Detection runs that scanner for nearly every language, keeps only the
 * keyword hits, adds points for markers and line shapes, and takes the best score. A Budget can
 * end either job early; such a result is dropped and not remembered. Finished answers are kept per
 * thread, so the caches need no lock.
 */
#include "vardle_editor_ui/syntax.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace vardle::editor::syntax {

namespace {

enum class Mode { code, shell, css, diff, dockerfile, ini, json, makefile, markdown, session, xml, yaml };

struct Marker {
  const char* text;
  double weight;
};

struct Definition {
  const char* id;
  const char* name;
  Mode mode;
  std::vector<std::string> lineComments;
  std::vector<std::pair<std::string, std::string>> blockComments;
  const char* quotes;
  bool tripleQuotes;
  bool caseInsensitive;
  const char* keywords;
  const char* builtIns;
  const char* literals;
  const char* types;
  std::vector<Marker> markers;
};

using WordSet = std::unordered_set<std::string>;

// The word lists are split into sets once, in lower case when the language ignores case.
// Scanner::word folds its words by the same flag, and the two must agree or lookups miss.
struct Language {
  Definition def;
  WordSet keywords, builtIns, literals, types;
};

// Only spaces separate words, and repeated spaces add no empty word. The list must not be null,
// though it may be empty.
WordSet words(const char* list, bool lower) {
  WordSet set;
  std::string word;
  for (const char* p = list;; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) set.insert(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(*p))) : *p;
    }
  }
  return set;
}

// Built on first use and never changed, so pointers into it stay valid. The order of the table
// matters: languageOf returns the first match, and detection gives a tie to the earlier entry.
const std::vector<Language>& languages() {
  static const std::vector<Language> all = [] {
    const std::vector<Definition> definitions = {
#include "syntax_languages.inc"
    };
    std::vector<Language> result;
    for (const Definition& d : definitions) {
      const bool lower = d.caseInsensitive;
      result.push_back(Language{d, words(d.keywords, lower), words(d.builtIns, lower),
                                words(d.literals, lower), words(d.types, lower)});
    }
    return result;
  }();
  return all;
}

const Language* languageOf(std::string_view id) {
  for (const Language& language : languages())
    if (id == language.def.id) return &language;
  return nullptr;
}

// Words that count for no language when detecting.
const WordSet& commonWords() {
  static const WordSet set = words(
      "if else for in and or not is as with do then of to end case default return true false null on set new "
      "this from type select",
      false);
  return set;
}

// Identifiers are ASCII only, so a letter such as "é" ends a word.
bool isIdentStart(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentPart(char16_t c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool isSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool startsWith(std::u16string_view text, std::size_t at, std::string_view prefix) {
  // The min keeps the subtraction from wrapping when at lies beyond the text. With 5 units, at 4
  // and a prefix of 2, one unit is left and the answer is false.
  if (text.size() - std::min(text.size(), at) < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (text[at + i] != static_cast<char16_t>(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

// Callers pass only ASCII text already checked with isIdentPart, give or take a hyphen, so
// narrowing to char loses nothing.
std::string asciiWord(std::u16string_view text, bool lower) {
  std::string word;
  word.reserve(text.size());
  for (char16_t c : text)
    word += lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  return word;
}

// Walks one code text and collects tokens; every mode shares its pieces.
class Scanner {
 public:
  // The text is a view and the language a reference, so both must outlive the scanner. Scanning
  // moves the single cursor p_, and each loop relies on its steps to advance it.
  Scanner(std::u16string_view text, const Language& language, Budget* budget)
      : text_(text), lang_(language), budget_(budget) {}

  std::vector<Token> run();
  // Keyword hits (not counting common words) found by the last run.
  double keywordHits() const { return hits_; }
  bool stopped() const { return stopped_; }

 private:
  // Asks the budget only on every 256th call, since that may read a clock. Without a budget it
  // always lets the loop go on.
  bool tick() {
    if (budget_ == nullptr || (++ticks_ & 255) != 0) return true;
    if (budget_->spent()) stopped_ = true;
    return !stopped_;
  }
  // Empty ranges are dropped, so callers need not test first: a "<" without a name after it yields
  // no "name" token.
  void emit(std::size_t start, std::size_t end, const char* scope) {
    if (end <= start) return;
    tokens_.push_back(Token{static_cast<int>(start), static_cast<int>(end), scope});
  }
  std::size_t lineEnd(std::size_t at) const {
    const auto end = text_.find(u'\n', at);
    return end == std::u16string_view::npos ? text_.size() : end;
  }
  // Blanks before the position are allowed, so an indented "#" or "-" still counts as standing at
  // the start of its line.
  bool lineStart(std::size_t at) const {
    std::size_t i = at;
    while (i > 0 && (text_[i - 1] == ' ' || text_[i - 1] == '\t'))
      --i;
    return i == 0 || text_[i - 1] == '\n';
  }

  // Pieces: each consumes from p_ and returns true when it matched.
  bool comment();
  bool string();
  bool number();
  bool variable();
  bool word();
  void generic();

  void codeMode();
  void lineModes();
  void diffLine(std::size_t end);
  void iniLine(std::size_t end);
  void yamlLine(std::size_t end);
  void markdownLine(std::size_t end);
  void makefileLine(std::size_t end);
  void dockerfileLine(std::size_t end);
  void sessionLine(std::size_t end);
  void rest(std::size_t end);
  void xmlMode();
  void cssMode();
  void jsonMode();

  std::u16string_view text_;
  const Language& lang_;
  Budget* budget_;
  std::size_t p_ = 0;
  std::vector<Token> tokens_;
  // The keyword met last, kept so that the following word can be marked as the name it declares.
  // The next plain word clears it.
  std::string lastKeyword_;
  double hits_ = 0;
  unsigned ticks_ = 0;
  bool stopped_ = false;
};

// Block comments are tried first, because an opener can begin with the line prefix, as "--[[" does
// with "--". An unclosed block runs to the end of the text.
bool Scanner::comment() {
  for (const auto& [open, close] : lang_.def.blockComments) {
    if (!startsWith(text_, p_, open)) continue;
    const auto end = text_.find(std::u16string(close.begin(), close.end()), p_ + open.size());
    const std::size_t stop = end == std::u16string_view::npos ? text_.size() : end + close.size();
    emit(p_, stop, "comment");
    p_ = stop;
    return true;
  }
  for (const std::string& prefix : lang_.def.lineComments) {
    if (!startsWith(text_, p_, prefix)) continue;
    // "#" starts a comment in shells only at a word start ("a#b" is a word).
    if (prefix == "#" && p_ > 0 && !isSpace(text_[p_ - 1]) && lang_.def.mode == Mode::shell) continue;
    const std::size_t stop = lineEnd(p_);
    emit(p_, stop, "comment");
    p_ = stop;
    return true;
  }
  return false;
}

bool Scanner::string() {
  const char16_t quote = text_[p_];
  // Tested before narrowing to char, because a unit such as 0x0122 would otherwise shrink to 0x22,
  // the double quote.
  if (quote >= 128 ||
      std::string_view(lang_.def.quotes).find(static_cast<char>(quote)) == std::string_view::npos)
    return false;
  const std::size_t start = p_;
  const bool triple =
      lang_.def.tripleQuotes && p_ + 2 < text_.size() && text_[p_ + 1] == quote && text_[p_ + 2] == quote;
  std::size_t i = p_ + (triple ? 3 : 1);
  // Triple-quoted and backtick strings may cross lines. Others end before the line break when
  // unclosed, so one stray quote colours a single line at most.
  const bool multiline = triple || quote == u'`';
  while (i < text_.size()) {
    const char16_t c = text_[i];
    if (c == u'\\') {
      // Skips the escaped unit, so \" does not close the string. A backslash at the very end
      // pushes i past the text, which the min below corrects.
      i += 2;
      continue;
    }
    if (c == u'\n' && !multiline) break;
    if (c == quote) {
      if (!triple) {
        ++i;
        break;
      }
      // Inside a triple-quoted string, one or two quotes in a row are ordinary content.
      if (i + 2 < text_.size() && text_[i + 1] == quote && text_[i + 2] == quote) {
        i += 3;
        break;
      }
    }
    ++i;
  }
  p_ = std::min(i, text_.size());
  emit(start, p_, "string");
  return true;
}

bool Scanner::number() {
  if (!isDigit(text_[p_]) && !(text_[p_] == u'.' && p_ + 1 < text_.size() && isDigit(text_[p_ + 1])))
    return false;
  if (p_ > 0 && isIdentPart(text_[p_ - 1])) return false;
  const std::size_t start = p_;
  while (p_ < text_.size() && (isIdentPart(text_[p_]) || text_[p_] == u'.'))
    ++p_;
  emit(start, p_, "number");
  return true;
}

bool Scanner::variable() {
  const Mode mode = lang_.def.mode;
  const std::string_view id = lang_.def.id;
  const bool dollar = mode == Mode::shell || mode == Mode::makefile || id == "php" || id == "perl" ||
                      id == "powershell" || mode == Mode::dockerfile;
  if (!dollar || text_[p_] != u'$') return false;
  const std::size_t start = p_++;
  if (p_ < text_.size() && (text_[p_] == u'{' || text_[p_] == u'(')) {
    const char16_t close = text_[p_] == u'{' ? u'}' : u')';
    // Takes the first closing mark and does not count nesting: "$(a $(b))" ends at the first ")".
    // Without a closing mark the token stops at the line end.
    const auto end = text_.find(close, p_);
    p_ = end == std::u16string_view::npos ? lineEnd(p_) : end + 1;
  } else {
    while (p_ < text_.size() && (isIdentPart(text_[p_]) || text_[p_] == u'@' || text_[p_] == u'?'))
      ++p_;
  }
  emit(start, p_, "variable");
  return true;
}

// Returns true whenever a word was consumed, even if it gets no token, because p_ has moved and
// the caller must not try other pieces.
bool Scanner::word() {
  if (!isIdentStart(text_[p_])) return false;
  const std::size_t start = p_;
  while (p_ < text_.size() && isIdentPart(text_[p_]))
    ++p_;
  // PowerShell's Verb-Noun commands are one word.
  if (std::string_view(lang_.def.id) == "powershell") {
    while (p_ + 1 < text_.size() && text_[p_] == u'-' && isIdentStart(text_[p_ + 1])) {
      ++p_;
      while (p_ < text_.size() && isIdentPart(text_[p_]))
        ++p_;
    }
    // Any word joined by hyphens, such as Get-ChildItem, is coloured as a command without a look
    // at the word lists.
    if (text_.substr(start, p_ - start).find(u'-') != std::u16string_view::npos) {
      emit(start, p_, "built_in");
      return true;
    }
  }
  const std::string word = asciiWord(text_.substr(start, p_ - start), lang_.def.caseInsensitive);
  std::size_t next = p_;
  while (next < text_.size() && text_[next] == u' ')
    ++next;
  const bool call = next < text_.size() && text_[next] == u'(';
  // Keywords are checked before anything else. Common words are coloured too but add no hit, since
  // "if" or "for" says little about which language this is.
  if (lang_.keywords.count(word)) {
    emit(start, p_, "keyword");
    if (!commonWords().count(word)) hits_ += 1;
    lastKeyword_ = word;
    return true;
  }
  // Taking the value also clears it, so in "class Foo Bar" only Foo becomes a class title.
  // Literals and types are tested before titles and keep their own scope even after such a
  // keyword.
  const std::string previous = std::exchange(lastKeyword_, std::string());
  if (lang_.literals.count(word)) {
    emit(start, p_, "literal");
  } else if (lang_.types.count(word)) {
    emit(start, p_, "type");
  } else if (previous == "class" || previous == "struct" || previous == "interface" || previous == "trait" ||
             previous == "enum" || previous == "object" || previous == "protocol") {
    emit(start, p_, "title.class");
  } else if (previous == "def" || previous == "function" || previous == "fn" || previous == "func" ||
             previous == "fun" || previous == "sub") {
    emit(start, p_, "title.function");
  } else if (lang_.builtIns.count(word)) {
    emit(start, p_, "built_in");
  } else if (call) {
    emit(start, p_, "title.function.invoke");
  }
  return true;
}

// One step of the shared code scanner.
void Scanner::generic() {
  const char16_t c = text_[p_];
  if (isSpace(c)) {
    ++p_;
    return;
  }
  // The first piece that matches wins, and each match moves p_. Comments come first so that their
  // contents are not read as strings or words.
  if (comment() || string() || number() || variable() || word()) return;
  const std::string_view id = lang_.def.id;
  // Only a "#" that is first on its line opens a preprocessor line; elsewhere it is passed over as
  // punctuation.
  if (c == u'#' && (id == "c" || id == "cpp" || id == "objectivec") && lineStart(p_)) {
    const std::size_t stop = lineEnd(p_);
    emit(p_, stop, "meta");
    p_ = stop;
    return;
  }
  if (c == u'@' && p_ + 1 < text_.size() && isIdentStart(text_[p_ + 1])) {
    const std::size_t start = p_++;
    while (p_ < text_.size() && isIdentPart(text_[p_]))
      ++p_;
    emit(start, p_, "meta");
    return;
  }
  // Unknown units are stepped over without a token, which guarantees progress in the loops that
  // call this.
  ++p_;
}

void Scanner::codeMode() {
  while (p_ < text_.size() && tick())
    generic();
}

void Scanner::rest(std::size_t end) {
  while (p_ < end && tick())
    generic();
  p_ = std::max(p_, end);
}

// File headers are tested before the single signs, otherwise "+++" and "---" lines would be
// coloured as additions and deletions. Context lines get no token.
void Scanner::diffLine(std::size_t end) {
  const char16_t c = text_[p_];
  if (startsWith(text_, p_, "@@")) {
    emit(p_, end, "meta");
  } else if (startsWith(text_, p_, "+++") || startsWith(text_, p_, "---") || startsWith(text_, p_, "diff ") ||
             startsWith(text_, p_, "index ")) {
    emit(p_, end, "comment");
  } else if (c == u'+') {
    emit(p_, end, "addition");
  } else if (c == u'-') {
    emit(p_, end, "deletion");
  }
  p_ = end;
}

void Scanner::iniLine(std::size_t end) {
  while (p_ < end && isSpace(text_[p_]))
    ++p_;
  if (p_ >= end) return;
  if (text_[p_] == u'[') {
    emit(p_, end, "section");
    p_ = end;
    return;
  }
  if (comment()) return;
  // The first "=" or ":" ends the key. In "name = 5" it sits at 5, trailing blanks are trimmed so
  // "attr" covers [0,4), and scanning goes on at 6 with the value.
  const auto eq = text_.substr(p_, end - p_).find_first_of(u"=:");
  if (eq != std::u16string_view::npos) {
    std::size_t keyEnd = p_ + eq;
    while (keyEnd > p_ && isSpace(text_[keyEnd - 1]))
      --keyEnd;
    emit(p_, keyEnd, "attr");
    p_ += eq + 1;
  }
  rest(end);
}

void Scanner::yamlLine(std::size_t end) {
  while (p_ < end && isSpace(text_[p_]))
    ++p_;
  if (p_ >= end) return;
  if (comment()) return;
  // Must come before the single dash below, which would take the first "-" for a list item.
  if (startsWith(text_, p_, "---")) {
    emit(p_, p_ + 3, "meta");
    p_ = end;
    return;
  }
  if (text_[p_] == u'-') ++p_;
  while (p_ < end && isSpace(text_[p_]))
    ++p_;
  std::size_t i = p_;
  while (i < end && (isIdentPart(text_[i]) || text_[i] == u'-' || text_[i] == u'.'))
    ++i;
  // A key needs its colon directly behind it. In "- name: x" the dash and blank are skipped,
  // "name" becomes the key and "x" goes through the general scanner. A quoted key is left to that
  // scanner and becomes a string.
  if (i > p_ && i < end && text_[i] == u':') {
    emit(p_, i, "attr");
    p_ = i + 1;
  }
  rest(end);
}

void Scanner::markdownLine(std::size_t end) {
  if (text_[p_] == u'#') {
    emit(p_, end, "section");
  } else if (text_[p_] == u'>') {
    emit(p_, end, "quote");
  } else {
    std::size_t i = p_;
    while (i < end) {
      if (text_[i] == u'`') {
        const auto close = text_.find(u'`', i + 1);
        // A mark that is not closed on the same line ends the search, and the remainder of the
        // line stays without tokens.
        if (close == std::u16string_view::npos || close >= end) break;
        emit(i, close + 1, "code");
        i = close + 1;
      } else if (startsWith(text_, i, "**")) {
        const auto close = text_.find(u"**", i + 2);
        if (close == std::u16string_view::npos || close >= end) break;
        emit(i, close + 2, "strong");
        i = close + 2;
      } else if (text_[i] == u'-' || text_[i] == u'*') {
        if (lineStart(i) && i + 1 < end && text_[i + 1] == u' ') emit(i, i + 1, "bullet");
        ++i;
      } else {
        ++i;
      }
    }
  }
  p_ = end;
}

void Scanner::makefileLine(std::size_t end) {
  // Lines that begin with a tab are recipes and have no target. In "all: build" the target is
  // [0,3); in "X := 1" the colon is followed by "=", so it is an assignment and goes to the
  // general scanner whole.
  if (text_[p_] != u'\t' && text_[p_] != u'#') {
    const auto colon = text_.substr(p_, end - p_).find(u':');
    if (colon != std::u16string_view::npos && colon > 0 &&
        (p_ + colon + 1 >= end || text_[p_ + colon + 1] != u'=')) {
      emit(p_, p_ + colon, "title");
      p_ += colon + 1;
    }
  }
  rest(end);
}

void Scanner::dockerfileLine(std::size_t end) {
  while (p_ < end && isSpace(text_[p_]))
    ++p_;
  std::size_t i = p_;
  while (i < end && isIdentPart(text_[i]))
    ++i;
  // The word is always folded to lower case here, so the keyword list must hold lower-case words.
  // Hits skip the common-word test: FROM counts although "from" is among the common words.
  if (i > p_ && lang_.keywords.count(asciiWord(text_.substr(p_, i - p_), true))) {
    emit(p_, i, "keyword");
    hits_ += 1;
    p_ = i;
  }
  rest(end);
}

void Scanner::sessionLine(std::size_t end) {
  if (text_[p_] == u'$' || text_[p_] == u'#' || text_[p_] == u'>') {
    emit(p_, p_ + 1, "meta");
    ++p_;
    // The result is used without a null test, so the table must keep an entry with the id "bash".
    const Language* bash = languageOf("bash");
    // The text is cut only at its end and the inner cursor starts behind the prompt, so inner
    // tokens carry offsets of the whole text and cannot reach past this line.
    Scanner inner(text_.substr(0, end), *bash, budget_);
    inner.p_ = p_;
    inner.codeMode();
    tokens_.insert(tokens_.end(), inner.tokens_.begin(), inner.tokens_.end());
  }
  p_ = end;
}

void Scanner::lineModes() {
  while (p_ < text_.size() && tick()) {
    const std::size_t end = lineEnd(p_);
    // Empty lines are skipped, which lets the line functions read text_[p_] at once without a
    // bounds check.
    if (p_ < end) {
      switch (lang_.def.mode) {
        case Mode::diff:
          diffLine(end);
          break;
        case Mode::ini:
          iniLine(end);
          break;
        case Mode::yaml:
          yamlLine(end);
          break;
        case Mode::markdown:
          markdownLine(end);
          break;
        case Mode::makefile:
          makefileLine(end);
          break;
        case Mode::dockerfile:
          dockerfileLine(end);
          break;
        // Only session is left for this case, because run sends the other modes elsewhere.
        default:
          sessionLine(end);
          break;
      }
    }
    p_ = end + 1;
  }
}

void Scanner::xmlMode() {
  while (p_ < text_.size() && tick()) {
    if (startsWith(text_, p_, "<!--")) {
      // An unclosed comment covers everything up to the end of the text.
      const auto end = text_.find(u"-->", p_);
      const std::size_t stop = end == std::u16string_view::npos ? text_.size() : end + 3;
      emit(p_, stop, "comment");
      p_ = stop;
    } else if (text_[p_] == u'<') {
      const std::size_t start = p_++;
      if (p_ < text_.size() && (text_[p_] == u'/' || text_[p_] == u'?' || text_[p_] == u'!')) ++p_;
      emit(start, p_, "tag");
      const std::size_t nameStart = p_;
      while (p_ < text_.size() && (isIdentPart(text_[p_]) || text_[p_] == u'-' || text_[p_] == u':'))
        ++p_;
      emit(nameStart, p_, "name");
      while (p_ < text_.size() && text_[p_] != u'>' && tick()) {
        // string() moves p_ only for characters in the language's quotes, so a definition that
        // uses this mode must list both quote marks or the loop stands still. Consuming the value
        // whole also keeps a ">" inside it from ending the tag.
        if (text_[p_] == u'"' || text_[p_] == u'\'') {
          string();
        } else if (isIdentStart(text_[p_])) {
          const std::size_t attr = p_;
          while (p_ < text_.size() && (isIdentPart(text_[p_]) || text_[p_] == u'-' || text_[p_] == u':'))
            ++p_;
          emit(attr, p_, "attr");
        } else {
          ++p_;
        }
      }
      if (p_ < text_.size()) {
        emit(p_, p_ + 1, "tag");
        ++p_;
      }
    } else {
      ++p_;
    }
  }
}

void Scanner::cssMode() {
  int depth = 0;
  while (p_ < text_.size() && tick()) {
    const char16_t c = text_[p_];
    if (isSpace(c)) {
      ++p_;
    } else if (comment() || string()) {
    } else if (c == u'{') {
      ++depth;
      ++p_;
    } else if (c == u'}') {
      // Held at zero so that a stray "}" cannot push the depth negative, which would stop later
      // top-level names from being seen as selectors.
      depth = std::max(0, depth - 1);
      ++p_;
    } else if (c == u'@') {
      const std::size_t start = p_++;
      while (p_ < text_.size() && (isIdentPart(text_[p_]) || text_[p_] == u'-'))
        ++p_;
      emit(start, p_, "keyword");
    } else if (c == u'$') {
      const std::size_t start = p_++;
      while (p_ < text_.size() && (isIdentPart(text_[p_]) || text_[p_] == u'-'))
        ++p_;
      emit(start, p_, "variable");
    } else if (number()) {
    } else if (isIdentStart(c) || c == u'-' || c == u'.' || c == u'#' || c == u'&' || c == u':') {
      const std::size_t start = p_;
      // A colon belongs to the name only at depth 0. In "a:hover { color: red; }" the whole
      // "a:hover" is a selector, "color" stops before its colon and becomes an attribute, and
      // "red" gets no token.
      while (p_ < text_.size() &&
             (isIdentPart(text_[p_]) || text_[p_] == u'-' || text_[p_] == u'.' || text_[p_] == u'#' ||
              text_[p_] == u'&' || (text_[p_] == u':' && depth == 0)))
        ++p_;
      // Inside a rule a leading ":" is not accepted by the loop above, so it is stepped over here
      // to keep moving.
      if (p_ == start) ++p_;
      std::size_t next = p_;
      while (next < text_.size() && text_[next] == u' ')
        ++next;
      // Inside a rule "name:" is a property unless a block follows (nesting).
      const bool property = depth > 0 && next < text_.size() && text_[next] == u':';
      if (property) {
        emit(start, p_, "attribute");
      } else if (depth == 0 || (next < text_.size() && text_[next] == u'{')) {
        emit(start, p_, "selector");
      }
    } else {
      ++p_;
    }
  }
}

void Scanner::jsonMode() {
  while (p_ < text_.size() && tick()) {
    const char16_t c = text_[p_];
    if (c == u'"') {
      const std::size_t start = p_;
      string();
      std::size_t next = p_;
      while (next < text_.size() && isSpace(text_[next]))
        ++next;
      // The token changed here is the one string() has just added, which requires the double quote
      // among the definition's quotes. Line breaks between key and colon are allowed.
      if (next < text_.size() && text_[next] == u':') tokens_.back().scope = "attr";
      (void)start;
    } else if (!number() && !word()) {
      ++p_;
    }
  }
}

std::vector<Token> Scanner::run() {
  switch (lang_.def.mode) {
    case Mode::code:
    case Mode::shell:
      codeMode();
      break;
    case Mode::css:
      cssMode();
      break;
    case Mode::json:
      jsonMode();
      break;
    case Mode::xml:
      xmlMode();
      break;
    default:
      lineModes();
      break;
  }
  // A stopped scan yields nothing at all, so callers cannot mistake half a result for a whole one.
  // Otherwise the tokens are moved out, so a scanner is good for one run.
  if (stopped_) return {};
  return std::move(tokens_);
}

// The last 64 answers of this thread, oldest inserted dropped first.
template <typename Value>
class Remembered {
 public:
  // The pointer is valid only until the entry is dropped, so callers copy the value. A lookup does
  // not renew an entry's age.
  const Value* find(const std::u16string& key) const {
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  void remember(std::u16string key, Value value) {
    // A known key keeps its first value. Queueing it twice would let order_ and map_ drift apart,
    // and they must hold the same keys. The 65th distinct key pushes out the first.
    if (map_.count(key)) return;
    if (order_.size() >= 64) {
      map_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(key);
    map_.emplace(std::move(key), std::move(value));
  }

 private:
  std::deque<std::u16string> order_;
  std::unordered_map<std::u16string, Value> map_;
};

// Moves on by one unit after a hit, so overlapping matches count: "aa" occurs twice in "aaa".
// Counting ends at cap.
std::size_t countOf(std::u16string_view text, std::string_view needle, std::size_t cap) {
  std::size_t count = 0;
  for (std::size_t at = 0; count < cap; ++at) {
    bool found = false;
    for (; at + needle.size() <= text.size(); ++at) {
      if (startsWith(text, at, needle)) {
        found = true;
        break;
      }
    }
    if (!found) break;
    ++count;
  }
  return count;
}

// Line-shape relevance of the languages that have few words of their own.
double shapeRelevance(const Language& language, std::u16string_view text) {
  double score = 0;
  std::size_t start = 0;
  int lines = 0;
  int keyLines = 0;
  while (start < text.size()) {
    auto end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && isSpace(line.front()))
      line.remove_prefix(1);
    while (!line.empty() && isSpace(line.back()))
      line.remove_suffix(1);
    if (line.empty()) continue;
    ++lines;
    switch (language.def.mode) {
      case Mode::ini:
        // A bracketed section line is worth 3 points each time, while "key =" lines are counted
        // first and scored with a limit below.
        if (line.front() == u'[' && line.back() == u']') score += 3;
        if (std::size_t i = 0; isIdentStart(line[0])) {
          while (i < line.size() && (isIdentPart(line[i]) || line[i] == u'.' || line[i] == u'-'))
            ++i;
          while (i < line.size() && line[i] == u' ')
            ++i;
          if (i < line.size() && line[i] == u'=') ++keyLines;
        }
        break;
      case Mode::yaml: {
        std::u16string_view l = line;
        if (l.size() > 1 && l[0] == u'-' && l[1] == u' ') l.remove_prefix(2), score += 0.5;
        std::size_t i = 0;
        while (i < l.size() && (isIdentPart(l[i]) || l[i] == u'-'))
          ++i;
        if (i > 0 && i < l.size() && l[i] == u':' && (i + 1 == l.size() || l[i + 1] == u' ')) {
          const std::string key = asciiWord(l.substr(0, i), true);
          // Block headers and access labels such as "else:" or "public:" look like YAML keys but
          // come from other languages.
          static const WordSet blocks =
              words("else try finally except default public private protected", false);
          if (!blocks.count(key)) ++keyLines;
        }
        break;
      }
      case Mode::json: {
        if (line.front() == u'"' && line.find(u"\":") != std::u16string_view::npos) ++keyLines;
        if (line.back() == u';') score -= 2;
        break;
      }
      default:
        break;
    }
  }
  if (language.def.mode == Mode::json) {
    std::u16string_view t = text;
    while (!t.empty() && isSpace(t.front()))
      t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back()))
      t.remove_suffix(1);
    const bool braces =
        !t.empty() && ((t.front() == u'{' && t.back() == u'}') || (t.front() == u'[' && t.back() == u']'));
    // Without an enclosing pair of braces or brackets the shape score is 0, whatever the lines
    // added or took away.
    if (!braces) return 0;
    // Three lines that start with a quoted key give 2 + 3 = 5 before deductions. A one-line
    // {"a":1} starts with a brace, has no key line and gives 2.
    score += 2 + std::min(keyLines, 8);
  } else if (language.def.mode == Mode::ini) {
    score += 0.5 * std::min(keyLines, 10);
  } else if (language.def.mode == Mode::yaml) {
    // Mostly "key: value" lines.
    if (lines > 0 && keyLines * 2 >= lines) score += std::min(keyLines, 10);
  }
  return score;
}

double relevanceOf(const Language& language, std::u16string_view text, Budget* budget) {
  Scanner scanner(text, language, budget);
  (void)scanner.run();
  // The tokens are discarded, but the run is needed because it counts the hits. Each is worth half
  // a point and each marker counts at most three times: 4 hits plus a marker of weight 2 found
  // five times give 2 + 6 = 8.
  double score = 0.5 * scanner.keywordHits();
  // Markers are searched with a line break before the text so that line
  // starts match too.
  std::u16string lined;
  lined.reserve(text.size() + 1);
  lined += u'\n';
  lined += text;
  for (const Marker& marker : language.def.markers)
    score += marker.weight * static_cast<double>(countOf(lined, marker.text, 3));
  return score + shapeRelevance(language, text);
}

std::u16string_view detectionWindow(std::u16string_view code) { return code.substr(0, kDetectionWindow); }

std::vector<std::pair<std::string, double>> scoreAll(std::u16string_view text, Budget* budget) {
  std::vector<std::pair<std::string, double>> scores;
  for (const Language& language : languages()) {
    const std::string_view id = language.def.id;
    if (id == "markdown" || id == "shell") continue;
    scores.emplace_back(std::string(id), relevanceOf(language, text, budget));
    // Scores gathered up to an interruption would favour the languages scanned so far, so none are
    // returned.
    if (budget != nullptr && budget->spent()) return {};
  }
  return scores;
}

}  // namespace

// Once spent, a budget stays spent, and later calls answer without reading the flag or the clock.
// Relaxed loading is enough, as no other data is read on the strength of the flag.
bool Budget::spent() {
  if (exhausted) return true;
  if ((cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) ||
      (deadline && (clock != nullptr ? clock->now() : worker::systemClock()->now()) >= *deadline))
    exhausted = true;
  return exhausted;
}

const std::vector<std::pair<std::string, std::string>>& codeLanguageNames() {
  static const std::vector<std::pair<std::string, std::string>> names = [] {
    std::vector<std::pair<std::string, std::string>> result;
    for (const Language& language : languages())
      result.emplace_back(language.def.id, language.def.name);
    return result;
  }();
  return names;
}

std::optional<std::string> languageName(std::string_view id) {
  if (const Language* language = languageOf(id)) return std::string(language->def.name);
  return std::nullopt;
}

bool isKnownLanguage(std::string_view id) { return languageOf(id) != nullptr; }

// An unknown language, empty code or code over the length limit gives no tokens. A remembered
// answer is returned without consulting the budget.
std::vector<Token> syntaxTokens(std::u16string_view code, std::string_view language, Budget* budget) {
  const Language* lang = languageOf(language);
  if (lang == nullptr || code.empty() || code.size() > kMaxTokenizedLength) return {};
  thread_local Remembered<std::vector<Token>> cache;
  std::u16string key(language.begin(), language.end());
  // The zero unit separates the two parts, so "c" with "ppx" and "cpp" with "x" do not share a
  // key.
  key += u'\0';
  key += code;
  if (const auto* hit = cache.find(key)) return *hit;
  Scanner scanner(code, *lang, budget);
  std::vector<Token> tokens = scanner.run();
  if (scanner.stopped()) return {};  // an interrupted run is not remembered
  cache.remember(std::move(key), tokens);
  return tokens;
}

std::optional<std::string> detectCodeLanguage(std::u16string_view code, Budget* budget) {
  const std::u16string_view window = detectionWindow(code);
  // Trimming only drops white space at the ends; inner blanks count.
  std::size_t first = 0;
  while (first < window.size() && isSpace(window[first]))
    ++first;
  std::size_t last = window.size();
  while (last > first && isSpace(window[last - 1]))
    --last;
  // The trimmed bounds serve only this length test; the cache key and the scoring use the whole
  // window, blanks included.
  if (last - first < 12) return std::nullopt;
  thread_local Remembered<std::string> cache;
  const std::u16string key(window);
  // An empty string stands for "no language found", so failed detections are remembered too and
  // not repeated.
  if (const auto* hit = cache.find(key)) return hit->empty() ? std::nullopt : std::optional(*hit);
  const auto scores = scoreAll(window, budget);
  // Must come before the answer is stored, or an interrupted scan would be remembered as "no
  // language found".
  if (budget != nullptr && budget->exhausted) return std::nullopt;
  std::string best;
  double bestScore = 0;
  for (const auto& [id, score] : scores) {
    // Strictly greater, so a tie stays with the earlier table entry, and a score of zero or below
    // cannot win.
    if (score > bestScore) {
      best = id;
      bestScore = score;
    }
  }
  if (bestScore < kDetectionThreshold) best.clear();
  cache.remember(key, best);
  return best.empty() ? std::nullopt : std::optional(best);
}

// Unlike detectCodeLanguage it has no budget, minimum length, threshold or cache. The stable sort
// leaves equal scores in table order.
std::vector<std::pair<std::string, double>> relevances(std::u16string_view code) {
  auto scores = scoreAll(detectionWindow(code), nullptr);
  std::stable_sort(scores.begin(), scores.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return scores;
}

}  // namespace vardle::editor::syntax
