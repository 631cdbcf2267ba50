#pragma once

// Texts of the kit. Every text a control shows is written in German at the
// place that builds it and passed through l10n::tr (desktop_i18n), which the
// kit's controls wrap with ui::text for Qt. Qt's own texts (a line edit's
// context menu, standard buttons) come from Qt's translation catalogues,
// which installQtTranslations loads from the system's Qt installation.
//
// UI thread only.

#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

#include "desktop_i18n/l10n.h"

namespace qavro::ui {

// The text of the translation lookup as a QString.
inline QString text(const std::string& translated) { return QString::fromStdString(translated); }

// The translation of the German source text `source` as a QString.
inline QString trq(std::string_view source, std::initializer_list<l10n::TrArgument> arguments = {}) {
  return text(l10n::tr(source, arguments));
}

// Installs Qt's catalogues ("qtbase") for `language` (`de` or `en`; English
// needs none and removes an installed one). Returns false when the catalogue
// could not be loaded (package missing); Qt then shows its English texts.
bool installQtTranslations(l10n::AppLanguage language);

}  // namespace qavro::ui
