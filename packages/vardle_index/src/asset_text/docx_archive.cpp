// The ZIP side of the Word reader: the central directory and the main part's
// bytes. Every number is little-endian, every offset is checked against the
// length before it is read.

#include <zlib.h>

#include <cstring>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "vardle_domain/json_reader.h"
#include "vardle_domain/text_case.h"
#include "vardle_index/docx_text.h"

namespace vardle::docx_text {
namespace {

// The signatures are written as the little-endian readers return them: this one lies in the file
// as the bytes 50 4B 05 06, which start with "PK".
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kEndRecordBytes = 22;
// The 22 fixed bytes plus 65,535, the longest comment that a 16-bit length can announce.
constexpr std::size_t kEndRecordSearch = 65'557;
// The fixed part of a directory entry; name, extra field and comment follow it with lengths of
// their own.
constexpr std::size_t kDirectoryEntryBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
// A size or offset with all bits set says that the real value is in a ZIP64 field, which this
// reader does not read.
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
// Compared with the file type bits of a Unix mode, which sits in the upper half of an entry's
// external attributes.
constexpr std::uint32_t kSymbolicLinkType = 0xA000;
constexpr std::string_view kMainPart = "word/document.xml";

[[noreturn]] void refuse(const char* status) { throw DocxFailure(status); }

// Does no bounds check: the caller has to know that `at + 1` is inside the bytes. The casts to
// unsigned keep bytes from 0x80 up from being extended as negative numbers. The bytes 34 12 give
// 0x1234.
std::uint16_t u16At(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32At(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16At(bytes, at)) | static_cast<std::uint32_t>(u16At(bytes, at + 2))
                                                            << 16;
}

// The position of the end record whose comment reaches exactly the end.
std::size_t endRecordOf(std::string_view bytes) {
  const std::size_t length = bytes.size();
  // Must come before the loop, whose start `length - kEndRecordBytes` would wrap around for
  // shorter input.
  if (length < kEndRecordBytes) refuse("invalid");
  const std::size_t lowest = length > kEndRecordSearch ? length - kEndRecordSearch : 0;
  for (std::size_t i = length - kEndRecordBytes;; --i) {
    // The signature alone could also occur inside a comment, so the comment length has to fit too.
    // Without a comment the record starts at `length - 22`, and `i + 22 + 0` equals the length at
    // once.
    if (u32At(bytes, i) == kEndRecordSignature && i + kEndRecordBytes + u16At(bytes, i + 20) == length)
      return i;
    // Tested before the decrement, because `i` is unsigned and would wrap around below 0.
    if (i == lowest) refuse("invalid");
  }
}

bool isPrintableAscii(std::string_view name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

bool hasDotDotPart(std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    // Compares whole parts between slashes: "a/../b" matches, "a..b/c" does not.
    if (name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
      return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool isUnsafeName(std::string_view name) {
  // `front` needs a name that is not empty; `wordPart` refuses a name length of 0 before it calls
  // this.
  return name.front() == '/' || name.find('\\') != std::string_view::npos ||
         name.find(':') != std::string_view::npos || hasDotDotPart(name);
}

// Collects inflated bytes and refuses to grow past its limit. The inflater
// writes straight into its memory (`room`, then `commit`).
class LimitedBytes {
 public:
  // Reserves what the archive declares (never more than the limit), so the
  // bytes are not copied as they grow.
  LimitedBytes(std::size_t limit, std::size_t expected) : limit_(limit) {
    bytes_.reserve(std::min(limit, expected) + 1);
  }

  void add(std::string_view chunk) {
    // `used_` is at most `limit_` here, so the subtraction cannot wrap, whereas a sum of the two
    // sizes might.
    if (chunk.size() > limit_ - used_) refuse("too_large");
    bytes_.resize(used_);
    bytes_.append(chunk);
    used_ += chunk.size();
  }

  // Room for up to `wanted` bytes: never more than one byte past the limit,
  // which `commit` then refuses.
  std::pair<char*, std::size_t> room(std::size_t wanted) {
    // The extra byte tells "exactly full" from "too much". With 10 of 10 bytes used there is room
    // for 1: a stream that ends now writes nothing and passes, one that goes on makes `used_` 11
    // and is refused.
    const std::size_t size = std::min(wanted, limit_ - used_ + 1);
    // The string is longer than `used_` between calls, and growing it can move its memory, so a
    // pointer from an earlier call must not be used again.
    if (bytes_.size() < used_ + size) bytes_.resize(used_ + size);
    return {bytes_.data() + used_, size};
  }

  void commit(std::size_t count) {
    used_ += count;
    if (used_ > limit_) refuse("too_large");
  }

  std::string take() {
    // Cuts off the room that was handed out but not filled.
    bytes_.resize(used_);
    return std::move(bytes_);
  }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
  std::string bytes_;
};

struct Inflater {
  z_stream stream{};
  Inflater() {
    // Negative window bits select raw deflate, the form in ZIP entries, which has no zlib header
    // or checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream); }
  // The stream owns memory that the destructor frees, so a copy would free it twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Raw deflate, fed 64 KiB at a time, inflating into the sink's memory.
void inflateInto(std::string_view data, LimitedBytes& sink) {
  Inflater inflater;
  z_stream& stream = inflater.stream;
  std::size_t fed = 0;
  bool outputFull = false;
  while (true) {
    // Hands over the next slice only when the last one is used up, because setting `next_in`
    // earlier would drop unread input.
    if (stream.avail_in == 0 && fed < data.size()) {
      const std::size_t slice = std::min(kInflateSliceBytes, data.size() - fed);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      stream.avail_in = static_cast<uInt>(slice);
      fed += slice;
    } else if (stream.avail_in == 0 && !outputFull) {
      refuse("invalid");  // the data ends before the stream's last block
    }
    const auto [out, room] = sink.room(kInflateSliceBytes);
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = static_cast<uInt>(room);
    const int result = inflate(&stream, Z_NO_FLUSH);
    // `Z_BUF_ERROR` only means that this call could make no progress; whether that is fatal is
    // decided below.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) refuse("invalid");
    const std::size_t produced = room - stream.avail_out;
    outputFull = produced == room;
    // Committed before the check for the end of the stream, so the last piece counts towards the
    // limit too.
    sink.commit(produced);
    if (result == Z_STREAM_END) return;
    // Input and output room were both there and still nothing moved: going on would repeat the
    // same call forever.
    if (result == Z_BUF_ERROR && stream.avail_in != 0 && !outputFull) refuse("invalid");
  }
}

// "<!DOCTYPE" or "<!ENTITY" anywhere, in one pass over the rare "!".
bool declaresEntities(std::string_view xml) {
  // Starts at 1 because the byte before each "!" is read; a "!" at position 0 has no "<" before
  // it.
  std::size_t at = 1;
  while (at < xml.size()) {
    const void* found = std::memchr(xml.data() + at, '!', xml.size() - at);
    if (!found) return false;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - xml.data());
    if (xml[at - 1] == '<') {
      const std::string_view rest = xml.substr(at + 1);
      if (rest.substr(0, 7) == "DOCTYPE" || rest.substr(0, 6) == "ENTITY") return true;
    }
    ++at;
  }
  return false;
}

}  // namespace

// Walks the whole central directory and returns where the main part lies. It does not stop at the
// main part: an unacceptable entry after it still refuses the document. Nothing is inflated here;
// the sizes are those the directory declares.
WordPart wordPart(std::string_view bytes) {
  const std::size_t end = endRecordOf(bytes);
  // The disk numbers: both are 0 in an archive that is not split over several files.
  if (u16At(bytes, end + 4) != 0 || u16At(bytes, end + 6) != 0) refuse("invalid");
  const std::uint16_t entries = u16At(bytes, end + 10);
  // The total entry count must equal the count for this disk.
  if (entries < 1 || entries > kMostZipEntries || entries != u16At(bytes, end + 8)) refuse("unsupported");
  // 64 bits wide, so the sum of two 32-bit fields cannot wrap and slip under the limit below.
  const std::uint64_t directoryStart = u32At(bytes, end + 16);
  const std::uint64_t directoryEnd = directoryStart + u32At(bytes, end + 12);
  if (directoryEnd > end) refuse("unsupported");

  std::set<std::string_view> names;
  std::uint64_t total = 0;
  std::optional<WordPart> found;
  std::uint64_t p = directoryStart;
  for (std::uint16_t entry = 0; entry < entries; ++entry) {
    // With the 46 fixed bytes known to end before the end record, the field reads below stay in
    // bounds.
    if (p + kDirectoryEntryBytes > end || u32At(bytes, p) != kDirectorySignature) refuse("invalid");
    const std::uint16_t flags = u16At(bytes, p + 8);
    const std::uint16_t method = u16At(bytes, p + 10);
    const std::uint32_t crc = u32At(bytes, p + 16);
    const std::uint32_t compressed = u32At(bytes, p + 20);
    const std::uint32_t uncompressed = u32At(bytes, p + 24);
    const std::uint16_t nameLength = u16At(bytes, p + 28);
    const std::uint64_t next =
        p + kDirectoryEntryBytes + nameLength + u16At(bytes, p + 30) + u16At(bytes, p + 32);
    const std::uint32_t attributes = u32At(bytes, p + 38);
    const std::uint32_t localHeader = u32At(bytes, p + 42);
    // `next > end` also covers the name, which is cut out of the bytes only after this test.
    if (nameLength == 0 || nameLength > kLongestZipName || next > end || uncompressed == kZip64Marker ||
        compressed == kZip64Marker || localHeader == kZip64Marker || uncompressed > kLargestZipEntry ||
        (method != 0 && method != 8) || ((attributes >> 16) & 0xF000) == kSymbolicLinkType)
      refuse("unsupported");
    // Bit 0 marks an encrypted entry. One that is also unsupported by the test above is reported
    // as unsupported.
    if (flags & 1) refuse("password_protected");
    total += uncompressed;
    if (total > kLargestZipContent) refuse("too_large");
    const std::string_view name = bytes.substr(p + kDirectoryEntryBytes, nameLength);
    if (!isPrintableAscii(name)) refuse("unsupported");
    // `insert` reports a name that was already there, so no two entries can both claim to be the
    // main part.
    if (!names.insert(name).second || isUnsafeName(name)) refuse("invalid");
    // Lower-cased first, so the usual spelling "word/vbaProject.bin" is found as well. A document
    // with macros is refused.
    if (text::lowerCase(name) == "word/vbaproject.bin") refuse("unsupported");
    if (name == kMainPart) {
      if (uncompressed > kLargestWordPart) refuse("too_large");
      found = WordPart{localHeader, compressed, uncompressed, crc, method};
    }
    p = next;
  }
  // The entries must fill the declared directory exactly; a gap or a surplus means that count and
  // size disagree.
  if (p != directoryEnd || !found) refuse("invalid");
  return *found;
}

// Finds the main part through the directory, checks its local header against that entry, unpacks
// it and hands the XML to `wordText`. Sizes and checksum are taken from the directory, since a
// local header may leave them at 0.
std::string extractDocxText(std::string_view bytes) {
  const WordPart part = wordPart(bytes);
  const std::uint64_t o = part.localHeaderOffset;
  if (o + kLocalHeaderBytes > bytes.size() || u32At(bytes, o) != kLocalHeaderSignature) refuse("invalid");
  const std::uint16_t nameLength = u16At(bytes, o + 26);
  // Uses the local header's own extra field length, which may differ from the one in the
  // directory.
  const std::uint64_t start = o + kLocalHeaderBytes + nameLength + u16At(bytes, o + 28);
  const std::uint64_t stop = start + part.compressedSize;
  if (stop > bytes.size() || u16At(bytes, o + 8) != part.method || nameLength != kMainPart.size() ||
      bytes.substr(o + kLocalHeaderBytes, nameLength) != kMainPart)
    refuse("invalid");

  const std::string_view data = bytes.substr(start, part.compressedSize);
  LimitedBytes sink(kLargestWordPart, part.uncompressedSize);
  if (part.method == 8) {
    inflateInto(data, sink);
  } else {
    sink.add(data);
  }
  const std::string xml = sink.take();
  // The length is compared first; once it equals the 32-bit declared size, the cast for the
  // checksum loses nothing.
  if (xml.size() != part.uncompressedSize ||
      ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(xml.data()),
              static_cast<uInt>(xml.size())) != part.crc32)
    refuse("invalid");
  if (!json_reader::isValidUtf8(xml)) refuse("invalid");
  // `wordText` skips declarations without reading them, so entities defined there would never be
  // resolved. The search knows no context: a "<!DOCTYPE" inside an XML comment refuses the part
  // too.
  if (declaresEntities(xml)) refuse("invalid");
  return wordText(xml);
}

}  // namespace vardle::docx_text
