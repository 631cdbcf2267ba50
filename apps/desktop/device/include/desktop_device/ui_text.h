#pragma once

// The languages this area deals in. Interface texts are written in German at
// their call sites and pass through the translation lookup (`l10n::tr`).

#include "desktop_i18n/l10n.h"

namespace qavro::device {

// The interface language as stored in the preferences.
using AppLanguage = l10n::AppLanguage;

// The language the interface is actually shown in (the system language
// resolved).
enum class InterfaceLanguage { german, english };

}  // namespace qavro::device
