#pragma once

// The identity a PDF file carries: its XMP packet and the creation time and
// file identifier of its information dictionary and trailer, taken from the
// caller's clock so that one document exported twice gives the same bytes.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

namespace qavro::note_pdf::metadata {

// The XMP packet naming `title`, the creator "Qavro" and the creation time.
QByteArray xmpPacket(const QString& title, std::int64_t createdMicros);

// `pdf` with the writer's own creation date set to `createdMicros` (UTC)
// and its file identifier replaced by one derived from the file's other
// bytes. Only characters of equal length are replaced, so the offsets of
// the cross-reference table stay right.
std::string fixedIdentity(std::string pdf, std::int64_t createdMicros);

}  // namespace qavro::note_pdf::metadata
