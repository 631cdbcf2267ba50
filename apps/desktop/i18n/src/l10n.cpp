/*
 * Chooses the text the user sees: `tr` looks up the English row when the language is English, then
 * fills numbered placeholders from its arguments. The language is one atomic value that holds only
 * `de` or `en`. A stored preference of `system` therefore has to pass through resolveLanguage, fed
 * with the name from systemLocaleName, before it is set.
 */
#include "desktop_i18n/l10n.h"

#include <unicode/uloc.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>

namespace qavro::l10n {
namespace {

std::atomic<AppLanguage> gCurrentLanguage{AppLanguage::de};

// In the order of AppLanguage.
constexpr std::array<std::string_view, 3> kLanguageNames = {"system", "de", "en"};
// Indexed by enumerator value like the names above; a new language needs an entry in both arrays
// and in the list that appLanguageFromName walks.
constexpr std::array<std::string_view, 3> kLanguageTexts = {"AppLanguage.system", "AppLanguage.de",
                                                            "AppLanguage.en"};

// Compares plain characters because std::isdigit depends on the C locale and is undefined for
// negative char values, which UTF-8 bytes can be.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The placeholder "{digits}" starting at `at`, as its number and length;
// nullopt when there is none there. A number too large for size_t cannot name
// an argument, so it reads as out of range.
struct Placeholder {
  std::size_t index;
  // Counts both braces, so "{12}" has length 4 and the caller can step right past it.
  std::size_t length;
};
std::optional<Placeholder> placeholderAt(std::string_view text, std::size_t at) {
  // `at` must lie inside the text; fillPlaceholders passes only positions that `find` returned.
  if (text[at] != '{') return std::nullopt;
  std::size_t end = at + 1;
  while (end < text.size() && isDigit(text[end]))
    ++end;
  // Turns away "{}", "{1" and "{1x}", which then stay in the text as written.
  if (end == at + 1 || end >= text.size() || text[end] != '}') return std::nullopt;
  std::size_t index = 0;
  const auto [ptr, error] = std::from_chars(text.data() + at + 1, text.data() + end, index);
  // On overflow from_chars leaves `index` at 0, which would name the first argument; the largest
  // size_t is below no argument count.
  if (error != std::errc{}) index = static_cast<std::size_t>(-1);
  return Placeholder{index, end + 1 - at};
}

}  // namespace

std::string_view appLanguageName(AppLanguage language) {
  return kLanguageNames[static_cast<std::size_t>(language)];
}

std::string_view appLanguageText(AppLanguage language) {
  return kLanguageTexts[static_cast<std::size_t>(language)];
}

std::optional<AppLanguage> appLanguageFromName(std::string_view name) {
  for (AppLanguage language : {AppLanguage::system, AppLanguage::de, AppLanguage::en}) {
    if (appLanguageName(language) == name) return language;
  }
  return std::nullopt;
}

AppLanguage currentLanguage() { return gCurrentLanguage.load(std::memory_order_relaxed); }

void setCurrentLanguage(AppLanguage language) {
  gCurrentLanguage.store(language == AppLanguage::en ? AppLanguage::en : AppLanguage::de,
                         std::memory_order_relaxed);
}

AppLanguage resolveLanguage(AppLanguage language, std::string_view systemLocale) {
  if (language != AppLanguage::system) return language;
  // POSIX names carry a code set or modifier ("de_DE.UTF-8@euro") that the
  // canonicaliser does not need.
  const std::string name(systemLocale.substr(0, systemLocale.find_first_of(".@")));
  // The cut-down name is a std::string because ICU needs zero-terminated input, which a
  // string_view does not promise.
  std::array<char, ULOC_FULLNAME_CAPACITY> canonical{};
  UErrorCode status = U_ZERO_ERROR;
  uloc_canonicalize(name.c_str(), canonical.data(), static_cast<int32_t>(canonical.size()), &status);
  if (U_FAILURE(status)) return AppLanguage::en;
  std::array<char, ULOC_LANG_CAPACITY> code{};
  // ICU functions take the status as input too, so a warning left by the first call is cleared
  // here.
  status = U_ZERO_ERROR;
  uloc_getLanguage(canonical.data(), code.data(), static_cast<int32_t>(code.size()), &status);
  if (U_FAILURE(status)) return AppLanguage::en;
  // "de-AT" is canonicalised to "de_AT" and yields "de"; the "C" locale ends up as English.
  return std::string_view(code.data()) == "de" ? AppLanguage::de : AppLanguage::en;
}

std::string systemLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable set to nothing counts as unset, so an empty LC_ALL still lets LANG decide.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string joinParagraphs(std::initializer_list<std::string_view> paragraphs) {
  std::string joined;
  for (std::string_view paragraph : paragraphs) {
    // Tests the text so far, not the position: empty paragraphs at the front add no separator,
    // while one in the middle leaves two in a row. A key must match its table row exactly, so this
    // matters.
    if (!joined.empty()) joined += kParagraphSeparator;
    joined += paragraph;
  }
  return joined;
}

TrArgument::TrArgument(double value) {
  std::array<char, 32> buffer{};
  // Without a precision, to_chars writes the shortest digits that read back to the same value,
  // whatever the locale: 2.5 gives "2.5" and 3.0 gives "3".
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  text_.assign(buffer.data(), error == std::errc{} ? end : buffer.data());
}

std::string fillPlaceholders(std::string_view text, std::span<const TrArgument> arguments) {
  std::string filled;
  filled.reserve(text.size());
  std::size_t copiedUpTo = 0;
  // With "3" and "5", "{0} von {1}" is built from "3", then " von " and "5". The search runs over
  // `text`, not `filled`, so braces inside an argument stay untouched.
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at)) {
    const auto placeholder = placeholderAt(text, at);
    if (!placeholder || placeholder->index >= arguments.size()) {
      // Moves on by one character only, so in "{{0}" the second brace still starts a placeholder.
      // The skipped brace is copied with the next piece because `copiedUpTo` has not moved.
      ++at;
      continue;
    }
    filled.append(text.substr(copiedUpTo, at - copiedUpTo));
    filled.append(arguments[placeholder->index].text());
    at += placeholder->length;
    copiedUpTo = at;
  }
  filled.append(text.substr(copiedUpTo));
  return filled;
}

std::string tr(std::string_view text, std::span<const TrArgument> arguments) {
  std::string_view shown = text;
  if (currentLanguage() == AppLanguage::en) {
    // The lookup comes before filling because the table's keys contain the placeholders
    // themselves.
    if (const auto english = englishFor(text)) shown = *english;
  }
  if (arguments.empty()) return std::string(shown);
  return fillPlaceholders(shown, arguments);
}

std::string tr(std::string_view text, std::initializer_list<TrArgument> arguments) {
  // The span only borrows the list's array, which lives until the caller's full expression ends.
  return tr(text, std::span<const TrArgument>(arguments.begin(), arguments.size()));
}

}  // namespace qavro::l10n
