#pragma once

// Small widgets the area's panels share: translated texts, labels in the
// kit's fonts and colours, a filled surface and layout clearing.

#include <QBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QWidget>
#include <string>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::document_area::parts {

inline QString q(const std::string& text) { return QString::fromStdString(text); }
inline QString trq(const char* text) { return q(l10n::tr(text)); }

// Deletes every item of the layout and its widgets.
void clearLayout(QLayout* layout);

// A label in the kit's font; `muted` takes the muted text colour.
QLabel* textLabel(const QString& text, int pixelSize, int weight, bool muted, QWidget* parent);
inline QLabel* mutedLabel(const QString& text, int pixelSize, QWidget* parent) {
  return textLabel(text, pixelSize, 400, true, parent);
}
// An icon glyph of the kit in the muted colour.
QLabel* iconLabel(const char* name, int pixelSize, QWidget* parent, double opacity = 1.0);

// A frameless scroll area added to `into`, holding a column with the given
// margins and spacing; the caller adds the rows (and a final stretch).
QVBoxLayout* scrolledColumn(QLayout* into, QWidget* parent, int margin, int spacing);

// A surface in one of the kit's fills.
class Fill final : public QWidget {
 public:
  enum class Color { list, canvas, editorCanvas };
  Fill(Color color, QWidget* parent) : QWidget(parent), color_(color) {}
  QColor color() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Color color_;
};

}  // namespace qavro::document_area::parts
