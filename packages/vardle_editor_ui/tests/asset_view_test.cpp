/*
 * Tests the path of an image asset from header bytes to decoded picture: reading dimensions,
 * applying decode limits, caching loaded bytes and decoding at a chosen width. Small byte builders
 * assemble headers by hand, so that truncated, oversized and contradictory files can be written
 * exactly, while pictures encoded by Qt check the same code on real files. The cache tests use a
 * loader that stores its callbacks, which lets each test decide when a load finishes.
 */
#include "vardle_editor_ui/asset_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <span>
#include <string>
#include <vector>

#include "vardle_editor_ui/image_size.h"

namespace vardle::editor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using image_size::PixelSize;

Bytes bytesOf(std::initializer_list<int> values) { return Bytes(values.begin(), values.end()); }
// Takes the left side by value, so a chain of + hands one growing buffer along.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes zeros(std::size_t n) { return Bytes(n, 0); }
// Big-endian, as PNG stores its sizes: 65536 becomes 0, 1, 0, 0.
Bytes be32(std::uint32_t v) {
  return bytesOf({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
}

// Stops right after the height, at 8 + 4 + 4 + 4 + 4 = 24 bytes. That is enough for reading
// dimensions but not for decoding.
Bytes png(std::uint32_t width, std::uint32_t height) {
  return bytesOf({137, 80, 78, 71, 13, 10, 26, 10}) + bytesOf({0, 0, 0, 13}) + text("IHDR") + be32(width) +
         be32(height);
}
// The body starts right after the chunk name, at byte 16, so it has to include the four bytes of
// the chunk's own size. The RIFF size is left at zero.
Bytes riff(std::string_view chunk, Bytes body) {
  return text("RIFF") + zeros(4) + text("WEBP") + text(chunk) + body;
}
// A JPEG start, the given segments, and an end marker padded for the scan.
Bytes jpeg(Bytes segments) { return bytesOf({0xFF, 0xD8}) + segments + bytesOf({0xFF, 0xD9}) + zeros(10); }
Bytes segment(int marker, Bytes body) {
  // A JPEG segment length counts its own two bytes: a body of 14 is written as 16.
  const auto length = static_cast<int>(body.size() + 2);
  return bytesOf({0xFF, marker, length >> 8, length & 255}) + body;
}
Bytes frame(int marker, int width, int height) {
  // The height comes before the width in a JPEG frame header. The 3 is the number of components,
  // and the nine zeros are three bytes for each.
  return segment(marker, bytesOf({8, height >> 8, height & 255, width >> 8, width & 255, 3}) + zeros(9));
}

Bytes encoded(const QImage& image, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  // Fails with the format name if Qt has no writer for it, for instance when the WebP plugin is
  // absent.
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return Bytes(data.begin(), data.end());
}

TEST(ImageDimensions, ReadsRealAndCraftedHeaders) {
  QImage picture(37, 21, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const Bytes fullPng = png(3, 3);
  struct Case {
    std::string name;
    Bytes bytes;
    std::optional<PixelSize> size;
  };
  // nullopt means the header must be refused. GIF sizes are little-endian: 0x20, 0x03 is 0x0320 =
  // 800. Lossy WebP keeps 14 bits of each size, so 0xC12C becomes 0x012C = 300. Lossless and
  // extended WebP store the size minus one: 0x63 is 99 and gives 100, and 0x031F is 799 and gives
  // 800. In JPEG, 0xC4 lies among the frame markers but holds Huffman tables, so it must be
  // skipped by its length.
  const std::vector<Case> cases = {
      {"real png", encoded(picture, "png"), PixelSize{37, 21}},
      {"real jpeg", encoded(picture, "jpg"), PixelSize{37, 21}},
      {"real webp", encoded(picture, "webp"), PixelSize{37, 21}},
      {"png 1x1", png(1, 1), PixelSize{1, 1}},
      {"png zero width", png(0, 5), std::nullopt},
      {"png 65536 wide", png(65536, 5), std::nullopt},
      {"png 65535 wide", png(65535, 5), PixelSize{65535, 5}},
      {"png truncated to 23 bytes", Bytes(fullPng.begin(), fullPng.begin() + 23), std::nullopt},
      {"gif89a 800x600", text("GIF89a") + bytesOf({0x20, 0x03, 0x58, 0x02}), PixelSize{800, 600}},
      {"gif87a", text("GIF87a") + bytesOf({1, 0, 2, 0}), PixelSize{1, 2}},
      {"gif truncated", text("GIF89a") + bytesOf({1, 0, 2}), std::nullopt},
      {"gif zero height", text("GIF89a") + bytesOf({1, 0, 0, 0}), std::nullopt},
      {"webp lossy drops scaling bits", riff("VP8 ", zeros(10) + bytesOf({0x90, 0x01, 0x2C, 0xC1})),
       PixelSize{400, 300}},
      {"webp lossy truncated", riff("VP8 ", zeros(10) + bytesOf({0x90, 0x01, 0x2C})), std::nullopt},
      {"webp lossless", riff("VP8L", zeros(4) + bytesOf({0x2F, 0x63, 0x00, 0x2B, 0x00})),
       PixelSize{100, 173}},
      {"webp extended", riff("VP8X", zeros(8) + bytesOf({0x1F, 0x03, 0x00, 0x57, 0x02, 0x00})),
       PixelSize{800, 600}},
      {"webp unknown chunk is not tried as jpeg", riff("ABCD", zeros(20)), std::nullopt},
      {"riff without webp falls through", text("RIFF") + zeros(30), std::nullopt},
      {"jpeg app0 dqt sof2",
       jpeg(segment(0xE0, zeros(14)) + segment(0xDB, zeros(65)) + frame(0xC2, 640, 480)),
       PixelSize{640, 480}},
      {"jpeg dht is skipped by its length",
       jpeg(segment(0xC4, bytesOf({0, 0, 9, 0, 9}) + zeros(20)) + frame(0xC0, 120, 90)), PixelSize{120, 90}},
      {"jpeg first of several frame markers", jpeg(frame(0xC0, 10, 20) + frame(0xC2, 60000, 60000)),
       PixelSize{10, 20}},
      {"jpeg fill bytes and restart markers", jpeg(bytesOf({0xFF, 0xFF, 0xFF, 0xD0}) + frame(0xC1, 5, 6)),
       PixelSize{5, 6}},
      {"jpeg segment length 0", jpeg(bytesOf({0xFF, 0xE0, 0, 0}) + frame(0xC0, 5, 6)), std::nullopt},
      {"jpeg segment length 1", jpeg(bytesOf({0xFF, 0xE0, 0, 1}) + frame(0xC0, 5, 6)), std::nullopt},
      {"jpeg zero size frame", jpeg(frame(0xC0, 0, 6)), std::nullopt},
      {"jpeg without a frame", jpeg(segment(0xE0, zeros(14))), std::nullopt},
      {"jpeg segment length past the end", jpeg(bytesOf({0xFF, 0xE0, 0xFF, 0xFF})), std::nullopt},
      {"only the jpeg start", bytesOf({0xFF, 0xD8}), std::nullopt},
      {"empty", {}, std::nullopt},
      {"text", text("hello, this is no image at all"), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image_size::imageDimensions(c.bytes), c.size) << c.name;
}

TEST(ImageDimensions, DecodeLimitsAndWidths) {
  // Both the side and the pixel count are limited. 16384 x 6000 is about 98 million pixels and
  // passes, 16384 x 16384 is about 268 million and fails, and 16385 x 1 fails on its side alone.
  EXPECT_TRUE(image_size::withinDecodeLimits({10000, 10000}));
  EXPECT_FALSE(image_size::withinDecodeLimits({16384, 16384}));
  EXPECT_FALSE(image_size::withinDecodeLimits({16385, 1}));
  EXPECT_TRUE(image_size::withinDecodeLimits({16384, 6000}));
  EXPECT_EQ(image_size::imageDecodeWidth(std::nullopt, 700, 2), 1600);
  EXPECT_EQ(image_size::imageDecodeWidth(1000.0, 700, 2), 1000);
  EXPECT_EQ(image_size::imageDecodeWidth(5000.0, 300, 2), 1200);
  EXPECT_EQ(image_size::imageDecodeWidth(std::nullopt, 10, 1), 400);
  EXPECT_EQ(image_size::imageDecodeWidth(std::nullopt, 5000, 2), 2400);
  // NaN and infinity must still give a usable, finite width.
  EXPECT_EQ(image_size::imageDecodeWidth(std::nan(""), 700, 1), 800);
  EXPECT_EQ(image_size::imageDecodeWidth(std::nullopt, std::numeric_limits<double>::infinity(), 1), 2400);
}

Json asset(const std::string& hash, std::int64_t length) {
  return Json::object({{"hash", Json(hash)}, {"length", Json(length)}, {"name", Json("a.png")}});
}

QByteArray pngBytes(std::uint32_t width, std::uint32_t height, std::size_t padTo) {
  Bytes bytes = png(width, height);
  // Pads with zeros up to padTo but never cuts the header. There are no pixels, yet the bytes pass
  // the cache's check, which the tests below rely on.
  bytes.resize(std::max(bytes.size(), padTo), 0);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

TEST(AssetCache, SharesOneLoadRefusesBadBytesAndPassesFailures) {
  AssetCache cache;
  EXPECT_EQ(AssetCache::keyOf(asset("abc", 48213)), "abc/48213");
  std::vector<std::function<void(std::optional<QByteArray>)>> calls;
  // Parks the callback instead of answering, so a second request can arrive while the first is
  // still pending.
  const AssetCache::Loader loader = [&](const Json&, auto done) { calls.push_back(std::move(done)); };
  std::vector<std::optional<QByteArray>> answers;
  const auto waiter = [&](const AssetCache::LoadResult& r) { answers.push_back(r.bytes); };
  cache.load(asset("one", 40), loader, waiter);
  cache.load(asset("one", 40), loader, waiter);
  ASSERT_EQ(calls.size(), 1u);
  // One answer from the loader must reach both waiters.
  calls[0](pngBytes(30, 20, 40));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0] && answers[1]);
  // sizeOf() is static and gets no attributes here, so 30 x 20 can only come from the size
  // remembered during the load. Later checks therefore use a hash not loaded before.
  EXPECT_EQ(AssetCache::sizeOf(asset("one", 40), Json()), QSizeF(30, 20));
  // A cached asset answers at once, without the loader.
  cache.load(asset("one", 40), loader, waiter);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(answers.size(), 3u);

  // Oversized and unreadable headers are refused and not cached.
  for (const QByteArray& bad :
       {pngBytes(16385, 10, 40), pngBytes(10001, 10000, 40), QByteArray("not an image")}) {
    // The three inputs break the side limit, the pixel limit (10001 x 10000 is 100,010,000) and
    // the header check. The key is the same each round, so calls.back() is a fresh callback only
    // if the previous refusal left nothing cached or pending.
    cache.load(asset("bad", 40), loader, waiter);
    calls.back()(bad);
    EXPECT_FALSE(answers.back());
    EXPECT_FALSE(cache.peek(asset("bad", 40)));
    EXPECT_FALSE(cache.pending(asset("bad", 40)));
  }
  cache.load(asset("big", 40), loader, waiter);
  // Exactly 100 million pixels, the same count that withinDecodeLimits() accepts above.
  calls.back()(pngBytes(10000, 10000, 40));
  EXPECT_TRUE(answers.back());

  // A throwing loader fails every waiter and leaves nothing behind.
  int failures = 0;
  cache.load(
      asset("throws", 1), [](const Json&, auto) { throw std::runtime_error("offline"); },
      [&](const AssetCache::LoadResult& r) { failures += r.error ? 1 : 0; });
  // The exception must not escape load(); it arrives at the waiter as an error in the result.
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(cache.pending(asset("throws", 1)));

  // Sizes come from the attributes when none is remembered.
  EXPECT_EQ(
      AssetCache::sizeOf(asset("new", 1), Json::object({{"width", Json(400)}, {"height", Json(300.0)}})),
      QSizeF(400, 300));
  // A zero side makes the attributes unusable, so no size is returned.
  EXPECT_FALSE(
      AssetCache::sizeOf(asset("new", 1), Json::object({{"width", Json(0)}, {"height", Json(300)}})));
}

TEST(AssetCache, KeepsItsByteBudgetInLeastRecentlyUsedOrder) {
  AssetCache cache;
  const qsizetype mib = 1 << 20;
  const auto key = [](const char* hash) { return AssetCache::keyOf(asset(hash, 1)); };
  cache.store(key("big"), QByteArray(200 * mib, 'x'));  // alone above the budget: kept
  EXPECT_EQ(cache.entries(), 1u);
  cache.store(key("second"), QByteArray(mib, 'x'));
  // The newest entry stays whatever its size, so it is the older 200 MiB entry that gives way.
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{key("second")}));
  for (const char* hash : {"a", "b", "c"})
    cache.store(key(hash), QByteArray(60 * mib, 'x'));
  // A hit makes "a" the most recent; the next store drops "second", then "b".
  EXPECT_TRUE(cache.peek(asset("a", 1)));
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{key("second"), key("b"), key("c"), key("a")}));
  // Before this store the cache holds 1 + 3 * 60 = 181 MiB, which fits. With "d" it would be 241;
  // dropping "second" leaves 240, still too much, and dropping "b" leaves 180.
  cache.store(key("d"), QByteArray(60 * mib, 'x'));
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{key("c"), key("a"), key("d")}));
  EXPECT_EQ(cache.totalBytes(), 180 * mib);
  cache.forget(asset("a", 1));
  // Forgetting an entry must also give back its 60 MiB, or the budget would shrink over time.
  EXPECT_EQ(cache.totalBytes(), 120 * mib);
  // Under memory pressure everything goes; the cache keeps working.
  cache.clear();
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(cache.totalBytes(), 0);
  EXPECT_FALSE(cache.peek(asset("c", 1)));
  cache.store(key("e"), QByteArray(mib, 'x'));
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{key("e")}));
  EXPECT_EQ(cache.totalBytes(), mib);
}

TEST(DecodePicture, DecodesAtTheWidthAndRefusesWhatTheLimitsForbid) {
  QImage picture(800, 400, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  const Bytes jpg = encoded(picture, "jpg");
  const QImage small =
      decodePicture(QByteArray(reinterpret_cast<const char*>(jpg.data()), qsizetype(jpg.size())), 400);
  // Only the width is requested; the height follows the proportions, 400 * 400 / 800 = 200.
  EXPECT_EQ(small.size(), QSize(400, 200));

  // The largest accepted picture decodes.
  QImage largest(10000, 10000, QImage::Format_Grayscale8);
  largest.fill(200);
  const Bytes large = encoded(largest, "png");
  // Releases about 100 MB of pixels before the decoder allocates as much again.
  largest = QImage();
  const QImage decoded =
      decodePicture(QByteArray(reinterpret_cast<const char*>(large.data()), qsizetype(large.size())), 0);
  // A width of 0 asks for the picture at its own size.
  EXPECT_EQ(decoded.size(), QSize(10000, 10000));

  // A header past the limits gives a null image rather than an allocation.
  const auto decode = [](const Bytes& bytes, int width) {
    return decodePicture(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                         width);
  };
  EXPECT_TRUE(decode(png(20000, 20000) + zeros(64), 0).isNull());
  // A lying header: a decoy frame header of 100 x 100 before the real one
  // passes the header check, and the decoder refuses the file.
  const Bytes real = encoded(picture, "jpg");
  Bytes decoy(real.begin(), real.begin() + 2);
  // Keeps the two-byte start marker, inserts the decoy and then appends the rest of the real file.
  decoy = decoy + frame(0xC0, 100, 100) + Bytes(real.begin() + 2, real.end());
  EXPECT_EQ(image_size::imageDimensions(decoy), (PixelSize{100, 100}));
  EXPECT_TRUE(decode(decoy, 0).isNull());
  // A GIF whose frame claims 50000 x 50000 on a 10 x 10 screen stays bounded.
  const Bytes lyingGif = text("GIF89a") + bytesOf({10, 0, 10, 0, 0, 0, 0}) + bytesOf({0x2C, 0, 0, 0, 0}) +
                         bytesOf({0x50, 0xC3, 0x50, 0xC3, 0}) + bytesOf({2, 2, 0x4C, 0x01, 0}) +
                         bytesOf({0x3B});
  const QImage gif = decode(lyingGif, 0);
  // The bytes 0x50, 0xC3 are 0xC350 = 50000, little-endian. The decoder may refuse the file or
  // keep to the 10 x 10 screen, so both outcomes pass. The product is taken in 64 bits because
  // 50000 * 50000 overflows an int.
  EXPECT_TRUE(gif.isNull() || qint64(gif.width()) * gif.height() <= 100);
  EXPECT_TRUE(decodePicture(QByteArray("garbage"), 100).isNull());
}

}  // namespace
}  // namespace vardle::editor
