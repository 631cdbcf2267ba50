#pragma once

// Finding materialized copies that were changed by hand. A copy that does
// not show a revision of its object's history is a hand edit; the mirror
// review lists them and lets the user adopt one as a new revision or discard
// it, keeping a backup (VaultWriter::adoptMirrorEdit, discardMirrorEdit).
// The backup's bytes and its name in the backup folder are flushed to the
// device before the copy is touched, so a power cut never loses the edit.
//
// Threads: synchronous; the graph is only read, but reading a state may load
// it into its RevisionState, so the graph is used on the thread that owns it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"

namespace vardle {

class VaultGraph;

// A copy that does not match history.
struct ModifiedMirror {
  // From the file name.
  std::string objectId;
  // "documents" or "entities".
  std::string folder;
  // The state the file holds when it is an object with the file's id; null
  // when the file cannot be read or holds no such state.
  Json state;
};

namespace mirror_edits {

// The object id a copy's file name "<lower-case uuid>.json" names; none for
// any other name (temporary and foreign files).
std::optional<std::string> objectIdOfFileName(std::string_view name);

// The hand-edited copies below "documents/" and "entities/" of
// `vaultDirectory`, for objects of `graph` only, sorted by object id
// (documents first for one id). Links, folders and other entries are skipped,
// never followed. Listing failures propagate; a copy that cannot be read is
// reported with a null state.
std::vector<ModifiedMirror> findModifiedMirrors(const std::string& vaultDirectory, const VaultGraph& graph,
                                                FileSystem& files);

// "<copy's file name>.<stamp>.bak", the stamp being the digits of an
// ISO-8601 UTC timestamp (17, or 20 with microseconds).
std::string backupFileName(std::string_view copyFileName, std::string_view isoTimestamp);

}  // namespace mirror_edits

}  // namespace vardle
