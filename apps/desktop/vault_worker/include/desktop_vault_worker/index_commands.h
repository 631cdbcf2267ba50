#pragma once

// The vault worker's index commands, all at priority 1:
//
// "indexCheck" (vault path, index file) -> [stale document count, heads
// match]: against the graph of the vault's last "graph" command (none:
// StateError kNoGraph); the count of documents the index lacks or holds at
// another revision, and, only when that is 0, whether the index's recorded
// heads equal the graph's heads of every object (else false unread). The
// index is closed on every path; its failures fail the command.
//
// "warmIndex" (index folder) -> true: fills the worker's alias matcher cache
// from the folder's `search.sqlite` (index_update.h); a missing or unreadable
// index is left alone.
//
// "index" (vault path, graph cache folder, index folder, cancel marker path
// or null) -> [updated, documents, blocks, skipped, changed document ids or
// null]: a fresh lean open of the vault through its memo (the graph table is
// neither read nor changed), then the in-place update; a decline answers
// [false, 0, 0, 0, null]. Failures of the open or the update (a
// cancellation through the marker among them) fail the command. The graph's
// read window is released on every path.
//
// Threads: the worker's loop.

#include <functional>
#include <memory>
#include <string>

#include "desktop_vault_worker/vault_worker_service.h"
#include "vardle_index/document_rows.h"
#include "vardle_index/pdf_text.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::vault_worker {

inline constexpr char kNoGraph[] = "No graph";

struct IndexCommandOptions {
  // The vault, its graph cache and the index are read through it; required.
  vardle::SharedFileSystem files;
  // Reads PDF attachments of edited documents; null: none is read.
  std::shared_ptr<vardle::pdf_text::PdfTextProgram> pdf;
  // Lines about documents left out of the index; may be empty.
  std::function<void(const std::string& line)> log;
};

// Adds "indexCheck", "warmIndex" and "index" to the table.
void addIndexCommands(CommandTable& table, IndexCommandOptions options);

}  // namespace qavro::vault_worker
