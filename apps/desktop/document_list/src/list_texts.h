#pragma once

// The list's texts: German at the call site, through the translation lookup,
// as the kit's QString.

#include <QString>
#include <initializer_list>
#include <string_view>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/texts.h"

namespace qavro::document_list {

inline QString trq(std::string_view text, std::initializer_list<l10n::TrArgument> arguments = {}) {
  return ui::text(l10n::tr(text, arguments));
}

}  // namespace qavro::document_list
