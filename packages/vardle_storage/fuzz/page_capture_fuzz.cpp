// libFuzzer target over the readers of stored page captures: the first byte
// picks the reader, the rest is its input.
//   0: a record's bytes, decoded and checked; an accepted record is walked
//      (order, text, and a fragment lookup with the record's own text);
//   1: a fragment looked up in a fixed small record;
//   2: image bytes through the header reader and the web image check.
// No input may crash, trip a sanitizer, or fail other than with a
// FormatError; an accepted image size is always within the limits.
//   build/fuzz/packages/vardle_storage/qavro_fuzz_page_capture -max_total_time=60 -max_len=100000

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "vardle_domain/errors.h"
#include "vardle_domain/image_header.h"
#include "vardle_storage/page_capture/page_capture.h"
#include "vardle_storage/page_capture/page_capture_store.h"

namespace {

const vardle::page_capture::PageCapture& smallCapture() {
  static const vardle::page_capture::PageCapture capture = vardle::page_capture::decodePageCapture(
      R"({"format":"qavro-page-capture","version":1,"url":"u","finalUrl":"u","title":"t","siteName":"s",)"
      R"("capturedAt":"2026-01-01T00:00:00.000Z","mode":"plain","anchors":{"a":"h"},"rootBlockIds":["h","p"],)"
      R"("blocksById":{"h":{"id":"h","type":"heading","runs":[{"kind":"text","text":"Über uns"}],"children":["p"]},)"
      R"("p":{"id":"p","type":"paragraph","runs":[{"kind":"text","text":"Zweiter Satz"}],"children":["h"]}}})");
  return capture;
}

void readRecord(std::string_view bytes) {
  try {
    const vardle::page_capture::PageCapture capture = vardle::page_capture::decodePageCapture(bytes);
    const std::string text = capture.plainText();
    (void)capture.blockOrder();
    (void)capture.anchors();
    (void)capture.blockForFragment(":~:text=" + text.substr(0, 16));
  } catch (const vardle::FormatError&) {
  }
}

void readImage(std::string_view bytes) {
  const std::span<const std::uint8_t> header(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
  (void)vardle::image_header::imageDimensions(header);
  const auto bounded = vardle::image_header::boundedImageDimensions(header);
  if (bounded && !vardle::image_header::withinPixelLimits(*bounded)) std::abort();
  if (vardle::page_capture::webImageType(bytes).has_value() != bounded.has_value()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      readRecord(input);
      break;
    case 1:
      (void)smallCapture().blockForFragment(input);
      break;
    default:
      readImage(input);
      break;
  }
  return 0;
}
