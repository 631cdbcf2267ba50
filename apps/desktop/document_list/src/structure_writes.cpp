/*
 * Turns moves, pins, status changes, filing, archiving and merges into commits on the open vault.
 * A change is first turned away if refused() says so, then checked against the heads or the entity
 * tree. Apart from merges, a change is described as a Batch, object ids plus a function from old
 * state to new state, and commitBatch hands it to the shared commit helpers. A merge rewrites
 * several kinds of objects in different ways, so after a save it is planned as finished writes
 * that go through commitWrites. Results are a Done that holds true once the change landed, and
 * actions() binds the methods to a table of callbacks.
 */
#include "desktop_document_list/structure_writes.h"

#include "desktop_document_list/list_reader.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_structure/filing_changes.h"
#include "desktop_structure/filing_suggestions.h"
#include "desktop_structure/structure_lookups.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/graph/entity_structure.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::document_list {
namespace {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;
using vardle::worker::Nothing;
using vardle::worker::Outcome;

constexpr char kUnavailable[] = "Eintrag hat einen Konflikt oder ist nicht verfügbar.";
constexpr char kUnderItself[] = "Ein Eintrag kann nicht unter sich selbst liegen.";
// The slot takes the description of the failure. This is also the default failureText of a Batch,
// so a batch that sets none, such as an archive, carries this message.
constexpr char kNotSaved[] = "Änderung nicht gespeichert: {0}";
constexpr char kFilingNotSaved[] = "Ablage nicht gespeichert: {0}";
constexpr char kArchived[] = "„{0}“ archiviert";
constexpr char kMerged[] = "„{0}“ zusammengeführt";
// The first slot counts the documents that were filed, the second the rest of the batch: of 5
// documents with one in conflict the line reads "4 abgelegt, 1 übersprungen".
constexpr char kFiledSkipped[] = "{0} abgelegt, {1} übersprungen";

// An empty kind fails this test. Head::kind() and summaryKind() answer an empty string when they
// find no kind, so one call here rejects both a wrong kind and a missing one.
bool isEntityKind(const std::string& kind) { return kind == "project" || kind == "topic"; }

// One reading of an object's head. The checks before a commit look at kind() and the name; the
// revision is passed on by planMerge alone.
struct Head {
  std::string revision;
  Json state;
  std::string kind() const { return state["kind"].isString() ? state["kind"].asString() : std::string(); }
};

// The state of the object's single head; none for a conflict, an unknown
// object or a state that cannot be read.
std::optional<Head> singleHead(const state::VaultContents& contents, const std::string& id) {
  if (!contents.graph) return std::nullopt;
  const auto heads = contents.graph->heads(id);
  if (heads.size() != 1) return std::nullopt;
  // Reading the state can throw. Caught here, an unreadable object counts as having no usable
  // head: a single change answers kUnavailable, and headsOf in planMerge drops just that object
  // instead of losing the whole plan.
  try {
    return Head{heads.front()->revisionHash(), heads.front()->state()};
  } catch (...) {
    return std::nullopt;
  }
}

// Answers an empty string for no id, no graph and an unknown id alike. changeFiling therefore
// tests the request's optional first, to tell "no place asked for" from "place not found".
std::string summaryKind(const state::VaultContents& contents, const MaybeId& id) {
  if (!id || !contents.graph) return {};
  const auto summary = contents.graph->summary(*id);
  return summary ? summary->kind : std::string();
}

// Whether every entity may move under `parent` (the top level always).
bool allNest(const std::vector<std::string>& ids, const MaybeId& parent,
             const document_structure::Parents& parents) {
  // Stops at the first entity that may not move, so bulkEntities refuses the whole selection
  // rather than moving part of it. An empty list passes.
  for (const std::string& id : ids) {
    if (!document_structure::canNest(id, parent, parents)) return false;
  }
  return true;
}

// A name that is not text gives an empty string, so the archive message can still be built.
std::string nameIn(const Json& state) {
  const Json& name = state["data"]["name"];
  return name.isString() ? name.asString() : std::string();
}

// Looks the kind up in the entity structure, not in the graph. The empty answer stands both for
// the top level and for a parent the structure does not know.
MaybeId parentKind(const state::read_models::EntityStructure& structure, const MaybeId& parent) {
  if (!parent) return std::nullopt;
  const auto found = structure.kinds.find(*parent);
  return found == structure.kinds.end() ? std::nullopt : MaybeId(found->second);
}

}  // namespace

// The objects of one commit and how each head state changes; a change
// answers none to leave the object out.
struct StructureWrites::Batch {
  std::vector<std::string> ids;
  // Runs later, when the commit has collected the heads, so it must own what it captures, by value
  // or by shared pointer. It is given the state read at that time, not the one checked before the
  // batch was built.
  std::function<std::optional<Json>(Json state)> change;
  std::string operation;
  // Not copied, so it has to point to text that outlives the batch, as the constants at the top
  // do.
  const char* failureText = kNotSaved;
  // Optional; runs after the change has landed and before the promise is completed with true, so a
  // status line is out before the caller goes on.
  std::function<void()> committed;
  // Take its result() before moving the batch into commitBatch or commitWrites: after the move the
  // caller's pointer is empty.
  device::AsyncPromise<bool> promise;
};

std::shared_ptr<StructureWrites> StructureWrites::create(state::Container& container,
                                                         StructureWriteHooks hooks) {
  // The object needs a shared_ptr owner from the start, since its methods call shared_from_this(),
  // which throws on an object that has none.
  return std::shared_ptr<StructureWrites>(new StructureWrites(container, std::move(hooks)));
}

// The commit road's view of the open vault: the container's, committed and
// reloaded through the hooks.
class StructureWrites::HookAccess final : public documents::VaultAccess {
 public:
  // Both are kept as references, the hooks being a member of the owning StructureWrites, so this
  // object must not outlive its owner.
  HookAccess(state::Container& container, const StructureWriteHooks& hooks)
      : container_(container), hooks_(hooks) {}
  // Read from the container on each call instead of being stored, so a vault that was closed or
  // replaced in between is noticed.
  state::VaultSessionPtr vault() const override {
    return container_.read(state::vault_session::vaultSessionProvider);
  }
  // The unnamed optional argument is dropped, because the commit hook has no parameter for it.
  void commit(const vardle::VaultWriter& writer, std::string operation, Json parents, JsonArray states,
              std::optional<std::string>, documents::Callback<std::string> done) override {
    hooks_.commit(writer, std::move(operation), std::move(parents), std::move(states), std::move(done));
  }
  void publishBranch(const vardle::VaultWriter&, Json, std::vector<std::string>,
                     documents::Callback<std::string> done) override {
    // The refusal goes through the callback rather than being thrown, so whoever waits for the
    // answer gets one.
    done(Outcome<std::string>::failure(
        std::make_exception_ptr(vardle::StateError("Structure writes publish no branches"))));
  }
  void reload(documents::Callback<Nothing> done) override { hooks_.reload(std::move(done)); }

 private:
  state::Container& container_;
  const StructureWriteHooks& hooks_;
};

StructureWrites::StructureWrites(state::Container& container, StructureWriteHooks hooks)
    : container_(container),
      hooks_(std::move(hooks)),
      access_(std::make_unique<HookAccess>(container_, hooks_)) {
  documents::CommitHooks commitHooks;
  // The helpers' running test is the caller's refused hook, the same one that refused() asks
  // first.
  commitHooks.operationRunning = hooks_.refused;
  commitHooks.setOperationRunning = hooks_.setOperationRunning;
  commitHooks.error = hooks_.error;
  commitHooks.describe = hooks_.describe;
  // Wrapped only when set: a lambda around an empty function would itself count as set and would
  // throw when called. The wrapper drops the acting session, because the save hook here takes no
  // argument.
  if (hooks_.save) commitHooks.save = [save = hooks_.save](const home::ActingSession&) { return save(); };
  // Without a clock hook the field is left at whatever CommitHooks starts with.
  if (hooks_.clock) commitHooks.clock = hooks_.clock;
  helpers_ = documents::CommitHelpers::create(*access_, nullptr, hooks_.worker, hooks_.timers,
                                              std::move(commitHooks));
}

// Defined below HookAccess, where that type is complete, so that a unique_ptr member holding one
// can be destroyed.
StructureWrites::~StructureWrites() = default;

// The changes start with this test and afterSave repeats it after the save. A false answer also
// means there is a session with a writer, which is why the callers use the session, and
// mergeEntities dereferences the writer, without a further check.
bool StructureWrites::refused() const {
  if (hooks_.refused && hooks_.refused()) return true;
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  return !session || !session->writer();
}

void StructureWrites::unavailable() const {
  if (hooks_.error) hooks_.error(l10n::tr(kUnavailable));
}

// Puts the failure's description into the slot of the given text. The describe hook has the first
// say; without it the exception's own message is used.
void StructureWrites::report(const char* text, std::exception_ptr failure) const {
  if (!hooks_.error) return;
  std::string described = "?";
  if (hooks_.describe) {
    described = hooks_.describe(failure);
  } else {
    // An exception_ptr can be read only by rethrowing it. Something that is not a std::exception
    // leaves the "?" in place.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      described = error.what();
    } catch (...) {
    }
  }
  hooks_.error(l10n::tr(text, {described}));
}

// Runs `next` after a successful save and passes its result on. With no save hook it runs at once,
// within the call.
Done StructureWrites::afterSave(std::function<Done()> next) {
  if (!hooks_.save) return next();
  device::AsyncPromise<bool> promise;
  const device::AsyncResult<bool> saved = hooks_.save();
  saved.whenReady([self = shared_from_this(), saved, next = std::move(next), promise]() mutable {
    // A save takes time, in which the vault may have been closed or another operation begun, so
    // refused() is asked again. get() comes after the failure test, so it is reached only by a
    // save that succeeded.
    if (saved.failure() || !saved.get() || self->refused()) return promise.complete(false);
    device::forwardTo(next(), promise);
  });
  return promise.result();
}

// Moves, pins or sets the status of one project or topic. The head is checked here so that a
// conflict is reported at once, before a commit is started.
Done StructureWrites::changeEntityStructure(const std::string& id, const EntityStructureChange& change) {
  if (refused()) return Done::completed(false);
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  const std::optional<Head> head = singleHead(session->contents(), id);
  if (!head || !isEntityKind(head->kind())) {
    unavailable();
    return Done::completed(false);
  }
  const auto structure = container_.read(state::read_models::entityStructureProvider);
  // setParent separates a move to the top level, where parentId is empty, from a change that does
  // not concern the parent, such as a pin. The tree is tested only for a move.
  if (change.setParent && !document_structure::canNest(id, change.parentId, structure->parents)) {
    if (hooks_.error) hooks_.error(l10n::tr(kUnderItself));
    return Done::completed(false);
  }
  auto batch = std::make_shared<Batch>();
  batch->ids = {id};
  batch->operation = "structure_" + head->kind();
  // The request and the parent's kind are copied, since the caller's reference may be gone when
  // the commit runs this.
  batch->change = [change, kind = parentKind(*structure, change.parentId)](Json state) {
    return vardle::entity_structure::withEntityStructure(state, change.parentId, kind, change.setParent,
                                                         {.pinned = change.pinned, .status = change.status});
  };
  const Done result = batch->promise.result();
  commitBatch(std::move(batch));
  return result;
}

// Applies the same options to several entities in one commit. An impossible move refuses the whole
// request, while an object that is no project or topic is merely left out by the change function
// below.
Done StructureWrites::bulkEntities(const std::vector<std::string>& ids, const BulkEntityOptions& options) {
  if (refused()) return Done::completed(false);
  const auto structure = container_.read(state::read_models::entityStructureProvider);
  if (options.setParent && !allNest(ids, options.parentId, structure->parents)) {
    if (hooks_.error) hooks_.error(l10n::tr(kUnderItself));
    return Done::completed(false);
  }
  auto batch = std::make_shared<Batch>();
  batch->ids = ids;
  batch->operation = "structure_entities";
  batch->change = [options,
                   kind = parentKind(*structure, options.parentId)](Json state) -> std::optional<Json> {
    if (!state["kind"].isString() || !isEntityKind(state["kind"].asString())) return std::nullopt;
    state =
        vardle::entity_structure::withEntityStructure(state, options.parentId, kind, options.setParent,
                                                      {.pinned = options.pinned, .status = options.status});
    // Sets the flag on a copy of the data that already has the new structure, then puts the copy
    // back, so archiving can be combined with a move, pin or status in one state.
    if (options.archive) {
      Json data = state["data"];
      data.mutableObject().set("archived", Json(true));
      state.mutableObject().set("data", std::move(data));
    }
    return state;
  };
  const Done result = batch->promise.result();
  commitBatch(std::move(batch));
  return result;
}

// Files one document: removes a place, adds one, names the primary project, or several of these at
// once, then lets the open view follow through afterRefiling.
Done StructureWrites::changeFiling(const std::string& documentId, const FilingRequest& request) {
  if (refused()) return Done::completed(false);
  {
    const auto self = shared_from_this();
    const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
    const state::VaultContents& contents = session->contents();
    const std::string addKind = summaryKind(contents, request.add);
    const std::optional<Head> head = singleHead(contents, documentId);
    // A part that was not requested passes. An added place must be a project or topic, a primary
    // place must be a project: naming a topic as primary gives kind "topic", primaryFits is false
    // and nothing is written.
    const bool placeFits = !request.add || isEntityKind(addKind);
    const bool primaryFits = !request.primary || summaryKind(contents, request.primary) == "project";
    if (!head || !placeFits || !primaryFits) {
      self->unavailable();
      return Done::completed(false);
    }
    // Comes after the checks, so a place that was turned down is not remembered. It does not wait
    // for the commit.
    if (request.add && self->hooks_.rememberPlace) self->hooks_.rememberPlace(*request.add);
    auto batch = std::make_shared<Batch>();
    batch->ids = {documentId};
    batch->operation = "file_document";
    batch->failureText = kFilingNotSaved;
    batch->change = [request, addKind](Json state) {
      return filing_changes::withFiling(
          state,
          {.remove = request.remove, .add = request.add, .addKind = addKind, .primary = request.primary});
    };
    const Done committed = batch->promise.result();
    self->commitBatch(std::move(batch));
    return self->afterRefiling(documentId, committed);
  }
}

// The open view takes the new head under the running mark, taken again at
// once where the batch left it: nothing typed meanwhile lands on the old
// head, which would make a second one.
Done StructureWrites::afterRefiling(const std::string& documentId, const Done& committed) {
  device::AsyncPromise<bool> promise;
  committed.whenReady([weak = weak_from_this(), committed, documentId, promise]() mutable {
    const bool landed = !committed.failure() && committed.get();
    const auto self = weak.lock();
    // A commit that did not land answers false and the view is left alone. If this object is gone
    // or has no refiled hook, the landed commit still answers true.
    if (!landed || !self || !self->hooks_.refiled) return promise.complete(landed);
    auto mark = [weak](bool running) {
      if (const auto live = weak.lock(); live && live->hooks_.setOperationRunning)
        live->hooks_.setOperationRunning(running);
    };
    mark(true);
    // The mark is lifted and true is answered once this is ready, however the reopening went: the
    // filing itself has already been committed.
    const device::AsyncResult<void> reopened = self->hooks_.refiled(documentId);
    reopened.whenReady([mark, promise]() mutable {
      mark(false);
      promise.complete(true);
    });
  });
  return promise.result();
}

Done StructureWrites::fileDocument(const std::string& documentId, const std::string& targetId,
                                   const MaybeId& sourceId, bool keep) {
  // Dropping a document where it already lies changes nothing. An empty source is not equal to any
  // target, so a document without a place goes on to be filed.
  if (sourceId == targetId) return Done::completed(false);
  // Keeping the old place means removing none: with keep the document ends up under both, without
  // it the source is handed over for removal.
  return changeFiling(documentId, {.add = targetId, .remove = keep ? std::nullopt : sourceId});
}

// Files several documents under one target in one commit, taking each out of its own source unless
// keep is set.
Done StructureWrites::bulkFile(const std::vector<std::pair<std::string, MaybeId>>& documents,
                               const MaybeId& targetId, bool keep) {
  if (refused()) return Done::completed(false);
  {
    const auto self = shared_from_this();
    const state::VaultSessionPtr session = self->container_.read(state::vault_session::vaultSessionProvider);
    const std::string targetKind = summaryKind(session->contents(), targetId);
    if (targetId && self->hooks_.rememberPlace) self->hooks_.rememberPlace(*targetId);
    auto sources = std::make_shared<std::map<std::string, MaybeId>>();
    auto batch = std::make_shared<Batch>();
    for (const auto& [id, source] : documents) {
      // A document listed twice is filed once, and the source of its first entry counts. The ids
      // therefore stay free of duplicates, which the skipped count relies on.
      if (sources->emplace(id, source).second) batch->ids.push_back(id);
    }
    batch->operation = "file_documents";
    // The documents that reach the change have one head; the others (in
    // conflict, gone) are skipped, and the status line says how many.
    auto filed = std::make_shared<std::size_t>(0);
    // One function serves the whole batch, so it finds the document's source by the id inside the
    // state. The map and the counter are shared pointers because the function outlives this call.
    batch->change = [sources, targetId, targetKind, keep, filed](Json state) -> std::optional<Json> {
      if (!state["id"].isString()) return std::nullopt;
      const auto source = sources->find(state["id"].asString());
      if (source == sources->end()) return std::nullopt;
      ++*filed;
      return filing_changes::withFiling(state, {.remove = keep ? std::nullopt : source->second,
                                                .add = targetId,
                                                .addKind = targetKind,
                                                .addedProjectBecomesPrimary = false});
    };
    // Says nothing when the counter reached the total. The total is fixed here, before the batch
    // is moved away.
    batch->committed = [weak = std::weak_ptr<StructureWrites>(self), filed, total = batch->ids.size()] {
      const auto live = weak.lock();
      if (!live || !live->hooks_.status || *filed >= total) return;
      live->hooks_.status(l10n::tr(kFiledSkipped, {std::to_string(*filed), std::to_string(total - *filed)}));
    };
    const Done result = batch->promise.result();
    self->commitBatch(std::move(batch));
    return result;
  }
}

// Archives one project or topic by setting a flag in its data; the object itself stays. The kind
// given must match the head, otherwise the request is refused as unavailable.
Done StructureWrites::archiveEntity(const std::string& kind, const std::string& id) {
  if (refused()) return Done::completed(false);
  {
    const auto self = shared_from_this();
    const state::VaultSessionPtr session = self->container_.read(state::vault_session::vaultSessionProvider);
    const std::optional<Head> head = singleHead(session->contents(), id);
    if (!head || head->kind() != kind || !isEntityKind(kind)) {
      self->unavailable();
      return Done::completed(false);
    }
    auto batch = std::make_shared<Batch>();
    batch->ids = {id};
    batch->operation = "archive_" + kind;
    batch->change = [](Json state) -> std::optional<Json> {
      Json data = state["data"];
      data.mutableObject().set("archived", Json(true));
      state.mutableObject().set("data", std::move(data));
      return state;
    };
    // The name is taken from the head read before the commit, so the message needs no lookup
    // afterwards.
    batch->committed = [weak = std::weak_ptr<StructureWrites>(self), name = nameIn(head->state)] {
      if (const auto live = weak.lock(); live && live->hooks_.status)
        live->hooks_.status(l10n::tr(kArchived, {name}));
    };
    const Done result = batch->promise.result();
    self->commitBatch(std::move(batch));
    return result;
  }
}

// Only reads, so it needs an open session but no writer and does not ask refused(). A document
// without a single readable head or without a summary gets no suggestions.
std::vector<std::string> StructureWrites::suggestFiling(const std::string& documentId) const {
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  if (!session) return {};
  const state::VaultContents& contents = session->contents();
  const std::optional<Head> head = singleHead(contents, documentId);
  const auto summary = contents.graph ? contents.graph->summary(documentId) : std::nullopt;
  if (!head || !summary) return {};
  const auto structure = container_.read(state::read_models::entityStructureProvider);
  std::unordered_set<std::string> entities;
  for (const auto& [id, kind] : structure->kinds)
    entities.insert(id);
  // The places the document already has, projects and topics in one set.
  std::unordered_set<std::string> current(summary->projects.begin(), summary->projects.end());
  current.insert(summary->topics.begin(), summary->topics.end());
  const std::vector<std::string> references = filing_suggestions::referenceTargets(head->state);
  const vardle::VaultGraph& graph = *contents.graph;
  // The sets and references are locals passed by pointer, and the lambdas refer to the graph. That
  // holds because the suggestions are returned as a finished list before this function ends.
  return filing_suggestions::filingSuggestions({
      .entities = &entities,
      .info = [&graph](const std::string& id) -> std::optional<filing_suggestions::ObjectInfo> {
        const auto found = graph.summary(id);
        if (!found) return std::nullopt;
        return filing_suggestions::ObjectInfo{found->kind, found->projects, found->topics};
      },
      .current = &current,
      .name =
          [&graph](const std::string& id) {
            const auto found = graph.summary(id);
            return found && found->name ? *found->name : std::string();
          },
      .parent = summary->parent,
      .references = &references,
  });
}

// The batches travel the document operations' one road: save first, the
// heads collected (read in the vault worker), one time stamp, one transaction,
// then the reload.
void StructureWrites::commitBatch(std::shared_ptr<Batch> batch) {
  const Done committed = helpers_->commitBatch(home::ActingSession::mainView(), batch->ids, batch->change,
                                               batch->operation, batch->failureText);
  // The batch is captured so that it stays alive until the commit is ready. A failure and a false
  // answer both complete the promise with false.
  committed.whenReady([committed, batch] {
    const bool landed = !committed.failure() && committed.get();
    if (landed && batch->committed) batch->committed();
    batch->promise.complete(landed);
  });
}

// The road for writes that are already worked out, where commitBatch would compute them from the
// heads. Reloading, the status line and the failure message are therefore handled here.
void StructureWrites::commitWrites(const vardle::VaultWriter& writer, std::shared_ptr<Batch> batch,
                                   const std::vector<vardle::entity_merge::MergeWrite>& writes) {
  // Shared by a failed commit and a failed reload: both are reported, if this object still exists,
  // and both answer false.
  auto fail = [weak = weak_from_this(), batch](std::exception_ptr failure) {
    if (const auto self = weak.lock()) self->report(batch->failureText, failure);
    batch->promise.complete(false);
  };
  const device::AsyncResult<std::string> committed = helpers_->commitMany(writer, writes, batch->operation);
  committed.whenReady([weak = weak_from_this(), batch, fail, committed] {
    const auto self = weak.lock();
    if (const std::exception_ptr failure = committed.failure()) return fail(failure);
    // The commit has landed, so the answer is true even though nobody is left to reload for.
    if (!self) return batch->promise.complete(true);
    self->hooks_.reload([batch, fail](Outcome<Nothing> reloaded) {
      if (!reloaded.ok()) return fail(reloaded.error());
      if (batch->committed) batch->committed();
      batch->promise.complete(true);
    });
  });
}

Done StructureWrites::mergeEntities(const std::string& sourceId, const std::string& targetId) {
  if (refused()) return Done::completed(false);
  // Into its own subtree the children would end up under themselves; the
  // target itself is left to the planner's refusal.
  const auto structure = container_.read(state::read_models::entityStructureProvider);
  if (targetId != sourceId && document_structure::subtreeOf(sourceId, structure->forest).contains(targetId)) {
    if (hooks_.error) hooks_.error(l10n::tr(kUnderItself));
    return Done::completed(false);
  }
  // Planned only after the save, so that the session read here already contains what the save
  // wrote and the plan builds on current heads.
  return afterSave([self = shared_from_this(), sourceId, targetId]() -> Done {
    const state::VaultSessionPtr session = self->container_.read(state::vault_session::vaultSessionProvider);
    auto batch = std::make_shared<Batch>();
    batch->operation = "merge_entities";
    const Done result = batch->promise.result();
    std::vector<vardle::entity_merge::MergeWrite> writes;
    // Planning throws, for example when the source has no single head. Nothing has been written at
    // that point, so a report and false are enough.
    try {
      writes = self->planMerge(*session, sourceId, targetId);
    } catch (...) {
      self->report(kNotSaved, std::current_exception());
      return Done::completed(false);
    }
    batch->committed = [weak = std::weak_ptr<StructureWrites>(self), sourceId] {
      const auto live = weak.lock();
      if (!live || !live->hooks_.status) return;
      live->hooks_.status(l10n::tr(kMerged, {ListReader(live->container_).entityName(sourceId)}));
    };
    self->commitWrites(*session->writer(), std::move(batch), writes);
    return result;
  });
}

// Gathers what the planner needs: the source's head, its children, the documents filed under it,
// the terms, and the kinds of its parent and of the target.
std::vector<vardle::entity_merge::MergeWrite> StructureWrites::planMerge(const state::VaultSession& session,
                                                                         const std::string& sourceId,
                                                                         const std::string& targetId) const {
  namespace em = vardle::entity_merge;
  const state::VaultContents& contents = session.contents();
  const auto structure = container_.read(state::read_models::entityStructureProvider);
  // Leaves out ids without a single readable head, so the result can be shorter than the list.
  // Only the source must be readable, as the throw below shows.
  auto headsOf = [&](const std::vector<std::string>& ids) {
    std::vector<em::HeadState> found;
    for (const std::string& id : ids) {
      if (auto head = singleHead(contents, id)) found.push_back({head->revision, std::move(head->state)});
    }
    return found;
  };
  const std::optional<Head> source = singleHead(contents, sourceId);
  if (!source) throw vardle::StateError(l10n::tr(kUnavailable));
  const auto children = structure->forest.find(sourceId);
  const auto filed = contents.documentIdsByEntity.find(sourceId);
  const auto parent = structure->parents.find(sourceId);
  // Empty when the source lies at the top level.
  const std::string parentKind =
      parent == structure->parents.end() ? std::string() : summaryKind(contents, parent->second);
  const auto target = structure->kinds.find(targetId);
  return em::planEntityMerge(
      (hooks_.clock ? hooks_.clock : vardle::worker::systemClock())->wallNow(),
      headsOf(children == structure->forest.end() ? std::vector<std::string>{} : children->second),
      headsOf(filed == contents.documentIdsByEntity.end() ? std::vector<std::string>{} : filed->second),
      {source->revision, source->state}, parentKind, targetId,
      target == structure->kinds.end() ? "topic" : target->second, headsOf(contents.terms), hooks_.newId);
}

// Fills in the structure actions and returns the table; entries not assigned here stay as the
// caller set them. The lambdas hold a shared pointer, so the table keeps this object alive as long
// as it exists.
StructureActions StructureWrites::actions(StructureActions base) {
  auto self = shared_from_this();
  base.moveEntity = [self](const std::string& id, const MaybeId& parent) {
    return self->changeEntityStructure(id, {.setParent = true, .parentId = parent});
  };
  base.pinEntity = [self](const std::string& id, bool pinned) {
    // Names the pin alone. With setParent not given, the tree test is not meant to apply, and the
    // same goes for the status entry below.
    return self->changeEntityStructure(id, {.pinned = pinned});
  };
  base.setEntityStatus = [self](const std::string& id, const std::string& status) {
    return self->changeEntityStructure(id, {.status = status});
  };
  base.fileDocument = [self](const std::string& documentId, const std::string& target, const MaybeId& source,
                             bool keep) { return self->fileDocument(documentId, target, source, keep); };
  base.removeFiling = [self](const std::string& documentId, const std::string& entityId) {
    return self->changeFiling(documentId, {.remove = entityId});
  };
  base.setPrimary = [self](const std::string& documentId, const std::string& projectId) {
    return self->changeFiling(documentId, {.primary = projectId});
  };
  base.bulkFile = [self](const std::vector<std::pair<std::string, MaybeId>>& documents, const MaybeId& target,
                         bool keep) { return self->bulkFile(documents, target, keep); };
  base.bulkEntities = [self](const std::vector<std::string>& ids, const BulkEntityOptions& options) {
    return self->bulkEntities(ids, options);
  };
  base.archiveEntity = [self](const std::string& kind, const std::string& id) {
    // The Done is dropped: the outcome reaches the user through the status and error hooks.
    self->archiveEntity(kind, id);
  };
  base.suggestFiling = [self](const std::string& documentId) {
    // The suggestions are computed at once; the finished result only fits the asynchronous
    // signature.
    return device::AsyncResult<std::vector<std::string>>::completed(self->suggestFiling(documentId));
  };
  return base;
}

}  // namespace qavro::document_list
