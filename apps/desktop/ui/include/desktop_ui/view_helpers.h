#pragma once

// Small helpers that many screens share.

#include <QString>

namespace qavro::ui {

// `text` with its first code point in upper case by the full case mapping
// (a leading "ß" gives "SS"); the rest unchanged. An empty text stays empty.
QString cap(const QString& text);

}  // namespace qavro::ui
