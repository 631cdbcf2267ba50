/*
 * Writes, reads and clears recovery drafts on a worker thread, and lets a caller send only the
 * blocks that changed. partialDraftOf makes such a partial draft, and journalWrite completes it
 * from the last full draft kept in DraftBases. Each write returns a sequence number, which the
 * next partial draft of that document must name. The worker's jobs get the bases as a plain
 * pointer without a lock, relying on running one after another on its loop.
 */
#include "desktop_jobs/journal_worker.h"

#include <unordered_set>

#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"

namespace qavro::jobs {

namespace {

const Json& dataOf(const Json& document) { return document["data"]; }
const Json& blocksOf(const Json& document) { return dataOf(document)["blocksById"]; }
std::size_t rootCountOf(const Json& document) {
  const Json& roots = dataOf(document)["rootBlockIds"];
  return roots.isArray() ? roots.size() : 0;
}

// `document` with "data.blocksById" replaced.
Json withBlocks(const Json& document, Json blocks) {
  Json data = dataOf(document);
  data.mutableObject().set("blocksById", std::move(blocks));
  Json result = document;
  result.mutableObject().set("data", std::move(data));
  return result;
}

// The partial draft completed from its base: the base's blocks with the
// draft's put over them.
Json completedFromBase(const Json& partial, const Json& base) {
  // With base blocks {a, b, c} and a partial draft holding a changed b, the result has a and c
  // from the base and the new b. All other members come from the partial draft. A removed block
  // cannot be expressed this way, which is why partialDraftOf demands equal id sets.
  Json blocks = blocksOf(base);
  const Json& changed = blocksOf(partial);
  if (changed.isObject()) {
    for (const auto& [id, block] : changed.asObject())
      blocks.mutableObject().set(id, block);
  }
  return withBlocks(partial, std::move(blocks));
}

}  // namespace

std::optional<std::int64_t> DraftBases::baseSequence(const std::string& documentId) const {
  const auto found = bases_.find(documentId);
  if (found == bases_.end()) return std::nullopt;
  return found->second.sequence;
}

std::int64_t journalWrite(DraftBases& bases, const vardle::RecoveryJournal& journal, const Json& document,
                          const std::vector<std::string>& expectedHeads,
                          std::optional<std::int64_t> partialOf) {
  const std::string id = document["id"].isString() ? document["id"].asString() : std::string();
  Json complete = document;
  if (partialOf) {
    const auto base = bases.bases_.find(id);
    // If the last write returned 4, a partial draft of 4 is accepted and one of 3 is refused. The
    // check comes before any change, so a refusal leaves both the base and the journal as they
    // were.
    if (base == bases.bases_.end() || base->second.sequence != *partialOf ||
        rootCountOf(document) != rootCountOf(base->second.document))
      throw vardle::StateError(kRecoveryDraftBaseUnavailable);
    complete = completedFromBase(document, base->second.document);
  }
  // Dropped before the write: if that throws, no base remains that might differ from the journal,
  // and the next partial draft is refused until a full one is written.
  bases.bases_.erase(id);
  journal.write(complete, expectedHeads);
  // One counter serves all documents, so a number is not reused after a base is forgotten: A may
  // get 1, B 2 and A again 3.
  const std::int64_t sequence = ++bases.lastSequence_;
  bases.bases_[id] = DraftBases::Base{sequence, std::move(complete)};
  return sequence;
}

void forgetDraftBase(DraftBases& bases, const std::string& documentId) { bases.bases_.erase(documentId); }

// No value means that the caller has to send the full draft. Unchanged blocks give a draft with an
// empty "blocksById", not an absent one.
std::optional<Json> partialDraftOf(const Json& lastDrafted, const Json& current) {
  const Json& before = blocksOf(lastDrafted);
  const Json& after = blocksOf(current);
  if (!before.isObject() || !after.isObject() || before.size() != after.size() ||
      rootCountOf(lastDrafted) != rootCountOf(current))
    return std::nullopt;
  vardle::JsonObject changed;
  for (const auto& [id, block] : after.asObject()) {
    const Json* old = before.asObject().find(id);
    // Equal sizes together with every current id being found prove that the id sets match. Going
    // from {a, b} to {a, c} passes the size test and fails here at c.
    if (!old) return std::nullopt;
    if (!(*old == block)) changed.set(id, block);
  }
  return withBlocks(current, Json(std::move(changed)));
}

// Compares everything but "updatedAt", by giving the copy the value from `b` before both are
// hashed.
bool sameDraftContent(const Json& a, const Json& b) {
  Json copy = a;
  // A `b` without the member gives the copy a null one, which `b` lacks: not
  // the same content.
  if (copy.isObject()) copy.mutableObject().set("updatedAt", b.isObject() ? b["updatedAt"] : Json());
  return vardle::canonical::jsonHash(copy) == vardle::canonical::jsonHash(b);
}

JournalWorker::JournalWorker(vardle::worker::Executor caller, StartWorker start)
    : caller_(std::move(caller)), start_(std::move(start)) {
  // The default worker needs no setup of its own, as its loop just runs the jobs that submit
  // posts.
  if (!start_)
    start_ = [] { return std::make_unique<vardle::worker::Worker>([](vardle::worker::EventLoop&) {}); };
}

// The worker goes first, while the other members still exist, because queued jobs point into
// `bases_`.
JournalWorker::~JournalWorker() { worker_.reset(); }

// The worker starts with the first job. `started_` is set before the attempt, so a failed start is
// not repeated: later jobs are refused with the same stored exception. `refused` runs directly
// inside this call.
void JournalWorker::submit(std::function<void(DraftBases&)> job,
                           std::function<void(std::exception_ptr)> refused) {
  if (!started_) {
    started_ = true;
    try {
      worker_ = start_();
    } catch (...) {
      startFailure_ = std::current_exception();
    }
  }
  if (startFailure_) {
    refused(startFailure_);
    return;
  }
  DraftBases* bases = bases_.get();
  // A false result means that the loop takes no more jobs and this one will not run, so the caller
  // is told through `refused`.
  const bool queued = worker_->executor().post([job = std::move(job), bases] { job(*bases); });
  if (!queued) refused(std::make_exception_ptr(vardle::StateError(kJournalWorkerEnded)));
}

void JournalWorker::writeDraft(vardle::RecoveryJournal journal, Json document,
                               std::vector<std::string> expectedHeads, std::optional<std::int64_t> partialOf,
                               Callback<std::int64_t> done) {
  // The closure owns all its arguments, since it runs on the worker after this function has
  // returned.
  run([journal = std::move(journal), document = std::move(document), expectedHeads = std::move(expectedHeads),
       partialOf](
          DraftBases& bases) { return journalWrite(bases, journal, document, expectedHeads, partialOf); },
      std::move(done));
}

void JournalWorker::latestDraft(vardle::RecoveryJournal journal, std::string documentId,
                                Callback<std::optional<vardle::RecoveryDraft>> done) {
  run([journal = std::move(journal),
       documentId = std::move(documentId)](DraftBases&) { return journal.latest(documentId); },
      std::move(done));
}

void JournalWorker::clearDraft(vardle::RecoveryJournal journal, std::string documentId,
                               Callback<vardle::worker::Nothing> done) {
  run(
      [journal = std::move(journal), documentId = std::move(documentId)](DraftBases& bases) {
        // Forgotten before the journal is cleared, so that even if clearing throws, no later
        // partial draft builds on the discarded one.
        forgetDraftBase(bases, documentId);
        journal.clear(documentId);
      },
      std::move(done));
}

}  // namespace qavro::jobs
