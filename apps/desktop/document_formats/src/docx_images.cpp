/*
 * Recognises image bytes by their leading signature and obtains their dimensions through the
 * image_header library.
 */
#include "document_formats/docx_writer.h"

#include <span>

namespace qavro::document_formats {
namespace {

std::uint8_t imageByte(std::string_view bytes, std::size_t at) {
  // Plain char may be signed: 0x89 would then compare as -119 and never equal 137.
  return static_cast<std::uint8_t>(bytes[at]);
}
bool startsWithBytes(std::string_view bytes, std::initializer_list<std::uint8_t> start) {
  if (bytes.size() < start.size()) return false;
  std::size_t i = 0;
  for (const std::uint8_t expected : start)
    if (imageByte(bytes, i++) != expected) return false;
  return true;
}

}  // namespace

std::optional<ImageSize> imageSize(std::string_view bytes) {
  return vardle::image_header::imageDimensions(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Only the first two bytes decide. The names equal the extensions contentTypes can declare; empty
// means none of the three.
std::string_view _imageExtension(std::string_view bytes) {
  if (bytes.size() < 4) return {};
  if (startsWithBytes(bytes, {0x89, 0x50})) return "png";
  if (startsWithBytes(bytes, {0xFF, 0xD8})) return "jpeg";
  if (startsWithBytes(bytes, {0x47, 0x49})) return "gif";
  return {};
}

}  // namespace qavro::document_formats
