#include "desktop_document_list/structure_writes.h"

#include "desktop_i18n/l10n.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_structure/filing_changes.h"
#include "desktop_structure/structure_lookups.h"
#include "vardle_storage/entity_structure.h"
#include "vardle_storage/vault_graph.h"

namespace qavro::document_list {
namespace {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;
using vardle::worker::Nothing;
using vardle::worker::Outcome;

constexpr char kUnavailable[] = "Eintrag hat einen Konflikt oder ist nicht verfügbar.";
constexpr char kUnderItself[] = "Ein Eintrag kann nicht unter sich selbst liegen.";
constexpr char kNotSaved[] = "Änderung nicht gespeichert: {0}";
constexpr char kFilingNotSaved[] = "Ablage nicht gespeichert: {0}";

bool isEntityKind(const std::string& kind) { return kind == "project" || kind == "topic"; }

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
  try {
    return Head{heads.front()->revisionHash(), heads.front()->state()};
  } catch (...) {
    return std::nullopt;
  }
}

std::string summaryKind(const state::VaultContents& contents, const MaybeId& id) {
  if (!id || !contents.graph) return {};
  const auto summary = contents.graph->summary(*id);
  return summary ? summary->kind : std::string();
}

void addParent(Json& parents, const std::string& id, const std::string& revision) {
  parents.mutableObject().set(id, Json(JsonArray{Json(revision)}));
}

// Whether every entity may move under `parent` (the top level always).
bool allNest(const std::vector<std::string>& ids, const MaybeId& parent,
             const document_structure::Parents& parents) {
  for (const std::string& id : ids) {
    if (!document_structure::canNest(id, parent, parents)) return false;
  }
  return true;
}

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
  std::function<std::optional<Json>(Json state)> change;
  std::string operation;
  const char* failureText = kNotSaved;
  std::function<void()> committed;
  device::AsyncPromise<bool> promise;
};

std::shared_ptr<StructureWrites> StructureWrites::create(state::Container& container,
                                                         StructureWriteHooks hooks) {
  return std::shared_ptr<StructureWrites>(new StructureWrites(container, std::move(hooks)));
}

StructureWrites::StructureWrites(state::Container& container, StructureWriteHooks hooks)
    : container_(container), hooks_(std::move(hooks)) {}

bool StructureWrites::refused() const {
  if (hooks_.refused && hooks_.refused()) return true;
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  return !session || !session->writer();
}

void StructureWrites::unavailable() const {
  if (hooks_.error) hooks_.error(l10n::tr(kUnavailable));
}

void StructureWrites::report(const char* text, std::exception_ptr failure) const {
  if (!hooks_.error) return;
  std::string described = "?";
  if (hooks_.describe) {
    described = hooks_.describe(failure);
  } else {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      described = error.what();
    } catch (...) {
    }
  }
  hooks_.error(l10n::tr(text, {described}));
}

Done StructureWrites::afterSave(std::function<Done()> next) {
  if (!hooks_.save) return next();
  device::AsyncPromise<bool> promise;
  const device::AsyncResult<bool> saved = hooks_.save();
  saved.whenReady([self = shared_from_this(), saved, next = std::move(next), promise]() mutable {
    if (saved.failure() || !saved.get() || self->refused()) return promise.complete(false);
    device::forwardTo(next(), promise);
  });
  return promise.result();
}

Done StructureWrites::changeEntityStructure(const std::string& id, const EntityStructureChange& change) {
  if (refused()) return Done::completed(false);
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  const std::optional<Head> head = singleHead(session->contents(), id);
  if (!head || !isEntityKind(head->kind())) {
    unavailable();
    return Done::completed(false);
  }
  const auto structure = container_.read(state::read_models::entityStructureProvider);
  if (change.setParent && !document_structure::canNest(id, change.parentId, structure->parents)) {
    if (hooks_.error) hooks_.error(l10n::tr(kUnderItself));
    return Done::completed(false);
  }
  auto batch = std::make_shared<Batch>();
  batch->ids = {id};
  batch->operation = "structure_" + head->kind();
  batch->change = [change, kind = parentKind(*structure, change.parentId)](Json state) {
    return vardle::entity_structure::withEntityStructure(state, change.parentId, kind, change.setParent,
                                                         {.pinned = change.pinned, .status = change.status});
  };
  const Done result = batch->promise.result();
  commitBatch(std::move(batch));
  return result;
}

Done StructureWrites::bulkEntities(const std::vector<std::string>& ids, const BulkEntityOptions& options) {
  if (refused()) return Done::completed(false);
  const auto structure = container_.read(state::read_models::entityStructureProvider);
  if (options.setParent && !allNest(ids, options.parentId, structure->parents)) {
    if (hooks_.error) hooks_.error(l10n::tr(kUnderItself));
    return Done::completed(false);
  }
  return afterSave([self = shared_from_this(), ids, options,
                    kind = parentKind(*structure, options.parentId)] {
    auto batch = std::make_shared<Batch>();
    batch->ids = ids;
    batch->operation = "structure_entities";
    batch->change = [options, kind](Json state) -> std::optional<Json> {
      if (!state["kind"].isString() || !isEntityKind(state["kind"].asString())) return std::nullopt;
      state =
          vardle::entity_structure::withEntityStructure(state, options.parentId, kind, options.setParent,
                                                        {.pinned = options.pinned, .status = options.status});
      if (options.archive) {
        Json data = state["data"];
        data.mutableObject().set("archived", Json(true));
        state.mutableObject().set("data", std::move(data));
      }
      return state;
    };
    const Done result = batch->promise.result();
    self->commitBatch(std::move(batch));
    return result;
  });
}

Done StructureWrites::changeFiling(const std::string& documentId, const FilingRequest& request) {
  if (refused()) return Done::completed(false);
  return afterSave([self = shared_from_this(), documentId, request]() -> Done {
    const state::VaultSessionPtr session = self->container_.read(state::vault_session::vaultSessionProvider);
    const state::VaultContents& contents = session->contents();
    const std::string addKind = summaryKind(contents, request.add);
    const std::optional<Head> head = singleHead(contents, documentId);
    const bool placeFits = !request.add || isEntityKind(addKind);
    const bool primaryFits = !request.primary || summaryKind(contents, request.primary) == "project";
    if (!head || !placeFits || !primaryFits) {
      self->unavailable();
      return Done::completed(false);
    }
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
    batch->committed = [weak = std::weak_ptr<StructureWrites>(self), documentId] {
      if (const auto live = weak.lock(); live && live->hooks_.refiled) live->hooks_.refiled(documentId);
    };
    const Done result = batch->promise.result();
    self->commitBatch(std::move(batch));
    return result;
  });
}

Done StructureWrites::fileDocument(const std::string& documentId, const std::string& targetId,
                                   const MaybeId& sourceId, bool keep) {
  if (sourceId == targetId) return Done::completed(false);
  return changeFiling(documentId, {.add = targetId, .remove = keep ? std::nullopt : sourceId});
}

Done StructureWrites::bulkFile(const std::vector<std::pair<std::string, MaybeId>>& documents,
                               const MaybeId& targetId, bool keep) {
  if (refused()) return Done::completed(false);
  return afterSave([self = shared_from_this(), documents, targetId, keep] {
    const state::VaultSessionPtr session = self->container_.read(state::vault_session::vaultSessionProvider);
    const std::string targetKind = summaryKind(session->contents(), targetId);
    if (targetId && self->hooks_.rememberPlace) self->hooks_.rememberPlace(*targetId);
    auto sources = std::make_shared<std::map<std::string, MaybeId>>();
    auto batch = std::make_shared<Batch>();
    for (const auto& [id, source] : documents) {
      if (sources->emplace(id, source).second) batch->ids.push_back(id);
    }
    batch->operation = "file_documents";
    batch->change = [sources, targetId, targetKind, keep](Json state) -> std::optional<Json> {
      if (!state["id"].isString()) return std::nullopt;
      const MaybeId& source = sources->at(state["id"].asString());
      return filing_changes::withFiling(state, {.remove = keep ? std::nullopt : source,
                                                .add = targetId,
                                                .addKind = targetKind,
                                                .addedProjectBecomesPrimary = false});
    };
    const Done result = batch->promise.result();
    self->commitBatch(std::move(batch));
    return result;
  });
}

void StructureWrites::commitBatch(std::shared_ptr<Batch> batch) {
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  if (!session || !session->writer()) return batch->promise.complete(false);
  Json parents{JsonObject{}};
  JsonArray states;
  try {
    for (const std::string& id : batch->ids) {
      const std::optional<Head> head = singleHead(session->contents(), id);
      if (!head) continue;
      std::optional<Json> changed = batch->change(head->state);
      if (!changed) continue;
      addParent(parents, id, head->revision);
      states.push_back(std::move(*changed));
    }
  } catch (...) {
    report(batch->failureText, std::current_exception());
    return batch->promise.complete(false);
  }
  if (states.empty()) return batch->promise.complete(false);
  auto fail = [weak = weak_from_this(), batch](std::exception_ptr failure) {
    if (const auto self = weak.lock()) self->report(batch->failureText, failure);
    batch->promise.complete(false);
  };
  hooks_.commit(*session->writer(), batch->operation, std::move(parents), std::move(states),
                [weak = weak_from_this(), batch, fail](Outcome<std::string> committed) {
                  const auto self = weak.lock();
                  if (!committed.ok()) return fail(committed.error());
                  if (!self) return batch->promise.complete(true);
                  self->hooks_.reload([batch, fail](Outcome<Nothing> reloaded) {
                    if (!reloaded.ok()) return fail(reloaded.error());
                    if (batch->committed) batch->committed();
                    batch->promise.complete(true);
                  });
                });
}

StructureActions StructureWrites::actions(StructureActions base) {
  auto self = shared_from_this();
  base.moveEntity = [self](const std::string& id, const MaybeId& parent) {
    return self->changeEntityStructure(id, {.setParent = true, .parentId = parent});
  };
  base.pinEntity = [self](const std::string& id, bool pinned) {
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
  return base;
}

}  // namespace qavro::document_list
