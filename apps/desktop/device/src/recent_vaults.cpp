/*
 * Keeps the list of recently opened vaults, newest first, in one JSON file. A RecentVault wraps
 * the JSON object of its entry beside the parsed time; RecentVaultStore reads the file anew for
 * each change and writes the whole list back, with no lock of its own. RecentVaultUpdates
 * therefore runs these rounds in turn on one chain, so that two changes don't overwrite each
 * other, and posts the answers to the caller's executor.
 */
#include "desktop_device/recent_vaults.h"

#include <algorithm>

#include "device_files.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {

using vardle::Json;
using vardle::JsonObject;

RecentVault RecentVault::create(std::string displayName, Instant openedAt, std::string path,
                                std::string vaultId) {
  JsonObject object;
  object.set("path", Json(std::move(path)));
  object.set("vaultId", Json(std::move(vaultId)));
  object.set("displayName", Json(std::move(displayName)));
  // The bookmark starts as JSON null, which tryParse() accepts and bookmark() reports as none.
  object.set("bookmark", Json());
  object.set("lastOpenedAt", Json(vardle::iso8601::writeUtc(openedAt)));
  return RecentVault(std::move(object), openedAt);
}

// Gives none for an entry that lacks a needed field or has one of the wrong type. The object is
// kept whole, so keys unknown to this code stay in the entry and in copies made by copyWith().
std::optional<RecentVault> RecentVault::tryParse(const Json& value) {
  if (!value.isObject()) return std::nullopt;
  const JsonObject& object = value.asObject();
  // path(), vaultId() and displayName() call asString() unchecked and rely on this test.
  for (const char* key : {"path", "vaultId", "displayName"})
    if (!object.get(key).isString()) return std::nullopt;
  const Json& bookmark = object.get("bookmark");
  if (!bookmark.isNull() && !bookmark.isString()) return std::nullopt;
  const Json& openedAt = object.get("lastOpenedAt");
  if (!openedAt.isString()) return std::nullopt;
  const auto instant = vardle::iso8601::readLenientInstant(openedAt.asString());
  if (!instant) return std::nullopt;
  return RecentVault(object, *instant);
}

// A change left unset keeps the old value, so a bookmark can be replaced here but not set back to
// null.
RecentVault RecentVault::copyWith(const Changes& changes) const {
  RecentVault copy = *this;
  if (changes.bookmark) copy.object_.set("bookmark", Json(*changes.bookmark));
  if (changes.displayName) copy.object_.set("displayName", Json(*changes.displayName));
  if (changes.path) copy.object_.set("path", Json(*changes.path));
  if (changes.openedAt) {
    // The time is held twice, as text for the file and as an instant for sorting, and both have to
    // change together.
    copy.object_.set("lastOpenedAt", Json(vardle::iso8601::writeUtc(*changes.openedAt)));
    copy.lastOpenedAt_ = *changes.openedAt;
  }
  return copy;
}

const std::string& RecentVault::path() const { return object_.get("path").asString(); }
const std::string& RecentVault::vaultId() const { return object_.get("vaultId").asString(); }
const std::string& RecentVault::displayName() const { return object_.get("displayName").asString(); }

std::optional<std::string> RecentVault::bookmark() const {
  const Json& bookmark = object_.get("bookmark");
  if (!bookmark.isString()) return std::nullopt;
  return bookmark.asString();
}

RecentVaultStore::RecentVaultStore(std::string file, std::shared_ptr<const vardle::worker::Clock> clock,
                                   std::shared_ptr<vardle::FileSystem> files)
    : file_(std::move(file)),
      clock_(std::move(clock)),
      files_(files ? std::move(files) : vardle::FileSystem::posix()) {}

namespace {

// The entries of a list's text, newest first (equal times keep file order);
// FormatError "Unsupported recent vault list" for a text that is no list.
std::vector<RecentVault> entriesOfList(const std::string& text) {
  std::vector<RecentVault> entries;
  const Json list = files::parseJson(text);
  // The version is compared as a number, so 1 and 1.0 both pass.
  const bool supported = list.isObject() && list["formatVersion"].isNumber() &&
                         list["formatVersion"].asNumber() == 1.0 && list["entries"].isArray();
  if (!supported) throw vardle::FormatError(std::string(kUnsupportedRecentVaultList));
  // One bad entry is left out and the rest of the list stays; the next save then writes the file
  // without it.
  for (const auto& item : list["entries"].asArray())
    if (auto entry = RecentVault::tryParse(item)) entries.push_back(std::move(*entry));
  std::stable_sort(entries.begin(), entries.end(), [](const RecentVault& a, const RecentVault& b) {
    return a.lastOpenedAt() > b.lastOpenedAt();
  });
  return entries;
}

}  // namespace

// A missing file is an empty list. Only FormatError is turned into one as well; another failure
// goes to the caller, so that remember() and the others don't save a nearly empty list over a file
// that merely could not be read.
std::vector<RecentVault> RecentVaultStore::load() const {
  const auto text = files::readIfPresent(*files_, file_);
  if (!text) return {};
  try {
    return entriesOfList(*text);
  } catch (const vardle::FormatError&) {
    // The unreadable text is moved aside under a name with the current milliseconds, such as
    // name.unreadable-1700000000000, so the next save doesn't overwrite it.
    files::rename(*files_, file_,
                  file_ + ".unreadable-" + std::to_string(millisecondsSinceEpoch(clock_->wallNow())));
    return {};
  }
}

// Unlike load(), this leaves an unreadable file where it is and turns a std::exception into none,
// so a mere look changes nothing on disk.
std::optional<RecentVault> RecentVaultStore::peekNewest() const {
  try {
    const auto text = files::readIfPresent(*files_, file_);
    if (!text) return std::nullopt;
    std::vector<RecentVault> entries = entriesOfList(*text);
    if (entries.empty()) return std::nullopt;
    return std::move(entries.front());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void RecentVaultStore::save(const std::vector<RecentVault>& entries) const {
  vardle::JsonArray items;
  // The limit cuts from the end, so the order of the entries decides which of them are kept.
  for (std::size_t i = 0; i < entries.size() && i < kRecentVaultLimit; ++i)
    items.push_back(entries[i].toJson());
  JsonObject list;
  list.set("formatVersion", Json(1));
  list.set("entries", Json(std::move(items)));
  files::writeReplacingInFolder(*files_, file_, vardle::json_text::pretty(Json(std::move(list))));
}

// The entry goes first whatever its time; the next load() sorts by time again. An older entry with
// the same path is dropped even if its vault id differs, as the path alone identifies an entry in
// this store.
std::vector<RecentVault> RecentVaultStore::remember(const RecentVault& entry) const {
  std::vector<RecentVault> entries{entry};
  for (auto& known : load())
    if (known.path() != entry.path()) entries.push_back(std::move(known));
  save(entries);
  return entries;
}

// The replacement takes the place of the old entry, and another entry that already has its path is
// dropped. With paths A, B, C, replacing B by an entry for C leaves A, C, not C twice.
std::vector<RecentVault> RecentVaultStore::replace(const RecentVault& old,
                                                   const RecentVault& replacement) const {
  std::vector<RecentVault> entries;
  for (auto& known : load()) {
    if (known.path() == old.path()) {
      entries.push_back(replacement);
    } else if (known.path() != replacement.path()) {
      entries.push_back(std::move(known));
    }
  }
  save(entries);
  return entries;
}

std::vector<RecentVault> RecentVaultStore::forget(const RecentVault& entry) const {
  std::vector<RecentVault> entries;
  for (auto& known : load())
    if (known.path() != entry.path()) entries.push_back(std::move(known));
  save(entries);
  return entries;
}

RecentVaultUpdates::RecentVaultUpdates(RecentVaultStore store, Executor worker, Executor caller)
    : store_(std::make_shared<const RecentVaultStore>(std::move(store))),
      caller_(std::move(caller)),
      chain_(std::move(worker)) {}

AsyncResult<std::vector<RecentVault>> RecentVaultUpdates::inTurn(
    std::function<std::vector<RecentVault>()> step) {
  // The step writes this list on the worker and the answer reads it later; the shared pointer
  // keeps it alive between the two, and the read waits until the step is done.
  auto list = std::make_shared<std::vector<RecentVault>>();
  const AsyncResult<void> done = chain_.append([list, step = std::move(step)] { *list = step(); });
  AsyncPromise<std::vector<RecentVault>> answer;
  // Settled by the chain in its order, each answer is posted to the caller
  // in that order.
  done.whenReady([done, list, answer, caller = caller_]() mutable {
    caller.post([done, list, answer]() mutable {
      settleWith(answer, [&] {
        // Rethrows the failure of the step, which would otherwise be answered with an empty list.
        done.get();
        return std::move(*list);
      });
    });
  });
  return answer.result();
}

AsyncResult<std::vector<RecentVault>> RecentVaultUpdates::rememberOpened(
    std::string folder, std::string vaultId, std::string displayName, Instant openedAt,
    std::optional<std::string> bookmark) {
  return inTurn([store = store_, folder = std::move(folder), vaultId = std::move(vaultId),
                 displayName = std::move(displayName), openedAt, bookmark = std::move(bookmark)] {
    std::optional<RecentVault> entry;
    // A known entry is reused only if path and id both match, and it keeps its display name; the
    // name passed in serves new entries only. If another vault now lies at the same path, a new
    // entry is made and remember() drops the old one.
    for (auto& known : store->load())
      if (known.path() == folder && known.vaultId() == vaultId) {
        entry = std::move(known);
        break;
      }
    if (!entry) entry = RecentVault::create(displayName, openedAt, folder, vaultId);
    RecentVault::Changes changes;
    changes.openedAt = openedAt;
    // Without a bookmark passed in, copyWith() leaves a known one in place.
    changes.bookmark = bookmark;
    return store->remember(entry->copyWith(changes));
  });
}

AsyncResult<std::vector<RecentVault>> RecentVaultUpdates::replace(RecentVault old, RecentVault replacement) {
  return inTurn([store = store_, old = std::move(old), replacement = std::move(replacement)] {
    return store->replace(old, replacement);
  });
}

AsyncResult<std::vector<RecentVault>> RecentVaultUpdates::forget(RecentVault entry) {
  return inTurn([store = store_, entry = std::move(entry)] { return store->forget(entry); });
}

}  // namespace qavro::device
