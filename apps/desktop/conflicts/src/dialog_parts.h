#pragma once

// The texts and plain-text lines the screens of this area are built from.
//
// Threads: user-interface thread only.

#include <QLabel>
#include <QString>
#include <initializer_list>

#include "desktop_i18n/l10n.h"

namespace qavro::conflicts {

// A German source text through the translation lookup.
QString conflictText(const char* text, std::initializer_list<l10n::TrArgument> arguments = {});

enum class LineLook { plain, muted, bold };

// A wrapping label that shows `text` as plain text.
QLabel* conflictLine(const QString& text, QWidget* parent, LineLook look = LineLook::plain);

}  // namespace qavro::conflicts
