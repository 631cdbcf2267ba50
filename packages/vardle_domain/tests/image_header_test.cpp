/*
 * Tests how an image's format and pixel size are read from its first bytes. Headers built by
 * testkit, some cut short or damaged, go through headerBytes as raw bytes to the functions of
 * image_header. Two tests compare tables of inputs with expected results, and one calls
 * withinPixelLimits directly at its edges. The last test uses that same function to judge whatever
 * size a damaged header yields, so its verdict depends on those edges being right.
 */
#include "vardle_domain/image_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vardle_testkit/image_headers.h"

namespace vardle {
namespace {

using image_header::ImageFormat;
using image_header::PixelSize;

// A view, not a copy: the string must outlive the span. The length comes from size(), so zero
// bytes inside a header are kept.
std::span<const std::uint8_t> headerBytes(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// format and bounded are separate because a header can be recognised while its size is missing or
// refused: a PNG of 16385 x 1 keeps its format but has no bounded size.
struct BoundedCase {
  const char* name;
  std::string bytes;
  std::optional<ImageFormat> format;
  std::optional<PixelSize> bounded;
};

// Every format at its limits and past them: a side of 16,384 is taken, one
// of 16,385 is not, and so is a product above 100,000,000 pixels.
TEST(ImageHeader, BoundedSizesKeepEverySideAndThePixelCountInLimits) {
  using namespace testkit;
  // 16384 x 6103 is 99,991,552 pixels and passes; one more row makes 100,007,936, over the limit
  // although both sides are in range. The PNG cut to 20 bytes ends after its width and before its
  // height, as does the GIF cut to 8. Literals that contain zero bytes are given a length, since a
  // string made from a bare literal stops at the first zero.
  const std::vector<BoundedCase> cases{
      {"png", pngHeader(640, 480), ImageFormat::png, PixelSize{640, 480}},
      {"png 16384 x 6103", pngHeader(16384, 6103), ImageFormat::png, PixelSize{16384, 6103}},
      {"png 16384 x 6104", pngHeader(16384, 6104), ImageFormat::png, std::nullopt},
      {"png 16385 x 1", pngHeader(16385, 1), ImageFormat::png, std::nullopt},
      {"png 10000 x 10001", pngHeader(10000, 10001), ImageFormat::png, std::nullopt},
      {"png 0 x 0", pngHeader(0, 0), ImageFormat::png, std::nullopt},
      {"png truncated", pngHeader(10, 10).substr(0, 20), ImageFormat::png, std::nullopt},
      {"gif", gifHeader(16384, 6103), ImageFormat::gif, PixelSize{16384, 6103}},
      {"gif 16384 x 6104", gifHeader(16384, 6104), ImageFormat::gif, std::nullopt},
      {"gif 1 x 0", gifHeader(1, 0), ImageFormat::gif, std::nullopt},
      {"gif truncated", gifHeader(3, 3).substr(0, 8), ImageFormat::gif, std::nullopt},
      {"webp extended", webpExtendedHeader(16384, 16), ImageFormat::webp, PixelSize{16384, 16}},
      {"webp extended 16385", webpExtendedHeader(16385, 16), ImageFormat::webp, std::nullopt},
      {"webp lossless", webpLosslessHeader(300, 200), ImageFormat::webp, PixelSize{300, 200}},
      {"webp lossy", webpLossyHeader(123, 45), ImageFormat::webp, PixelSize{123, 45}},
      {"webp truncated", webpExtendedHeader(5, 5).substr(0, 26), ImageFormat::webp, std::nullopt},
      {"riff without webp", "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string(20, '\0'), std::nullopt,
       std::nullopt},
      {"jpeg", jpegHeader(1920, 1080), ImageFormat::jpeg, PixelSize{1920, 1080}},
      {"jpeg 16385 wide", jpegHeader(16385, 2), ImageFormat::jpeg, std::nullopt},
      {"jpeg truncated before its frame", jpegHeader(8, 8).substr(0, 24), ImageFormat::jpeg, std::nullopt},
      {"jpeg segment of length 0", std::string("\xFF\xD8\xFF\xE0\x00\x00", 6) + std::string(30, '\0'),
       ImageFormat::jpeg, std::nullopt},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", std::nullopt,
       std::nullopt},
      {"avif", std::string("\0\0\0\x1C", 4) + "ftypavif" + std::string(20, '\0'), std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const BoundedCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(image_header::imageFormat(headerBytes(testCase.bytes)), testCase.format);
    EXPECT_EQ(image_header::boundedImageDimensions(headerBytes(testCase.bytes)), testCase.bounded);
  }
}

TEST(ImageHeader, PixelLimitsHoldAtTheirEdges) {
  EXPECT_TRUE(image_header::withinPixelLimits({16384, 6103}));
  EXPECT_TRUE(image_header::withinPixelLimits({1, 1}));
  // Exactly 100,000,000 pixels, so the limit itself is still allowed.
  EXPECT_TRUE(image_header::withinPixelLimits({10000, 10000}));
  EXPECT_FALSE(image_header::withinPixelLimits({16384, 6104}));
  EXPECT_FALSE(image_header::withinPixelLimits({16385, 1}));
  EXPECT_FALSE(image_header::withinPixelLimits({1, 16385}));
  // The product is 0 and under the pixel limit, so only a lower bound on the sides can refuse
  // this.
  EXPECT_FALSE(image_header::withinPixelLimits({0, 5}));
  // The product, 4,294,836,225, is more than a signed 32-bit integer holds, so the answer must not
  // rest on a product of that type.
  EXPECT_FALSE(image_header::withinPixelLimits({65535, 65535}));
}

// The declared size is the header's fields as they stand; the accepted one
// drops zero and oversized sides, and both find nothing in the same bytes.
TEST(ImageHeader, DeclaredSizesKeepTheSidesThatTheAcceptedOnesDrop) {
  using namespace testkit;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<PixelSize> declared;
    std::optional<PixelSize> accepted;
  };
  // A width of 70000 does not fit in 16 bits: a reader that narrowed it would report 4464 as the
  // declared side.
  const std::vector<Case> cases{
      {"png", pngHeader(640, 480), PixelSize{640, 480}, PixelSize{640, 480}},
      {"png 0 x 7", pngHeader(0, 7), PixelSize{0, 7}, std::nullopt},
      {"png 70000 x 1", pngHeader(70000, 1), PixelSize{70000, 1}, std::nullopt},
      {"gif 0 x 0", gifHeader(0, 0), PixelSize{0, 0}, std::nullopt},
      {"png truncated", pngHeader(10, 10).substr(0, 20), std::nullopt, std::nullopt},
      {"text", "no image at all, just words", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_header::declaredImageDimensions(headerBytes(c.bytes)), c.declared) << c.name;
    EXPECT_EQ(image_header::imageDimensions(headerBytes(c.bytes)), c.accepted) << c.name;
  }
}

// Any prefix of a valid header, and any single byte changed in it, is read
// without reading past the bytes (the sanitizers watch) and never yields a
// size outside the limits.
TEST(ImageHeader, CutAndDamagedHeadersNeverGiveASizeOutsideTheLimits) {
  using namespace testkit;
  for (const std::string& header :
       {pngHeader(64, 64), gifHeader(64, 64), webpExtendedHeader(64, 64), webpLosslessHeader(64, 64),
        webpLossyHeader(64, 64), jpegHeader(64, 64)}) {
    for (std::size_t cut = 0; cut < header.size(); ++cut) {
      // The prefix is its own string, not a shorter view of the header, so a read past its end
      // does not find the header's real bytes.
      const std::string prefix = header.substr(0, cut);
      (void)image_header::imageDimensions(headerBytes(prefix));
      const auto bounded = image_header::boundedImageDimensions(headerBytes(prefix));
      // Finding no size is a valid result here; only a size outside the limits fails.
      EXPECT_TRUE(!bounded || image_header::withinPixelLimits(*bounded));
    }
    for (std::size_t at = 0; at < header.size(); ++at) {
      // A fresh copy each round keeps the damage to one byte at a time.
      std::string damaged = header;
      // 0xFF in the top byte of the PNG width turns 64 into 4,278,190,144, which must be refused.
      damaged[at] = static_cast<char>(0xFF);
      const auto bounded = image_header::boundedImageDimensions(headerBytes(damaged));
      EXPECT_TRUE(!bounded || image_header::withinPixelLimits(*bounded));
    }
  }
}

}  // namespace
}  // namespace vardle
