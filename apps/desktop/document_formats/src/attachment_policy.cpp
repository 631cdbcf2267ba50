/*
 * Decides by file name alone whether an attachment has to be confirmed. The text after the last
 * full stop is looked up in a fixed list of known kinds, and whatever the list does not hold
 * counts as executable, so a new file type needs confirmation until it is added here.
 */
#include "document_formats/attachment_policy.h"

#include <array>

#include "document_formats/export_file_names.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"

namespace qavro::attachment_policy {

namespace {

// The document, image, audio and video kinds that no system runs as code.
constexpr std::array<std::string_view, 41> kKnownAttachmentKinds{
    "pdf",  "txt",  "md",   "markdown", "csv",     "tsv",  "json", "log", "docx", "xlsx", "pptx",
    "odt",  "ods",  "odp",  "pages",    "numbers", "key",  "epub", "png", "jpg",  "jpeg", "gif",
    "webp", "heic", "heif", "bmp",      "tif",     "tiff", "mp3",  "m4a", "aac",  "wav",  "flac",
    "ogg",  "opus", "mp4",  "m4v",      "mov",     "webm", "mkv",  "avi"};

}  // namespace

std::string safeAttachmentFileName(std::string_view name) {
  return document_formats::safeSingleFileName(name, kFallbackAttachmentName);
}

bool isExecutableAttachment(std::string_view name) {
  const std::string lowered = vardle::text::lowerCase(vardle::text::trimmed(name));
  const std::size_t dot = lowered.rfind('.');
  // A name with no full stop, or with one at its very end, has no extension to look up and counts
  // as executable.
  if (dot == std::string::npos || dot + 1 == lowered.size()) return true;
  const std::string_view extension = std::string_view(lowered).substr(dot + 1);
  for (std::string_view known : kKnownAttachmentKinds)
    if (extension == known) return false;
  return true;
}

bool attachmentNeedsConfirmation(std::string_view name) {
  // Both spellings are tested because making the name safe may change its ending.
  return isExecutableAttachment(name) || isExecutableAttachment(safeAttachmentFileName(name));
}

}  // namespace qavro::attachment_policy
