#pragma once

// Texts that the revisions of a vault repeat, held once.
//
// A revision names its parents by hash, a delta names its base again, every
// revision of an object carries the object's id, and an edit stamps the time
// it was authored once more as the document's update time. Read from their
// files, each of these is a string value of its own: in a long history most
// of a record's strings are copies of ones another record holds.
// `SharedTexts` remembers the first value met for each revision hash and
// object id and puts it in place of every equal one met later. Equal texts
// write the same bytes, so no hash and no stored byte changes; only the
// identity of the values differs.
//
// Threads: one instance belongs to the open that fills its tables.

#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::shared_texts {

class SharedTexts {
 public:
  // Shares the revision hashes, parents, delta bases ("payload"
  // "baseRevisionHash") and object ids of the transaction's revisions with
  // the equal values met before, and remembers those met first. A delta's
  // "headerSet" "updatedAt" takes the revision's "authoredAt" when the two
  // are equal. A transaction that nobody else holds is changed in place; a
  // held one is copied along the paths to the changed values only
  // (copy-on-write), and one whose values are all shared already is left as
  // it is. Anything not shaped as a transaction is left as it is; nothing
  // throws but allocation failure.
  void share(Json& tx);

  // Forgets every remembered value.
  void clear() noexcept {
    texts_ = {};
    remembered_ = {};
    offsets_ = {};
  }

 private:
  struct ByText {
    std::size_t operator()(const Json& text) const noexcept {
      return std::hash<std::string_view>{}(text.asString());
    }
  };
  struct SameText {
    bool operator()(const Json& a, const Json& b) const noexcept { return a.asString() == b.asString(); }
  };

  // The remembered value equal to `text` (remembering `text` when none is),
  // or null when `text` is not a string.
  const Json* known(const Json& text);
  bool needsSharing(const Json& revision, std::vector<const Json*>& remembered);
  void shareRevision(Json& revision, const Json* const* remembered);

  static constexpr std::size_t kUnchanged = static_cast<std::size_t>(-1);

  // Elements stay where they are while the set grows.
  std::unordered_set<Json, ByText, SameText> texts_;
  // Scratch of `share`: the remembered values met, and where each revision's
  // start (kUnchanged for a revision left as it is).
  std::vector<const Json*> remembered_;
  std::vector<std::size_t> offsets_;
};

}  // namespace vardle::shared_texts
