#include "graph/chain_resolution.h"

#include "graph/lean_graph.h"
#include "graph/transaction_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::chain {

using lean_graph::CapturedStates;
using lean_graph::StateLookup;

std::vector<std::string> dependenciesOf(const Json& revision, const ThinningIndex& thinning,
                                        const TextKeyMap<Json>& revisionTransaction,
                                        const StringMap<std::string>& anchorBases) {
  std::vector<std::string> dependencies;
  for (const Json& parent : revision["parents"].asArray()) {
    const std::string& hash = parent.asString();
    const bool thinnedAway = thinning.removedRevisions.contains(hash) && !revisionTransaction.contains(hash);
    if (!thinnedAway) dependencies.push_back(hash);
  }
  if (const auto base = anchorBases.find(revision["revisionHash"].asString()); base != anchorBases.end())
    dependencies.push_back(base->second);
  return dependencies;
}

namespace {

// Revisions and transactions are numbered once, in the order of their
// tables, and the build works on those numbers: looking a 64-character hash
// up in a string-keyed table for every step of a 100,000-revision build costs
// more than the steps themselves.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A revision that more than one transaction carries.
constexpr std::uint32_t kSeveral = kNone - 1;

// Gives the container's memory back (assigning `{}` to a vector would keep
// its capacity).
template <typename Container>
void freeMemoryOf(Container& container) noexcept {
  Container().swap(container);
}

// Work on this many items is shared among threads; less is done on the
// calling thread alone.
constexpr std::size_t kItemsPerPart = 256;

// How many threads a pass of the build may keep busy at once: the calling
// thread and the workers, no more than there are processors.
std::size_t threadsForPasses() {
  const std::size_t processors = std::max<std::size_t>(1, worker::processorCount());
  return std::min(processors, transaction_reader::workerCountFor(processors) + 1);
}

// How many parts a pass over `items` is cut into: one per thread the build
// may use, fewer for few items.
std::size_t partsFor(std::size_t items) {
  return std::clamp<std::size_t>(items / kItemsPerPart, 1, threadsForPasses());
}

// The range [begin, end) of part `part` of `parts` over `items`.
std::pair<std::size_t, std::size_t> shareOf(std::size_t part, std::size_t parts, std::size_t items) {
  const std::size_t share = (items + parts - 1) / parts;
  return {std::min(items, part * share), std::min(items, (part + 1) * share)};
}

// The threads that run the build's passes beside the calling thread: those
// of the caller's pool (ChainInput::sharedThreads), which join a pass once
// they are done with what was queued before it, and threads of the build's
// own, started on the first pass that needs them, for the rest of
// `threadsForPasses`. Parts are taken by whichever thread is free first,
// the calling thread always part 0 and then any part nobody took yet, so a
// pass never waits for a thread that is still busy elsewhere. Used by the
// calling thread only.
class PassThreads {
 public:
  explicit PassThreads(worker::WorkerPool* shared) : shared_(shared) {}

  // Runs `work(part)` for parts 0 .. `parts` - 1 and returns once every part
  // is done; the failure of the lowest failed part is then thrown again.
  template <typename Work>
  void run(std::size_t parts, const Work& work) {
    if (parts <= 1) {
      work(std::size_t{0});
      return;
    }
    auto pass = std::make_shared<Pass>();
    pass->parts = parts;
    pass->work = [&work](std::size_t part) { work(part); };
    startHelpers(pass, parts - 1);
    pass->runPart(0);
    pass->takeParts();
    pass->waitForAll();
    // A helper that starts after this leaves finds no part and touches
    // nothing but the pass it shares.
    pass->work = nullptr;
    if (pass->failure) std::rethrow_exception(pass->failure);
  }

 private:
  // One pass, shared with the helpers that may start on it late.
  struct Pass {
    std::size_t parts = 0;
    std::function<void(std::size_t)> work;
    std::atomic<std::size_t> nextPart{1};
    std::mutex mutex;
    std::condition_variable allDone;
    std::size_t done = 0;
    std::size_t failedPart = 0;
    std::exception_ptr failure;

    void takeParts() {
      for (std::size_t part = nextPart++; part < parts; part = nextPart++)
        runPart(part);
    }
    void runPart(std::size_t part) {
      std::exception_ptr failed;
      try {
        work(part);
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (failed && (!failure || part < failedPart)) {
        failure = failed;
        failedPart = part;
      }
      if (++done == parts) allDone.notify_all();
    }
    void waitForAll() {
      std::unique_lock lock(mutex);
      allDone.wait(lock, [this] { return done == parts; });
    }
  };

  void startHelpers(const std::shared_ptr<Pass>& pass, std::size_t wanted) {
    const std::size_t helpers = std::min(wanted, threadsForPasses() - 1);
    const std::size_t fromShared = shared_ != nullptr ? std::min(helpers, shared_->threadCount()) : 0;
    for (std::size_t i = 0; i < fromShared; ++i)
      shared_->submit([pass] { pass->takeParts(); });
    const std::size_t fromOwn = helpers - fromShared;
    if (fromOwn == 0) return;
    if (!own_) {
      const std::size_t sharedCount = shared_ != nullptr ? shared_->threadCount() : 0;
      own_ = std::make_unique<worker::WorkerPool>(threadsForPasses() - 1 - std::min(helpers, sharedCount));
    }
    for (std::size_t i = 0; i < std::min(fromOwn, own_->threadCount()); ++i)
      own_->submit([pass] { pass->takeParts(); });
  }

  worker::WorkerPool* shared_;
  std::unique_ptr<worker::WorkerPool> own_;
};

// Lists of numbers per revision or transaction, stored back to back.
class NumberLists {
 public:
  void add(std::span<const std::uint32_t> list) {
    items_.insert(items_.end(), list.begin(), list.end());
    ends_.push_back(static_cast<std::uint32_t>(items_.size()));
  }
  // Adds every list of `other` after these.
  void append(const NumberLists& other) {
    const auto offset = static_cast<std::uint32_t>(items_.size());
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
    for (const std::uint32_t end : other.ends_)
      ends_.push_back(offset + end);
  }
  // The items of every list, back to back.
  std::span<const std::uint32_t> items() const { return items_; }
  std::span<const std::uint32_t> operator[](std::size_t list) const {
    const std::uint32_t begin = list == 0 ? 0 : ends_[list - 1];
    return {items_.data() + begin, items_.data() + ends_[list]};
  }

  // The lists of keys 0 .. `keys` - 1 from (key, item) pairs, each list
  // holding its items in the order of the pairs.
  static NumberLists grouped(std::size_t keys,
                             std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
    NumberLists lists;
    if (keys == 0) return lists;
    lists.ends_.assign(keys, 0);
    for (const auto& pair : pairs)
      ++lists.ends_[pair.first];
    std::uint32_t total = 0;
    for (std::uint32_t& end : lists.ends_) {
      total += end;
      end = total;
    }
    // Filled from the back, each list's end moves to its start.
    lists.items_.resize(pairs.size());
    for (std::size_t i = pairs.size(); i-- > 0;)
      lists.items_[--lists.ends_[pairs[i].first]] = pairs[i].second;
    for (std::size_t key = 0; key + 1 < keys; ++key)
      lists.ends_[key] = lists.ends_[key + 1];
    lists.ends_[keys - 1] = total;
    return lists;
  }

 private:
  std::vector<std::uint32_t> ends_;
  std::vector<std::uint32_t> items_;
};

// The state hash of the revisions of one object. A document delta shares
// every block it does not change with its base, so the canonical text of a
// block is written once per chain and reused, by identity, for every later
// state that still holds the same block. The texts are exactly what the
// writer would produce, so the hashes are the same. A state's text mostly
// begins as that of the state hashed before it (its base, as a rule: an
// edit changes a stretch and leaves what precedes it), so its hash goes on
// from there (digest::ResumingSha256). A delta that changes no block
// rebuilds the block map with every block kept, whose text is then that of
// the map before it.
class BlockTexts {
 public:
  std::string hashOf(const Json& state) {
    const Json* data = state.find("data");
    const Json* blocks = data != nullptr && data->isObject() ? data->find("blocksById") : nullptr;
    if (blocks != nullptr && blocks->isObject()) rememberMapText(*blocks);
    return hasher_.hexOf(canonical::canonicalJsonWith(state, texts_));
  }

 private:
  // Puts the text of the block map `blocks` among the texts: the last map's
  // again when it holds the very same blocks, else written from the texts
  // of its blocks (each written when first met).
  void rememberMapText(const Json& blocks) {
    if (lastMap_.isObject() && blocks.asObject().sharesEveryMemberWith(lastMap_.asObject())) {
      if (blocks.sameRep(lastMap_)) return;
      auto text = texts_.extract(lastMap_.identity());
      text.key() = blocks.identity();
      texts_.insert(std::move(text));
      lastMap_ = blocks;
      return;
    }
    if (lastMap_.isObject()) texts_.erase(lastMap_.identity());
    for (const auto& member : blocks.asObject()) {
      const Json& block = member.second;
      if (!block.isObject() || texts_.contains(block.identity())) continue;
      texts_.emplace(block.identity(), canonical::canonicalJson(block));
      // Holding the block keeps its identity from being reused by another
      // value while the text is remembered.
      held_.push_back(block);
    }
    texts_[blocks.identity()] = canonical::canonicalJsonWith(blocks, texts_);
    lastMap_ = blocks;
  }

  digest::ResumingSha256 hasher_;
  canonical::CanonicalMemo texts_;
  std::vector<Json> held_;
  // The block map whose text `texts_` holds, held for the same reason.
  Json lastMap_;
};

// The power of two, at least 16, that holds `count` slots at most half full.
std::size_t halfFullCapacity(std::size_t count) {
  std::size_t capacity = 16;
  while (capacity < count * 2)
    capacity *= 2;
  return capacity;
}

// Texts to numbers, by open addressing. A slot holds the upper half of the
// text's hash code, which also chooses where it lies, and its number: eight
// bytes, so that the table of a 100,000-revision vault takes 2 MiB of fresh
// memory rather than three times that. A match of the code is confirmed
// against the whole text, which `TextOf` gives for a number. The texts are
// not copied: they must stay where they are for the life of the index, and
// a number's text must be there before a text of the same code is inserted
// or looked up.
template <typename TextOf>
class TextNumbers {
 public:
  explicit TextNumbers(TextOf textOf) : textOf_(std::move(textOf)) {}

  // Makes room for `count` texts; only on an empty index.
  void reserve(std::size_t count) {
    const std::size_t capacity = halfFullCapacity(count);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
  }

  // The number of `text`: the one it was given first, else `number`, which
  // it is given now.
  std::uint32_t insert(std::string_view text, std::uint32_t number) {
    return insertCoded(text, codeOf(text), number);
  }
  // The same for a text whose `codeOf` is known.
  std::uint32_t insertCoded(std::string_view text, std::uint64_t code, std::uint32_t number) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::uint32_t tag = tagOf(code);
    for (std::size_t at = tag & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.number == kNone) {
        slot = {tag, number};
        ++count_;
        return number;
      }
      if (slot.tag == tag && textOf_(slot.number) == text) return slot.number;
    }
  }

  // Brings the slot where a text of this code is first looked for into the
  // cache, for an insert or a lookup soon after.
  void prefetch(std::uint64_t code) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[tagOf(code) & mask_]);
  }

  std::uint32_t find(std::string_view text) const {
    if (count_ == 0) return kNone;
    const std::uint32_t tag = tagOf(codeOf(text));
    for (std::size_t at = tag & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.number == kNone) return kNone;
      if (slot.tag == tag && textOf_(slot.number) == text) return slot.number;
    }
  }

  // Eight bytes at a time: multiply and fold, then the splitmix64 finish.
  static std::uint64_t codeOf(std::string_view key) noexcept {
    const auto step = [](std::uint64_t code, std::uint64_t word) {
      code = (code ^ word) * 0x9E3779B97F4A7C15ull;
      return code ^ (code >> 32);
    };
    std::uint64_t code = key.size();
    std::size_t at = 0;
    for (; at + 8 <= key.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, key.data() + at, 8);
      code = step(code, word);
    }
    if (at < key.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, key.data() + at, key.size() - at);
      code = step(code, word);
    }
    code = (code ^ (code >> 30)) * 0xBF58476D1CE4E5B9ull;
    code = (code ^ (code >> 27)) * 0x94D049BB133111EBull;
    return code ^ (code >> 31);
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t number = kNone;
  };

  static std::uint32_t tagOf(std::uint64_t code) noexcept { return static_cast<std::uint32_t>(code >> 32); }

  void grow() {
    std::vector<Slot> held;
    held.swap(slots_);
    reserve(std::max<std::size_t>(count_ * 2, 16));
    for (const Slot& slot : held) {
      if (slot.number == kNone) continue;
      std::size_t at = slot.tag & mask_;
      while (slots_[at].number != kNone)
        at = (at + 1) & mask_;
      slots_[at] = slot;
    }
  }

  TextOf textOf_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// The text of a number given by a list of texts (or of their addresses)
// indexed by number.
template <typename List>
struct TextAt {
  const List* list;
  std::string_view operator()(std::uint32_t number) const {
    if constexpr (std::is_pointer_v<typename List::value_type>)
      return *(*list)[number];
    else
      return (*list)[number];
  }
};

// Revision numbers by the identity of their hash values. An open shares one
// value among equal hash texts (a revision's own hash, its children's
// parents, the verified set's entries), so most lookups find their number by
// the value's address alone, without reading its text; a value found here
// holds the text of that number, and one not found is looked up by its text.
class SharedHashNumbers {
 public:
  void reserve(std::size_t count) {
    const std::size_t capacity = halfFullCapacity(count);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
  }
  // Only into a reserved table, once per identity, at most half full.
  void insert(const void* identity, std::uint32_t number) {
    if (identity == nullptr) return;
    for (std::size_t at = placeOf(identity);; at = (at + 1) & mask_) {
      if (slots_[at].identity == nullptr) {
        slots_[at] = {identity, number};
        return;
      }
      if (slots_[at].identity == identity) return;
    }
  }
  void prefetch(const void* identity) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[placeOf(identity)]);
  }
  std::uint32_t find(const void* identity) const noexcept {
    if (slots_.empty() || identity == nullptr) return kNone;
    for (std::size_t at = placeOf(identity);; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.identity == identity) return slot.number;
      if (slot.identity == nullptr) return kNone;
    }
  }

 private:
  struct Slot {
    const void* identity = nullptr;
    std::uint32_t number = kNone;
  };
  std::size_t placeOf(const void* identity) const noexcept {
    auto code =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(identity)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(code >> 32) & mask_;
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

class ChainBuild {
 public:
  explicit ChainBuild(ChainInput input) : in_(std::move(input)) {
    // An empty memo has nothing to reuse: no revision need be looked up in it.
    if (in_.memoStates != nullptr && in_.memoStates->empty()) in_.memoStates = nullptr;
  }

  std::shared_ptr<VaultGraph> run() {
    prepare();
    prebuild();
    orderedBuild();
    complete();
    return construct();
  }

 private:
  ChainInput in_;
  // Passes run from const steps too; the threads are no part of the build's state.
  mutable PassThreads threads_{in_.sharedThreads};
  template <typename Work>
  void inParts(std::size_t parts, const Work& work) const {
    threads_.run(parts, work);
  }
  StringMap<StateAnchor> anchors_;
  StringMap<std::string> anchorBases_;

  // Per revision number: hash (the record's own value), record, whether a
  // reader verified it, and its dependencies (kNone for one that no accepted
  // transaction carries).
  std::vector<const std::string*> hashes_;
  // The record's tree, or (for a record held encoded) a null tree and its
  // encoded form; read through the accessors below. `encoded_` stays empty
  // when the tables hold trees alone.
  std::vector<const Json*> records_;
  std::vector<std::shared_ptr<const EncodedRevision>> encoded_;
  // Bytes rather than bits, so that threads may set different revisions'.
  std::vector<std::uint8_t> verified_;
  // Per revision number, whether another accepted revision depends on it.
  std::vector<bool> hasDependents_;
  NumberLists dependencies_;
  // Revision hash to revision number, by text and by shared value.
  TextNumbers<TextAt<std::vector<const std::string*>>> numbers_{
      TextAt<std::vector<const std::string*>>{&hashes_}};
  SharedHashNumbers sharedNumbers_;

  // Per transaction number: its id, its own revisions (kNone for one that
  // acceptance did not register), how many distinct dependencies it still
  // waits for, and its rank in code-unit order of ids.
  std::vector<const std::string*> transactionIds_;
  NumberLists ownRevisions_;
  std::vector<std::uint32_t> waitingCount_;
  std::vector<std::uint32_t> rank_;
  std::vector<std::uint32_t> byRank_;
  // Revision number to the transactions waiting for it, and whether they
  // were told it is resolved.
  NumberLists waiters_;
  std::vector<bool> waitersTold_;
  // Ranks of ready transactions, smallest on top.
  std::vector<std::uint32_t> ready_;
  // Path entry of each transaction's file (null when unknown), and per
  // revision number the one transaction that carries it (or kSeveral).
  std::vector<const TransactionPaths::Entry*> pathOf_;
  std::vector<std::uint32_t> carrier_;
  // Per revision number carried by several transactions, the path entry of
  // the one accepted last (null when unknown), taken from
  // `revisionTransaction` before the tables may let that go.
  std::unordered_map<std::uint32_t, const TransactionPaths::Entry*> severalCarriersPath_;

  // Per revision number its object's slot, and per slot the object id.
  std::vector<std::uint32_t> objectOf_;
  std::vector<std::string_view> objectIds_;
  // Revision numbers in the order `states_` took them.
  std::vector<std::uint32_t> committed_;
  // Per revision number its head mark, from the end of the build until the
  // graph's index takes them (`markHeads`).
  std::vector<HeadMark> headMarks_;

  RevisionStates states_;
  std::vector<RevisionStatePtr> stateByNumber_;
  // States of the transaction being resolved, not yet committed, by
  // revision number; all null between transactions. Empty when the states
  // are made after the ordered build, which then holds none.
  std::vector<RevisionStatePtr> local_;
  // Per revision number, which of the two holds its state: a byte each, so
  // that the ordered build asks whether a revision has a state without
  // reaching into the larger tables of states.
  enum Held : std::uint8_t { kNotHeld, kLocal, kCommitted };
  std::vector<Held> holder_;
  // States rebuilt and verified ahead of the ordered build.
  std::vector<Json> prebuilt_;
  // States dropped as their revisions gained a child. Freeing them is a good
  // part of the ordered build, so they are kept until its end and freed by
  // the workers together.
  std::vector<Json> released_;
  // False while every state given out came with a loader and nothing was
  // rebuilt (an open whose every revision was verified ahead).
  bool mayHoldLoadedStates_ = false;
  // Set when no revision's state is rebuilt or reused (see
  // `statesWaitForTheBuild`): the ordered build then only settles which
  // revisions resolve, in which order, and their states are made after it.
  bool statesAfterTheBuild_ = false;
  // Per revision number, whether its state still has the lean loader it was
  // given when resolved (verified revisions of a lean build), so that
  // making the states lean need not give it another.
  std::vector<bool> hasLeanLoader_;
  // Revision lists of the transaction being resolved, kept between
  // transactions so that each does not allocate its own.
  std::vector<std::uint32_t> todo_;
  std::vector<std::uint32_t> pending_;
  std::vector<std::uint32_t> deferred_;

  std::uint32_t numberOf(std::string_view hash) const { return numbers_.find(hash); }
  // The number of a hash value, found by its identity where it is shared.
  std::uint32_t numberOfValue(const Json& hash) const {
    const std::uint32_t shared = sharedNumbers_.find(hash.identity());
    return shared != kNone ? shared : numberOf(hash.asString());
  }

  // The revision's encoded record, or null for a tree.
  const std::shared_ptr<const EncodedRevision>* encodedOf(std::uint32_t revision) const {
    return !encoded_.empty() && encoded_[revision] ? &encoded_[revision] : nullptr;
  }
  // A revision's fields without decoding it, and its whole record.
  const Json& parentsOf(std::uint32_t revision) const {
    const auto* encoded = encodedOf(revision);
    return encoded ? (*encoded)->parents : (*records_[revision])["parents"];
  }
  const Json& objectIdOf(std::uint32_t revision) const {
    const auto* encoded = encodedOf(revision);
    return encoded ? (*encoded)->objectId : (*records_[revision])["objectId"];
  }
  Json recordOf(std::uint32_t revision) const {
    const auto* encoded = encodedOf(revision);
    return encoded ? (*encoded)->record() : *records_[revision];
  }
  // A state for the revision, holding its record as the tables hold it, and
  // its loader.
  RevisionStatePtr newState(std::uint32_t revision, Json state, RevisionState::Loader loader = {}) const {
    if (const auto* encoded = encodedOf(revision))
      return std::make_shared<RevisionState>(*encoded, std::move(state), std::move(loader));
    return std::make_shared<RevisionState>(*records_[revision], std::move(state), std::move(loader));
  }
  RevisionState::Loader loaderOf(std::uint32_t revision, CapturedStates captured) const {
    return loaderOf(revision, std::move(captured), in_.files);
  }
  // The same, holding the file system through `files` (an owner of
  // `ChainInput::files`).
  RevisionState::Loader loaderOf(std::uint32_t revision, CapturedStates captured,
                                 const std::shared_ptr<FileSystem>& files) const {
    if (const auto* encoded = encodedOf(revision))
      return lean_graph::recomputation(*encoded, ownAnchor(revision), std::move(captured), in_.lean, files);
    return lean_graph::recomputation(*records_[revision], ownAnchor(revision), std::move(captured), in_.lean,
                                     files);
  }
  // The file system for the loaders one thread makes together: held through
  // a count of their own, so that threads making loaders at the same time do
  // not take turns at the one count of `ChainInput::files`.
  std::shared_ptr<FileSystem> filesForLoaders() const {
    if (!in_.files) return nullptr;
    return std::shared_ptr<FileSystem>(std::make_shared<std::shared_ptr<FileSystem>>(in_.files),
                                       in_.files.get());
  }

  // The state the previous open of the vault resolved for this revision, or
  // null; it is taken as it is.
  const RevisionStatePtr* memoStateOf(std::uint32_t revision) const {
    return in_.memoStates != nullptr ? in_.memoStates->find(*hashes_[revision]) : nullptr;
  }
  bool reused(std::uint32_t revision) const { return memoStateOf(revision) != nullptr; }

  const StateAnchor* anchorOf(std::uint32_t revision) const {
    if (anchors_.empty()) return nullptr;
    const auto found = anchors_.find(*hashes_[revision]);
    return found == anchors_.end() ? nullptr : &found->second;
  }

  // The numbers of `dependenciesOf` (given the revision's parents), without
  // building its strings.
  void collectDependencies(const Json& parents, const std::string& hash,
                           std::vector<std::uint32_t>& out) const {
    const ThinningIndex& thinning = *in_.thinning;
    for (const Json& parent : parents.asArray()) {
      const bool thinnedAway = !thinning.removedRevisions.empty() &&
                               thinning.removedRevisions.contains(parent.asString()) &&
                               !in_.revisionTransaction->contains(parent.asString());
      if (!thinnedAway) out.push_back(numberOfValue(parent));
    }
    if (!anchorBases_.empty())
      if (const auto base = anchorBases_.find(hash); base != anchorBases_.end())
        out.push_back(numberOf(base->second));
  }

  void prepare() {
    const ThinningIndex& thinning = *in_.thinning;
    in_.issues.insert(in_.issues.end(), thinning.issues.begin(), thinning.issues.end());

    // Prefer an anchor whose base this vault still carries; a base that is
    // gone would leave the revision unresolvable.
    for (const auto& [kept, candidates] : thinning.anchorCandidates) {
      if (candidates.empty()) continue;
      const StateAnchor* chosen = &candidates.front();
      for (const StateAnchor& candidate : candidates) {
        if (candidate.base.isNull() ||
            (candidate.base.isString() && in_.revisionTransaction->contains(candidate.base.asString()))) {
          chosen = &candidate;
          break;
        }
      }
      anchors_.emplace(kept, *chosen);
      if (chosen->base.isString()) anchorBases_.emplace(kept, chosen->base.asString());
    }

    const std::size_t revisionCount = in_.revisions->size();
    // Each revision's hash, record and the hash's code are gathered by
    // ranges on the build's threads; numbering them is then one pass that
    // reads the slots a few revisions ahead.
    hashes_.resize(revisionCount);
    records_.resize(revisionCount);
    if (in_.transactions.isEncoded()) encoded_.resize(revisionCount);
    std::vector<std::uint64_t> codes(revisionCount);
    std::vector<const void*> identities(revisionCount);
    const std::size_t gatherParts = partsFor(revisionCount);
    inParts(gatherParts, [&](std::size_t part) {
      const auto [begin, end] = shareOf(part, gatherParts, revisionCount);
      for (std::size_t position = begin; position < end; ++position) {
        askAheadForHash(position, end);
        const std::shared_ptr<const EncodedRevision>& encoded = in_.revisions->sharedEncodedAt(position);
        const Json& tree = *(in_.revisions->begin() + static_cast<std::ptrdiff_t>(position));
        const Json& hashValue = encoded ? encoded->revisionHash : tree["revisionHash"];
        const std::string& hash = hashValue.asString();
        hashes_[position] = &hash;
        identities[position] = hashValue.identity();
        codes[position] = decltype(numbers_)::codeOf(hash);
        records_[position] = &tree;
        if (!encoded_.empty()) encoded_[position] = encoded;
      }
    });
    numbers_.reserve(revisionCount);
    sharedNumbers_.reserve(revisionCount);
    constexpr std::size_t kAhead = 8;
    for (std::size_t position = 0; position < revisionCount; ++position) {
      if (position + kAhead < revisionCount) {
        numbers_.prefetch(codes[position + kAhead]);
        sharedNumbers_.prefetch(identities[position + kAhead]);
      }
      const auto number = static_cast<std::uint32_t>(position);
      if (numbers_.insertCoded(*hashes_[position], codes[position], number) == number)
        sharedNumbers_.insert(identities[position], number);
    }
    // With every revision numbered, what each one is and depends on are
    // lookups that read the tables only: shared among the threads by slices
    // of revisions. The verified set is marked by one thread meanwhile.
    verified_.assign(revisionCount, 0);
    const std::size_t slices = (revisionCount + kRevisionsPerSlice - 1) / kRevisionsPerSlice;
    std::vector<NumberLists> listed(slices);
    std::atomic<std::size_t> nextSlice{0};
    inParts(partsFor(revisionCount), [&](std::size_t part) {
      if (part == 0) markVerified();
      std::vector<std::uint32_t> found;
      for (std::size_t slice = nextSlice++; slice < slices; slice = nextSlice++) {
        const std::size_t end = std::min(revisionCount, (slice + 1) * kRevisionsPerSlice);
        for (std::size_t r = slice * kRevisionsPerSlice; r < end; ++r) {
          found.clear();
          collectDependencies(parentsOf(static_cast<std::uint32_t>(r)), *hashes_[r], found);
          listed[slice].add(found);
        }
      }
    });
    for (const NumberLists& slice : listed)
      dependencies_.append(slice);
    hasDependents_.assign(revisionCount, false);
    for (const std::uint32_t dependency : dependencies_.items())
      if (dependency != kNone) hasDependents_[dependency] = true;

    letRecordsGo();
    stateByNumber_.resize(revisionCount);
    holder_.assign(revisionCount, kNotHeld);
    hasLeanLoader_.assign(revisionCount, false);
    // A lean build keeps no checked state for the ordered build.
    if (!in_.lean) prebuilt_.resize(revisionCount);
  }

  // Revisions whose dependencies are collected together by one thread.
  static constexpr std::size_t kRevisionsPerSlice = 4096;

  // An encoded record's hash is three loads that wait on each other (the
  // record, its hash's value, the text), each likely a cache miss in a large
  // vault, whose records lie where their transactions were read. A pass over
  // the records in order asks for each link a few records ahead of the one
  // it reads, the nearer the later the link, so that the waits overlap.
  static constexpr std::size_t kAheadStep = 4;
  void askAheadForHash(std::size_t position, std::size_t end) const {
    const auto encodedAt = [this, end](std::size_t at) -> const EncodedRevision* {
      return at < end ? in_.revisions->sharedEncodedAt(at).get() : nullptr;
    };
    if (const EncodedRevision* far = encodedAt(position + 3 * kAheadStep)) __builtin_prefetch(far);
    if (const EncodedRevision* middle = encodedAt(position + 2 * kAheadStep))
      prefetchRecord(middle->revisionHash);
    if (const EncodedRevision* near = encodedAt(position + kAheadStep)) prefetchContents(near->revisionHash);
  }

  // Which revisions a reader verified. A verified set about the size of the
  // vault is walked, its entries found by their shared values: that reads
  // the set's nodes one after another instead of hashing every revision's
  // text to look it up. A much larger set (what earlier opens verified of
  // revisions since gone) is asked for each revision instead.
  void markVerified() {
    const TextKeySet& verified = *in_.verifiedRevisions;
    if (verified.size() > 2 * hashes_.size()) {
      for (std::size_t r = 0; r < hashes_.size(); ++r)
        verified_[r] = verified.contains(*hashes_[r]) ? 1 : 0;
      return;
    }
    for (const Json& hash : verified) {
      const std::uint32_t number = numberOfValue(hash);
      if (number != kNone) verified_[number] = 1;
    }
  }

  // With every record held encoded, the build holds the records and their
  // hashes through `encoded_` alone, and the tables it was given may go.
  void letRecordsGo() {
    if (!in_.recordsRead || encoded_.size() != hashes_.size()) return;
    for (const auto& encoded : encoded_)
      if (!encoded) return;
    in_.revisions = nullptr;
    in_.verifiedRevisions = nullptr;
    freeMemoryOf(records_);
    in_.recordsRead();
  }

  // The waiting lists are built by the opening thread while a helper places
  // the revisions by object, before any state is checked: neither touches
  // what the other writes.
  void prebuild() {
    prebuildStates([this] { prepareTransactions(); });
    if (in_.revisionTransactionRead) {
      in_.revisionTransaction = nullptr;
      in_.revisionTransactionRead();
    }
  }

  // Smallest ready transaction id first, each resolved all or nothing.
  void orderedBuild() {
    statesAfterTheBuild_ = statesWaitForTheBuild();
    // States made after the build are entered all at once.
    if (!statesAfterTheBuild_) {
      local_.resize(hashes_.size());
      states_.reserve(hashes_.size());
    }
    committed_.reserve(hashes_.size());
    if (!statesAfterTheBuild_ || !everyReadyTransactionResolves()) {
      while (!ready_.empty()) {
        std::pop_heap(ready_.begin(), ready_.end(), std::greater<>());
        const std::uint32_t rank = ready_.back();
        ready_.pop_back();
        resolveTransaction(byRank_[rank]);
      }
    } else {
      commitInReadyOrder();
    }
    freeResolvingTables();
    if (statesAfterTheBuild_) makeCommittedStates();
  }

  // Whether every transaction resolves whole as soon as it is ready, so
  // that the ordered build need only commit their revisions in the order
  // they become ready (`commitInReadyOrder`). That holds, with the states
  // left to after the build, when no revision goes unregistered or is
  // carried by two transactions, and every dependency of a revision is a
  // registered revision of the same object that another transaction
  // carries, or one listed before it in its own transaction: a transaction
  // is then ready only once each dependency it waits for is committed, and
  // its revisions then resolve one after another. Otherwise the build
  // resolves each transaction revision by revision, which meets whatever
  // is unusual exactly as it would anyway. Read by ranges of transactions
  // on the build's threads.
  bool everyReadyTransactionResolves() const {
    const std::size_t transactionCount = transactionIds_.size();
    const std::size_t parts = partsFor(transactionCount);
    std::vector<std::uint8_t> unusual(parts, 0);
    inParts(parts, [&](std::size_t part) {
      const auto [begin, end] = shareOf(part, parts, transactionCount);
      for (std::size_t t = begin; t < end && unusual[part] == 0; ++t)
        if (!resolvesWhenReady(static_cast<std::uint32_t>(t))) unusual[part] = 1;
    });
    return std::find(unusual.begin(), unusual.end(), 1) == unusual.end();
  }

  bool resolvesWhenReady(std::uint32_t transaction) const {
    const auto own = ownRevisions_[transaction];
    // Where each revision lies in the transaction: looked for in the list
    // itself while it is short, else in a sorted copy.
    constexpr std::size_t kShortList = 16;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
    if (own.size() > kShortList) {
      for (std::size_t i = 0; i < own.size(); ++i)
        places.emplace_back(own[i], static_cast<std::uint32_t>(i));
      std::sort(places.begin(), places.end());
      for (std::size_t i = 1; i < places.size(); ++i)
        if (places[i].first == places[i - 1].first) return false;
    }
    const auto placeOf = [&](std::uint32_t revision) -> std::size_t {
      if (places.empty())
        return static_cast<std::size_t>(std::find(own.begin(), own.end(), revision) - own.begin());
      const auto found =
          std::lower_bound(places.begin(), places.end(), std::make_pair(revision, std::uint32_t{0}));
      return found != places.end() && found->first == revision ? found->second : own.size();
    };
    for (std::size_t i = 0; i < own.size(); ++i) {
      const std::uint32_t revision = own[i];
      if (revision == kNone || carrier_[revision] != transaction) return false;
      if (places.empty() && placeOf(revision) != i) return false;  // listed twice
      for (const std::uint32_t dependency : dependencies_[revision]) {
        if (dependency == kNone || objectOf_[dependency] != objectOf_[revision]) return false;
        if (carrier_[dependency] == transaction && placeOf(dependency) >= i) return false;
      }
    }
    return true;
  }

  // The ordered build of transactions that each resolve whole once ready
  // (`everyReadyTransactionResolves`): smallest ready id first, each
  // committing its revisions in its own order and releasing those that
  // wait for them; what the revision-by-revision build leaves behind,
  // without its checks. Its steps are few lookups in compact tables: each
  // transaction lists, ahead, the transactions its revisions release, each
  // with its rank (listed by ranges of transactions on the build's
  // threads), and the ready set holds rank and number together.
  void commitInReadyOrder() {
    const std::size_t transactionCount = transactionIds_.size();
    std::vector<std::uint32_t> releaseEnds(transactionCount);
    const std::size_t parts = partsFor(transactionCount);
    inParts(parts, [&](std::size_t part) {
      const auto [begin, end] = shareOf(part, parts, transactionCount);
      for (std::size_t t = begin; t < end; ++t) {
        std::uint32_t released = 0;
        for (const std::uint32_t revision : ownRevisions_[t])
          released += static_cast<std::uint32_t>(waiters_[revision].size());
        releaseEnds[t] = released;
      }
    });
    std::uint32_t total = 0;
    for (std::uint32_t& end : releaseEnds)
      end = total += end;
    const auto rankAndNumber = [this](std::uint32_t t) {
      return (static_cast<std::uint64_t>(rank_[t]) << 32) | t;
    };
    std::vector<std::uint64_t> releases(total);
    inParts(parts, [&](std::size_t part) {
      const auto [begin, end] = shareOf(part, parts, transactionCount);
      for (std::size_t t = begin; t < end; ++t) {
        std::uint32_t at = t == 0 ? 0 : releaseEnds[t - 1];
        for (const std::uint32_t revision : ownRevisions_[t])
          for (const std::uint32_t waiter : waiters_[revision])
            releases[at++] = rankAndNumber(waiter);
      }
    });
    std::vector<std::uint64_t> ready;
    ready.reserve(ready_.size());
    for (const std::uint32_t rank : ready_)
      ready.push_back(rankAndNumber(byRank_[rank]));
    std::make_heap(ready.begin(), ready.end(), std::greater<>());
    while (!ready.empty()) {
      std::pop_heap(ready.begin(), ready.end(), std::greater<>());
      const auto transaction = static_cast<std::uint32_t>(ready.back());
      ready.pop_back();
      for (const std::uint32_t revision : ownRevisions_[transaction])
        committed_.push_back(revision);
      const std::uint32_t begin = transaction == 0 ? 0 : releaseEnds[transaction - 1];
      for (std::uint32_t i = begin; i < releaseEnds[transaction]; ++i) {
        const auto waiter = static_cast<std::uint32_t>(releases[i]);
        if (--waitingCount_[waiter] == 0) {
          ready.push_back(releases[i]);
          std::push_heap(ready.begin(), ready.end(), std::greater<>());
        }
      }
    }
    for (const std::uint32_t revision : committed_) {
      holder_[revision] = kCommitted;
      hasLeanLoader_[revision] = in_.lean;
    }
  }

  // Whether the ordered build can leave the states to after it: every
  // revision verified (by a reader or the prebuild), none reused from a memo,
  // every object id a text. Each resolved revision then gets a loader and
  // nothing else, and whether it resolves depends on the numbers alone: which
  // dependencies are resolved, and whether they are of its object (by slot).
  // The state a loader captures for a dependency is the one that dependency
  // is committed with, so it may as well be made afterwards.
  bool statesWaitForTheBuild() const {
    if (in_.memoStates != nullptr) return false;
    for (std::size_t r = 0; r < verified_.size(); ++r)
      if (!verified_[r] || objectOf_[r] == kNone) return false;
    return true;
  }

  // The states of the committed revisions, made by ranges of revision
  // numbers on the build's threads, with the keys and values `states_`
  // takes, each put at its place in commit order. A state of an encoded
  // record is made together with its loader (lean_graph::recomputingState),
  // one allocation per revision; of a record held as a tree, a state whose
  // loader captures no other state (a snapshot's) gets it at once, the
  // others an awaited one. Then, while this thread moves those into
  // `states_` in commit order, the others give each loader that captures
  // the states of its dependencies those states, which it waits for until
  // all of them exist. The loaders are handed out in slices of revision numbers, and
  // this thread takes slices too once the states are entered: giving
  // loaders costs more than entering the states, so neither side waits for
  // the other. Revisions are numbered in the order their records were read,
  // and so lie in memory, while the commit order interleaves the files of
  // different folders: both passes read the records in number order, and
  // ask for them a few revisions ahead.
  void makeCommittedStates() {
    const std::size_t count = committed_.size();
    const std::size_t revisionCount = hashes_.size();
    const std::size_t parts = partsFor(count);
    std::vector<std::uint32_t> commitPlace(revisionCount, kNone);
    for (std::size_t i = 0; i < count; ++i)
      commitPlace[committed_[i]] = static_cast<std::uint32_t>(i);
    std::vector<std::string> keys(count);
    std::vector<std::size_t> codes(count);
    std::vector<RevisionStatePtr> made(count);
    // By revision number.
    std::vector<Awaiting> awaiting(revisionCount, kNotAwaiting);
    inParts(parts, [&](std::size_t part) {
      const auto [begin, end] = shareOf(part, parts, revisionCount);
      const std::shared_ptr<FileSystem> files = filesForLoaders();
      for (std::size_t r = begin; r < end; ++r) {
        askAheadForRecord(r, end);
        const std::uint32_t i = commitPlace[r];
        if (i == kNone) continue;
        const auto revision = static_cast<std::uint32_t>(r);
        keys[i] = *hashes_[revision];
        // Worked out here, while the key is at hand, rather than where the
        // states are entered one after another.
        codes[i] = RevisionStates::keyCode(keys[i]);
        const bool captures = loaderCapturesFor(revision);
        if (const auto* encoded = encodedOf(revision)) {
          // The state and its loader in one allocation; the loader is given
          // the states it captures below.
          made[i] = lean_graph::recomputingState(*encoded, ownAnchor(revision), in_.lean, files);
          awaiting[revision] = captures ? kCapturesLater : kNotAwaiting;
        } else if (captures) {
          made[i] = newState(revision, Json(), awaitedLoader());
          awaiting[revision] = kAwaitsItsLoader;
        } else {
          made[i] = newState(revision, Json(), loaderOf(revision, {}, files));
        }
        stateByNumber_[revision] = made[i];
      }
    });
    // The keys are the distinct hashes of distinct revisions.
    const auto enterStates = [&] {
      states_ = RevisionStates::ofDistinct(std::move(keys), codes, std::move(made));
    };
    const auto giveLoaders = [&](std::size_t begin, std::size_t end) {
      const std::shared_ptr<FileSystem> files = filesForLoaders();
      CapturedStates captured;
      for (std::size_t r = begin; r < end; ++r) {
        if (awaiting[r] == kNotAwaiting) continue;
        const auto revision = static_cast<std::uint32_t>(r);
        if (awaiting[r] == kCapturesLater) {
          captured.clear();
          addCapturedFor(revision, captured);
          lean_graph::capture(*stateByNumber_[revision], captured);
        } else {
          stateByNumber_[revision]->releaseWith(loaderOf(revision, capturedFor(revision), files));
        }
      }
    };
    if (parts <= 1) {
      enterStates();
      giveLoaders(0, revisionCount);
      return;
    }
    const std::size_t slices = (revisionCount + kLoadersPerSlice - 1) / kLoadersPerSlice;
    std::atomic<std::size_t> nextSlice{0};
    inParts(parts, [&](std::size_t part) {
      if (part == 0) enterStates();
      for (std::size_t slice = nextSlice++; slice < slices; slice = nextSlice++)
        giveLoaders(slice * kLoadersPerSlice, std::min(revisionCount, (slice + 1) * kLoadersPerSlice));
    });
  }

  // What a state made by `makeCommittedStates` still waits for: nothing, a
  // loader in place of the awaited one, or the states its loader captures.
  enum Awaiting : std::uint8_t { kNotAwaiting, kAwaitsItsLoader, kCapturesLater };

  // Whether the loader of a revision captures the states of others.
  bool loaderCapturesFor(std::uint32_t revision) const {
    if (const auto* encoded = encodedOf(revision))
      return lean_graph::loaderCaptures(**encoded, ownAnchor(revision));
    return lean_graph::loaderCaptures(*records_[revision], ownAnchor(revision));
  }

  // The revision a few numbers ahead of `number`: its hash's text, which
  // the pass copies, and its record, whose delta base it reads.
  void askAheadForRecord(std::size_t number, std::size_t end) const {
    if (number + 2 * kAheadStep < end) {
      const std::size_t far = number + 2 * kAheadStep;
      __builtin_prefetch(hashes_[far]);
      if (const auto* encoded = encodedOf(static_cast<std::uint32_t>(far))) {
        __builtin_prefetch(encoded->get());
        __builtin_prefetch(&(*encoded)->deltaBase);
      }
    }
    if (number + kAheadStep < end) __builtin_prefetch(hashes_[number + kAheadStep]->data());
  }

  // Loaders given out together by one thread after the states are made.
  static constexpr std::size_t kLoadersPerSlice = 1024;

  // What a state made ahead of its loader holds until the loader is given;
  // the state is not handed out before then.
  static RevisionState::Loader awaitedLoader() {
    return []() -> Json { throw std::logic_error("A state was loaded before its loader was given"); };
  }

  void complete() {
    freeReleased();
    checkGenesis();
    stageEnded("chain");
    if (in_.lean) makeStatesLean();
    markHeads();
    freeOrderedBuildTables();
    stageEnded("spill");
  }

  // What only the resolving of transactions reads goes once every ready
  // transaction is resolved, before the states are made.
  void freeResolvingTables() noexcept {
    freeMemoryOf(local_);
    waiters_ = NumberLists();
    freeMemoryOf(waitersTold_);
    freeMemoryOf(waitingCount_);
    freeMemoryOf(byRank_);
    freeMemoryOf(ready_);
    ownRevisions_ = NumberLists();
  }

  // What only the ordered build and the lean loaders read goes before the
  // graph is made, which then allocates into the memory it held.
  void freeOrderedBuildTables() noexcept {
    freeResolvingTables();
    freeMemoryOf(holder_);
    freeMemoryOf(prebuilt_);
    freeMemoryOf(released_);
    dependencies_ = NumberLists();
    freeMemoryOf(hasDependents_);
    freeMemoryOf(verified_);
    freeMemoryOf(hasLeanLoader_);
  }

  // Every state ends released, with a loader that releases its bases after
  // use. The records were spilled when their files were read. Each state is
  // changed on its own, so the states are visited in the order they lie in
  // memory: by revision number when they were made after the ordered build,
  // else in commit order.
  void makeStatesLean() {
    const auto makeLean = [this](std::uint32_t revision) {
      RevisionState& state = *stateByNumber_[revision];
      if (hasLeanLoader_[revision]) {
        state.release();
        return;
      }
      lean_graph::makeLean(state, ownAnchor(revision), capturedFor(revision), in_.files);
    };
    if (!statesAfterTheBuild_) {
      for (const std::uint32_t revision : committed_)
        makeLean(revision);
      return;
    }
    for (std::uint32_t revision = 0; revision < stateByNumber_.size(); ++revision)
      if (stateByNumber_[revision]) makeLean(revision);
  }

  CapturedStates capturedFor(std::uint32_t revision) const {
    CapturedStates captured;
    addCapturedFor(revision, captured);
    return captured;
  }
  void addCapturedFor(std::uint32_t revision, CapturedStates& captured) const {
    for (const std::uint32_t dependency : dependencies_[revision])
      if (dependency != kNone && stateByNumber_[dependency]) captured.push_back(stateByNumber_[dependency]);
  }

  std::optional<StateAnchor> ownAnchor(std::uint32_t revision) const {
    if (const StateAnchor* found = anchorOf(revision)) return *found;
    return std::nullopt;
  }

  // What each transaction waits for, and the ready set.
  void prepareTransactions() {
    const std::size_t transactionCount = in_.transactions.size();
    transactionIds_.reserve(transactionCount);
    waitingCount_.assign(transactionCount, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> waits;
    waits.reserve(transactionCount);
    carrier_.assign(hashes_.size(), kNone);
    std::vector<std::uint32_t> found;

    std::vector<std::uint32_t> own;
    std::vector<std::uint32_t> waiting;
    // Acceptance numbers a transaction's revisions one after another, so
    // the revision at `next` is usually the next one met here: the same
    // record of the same transaction needs no lookup of its hash.
    std::size_t next = 0;
    const auto numberAt = [&](const std::string& hash, bool sameRecord) {
      const std::uint32_t number = sameRecord ? static_cast<std::uint32_t>(next) : numberOf(hash);
      if (number != kNone) next = number + 1;
      return number;
    };
    // An encoded transaction lists its revision hashes beside its bytes; its
    // records are decoded only for a revision that was not registered.
    const auto addTransaction = [&](const std::string& transactionId, const Json& transaction,
                                    const EncodedTransaction* encoded) {
      Json decoded;
      const auto recordAt = [&](std::size_t i) -> Json {
        if (!encoded) return transaction["revisions"][i];
        if (decoded.isNull()) decoded = encoded->decode();
        return decoded["revisions"][i];
      };
      const auto t = static_cast<std::uint32_t>(transactionIds_.size());
      transactionIds_.push_back(&transactionId);
      own.clear();
      if (encoded) {
        const std::vector<Json>& hashes = encoded->revisionHashes();
        for (std::size_t i = 0; i < hashes.size(); ++i) {
          const EncodedRevision* atNext = next < encoded_.size() ? encoded_[next].get() : nullptr;
          own.push_back(numberAt(hashes[i].asString(), atNext != nullptr &&
                                                           atNext->transaction.get() == encoded &&
                                                           atNext->index == i));
        }
      } else {
        for (const Json& revision : transaction["revisions"].asArray()) {
          const bool sameRecord = next < records_.size() && records_[next] != nullptr &&
                                  records_[next]->identity() != nullptr &&
                                  records_[next]->identity() == revision.identity();
          own.push_back(numberAt(revision["revisionHash"].asString(), sameRecord));
        }
      }
      ownRevisions_.add(own);
      for (const std::uint32_t revision : own)
        if (revision != kNone)
          carrier_[revision] = carrier_[revision] == kNone ? t : carrier_[revision] == t ? t : kSeveral;
      waiting.clear();
      for (std::size_t i = 0; i < own.size(); ++i) {
        found.clear();
        if (own[i] != kNone) {
          const auto listed = dependencies_[own[i]];
          found.assign(listed.begin(), listed.end());
        } else {
          // A revision that collided part-way through acceptance was not
          // registered; what it depends on still holds the transaction back.
          const Json revision = recordAt(i);
          collectDependencies(revision["parents"], revision["revisionHash"].asString(), found);
        }
        for (const std::uint32_t dependency : found) {
          if (dependency != kNone && std::find(own.begin(), own.end(), dependency) != own.end()) continue;
          waiting.push_back(dependency);
        }
      }
      std::sort(waiting.begin(), waiting.end());
      waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
      waitingCount_[t] = static_cast<std::uint32_t>(waiting.size());
      for (const std::uint32_t dependency : waiting)
        if (dependency != kNone) waits.emplace_back(dependency, t);
    };
    if (in_.transactions.isEncoded()) {
      in_.transactions.forEachEncoded(
          [&](const std::string& transactionId, const EncodedTransactionPtr& encoded) {
            addTransaction(transactionId, Json::null(), encoded.get());
          });
    } else {
      for (const auto& [transactionId, transaction] : in_.transactions)
        addTransaction(transactionId, transaction, nullptr);
    }
    findPaths();
    for (std::uint32_t revision = 0; revision < carrier_.size(); ++revision)
      if (carrier_[revision] == kSeveral) severalCarriersPath_.emplace(revision, lastCarrierPath(revision));
    waiters_ = NumberLists::grouped(hashes_.size(), waits);
    waitersTold_.assign(hashes_.size(), false);

    // The ready set hands out the smallest transaction id first.
    byRank_.resize(transactionCount);
    std::iota(byRank_.begin(), byRank_.end(), std::uint32_t{0});
    rankByIds();
    rank_.resize(transactionCount);
    for (std::uint32_t rank = 0; rank < transactionCount; ++rank)
      rank_[byRank_[rank]] = rank;
    for (std::uint32_t t = 0; t < transactionCount; ++t)
      if (waitingCount_[t] == 0) ready_.push_back(rank_[t]);
    std::make_heap(ready_.begin(), ready_.end(), std::greater<>());
  }

  // Orders `byRank_` by transaction id in code-unit order. Files are
  // listed, and so accepted, in path order, which for the files of one
  // folder is the order of their ids: often there is nothing to sort.
  // Otherwise the ids are sorted by their first eight bytes read as one
  // number, and by their whole text where those are the same: while those
  // bytes are ASCII, each is one code unit, so the number orders the ids as
  // their texts do, and the sort reads the texts only for ties.
  void rankByIds() {
    const auto idLess = [this](std::uint32_t a, std::uint32_t b) {
      return utf16::less(*transactionIds_[a], *transactionIds_[b]);
    };
    if (std::is_sorted(byRank_.begin(), byRank_.end(), idLess)) return;
    constexpr std::size_t kPrefixBytes = 8;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(byRank_.size());
    for (std::size_t i = 0; i < byRank_.size(); ++i) {
      const std::string& id = *transactionIds_[byRank_[i]];
      std::uint64_t prefix = 0;
      for (std::size_t at = 0; at < kPrefixBytes; ++at) {
        const auto byte = at < id.size() ? static_cast<unsigned char>(id[at]) : std::uint8_t{0};
        if (byte >= 0x80) {
          std::sort(byRank_.begin(), byRank_.end(), idLess);
          return;
        }
        prefix = (prefix << 8) | byte;
      }
      keyed[i] = {prefix, byRank_[i]};
    }
    std::sort(keyed.begin(), keyed.end(), [&idLess](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : idLess(a.second, b.second);
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
      byRank_[i] = keyed[i].second;
  }

  // The file of each transaction, looked up by ranges of transactions on
  // the build's threads. Files are read, and their paths noted, in the order
  // their transactions are accepted, so the path of transaction `t` usually
  // lies at place `t` of the paths, and each range starts looking there.
  void findPaths() {
    pathOf_.assign(transactionIds_.size(), nullptr);
    const std::size_t parts = partsFor(transactionIds_.size());
    inParts(parts, [&](std::size_t part) {
      const auto [begin, end] = shareOf(part, parts, transactionIds_.size());
      std::size_t hint = begin;
      for (std::size_t t = begin; t < end; ++t)
        pathOf_[t] = in_.transactionPaths->findFrom(*transactionIds_[t], hint);
    });
  }

  // Rebuilding and hashing states is most of the build, and the chains of
  // different objects do not depend on each other, so the states that need
  // checking are rebuilt per object in parallel first. The ordered build
  // below still decides everything (order, all-or-nothing, issues); it only
  // takes a prebuilt state in place of rebuilding the same one. Anything
  // unusual (anchors, parents of other objects, any failure) is left to the
  // ordered build, which then meets it exactly as it would have anyway.
  void prebuildStates(const std::function<void()>& meanwhile) {
    const std::size_t revisionCount = hashes_.size();
    // Place within the object's list, per revision.
    objectOf_.assign(revisionCount, kNone);
    std::vector<std::uint32_t> placeOf;
    std::vector<std::vector<std::uint32_t>> members;
    std::vector<bool> needsCheck;
    const auto placeRevisions = [&] {
      // With every revision verified no object is checked, and the slots
      // of the objects are all the build needs of this pass.
      const bool mayCheck = std::find(verified_.begin(), verified_.end(), 0) != verified_.end();
      if (mayCheck) placeOf.assign(revisionCount, kNone);
      TextNumbers<TextAt<std::vector<std::string_view>>> slots{
          TextAt<std::vector<std::string_view>>{&objectIds_}};
      for (std::uint32_t r = 0; r < revisionCount; ++r) {
        const Json& objectId = objectIdOf(r);
        if (!objectId.isString()) continue;
        const auto added = static_cast<std::uint32_t>(objectIds_.size());
        const std::uint32_t slot = slots.insert(objectId.asString(), added);
        if (slot == added) objectIds_.push_back(objectId.asString());
        objectOf_[r] = slot;
        if (!mayCheck) continue;
        if (slot == members.size()) {
          members.emplace_back();
          needsCheck.push_back(false);
        }
        placeOf[r] = static_cast<std::uint32_t>(members[slot].size());
        members[slot].push_back(r);
        if (!verified_[r] && !reused(r)) needsCheck[slot] = true;
      }
    };
    // Neither reads what the other writes: for many revisions, the objects
    // are placed on a helper while this thread does the other work.
    bool meanwhileDone = false;
    if (partsFor(revisionCount) > 1) {
      inParts(2, [&](std::size_t part) {
        if (part == 0)
          meanwhile();
        else
          placeRevisions();
      });
      meanwhileDone = true;
    } else {
      placeRevisions();
    }
    std::vector<std::uint32_t> objectOrder;
    for (std::uint32_t slot = 0; slot < members.size(); ++slot)
      if (needsCheck[slot]) objectOrder.push_back(slot);
    if (objectOrder.empty()) {
      if (!meanwhileDone) meanwhile();
      return;
    }

    const std::size_t workers = transaction_reader::workerCountFor(worker::processorCount());
    // The opening thread would only wait for the workers here, so after its
    // own work it takes slices too. Several slices per thread even out
    // objects of very different sizes; each slice is checked by exactly one
    // thread.
    const std::size_t slices = std::min(objectOrder.size(), (workers + 1) * 8);
    std::vector<PrebuiltSlice> results(slices);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t slice = next++; slice < slices; slice = next++) {
        for (std::size_t i = slice; i < objectOrder.size(); i += slices) {
          const std::uint32_t slot = objectOrder[i];
          prebuildObject(members[slot], slot, placeOf, results[slice]);
        }
      }
    };
    // Every helper is done with the shared tables before any error leaves.
    inParts(std::min(workers, slices) + 1, [&](std::size_t part) {
      if (part == 0 && !meanwhileDone) meanwhile();
      work();
    });
    // A checked state that the graph would not keep counts as verified and
    // gets a loader in the ordered build, like one a reader verified: every
    // state of a lean build, and otherwise the states of revisions that
    // others depend on, which the ordered build would drop as soon as a
    // dependent is resolved. Only the states kept go to the ordered build.
    for (PrebuiltSlice& slice : results) {
      for (auto& [revision, state] : slice.built) {
        if (keepsCheckedState(revision))
          prebuilt_[revision] = std::move(state);
        else
          verified_[revision] = true;
      }
      for (auto& [revision, summary] : slice.summaries)
        in_.ownerSummaries->insert_or_assign(*hashes_[revision], std::move(summary));
      for (auto& [revision, facts] : slice.inspections)
        in_.headInspections->insert_or_assign(*hashes_[revision], std::move(facts));
    }
  }

  // What one slice of the prebuild checked: each revision with its state
  // when the ordered build keeps it, and the owner summaries the build
  // hands on (`ChainInput::ownerSummaries`).
  struct PrebuiltSlice {
    std::vector<std::pair<std::uint32_t, Json>> built;
    std::vector<std::pair<std::uint32_t, OwnerSummary>> summaries;
    std::vector<std::pair<std::uint32_t, Json>> inspections;
  };

  // Whether the owner check is handed the summary of this checked state:
  // the states the check reads are those that no other revision depends on,
  // and summarizing them here spreads the work over the prebuild's threads
  // (a lean build keeps no state to summarize later).
  bool handsOnSummary(std::uint32_t revision) const {
    return in_.ownerSummaries != nullptr && !hasDependents_[revision];
  }

  // The summary of a checked state for the owner check; a state it cannot
  // summarize leaves the check to meet the failure as it would anyway.
  void handOnSummary(std::uint32_t revision, const Json& state, PrebuiltSlice& slice) const {
    if (!handsOnSummary(revision)) return;
    try {
      slice.summaries.emplace_back(revision, OwnerSummary::of(state));
    } catch (const TypeError&) {
    }
  }

  // The head facts of a checked state that no revision depends on, for an
  // inspecting open (`ChainInput::inspectChecked`); an inspector that fails
  // leaves the open to inspect the head itself, where it fails the same way.
  void handOnInspection(std::uint32_t revision, const std::string& objectId, const Json& state,
                        PrebuiltSlice& slice) const {
    if (!in_.inspectChecked || in_.headInspections == nullptr || hasDependents_[revision]) return;
    try {
      Json facts = in_.inspectChecked(objectId, *hashes_[revision], state);
      if (!facts.isNull()) slice.inspections.emplace_back(revision, std::move(facts));
    } catch (const std::exception&) {
    }
  }

  // Whether the revision is a snapshot whose state, as its record holds it,
  // a reading check validated (see ChainInput::verifiedStatesHeld): its
  // blocks are then known to match, and the deltas over it that share them
  // need not match them again.
  bool holdsReaderValidatedState(std::uint32_t revision, const Json& record) const {
    if (!in_.verifiedStatesHeld || !verified_[revision]) return false;
    const Json& payload = record["payload"];
    return payload["kind"] == Json("snapshot") && payload["state"].isObject();
  }

  bool keepsCheckedState(std::uint32_t revision) const { return !in_.lean && !hasDependents_[revision]; }

  // Rebuilds the revisions of one object in dependency order. Verified
  // revisions are rebuilt only as bases of revisions to check (a spilled
  // one is read from its file again); checked revisions go to the slice's
  // `built`, with their states when the ordered build keeps them, and their
  // owner summaries when the build hands those on. The others are freed here
  // when the object is done, so the next object reuses their memory. A
  // snapshot that a reading check validated first teaches the object's memo
  // its blocks, which the first delta over it shares.
  void prebuildObject(const std::vector<std::uint32_t>& revisions, std::uint32_t slot,
                      const std::vector<std::uint32_t>& placeOf, PrebuiltSlice& slice) const {
    const std::size_t count = revisions.size();
    std::vector<RevisionStatePtr> done(count);
    std::vector<bool> failed(count, false);
    std::vector<bool> visiting(count, false);
    const auto ownPlace = [&](std::uint32_t revision) -> std::uint32_t {
      return revision != kNone && objectOf_[revision] == slot ? placeOf[revision] : kNone;
    };
    const StateLookup lookup = [&](std::string_view hash) -> RevisionStatePtr {
      const std::uint32_t place = ownPlace(numberOf(hash));
      return place == kNone ? nullptr : done[place];
    };
    const std::string& objectId = objectIdOf(revisions.front()).asString();
    BlockTexts blockTexts;
    contract_schema::MatchMemo matchedBlocks;
    validation::BlockTreeMemo walkedTrees;
    std::vector<std::uint32_t> stack;
    for (std::uint32_t start = 0; start < count; ++start) {
      if (verified_[revisions[start]]) continue;
      stack.push_back(start);
      while (!stack.empty()) {
        const std::uint32_t place = stack.back();
        if (done[place] || failed[place]) {
          stack.pop_back();
          continue;
        }
        const std::uint32_t r = revisions[place];
        if (const RevisionStatePtr* known = memoStateOf(r)) {
          done[place] = *known;
          stack.pop_back();
          continue;
        }
        visiting[place] = true;
        bool usable = anchorOf(r) == nullptr;
        std::uint32_t missing = kNone;
        for (const std::uint32_t dependency : dependencies_[r]) {
          if (!usable) break;
          const std::uint32_t dependencyPlace = ownPlace(dependency);
          if (dependencyPlace != kNone && done[dependencyPlace]) continue;
          if (dependencyPlace == kNone || failed[dependencyPlace] || visiting[dependencyPlace])
            usable = false;
          else
            missing = dependencyPlace;
        }
        if (usable && missing != kNone) {
          stack.push_back(missing);
          continue;
        }
        stack.pop_back();
        visiting[place] = false;
        if (!usable) {
          failed[place] = true;
          continue;
        }
        try {
          const Json revision = recordOf(r);
          Json state = lean_graph::apply(revision, lookup, nullptr, false, in_.files.get());
          if (holdsReaderValidatedState(r, revision)) {
            validation::learnValidatedBlocks(state, matchedBlocks);
            walkedTrees.rememberTreeOf(state);
          }
          if (!verified_[r]) {
            validation::validateAggregate(state, matchedBlocks, walkedTrees);
            if (state["id"] != Json(objectId) || blockTexts.hashOf(state) != revision["stateHash"].asString())
              throw FormatError(vault_messages::kStateHashMismatch);
            slice.built.emplace_back(r, keepsCheckedState(r) ? state : Json());
            handOnSummary(r, state, slice);
            handOnInspection(r, objectId, state, slice);
          }
          done[place] = std::make_shared<RevisionState>(revision, std::move(state));
        } catch (...) {
          // The ordered build rebuilds it and meets the same failure there.
          failed[place] = true;
        }
      }
    }
  }

  // The revision's state, local first; a null pointer for none.
  const RevisionStatePtr& stateOf(std::uint32_t revision) const {
    static const RevisionStatePtr none;
    if (revision == kNone) return none;
    if (!local_.empty())
      if (const RevisionStatePtr& local = local_[revision]) return local;
    return stateByNumber_[revision];
  }

  void resolveTransaction(std::uint32_t transaction) {
    std::vector<std::uint32_t>& todo = todo_;
    todo.clear();
    for (const std::uint32_t revision : ownRevisions_[transaction])
      if (revision != kNone && holder_[revision] != kCommitted) todo.push_back(revision);
    if (todo.empty()) return;

    std::vector<std::uint32_t>& pending = pending_;
    pending.assign(todo.begin(), todo.end());
    bool failed = false;
    try {
      while (!pending.empty()) {
        deferred_.clear();
        for (const std::uint32_t revision : pending) {
          if (!resolveRevision(revision)) deferred_.push_back(revision);
        }
        const bool progressed = deferred_.size() < pending.size();
        pending.swap(deferred_);
        if (!progressed) break;
      }
    } catch (const FormatError&) {
      failed = true;
    } catch (const TypeError&) {
      failed = true;
    }
    if (failed || !pending.empty()) {
      // Nothing of the transaction is kept; whatever waits on it stays
      // waiting. Only a failure is an issue.
      for (const std::uint32_t revision : todo) {
        if (!local_.empty()) local_[revision].reset();
        holder_[revision] = kNotHeld;
        hasLeanLoader_[revision] = false;
      }
      if (failed) addIssue(graph_issue::kInvalidState);
      return;
    }

    for (const std::uint32_t revision : todo) {
      if (holder_[revision] != kLocal) continue;
      RevisionStatePtr state;
      if (!local_.empty()) {
        state = std::move(local_[revision]);
        local_[revision].reset();
      }
      commitRevision(revision, std::move(state));
    }
  }

  void holdLocal(std::uint32_t number, RevisionStatePtr state) {
    local_[number] = std::move(state);
    holder_[number] = kLocal;
  }

  // Gives one revision its local state; false when a dependency has no state
  // yet (the revision waits for the next pass).
  bool resolveRevision(std::uint32_t number) {
    const auto dependencies = dependencies_[number];
    for (const std::uint32_t dependency : dependencies)
      if (dependency == kNone || holder_[dependency] == kNotHeld) return false;
    const std::uint32_t slot = objectOf_[number];
    const std::string_view objectId =
        slot != kNone ? objectIds_[slot] : std::string_view(objectIdOf(number).asString());
    // Revisions of one object share its slot; a dependency without one
    // (no text for an id) is compared by its text.
    for (const std::uint32_t dependency : dependencies) {
      const std::uint32_t dependencySlot = objectOf_[dependency];
      const bool sameObject = slot != kNone && dependencySlot != kNone
                                  ? dependencySlot == slot
                                  : stateOf(dependency)->objectId() == objectId;
      if (!sameObject) throw FormatError(vault_messages::kCrossObjectParent);
    }

    if (const RevisionStatePtr* known = memoStateOf(number)) {
      holdLocal(number, *known);
      mayHoldLoadedStates_ = true;
      return true;
    }

    const StateAnchor* anchor = anchorOf(number);
    if (!verified_[number]) {
      // Rebuilding reads the states of its dependencies, which stay loaded.
      mayHoldLoadedStates_ = true;
      Json state = prebuilt_.empty() ? Json() : std::move(prebuilt_[number]);
      if (state.isNull()) {
        const Json revision = recordOf(number);
        const StateLookup lookup = [this](std::string_view hash) { return stateOf(numberOf(hash)); };
        state = lean_graph::apply(revision, lookup, anchor, false, in_.files.get());
        validation::validateAggregate(state);
        if (state["id"] != Json(std::string(objectId)) ||
            canonical::jsonHash(state) != revision["stateHash"].asString())
          throw FormatError(vault_messages::kStateHashMismatch);
      }
      holdLocal(number, newState(number, std::move(state)));
    } else if (statesAfterTheBuild_) {
      // Its state and loader are made once the build is done.
      holder_[number] = kLocal;
      hasLeanLoader_[number] = in_.lean;
    } else {
      // A lean build gives a verified revision its lean loader at once, so
      // that making the states lean at the end leaves it as it is.
      CapturedStates captured;
      for (const std::uint32_t dependency : dependencies)
        captured.push_back(stateOf(dependency));
      holdLocal(number, newState(number, Json(), loaderOf(number, std::move(captured))));
      hasLeanLoader_[number] = in_.lean;
    }
    return true;
  }

  void commitRevision(std::uint32_t number, RevisionStatePtr state) {
    if (holder_[number] != kCommitted) committed_.push_back(number);
    holder_[number] = kCommitted;
    if (!statesAfterTheBuild_) {
      states_.set(*hashes_[number], state);
      stateByNumber_[number] = std::move(state);
    }

    // A revision with a child is rarely read again: drop its state and let
    // it rebuild on demand. Its record keeps its payload: records are values
    // shared with the transactions table, so spilling this one copy would
    // free nothing; lean opens spill records before registering them. While
    // every state so far came with a loader and none was rebuilt, no parent
    // holds a loaded state.
    if (mayHoldLoadedStates_) releaseLoadedParents(number);

    if (waitersTold_[number]) return;
    waitersTold_[number] = true;
    for (const std::uint32_t transaction : waiters_[number]) {
      if (--waitingCount_[transaction] == 0) {
        ready_.push_back(rank_[transaction]);
        std::push_heap(ready_.begin(), ready_.end(), std::greater<>());
      }
    }
  }

  // A parent that thinning removed and no transaction carries has no state,
  // so the parents with states are among the dependencies, which list the
  // others by number and then the anchor's base, which is no parent.
  void releaseLoadedParents(std::uint32_t number) {
    std::span<const std::uint32_t> parents = dependencies_[number];
    if (!anchorBases_.empty() && anchorBases_.contains(*hashes_[number]))
      parents = parents.first(parents.size() - 1);
    for (const std::uint32_t parentNumber : parents) {
      if (parentNumber == kNone) continue;
      const RevisionStatePtr& parentState = stateByNumber_[parentNumber];
      if (!parentState || !parentState->isLoaded()) continue;
      released_.push_back(parentState->cachedState());
      parentState->releaseWith(lean_graph::recomputationOf(*parentState, ownAnchor(parentNumber),
                                                           capturedFor(parentNumber), false, in_.files));
      hasLeanLoader_[parentNumber] = false;
    }
  }

  void freeReleased() {
    constexpr std::size_t kWorthSharing = 4096;
    if (released_.size() < kWorthSharing) {
      released_.clear();
      return;
    }
    const std::size_t parts = transaction_reader::workerCountFor(worker::processorCount()) + 1;
    inParts(parts, [this, parts](std::size_t part) {
      const auto [begin, end] = shareOf(part, parts, released_.size());
      for (std::size_t i = begin; i < end; ++i)
        released_[i] = Json();
    });
    released_.clear();
  }

  void stageEnded(std::string_view stage) const {
    if (in_.stageEnded) in_.stageEnded(stage);
  }

  void addIssue(const std::string& code) { in_.issues.push_back(code); }

  void checkGenesis() const {
    const Json genesis = in_.transactions.find(in_.genesisTransactionId);
    if (genesis.isNull()) throw FormatError(vault_messages::kInvalidGenesisState);
    for (const Json& revision : genesis["revisions"].asArray())
      if (!states_.contains(revision["revisionHash"].asString()))
        throw FormatError(vault_messages::kInvalidGenesisState);
  }

  // Objects are grouped by the newest file that carries one of their
  // revisions, so that bulk passes read the vault roughly in file order.
  std::vector<std::string> storageOrder() const {
    if (const std::optional<PathKeys> keys = pathKeysByRank()) return storageOrderBy(*keys);
    const TransactionPaths& paths = *in_.transactionPaths;
    // Per object slot its newest file (a null entry is the empty path), and
    // whether it was met: taken by ranges of revisions on the build's
    // threads, then folded. The greatest path does not depend on the order
    // in which the revisions are met.
    struct Newest {
      std::vector<const TransactionPaths::Entry*> path;
      std::vector<std::uint8_t> met;
    };
    std::vector<Newest> parts(partsFor(stateByNumber_.size()));
    const auto take = [&paths](Newest& into, std::uint32_t slot, const TransactionPaths::Entry* path,
                               std::string& scratchA, std::string& scratchB) {
      if (!into.met[slot] || paths.pathLess(into.path[slot], path, scratchA, scratchB))
        into.path[slot] = path;
      into.met[slot] = 1;
    };
    inParts(parts.size(), [&](std::size_t part) {
      Newest& mine = parts[part];
      mine.path.assign(objectIds_.size(), nullptr);
      mine.met.assign(objectIds_.size(), 0);
      std::string scratchA;
      std::string scratchB;
      const auto [begin, end] = shareOf(part, parts.size(), stateByNumber_.size());
      for (std::size_t revision = begin; revision < end; ++revision) {
        if (!stateByNumber_[revision]) continue;
        const std::uint32_t slot = objectOf_[revision];
        if (slot == kNone) continue;  // resolved revisions all have a string object id
        take(mine, slot, pathOfRevision(static_cast<std::uint32_t>(revision)), scratchA, scratchB);
      }
    });
    std::string scratchA;
    std::string scratchB;
    std::vector<const TransactionPaths::Entry*>& newest = parts.front().path;
    std::vector<std::uint8_t>& met = parts.front().met;
    for (std::size_t part = 1; part < parts.size(); ++part)
      for (std::uint32_t slot = 0; slot < objectIds_.size(); ++slot)
        if (parts[part].met[slot]) take(parts.front(), slot, parts[part].path[slot], scratchA, scratchB);
    // The paths written out once per object for sorting.
    std::vector<std::pair<std::string_view, std::string>> entries;
    entries.reserve(objectIds_.size());
    for (std::size_t slot = 0; slot < newest.size(); ++slot) {
      if (!met[slot]) continue;
      paths.writePath(newest[slot], scratchA);
      entries.emplace_back(objectIds_[slot], scratchA);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      if (const int byPath = utf16::compare(a.second, b.second); byPath != 0) return byPath < 0;
      return utf16::less(a.first, b.first);
    });
    std::vector<std::string> order;
    order.reserve(entries.size());
    for (const auto& entry : entries)
      order.emplace_back(entry.first);
    return order;
  }

  // Per transaction number a key that orders the transactions' files as
  // their paths do: 0 for an unknown path (the empty text), else the
  // transaction's rank plus one. That holds when every known file is named
  // by its transaction's id in one folder and the ids are of one length (as
  // a replica's folder of loose files is): the paths then differ first where
  // the ids do. Beside them, the key of each file that was accepted last of
  // several carrying the same revision. None when the files are named
  // otherwise.
  struct PathKeys {
    std::vector<std::uint32_t> ofTransaction;
    std::unordered_map<const TransactionPaths::Entry*, std::uint32_t> ofEntry;
  };
  std::optional<PathKeys> pathKeysByRank() const {
    std::optional<std::uint32_t> folder;
    std::optional<std::size_t> idLength;
    PathKeys keys;
    keys.ofTransaction.assign(pathOf_.size(), 0);
    for (std::size_t t = 0; t < pathOf_.size(); ++t) {
      const TransactionPaths::Entry* entry = pathOf_[t];
      if (entry == nullptr) continue;
      const TransactionPaths::Place& place = entry->second;
      if (place.other != TransactionPaths::kNamedById || (folder && *folder != place.folder) ||
          (idLength && *idLength != transactionIds_[t]->size()))
        return std::nullopt;
      folder = place.folder;
      idLength = transactionIds_[t]->size();
      keys.ofTransaction[t] = rank_[t] + 1;
    }
    if (severalCarriersPath_.empty()) return keys;
    for (const auto& [revision, entry] : severalCarriersPath_)
      if (entry != nullptr) keys.ofEntry.emplace(entry, 0);
    std::size_t found = 0;
    for (std::size_t t = 0; t < pathOf_.size(); ++t) {
      const auto known = keys.ofEntry.find(pathOf_[t]);
      if (known == keys.ofEntry.end()) continue;
      known->second = keys.ofTransaction[t];
      ++found;
    }
    if (found != keys.ofEntry.size()) return std::nullopt;
    return keys;
  }

  // The storage order by the newest path key of each object's resolved
  // revisions (`pathKeysByRank`), then by object id: what ordering by the
  // paths themselves gives, without reading a path.
  std::vector<std::string> storageOrderBy(const PathKeys& keys) const {
    const auto keyOfRevision = [&](std::uint32_t revision) -> std::uint32_t {
      const std::uint32_t carrier = carrier_[revision];
      if (carrier != kSeveral) return keys.ofTransaction[carrier];
      const TransactionPaths::Entry* entry = severalCarriersPath_.at(revision);
      return entry == nullptr ? 0 : keys.ofEntry.at(entry);
    };
    // Per object slot one more than its newest key (0: not met), by ranges
    // of revisions on the build's threads, then folded.
    std::vector<std::vector<std::uint32_t>> parts(partsFor(stateByNumber_.size()));
    inParts(parts.size(), [&](std::size_t part) {
      std::vector<std::uint32_t>& newest = parts[part];
      newest.assign(objectIds_.size(), 0);
      const auto [begin, end] = shareOf(part, parts.size(), stateByNumber_.size());
      for (std::size_t revision = begin; revision < end; ++revision) {
        if (!stateByNumber_[revision]) continue;
        const std::uint32_t slot = objectOf_[revision];
        if (slot == kNone) continue;  // resolved revisions all have a string object id
        newest[slot] = std::max(newest[slot], keyOfRevision(static_cast<std::uint32_t>(revision)) + 1);
      }
    });
    std::vector<std::uint32_t>& newest = parts.front();
    for (std::size_t part = 1; part < parts.size(); ++part)
      for (std::size_t slot = 0; slot < newest.size(); ++slot)
        newest[slot] = std::max(newest[slot], parts[part][slot]);
    std::vector<std::pair<std::uint32_t, std::string_view>> entries;
    entries.reserve(objectIds_.size());
    for (std::size_t slot = 0; slot < newest.size(); ++slot)
      if (newest[slot] != 0) entries.emplace_back(newest[slot], objectIds_[slot]);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return utf16::less(a.second, b.second);
    });
    std::vector<std::string> order;
    order.reserve(entries.size());
    for (const auto& entry : entries)
      order.emplace_back(entry.second);
    return order;
  }

  // The path of the file of the transaction that carries the revision; with
  // several carriers, of the one accepted last.
  const TransactionPaths::Entry* pathOfRevision(std::uint32_t revision) const {
    const std::uint32_t carrier = carrier_[revision];
    if (carrier != kSeveral) return pathOf_[carrier];
    return severalCarriersPath_.at(revision);
  }

  // The path entry of the transaction accepted last of those that carry the
  // revision.
  const TransactionPaths::Entry* lastCarrierPath(std::uint32_t revision) const {
    const auto tx = in_.revisionTransaction->find(*hashes_[revision]);
    if (tx == in_.revisionTransaction->end()) return nullptr;
    return in_.transactionPaths->find(tx->second.asString());
  }

  // Per committed revision whether it is a head of its object, as
  // `VaultGraph::markHeads` would mark it, from the numbers the build holds
  // while it still holds them: the dependencies of a committed revision are
  // its parents with states (all of its own object), then its anchor's
  // base, which is no parent. Left empty (the graph then marks its index
  // itself) should a committed revision lack an object slot. Kept out of
  // line, as `objectIndex` is, so that the build's own passes are compiled
  // as they were without them.
  [[gnu::noinline]] void markHeads() {
    const ThinningIndex& thinning = *in_.thinning;
    const std::size_t count = stateByNumber_.size();
    std::vector<std::uint8_t> live(count, 0);
    std::vector<std::uint8_t> named(count, 0);
    std::vector<std::uint32_t> liveCount(objectIds_.size(), 0);
    for (const std::uint32_t revision : committed_) {
      if (objectOf_[revision] == kNone) return;
      if (!thinning.removedRevisions.empty() && thinning.removedRevisions.contains(*hashes_[revision]))
        continue;
      live[revision] = 1;
      ++liveCount[objectOf_[revision]];
    }
    for (const std::uint32_t revision : committed_) {
      if (!live[revision]) continue;
      std::span<const std::uint32_t> parents = dependencies_[revision];
      if (!anchorBases_.empty() && anchorBases_.contains(*hashes_[revision]))
        parents = parents.first(parents.size() - 1);
      for (const std::uint32_t parent : parents)
        if (parent != kNone && stateByNumber_[parent]) named[parent] = 1;
      if (thinning.keptAncestors.empty()) continue;
      const auto kept = thinning.keptAncestors.find(*hashes_[revision]);
      if (kept == thinning.keptAncestors.end()) continue;
      for (const std::string& ancestor : kept->second) {
        const std::uint32_t number = numberOf(ancestor);
        if (number != kNone && stateByNumber_[number] && objectOf_[number] == objectOf_[revision])
          named[number] = 1;
      }
    }
    headMarks_.assign(count, HeadMark::notHead);
    for (const std::uint32_t revision : committed_)
      if (live[revision] && (liveCount[objectOf_[revision]] == 1 || !named[revision]))
        headMarks_[revision] = HeadMark::head;
  }

  // The graph's per-object index, its lists in commit order (that of
  // `states_`) with the heads marked; null when they were not. The lists
  // are filled by ranges of objects on the build's threads.
  [[gnu::noinline]] std::shared_ptr<const RevisionsByObject> objectIndex() {
    if (headMarks_.empty() && !committed_.empty()) return nullptr;
    std::vector<std::uint32_t> sizes(objectIds_.size(), 0);
    std::vector<std::uint32_t> slotsMet;
    for (const std::uint32_t revision : committed_)
      if (sizes[objectOf_[revision]]++ == 0) slotsMet.push_back(objectOf_[revision]);
    std::vector<ObjectRevisions> lists(objectIds_.size());
    const std::size_t parts = partsFor(committed_.size());
    inParts(parts, [&](std::size_t part) {
      const auto [begin, end] = shareOf(part, parts, objectIds_.size());
      for (std::size_t slot = begin; slot < end; ++slot)
        lists[slot].reserve(sizes[slot]);
      for (const std::uint32_t revision : committed_) {
        const std::uint32_t slot = objectOf_[revision];
        if (slot >= begin && slot < end)
          lists[slot].push_back(ObjectRevision{stateByNumber_[revision], headMarks_[revision]});
      }
    });
    freeMemoryOf(headMarks_);
    auto index = std::make_shared<RevisionsByObject>();
    index->reserve(slotsMet.size());
    for (const std::uint32_t slot : slotsMet)
      index->set(std::string(objectIds_[slot]), std::move(lists[slot]));
    return index;
  }

  std::shared_ptr<VaultGraph> construct() {
    std::vector<std::string> issues;
    StringSet seen;
    for (std::string& code : in_.issues)
      if (seen.insert(code).second) issues.push_back(std::move(code));

    JsonObject unresolved;
    for (std::size_t r = 0; r < hashes_.size(); ++r)
      if (!stateByNumber_[r]) unresolved.set(*hashes_[r], recordOf(static_cast<std::uint32_t>(r)));

    auto order = std::make_shared<const std::vector<std::string>>(storageOrder());
    std::shared_ptr<const RevisionsByObject> byObject = objectIndex();
    return std::make_shared<VaultGraph>(
        VaultGraph::Contents{.vaultId = std::move(in_.vaultId),
                             .states = std::move(states_),
                             .unresolved = std::move(unresolved),
                             .transactions = std::move(in_.transactions),
                             .issues = std::move(issues),
                             .unsupportedFeatures = std::move(in_.unsupportedFeatures),
                             .baseOrder = std::move(order),
                             .presetByObject = std::move(byObject),
                             .thinning = in_.thinning,
                             .anchors = std::make_shared<const VaultGraph::Anchors>(std::move(anchors_)),
                             .files = in_.files});
  }
};

}  // namespace

std::shared_ptr<VaultGraph> resolveChains(ChainInput input) {
  if (!input.revisions || !input.revisionTransaction || !input.transactionPaths || !input.verifiedRevisions)
    throw ArgumentError(vault_messages::kChainTablesMissing);
  if (!input.thinning) input.thinning = ThinningIndex::empty();
  return ChainBuild(std::move(input)).run();
}

}  // namespace vardle::chain
