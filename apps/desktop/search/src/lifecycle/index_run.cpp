// One index run on the serial road: the in-place update in the vault worker,
// else a full preparation, then the revision bump or the swap, and the end
// that every road takes.

#include <algorithm>
#include <utility>

#include "desktop_search/index_lifecycle.h"
#include "vardle_storage/vault_error.h"

namespace qavro::search {

namespace {

using vardle::search_index::IndexBuildReport;

// The reply of "index": [updated, documents, blocks, skipped, changedIds or
// null] (or the same as named members). Throws FormatError for other shapes.
IndexBuildReport decodeIndexUpdate(const vardle::Json& reply, bool& updated) {
  // One lookup serves both shapes: an array by position, an object by name. An array that is too
  // short or an object without the name reaches the throw, so [true, 10, 40, 1] fails at position
  // 4; an unknown id list has to be sent as an explicit null.
  auto member = [&](std::size_t position, const char* name) -> const vardle::Json& {
    if (reply.isArray() && reply.size() > position) return reply[position];
    if (reply.isObject())
      if (const vardle::Json* found = reply.find(name)) return *found;
    throw vardle::FormatError("Malformed index reply");
  };
  updated = member(0, "updated").asBool();
  IndexBuildReport report;
  report.documents = member(1, "documents").asInt();
  report.blocks = member(2, "blocks").asInt();
  report.skipped = member(3, "skipped").asInt();
  const vardle::Json& changed = member(4, "changedIds");
  // Null leaves changedIds unset, which is not the same as an empty list: unset says the ids are
  // not known, empty says that none were reported.
  if (!changed.isNull()) {
    std::vector<std::string> ids;
    for (const vardle::Json& id : changed.asArray())
      ids.push_back(id.asString());
    report.changedIds = std::move(ids);
  }
  report.inPlace = true;
  return report;
}

// A full preparation is held back after an earlier one failed (see the header).
class PreparationHeldBack : public vardle::Error {
 public:
  // Its own type lets failed() tell a held-back run from a real failure by catching it, without
  // comparing message texts.
  PreparationHeldBack() : Error("Full index preparation held back after a failure") {}
  std::string_view typeName() const noexcept override { return "PreparationHeldBack"; }
};

}  // namespace

// Lives as long as a callback holds it through shared_from_this(). The lifecycle is held weakly,
// so a late reply does not keep it alive; that is why each step locks it again and goes to end()
// when it is gone.
struct IndexLifecycle::Run : std::enable_shared_from_this<IndexLifecycle::Run> {
  std::weak_ptr<IndexLifecycle> lifecycle;
  IndexedVault vault;
  std::int64_t generation = 0;
  bool afterEdit = false;
  // Whoever started the run waits for this call, so a new early return in any step must still lead
  // to end() or failed().
  std::function<void()> settled;
  std::string indexFolder;
  std::optional<vardle::CancelToken> token;
  // Set once prepare() has passed the hold-back check. It limits fullBuildFailed_ to full builds:
  // a failed or successful in-place update leaves that flag alone.
  bool preparedFully = false;
  // True while this run has the holders marked as swapping, so that swapped() and failed() lift
  // the mark only if this run set it.
  bool swapping = false;

  std::shared_ptr<IndexLifecycle> self() const { return lifecycle.lock(); }
  bool stillCurrent() const {
    const auto owner = self();
    return owner && owner->current(generation, vault.folder);
  }

  void begin();
  void updateInPlace();
  void prepare();
  void apply(const IndexBuildReport& report);
  void swap(const IndexBuildReport& report);
  void swapped(const SharedSearchIndex& index);
  void succeeded();
  void failed(const std::exception_ptr& failure);
  void end();
};

// `opened` carries the answer of an earlier attempt to open the published index. True means that
// there is nothing to build; false and unset both go on to a run.
void IndexLifecycle::startRun(const IndexedVault& vault, std::int64_t generation, bool afterEdit,
                              std::shared_ptr<std::optional<bool>> opened, std::function<void()> settled) {
  // A start that is no longer current settles without touching the busy and pending flags, which
  // may already describe a later generation.
  if (!current(generation, vault.folder)) return settled();
  if (opened->value_or(false)) {
    setBusy(false);
    pending_ = false;
    changed();
    return settled();
  }
  if (!busy_) {
    setBusy(true);
    changed();
  }
  // Must be owned by a shared_ptr before begin(), since the steps call shared_from_this(). After
  // this method returns, the pending callbacks are what keeps the run alive.
  auto run = std::make_shared<Run>();
  run->lifecycle = weak_from_this();
  run->vault = vault;
  run->generation = generation;
  run->afterEdit = afterEdit;
  run->settled = std::move(settled);
  run->begin();
}

void IndexLifecycle::Run::begin() {
  const auto owner = self();
  if (!owner) return settled();
  // Finding the folder or making the token may throw; going through failed() still clears the busy
  // state and calls settled.
  try {
    indexFolder = owner->work_.perDeviceFolder(vault.vaultId, vault.folder);
    token = vardle::CancelToken::inside(owner->work_.cancelFolder(), owner->work_.newUuid(),
                                        owner->work_.cancelSources);
    owner->cancel_ = token;
    owner->progress_.reset();
  } catch (...) {
    return failed(std::current_exception());
  }
  // An in-place update needs both a published index to update and a worker to do it in; without
  // either one the run prepares a whole index.
  if (owner->published() && owner->work_.worker) return updateInPlace();
  prepare();
}

void IndexLifecycle::Run::updateInPlace() {
  const auto owner = self();
  if (!owner) return end();
  // The worker gets the path of the token file, not the token itself, as cancelling has to reach
  // it through the file.
  vault_worker::Arguments arguments{vardle::Json(vault.folder),
                                    vardle::Json(owner->work_.graphCacheFolder(vault.folder)),
                                    vardle::Json(indexFolder), vardle::Json(token->tokenFile())};
  owner->work_.worker->call("index", std::move(arguments),
                            [run = shared_from_this()](vardle::worker::Outcome<vault_worker::Value> reply) {
                              if (!reply.ok()) return run->failed(reply.error());
                              bool updated = false;
                              IndexBuildReport report;
                              try {
                                report = decodeIndexUpdate(reply.get().json(), updated);
                              } catch (...) {
                                return run->failed(std::current_exception());
                              }
                              // A well-formed reply with updated false is no failure: the worker
                              // did not update in place, so the same run goes on to a full
                              // preparation with the same token.
                              if (updated) return run->apply(report);
                              run->prepare();
                            });
}

void IndexLifecycle::Run::prepare() {
  const auto owner = self();
  if (!owner) return end();
  // Only runs after an edit are held back; otherwise each edit after a failure would start another
  // full build. Other runs may try again, and a success clears the flag.
  if (afterEdit && owner->fullBuildFailed_) return failed(std::make_exception_ptr(PreparationHeldBack()));
  preparedFully = true;
  try {
    if (owner->rebuildFromScratch_) {
      // A damaged file must not be updated in place: the build starts afresh.
      const std::string file = indexFolder + "/" + kIndexFileName;
      // The SQLite side files go together with the main file, since a leftover journal or WAL
      // could be applied to the new database.
      for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        owner->work_.removeFile(file + suffix);
      // Cleared only after all removals went through; if one throws, the flag stays set and the
      // next full preparation removes the files again.
      owner->rebuildFromScratch_ = false;
    }
  } catch (...) {
    return failed(std::current_exception());
  }
  std::string graphCache;
  try {
    graphCache = owner->work_.graphCacheFolder(vault.folder);
  } catch (...) {
    return failed(std::current_exception());
  }
  // The progress callback takes the generation by value and the lifecycle weakly, so reports of an
  // older run cannot overwrite the progress of a newer one.
  const std::weak_ptr<IndexLifecycle> weak = lifecycle;
  const std::int64_t runGeneration = generation;
  // Progress is a clamped share: 30 of 120 gives 0.25, and 130 of 120 gives 1.0 instead of running
  // past the end.
  owner->work_.prepare(
      vault.folder, indexFolder, graphCache, *token,
      [weak, runGeneration](std::int64_t done, std::int64_t all) {
        const auto live = weak.lock();
        if (!live || live->generation_ != runGeneration) return;
        // An unknown total is indeterminate, never a division by zero.
        live->progress_ =
            all > 0 ? std::optional<double>(std::clamp(double(done) / double(all), 0.0, 1.0)) : std::nullopt;
        live->changed();
      },
      [run = shared_from_this()](vardle::worker::Outcome<IndexBuildReport> report) {
        if (!report.ok()) return run->failed(report.error());
        run->apply(report.get());
      });
}

void IndexLifecycle::Run::apply(const IndexBuildReport& report) {
  const auto owner = self();
  // A stale run leaves its prepared file unpublished.
  if (!owner || !stillCurrent()) return end();
  const bool published = owner->published() != nullptr;
  try {
    // Told before the revision bump or the swap. The ids are passed on only when the published
    // index itself was updated; in other cases the window gets no list and cannot rely on one.
    if (owner->window_.noteGraphChanges)
      owner->window_.noteGraphChanges(report.inPlace && published ? report.changedIds : std::nullopt);
  } catch (...) {
    return failed(std::current_exception());
  }
  // If the index was withdrawn while the worker updated its file, there is no open index whose
  // revision could be bumped, so the run goes to swap() and opens the file again.
  if (report.inPlace && published) {
    owner->holders_.bumpRevision();
    return succeeded();
  }
  swap(report);
}

void IndexLifecycle::Run::swap(const IndexBuildReport& report) {
  const auto owner = self();
  if (!owner) return end();
  // On a first build nothing is published, so there is nothing to swap and the holders are not
  // marked.
  swapping = owner->published() != nullptr;
  if (swapping) owner->holders_.setSwapping(true);
  // Withdrawn and closed before the prepared file takes its place, so that the old index is not
  // still in use while its file is replaced.
  owner->withdrawAndClose();
  auto reopen = [run = shared_from_this()] {
    const auto live = run->self();
    if (!live) return run->end();
    try {
      const SharedSearchIndex index = live->work_.openIndex(run->indexFolder + "/" + kIndexFileName);
      run->swapped(index);
    } catch (...) {
      run->failed(std::current_exception());
    }
  };
  // An in-place report means that the file on disk is already up to date; there is no prepared
  // file to publish, only an index to open.
  if (report.inPlace) return reopen();
  owner->work_.publishPrepared(
      indexFolder, [run = shared_from_this(), reopen](vardle::worker::Outcome<vardle::worker::Nothing> done) {
        if (!done.ok()) return run->failed(done.error());
        reopen();
      });
}

void IndexLifecycle::Run::swapped(const SharedSearchIndex& index) {
  const auto owner = self();
  if (!owner) return end();
  // Published before the swapping mark is lifted, so that holders find the new index as soon as
  // the mark is gone.
  owner->publish(index);
  if (swapping) owner->holders_.setSwapping(false);
  swapping = false;
  owner->warm(indexFolder);
  succeeded();
}

void IndexLifecycle::Run::succeeded() {
  const auto owner = self();
  if (!owner) return end();
  if (preparedFully) owner->fullBuildFailed_ = false;
  if (owner->window_.indexReplaced) owner->window_.indexReplaced();
  if (owner->window_.reloadTermMentions) owner->window_.reloadTermMentions();
  owner->error_.reset();
  if (owner->window_.setStaleCount) owner->window_.setStaleCount(0);
  // The count of 0 holds only for this pair of graph and index. If either is missing, the memo is
  // dropped, as a later count would have nothing to start from.
  const SharedSearchIndex index = owner->published();
  const std::optional<IndexedVault> now = owner->window_.openVault();
  if (index && now && now->graph)
    owner->staleMemo_ = StaleMemo{0, now->graph, index};
  else
    owner->staleMemo_.reset();
  end();
}

void IndexLifecycle::Run::failed(const std::exception_ptr& failure) {
  const auto owner = self();
  if (!owner) return end();
  if (swapping) owner->holders_.setSwapping(false);
  swapping = false;
  bool heldBack = false;
  bool damaged = false;
  try {
    std::rethrow_exception(failure);
  } catch (const PreparationHeldBack&) {
    heldBack = true;
  } catch (...) {
  }
  // A held-back run is the result of an earlier failure, so it is neither logged nor counted
  // again, though the error text below is still shown.
  if (!heldBack) {
    const std::string code = indexFailureCode(failure);
    owner->log("index_build", "error", code);
    // What a failure teaches holds for its own vault only.
    const std::optional<IndexedVault> now = owner->window_.openVault();
    const bool sameVault = now && now->folder == vault.folder;
    // Cancelling says nothing about whether a full build can succeed, so it does not hold back
    // later ones.
    const bool cancelled = code == vardle::vaultErrorKindName(vardle::VaultErrorKind::cancelled);
    if (sameVault && preparedFully && !cancelled) owner->fullBuildFailed_ = true;
    damaged = sameVault && isIndexDamage(failure);
  }
  // The text belongs to the current generation only, while the flags above go by the vault folder:
  // an older run in the same vault still teaches something.
  if (owner->mounted() && owner->generation_ == generation) owner->error_ = kIndexFailedText;
  // The run ends before the rebuild is scheduled, so its busy state and token are cleared first
  // and cannot undo what the new schedule sets.
  end();
  if (damaged) {
    // The open index is damaged: withdrawn, and a new one built from scratch.
    owner->withdrawAndClose();
    owner->rebuildFromScratch_ = true;
    owner->scheduleIndex(false);
  }
}

// A marker that cannot be removed is logged and otherwise ignored, since the caller must still be
// told that the run is over.
void IndexLifecycle::Run::end() {
  const auto owner = self();
  if (token) {
    try {
      token->dispose();
    } catch (...) {
      if (owner) owner->log("index_build", "error", "cancelMarker");
    }
  }
  if (owner) {
    // A later run may have put its own token here by now; comparing the token files keeps this run
    // from dropping it.
    if (owner->cancel_ && token && owner->cancel_->tokenFile() == token->tokenFile()) owner->cancel_.reset();
    if (owner->mounted() && owner->generation_ == generation) {
      owner->setBusy(false);
      owner->pending_ = false;
      owner->progress_.reset();
      owner->changed();
      if (owner->window_.rerunQueries) owner->window_.rerunQueries();
    }
  }
  // Called last, so that for a current run the caller already finds the flags cleared and the
  // change announced.
  auto done = std::move(settled);
  if (done) done();
}

}  // namespace qavro::search
