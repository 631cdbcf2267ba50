#pragma once

// One hash over the names, sizes and modification times of a vault's revision
// files, so that the external-change monitor and the opening of a vault notice
// transactions, packs or thinning records that arrived from outside (through
// a sync service, for example) without reading any file's content.

#include <string>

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
// graph open's readers need too).
std::string vaultFingerprint(const std::string& vaultDirectory, FileSystem& files);

}  // namespace vardle::vault_fingerprint
