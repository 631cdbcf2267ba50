#include "document_formats/docx_writer.h"

namespace qavro::document_formats {
namespace {

std::uint8_t imageByte(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(imageByte(bytes, at)) << 24 |
         static_cast<std::uint32_t>(imageByte(bytes, at + 1)) << 16 |
         static_cast<std::uint32_t>(imageByte(bytes, at + 2)) << 8 | imageByte(bytes, at + 3);
}
std::uint32_t bigEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(imageByte(bytes, at)) << 8 | imageByte(bytes, at + 1);
}
std::uint32_t littleEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(imageByte(bytes, at + 1)) << 8 | imageByte(bytes, at);
}
bool startsWithBytes(std::string_view bytes, std::initializer_list<std::uint8_t> start) {
  if (bytes.size() < start.size()) return false;
  std::size_t i = 0;
  for (const std::uint8_t expected : start)
    if (imageByte(bytes, i++) != expected) return false;
  return true;
}

bool isStartOfFrame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<ImageSize> jpegSize(std::string_view bytes) {
  std::size_t position = 2;
  while (position + 9 < bytes.size() && imageByte(bytes, position) == 0xFF) {
    const std::uint8_t marker = imageByte(bytes, position + 1);
    if (isStartOfFrame(marker))
      return ImageSize{bigEndian16(bytes, position + 7), bigEndian16(bytes, position + 5)};
    position += bigEndian16(bytes, position + 2) + 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> imageSize(std::string_view bytes) {
  if (bytes.size() > 24 && startsWithBytes(bytes, {0x89, 0x50, 0x4E, 0x47}))
    return ImageSize{bigEndian32(bytes, 16), bigEndian32(bytes, 20)};
  if (bytes.size() > 10 && startsWithBytes(bytes, {0x47, 0x49}))
    return ImageSize{littleEndian16(bytes, 6), littleEndian16(bytes, 8)};
  if (bytes.size() > 4 && startsWithBytes(bytes, {0xFF, 0xD8})) return jpegSize(bytes);
  return std::nullopt;
}

std::string_view _imageExtension(std::string_view bytes) {
  if (bytes.size() < 4) return {};
  if (startsWithBytes(bytes, {0x89, 0x50})) return "png";
  if (startsWithBytes(bytes, {0xFF, 0xD8})) return "jpeg";
  if (startsWithBytes(bytes, {0x47, 0x49})) return "gif";
  return {};
}

}  // namespace qavro::document_formats
