#pragma once

// The journal worker: one long-lived thread that writes, reads and clears the
// recovery drafts of the documents being edited (vardle_storage's
// RecoveryJournal), so that no draft write ever blocks the user-interface
// loop.
//
// Jobs run on the worker strictly one at a time, in the order they were
// submitted, for all vaults and documents. The worker remembers the last full
// draft it wrote of each document (its draft bases), so that the next draft
// may carry only the blocks that changed: a partial draft names the sequence
// of the draft it builds on (`partialOf`) and is completed in the worker from
// that base before it goes to disk. Every draft on disk is complete.
//
// Draft sequences: one counter for all documents and vaults, starting at 0;
// each written draft takes the next value (the first draft is 1). They live in
// the worker's memory only, so after a restart of the program a partial draft
// fails until a full draft of that document was written again.
//
// The save pipeline of a document session uses it like this:
//   - after an edit, `partialDraftOf(lastDrafted, current)`: when it gives a
//     partial document, `writeDraft(..., partialOf = lastSequence)`,
//     otherwise a full draft (`partialOf` none);
//   - a partial draft that fails with StateError
//     kRecoveryDraftBaseUnavailable is answered by a full draft of the
//     current state; any other failure means the journal is lost;
//   - after a save, `sameDraftContent(saved, currentHead)` tells whether the
//     save is what the vault now holds, and `clearDraft` drops the drafts.
//
// Failures reach the caller as the very exception object the job raised
// (type and message kept). RecoveryJournal's failures ("Recovery requires a
// document", "Duplicate recovery base head", "Recovery write verification
// failed", validation errors, FileSystemError) pass unchanged.
//
// Threads: the client (JournalWorker) belongs to the caller's loop; `done`
// callbacks run there as tasks. The draft bases are touched only by jobs on
// the worker thread. Destroying the client stops and joins the worker; jobs
// not yet answered are dropped and their callbacks never run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/recovery/recovery_journal.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/outcome.h"
#include "vardle_worker/worker.h"

namespace qavro::jobs {

using vardle::Json;

inline constexpr char kRecoveryDraftBaseUnavailable[] = "Recovery draft base unavailable";
inline constexpr char kJournalWorkerEnded[] = "Journal worker ended";

// The journal worker's memory: the last full draft written of each document
// and the draft sequence counter. Belongs to the worker thread.
class DraftBases {
 public:
  // The sequence of the document's base, or none.
  std::optional<std::int64_t> baseSequence(const std::string& documentId) const;
  // The sequence of the last draft written; 0 before the first.
  std::int64_t lastSequence() const noexcept { return lastSequence_; }

 private:
  friend std::int64_t journalWrite(DraftBases& bases, const vardle::RecoveryJournal& journal,
                                   const Json& document, const std::vector<std::string>& expectedHeads,
                                   std::optional<std::int64_t> partialOf);
  friend void forgetDraftBase(DraftBases& bases, const std::string& documentId);

  struct Base {
    std::int64_t sequence = 0;
    Json document;
  };
  std::unordered_map<std::string, Base> bases_;
  std::int64_t lastSequence_ = 0;
};

// Writes one draft of `document` (its "id" names it) and returns its
// sequence. With `partialOf`, the document's "data.blocksById" holds only
// changed or new blocks (its "rootBlockIds" is whole) and is completed from
// the base of that sequence: the base's blocks with the draft's put over
// them. StateError kRecoveryDraftBaseUnavailable when the document has no
// base, a base of another sequence, or another number of root blocks. The
// base is dropped before the write and set to the written document only when
// the write succeeded, so after a failed write the document has none.
std::int64_t journalWrite(DraftBases& bases, const vardle::RecoveryJournal& journal, const Json& document,
                          const std::vector<std::string>& expectedHeads,
                          std::optional<std::int64_t> partialOf);

// Drops the document's base (nothing when it has none).
void forgetDraftBase(DraftBases& bases, const std::string& documentId);

// The partial draft of `current` on top of `lastDrafted` (the complete
// document the last draft held): `current` with only the blocks whose value
// changed in "data.blocksById". None, so that a full draft is written, unless
// the edit since kept the set of blocks: both have the same block ids and the
// same number of root blocks (edits of text and attributes, reordering and
// moving blocks qualify). Blocks that were removed cannot be expressed by a
// partial draft (its blocks are laid over the base's), so an edit that adds
// or removes blocks always takes a full draft.
std::optional<Json> partialDraftOf(const Json& lastDrafted, const Json& current);

// True when `a` and `b` are the same document content: `a` with `b`'s
// "updatedAt" has the same canonical JSON hash as `b`.
bool sameDraftContent(const Json& a, const Json& b);

// The value a journal job yields: what it returns, or Nothing.
template <typename Job>
using JournalJobValue = std::conditional_t<std::is_void_v<std::invoke_result_t<Job&, DraftBases&>>,
                                           vardle::worker::Nothing, std::invoke_result_t<Job&, DraftBases&>>;

// The client of the journal worker. The application keeps one for its
// lifetime; the worker thread starts with the first job.
class JournalWorker {
 public:
  template <typename T>
  using Callback = std::function<void(vardle::worker::Outcome<T>)>;
  // Starts the worker thread; std::system_error when none can be started.
  using StartWorker = std::function<std::unique_ptr<vardle::worker::Worker>()>;

  // `caller` is the loop on which the callbacks run.
  explicit JournalWorker(vardle::worker::Executor caller, StartWorker start = {});
  ~JournalWorker();
  JournalWorker(const JournalWorker&) = delete;
  JournalWorker& operator=(const JournalWorker&) = delete;

  // Runs `job(bases)` on the worker after every job submitted before it and
  // calls `done` on the caller's loop with its value or failure. A failed
  // start is kept: this and every later job fail with it, and no new start is
  // tried. StateError kJournalWorkerEnded when the worker took no more work.
  template <typename Job>
  void run(Job job, Callback<JournalJobValue<Job>> done) {
    using Value = JournalJobValue<Job>;
    submit(
        [caller = caller_, job = std::move(job), done](DraftBases& bases) mutable {
          auto outcome = vardle::worker::captureOutcome([&] { return job(bases); });
          caller.post(
              [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        },
        [caller = caller_, done](std::exception_ptr failure) {
          caller.post([done, failure] { done(vardle::worker::Outcome<Value>::failure(failure)); });
        });
  }

  // journalWrite on the worker; the new draft's sequence.
  void writeDraft(vardle::RecoveryJournal journal, Json document, std::vector<std::string> expectedHeads,
                  std::optional<std::int64_t> partialOf, Callback<std::int64_t> done);
  // RecoveryJournal::latest on the worker.
  void latestDraft(vardle::RecoveryJournal journal, std::string documentId,
                   Callback<std::optional<vardle::RecoveryDraft>> done);
  // Forgets the document's base, then RecoveryJournal::clear, on the worker.
  void clearDraft(vardle::RecoveryJournal journal, std::string documentId,
                  Callback<vardle::worker::Nothing> done);

 private:
  void submit(std::function<void(DraftBases&)> job, std::function<void(std::exception_ptr)> refused);

  vardle::worker::Executor caller_;
  StartWorker start_;
  bool started_ = false;
  std::exception_ptr startFailure_;
  // Declared before the worker, so that the worker is joined before the
  // memory its jobs use goes away.
  std::unique_ptr<DraftBases> bases_ = std::make_unique<DraftBases>();
  std::unique_ptr<vardle::worker::Worker> worker_;
};

}  // namespace qavro::jobs
