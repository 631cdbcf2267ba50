/*
 * Turns one vault document into a PDF file, from reading its images and choosing fonts to writing
 * the result under a free name. exportNotePdf drives the rest: it gathers the code points the
 * document and the layout will show, and that set decides which fallback fonts are loaded. Images,
 * fonts and labels then go to documentToPdf, whose bytes stay in memory until the target name is
 * picked. The remaining functions prepare or check inputs: labels, file stem, paper size and image
 * limits.
 */
#include <QList>
#include <QString>
#include <cstdint>
#include <span>
#include <utility>

#include "document_formats/attachment_policy.h"
#include "document_formats/export_file_names.h"
#include "document_formats/note_export.h"
#include "note_pdf/note_pdf.h"
#include "note_pdf/note_pdf_layout.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/image_header.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/file_system/new_file.h"

namespace qavro::note_pdf {
namespace {

using document_formats::memberOf;
using document_formats::stringMember;
using vardle::Json;

constexpr std::int64_t kLongestPdfImageSide = 16'384;
// The tighter limit for large squares: 16,384 × 16,384 is 268,435,456 pixels and fails, while
// 10,000 × 10,000 just passes.
constexpr std::int64_t kMostPdfImagePixels = 100'000'000;
// Font files are read whole; none of the system's is near this.
constexpr std::size_t kLargestFontFile = 64U * 1024U * 1024U;

// Converting to UCS-4 joins surrogate pairs, so a character beyond U+FFFF enters the set as one
// code point and not as two halves that no font would hold.
void addCodePoints(CodePoints& points, std::string_view text) {
  for (const char32_t point : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4())
    points.insert(point);
}

void addStringMember(CodePoints& points, const Json& value, std::string_view key) {
  if (const std::string* text = stringMember(value, key)) addCodePoints(points, *text);
}

}  // namespace

// The German defaults serve as the keys given to `translate`. A field added to PdfLabels must also
// be listed here, or it stays German in every language.
PdfLabels translatedPdfLabels(const std::function<std::string(const std::string&)>& translate) {
  PdfLabels labels;
  for (std::string* field : {&labels.pageOf, &labels.projects, &labels.topics, &labels.meeting,
                             &labels.participants, &labels.place, &labels.due, &labels.assignees,
                             &labels.priority, &labels.high, &labels.low, &labels.inProgress, &labels.blocked,
                             &labels.cancelled, &labels.attachment, &labels.image, &labels.reference})
    *field = translate(*field);
  return labels;
}

CodePoints pdfCodePoints(const Json& data, const NamesTable& names) {
  CodePoints points;
  addStringMember(points, data, "title");
  for (const auto& [id, name] : names)
    addCodePoints(points, name);
  const Json& blocks = memberOf(data, "blocksById");
  // The title and names are already in the set, so a document without a block table still answers
  // those.
  if (!blocks.isObject()) return points;
  for (const auto& [id, block] : blocks.asObject()) {
    if (!block.isObject()) continue;
    const Json& runs = memberOf(block, "runs");
    if (runs.isArray())
      for (const Json& run : runs.asArray())
        for (const std::string_view key : {"text", "label", "fallbackLabel"})
          addStringMember(points, run, key);
    const Json& attrs = memberOf(block, "attrs");
    addStringMember(points, attrs, "alt");
    addStringMember(points, attrs, "fallbackLabel");
    addStringMember(points, memberOf(attrs, "asset"), "name");
  }
  return points;
}

// Has to stay in step with the signs the layout draws: one that is left out here cannot cause a
// fallback font to be loaded.
CodePoints layoutSigns(const Json& data) {
  CodePoints signs;
  const Json& blocks = memberOf(data, "blocksById");
  if (!blocks.isObject()) return signs;
  for (const auto& [id, block] : blocks.asObject()) {
    const std::string_view type = document_formats::textOf(memberOf(block, "type"));
    if (type == "web_card") signs.insert({U'↗', U'·'});
    if (type == "reference_embed") signs.insert(U'→');
    if (type == "bullet_item") signs.insert(U'•');
    if (type == "attachment") signs.insert(U'–');
    if (memberOf(memberOf(block, "attrs"), "task").isObject()) signs.insert(U'·');
  }
  return signs;
}

std::optional<std::string> _readFont(vardle::FileSystem& files, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // The try sits inside the loop, so a failing path costs only itself. A read with any other
    // outcome, such as a file over the size cap, also moves on to the next path.
    try {
      // Font folders often hold links to the files of another package.
      vardle::CappedFileRead read = files.readCappedRegularFile(files.resolvedPath(path), kLargestFontFile);
      if (read.outcome == vardle::CappedFileRead::Outcome::read) return std::move(read.bytes);
    } catch (const vardle::FileSystemError&) {
    }
  }
  return std::nullopt;
}

PdfFontFiles loadSystemPdfFonts(vardle::FileSystem& files, FontLocator& locator, const FontTest& missing,
                                const CodePoints& wanted) {
  PdfFontFiles fonts;
  fonts.regular = _readFont(files, locator.facePaths(FontFace::regular));
  // An unreadable regular face makes `missing` throw FormatError, which passes through to the
  // caller. Broken fallbacks are merely skipped further down.
  const bool fallbackNeeded = !fonts.regular || missing(*fonts.regular);
  fonts.bold = _readFont(files, locator.facePaths(FontFace::bold));
  fonts.italic = _readFont(files, locator.facePaths(FontFace::italic));
  fonts.boldItalic = _readFont(files, locator.facePaths(FontFace::boldItalic));
  fonts.mono = _readFont(files, locator.facePaths(FontFace::mono));
  fonts.monoBold = _readFont(files, locator.facePaths(FontFace::monoBold));
  if (!fallbackNeeded) return fonts;
  // What no face read so far covers; each further fallback must add to it.
  CodePoints uncovered = wanted;
  // Asks the font about one code point at a time and erases those it has from the shared
  // `uncovered` set. Points below 33 go without asking, as they need no glyph.
  const auto dropCovered = [&uncovered](std::string_view font) {
    for (auto point = uncovered.begin(); point != uncovered.end();)
      point = *point < 33 || !fontMissesAny(font, {*point}) ? uncovered.erase(point) : std::next(point);
  };
  if (fonts.regular) dropCovered(*fonts.regular);
  // Say A, → and 漢 are wanted and the regular face has only A. A first fallback with → is kept,
  // which leaves 漢. A second one that lacks 漢 leaves the count at 1 and is dropped. A third that
  // has it is kept, and the loop ends before reading another file.
  for (const std::string& path : locator.fallbackPaths()) {
    // Even with nothing left to cover, the loop goes on until one fallback is kept, so a missing
    // regular face still gets a substitute if any can be read.
    if (!fonts.fallbacks.empty() && uncovered.empty()) break;
    std::optional<std::string> bytes = _readFont(files, {path});
    if (!bytes) continue;
    const std::size_t before = uncovered.size();
    try {
      dropCovered(*bytes);
    } catch (const vardle::FormatError&) {
      continue;
    }
    if (fonts.fallbacks.empty() || uncovered.size() < before) fonts.fallbacks.push_back(std::move(*bytes));
  }
  return fonts;
}

bool pdfImageWithinLimits(std::string_view bytes) {
  const auto size = vardle::image_header::imageDimensions(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // A header that gives no dimensions counts as outside the limits.
  if (!size) return false;
  const std::int64_t width = size->width;
  const std::int64_t height = size->height;
  return width >= 1 && height >= 1 && width <= kLongestPdfImageSide && height <= kLongestPdfImageSide &&
         width * height <= kMostPdfImagePixels;
}

std::string pdfStem(const Json& data, std::string_view untitled) {
  std::string_view title = vardle::text::trimmed(document_formats::textOf(memberOf(data, "title")));
  if (title.empty()) title = untitled;
  std::string stem = attachment_policy::safeAttachmentFileName(title);
  // Runs after the safe-name rule so that full stops the rule leaves at the end go too; otherwise
  // "Plan." would become "Plan..pdf".
  while (!stem.empty() && stem.back() == '.')
    stem.pop_back();
  return stem.empty() ? std::string(attachment_policy::kFallbackAttachmentName) : stem;
}

bool letterPaper(std::string_view localeName) {
  // Starts with one empty part so that back() is valid from the first character. "es-mx" splits
  // into ES and MX and answers true; "C.UTF-8" has UTF as its second part and answers false, as
  // does a bare "en".
  std::vector<std::string> parts(1);
  for (const char c : localeName) {
    if (c == '_' || c == '.' || c == '-')
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  if (parts.size() < 2) return false;
  return parts[1] == "US" || parts[1] == "CA" || parts[1] == "MX" || parts[1] == "PH";
}

// The name is only looked up, not reserved, so the later write must still cope with a file that
// has taken it meanwhile.
std::string freePdfName(vardle::FileSystem& files, const std::string& folder, std::string_view stem) {
  return document_formats::_freeName(files, folder, stem, ".pdf");
}

std::string exportNotePdf(vardle::FileSystem& files, FontLocator& fonts, const PdfExportRequest& request) {
  const ImageTable images = document_formats::reachableImages(files, request.vaultDirectory, request.data);
  CodePoints wanted = pdfCodePoints(request.data, request.names);
  // Must come before the fonts are loaded, since the lambda below refers to this same set and the
  // loader copies it to track what is still uncovered.
  wanted.merge(layoutSigns(request.data));
  const PdfFontFiles faces = loadSystemPdfFonts(
      files, fonts, [&wanted](std::string_view font) { return fontMissesAny(font, wanted); }, wanted);
  // The creation time comes from `files`, so a file system with a fixed clock gives repeatable
  // bytes. Layout errors surface here, before any target name is chosen or file created.
  const std::string bytes = documentToPdf(request.data, images, faces, request.letter ? kUsLetter : kA4,
                                          request.labels, request.names, files.currentTimeMicros());
  const std::string target =
      request.targetFolder + "/" + freePdfName(files, request.targetFolder, request.stem);
  vardle::new_file::writeNewFile(files, target, bytes);
  return target;
}

}  // namespace qavro::note_pdf
