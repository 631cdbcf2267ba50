/*
 * Turns an icon name into a code point by binary search in a compiled-in table, then draws that
 * code point as text in one of two icon fonts. The first call that needs a font registers both
 * from the program's resources, and later calls reuse the family names kept then. A name outside
 * the table draws nothing and counts as having no glyph.
 */
#include "desktop_ui/icons.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QResource>
#include <algorithm>
#include <array>
#include <iterator>

namespace qavro::ui::icons {
namespace {

struct Entry {
  std::string_view name;
  char32_t codepoint;
};

// Entries must stay in ascending order of name, compared byte by byte, because codepoint()
// searches by halving; an entry out of place could be missed though it is present.
constexpr Entry kTable[] = {
#include "icon_table.inc"
};

struct Families {
  QString outlined;
  QString rounded;
  bool ok = false;
};

// The font at `resource`, which the build stores unpacked and uncompressed:
// registered straight from the program's own bytes, so that nothing is read,
// copied or unpacked at start. A resource stored compressed is read through
// the font database's own file access.
QString addFont(const QString& resource) {
  const QResource stored(resource);
  const int id =
      stored.isValid() && stored.compressionAlgorithm() == QResource::NoCompression
          ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                reinterpret_cast<const char*>(stored.data()), static_cast<qsizetype>(stored.size())))
          : QFontDatabase::addApplicationFont(resource);
  if (id < 0) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  return families.isEmpty() ? QString() : families.front();
}

// Loading happens on the first call and its outcome is kept, so a font that failed to register is
// not tried again. Either failure leaves ok false.
const Families& families() {
  static const Families loaded = [] {
    Families f;
    f.outlined = addFont(QStringLiteral(":/qavro/fonts/material-icons-outlined.ttf"));
    f.rounded = addFont(QStringLiteral(":/qavro/fonts/material-icons-round.ttf"));
    f.ok = !f.outlined.isEmpty() && !f.rounded.isEmpty();
    return f;
  }();
  return loaded;
}

}  // namespace

std::optional<char32_t> codepoint(std::string_view name) {
  const auto* end = std::end(kTable);
  const auto* it = std::lower_bound(std::begin(kTable), end, name,
                                    [](const Entry& e, std::string_view n) { return e.name < n; });
  if (it == end || it->name != name) return std::nullopt;
  return it->codepoint;
}

std::size_t count() { return std::size(kTable); }

// The index is not checked: it must be below count().
std::string_view nameAt(std::size_t index) { return kTable[index].name; }

bool hasGlyph(IconStyle style, std::string_view name) {
  const auto point = codepoint(name);
  if (!point) return false;
  // Font metrics are costly to make; one per style serves every lookup.
  static const QFontMetrics outlined(font(IconStyle::outlined, 24));
  static const QFontMetrics rounded(font(IconStyle::rounded, 24));
  return (style == IconStyle::outlined ? outlined : rounded).inFontUcs4(*point);
}

bool ensureLoaded() { return families().ok; }

QFont font(IconStyle style, int pixelSize) {
  const Families& f = families();
  QFont result(style == IconStyle::rounded ? f.rounded : f.outlined);
  result.setPixelSize(pixelSize);
  result.setHintingPreference(QFont::PreferNoHinting);
  return result;
}

void paint(QPainter& painter, const QRectF& box, const MIcon& icon, int pixelSize, const QColor& color) {
  if (icon.isNull()) return;
  const QByteArray utf8 = icon.name.toUtf8();
  const auto cp = codepoint(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  if (!cp) return;
  const char32_t glyph[] = {*cp};
  painter.save();
  painter.setFont(font(icon.style, pixelSize));
  painter.setPen(color);
  // A square of side pixelSize centred in the box, whatever the box's shape: with a box 16 wide
  // and 30 high at the origin and a size of 16, the centre is (8, 15) and the square starts at (0,
  // 7).
  const QRectF square(box.center().x() - pixelSize / 2.0, box.center().y() - pixelSize / 2.0, pixelSize,
                      pixelSize);
  painter.drawText(square, Qt::AlignCenter, QString::fromUcs4(glyph, 1));
  painter.restore();
}

}  // namespace qavro::ui::icons
