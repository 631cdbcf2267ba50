/*
 * Checks whether an image can be used and reports its type, byte size and dimensions. The type
 * comes from the leading bytes, not from the file name, and the dimensions from the image header.
 * Refusals are thrown, with a separate message for each reason.
 */
#include "document_formats/image_asset.h"

#include <cstring>
#include <span>

#include "vardle_domain/errors.h"
#include "vardle_domain/image_header.h"

namespace qavro::image_asset {

// Returns an empty string for an unknown type. WebP needs two checks, because a four-byte length
// lies between "RIFF" and "WEBP" at offset 8.
std::string imageMediaType(std::string_view header) {
  auto startsWith = [header](std::string_view signature, std::size_t at = 0) {
    return header.size() >= at + signature.size() && header.substr(at, signature.size()) == signature;
  };
  if (startsWith(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (startsWith("\xFF\xD8\xFF")) return "image/jpeg";
  if (startsWith("GIF87a") || startsWith("GIF89a")) return "image/gif";
  if (startsWith("RIFF") && startsWith("WEBP", 8)) return "image/webp";
  return {};
}

LocalImageFacts localImageFacts(std::string_view bytes) {
  if (bytes.empty() || static_cast<std::int64_t>(bytes.size()) > kLargestLocalImage)
    throw vardle::FormatError(kImageSizeRefused);
  // Twelve bytes are enough for the longest check, WebP with 8 + 4; shorter input is simply passed
  // on whole.
  std::string mediaType = imageMediaType(bytes.substr(0, 12));
  if (mediaType.empty()) throw vardle::FormatError(kImageKindRefused);
  const auto size = vardle::image_header::declaredImageDimensions(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!size) throw vardle::FormatError(kImageSizeUnreadable);
  if (!vardle::image_header::withinPixelLimits(*size)) throw vardle::FormatError(kImageTooManyPixels);
  // Height comes first and width last, following the field order of the struct; swapped values
  // could go unnoticed.
  return {size->height, static_cast<std::int64_t>(bytes.size()), std::move(mediaType), size->width};
}

LocalImageFacts inspectLocalImage(vardle::FileSystem& files, const std::string& path) {
  // The read is capped at the same limit that localImageFacts applies, so both report an oversized
  // file with the same message.
  const vardle::CappedFileRead read =
      files.readCappedRegularFile(path, static_cast<std::size_t>(kLargestLocalImage));
  switch (read.outcome) {
    case vardle::CappedFileRead::Outcome::notRegular:
      throw vardle::FileSystemError(kImageNotRegular, path);
    case vardle::CappedFileRead::Outcome::tooLarge:
      throw vardle::FormatError(kImageSizeRefused);
    case vardle::CappedFileRead::Outcome::read:
      break;
  }
  return localImageFacts(read.bytes);
}

}  // namespace qavro::image_asset
