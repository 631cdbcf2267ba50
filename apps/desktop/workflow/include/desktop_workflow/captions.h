#pragma once

// The small muted caption line of the document operations' screens (the
// header's "Herkunft", the dialogs' "Typ" and "Symbol"): plain text in the
// kit's font at 12 px in the muted colour of `parent`'s look.
//
// UI thread only.

#include <QString>

class QLabel;
class QWidget;

namespace qavro::workflow {

QLabel* mutedCaption(const QString& text, QWidget* parent);

}  // namespace qavro::workflow
