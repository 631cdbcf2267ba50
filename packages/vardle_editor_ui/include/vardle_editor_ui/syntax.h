#pragma once

// Syntax tokens and language detection for code blocks, over tokenizers of
// our own: one table-driven scanner (comments, strings, numbers, keywords,
// built-ins, literals, function and type names) configured per language, and
// line-based scanners for diff, INI/TOML, YAML, Markdown, Makefile,
// Dockerfile, HTML/XML and shell sessions.
//
// `syntaxTokens` gives tokens in UTF-16 offsets, ordered and never
// overlapping, each with a scope name ("keyword", "string", "comment",
// "number", "literal", "built_in", "type", "title.function", "title.class",
// "meta", "variable", "attr", "tag", "name", "selector", "addition",
// "deletion", "section", ...). Text outside every token has no scope. An id
// outside `codeLanguageNames`, an empty code or one of more than 20000 units
// gives no tokens.
//
// `detectCodeLanguage` reads the first 3000 units; fewer than 12 units
// after trimming give none. Every language but "markdown" and "shell" is
// scored (keyword and marker hits, each with a relevance weight); the best
// counts only with a relevance of at least 4.0.
//
// Both keep a cache of their last 64 answers per thread (oldest inserted
// dropped first). A run may be given a `Budget`: it stops, giving no tokens
// and no language, as soon as the cancel flag is set or its deadline passes
// on the steady time of the budget's clock (the system clock when none is
// given; a given clock must outlive the run).
// Any thread.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_worker/event_loop.h"

namespace vardle::editor::syntax {

struct Token {
  int start = 0;
  int end = 0;
  std::string scope;
  friend bool operator==(const Token&, const Token&) = default;
};

// The 34 languages, in order: id and display name.
const std::vector<std::pair<std::string, std::string>>& codeLanguageNames();
// The display name of an id; none for an id outside the table.
std::optional<std::string> languageName(std::string_view id);
bool isKnownLanguage(std::string_view id);

inline constexpr std::size_t kMaxTokenizedLength = 20000;
inline constexpr std::size_t kDetectionWindow = 3000;
inline constexpr double kDetectionThreshold = 4.0;

struct Budget {
  const std::atomic<bool>* cancelled = nullptr;
  std::optional<worker::TimePoint> deadline;
  const worker::Clock* clock = nullptr;  // the system clock when null
  // Set when the run stopped early.
  bool exhausted = false;
  bool spent();
};

std::vector<Token> syntaxTokens(std::u16string_view code, std::string_view language,
                                Budget* budget = nullptr);
std::optional<std::string> detectCodeLanguage(std::u16string_view code, Budget* budget = nullptr);

// Every language's relevance for the code (first 3000 units), best first;
// for diagnostics and tests.
std::vector<std::pair<std::string, double>> relevances(std::u16string_view code);

}  // namespace vardle::editor::syntax
