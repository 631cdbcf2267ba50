/*
 * Shows how much storage a vault and its history take and carries out what the user then chooses:
 * a new retention time, pruning, compacting or retiring a device. showSteps() measures, asks and
 * then runs the choices, the retention before the action. A changed retention and a successful
 * retirement both end in a forced thinning through the maintenance object. The coroutines hold a
 * shared pointer to the object, as it could otherwise be destroyed while a dialog is open, and
 * check after each dialog that the window is still shown.
 */
#include "desktop_lifecycle/history_storage.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "awaitable.h"
#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/lifecycle_texts.h"
#include "desktop_lifecycle/storage_texts.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::lifecycle {

namespace {

using device::AsyncResult;

void requireStorageSource(bool present, const char* name) {
  if (!present) throw vardle::ArgumentError(std::string("History storage needs ") + name);
}

// Older versions become thinnable at once: thinning switched on, or kept
// for fewer days than before.
bool retentionLowered(std::int64_t stored, std::int64_t chosen) {
  // 0 means that thinning is off. From 0 to 90 or from 90 to 30 counts as lowered; from 30 to 90
  // or from 90 to 0 does not.
  return chosen != 0 && (stored == 0 || chosen < stored);
}

}  // namespace

// Removes what has a name starting with "compaction-" directly in this folder and returns how many
// such entries went. The name alone decides, so it must not run while something still uses such an
// entry. A folder that cannot be opened gives 0.
int removeLeftCompactionScratch(const std::string& deviceFolder) {
  namespace fs = std::filesystem;
  std::error_code failed;
  fs::directory_iterator entries(deviceFolder, failed);
  if (failed) return 0;
  // Collected first, because removing entries while the iterator is still running makes it
  // unspecified which ones it reports.
  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : entries)
    if (entry.path().filename().string().starts_with("compaction-")) left.push_back(entry.path());
  int removed = 0;
  for (const fs::path& path : left) {
    // A failure with one entry leaves it uncounted and does not keep the others from being
    // removed.
    std::error_code ignored;
    // A link is removed as such: remove_all does not follow it.
    if (fs::remove_all(path, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

// The sources are used later without a check, so a missing one is refused here. The object must be
// owned by a shared_ptr, since shared_from_this() throws without an owner.
std::shared_ptr<HistoryStorage> HistoryStorage::create(HistoryStorageSources s) {
  requireStorageSource(bool(s.session), "session");
  requireStorageSource(bool(s.shown), "shown");
  requireStorageSource(bool(s.busy), "busy");
  requireStorageSource(bool(s.readOnly), "readOnly");
  requireStorageSource(bool(s.status), "status");
  requireStorageSource(bool(s.describe), "describe");
  requireStorageSource(bool(s.measure), "measure");
  requireStorageSource(bool(s.retentionDays), "retentionDays");
  requireStorageSource(bool(s.storeRetention), "storeRetention");
  requireStorageSource(bool(s.confirm), "confirm");
  requireStorageSource(bool(s.ask), "ask");
  requireStorageSource(bool(s.retire), "retire");
  requireStorageSource(bool(s.localState), "localState");
  requireStorageSource(bool(s.prune), "prune");
  requireStorageSource(bool(s.compact), "compact");
  requireStorageSource(bool(s.maintenance), "maintenance");
  return std::shared_ptr<HistoryStorage>(new HistoryStorage(std::move(s)));
}

// Messages are dropped once the window is gone, so the steps can report after a wait without
// checking first.
void HistoryStorage::status(const std::string& text) const {
  if (sources_.shown()) sources_.status(text);
}

AsyncResult<void> HistoryStorage::showStorage() { return showSteps(); }

AsyncResult<void> HistoryStorage::showSteps() {
  const auto self = shared_from_this();
  const state::VaultSessionPtr session = sources_.session();
  if (!session) co_return;
  const auto& graph = session->contents().graph;
  // A session without a graph is still measured, with both counts at 0.
  const std::int64_t objects = graph ? static_cast<std::int64_t>(graph->objectIds().size()) : 0;
  const std::int64_t versions = graph ? static_cast<std::int64_t>(graph->states().size()) : 0;
  StorageQuestion question;
  try {
    question.usage = co_await sources_.measure(session->directory(), objects, versions);
  } catch (...) {
    status(l10n::tr(texts::kStorageNotMeasured, {sources_.describe(std::current_exception())}));
    co_return;
  }
  if (!sources_.shown()) co_return;
  question.retentionDays = shownRetention(sources_.retentionDays());
  question.lastThinning = sources_.maintenance->lastThinningResult();
  // State at the time of the question; it does not change while the dialog is open.
  question.locked = sources_.busy() || sources_.readOnly();
  const StorageAnswer answer = co_await sources_.ask(question);
  if (!sources_.shown()) co_return;
  // Comes before the action and may ask a question of its own, which is why the window is checked
  // again afterwards.
  if (answer.retentionDays) co_await storeRetention(*answer.retentionDays);
  if (!answer.action || !sources_.shown()) co_return;
  if (*answer.action == "prune") co_await sources_.prune();
  if (*answer.action == "compact") co_await sources_.compact();
  // The prefix has seven characters, so "retire:ab12" passes on "ab12". An action that matches
  // none of the three does nothing.
  if (answer.action->starts_with("retire:")) co_await retireSteps(answer.action->substr(7));
}

AsyncResult<void> HistoryStorage::storeRetention(std::int64_t chosen) {
  const auto self = shared_from_this();
  // The stored value goes through shownRetention(), as it does for the dialog, so an unchanged
  // choice compares equal and ends here.
  const std::int64_t stored = shownRetention(sources_.retentionDays());
  if (chosen == stored) co_return;
  // Only a lowered value needs consent, since it makes older versions thinnable at once. A refusal
  // leaves the stored value as it is and starts no thinning.
  if (retentionLowered(stored, chosen)) {
    LifecycleServices::Confirmation question;
    question.title = l10n::tr(texts::kRetentionLowerTitle);
    question.text = l10n::tr(texts::kRetentionLowerText, {std::to_string(chosen)});
    question.cancelLabel = l10n::tr(texts::kCancel);
    question.confirmLabel = l10n::tr(texts::kRetentionLowerConfirm);
    question.key = std::string("retention-lower");
    question.confirmKey = std::string("retention-lower-confirm");
    const bool confirmed = co_await sources_.confirm(question);
    if (!sources_.shown()) co_return;
    if (!confirmed) {
      status(l10n::tr(texts::kRetentionKept));
      co_return;
    }
  }
  try {
    co_await sources_.storeRetention(chosen);
  } catch (...) {
    // The value is in force for this session all the same.
  }
  // Forced, because today's run may already have been made with the old value. This also follows a
  // raised value or a failed store.
  sources_.maintenance->maybeThinHistory(true);
}

AsyncResult<void> HistoryStorage::retireDevice(std::string replicaId) {
  return retireSteps(std::move(replicaId));
}

AsyncResult<void> HistoryStorage::retireSteps(std::string replicaId) {
  const auto self = shared_from_this();
  const state::VaultSessionPtr session = sources_.session();
  if (!session || !session->writer() || !session->contents().graph || sources_.readOnly()) co_return;
  // The short form is only for the title; the full id is what gets retired.
  const std::string shortId = replicaId.substr(0, 8);
  LifecycleServices::Confirmation question;
  question.title = l10n::tr(texts::kRetireTitle, {shortId});
  question.text = l10n::tr(texts::kRetireText);
  question.cancelLabel = l10n::tr(texts::kCancel);
  question.confirmLabel = l10n::tr(texts::kRetireConfirm);
  question.key = std::string("history-retire");
  question.confirmKey = std::string("history-retire-confirm");
  const bool confirmed = co_await sources_.confirm(question);
  if (!confirmed || !sources_.shown()) co_return;
  ThinningCall call;
  call.vaultPath = session->directory();
  // This is the device making the call, taken from its own writer. The device to retire goes
  // separately as the second argument of `retire`.
  call.replicaId = session->writer()->replicaId();
  // Stays empty for an answer that is no map or has no status text, and is emptied on an
  // exception, so all these end as not retired.
  std::string reply;
  try {
    call.localStatePath = sources_.localState(session->contents().graph->vaultId(), call.vaultPath);
    const vardle::Json answer = co_await sources_.retire(call, replicaId);
    const vardle::Json* statusField = answer.isObject() ? answer.find("status") : nullptr;
    if (statusField && statusField->isString()) reply = statusField->asString();
  } catch (...) {
    reply.clear();
  }
  if (reply != "retired") {
    status(l10n::tr(texts::kNotRetired));
    co_return;
  }
  status(l10n::tr(texts::kRetired));
  // Forced, so that a run made earlier today does not hold this one back.
  sources_.maintenance->maybeThinHistory(true);
}

}  // namespace qavro::lifecycle
