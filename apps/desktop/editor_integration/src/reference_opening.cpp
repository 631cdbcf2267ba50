/*
 * Opens what a link points at, or describes it for a preview, given little more than an id. open()
 * reads the target's heads in the loaded graph and reports a conflict, opens a document or entity,
 * or treats the id as a block whose owner must be found: index first, then worker, then a single
 * reload. Deleted or ownerless targets go to followRedirect, which can start open() again with
 * another id. resolve() searches in a similar order but answers nullopt instead of showing an
 * error. Source answers may arrive late, so their callbacks first lock a weak pointer to the
 * opener.
 */
#include "desktop_editor_integration/reference_opening.h"

#include "desktop_i18n/l10n.h"
#include "desktop_ui/document_types.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;

// These German texts double as translation keys: fail() passes them through l10n::tr, so they stay
// untranslated here.
const char kConflict[] = "Das verlinkte Ziel hat einen offenen Konflikt.";
const char kDeleted[] = "Das verlinkte Ziel wurde gelöscht.";
const char kNotChecked[] = "Das verlinkte Ziel konnte lokal nicht geprüft werden.";
const char kDeletedBlock[] =
    "Der verlinkte Absatz wurde gelöscht. Er bleibt im Versionsverlauf des Dokuments erhalten.";
const char kUnavailable[] = "Das verlinkte Ziel ist lokal nicht verfügbar.";
const char kArriving[] = "Das verlinkte Ziel ist lokal noch nicht vollständig eingetroffen.";
const char kNotHere[] = "Das verlinkte Ziel kann hier nicht geöffnet werden.";
const char kRedirectBroken[] = "Die Link-Weiterleitung ist widersprüchlich oder zyklisch.";
const char kRedirectUnchecked[] = "Die Link-Weiterleitung konnte lokal nicht geprüft werden.";

// The single live head's state, or null.
Json liveState(const vardle::VaultGraph& graph, const std::string& id) {
  // No head (unknown id) and several heads (conflict) both give null, just like a deleted object.
  // Code that must tell these apart, such as open(), reads the heads itself.
  const auto heads = graph.heads(id);
  if (heads.size() != 1) return Json();
  const Json state = heads.front()->state();
  return state.isObject() && state["deletedAt"].isNull() ? state : Json();
}

std::string textOr(const Json& value, std::string fallback) {
  return value.isString() ? value.asString() : std::move(fallback);
}

// " · <primary project's name>", or nothing.
std::string projectContext(const vardle::VaultGraph& graph, const Json& data) {
  // A project that is missing, deleted or in conflict adds nothing, so the text then ends without
  // a separator.
  if (!data["primaryProjectId"].isString()) return {};
  const Json project = liveState(graph, data["primaryProjectId"].asString());
  if (!project.isObject() || !project["data"]["name"].isString()) return {};
  return " · " + project["data"]["name"].asString();
}

// A title wins over a name, and a string counts even when it is empty; the placeholder appears
// only when neither is a string.
std::string titleOf(const Json& data) {
  if (data["title"].isString()) return data["title"].asString();
  if (data["name"].isString()) return data["name"].asString();
  return l10n::tr("Ohne Titel");
}

// Expects a state that liveState returned for this id. Documents are described by type, project
// and first lines, other kinds by a fixed label and their description.
ResolvedTarget objectTarget(const vardle::VaultGraph& graph, const std::string& id, const Json& state) {
  const Json& data = state["data"];
  const std::string kind = textOr(state["kind"], "");
  ResolvedTarget target{.title = titleOf(data), .ownerId = id};
  if (kind == "document") {
    const std::optional<std::string> type =
        data["documentType"].isString() ? std::optional(data["documentType"].asString()) : std::nullopt;
    target.kind = l10n::tr("Dokument · {0}{1}",
                           {ui::documentTypeLabel(type).toStdString(), projectContext(graph, data)});
    std::string excerpt;
    int taken = 0;
    if (data["rootBlockIds"].isArray())
      for (const Json& root : data["rootBlockIds"].asArray()) {
        // The limit counts the root blocks looked at, not the lines produced. With an empty
        // paragraph followed by "Eins", "Zwei" and "Drei", the empty one uses up a place and the
        // excerpt holds just "Eins" and "Zwei". Ids without a stored block are skipped before
        // counting.
        if (taken == 3) break;
        if (!root.isString() || !data["blocksById"][root.asString()].isObject()) continue;
        ++taken;
        const std::string label = blockPlainLabel(data["blocksById"][root.asString()]);
        // blockPlainLabel marks an empty block by returning this same translated text, so the key
        // here and the key there must stay identical.
        if (label == l10n::tr("Leerer Absatz")) continue;
        excerpt += (excerpt.empty() ? "" : "\n") + label;
      }
    target.excerpt = excerpt;
  } else {
    target.kind = kind == "person"    ? l10n::tr("Person")
                  : kind == "project" ? l10n::tr("Projekt")
                  : kind == "topic"   ? l10n::tr("Thema")
                  : kind == "term"    ? l10n::tr("Begriff")
                                      : l10n::tr("Wissenseintrag");
    target.excerpt = textOr(data["description"], "");
  }
  return target;
}

// Callers check ownsBlock on the same graph first; that guarantees a live owner and an entry for
// the block, which the lookups below take for granted.
ResolvedTarget blockTarget(const vardle::VaultGraph& graph, const std::string& ownerId,
                           const std::string& blockId) {
  const Json owner = liveState(graph, ownerId);
  const Json& data = owner["data"];
  const Json& block = data["blocksById"][blockId];
  const std::string label = blockPlainLabel(block);
  const std::string ownerTitle = data["title"].isString() ? data["title"].asString() : l10n::tr("Ohne Titel");
  return ResolvedTarget{.title = label,
                        .kind = ownerTitle + " · " + textOr(block["type"], "") + projectContext(graph, data),
                        .excerpt = label,
                        .ownerId = ownerId,
                        .ownerTitle = ownerTitle};
}

// The type of a stored exception can be found only by rethrowing and catching it. The pointer must
// not be null, because std::rethrow_exception requires a real exception; followRedirect tests that
// beforehand.
bool isFormatFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const vardle::FormatError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Joins the text of all runs and trims the result. Reference runs contribute their stored
// fallbackLabel, so the label needs no lookup of the linked target. Runs of the wrong shape are
// passed over.
std::string blockPlainLabel(const Json& block) {
  std::string text;
  const Json* runs = block.isObject() ? block.find("runs") : nullptr;
  if (runs && runs->isArray())
    for (const Json& run : runs->asArray()) {
      if (!run.isObject()) continue;
      const Json* kind = run.find("kind");
      const bool reference = kind && kind->isString() && kind->asString() == "reference";
      const Json* part = run.find(reference ? "fallbackLabel" : "text");
      if (part && part->isString()) text += part->asString();
    }
  // The view points into text, so it has to be copied into a new string before returning. When
  // trimming removed nothing, text itself is returned and that copy is saved.
  const std::string_view label = vardle::text::trimmed(text);
  if (label.empty()) return l10n::tr("Leerer Absatz");
  if (label.size() == text.size()) return text;
  return std::string(label);
}

// True when the document has one live head whose block map contains the id. The opener uses it to
// confirm every owner it is given, since an index or worker answer may not match the loaded graph.
bool ownsBlock(const vardle::VaultGraph& graph, const std::string& documentId, const std::string& blockId) {
  const Json state = liveState(graph, documentId);
  return state.isObject() && state["data"]["blocksById"].isObject() &&
         state["data"]["blocksById"].find(blockId) != nullptr;
}

// The opener must be owned by a shared_ptr from the start, because its methods call
// shared_from_this and weak_from_this.
std::shared_ptr<ReferenceOpener> ReferenceOpener::create(ReferenceSources sources) {
  return std::shared_ptr<ReferenceOpener>(new ReferenceOpener(std::move(sources)));
}

void ReferenceOpener::fail(const char* message) const {
  if (sources_.error) sources_.error(l10n::tr(message));
}

void ReferenceOpener::open(const std::string& targetId, bool inSecondView) {
  const auto graph = sources_.graph ? sources_.graph() : nullptr;
  // Without a graph or a visible surface the request ends silently, with no error message.
  if (!graph || !shown()) return;
  const auto heads = graph->heads(targetId);
  // With several heads there is no single state to judge by, so this comes before any look at kind
  // or deletion.
  if (heads.size() > 1) return fail(kConflict);
  if (heads.size() == 1) {
    const Json state = heads.front()->state();
    const std::string kind = textOr(state["kind"], "");
    if (!state["deletedAt"].isNull()) {
      // A deleted target may have a successor, so the redirect is tried before anything is said
      // about the deletion. The callback owns the opener and a copy of the state, so the restore
      // offer shows the state that was found here even if the graph changes meanwhile.
      followRedirect(targetId, inSecondView, [self = shared_from_this(), state, kind](bool tookOver) {
        if (tookOver) return;
        if (kind == "document" && self->sources_.offerRestore) return self->sources_.offerRestore(state);
        self->fail(kDeleted);
      });
      return;
    }
    if (kind == "document") {
      // The second view is a preference: without a handler for it the document opens in the normal
      // way. The nullopt means that no particular block is asked for.
      if (inSecondView && sources_.openInSecondView) return sources_.openInSecondView(targetId, std::nullopt);
      if (sources_.openDocument) sources_.openDocument(targetId, std::nullopt);
      return;
    }
    if (kind == "person" || kind == "project" || kind == "topic" || kind == "term") {
      // Opening an entity waits for pending changes to be saved. With no save source there is
      // nothing to wait for and it opens at once.
      if (!sources_.save) {
        if (sources_.openEntity) sources_.openEntity(kind, targetId);
        return;
      }
      const device::AsyncResult<bool> saved = sources_.save();
      std::weak_ptr<ReferenceOpener> weak = weak_from_this();
      saved.whenReady([weak, saved, kind, targetId] {
        const auto self = weak.lock();
        // Failure is tested before get() reads the result. A failed save, a result of false or a
        // surface hidden in the meantime all leave the user where they are.
        if (!self || saved.failure() || !saved.get() || !self->shown()) return;
        if (self->sources_.openEntity) self->sources_.openEntity(kind, targetId);
      });
      return;
    }
  }
  // Reached for ids without a head, which may be block ids, and for live objects of a kind not
  // handled above. The latter normally end in kNotHere if no owner or redirect turns up.
  openBlock(targetId, inSecondView, false);
}

// Finds the document that contains the block, going from the cheapest source to the most thorough,
// and hands the outcome to landBlock. Each step runs only if the one before gave no confirmed
// owner.
void ReferenceOpener::openBlock(const std::string& targetId, bool inSecondView, bool reloaded) {
  std::weak_ptr<ReferenceOpener> weak = weak_from_this();
  auto askWorker = [weak, targetId, inSecondView, reloaded](std::optional<std::string> fromIndex) {
    const auto self = weak.lock();
    if (!self) return;
    const auto graph = self->sources_.graph ? self->sources_.graph() : nullptr;
    if (!graph) return;
    // An index answer counts only if the loaded graph agrees; otherwise it is dropped and the
    // worker is asked as if the index had known nothing.
    if (fromIndex && ownsBlock(*graph, *fromIndex, targetId))
      return self->landBlock(targetId, inSecondView, fromIndex);
    if (!self->sources_.workerOwner) return self->landBlock(targetId, inSecondView, std::nullopt);
    self->sources_.workerOwner(targetId, [weak, targetId, inSecondView, reloaded](
                                             std::exception_ptr failure, std::optional<std::string> owner) {
      const auto self = weak.lock();
      if (!self || !self->shown()) return;
      if (failure) return self->fail(kNotChecked);
      // The graph is fetched again because it may have been replaced while the worker was busy.
      const auto graph = self->sources_.graph ? self->sources_.graph() : nullptr;
      if (owner && graph && !ownsBlock(*graph, *owner, targetId) && !reloaded && self->sources_.reload) {
        // The disk knows more than the loaded vault: once more after a reload.
        const device::AsyncResult<void> again = self->sources_.reload();
        // After the reload landBlock is called directly rather than this search again, so a block
        // that is still absent ends in a message and not in a loop of reloads.
        again.whenReady([weak, again, targetId, inSecondView, owner] {
          const auto self = weak.lock();
          if (!self || !self->shown()) return;
          self->landBlock(targetId, inSecondView, owner);
        });
        return;
      }
      self->landBlock(targetId, inSecondView, owner);
    });
  };
  if (!sources_.indexOwner) return askWorker(std::nullopt);
  sources_.indexOwner(targetId, [askWorker](std::exception_ptr failure, std::optional<std::string> owner) {
    // An index failure is treated as no answer, since the worker can still decide. A worker
    // failure, by contrast, is shown to the user.
    askWorker(failure ? std::nullopt : owner);
  });
}

// Final step of the block search. A confirmed owner is opened at the block, an owner whose block
// is not loaded yet gives kArriving, and no owner at all leads to the redirect and then to the
// most fitting message.
void ReferenceOpener::landBlock(const std::string& targetId, bool inSecondView,
                                const std::optional<std::string>& owner) {
  const auto graph = sources_.graph ? sources_.graph() : nullptr;
  if (!graph || !shown()) return;
  if (owner && ownsBlock(*graph, *owner, targetId)) {
    if (inSecondView && sources_.openInSecondView) return sources_.openInSecondView(*owner, targetId);
    if (sources_.openDocument) sources_.openDocument(*owner, targetId);
    return;
  }
  if (owner) return fail(kArriving);
  followRedirect(targetId, inSecondView, [self = shared_from_this(), targetId](bool tookOver) {
    if (tookOver) return;
    const auto graph = self->sources_.graph ? self->sources_.graph() : nullptr;
    if (!graph) return;
    // Deletion is tested first because it is the most precise explanation. A single head means the
    // target exists here but has no way to be opened, and anything else counts as unavailable.
    if (graph->isDeletedBlock(targetId)) return self->fail(kDeletedBlock);
    if (graph->heads(targetId).size() == 1) return self->fail(kNotHere);
    self->fail(kUnavailable);
  });
}

// Calls done(true) when the matter is settled, either by opening the successor or by showing an
// error, and done(false) when the caller must report the target itself. If the opener is gone by
// then, done is not called.
void ReferenceOpener::followRedirect(const std::string& id, bool inSecondView,
                                     std::function<void(bool)> done) {
  if (!sources_.redirectTarget) return done(false);
  std::weak_ptr<ReferenceOpener> weak = weak_from_this();
  sources_.redirectTarget(id, [weak, id, inSecondView, done = std::move(done)](
                                  std::exception_ptr failure, std::optional<std::string> end) {
    const auto self = weak.lock();
    if (!self) return;
    if (failure) {
      self->fail(isFormatFailure(failure) ? kRedirectBroken : kRedirectUnchecked);
      return done(true);
    }
    // An end equal to the starting id means that nothing was redirected. Opening it again would
    // bring a deleted target straight back here.
    if (!end || *end == id) return done(false);
    // The successor goes through the full open(), so its own conflict, deletion or block lookup is
    // handled as for a direct link. A hidden surface skips the opening but still counts as
    // settled.
    if (self->shown()) self->open(*end, inSecondView);
    done(true);
  });
}

// Tries the id as a live object, then as a block of the hinted owner, then asks index and worker.
// done may run before this returns, and it is not called if the opener is destroyed while an
// answer is pending.
void ReferenceOpener::resolve(const std::string& targetId, std::optional<std::string> ownerHint,
                              std::function<void(std::optional<ResolvedTarget>)> done) {
  const auto graph = sources_.graph ? sources_.graph() : nullptr;
  if (!graph) return done(std::nullopt);
  if (const Json state = liveState(*graph, targetId); state.isObject())
    return done(objectTarget(*graph, targetId, state));
  if (ownerHint && ownsBlock(*graph, *ownerHint, targetId))
    return done(blockTarget(*graph, *ownerHint, targetId));
  std::weak_ptr<ReferenceOpener> weak = weak_from_this();
  // Holding the graph pointer keeps the starting graph alive, so the index answer is checked
  // against the same data as the first two attempts.
  auto fromWorker = [weak, graph, targetId, done](std::optional<std::string> candidate) {
    const auto self = weak.lock();
    if (!self) return;
    if (candidate && ownsBlock(*graph, *candidate, targetId))
      return done(blockTarget(*graph, *candidate, targetId));
    if (!self->sources_.workerOwner) return done(std::nullopt);
    self->sources_.workerOwner(targetId, [weak, graph, targetId, done](std::exception_ptr failure,
                                                                       std::optional<std::string> owner) {
      const auto self = weak.lock();
      if (!self) return;
      // Only under the graph the question started with.
      const auto now = self->sources_.graph ? self->sources_.graph() : nullptr;
      // Comparing pointers detects a graph replaced during the worker's search. The answer is then
      // nullopt rather than a description drawn from outdated content.
      if (failure || !owner || now != graph || !ownsBlock(*graph, *owner, targetId))
        return done(std::nullopt);
      done(blockTarget(*graph, *owner, targetId));
    });
  };
  if (!sources_.indexOwner) return fromWorker(std::nullopt);
  sources_.indexOwner(targetId, [fromWorker](std::exception_ptr failure, std::optional<std::string> owner) {
    fromWorker(failure ? std::nullopt : owner);
  });
}

}  // namespace qavro::editor_integration
