#pragma once

// How an attachment meets the operating system: the file name its opened
// copy gets, and whether opening it must be confirmed first.
//
//   safeAttachmentFileName      the one file-name rule of the formats
//                               (export_file_names.h: forbidden characters
//                               become "_", no leading dots or white space,
//                               at most 120 UTF-16 units and 200 UTF-8
//                               bytes, a long name keeping its start and
//                               an extension of up to 10 units, see
//                               safeSingleFileName) with "Anhang" for a
//                               name that leaves nothing.
//   isExecutableAttachment      true unless the name (lower-cased, trimmed)
//                               has an extension after its last "." that is
//                               one of the known document, image, audio and
//                               video kinds; a name without "." or ending
//                               in "." is true.
//   attachmentNeedsConfirmation isExecutableAttachment of the name or of its
//                               safe form.
//
// Pure functions, any thread; nothing fails.

#include <string>
#include <string_view>

namespace qavro::attachment_policy {

inline constexpr char kFallbackAttachmentName[] = "Anhang";

std::string safeAttachmentFileName(std::string_view name);
bool isExecutableAttachment(std::string_view name);
bool attachmentNeedsConfirmation(std::string_view name);

}  // namespace qavro::attachment_policy
