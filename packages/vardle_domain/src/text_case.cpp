#include "vardle_domain/text_case.h"

#include <unicode/ustring.h>

#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

namespace vardle::text {

std::string lowerCase(std::string_view utf8) {
  const std::u16string units = utf16::fromUtf8(utf8);
  if (units.empty()) return {};
  // Lower-casing rarely grows text; the first call reports the size needed
  // when it does beyond this guess.
  std::u16string lowered(units.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      u_strToLower(lowered.data(), int32_t(lowered.size()), units.data(), int32_t(units.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.assign(std::size_t(length), u'\0');
    status = U_ZERO_ERROR;
    length = u_strToLower(lowered.data(), length, units.data(), int32_t(units.size()), "", &status);
  }
  if (U_FAILURE(status)) throw FormatError("Text cannot be lower-cased");
  lowered.resize(std::size_t(length));
  return utf16::toUtf8(lowered);
}

}  // namespace vardle::text
