#include "vardle_domain/text_case.h"

#include <unicode/ustring.h>

#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

namespace vardle::text {

std::string lowerCase(std::string_view utf8) {
  const std::u16string units = utf16::fromUtf8(utf8);
  if (units.empty()) return {};
  // Lower-casing grows text by at most three units per unit.
  std::u16string lowered(units.size() * 3, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      u_strToLower(lowered.data(), int32_t(lowered.size()), units.data(), int32_t(units.size()), "", &status);
  if (U_FAILURE(status)) throw FormatError("Text cannot be lower-cased");
  lowered.resize(std::size_t(length));
  return utf16::toUtf8(lowered);
}

}  // namespace vardle::text
