/*
 * Checks how an image's kind and pixel size are read from its leading bytes, and which paths on
 * disk are accepted as images. Small builders assemble PNG, GIF, JPEG and WebP headers with only
 * filler behind them, and a table pairs each byte string with the expected facts or the expected
 * refusal text. The table test hands the bytes straight to localImageFacts, while the second test
 * goes through inspectLocalImage with real entries in a scratch directory.
 */
#include "document_formats/image_asset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vardle_domain/errors.h"
#include "vardle_testkit/scratch_directory.h"

using namespace qavro::image_asset;

namespace {

// Each cast keeps the low 8 bits of its shift, so 640, which is 0x280, becomes 00 00 02 80.
std::string bigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The signature and header chunk of a PNG of the given size.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes += bigEndian32(13) + "IHDR" + bigEndian32(width) + bigEndian32(height);
  // The explicit count of 5 is needed because a plain literal would end at its first zero byte.
  // The checksum behind it stays zero, so the accepted PNG cases also show that it is not
  // verified.
  bytes += std::string("\x08\x06\x00\x00\x00", 5) + bigEndian32(0);
  return bytes;
}

std::string gifHeader(std::uint16_t width, std::uint16_t height) {
  std::string bytes = "GIF89a";
  // GIF stores both sides with the low byte first, the reverse of PNG.
  bytes += static_cast<char>(width & 0xFF);
  bytes += static_cast<char>(width >> 8);
  bytes += static_cast<char>(height & 0xFF);
  bytes += static_cast<char>(height >> 8);
  bytes += std::string(3, '\0');
  return bytes;
}

// A JPEG with an application segment of `appLength` before its frame marker.
std::string jpegHeader(std::uint8_t frameMarker, std::uint16_t width, std::uint16_t height,
                       std::uint16_t appLength) {
  std::string bytes("\xFF\xD8\xFF\xE0", 4);
  bytes += static_cast<char>(appLength >> 8);
  bytes += static_cast<char>(appLength & 0xFF);
  // The segment length counts its own two bytes, so 3000 is written as 0B B8 and followed by 2998
  // filler bytes. appLength must be at least 2, or the count turns negative and converts to a huge
  // size.
  bytes += std::string(appLength - 2, 'a');
  bytes += '\xFF';
  bytes += static_cast<char>(frameMarker);
  // The frame segment has length 17 and sample precision 8, and then gives the height before the
  // width.
  bytes += std::string("\x00\x11\x08", 3);
  bytes += static_cast<char>(height >> 8);
  bytes += static_cast<char>(height & 0xFF);
  bytes += static_cast<char>(width >> 8);
  bytes += static_cast<char>(width & 0xFF);
  bytes += std::string(20, '\0');
  return bytes;
}

std::string webpLossless(std::uint32_t width, std::uint32_t height) {
  std::string bytes = "RIFF" + std::string(4, '\0') + "WEBPVP8L" + std::string(4, '\0') + "\x2f";
  // Both sides are stored less one in 14 bits each, with the width lowest: 300 x 200 gives 299 |
  // 199 << 14, which is 3260715. Sides must lie within 1 to 16384 to fit.
  const std::uint32_t v = (width - 1) | ((height - 1) << 14);
  for (int i = 0; i < 4; ++i)
    bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  bytes += std::string(10, '\0');
  return bytes;
}

// A JPEG whose start is followed by `between` (fill bytes, markers without
// a length) and then a baseline frame of 30 x 40.
std::string jpegAfter(const std::string& between) {
  std::string bytes = std::string("\xFF\xD8", 2) + between + std::string("\xFF\xC0\x00\x11\x08", 5);
  bytes += std::string("\x00\x28\x00\x1E", 4) + std::string(20, '\0');
  return bytes;
}

// A WebP whose first chunk is `chunk` with `payload` at byte 20 on.
std::string webpChunk(const char* chunk, const std::string& payload) {
  return "RIFF" + std::string(4, '\0') + "WEBP" + chunk + std::string(4, '\0') + payload +
         std::string(16, '\0');
}

struct ImageCase {
  const char* what;
  std::string bytes;
  const char* failure;  // nullptr: accepted
  std::int64_t width = 0;
  std::int64_t height = 0;
  const char* mediaType = "";
};

// Gives the refusal text, or an empty string if the bytes were accepted, so a case that is wrongly
// accepted fails the comparison with its expected message.
std::string failureOf(const std::string& bytes) {
  try {
    localImageFacts(bytes);
  } catch (const vardle::FormatError& error) {
    return error.what();
  }
  return {};
}

}  // namespace

TEST(LocalImageCheck, AcceptsTheFourKindsWithinTheirLimitsAndNamesEachRefusal) {
  // The pixel cap lies between 16384 x 6103 = 99,991,552, accepted, and 16384 x 6104 =
  // 100,007,936, refused, while 16385 x 1 shows a separate cap on a single side. In the VP8X
  // payload the sides are 24-bit values less one, low byte first: 1F 03 00 is 799, so the width is
  // 800. The last case adds the limit less 3 to a start of 4 bytes, which is one byte over.
  const ImageCase cases[] = {
      {"png", pngHeader(640, 480), nullptr, 640, 480, "image/png"},
      {"png at the pixel limit", pngHeader(16384, 6103), nullptr, 16384, 6103, "image/png"},
      {"png above the pixel limit", pngHeader(16384, 6104), kImageTooManyPixels},
      {"png side 16385", pngHeader(16385, 1), kImageTooManyPixels},
      {"gif", gifHeader(3, 7), nullptr, 3, 7, "image/gif"},
      {"jpeg behind a long app segment", jpegHeader(0xC0, 1200, 800, 3000), nullptr, 1200, 800, "image/jpeg"},
      {"progressive jpeg", jpegHeader(0xC2, 10, 20, 16), nullptr, 10, 20, "image/jpeg"},
      {"jpeg with only a table marker", jpegHeader(0xC4, 10, 20, 16), kImageSizeUnreadable},
      {"webp lossless", webpLossless(300, 200), nullptr, 300, 200, "image/webp"},
      {"riff without webp", "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string(30, '\0'),
       kImageKindRefused},
      {"bmp", "BM" + std::string(60, '\0'), kImageKindRefused},
      {"text", "hello, this is no image", kImageKindRefused},
      {"truncated png", pngHeader(10, 10).substr(0, 12), kImageSizeUnreadable},
      {"gif87a", "GIF87a" + gifHeader(9, 4).substr(6), nullptr, 9, 4, "image/gif"},
      {"jpeg after fill bytes", jpegAfter(std::string("\xFF\xFF\xFF", 3)), nullptr, 30, 40, "image/jpeg"},
      {"jpeg after markers without a length", jpegAfter(std::string("\xFF\xD0\xFF\x01\xFF\xD7", 6)), nullptr,
       30, 40, "image/jpeg"},
      {"jpeg with a segment length below 2",
       std::string("\xFF\xD8\xFF\xE1\x00\x01", 6) + jpegAfter("").substr(2), kImageSizeUnreadable},
      {"jpeg frame marker 0xC8 is no frame", jpegHeader(0xC8, 10, 20, 16), kImageSizeUnreadable},
      {"jpeg without any frame", std::string("\xFF\xD8\xFF\xE0\x00\x04", 6) + "ab" + std::string(30, 'x'),
       kImageSizeUnreadable},
      {"webp extended", webpChunk("VP8X", std::string("\0\0\0\0\x1F\x03\x00\xDF\x01\x00", 10)), nullptr, 800,
       480, "image/webp"},
      {"webp lossy", webpChunk("VP8 ", std::string(6, '\0') + std::string("\x40\x01\xF0\x00", 4)), nullptr,
       320, 240, "image/webp"},
      {"webp with another chunk", webpChunk("ALPH", std::string(10, '\0')), kImageSizeUnreadable},
      // Headers that lie: each is judged by its bytes, not by its name or
      // by what follows the header.
      {"png signature with a gif body", std::string("\x89PNG\r\n\x1a\n", 8) + gifHeader(3, 3),
       kImageSizeUnreadable},
      {"png claiming a huge size in a few bytes", pngHeader(16384, 16384), kImageTooManyPixels},
      {"png claiming no width", pngHeader(0, 10), kImageTooManyPixels},
      {"png claiming 70,000 x 1", pngHeader(70000, 1), kImageTooManyPixels},
      {"gif claiming 0 x 0", gifHeader(0, 0), kImageTooManyPixels},
      {"jpeg frame of no height", jpegHeader(0xC0, 10, 0, 16), kImageTooManyPixels},
      {"one byte", "\x89", kImageKindRefused},
      {"exactly 8 MiB", pngHeader(4, 4) + std::string(kLargestLocalImage - pngHeader(4, 4).size(), '\0'),
       nullptr, 4, 4, "image/png"},
      {"empty", "", kImageSizeRefused},
      {"one byte over 8 MiB", "\x89PNG" + std::string(kLargestLocalImage - 3, '\0'), kImageSizeRefused},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failure) {
      EXPECT_EQ(failureOf(c.bytes), c.failure);
      continue;
    }
    const LocalImageFacts facts = localImageFacts(c.bytes);
    // The members are given in the order height, byte count, media type, width, so the height
    // comes first here and the width last.
    EXPECT_EQ(facts,
              (LocalImageFacts{c.height, static_cast<std::int64_t>(c.bytes.size()), c.mediaType, c.width}));
  }
}

TEST(LocalImageCheck, ReadsOnlyRegularFilesAndNeverFollowsALink) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string image = scratch.path() + "/photo.png";
  std::ofstream(image, std::ios::binary) << pngHeader(2, 3);
  auto files = vardle::FileSystem::posix();
  EXPECT_EQ(inspectLocalImage(*files, image).width, 2);

  const std::string link = scratch.path() + "/link.png";
  std::filesystem::create_symlink(image, link);
  const std::string pipe = scratch.path() + "/pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directory(scratch.path() + "/folder.png");
  // The link points at the image accepted above, so the link itself is the ground for refusal. A
  // pipe without a writer blocks an ordinary open for reading, so a hang here would mean that it
  // was opened.
  for (const std::string& path : {link, pipe, scratch.path() + "/folder.png", scratch.path() + "/gone.png"}) {
    SCOPED_TRACE(path);
    try {
      inspectLocalImage(*files, path);
      ADD_FAILURE() << "accepted";
    } catch (const vardle::FileSystemError& error) {
      EXPECT_STREQ(error.what(), kImageNotRegular);
    }
  }
  // A file beyond the cap is refused by its size, before it is read.
  const std::string large = scratch.path() + "/large.png";
  std::ofstream(large, std::ios::binary) << pngHeader(2, 3);
  // Growing the file behind a valid 2 x 3 header leaves its size as the only ground for refusal.
  std::filesystem::resize_file(large, kLargestLocalImage + 1);
  EXPECT_THROW(
      {
        try {
          inspectLocalImage(*files, large);
        } catch (const vardle::FormatError& error) {
          EXPECT_STREQ(error.what(), kImageSizeRefused);
          // Thrown again so that EXPECT_THROW sees the exception after its text was checked.
          throw;
        }
      },
      vardle::FormatError);
}
