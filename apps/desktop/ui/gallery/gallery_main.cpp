#include <QApplication>

#include "gallery_page.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget* page = qavro::ui::gallery::buildGalleryPage(nullptr);
  page->show();
  return app.exec();
}
