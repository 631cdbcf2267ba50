#pragma once

// The text of a Word document (".docx"), read from its bytes without trusting
// them. Only the ZIP structure needed to find "word/document.xml" is read,
// and the archive is refused, by its central directory alone, before a byte
// is inflated when it is unusual: other disks, 0 or more than 512 entries,
// names outside printable ASCII or longer than 240 bytes, duplicate names,
// absolute names and names with ".." parts, symbolic links, ZIP64 markers,
// methods other than stored and deflated, declared sizes above the limits,
// an encrypted entry, a macro project ("word/vbaproject.bin" in any case).
// The main part is then inflated (raw deflate, 64 KiB input slices) into a
// sink that refuses to grow past 8 MiB, checked against its declared length
// and CRC-32, decoded as strict UTF-8 and refused when it holds "<!DOCTYPE"
// or "<!ENTITY"; its text comes from one pass over the XML events of a small
// reader of our own (the five predefined entities and numeric character
// references; no tree, at most 200,000 events and 64 open elements).
//
// Every refusal is a DocxFailure carrying one status word of asset_text.h:
// "invalid", "unsupported", "too_large" or "password_protected". Nothing else
// is thrown for any input but std::bad_alloc. Pure functions: any thread.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vardle::docx_text {

// Ends the reading of a Word document early; `status()` is the status word.
class DocxFailure : public std::runtime_error {
 public:
  explicit DocxFailure(std::string status) : std::runtime_error(status), status_(std::move(status)) {}
  const std::string& status() const noexcept { return status_; }

 private:
  std::string status_;
};

inline constexpr std::size_t kLargestWordPart = 8'388'608;     // "word/document.xml", bytes
inline constexpr std::size_t kLargestWordText = 8'388'608;     // UTF-16 code units
inline constexpr std::size_t kLargestZipEntry = 33'554'432;    // one entry, uncompressed
inline constexpr std::size_t kLargestZipContent = 67'108'864;  // all entries, uncompressed
inline constexpr std::size_t kMostZipEntries = 512;
inline constexpr std::size_t kLongestZipName = 240;
inline constexpr std::size_t kMostXmlEvents = 200'000;
inline constexpr std::size_t kDeepestXmlNesting = 64;
inline constexpr std::size_t kInflateSliceBytes = 65'536;

// The central-directory facts of "word/document.xml".
struct WordPart {
  std::uint32_t localHeaderOffset = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  bool operator==(const WordPart&) const = default;
};

// The text of the document: each paragraph's text runs, tabs ("\t") and
// breaks ("\n") followed by "\n", without trailing white space at the end.
// Fails with DocxFailure.
std::string extractDocxText(std::string_view bytes);

// The steps of extractDocxText, for tests: the central directory's entry of
// the main part, and the text of the main part's XML (already strict UTF-8).
WordPart wordPart(std::string_view bytes);
std::string wordText(std::string_view xml);

}  // namespace vardle::docx_text
