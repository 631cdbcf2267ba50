#pragma once

// The translation lookup. Every text the user sees is written in German at
// the place that builds it and passed through `tr` at that moment; in the
// English interface `tr` swaps it for the English text of the constant
// translation table, in German it keeps it. Both may hold numbered
// placeholders "{0}", "{1}", ... that `tr` fills from its arguments.
//
// The table is compiled into the program (no file is read, nothing is parsed
// at start-up). A German text without a row stays German in the English
// interface.
//
// Threads: `tr` and `lookup` only read constant data and `currentLanguage`,
// which is an atomic value; any thread may call them. Only the application
// root writes the language.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace qavro::l10n {

// The interface language as the preferences store it; `system` follows the
// machine's locale (see resolveLanguage).
enum class AppLanguage { system, de, en };

// "AppLanguage.system", "AppLanguage.de", "AppLanguage.en".
std::string_view appLanguageText(AppLanguage language);

// The stored name ("system", "de", "en") and its reverse; an unknown name
// gives nullopt.
std::string_view appLanguageName(AppLanguage language);
std::optional<AppLanguage> appLanguageFromName(std::string_view name);

// The process-wide language of `tr`: `de` at start, afterwards `de` or `en`.
AppLanguage currentLanguage();
// Sets the language of `tr`. `system` is not a language of its own: the
// caller resolves it first, and passing it keeps German.
void setCurrentLanguage(AppLanguage language);

// `language` itself unless it is `system`; otherwise `de` when the language
// code of `systemLocale` (a POSIX or BCP 47 name such as "de_CH.UTF-8",
// "de-AT", "fr_FR"; deprecated codes are canonicalised first) is German, and
// `en` for every other or unreadable locale. Region and script are ignored.
AppLanguage resolveLanguage(AppLanguage language, std::string_view systemLocale);

// The locale name the machine asks for: LC_ALL, else LC_MESSAGES, else LANG
// (empty when none is set). Read from the environment on each call.
std::string systemLocaleName();

// The separator between the lines of a text of several paragraphs. Call sites
// that build such a key join its paragraphs with it (see joinParagraphs).
inline constexpr std::string_view kParagraphSeparator = "\n\n";

// The paragraphs joined with kParagraphSeparator.
std::string joinParagraphs(std::initializer_list<std::string_view> paragraphs);

// One argument of `tr` in its text form: texts as they are, integers in
// decimal, floating-point numbers in their shortest exact form, booleans as
// "true"/"false", and an absent value (std::nullopt, nullptr or an empty
// optional) as "null".
class TrArgument {
 public:
  TrArgument(std::string_view text) : text_(text) {}
  TrArgument(const char* text) : text_(text == nullptr ? "null" : text) {}
  TrArgument(const std::string& text) : text_(text) {}
  TrArgument(std::nullopt_t) : text_("null") {}
  TrArgument(std::nullptr_t) : text_("null") {}
  TrArgument(bool value) : text_(value ? "true" : "false") {}
  TrArgument(double value);
  template <typename Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool> && !std::is_same_v<Integer, char>)
      TrArgument(Integer value)
      : text_(std::to_string(value)) {}
  template <typename T>
  TrArgument(const std::optional<T>& value)
      : TrArgument(value ? TrArgument(*value) : TrArgument(std::nullopt)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The text as the current language shows it (see the header comment), with
// every placeholder "{n}" whose n is below the number of arguments replaced by
// argument n, left to right and without looking again into replaced text.
// Placeholders out of range stay as written; with no arguments at all the
// text keeps every placeholder.
std::string tr(std::string_view text, std::initializer_list<TrArgument> arguments = {});
std::string tr(std::string_view text, std::span<const TrArgument> arguments);

// The English text of the row whose German text is `german`, or nullopt.
// Does not look at the current language and fills no placeholders.
std::optional<std::string_view> englishFor(std::string_view german);

// One row of the translation table.
struct TranslationRow {
  std::string_view german;
  std::string_view english;
};

// Every row, in table order.
std::span<const TranslationRow> translationRows();

// Replaces the placeholders of `text` from `arguments` as `tr` does.
std::string fillPlaceholders(std::string_view text, std::span<const TrArgument> arguments);

}  // namespace qavro::l10n
