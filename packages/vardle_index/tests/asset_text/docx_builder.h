#pragma once

// Word files for tests, written here with zlib: ZIP archives whose entries,
// declared sizes, flags and attributes each test chooses, and the main part
// around a body of paragraphs. Also used by the benchmarks.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vardle::docx_builder {

inline void putU16(std::string& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
inline void putU32(std::string& out, std::size_t at, std::uint32_t value) {
  putU16(out, at, value & 0xFFFF);
  putU16(out, at + 2, value >> 16);
}
inline void appendU16(std::string& out, std::uint32_t value) {
  out.append(2, '\0');
  putU16(out, out.size() - 2, value);
}
inline void appendU32(std::string& out, std::uint32_t value) {
  out.append(4, '\0');
  putU32(out, out.size() - 4, value);
}

inline std::string rawDeflate(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline std::uint32_t crcOf(std::string_view data) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                                          static_cast<uInt>(data.size())));
}

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  std::uint16_t flags = 0;
  std::uint32_t externalAttributes = 0;
  // Declared in the central directory instead of the real values.
  std::optional<std::uint32_t> declaredUncompressed;
  std::optional<std::uint32_t> declaredCrc;
  std::optional<std::uint16_t> declaredMethod;
  // The bytes stored, instead of `data` deflated or copied.
  std::optional<std::string> storedBytes;
};

// The archive; `comment` follows the end record, whose comment length is
// that of `comment` unless `declaredCommentLength` says otherwise.
inline std::string zipOf(const std::vector<ZipEntry>& entries, const std::string& comment = "",
                         std::optional<std::uint16_t> declaredCommentLength = std::nullopt) {
  std::string out;
  std::string directory;
  for (const ZipEntry& entry : entries) {
    const std::string stored =
        entry.storedBytes ? *entry.storedBytes : (entry.deflate ? rawDeflate(entry.data) : entry.data);
    const std::uint16_t method = entry.declaredMethod.value_or(entry.deflate ? 8 : 0);
    const std::uint32_t crc = entry.declaredCrc.value_or(crcOf(entry.data));
    const std::uint32_t size =
        entry.declaredUncompressed.value_or(static_cast<std::uint32_t>(entry.data.size()));
    // The fields from the version needed to the extra length, which both
    // headers share.
    const auto appendShared = [&](std::string& to) {
      appendU16(to, 20);
      appendU16(to, entry.flags);
      appendU16(to, method);
      appendU32(to, 0);
      appendU32(to, crc);
      appendU32(to, static_cast<std::uint32_t>(stored.size()));
      appendU32(to, size);
      appendU16(to, static_cast<std::uint32_t>(entry.name.size()));
      appendU16(to, 0);
    };
    const auto offset = static_cast<std::uint32_t>(out.size());
    appendU32(out, 0x04034b50);
    appendShared(out);
    out += entry.name;
    out += stored;

    appendU32(directory, 0x02014b50);
    appendU16(directory, 0x0314);
    appendShared(directory);
    appendU16(directory, 0);
    appendU16(directory, 0);
    appendU16(directory, 0);
    appendU32(directory, entry.externalAttributes);
    appendU32(directory, offset);
    directory += entry.name;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out += directory;
  appendU32(out, 0x06054b50);
  appendU16(out, 0);
  appendU16(out, 0);
  appendU16(out, static_cast<std::uint32_t>(entries.size()));
  appendU16(out, static_cast<std::uint32_t>(entries.size()));
  appendU32(out, static_cast<std::uint32_t>(directory.size()));
  appendU32(out, directoryOffset);
  appendU16(out, declaredCommentLength.value_or(static_cast<std::uint16_t>(comment.size())));
  out += comment;
  return out;
}

// Where the end record of an archive without comment starts.
inline std::size_t endRecordOf(const std::string& zip) { return zip.size() - 22; }

inline std::string documentXml(std::string_view body) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<w:document "
             "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>") +
         std::string(body) + "</w:body></w:document>";
}

inline ZipEntry contentTypes() {
  return ZipEntry{"[Content_Types].xml",
                  "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                  "content-types\"><Override PartName=\"/word/document.xml\" ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"};
}

inline ZipEntry mainPart(std::string xml) { return ZipEntry{"word/document.xml", std::move(xml)}; }

// A Word file whose body is `body`.
inline std::string docxOf(std::string_view body) {
  return zipOf({contentTypes(), mainPart(documentXml(body))});
}

}  // namespace vardle::docx_builder
