#pragma once

#include <QWidget>

namespace qavro::ui::gallery {
// A page that shows every control of the kit.
QWidget* buildGalleryPage(QWidget* parent);
}  // namespace qavro::ui::gallery
