#pragma once

// Reading the transaction files that the verified cache vouches for by their
// status: each file is opened, its status taken from the opened file, and
// when that is the status the cache recorded, the file is read and parsed and
// kept only when its transaction hash is the one recorded, so that the
// expensive checks (contract, revision, transaction and state hashes) are
// skipped for it. The status comes with every file that could be opened, so
// that the open needs no separate status call for the files it reads here.
//
// Threads: the caller's `take` runs on the calling thread only; with
// `parallel`, reading workers read ahead of it in batches, so that what the
// caller does with one file overlaps the reading of the files after it; a
// caller waiting for a batch reads unclaimed batches itself meanwhile. A
// `step` runs on any of these threads, one file at a time.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_memo.h"

namespace vardle::vouched_reading {

struct VouchedFile {
  std::string path;
  // The status and the transaction fingerprint the cache recorded; the
  // fingerprint is the cache's own text, which outlives the reading.
  FileStatus status;
  std::string_view hashes;
};

// Receives one file's result: its index in the list, the transaction when the
// file still has the recorded status, parsed and carries exactly the vouched
// hash, else null (the caller reads it in full), and the status of the file
// as opened (none when it could not be opened as a regular file).
using Take = std::function<void(std::size_t index, Json transaction, std::optional<FileStatus> status)>;

// Receives a file's transaction (null when it is not taken as vouched) to
// change in place before it is handed to `take`; false stops the steps.
using Step = std::function<bool(std::size_t index, Json& transaction)>;

// Calls `take` once per file, in list order, on the calling thread. A file is
// handed over as soon as it and every file before it were read. With
// `parallel`, the files are read by reading workers and, while it waits, by
// the calling thread. An exception thrown by
// `take` (or an error other than the file's own format, file-system or type
// error while reading) stops the reading; it propagates once no worker runs
// any more, and no later file is handed over.
//
// With `parallel` and a `step`, each file read also goes through `step` in
// list order, one at a time, on whichever reading thread (or the calling
// thread) finds it due (graph/in_order_steps.h), and is handed to `take`
// only once its step returned or the steps stopped before it. Once `step`
// returned false or threw, it is called for no later file. Without
// `parallel`, `step` is never called.
void readVouched(const std::vector<VouchedFile>& files, FileSystem& fileSystem, bool parallel,
                 const Take& take, const Step& step = {});

}  // namespace vardle::vouched_reading
