#pragma once

// The bodies of the term recognition fuzz targets, shared by the libFuzzer
// programs and the test that replays a seeded corpus through them. Each
// takes any bytes; failures the interface names are expected, anything else
// (a crash, a sanitizer report, a broken result invariant) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/alias_mentions.h"
#include "vardle_index/term_candidates.h"

namespace vardle::term_fuzz {

inline void requireFuzzInvariant(bool holds) {
  if (!holds) std::abort();
}

// The bytes as UTF-16 code units (pairs of bytes, lone surrogates included).
inline std::u16string fuzzUnits(const std::uint8_t* data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return units;
}

// Stored definitions: decoded, encoded again and decoded to the same list;
// a matcher built from them scans their own texts.
inline void fuzzAliasDefinitions(const std::uint8_t* data, std::size_t size) {
  std::vector<alias_mentions::AliasDefinition> definitions;
  try {
    definitions =
        alias_mentions::decodeAliasDefinitions(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const FormatError&) {
    return;
  }
  requireFuzzInvariant(alias_mentions::decodeAliasDefinitions(
                           alias_mentions::encodeAliasDefinitions(definitions)) == definitions);
  std::u16string text;
  for (const auto& definition : definitions)
    text += utf16::fromUtf8(definition.text()) + u" ";
  const alias_mentions::AliasMatcher matcher(definitions);
  for (const auto& mention : matcher.recognize(text, {}, {}))
    requireFuzzInvariant(mention.start >= 0 && mention.start < mention.end &&
                         mention.end <= static_cast<std::int64_t>(text.size()));
}

// A block: the bytes as JSON, else a paragraph of one text run holding the
// bytes as UTF-16. The eligible text keeps the visible text's length and
// feeds the matcher and the term candidates.
inline void fuzzEligibleText(const std::uint8_t* data, std::size_t size) {
  Json block;
  try {
    block = json_reader::parse(std::string_view(reinterpret_cast<const char*>(data), size),
                               {.requireObject = false});
  } catch (const FormatError&) {
    block = Json::object(
        {{"type", Json(size % 3 == 0 ? "code" : "paragraph")},
         {"runs", Json::array({Json::object({{"kind", Json("text")},
                                             {"text", Json(utf16::toUtf8(fuzzUnits(data, size)))},
                                             {"marks", Json::object()}})})}});
  }
  std::u16string eligible;
  try {
    eligible = alias_mentions::mentionEligibleText(block);
  } catch (const FormatError&) {
    return;
  }
  const alias_mentions::AliasMatcher matcher(
      {alias_mentions::AliasDefinition({.termId = "t", .id = "a", .text = "api"})});
  for (const auto& mention : matcher.recognize(eligible, {}, {}))
    requireFuzzInvariant(mention.end <= static_cast<std::int64_t>(eligible.size()));
  (void)term_candidates::findTermCandidates(eligible);
}

// Block text: every candidate lies inside the text and its word is at least
// as long as its abbreviation.
inline void fuzzTermCandidates(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = fuzzUnits(data, size);
  for (const auto& candidate : term_candidates::findTermCandidates(text)) {
    requireFuzzInvariant(candidate.start >= 0 && candidate.start < candidate.end &&
                         candidate.end <= static_cast<std::int64_t>(text.size()));
    requireFuzzInvariant(utf16::length(candidate.text) <=
                         static_cast<std::size_t>(candidate.end - candidate.start));
  }
}

}  // namespace vardle::term_fuzz
