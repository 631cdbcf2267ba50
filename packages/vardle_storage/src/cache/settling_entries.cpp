// The verified cache's entries for files read within a timestamp tick of
// their last write (verified_cache.h): they wait until the tick is over and
// the file, read again, still holds what was learnt of it.

#include <algorithm>

#include "cache/verified_cache.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"

namespace vardle::verified_cache {
namespace {

// True when the file, read now, has `status` and holds the one transaction
// whose hash is `hash`: its own hash field and the hash its content gives.
bool stillHoldsTransaction(FileSystem& files, const std::string& path, const FileStatus& status,
                           const std::string& hash) {
  try {
    std::string bytes;
    const std::optional<EntryStatus> opened =
        files.readRegularFileWithStatus(path, strict_json::kDefaultMaxBytes + 1, bytes);
    if (!opened || fileStatusOf(*opened) != status) return false;
    const Json tx = strict_json::parseVaultJson(bytes);
    const Json& held = tx["transactionHash"];
    return held.isString() && held.asString() == hash &&
           canonical::envelopeHash(tx, "transactionHash") == hash;
  } catch (const FormatError&) {
  } catch (const FileSystemError&) {
  } catch (const TypeError&) {
  }
  return false;
}

}  // namespace

VerifiedCache::Waiting* VerifiedCache::waitingFor(std::string_view key, const FileStatus& status) {
  const auto found =
      std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& file) { return file.key == key; });
  return found != waiting_.end() && found->status == status ? &*found : nullptr;
}

void VerifiedCache::rememberOnceSettled(std::string_view key, std::string path, const FileStatus& status,
                                        const Json& transaction) {
  std::erase_if(waiting_, [&](const Waiting& file) { return file.key == key; });
  const Json& hash = transaction["transactionHash"];
  if (!hash.isString() || !transaction["transactionId"].isString() || waiting_.size() >= kWaitingLimit)
    return;
  waiting_.push_back(Waiting{std::string(key), std::move(path), status, transaction, Json(), nullptr});
}

void VerifiedCache::rememberLeanOnceSettled(std::string_view key, const FileStatus& status,
                                            Json leanTransaction) {
  Waiting* file = waitingFor(key, status);
  if (file == nullptr || leanTransaction["transactionHash"] != file->transaction["transactionHash"]) return;
  file->leanTransaction = std::move(leanTransaction);
  file->leanEncoded = nullptr;
}

void VerifiedCache::rememberLeanOnceSettled(std::string_view key, const FileStatus& status,
                                            EncodedTransactionPtr leanTransaction) {
  Waiting* file = waitingFor(key, status);
  if (file == nullptr || !leanTransaction || leanTransaction->hash() != file->transaction["transactionHash"])
    return;
  file->leanEncoded = std::move(leanTransaction);
  file->leanTransaction = Json();
}

void VerifiedCache::settleWaiting(FileSystem& files) {
  if (waiting_.empty()) return;
  // Every read below starts after this: a file last written before it was
  // written more than a tick before its content is read.
  const std::int64_t horizon = trustHorizon(files);
  std::vector<Waiting> still;
  for (Waiting& file : waiting_) {
    if (!settledBefore(file.status, horizon)) {
      still.push_back(std::move(file));
      continue;
    }
    if (!stillHoldsTransaction(files, file.path, file.status, file.transaction["transactionHash"].asString()))
      continue;
    remember(file.key, file.status, file.transaction);
    if (file.leanEncoded)
      rememberLean(file.key, file.status, std::move(file.leanEncoded));
    else if (!file.leanTransaction.isNull())
      rememberLean(file.key, file.status, std::move(file.leanTransaction));
  }
  waiting_ = std::move(still);
}

}  // namespace vardle::verified_cache
