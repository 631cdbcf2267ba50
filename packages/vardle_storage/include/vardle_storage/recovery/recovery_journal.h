#pragma once

// Crash-recovery drafts of documents being edited. After each burst of edits
// the document workflow writes the current state together with the heads it
// was based on; after a successful save it clears them; when a document is
// opened again the newest draft is read back. Drafts live in the vault's
// per-machine state folder, below "recovery/<documentId>/", and the journal
// never touches the vault folder.
//
// A draft is named "<16-digit sequence>-<uuid>.json" (".tmp" while being
// written), so names sort in sequence order. Its record holds, in this order,
// `formatId` "vardle/recovery", `formatVersion` 1, `vaultId`, `documentId`,
// `sequence`, `expectedHeads` (sorted, no duplicates), `stateHash`, `state`
// and `journalHash` (the record's envelope hash without that member).
//
// Threads: a journal takes no lock; the application writes drafts from one
// worker at a time. Two writers choosing the same sequence number still write
// different files, told apart by the UUID.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/file_system/strict_json.h"

namespace vardle {

// What `RecoveryJournal::latest` gives back.
struct RecoveryDraft {
  Json state;
  std::vector<std::string> expectedHeads;
};

class RecoveryJournal {
 public:
  // Where fresh ids for draft names come from (random version-4 UUIDs when
  // empty) and which file system is used (required).
  struct Sources {
    std::function<std::string()> newId;
    SharedFileSystem fileSystem;
  };

  // The most bytes a draft file may hold: a larger one fails with the strict
  // reader's "JSON exceeds size limit" (a draft that would be larger is
  // never published, since its read-back fails).
  static constexpr std::size_t kMaxDraftBytes = strict_json::kDefaultMaxBytes;

  // Touches no file.
  RecoveryJournal(std::string localStateFolder, std::string vaultId, Sources sources);

  // Writes a new draft of `state` (a complete document aggregate), numbered
  // after the newest draft in the folder. The draft's bytes are flushed and
  // read back before the rename into place; then the folder is synchronised.
  // Older drafts stay. Failures, with nothing changed but a possible ".tmp"
  // file: the aggregate validation's errors; FormatError "Recovery requires a
  // document" for another kind, "Duplicate recovery base head" when a head is
  // given twice, "Recovery write verification failed" when the file read back
  // carries no matching journal hash, "Invalid recovery draft" when the newest
  // draft's name carries no sequence number; FileSystemError otherwise.
  void write(const Json& state, const std::vector<std::string>& expectedHeads) const;

  // The newest draft of the document, or nullopt when it has none (no folder,
  // or no regular "*.json" file in it). Only the newest file counts: when it
  // fails a check an older draft is never used instead. FormatError "Invalid
  // recovery draft" for a foreign, tampered or truncated draft; "Recovery
  // draft belongs to another object" when its state is another object or no
  // document; the strict reader's and the aggregate validation's errors
  // propagate.
  std::optional<RecoveryDraft> latest(const std::string& documentId) const;

  // The newest of the document's drafts before its newest one that `matches`
  // accepts, or nullopt. An earlier draft that fails a check (FormatError,
  // TypeError) is passed over: it proves nothing, and it is never used in
  // place of the newest. FileSystemError propagates.
  std::optional<RecoveryDraft> earlier(const std::string& documentId,
                                       const std::function<bool(const RecoveryDraft&)>& matches) const;

  // Deletes the document's draft folder with everything in it, temporary
  // files included; nothing when there is none. Entries go in name order, so
  // a clear that stops half way leaves the newest draft as the newest.
  void clear(const std::string& documentId) const;

  // "<local state folder>/recovery/<documentId>". ArgumentError "Invalid
  // document id" unless the id is a lower-case UUID, since it names a folder.
  std::string folder(const std::string& documentId) const;

 private:
  FileSystem& files() const;
  std::vector<std::string> draftNames(const std::string& folder) const;
  // The drafts' names in `directory`, oldest first; none when it is not a
  // folder (a link is never followed).
  std::vector<std::string> storedDraftNames(const std::string& directory) const;
  std::int64_t nextSequence(const std::string& folder) const;
  RecoveryDraft readDraft(const std::string& folder, const std::string& name,
                          const std::string& documentId) const;

  std::string localStateFolder_;
  std::string vaultId_;
  Sources sources_;
};

}  // namespace vardle
