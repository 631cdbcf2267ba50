#include "page_capture_service/capture_frames.h"

#include <gtest/gtest.h>

#include <random>

namespace qavro::page_capture {
namespace {

CaptureMap everyKind() {
  return CaptureMap{{"status", std::int64_t{-404}},
                    {"timeout", 25.5},
                    {"finalUrl", std::string("https://example.com/ü")},
                    {"body", CaptureBytes{std::string("\0\xff<html>", 8)}},
                    {"", std::string()}};
}

TEST(CaptureFrames, MapsReadBackExactly) {
  const CaptureMap map = everyKind();
  EXPECT_EQ(decodeMap(encodeMap(map)), map);
  EXPECT_EQ(decodeMap(encodeMap({})), CaptureMap{});
  // Text and bytes stay apart.
  EXPECT_NE(decodeMap(encodeMap({{"body", std::string("x")}})), (CaptureMap{{"body", CaptureBytes{"x"}}}));
}

TEST(CaptureFrames, AFrameBuiltInPlaceEqualsTheFrameOfItsPayload) {
  const CaptureMap map = everyKind();
  const std::string frame = encodeMapFrame(77, map);
  EXPECT_EQ(frame, encodeFrame(77, encodeMap(map)));
  const auto header = readFrameHeader(frame);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->id, 77u);
  EXPECT_EQ(header->length + 4, frame.size());
}

TEST(CaptureFrames, RefusesEveryCutAndEveryTrailingByte) {
  const std::string payload = encodeMap(everyKind());
  for (std::size_t cut = 0; cut < payload.size(); ++cut)
    EXPECT_FALSE(decodeMap(std::string_view(payload).substr(0, cut)).has_value()) << cut;
  EXPECT_FALSE(decodeMap(payload + '\0').has_value());
}

TEST(CaptureFrames, RefusesDuplicateKeysUnknownTypesAndHugeLengths) {
  const std::string one = encodeMap({{"a", std::int64_t{1}}});
  // Count 2 and the same entry twice.
  std::string twice = one + one.substr(4);
  twice[3] = 2;
  EXPECT_FALSE(decodeMap(twice).has_value());
  std::string unknown = one;
  unknown[4] = 9;
  EXPECT_FALSE(decodeMap(unknown).has_value());
  std::string huge = encodeMap({{"a", std::string("x")}});
  huge.replace(huge.size() - 5, 4, "\xff\xff\xff\xff");
  EXPECT_FALSE(decodeMap(huge).has_value());
  // Random bytes never crash the reader.
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    std::string noise(random() % 40, '\0');
    for (char& c : noise)
      c = static_cast<char>(random());
    (void)decodeMap(noise);
  }
}

TEST(CaptureFrames, HeadersOutsideTheLimitsAreNoFrames) {
  EXPECT_FALSE(readFrameHeader(std::string("\0\0\0\x07", 4) + std::string(8, '\0')).has_value());
  EXPECT_FALSE(readFrameHeader(std::string("\x04\x10\0\x01", 4) + std::string(8, '\0')).has_value());
  EXPECT_TRUE(readFrameHeader(std::string("\x04\x10\0\0", 4) + std::string(8, '\0')).has_value());
  EXPECT_FALSE(readFrameHeader(std::string(5, '\0')).has_value());
}

}  // namespace
}  // namespace qavro::page_capture
