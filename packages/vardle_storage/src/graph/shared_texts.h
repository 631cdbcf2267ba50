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
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "graph/dense_record.h"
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

  // What the thread that decoded an outline works out for its sharing on
  // another thread, and later lets go of: the hashes of the texts the
  // sharing looks up, and room for the values it replaces.
  struct Prepared {
    // `textHash` of each revision's hash, object id and parents that are
    // texts, revision by revision, in that order.
    std::vector<std::uint64_t> hashes;
    // The outline's values the sharing replaced, moved here rather than
    // let go.
    std::vector<Json> replaced;
  };
  // Fills `prepared` for `outline`: its text hashes, and room in `replaced`
  // for every value the sharing may replace. Reads only the outline.
  static void prepare(const dense_record::RecordOutline& outline, Prepared& prepared);

  // The same for a transaction's outline: its revisions' hashes, object
  // ids, parents and payload bases, in the order `share` takes them from
  // the transaction's tree, so that both remember the same values. With
  // `prepared` (`prepare` of this very outline), its hashes are taken
  // instead of worked out, and each value replaced by a remembered one goes
  // to its `replaced`.
  void share(dense_record::RecordOutline& outline, Prepared* prepared = nullptr);

  // Makes room for this many remembered texts at once, so that the table
  // does not grow step by step.
  void reserve(std::size_t texts) { texts_.reserve(texts); }

  // Forgets every remembered value.
  void clear() noexcept {
    texts_ = TextTable{};
    remembered_ = {};
    offsets_ = {};
    hashes_ = {};
  }

  // The set of remembered texts: each distinct text held once, found by its
  // bytes. An open-addressing table of (`textHash`, bytes, value) slots probed in
  // turn: a lookup reads one slot's line and, on a hash match, the bytes of
  // the text, instead of walking a bucket's list of separately allocated
  // nodes. The values themselves live in a deque, so a remembered value
  // stays where it is while the table grows.
  class TextTable {
   public:
    // The remembered value whose text is `text`, remembering `value` (a
    // string value holding `text`) when there is none.
    const Json* insert(const Json& value);
    // The same with the text's `textHash` at hand.
    const Json* insert(const Json& value, std::uint64_t hash);
    // Asks the processor to fetch the place a text of this hash is looked
    // up in, and once that is at hand, the text held there when its hash
    // matches; nothing changes.
    void prefetchSlot(std::uint64_t hash) const noexcept;
    void prefetchText(std::uint64_t hash) const noexcept;
    std::size_t size() const noexcept { return values_.size(); }
    void reserve(std::size_t texts);

   private:
    struct Slot {
      std::uint64_t hash = 0;
      const char* bytes = nullptr;  // the remembered value's text
      std::size_t size = 0;
      const Json* value = nullptr;  // null in an empty slot
    };
    // To `size` slots (a power of two), or twice as many as now.
    void grow(std::size_t size = 0);

    std::vector<Slot> slots_;  // a power of two long, at most half full
    std::deque<Json> values_;
  };

 private:
  // The remembered value equal to `text` (remembering `text` when none is),
  // or null when `text` is not a string.
  const Json* known(const Json& text);
  // The hashes of `prepare`, appended to `hashes`.
  static void textHashesOf(const dense_record::RecordOutline& outline, std::vector<std::uint64_t>& hashes);
  // `known` of a text whose hash is at hand, once its slot was fetched.
  const Json* knownFetched(const Json& text, std::uint64_t hash);
  bool needsSharing(const Json& revision, std::vector<const Json*>& remembered);
  void shareRevision(Json& revision, const Json* const* remembered);

  static constexpr std::size_t kUnchanged = static_cast<std::size_t>(-1);

  TextTable texts_;
  // Scratch of `share`: the remembered values met, and where each revision's
  // start (kUnchanged for a revision left as it is).
  std::vector<const Json*> remembered_;
  std::vector<std::size_t> offsets_;
  // Scratch of `share` of an outline: the hashes of its texts, in order.
  std::vector<std::uint64_t> hashes_;
};

}  // namespace vardle::shared_texts
