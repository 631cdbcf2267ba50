#pragma once

// Text helpers of the term recognition tests.

#include <string>
#include <string_view>

#include "vardle_domain/utf16.h"

namespace vardle::term_test {

inline std::u16string units(std::string_view utf8) { return utf16::fromUtf8(utf8); }

// A lone surrogate, which no literal can spell.
inline std::u16string loneUnit(char16_t surrogate) { return std::u16string(1, surrogate); }

}  // namespace vardle::term_test
