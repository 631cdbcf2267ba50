#include "graph/lean_graph.h"

#include <cerrno>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/document_delta.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::lean_graph {
namespace {

[[noreturn]] void unavailable() { throw FormatError(vault_messages::kSpilledSnapshotUnavailable); }
[[noreturn]] void changedOnDisk() { throw FormatError(vault_messages::kSpilledSnapshotChanged); }

bool hasKind(const Json& value, std::string_view kind) {
  const Json* found = value.isObject() ? value.find("kind") : nullptr;
  return found != nullptr && found->isString() && found->asString() == kind;
}

// The one transaction file this thread last read for spilled states, and
// the snapshot states it holds by revision hash (indexed on first use).
struct ReadWindow {
  std::string path;
  Json file;
  StringMap<Json> states;
  bool indexed = false;

  bool holds(const std::string& wanted, const std::string& txHash) const {
    return !file.isNull() && path == wanted && file["transactionHash"] == Json(txHash);
  }
  void hold(const std::string& newPath, Json newFile) {
    states.clear();
    indexed = false;
    path = newPath;
    file = std::move(newFile);
  }
  void index() {
    if (indexed) return;
    indexed = true;
    const Json& revisions = file["revisions"];
    if (!revisions.isArray()) return;
    for (const Json& revision : revisions.asArray()) {
      if (!revision.isObject()) continue;
      const Json& payload = revision["payload"];
      if (!payload.isObject() || !payload["state"].isObject() || !revision["revisionHash"].isString())
        continue;
      states.insert_or_assign(revision["revisionHash"].asString(), payload["state"]);
    }
  }
};

thread_local ReadWindow tReadWindow;

// The bytes of the regular file at `path` (into `bytes`) and the status of
// the very file they were read from: the path is opened once, so that a file
// replaced between a status and a read (a sync service writing a new copy)
// is judged by its own size and time, never by those of the file it replaced.
// Nothing there, or a final link (never followed), or anything but a regular
// file is "Spilled snapshot is unavailable"; other failures propagate.
EntryStatus readWithStatus(FileSystem& files, const std::string& path, std::string& bytes) {
  std::optional<EntryStatus> opened;
  try {
    opened = files.readRegularFileWithStatus(path, strict_json::kDefaultMaxBytes + 1, bytes);
  } catch (const FileSystemError& error) {
    const int code = error.osError().value_or(0);
    if (code == ENOENT || code == ENOTDIR || code == ELOOP) unavailable();
    throw;
  }
  if (!opened) unavailable();
  return *opened;
}

// Reads the file behind a spill reference and proves it is the transaction
// the reference was made for.
Json readSpilledFile(FileSystem& files, const std::string& path, const std::string& txHash,
                     std::optional<std::int64_t> size, std::optional<std::int64_t> modified) {
  std::string bytes;
  const EntryStatus status = readWithStatus(files, path, bytes);
  Json file = strict_json::parseVaultJson(bytes);
  const Json& stated = file["transactionHash"];
  if (!stated.isString() || stated.asString() != txHash) changedOnDisk();
  // An unchanged file is trusted by its stated hash; anything else is
  // hashed again before its states are used.
  const bool unchanged = size && modified && *size == status.size && *modified == status.modifiedMicros;
  if (!unchanged && canonical::envelopeHash(file, "transactionHash") != txHash) changedOnDisk();
  return file;
}

// Whether the canonical text of `parents` is that of a list holding just
// `base`. Two strings have equal texts exactly when they are equal, which
// spares writing both texts for every delta; other values are compared by
// their texts.
bool hasOnlyParent(const Json& parents, const Json& base) {
  if (parents.isArray() && parents.asArray().size() == 1 && parents.asArray().front().isString() &&
      base.isString())
    return parents.asArray().front().asString() == base.asString();
  return canonical::canonicalJson(parents) == canonical::canonicalJson(Json::array({base}));
}

Json applyDeltaTo(const RevisionStatePtr& base, const Json& delta, bool releaseBase) {
  const bool wasLoaded = base->isLoaded();
  Json result = document_delta::applyDocumentDelta(base->state(), delta);
  if (releaseBase && !wasLoaded) base->release();
  return result;
}

Json loadFromPayload(const Json& revision, const Json& payload, FileSystem* files) {
  const Json& state = payload["state"];
  if (state.isObject()) return state;
  const Json& spilled = payload["spill"];
  if (!spilled.isObject()) throw FormatError(vault_messages::kSnapshotUnavailable);
  const auto optionalInt = [](const Json& value) -> std::optional<std::int64_t> {
    if (!value.isInt()) return std::nullopt;
    return value.asInt();
  };
  const Json& path = spilled["path"];
  const Json& txHash = spilled["txHash"];
  if (!path.isString() || !txHash.isString()) throw FormatError(vault_messages::kSpilledSnapshotUnavailable);
  if (files == nullptr) throw FormatError(vault_messages::kSpilledSnapshotUnavailable);
  return loadSpilled(*files, path.asString(), txHash.asString(), revision["revisionHash"].asString(),
                     optionalInt(spilled["size"]), optionalInt(spilled["modified"]));
}

}  // namespace

namespace {

// The reference with the transaction's own hash value, which every spilled
// transaction thus holds once.
Json referenceWith(const std::string& path, const Json& txHash, const FileStatus* status) {
  if (status == nullptr) return Json::object({{"path", Json(path)}, {"txHash", txHash}});
  return Json::object({{"path", Json(path)},
                       {"txHash", txHash},
                       {"size", Json(static_cast<long long>(status->size))},
                       {"modified", Json(static_cast<long long>(status->modifiedMicros))}});
}

}  // namespace

Json spillReference(const std::string& path, const std::string& txHash, const FileStatus& status) {
  return referenceWith(path, Json(txHash), &status);
}

namespace {

// The reference vouches for the file by its status only when the file was
// written more than one timestamp tick before now (vault_graph_memo.h,
// `trustHorizon`); without the status, reloading its states hashes the file
// again.
Json referenceFor(const std::string& path, const Json& txHash, const FileStatus& status, FileSystem& files) {
  return referenceWith(path, txHash, settledBefore(status, trustHorizon(files)) ? &status : nullptr);
}

}  // namespace

Json releasedPayload(const Json& reference) {
  return Json::object({{"kind", Json("snapshot")}, {"state", Json()}, {"spill", reference}});
}

bool qualifies(const Json& revision, std::size_t threshold) {
  const Json* payload = revision.isObject() ? revision.find("payload") : nullptr;
  if (payload == nullptr || !hasKind(*payload, "snapshot")) return false;
  const Json& state = (*payload)["state"];
  if (!state.isObject()) return false;  // spilled already
  if (threshold == kLeanThreshold && (hasKind(state, "document") || hasKind(state, "term"))) return true;
  const Json* data = state.find("data");
  const Json* blocks = data != nullptr && data->isObject() ? data->find("blocksById") : nullptr;
  return blocks != nullptr && blocks->isObject() && blocks->asObject().size() >= threshold;
}

bool spill(Json& revision, const std::string& path, const std::string& txHash, const SpillOptions& options) {
  if (!qualifies(revision, options.threshold)) return false;
  JsonObject& record = revision.mutableObject();
  Json* payload = record.findMutable("payload");
  if (options.sharedPayload != nullptr && payload->asObject().size() == 2) {
    *payload = *options.sharedPayload;
    return true;
  }
  Json reference;
  if (options.shared != nullptr) {
    reference = *options.shared;
  } else {
    if (!options.status && !options.files) throw std::invalid_argument(SharedFileSystem::kMissing);
    const FileStatus status = options.status ? *options.status : fileStatusOf(path, *options.files);
    // A status handed in is the caller's word; one read here is judged
    // against the file system's timestamp granularity.
    reference = options.files ? referenceFor(path, Json(txHash), status, *options.files)
                              : spillReference(path, txHash, status);
  }
  JsonObject& fields = payload->mutableObject();
  fields.set("spill", std::move(reference));
  fields.set("state", Json());
  return true;
}

bool spillTransaction(Json& transaction, const std::string& path, FileSystem& files,
                      const FileStatus* status) {
  const Json& revisions = transaction["revisions"];
  if (!revisions.isArray()) return false;
  bool any = false;
  for (const Json& revision : revisions.asArray())
    any = any || qualifies(revision, kLeanThreshold);
  if (!any) return false;

  const FileStatus taken = status ? *status : fileStatusOf(path, files);
  const Json reference = referenceFor(path, transaction["transactionHash"], taken, files);
  const Json payload = releasedPayload(reference);
  const SpillOptions options{.shared = &reference, .sharedPayload = &payload, .threshold = kLeanThreshold};
  // The list is taken out while it changes, so that the transaction's own
  // copy does not keep the unspilled records alive.
  JsonObject& fields = transaction.mutableObject();
  Json list = std::move(*fields.findMutable("revisions"));
  for (Json& revision : list.mutableArray())
    spill(revision, path, reference["txHash"].asString(), options);
  fields.set("revisions", std::move(list));
  return true;
}

bool spillsInto(const Json& transaction, const std::string& path) {
  const Json& revisions = transaction["revisions"];
  if (!revisions.isArray()) return false;
  for (const Json& revision : revisions.asArray()) {
    const Json& spill = revision["payload"]["spill"];
    if (spill.isNull()) continue;
    if (!spill.isObject()) return false;
    // Compared as text, without building a value of the path per revision.
    const Json& spilledTo = spill["path"];
    if (!spilledTo.isString() || spilledTo.asString() != path) return false;
  }
  return true;
}

Json loadSpilled(FileSystem& files, const std::string& path, const std::string& txHash,
                 const std::string& revisionHash, std::optional<std::int64_t> size,
                 std::optional<std::int64_t> modified) {
  ReadWindow& window = tReadWindow;
  if (!window.holds(path, txHash)) window.hold(path, readSpilledFile(files, path, txHash, size, modified));
  window.index();
  const auto found = window.states.find(revisionHash);
  if (found == window.states.end()) throw FormatError(vault_messages::kSpilledSnapshotRevisionMissing);
  return found->second;
}

void releaseReadWindow() { tReadWindow.hold(std::string(), Json()); }

Json apply(const Json& revision, const StateLookup& lookup, const StateAnchor* anchor, bool releaseBase,
           FileSystem* files) {
  if (anchor) {
    if (anchor->payload["kind"] == Json("snapshot")) return anchor->payload["state"];
    RevisionStatePtr base = anchor->base.isString() ? lookup(anchor->base.asString()) : nullptr;
    if (!base) throw FormatError(vault_messages::kAnchorBaseUnavailable);
    return applyDeltaTo(base, anchor->payload, releaseBase);
  }
  const Json& payload = revision["payload"];
  const Json& kind = payload["kind"];
  if (kind == Json("snapshot")) return loadFromPayload(revision, payload, files);
  if (kind == Json("document_delta")) {
    const Json& baseHash = payload["baseRevisionHash"];
    if (!hasOnlyParent(revision["parents"], baseHash)) throw FormatError(vault_messages::kDeltaParentNotBase);
    // A base removed by thinning without an anchor in its place leaves
    // nothing to apply the delta to; that is damage, not a missing state.
    RevisionStatePtr base = lookup(baseHash.asString());
    if (!base) throw FormatError(vault_messages::kDeltaBaseUnavailable);
    return applyDeltaTo(base, payload, releaseBase);
  }
  throw FormatError(vault_messages::kUnknownRevisionPayload);
}

// Only a delta looks its base up; a snapshot (stored or as anchor) is its own
// state. Its loader therefore holds no base, so that a long history is not
// one chain of owners, which freeing would walk by recursion as deep as the
// history is long.
namespace {

// The record a loader rebuilds from: a tree as it is, or an encoded record
// decoded for each rebuild.
const Json& recordOf(const Json& revision) { return revision; }
Json recordOf(const std::shared_ptr<const EncodedRevision>& revision) { return revision->record(); }
// The record of the state the loader lives beside (see `StateBlock`).
Json recordOf(const EncodedRevision* revision) { return revision->record(); }

// What few loaders hold besides their record, their first captured state
// and their file system: an anchor, states captured beyond the first; and
// whether bases are released after use. A loader with neither anchor nor
// further states points at one of two process-wide instances (lean or not),
// held without a count, so that it allocates nothing for them.
struct LoaderExtras {
  std::optional<StateAnchor> anchor;
  CapturedStates others;
  bool lean = false;

  static std::shared_ptr<const LoaderExtras> of(std::optional<StateAnchor> anchor, CapturedStates others,
                                                bool lean) {
    if (!anchor && others.empty()) {
      static const LoaderExtras kLean{std::nullopt, {}, true};
      static const LoaderExtras kPlain{std::nullopt, {}, false};
      // Aliasing an empty owner: copies share no count.
      return std::shared_ptr<const LoaderExtras>(std::shared_ptr<const LoaderExtras>(),
                                                 lean ? &kLean : &kPlain);
    }
    return std::make_shared<const LoaderExtras>(LoaderExtras{std::move(anchor), std::move(others), lean});
  }
};

// The loader `recomputation` gives. Every revision of a large graph holds
// one, so it is kept to one small allocation of four pointers' worth: the
// record, the first captured state (a delta's base; most revisions capture
// just that one), the file system, and the rarely needed rest (above).
// `Record` is how the record is held (a tree, or encoded), so that neither
// kind of loader carries room for the other.
template <typename Record>
class RecomputingLoader {
 public:
  RecomputingLoader(Record revision, std::optional<StateAnchor> anchor, CapturedStates captured, bool lean,
                    std::shared_ptr<FileSystem> files)
      : revision_(std::move(revision)), files_(std::move(files)) {
    if (!captured.empty()) {
      first_ = std::move(captured.front());
      captured.erase(captured.begin());
    }
    extras_ = LoaderExtras::of(std::move(anchor), std::move(captured), lean);
  }

  // Takes the states the loader looks up, in place of those it was made
  // with (see `capture`).
  void capture(std::span<const RevisionStatePtr> captured) {
    std::optional<StateAnchor> anchor = extras_->anchor;
    const bool lean = extras_->lean;
    first_ = captured.empty() ? nullptr : captured.front();
    CapturedStates others;
    if (captured.size() > 1) others.assign(captured.begin() + 1, captured.end());
    extras_ = LoaderExtras::of(std::move(anchor), std::move(others), lean);
  }

  Json operator()() const {
    // The captured states in the order given; the first with the hash counts.
    const StateLookup lookup = [this](std::string_view hash) -> RevisionStatePtr {
      if (first_ && first_->revisionHash() == hash) return first_;
      for (const RevisionStatePtr& state : extras_->others)
        if (state->revisionHash() == hash) return state;
      return nullptr;
    };
    const StateAnchor* anchor = extras_->anchor ? &*extras_->anchor : nullptr;
    return apply(recordOf(revision_), lookup, anchor, extras_->lean, files_.get());
  }

 private:
  Record revision_;
  RevisionStatePtr first_;
  std::shared_ptr<FileSystem> files_;
  std::shared_ptr<const LoaderExtras> extras_;
};

// A state and the recomputation its loader calls, in one allocation: the
// state's loader holds only the address of the recomputation beside it, which
// a std::function keeps without allocating. The recomputation reads the
// record the state holds.
class StateBlock {
 public:
  StateBlock(std::shared_ptr<const EncodedRevision> revision, std::optional<StateAnchor> anchor, bool lean,
             std::shared_ptr<FileSystem> files)
      : recomputation_(revision.get(), std::move(anchor), CapturedStates(), lean, std::move(files)),
        state_(std::move(revision), Json(), Call{&recomputation_}) {}
  StateBlock(const StateBlock&) = delete;
  StateBlock& operator=(const StateBlock&) = delete;

  RevisionState& state() noexcept { return state_; }

  // What the state's loader holds.
  struct Call {
    RecomputingLoader<const EncodedRevision*>* recomputation;
    Json operator()() const { return (*recomputation)(); }
  };

 private:
  // Declared first, so that it outlives the state, whose loader points at it.
  RecomputingLoader<const EncodedRevision*> recomputation_;
  RevisionState state_;
};

}  // namespace

RevisionStatePtr recomputingState(std::shared_ptr<const EncodedRevision> revision,
                                  std::optional<StateAnchor> anchor, bool lean,
                                  std::shared_ptr<FileSystem> files) {
  if (!revision) throw ArgumentError(vault_messages::kEncodedRevisionMissing);
  auto block = std::make_shared<StateBlock>(std::move(revision), std::move(anchor), lean, std::move(files));
  RevisionState& state = block->state();
  return RevisionStatePtr(std::move(block), &state);
}

void capture(RevisionState& state, std::span<const RevisionStatePtr> captured) {
  const auto* call = state.loader().target<StateBlock::Call>();
  if (call == nullptr) throw std::logic_error("The state was not made with its recomputation");
  call->recomputation->capture(captured);
}

bool loaderCaptures(const Json& revision, const std::optional<StateAnchor>& anchor) {
  return !hasKind(anchor ? anchor->payload : revision["payload"], "snapshot");
}

// Only a delta (its base kept beside the bytes) looks a captured state up;
// any other record fails before a lookup, as in `apply`.
bool loaderCaptures(const EncodedRevision& revision, const std::optional<StateAnchor>& anchor) {
  return anchor ? !hasKind(anchor->payload, "snapshot") : !revision.deltaBase.isNull();
}

RevisionState::Loader recomputation(Json revision, std::optional<StateAnchor> anchor, CapturedStates captured,
                                    bool lean, std::shared_ptr<FileSystem> files) {
  if (!loaderCaptures(revision, anchor)) captured = CapturedStates();
  return RecomputingLoader<Json>(std::move(revision), std::move(anchor), std::move(captured), lean,
                                 std::move(files));
}

RevisionState::Loader recomputationOf(const RevisionState& state, std::optional<StateAnchor> anchor,
                                      CapturedStates captured, bool lean, std::shared_ptr<FileSystem> files) {
  std::shared_ptr<const EncodedRevision> encoded = state.encodedRevision();
  if (!encoded)
    return recomputation(state.revision(), std::move(anchor), std::move(captured), lean, std::move(files));
  return recomputation(encoded, std::move(anchor), std::move(captured), lean, std::move(files));
}

RevisionState::Loader recomputation(std::shared_ptr<const EncodedRevision> revision,
                                    std::optional<StateAnchor> anchor, CapturedStates captured, bool lean,
                                    std::shared_ptr<FileSystem> files) {
  if (!loaderCaptures(*revision, anchor)) captured = CapturedStates();
  return RecomputingLoader<std::shared_ptr<const EncodedRevision>>(
      std::move(revision), std::move(anchor), std::move(captured), lean, std::move(files));
}

void makeLean(RevisionState& state, std::optional<StateAnchor> anchor, CapturedStates captured,
              std::shared_ptr<FileSystem> files) {
  state.releaseWith(recomputationOf(state, std::move(anchor), std::move(captured), true, std::move(files)));
}

}  // namespace vardle::lean_graph

namespace vardle {

void VaultGraph::releaseReadWindow() { lean_graph::releaseReadWindow(); }

}  // namespace vardle
