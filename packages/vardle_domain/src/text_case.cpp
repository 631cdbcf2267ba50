/*
 * Changes the case of UTF-16 text, mostly through ICU, and serves UTF-8 callers by converting
 * there and back. Both lowerCase overloads end in appendLowerCase, which handles text wholly below
 * 0x100 unit by unit and hands other text to ICU; upperCase goes straight to ICU. An ICU failure
 * leaves as a FormatError.
 */
#include "vardle_domain/text_case.h"

#include <unicode/ustring.h>

#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

namespace vardle::text {

// The units must not view out's own buffer, because growing out may move it.
void appendLowerCase(std::u16string& out, std::u16string_view units) {
  if (units.empty()) return;
  const std::size_t base = out.size();
  bool latin1 = true;
  for (const char16_t unit : units)
    latin1 = latin1 && unit < 0x100;
  if (latin1) {
    out.resize(base + units.size());
    for (std::size_t i = 0; i < units.size(); ++i)
      out[base + i] = lowerCaseLatin1(units[i]);
    return;
  }
  // Lower-casing rarely grows text; the first call reports the size needed
  // when it does beyond this guess.
  out.resize(base + units.size() + 8);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToLower(out.data() + base, int32_t(out.size() - base), units.data(),
                                int32_t(units.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(base + std::size_t(length));
    // ICU functions return at once when the status passed in holds a failure, so it is cleared
    // before the second call.
    status = U_ZERO_ERROR;
    length = u_strToLower(out.data() + base, length, units.data(), int32_t(units.size()), "", &status);
  }
  if (U_FAILURE(status)) {
    // Removes the scratch space, so out holds its former text when the exception leaves.
    out.resize(base);
    throw FormatError("Text cannot be lower-cased");
  }
  out.resize(base + std::size_t(length));
}

// Upper-casing can grow text: nine ß become eighteen units, one more than the buffer of 9 + 8, and
// take the second call.
std::u16string upperCase(std::u16string_view units) {
  std::u16string upper(units.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      u_strToUpper(upper.data(), int32_t(upper.size()), units.data(), int32_t(units.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    upper.resize(std::size_t(length));
    status = U_ZERO_ERROR;
    length = u_strToUpper(upper.data(), length, units.data(), int32_t(units.size()), "", &status);
  }
  if (U_FAILURE(status)) throw FormatError("Text cannot be upper-cased");
  upper.resize(std::size_t(length));
  return upper;
}

std::u16string lowerCase(std::u16string_view units) {
  std::u16string lowered;
  appendLowerCase(lowered, units);
  return lowered;
}

std::string lowerCase(std::string_view utf8) {
  const std::u16string units = utf16::fromUtf8(utf8);
  return utf16::toUtf8(lowerCase(std::u16string_view(units)));
}

}  // namespace vardle::text
