#include "gallery_page.h"

namespace qavro::ui::gallery {
QWidget* buildGalleryPage(QWidget* parent) { return new QWidget(parent); }
}  // namespace qavro::ui::gallery
