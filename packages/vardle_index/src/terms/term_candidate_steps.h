#pragma once

// The steps of finding term candidates, each on its own for the tests.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vardle_index/alias_mentions.h"

namespace vardle::term_candidates::steps {

using alias_mentions::WordSpan;

// The abbreviation a word stands for (its plural "s" dropped), if any; the
// stop list applies.
std::optional<std::u16string_view> _abbreviation(std::u16string_view text, std::size_t wordStart,
                                                 std::size_t wordEnd);

// The long form in the words before the "(" that opens right before word
// `wordIndex`.
std::optional<std::u16string_view> _longFormBefore(std::u16string_view text, std::span<const WordSpan> words,
                                                   std::size_t wordIndex, std::u16string_view abbreviation);

// The long form between the "(" after word `wordIndex` (ending at
// `wordEnd`) and the next ")".
std::optional<std::u16string_view> _longFormAfter(std::u16string_view text, std::span<const WordSpan> words,
                                                  std::size_t wordIndex, std::size_t wordEnd,
                                                  std::u16string_view abbreviation);

// Whether the words spell the abbreviation (first letters in order, fillers
// between).
bool _spells(std::u16string_view text, std::span<const WordSpan> words, std::u16string_view abbreviation);

// Whether the text between two words joins them into one long form.
bool _joins(std::u16string_view between);

}  // namespace vardle::term_candidates::steps
