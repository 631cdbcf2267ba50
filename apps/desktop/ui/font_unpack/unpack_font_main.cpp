// qavro_unpack_font PACKED UNPACKED: writes the OpenType font inside the
// WOFF2 font PACKED to UNPACKED (through a temporary file beside it, then a
// rename, so that a failed run leaves no half font for the resources).
// Exits 1 with a message on standard error when PACKED cannot be read or
// unpacked or UNPACKED cannot be written.

#include <QFile>
#include <QSaveFile>
#include <cstdio>

#include "desktop_ui/unpacked_font.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qavro_unpack_font PACKED UNPACKED\n");
    return 1;
  }
  QFile packed(QString::fromLocal8Bit(argv[1]));
  if (!packed.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "qavro_unpack_font: cannot read %s\n", argv[1]);
    return 1;
  }
  const QByteArray font = qavro::ui::icons::unpackedFont(packed.readAll());
  if (font.isEmpty()) {
    std::fprintf(stderr, "qavro_unpack_font: %s is no font FreeType can unpack\n", argv[1]);
    return 1;
  }
  QSaveFile unpacked(QString::fromLocal8Bit(argv[2]));
  if (!unpacked.open(QIODevice::WriteOnly) || unpacked.write(font) != font.size() || !unpacked.commit()) {
    std::fprintf(stderr, "qavro_unpack_font: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
