#pragma once

// The check a local file passes before it becomes an image block.
//
// `inspectLocalImage` reads the regular file at `path` (links not followed,
// the file opened once and its size taken from the opened file) and answers
// its facts; FormatError, in this order:
//   "Bild muss zwischen 1 Byte und 8 MiB groß sein"    0 bytes or more than
//                                                       8,388,608 (nothing
//                                                       beyond the cap read)
//   "Nur PNG, JPEG, GIF und WebP sind möglich"          no PNG, JPEG
//                                                       (FF D8 FF), "GIF87a",
//                                                       "GIF89a" or "RIFF"
//                                                       ... "WEBP" signature
//   "Bildgröße nicht lesbar; Datei abgelehnt"           no size in the header
//                                                       (image_header.h)
//   "Das Bild hat zu viele Pixel (höchstens 100 MP)"    a side of 0 or above
//                                                       16,384, or more
//                                                       than 100,000,000
//                                                       pixels
// FileSystemError "Image source is not a regular file" (with the path) for
// a link, a folder, a pipe, a device or nothing at `path`; other errors of
// the file system pass through. Nothing is decoded: the sizes come from the
// header alone, so a file whose header lies about its size is judged by its
// header (the editor's decoder meets the rest).
//
// `localImageFacts` is the same check over bytes already read.
//
// Threads: any; inspectLocalImage blocks on the file system (run it in a
// one-shot job).

#include <cstdint>
#include <string>
#include <string_view>

#include "vardle_domain/image_header.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::image_asset {

inline constexpr std::int64_t kLargestLocalImage = 8'388'608;
// The pixel limits of every image taken in (vardle_domain/image_header.h).
inline constexpr std::int64_t kLongestImageSide = vardle::image_header::kLongestSide;
inline constexpr std::int64_t kMostImagePixels = vardle::image_header::kMostPixels;

inline constexpr char kImageSizeRefused[] = "Bild muss zwischen 1 Byte und 8 MiB groß sein";
inline constexpr char kImageKindRefused[] = "Nur PNG, JPEG, GIF und WebP sind möglich";
inline constexpr char kImageSizeUnreadable[] = "Bildgröße nicht lesbar; Datei abgelehnt";
inline constexpr char kImageTooManyPixels[] = "Das Bild hat zu viele Pixel (höchstens 100 MP)";
inline constexpr char kImageNotRegular[] = "Image source is not a regular file";

struct LocalImageFacts {
  std::int64_t height = 0;
  std::int64_t length = 0;
  std::string mediaType;
  std::int64_t width = 0;
  friend bool operator==(const LocalImageFacts&, const LocalImageFacts&) = default;
};

// The media type that the first bytes name; empty for none.
std::string imageMediaType(std::string_view header);

LocalImageFacts localImageFacts(std::string_view bytes);
LocalImageFacts inspectLocalImage(vardle::FileSystem& files, const std::string& path);

}  // namespace qavro::image_asset
