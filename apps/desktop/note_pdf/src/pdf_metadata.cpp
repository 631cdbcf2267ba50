/*
 * Builds the XMP packet as text and rewrites the creation date inside finished PDF bytes, both
 * from a time the caller passes in, so neither function reads a clock. Both drop everything below
 * a millisecond and print UTC to the second, so the packet and the rewritten date name the same
 * instant when given the same value.
 */
#include "pdf_metadata.h"

#include <QDateTime>
#include <QTimeZone>
#include <string_view>

namespace qavro::note_pdf::metadata {

QByteArray xmpPacket(const QString& title, std::int64_t createdMicros) {
  // Ends in "Z": 1'700'000'000'000'000 becomes "2023-11-14T22:13:20Z".
  const QString when =
      QDateTime::fromMSecsSinceEpoch(createdMicros / 1000, QTimeZone::utc()).toString(Qt::ISODate);
  // A title like "a < b & c" would break the XML if it went in unescaped.
  QString escaped = title.toHtmlEscaped();
  // One arg() call with both values fills the places in a single pass, so a title that itself
  // contains "%2" stays as typed; chained calls would put the date there.
  return QStringLiteral(
             "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
             "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
             "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
             "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
             "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>\n"
             "</rdf:Description>\n"
             "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
             " xmp:CreatorTool='Qavro' xmp:CreateDate='%2' xmp:ModifyDate='%2' xmp:MetadataDate='%2'/>\n"
             "<rdf:Description rdf:about='' xmlns:pdf='http://ns.adobe.com/pdf/1.3/' pdf:Producer='Qavro'/>\n"
             "</rdf:RDF>\n"
             "</x:xmpmeta>\n"
             "<?xpacket end='w'?>\n")
      .arg(escaped, when)
      .toUtf8();
}

std::string fixedIdentity(std::string pdf, std::int64_t createdMicros) {
  static constexpr std::string_view kKey = "/CreationDate (";
  const std::size_t key = pdf.find(kKey);
  // Bytes without the key, or without a closing bracket after it, come back unchanged.
  if (key == std::string::npos) return pdf;
  const std::size_t begin = key + kKey.size();
  const std::size_t end = pdf.find(')', begin);
  if (end == std::string::npos) return pdf;
  const QString when =
      QDateTime::fromMSecsSinceEpoch(createdMicros / 1000, QTimeZone::utc()).toString("'D:'yyyyMMddHHmmss");
  // The writer gives its local time with "Z" or an offset "+01'00'"; the
  // same instant in UTC is written in the form of the same length.
  const std::string utc = when.toStdString();
  // "D:20231114221320" has 16 characters, so an old value of 17 takes "Z" and one of 23 takes
  // "+00'00'". For other lengths the old date stays.
  for (const std::string_view zone : {"Z", "+00'00'"}) {
    std::string replacement = utc + std::string(zone);
    if (replacement.size() == end - begin) {
      pdf.replace(begin, end - begin, replacement);
      break;
    }
  }
  return pdf;
}

}  // namespace qavro::note_pdf::metadata
