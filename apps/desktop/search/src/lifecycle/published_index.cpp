// Opening the published index of a vault: checked against the vault's heads
// in the vault worker, else here, and published when it is still wanted.

#include <utility>

#include "desktop_search/index_lifecycle.h"
#include "desktop_search/stale_document_count.h"

namespace qavro::search {

namespace {

// The reply of "indexCheck": [staleCount, headsMatch] (or the same as named
// members); none for any other shape.
std::optional<std::pair<std::int64_t, bool>> decodeIndexCheck(const vardle::Json& reply) {
  // Types are checked before reading, so ["3", true] gives none rather than a wrong count. Array
  // elements after the second are ignored. None is no failure for the caller, which then does the
  // check itself.
  try {
    if (reply.isArray() && reply.size() >= 2 && reply[0].isInt() && reply[1].isBool())
      return std::pair{reply[0].asInt(), reply[1].asBool()};
    if (reply.isObject()) {
      const vardle::Json* count = reply.find("staleCount");
      const vardle::Json* match = reply.find("headsMatch");
      if (count && match && count->isInt() && match->isBool())
        return std::pair{count->asInt(), match->asBool()};
    }
  } catch (...) {
  }
  return std::nullopt;
}

// heads[id] makes an entry even for an object without heads, so it takes part in the comparison
// with an empty set. Sets make the order of the heads irrelevant.
vardle::search_index::HeadHashes headHashesOf(const vardle::VaultGraph& graph) {
  vardle::search_index::HeadHashes heads;
  for (const std::string& id : graph.objectIds()) {
    std::set<std::string>& hashes = heads[id];
    for (const auto& head : graph.heads(id))
      hashes.insert(head->revisionHash());
  }
  return heads;
}

}  // namespace

// Shared by the callbacks of one check. It owns the opened index until finish either publishes or
// closes it, so each path after opening has to reach finish.
struct PublishedIndexCheck : std::enable_shared_from_this<PublishedIndexCheck> {
  std::weak_ptr<IndexLifecycle> lifecycle;
  IndexedVault vault;
  std::int64_t generation = 0;
  std::string indexFolder;
  SharedSearchIndex index;
  // The window's graph when the check began; finish compares it with the graph at the end to see
  // whether the count can be remembered.
  std::shared_ptr<const vardle::VaultGraph> remembered;
  std::function<void(bool)> done;
};

// Answers true only when the index was published and its heads match the vault. False can also
// come with a published index that is out of date: it can be searched, but still needs a run.
void IndexLifecycle::openPublished(const IndexedVault& vault, std::int64_t generation,
                                   std::function<void(bool)> done) {
  // A file found damaged is rebuilt, never opened again.
  if (!current(generation, vault.folder) || published() || rebuildFromScratch_) return done(false);
  auto check = std::make_shared<PublishedIndexCheck>();
  check->lifecycle = weak_from_this();
  check->vault = vault;
  check->generation = generation;
  check->done = std::move(done);
  std::string file;
  try {
    check->indexFolder = work_.perDeviceFolder(vault.vaultId, vault.folder);
    file = check->indexFolder + "/" + kIndexFileName;
    // A vault without an index file is an ordinary case, answered before anything is opened.
    if (!work_.fileExists(file)) return check->done(false);
    const std::optional<IndexedVault> now = window_.openVault();
    check->remembered = now ? now->graph : nullptr;
    check->index = work_.openIndex(file);
  } catch (...) {
    return check->done(false);
  }

  // Closes the index unless it was published; answers whether it is current.
  auto finish = [check](std::optional<std::pair<std::int64_t, bool>> result, std::exception_ptr failure) {
    const auto self = check->lifecycle.lock();
    const bool current = self && self->current(check->generation, check->vault.folder);
    // Only noted here; the next full preparation reads the flag and removes the file before it
    // builds.
    if (current && failure && isIndexDamage(failure)) self->rebuildFromScratch_ = true;
    // Another index may have been published during the check. That one stays, and the one opened
    // here is closed.
    if (!current || !result || self->published()) {
      check->index->close();
      return check->done(false);
    }
    self->publish(check->index);
    if (self->window_.setStaleCount) self->window_.setStaleCount(result->first);
    const std::optional<IndexedVault> now = self->window_.openVault();
    const std::shared_ptr<const vardle::VaultGraph> graph = now ? now->graph : nullptr;
    // If the graph was replaced during the check, the count may belong to either one, so the memo
    // is cleared instead of tied to the wrong graph. Without one of the two graphs the memo is
    // left as it is.
    if (check->remembered && graph)
      self->staleMemo_ = check->remembered == graph
                             ? std::optional<StaleMemo>(StaleMemo{result->first, graph, check->index})
                             : std::nullopt;
    self->changed();
    if (self->window_.indexReplaced) self->window_.indexReplaced();
    self->warm(check->indexFolder);
    check->done(result->second);
  };

  // The same check in this instance, against the window's graph.
  auto checkHere = [check, finish] {
    // Even with the lifecycle gone the check goes through finish, which closes the index and
    // answers false.
    const auto self = check->lifecycle.lock();
    if (!self) return finish(std::nullopt, nullptr);
    const std::optional<IndexedVault> now = self->window_.openVault();
    const std::shared_ptr<const vardle::VaultGraph> graph = now ? now->graph : nullptr;
    fullStaleDocumentCount(
        graph.get(), *check->index, [check, graph, finish](vardle::worker::Outcome<std::int64_t> count) {
          if (!count.ok()) return finish(std::nullopt, count.error());
          // One stale document already proves that the heads differ, so a count of 3 ends as {3,
          // false} without hashing all heads. Without a graph there is nothing to compare, which
          // also counts as no match.
          if (count.get() != 0 || !graph) return finish(std::pair{count.get(), false}, nullptr);
          check->index->headsMatch(headHashesOf(*graph), [finish](vardle::worker::Outcome<bool> match) {
            if (!match.ok()) return finish(std::nullopt, match.error());
            finish(std::pair<std::int64_t, bool>{0, match.get()}, nullptr);
          });
        });
  };

  // The check here is the fallback for a missing worker as well as for a failed or unreadable
  // reply, so trouble in the worker alone does not cost the user the index.
  if (!work_.worker) return checkHere();
  vault_worker::Arguments arguments{vardle::Json(vault.folder), vardle::Json(file)};
  work_.worker->call("indexCheck", std::move(arguments),
                     [finish, checkHere](vardle::worker::Outcome<vault_worker::Value> reply) {
                       if (reply.ok() && reply.get().isJson())
                         if (const auto result = decodeIndexCheck(reply.get().json()))
                           return finish(result, nullptr);
                       checkHere();
                     });
}

}  // namespace qavro::search
