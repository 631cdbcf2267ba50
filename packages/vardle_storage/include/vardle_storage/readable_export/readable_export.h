#pragma once

// Chosen documents of a vault written as a small static site for reading,
// printing and handing on: `documents/<id>.html` and/or `documents/<id>.txt`
// per document, `index.html` and `style.css` (HTML), `README.txt` (always)
// and `assets/<hash>.bin`, a verified copy of every image and attachment the
// documents show. The system never reads the site back.
//
// The site is built in a new folder ".readable-export-<random>" beside the
// destination and published by one rename that refuses to replace anything
// (so an empty folder made meanwhile under the destination's name is never
// replaced): the destination is complete or absent. Before the rename every
// failure removes the temporary folder (links below it removed, never
// followed); a failure after it (syncing the parent) leaves the finished
// site and still reports the failure.
//
// Reads the vault only: it opens its own revision graph, takes no writer
// lock and writes nothing inside the vault. Assets are copied and hashed in
// pieces, so memory does not grow with their size. Runs on the calling
// thread (a one-shot worker); every file access goes through the given file
// system.
//
// Failures (FormatError, exactly these texts):
//   "Select at least one export format"        neither HTML nor text
//   "Vault root is not a directory"            (a link to one does not count)
//   "Export destination must be new and external"  the destination exists
//       (a dangling link counts), lies in or is the vault (real paths), or
//       appeared before the rename
//   "Vault has unreadable or pending revisions"
//   "Resolve conflicts before readable export" any object without exactly one head
//   "Selected document is unavailable"         a selected id is no live document
//   "No active documents selected"             empty selection
//   "Invalid block tree in export"             (readable_page.h)
//   "Invalid asset hash"                       a stored hash that is not 64 hex digits
//   "Referenced asset failed verification"     vault asset missing or different
//   "Copied asset failed verification"
//   "Asset changed during export"              the final check found a difference
// File-system failures (a parent that does not exist, permissions, a full
// disk) and type failures of malformed stored data pass through unchanged.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::readable_export {

inline constexpr char kSelectFormat[] = "Select at least one export format";
inline constexpr char kVaultNotDirectory[] = "Vault root is not a directory";
inline constexpr char kDestinationNotNew[] = "Export destination must be new and external";
inline constexpr char kVaultIncomplete[] = "Vault has unreadable or pending revisions";
inline constexpr char kResolveConflicts[] = "Resolve conflicts before readable export";
inline constexpr char kDocumentUnavailable[] = "Selected document is unavailable";
inline constexpr char kNothingSelected[] = "No active documents selected";
inline constexpr char kReferencedAssetBad[] = "Referenced asset failed verification";
inline constexpr char kCopiedAssetBad[] = "Copied asset failed verification";
inline constexpr char kAssetChanged[] = "Asset changed during export";

// What the temporary folder's name begins with.
inline constexpr char kTemporaryPrefix[] = ".readable-export-";

struct ReadableExportRequest {
  std::string vaultRoot;
  std::string destination;  // must not exist yet
  std::set<std::string> documentIds;
  bool html = true;
  bool text = true;
};

struct ReadableExportReport {
  std::string destination;
  std::int64_t documentCount = 0;
  std::int64_t assetCount = 0;
};

struct ReadableExportSources {
  // Where every file is read and written; required.
  SharedFileSystem files;
  // The random rest of a temporary folder's name; a fresh UUID when empty.
  std::function<std::string()> uniqueSuffix;
};

ReadableExportReport exportReadableVault(const ReadableExportRequest& request,
                                         const ReadableExportSources& sources);

// The fixed stylesheet and README text of every site.
extern const char kSiteStylesheet[];
extern const char kSiteReadme[];

}  // namespace vardle::readable_export
