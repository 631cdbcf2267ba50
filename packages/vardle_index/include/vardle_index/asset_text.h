#pragma once

// Searchable text of attachments, and the one verified read of asset bytes.
//
// An attachment block names its asset by SHA-256 and length; its bytes are
// read only when the asset file is a regular file (links not followed) of
// exactly that length and content, and never past a cap. Word documents
// (".docx", docx_text.h), PDF files (".pdf", pdf_text.h, behind the crash
// guard of extraction_guard.h) and UTF-8 text files (".txt") give text;
// every outcome is a status word:
//
//   "ready"                text was extracted (for a PDF: a page not blank)
//   "no_text_layer"        a PDF whose pages are all blank, or that has none
//   "unsupported"          another name ending; a Word file with ZIP features
//                          the reader refuses or with a macro project
//   "unsupported_encoding" a ".txt" file that is not strict UTF-8
//   "missing"              no asset file for the hash
//   "invalid"              not a regular file, another size or SHA-256; a
//                          broken Word file; a PDF that cannot be read, or
//                          whose program crashed or was stopped
//   "too_large"            over a byte, size, event, nesting or text limit;
//                          a PDF the crash guard refuses
//   "password_protected"   a Word file with an encrypted entry; a PDF that
//                          needs a password
//   "too_many_pages"       a PDF of more than 512 pages
//   "too_much_text"        a PDF page above 100,000 characters, or all pages
//                          above 2,097,152 together
//   "unavailable"          the file system failed while reading the asset or
//                          writing a crash-guard marker
//
// Threads: any thread; the calls block on the file system and on the PDF
// program. Nothing is kept between calls but the crash-guard markers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_index/pdf_text.h"
#include "vardle_storage/file_system/file_system.h"

namespace vardle::asset_text {

// The version of this extraction: part of every crash-guard marker's name
// and stored with every extracted row, so that an index of another version
// is rebuilt rather than updated.
inline constexpr int kParserVersion = 3;

inline constexpr std::int64_t kLargestDocumentAsset = 25'165'824;  // ".docx" and ".pdf"
inline constexpr std::int64_t kLargestTextAsset = 8'388'608;       // ".txt"
inline constexpr std::int64_t kLargestPreviewAsset = 25'165'824;   // opened for preview
inline constexpr std::int64_t kLargestImageAsset = 8'388'608;      // shown as an image
inline constexpr std::size_t kReadChunkBytes = 65'536;

namespace status {
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view noTextLayer = "no_text_layer";
inline constexpr std::string_view unsupported = "unsupported";
inline constexpr std::string_view unsupportedEncoding = "unsupported_encoding";
inline constexpr std::string_view missing = "missing";
inline constexpr std::string_view invalid = "invalid";
inline constexpr std::string_view tooLarge = "too_large";
inline constexpr std::string_view passwordProtected = "password_protected";
inline constexpr std::string_view tooManyPages = "too_many_pages";
inline constexpr std::string_view tooMuchText = "too_much_text";
inline constexpr std::string_view unavailable = "unavailable";
}  // namespace status

struct AssetText {
  std::string status;
  std::string text;                // "ready" and "no_text_layer" only
  std::vector<std::string> pages;  // PDF pages of "ready" and "no_text_layer"
  bool operator==(const AssetText&) const = default;
};

struct VerifiedAssetBytes {
  std::string status;                // "ready", "missing", "invalid", "too_large" or "unavailable"
  std::optional<std::string> bytes;  // with "ready" only
};

// The bytes of the asset `hash` of the vault when they are exactly the
// `expectedLength` bytes whose SHA-256 is `hash` and no more than `cap`:
// "missing" when nothing is at the asset's path; "invalid" for a link, a
// folder or another entry, or another size or content; "too_large" when the
// expected length is above the cap (nothing read) or more than the cap turns
// up while reading (the read stops there); "unavailable" when the file
// system fails. Read in pieces of kReadChunkBytes, the file opened without
// following a link and closed on every path. FormatError "Invalid asset
// hash" unless the hash is 64 lower-case hex digits.
VerifiedAssetBytes readVerifiedAssetBytes(FileSystem& files, const std::string& vaultDirectory,
                                          const std::string& hash, std::int64_t expectedLength,
                                          std::int64_t cap);

// What extraction works through: the file system of the vault and of the
// crash guard, and the PDF program.
struct ExtractionTools {
  FileSystem& files;
  pdf_text::PdfTextProgram& pdf;
};

// The text of the attachment `attachmentName` stored as asset `hash` of
// `expectedLength` bytes. The name's ending, in any case, chooses the
// reader: ".docx" and ".pdf" read at most kLargestDocumentAsset bytes,
// ".txt" at most kLargestTextAsset (strict UTF-8, a first U+FEFF removed).
// A PDF is parsed behind the crash guard in the folder `crashGuard` (none:
// unguarded). Every expected problem is a status; FormatError "Invalid asset
// hash" passes to the caller.
AssetText extractTextAsset(const ExtractionTools& tools, const std::string& vaultDirectory,
                           const std::string& hash, std::int64_t expectedLength,
                           std::string_view attachmentName, const std::optional<std::string>& crashGuard);

}  // namespace vardle::asset_text
