#pragma once

// One document of a vault as a laid-out PDF file in a folder the user chose.
//
// `exportNotePdf` runs these stages in this order:
//   1. the image blocks reachable from the roots (an explicit stack, each id
//      once, never more ids than blocks) have their assets read once per
//      hash and checked against the length and SHA-256 the block records
//      (document_formats::reachableImages);
//   2. the code points the document shows (`pdfCodePoints`);
//   3. the fonts (`loadSystemPdfFonts`, with `fontMissesAny` over those code
//      points and the signs the layout writes itself, `layoutSigns`);
//   4. the layout (`documentToPdf`, note_pdf_layout.h) on A4 or US Letter;
//   5. the first free name "<stem>.pdf", "<stem> (2).pdf", ... in the target
//      folder (a dangling link counts as taken);
//   6. new_file::writeNewFile, which never replaces a file.
// Failures, each leaving nothing behind:
//   - FormatError "Eine Datei der Notiz ist beschädigt": an image asset that
//     is missing, not a regular file, or of another length or digest;
//   - FormatError "Invalid asset hash": a hash that is not 64 lower-case
//     hexadecimal digits;
//   - FormatError "Unreadable font": the regular face cannot be parsed;
//   - the layout's failures (note_pdf_layout.h);
//   - FileSystemError from the file system, "Target appeared while writing"
//     when the chosen name is taken meanwhile.
// The vault is only read.
//
// Fonts on Linux: each face is looked up through the font locator (the
// system's is fontconfig) among the families metric-compatible with the
// document's design (Arial and Courier New: Liberation Sans and Liberation
// Mono, Arimo and Cousine); a face that is not found is null and the layout
// takes the system's own sans-serif or monospaced face. Fallback faces (DejaVu
// Sans, then the Noto families where installed) are read only when the
// regular face misses a code point, and each only while something is still
// missed.
//
// Threads: any (the export command runs it in a one-shot job); the file
// system and the locator must be safe to call from it. Nothing is shared.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document_formats/document_view.h"
#include "document_formats/docx_writer.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::note_pdf {

using document_formats::ImageTable;
using document_formats::NamesTable;
using CodePoints = std::set<char32_t>;

inline constexpr char kUnreadableFont[] = "Unreadable font";

// The texts the layout writes, translated by the caller.
struct PdfLabels {
  std::string pageOf = "Seite {0} von {1}";
  std::string projects = "Projekte";
  std::string topics = "Themen";
  std::string meeting = "Meeting";
  std::string participants = "Teilnehmende";
  std::string place = "Ort";
  std::string due = "Fällig";
  std::string assignees = "Zuständig";
  std::string priority = "Priorität";
  std::string high = "hoch";
  std::string low = "niedrig";
  std::string inProgress = "in Arbeit";
  std::string blocked = "blockiert";
  std::string cancelled = "abgebrochen";
  std::string attachment = "Anhang";
  std::string image = "Bild";
  std::string reference = "Referenz";
};

// The labels with each German text passed through `translate`.
PdfLabels translatedPdfLabels(const std::function<std::string(const std::string&)>& translate);

// Font file bytes; none where a face was not found or not readable.
struct PdfFontFiles {
  std::optional<std::string> regular;
  std::optional<std::string> bold;
  std::optional<std::string> italic;
  std::optional<std::string> boldItalic;
  std::optional<std::string> mono;
  std::optional<std::string> monoBold;
  std::vector<std::string> fallbacks;
};

struct PageFormat {
  double width = 0;
  double height = 0;
};
inline constexpr PageFormat kA4{595.275590551181, 841.8897637795275};
inline constexpr PageFormat kUsLetter{612, 792};

enum class FontFace { regular, bold, italic, boldItalic, mono, monoBold };

// Where the font files of the system lie.
class FontLocator {
 public:
  virtual ~FontLocator() = default;
  // Paths of files holding `face`, best first (may be empty).
  virtual std::vector<std::string> facePaths(FontFace face) = 0;
  // Paths of fallback faces, in the order they are tried.
  virtual std::vector<std::string> fallbackPaths() = 0;
};
// The system's fonts as fontconfig knows them. Safe from any thread.
std::shared_ptr<FontLocator> systemFontLocator();

// Everything one export needs; copies, owned by the job that runs it.
struct PdfExportRequest {
  std::string vaultDirectory;
  vardle::Json data;
  std::string stem;  // made file-safe by the caller
  std::string targetFolder;
  PdfLabels labels;
  bool letter = false;
  NamesTable names;
};

// Writes the PDF and answers its full path (see above).
std::string exportNotePdf(vardle::FileSystem& files, FontLocator& fonts, const PdfExportRequest& request);

// The code points of the title, the names table's values, and of every
// block of `blocksById` (reachable or not): its runs' `text`, `label` and
// `fallbackLabel`, its attrs' `alt` and `fallbackLabel`, its asset's `name`.
CodePoints pdfCodePoints(const vardle::Json& data, const NamesTable& names);

// The signs the layout writes itself for the blocks `data` holds: "↗" and
// "·" for web cards, "→" for reference boxes, "•" for bullets, "–" for
// attachments without a name, "·" for task info lines.
CodePoints layoutSigns(const vardle::Json& data);

// Whether the TrueType or OpenType font in `font` has no glyph for a code
// point of `wanted` at 33 or above. FormatError "Unreadable font" when the
// bytes are no font.
bool fontMissesAny(std::string_view font, const CodePoints& wanted);

// The family name the font in `font` gives itself; FormatError
// "Unreadable font" as above.
std::string fontFamilyName(std::string_view font);

// Answers whether a font lacks a code point the document needs.
using FontTest = std::function<bool(std::string_view font)>;

// The faces read through `files` from the paths of `locator` (the first
// path that can be read serves). The fallbacks are read when the regular face
// is missing or `missing` says it misses something; a fallback is kept when
// it is the first one or covers what the kept ones still miss.
PdfFontFiles loadSystemPdfFonts(vardle::FileSystem& files, FontLocator& locator, const FontTest& missing,
                                const CodePoints& wanted);

// The first of `paths` that is (or links to) a regular file that can be
// read, whole; none when no path serves. File-system failures move on to
// the next path.
std::optional<std::string> _readFont(vardle::FileSystem& files, const std::vector<std::string>& paths);

// Whether the header of `bytes` names a known image format with each side in
// 1..16,384 pixels and at most 100,000,000 pixels. Nothing is decoded.
bool pdfImageWithinLimits(std::string_view bytes);

// The file stem of a document's PDF: its trimmed title, else `untitled`,
// made safe by attachment_policy::safeAttachmentFileName, without final full
// stops (the safe rule's fallback "Anhang" when nothing is left).
std::string pdfStem(const vardle::Json& data, std::string_view untitled);

// Whether a locale name ("en_US", "de_DE.UTF-8", "es-mx") names a country
// that prints on US Letter: its second part, split at "_", "." and "-",
// upper-cased, is US, CA, MX or PH.
bool letterPaper(std::string_view localeName);

// The file name "<stem>.pdf" or "<stem> (n).pdf" first free in `folder`.
std::string freePdfName(vardle::FileSystem& files, const std::string& folder, std::string_view stem);

}  // namespace qavro::note_pdf
