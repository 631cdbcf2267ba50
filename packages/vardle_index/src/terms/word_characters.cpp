/*
 * Looks up the class of a code point through a two-level table that fills itself on demand from
 * ICU's general categories. The high bits choose a page and the low eight bits a slot; ICU is
 * asked only while the slot is zero.
 */
#include "terms/word_characters.h"

#include <unicode/uchar.h>

#include <array>
#include <memory>

namespace vardle::term_text::word_characters_detail {
namespace {

constexpr std::size_t kClassPageBits = 8;
constexpr std::size_t kClassPageSize = std::size_t(1) << kClassPageBits;
constexpr std::size_t kClassPageCount = (0x10FFFF >> kClassPageBits) + 1;

using ClassPage = std::array<std::uint8_t, kClassPageSize>;

// One thread's classes: a page of 256 code points is allocated when the
// thread first meets one of them.
struct ThreadClassTable {
  std::array<std::unique_ptr<ClassPage>, kClassPageCount> pages;
};

std::uint8_t classOfCodePoint(char32_t codePoint) {
  const auto mask = U_MASK(u_charType(static_cast<UChar32>(codePoint)));
  const bool starts = (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
  const bool continues = starts || (mask & U_GC_M_MASK) != 0 || codePoint == u'_';
  // Bit 0 is set in every result, so a classified code point that belongs to no word still differs
  // from an empty slot.
  return static_cast<std::uint8_t>(1u | (starts ? 2u : 0u) | (continues ? 4u : 0u));
}

}  // namespace

std::uint8_t classifyBeyondAscii(char32_t codePoint) {
  // Keeps the page index within the table.
  if (codePoint > 0x10FFFF) return 1;
  thread_local ThreadClassTable table;
  std::unique_ptr<ClassPage>& page = table.pages[codePoint >> kClassPageBits];
  // make_unique zeroes the page, which marks all its slots as unclassified.
  if (!page) page = std::make_unique<ClassPage>();
  std::uint8_t& known = (*page)[codePoint & (kClassPageSize - 1)];
  if (known == 0) known = classOfCodePoint(codePoint);
  return known;
}

}  // namespace vardle::term_text::word_characters_detail
