/*
 * Makes the muted label used as a caption: plain text in the kit font at size 12, with only its
 * text colour replaced.
 */
#include "desktop_workflow/captions.h"

#include <QLabel>

#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::workflow {

QLabel* mutedCaption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::kitFont(parent, 12));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ui::MTokens::of(parent).muted());
  label->setPalette(palette);
  return label;
}

}  // namespace qavro::workflow
