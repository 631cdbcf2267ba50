#pragma once

// One hash over the names, sizes and modification times of a vault's revision
// files, so that the external-change monitor and the opening of a vault notice
// transactions, packs or thinning records that arrived from outside (through
// a sync service, for example) without reading any file's content.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::vault_fingerprint {

// 64 lower-case hex digits: the jsonHash of the sorted lines
// "<path>|<size>|<modified micros>" of every regular file below
// `revisions/loose`, `revisions/packs` and `revisions/thinning` (links not
// followed) whose name does not begin with "." and ends with ".json" or
// ".zip"; `<path>` is relative to the vault folder and begins with
// "/revisions/". Missing folders are left out. Errors of listing and of the
// status calls propagate. From 16 files on, on a machine with more than one
// processor, the statuses are read on the calling thread and up to 8
// workers at once, so `files` must allow calls from several threads (as the
// graph open's readers need too). The lines are never held: the hash takes
// them one at a time in their order, so the memory is the paths and
// statuses alone.
std::string vaultFingerprint(const std::string& vaultDirectory, FileSystem& files);

// A file that counts, as whoever listed the folders saw it: its path below
// the vault folder ("/revisions/...", viewed, not owned) and its status.
struct CountedFile {
  std::string_view relative;
  std::int64_t size = 0;
  std::int64_t modifiedMicros = 0;
};

// Whether a regular file of this name counts: not "." first, ".json" or
// ".zip" last.
bool countsName(std::string_view name) noexcept;

// The counted files below "<vaultDirectory>/<area>" (an area such as
// vault_layout::kThinningDirectory, or a folder below one), by a walk that
// follows no link, each with its status read on the calling thread; their
// relative paths are kept in `paths`, which `into` then views. A file gone
// before its status was read is left out; listing and status errors
// propagate. Meant for the small areas: the graph open lists the large one
// itself.
void addCountedFilesBelow(const std::string& vaultDirectory, std::string_view area, FileSystem& files,
                          std::deque<std::string>& paths, std::vector<CountedFile>& into);

// `vaultFingerprint`'s text for a vault whose walk found exactly `counted`
// (each path once), given in any order; sorts `counted` in place. Nothing is
// read.
std::string fingerprintOf(std::vector<CountedFile>& counted);

}  // namespace vardle::vault_fingerprint
