/*
 * Compares the project's case mappings over UTF-16 units with ICU called directly, with the UTF-8
 * overload and with fixed results. Lower-casing is tried on each Latin-1 unit and on texts that
 * grow, hold a lone surrogate or are empty; upper-casing is tried on a table of pairs.
 */
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <string>

#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"

namespace vardle::text {
namespace {

// ICU's mapping called directly, the oracle of the ASCII shortcut.
std::u16string icuLowerCase(std::u16string_view units) {
  // Three units per input unit leave room for growth, and the extra one keeps the buffer non-empty
  // for empty input; too small a buffer would fail the status check below.
  std::u16string out(units.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      u_strToLower(out.data(), int32_t(out.size()), units.data(), int32_t(units.size()), "", &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(std::size_t(length));
  return out;
}

TEST(TextCaseUnits, Latin1ShortcutMatchesTheUnicodeMapping) {
  std::u16string latin1;
  for (char16_t unit = 0; unit < 0x100; ++unit)
    latin1.push_back(unit);
  EXPECT_EQ(lowerCase(std::u16string_view(latin1)), icuLowerCase(latin1));
  for (char16_t unit = 0; unit < 0x100; ++unit) {
    // One unit at a time, so that a mismatch names the unit and no neighbour can influence it.
    const std::u16string one(1, unit);
    EXPECT_EQ(lowerCase(std::u16string_view(one)), icuLowerCase(one)) << int(unit);
  }
}

TEST(TextCaseUnits, SameAsTheUtf8MappingAndAppends) {
  std::string growing;
  for (int i = 0; i < 40; ++i)
    growing += "İ";
  for (const std::string& utf8 : {std::string("İSTANBUL"), std::string("ΟΔΟΣ"), std::string("Straße ÄÖÜ"),
                                  growing, std::string("\xed\xa0\x80X"), std::string()}) {
    const std::u16string units = utf16::fromUtf8(utf8);
    EXPECT_EQ(utf16::toUtf8(lowerCase(std::u16string_view(units))), lowerCase(utf8)) << utf8;
    // Existing content must survive the append.
    std::u16string buffer = u"Prefix ";
    appendLowerCase(buffer, units);
    EXPECT_EQ(buffer, u"Prefix " + icuLowerCase(units)) << utf8;
  }
}

TEST(TextCaseUnits, UpperCaseIsTheFullRootMapping) {
  // Each ß becomes two units, so 40 of them turn into 80.
  std::u16string manySharpS;
  for (int i = 0; i < 40; ++i)
    manySharpS += u"ß";
  const struct {
    std::u16string text;
    std::u16string upper;
  } cases[] = {
      {u"straße", u"STRASSE"},
      {manySharpS, std::u16string(80, u'S')},
      {u"istanbul", u"ISTANBUL"},  // no Turkish dotted capital: the root locale
      {u"\uFB00", u"FF"},
      {u"\xD800x", u"\xD800X"},
      {u"", u""},
  };
  for (const auto& each : cases)
    EXPECT_EQ(upperCase(each.text), each.upper) << utf16::toUtf8(each.text);
}

}  // namespace
}  // namespace vardle::text
