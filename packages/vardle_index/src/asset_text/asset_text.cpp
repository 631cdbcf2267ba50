/*
 * Turns a stored attachment into text and a status. The ending of the attachment's name picks the
 * reader and the size cap, the bytes are read once and checked against hash and length, and then
 * go to the Word, PDF or plain-text reader. Refusals and unreadable content come back as a result
 * with only a status, while running out of memory is passed on to the caller. With a crash guard
 * folder, a PDF parse runs under a lock and between the writing and the removal of a marker.
 */
#include "vardle_index/asset_text.h"

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_index/docx_text.h"
#include "vardle_index/extraction_guard.h"

namespace vardle::asset_text {
namespace {

enum class AttachmentKind { word, pdf, text, other };

bool endsWith(std::string_view text, std::string_view ending) {
  // The length test comes first because the subtraction would wrap around for a text shorter than
  // the ending.
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// Only ASCII letters matter for the endings, so ASCII lower-casing is enough.
AttachmentKind kindOf(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // "Report.DOCX" is lower-cased and read as Word, while "report.doc" matches no ending and
  // becomes `other`.
  if (endsWith(lower, ".docx")) return AttachmentKind::word;
  if (endsWith(lower, ".pdf")) return AttachmentKind::pdf;
  if (endsWith(lower, ".txt")) return AttachmentKind::text;
  return AttachmentKind::other;
}

AssetText bare(std::string_view status) { return AssetText{std::string(status), {}, {}}; }

AssetText wordTextOf(std::string_view bytes) {
  try {
    return AssetText{std::string(status::ready), docx_text::extractDocxText(bytes), {}};
  } catch (const docx_text::DocxFailure& failure) {
    return bare(failure.status());
  } catch (const std::bad_alloc&) {
    // `std::bad_alloc` is itself a `std::exception`, so without this earlier handler a lack of
    // memory would be reported as an invalid document.
    throw;
  } catch (const std::exception&) {
    return bare(status::invalid);
  }
}

AssetText plainTextOf(std::string bytes) {
  // Text in another encoding is not converted: it gives a status and no text.
  if (!json_reader::isValidUtf8(bytes)) return bare(status::unsupportedEncoding);
  const std::size_t bom = bytes.find("\xEF\xBB\xBF");
  if (bom != std::string::npos) bytes.erase(bom, 3);
  return AssetText{std::string(status::ready), std::move(bytes), {}};
}

// Joins the pages with one line break between neighbours and keeps the page list beside the text.
// An empty page still adds its break, so "a", "", "b" become "a\n\nb".
AssetText fromLayer(pdf_text::PdfTextLayer layer) {
  AssetText text{std::move(layer.status), {}, std::move(layer.pages)};
  for (std::size_t page = 0; page < text.pages.size(); ++page) {
    if (page > 0) text.text += '\n';
    text.text += text.pages[page];
  }
  return text;
}

AssetText pdfTextOf(const ExtractionTools& tools, std::string_view bytes, const std::string& hash,
                    const std::optional<std::string>& crashGuard) {
  if (!crashGuard) return fromLayer(pdf_text::extractPdfText(bytes, tools.pdf));
  // Held until the function returns, so checking the marker, parsing and removing the marker are
  // one step for others that use the folder.
  const extraction_guard::GuardedParseLock lock(tools.files, *crashGuard);
  const std::string marker = extraction_guard::markerFile(*crashGuard, hash);
  // The marker is on disk before the parser starts, so it survives if the process dies during the
  // parse. An exception from the parse leaves it behind as well.
  if (!extraction_guard::beginGuardedParse(tools.files, marker)) return bare(status::tooLarge);
  pdf_text::PdfParse parse = pdf_text::parsePdf(bytes, tools.pdf);
  // A parse that did not finish keeps its marker: the guard counts it.
  if (parse.finished) extraction_guard::endGuardedParse(tools.files, marker);
  return fromLayer(std::move(parse.layer));
}

AssetText readTextAsset(const ExtractionTools& tools, const std::string& vaultDirectory,
                        const std::string& hash, std::int64_t expectedLength, std::string_view attachmentName,
                        const std::optional<std::string>& crashGuard) {
  const AttachmentKind kind = kindOf(attachmentName);
  if (kind == AttachmentKind::other) return bare(status::unsupported);
  const std::int64_t cap = kind == AttachmentKind::text ? kLargestTextAsset : kLargestDocumentAsset;
  VerifiedAssetBytes read = readVerifiedAssetBytes(tools.files, vaultDirectory, hash, expectedLength, cap);
  // Without bytes, the status of the read (missing, invalid, too large or unavailable) is passed
  // on unchanged.
  if (!read.bytes) return bare(read.status);
  switch (kind) {
    case AttachmentKind::pdf:
      return pdfTextOf(tools, *read.bytes, hash, crashGuard);
    case AttachmentKind::word:
      return wordTextOf(*read.bytes);
    // Only `text` gets here, since `other` has returned before the file was read.
    default:
      return plainTextOf(std::move(*read.bytes));
  }
}

}  // namespace

AssetText extractTextAsset(const ExtractionTools& tools, const std::string& vaultDirectory,
                           const std::string& hash, std::int64_t expectedLength,
                           std::string_view attachmentName, const std::optional<std::string>& crashGuard) {
  try {
    return readTextAsset(tools, vaultDirectory, hash, expectedLength, attachmentName, crashGuard);
  } catch (const FileSystemError&) {
    // The verified read turns its own file errors into a status, so this handler serves the later
    // steps, such as creating the guard folder or writing a marker.
    return bare(status::unavailable);
  }
}

}  // namespace vardle::asset_text
