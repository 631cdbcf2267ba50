/*
 * Works out which link redirects to add and which to retire when a document is saved. A merge
 * gives a new redirect if its old block is gone and its new one is in the document, and an active
 * merge redirect is retired once its old block is present again. All changes carry the same time
 * stamp and are returned to the caller, not stored here.
 */
#include "vardle_domain/block_redirects.h"

#include <string_view>
#include <unordered_set>

#include "vardle_domain/document_templates.h"
#include "vardle_domain/iso8601.h"

namespace vardle::block_redirects {

std::vector<RedirectChange> redirectChangesForSave(const std::vector<ActiveRedirect>& active,
                                                   const Json& documentState, worker::Instant now,
                                                   const MergeMap& merges, const IdSource& newId) {
  const JsonObject& blocks = documentState["data"]["blocksById"].asObject();
  const std::string stamp = iso8601::writeUtc(now);

  // Counts active redirects of any reason, so a block that already has one gets no second.
  std::unordered_set<std::string> redirectedFrom;
  for (const ActiveRedirect& redirect : active) {
    const Json& fromId = redirect.state["data"]["fromId"];
    if (fromId.isString()) redirectedFrom.insert(fromId.asString());
  }

  std::vector<RedirectChange> changes;
  for (const auto& [from, to] : merges) {
    if (blocks.contains(from) || !blocks.contains(to) || redirectedFrom.count(from) != 0) continue;
    // A second merge of the same block in one map must not make a second
    // redirect from it.
    redirectedFrom.insert(from);
    Json data(JsonObject{{"fromId", Json(from)}, {"toId", Json(to)}, {"reason", Json("merge_blocks")}});
    changes.push_back(RedirectChange{
        document_templates::newAggregate(newId(), "link_redirect", stamp, std::move(data)), {}});
  }

  for (const ActiveRedirect& redirect : active) {
    const Json& data = redirect.state["data"];
    const Json& fromId = data["fromId"];
    // Redirects made for other reasons are left alone, even if their block is present.
    if (data["reason"] != Json("merge_blocks") || !fromId.isString() || !blocks.contains(fromId.asString())) {
      continue;
    }
    // The survivor is not looked at: a stale redirect is retired wherever its
    // target lives now.
    Json retired = redirect.state;
    JsonObject& fields = retired.mutableObject();
    fields.set("deletedAt", Json(stamp));
    fields.set("updatedAt", Json(stamp));
    // A retired redirect carries the hash of the revision it came from, while a new one has an
    // empty list.
    changes.push_back(RedirectChange{std::move(retired), {redirect.revisionHash}});
  }
  return changes;
}

}  // namespace vardle::block_redirects
