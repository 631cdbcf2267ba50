#pragma once

#include "desktop_i18n/l10n.h"

namespace qavro::l10n::testing {

// Sets the interface language for one test and restores German afterwards.
class LanguageGuard {
 public:
  explicit LanguageGuard(AppLanguage language) { setCurrentLanguage(language); }
  ~LanguageGuard() { setCurrentLanguage(AppLanguage::de); }
  LanguageGuard(const LanguageGuard&) = delete;
  LanguageGuard& operator=(const LanguageGuard&) = delete;
};

}  // namespace qavro::l10n::testing
