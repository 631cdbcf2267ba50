/*
 * Takes the user from a conflicting object to a written resolution. inspectConflict saves first,
 * then inspectSaved picks a flow: one side for several related documents, a choice between whole
 * variants for a document, or a value per field for other objects. Each flow asks, commits through
 * the writer together with the heads the user saw, reloads the graph and reports the outcome in
 * the status. The steps are chained through whenReady; callbacks own copies or shared pointers of
 * what they need, and whether the view is still shown is asked again after waiting.
 */
#include "desktop_conflicts/conflict_opening.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/history/conflict_context.h"
#include "vardle_storage/history/joint_conflict.h"

namespace qavro::conflicts {

using vardle::Json;
using vardle::RevisionStatePtr;

namespace {

using ConflictServicesPtr = std::shared_ptr<const ConflictServices>;

// Its answer can change while a dialog is open or work is pending, so the callbacks ask anew
// instead of remembering it.
bool inspectionShown(const ConflictServicesPtr& services) { return services->shown(); }

// The title is returned untrimmed; it is empty when the state, its data or the title does not have
// the expected type.
std::string dataTitle(const Json& state) {
  if (!state.isObject()) return {};
  const Json& data = state["data"];
  return data.isObject() && data["title"].isString() ? data["title"].asString() : std::string();
}

// Keeps the order of `heads`. The hashes accompany a commit as the heads on which the decision was
// made.
std::vector<std::string> hashesOf(const std::vector<RevisionStatePtr>& heads) {
  std::vector<std::string> hashes;
  for (const RevisionStatePtr& head : heads)
    hashes.push_back(head->revisionHash());
  return hashes;
}

// What the user decided in the dialog (and the merge, if any).
struct Decision {
  std::string objectId;
  // The heads that were shown, not those at the time of the commit.
  std::vector<std::string> expectedHeads;
  // Set for a whole variant, none for a composed state; commitDecision picks the writing call by
  // it.
  std::optional<std::string> chosenRevision;
  Json chosenState;  // the chosen head's state, or the composed state
  // Kept beyond the commit because its replica id helps to recognise this window's own revision
  // afterwards.
  std::shared_ptr<const vardle::VaultWriter> writer;
};

std::string failureText(const ConflictServicesPtr& services, const std::exception_ptr& failure) {
  return l10n::tr(kConflictKept, {services->describe(failure)});
}

// Whether the object's single head now is the resolution this window wrote:
// its parents are the heads seen, its author this writer's replica, its
// content the chosen one apart from `updatedAt`.
bool resolutionLanded(const ConflictServicesPtr& services, const Decision& decision) {
  // Judges the graph as it is now, so the caller has to reload first.
  const auto graph = services->graph();
  if (!graph) return false;
  const std::vector<RevisionStatePtr> heads = graph->heads(decision.objectId);
  if (heads.size() != 1) return false;
  const Json revision = heads.front()->revision();
  std::vector<std::string> parents;
  if (revision["parents"].isArray())
    for (const Json& parent : revision["parents"].asArray())
      if (parent.isString()) parents.push_back(parent.asString());
  // Parents and expected heads are compared as sorted lists: [b, a] matches [a, b], while a
  // missing or additional parent does not.
  std::sort(parents.begin(), parents.end());
  std::vector<std::string> expected = decision.expectedHeads;
  std::sort(expected.begin(), expected.end());
  if (parents != expected) return false;
  const Json& author = revision["author"];
  if (!author.isObject() || !author["replicaId"].isString() ||
      author["replicaId"].asString() != decision.writer->replicaId())
    return false;
  // A state that cannot be read or compared counts as not landed, and the caller then shows the
  // original failure.
  try {
    return qavro::jobs::sameDraftContent(heads.front()->state(), decision.chosenState);
  } catch (const std::exception&) {
    return false;
  }
}

// After a commit that failed (or whose reload showed no single head) the
// vault is read again and the outcome judged: a resolution that landed after
// all, or the failure shown.
device::AsyncResult<void> judgeFailure(const ConflictServicesPtr& services, const Decision& decision,
                                       std::exception_ptr failure) {
  device::AsyncPromise<void> promise;
  const device::AsyncResult<void> reloaded = services->reload();
  reloaded.whenReady([services, decision, failure, reloaded, promise]() mutable {
    if (!inspectionShown(services)) return promise.complete();
    // A failed reload proves nothing about the commit, so it takes the path of the failure below,
    // which shows the error passed in and not that of the reload.
    if (!reloaded.failure() && resolutionLanded(services, decision)) {
      services->status(l10n::tr(kPublishedMirrorPending));
      if (services->repairMirror) services->repairMirror(decision.objectId);
      return promise.complete();
    }
    services->status(failureText(services, failure));
    promise.complete();
  });
  return promise.result();
}

// Writes the decision and reloads. Success is reported only when the object then has exactly one
// head; a failed commit, a failed reload and any other number of heads go to judgeFailure, which
// reads the vault again.
device::AsyncResult<void> commitDecision(const ConflictServicesPtr& services, const Decision& decision) {
  device::AsyncPromise<void> promise;
  // The callbacks carry copies of the mark, so it cannot be released while the commit or a reload
  // is still pending.
  std::shared_ptr<void> mark = services->holdRunning();
  const device::AsyncResult<std::string> committed =
      decision.chosenRevision ? services->resolveChosen(*decision.writer, decision.objectId,
                                                        *decision.chosenRevision, decision.expectedHeads)
                              : services->resolveComposed(*decision.writer, decision.objectId,
                                                          decision.chosenState, decision.expectedHeads);
  committed.whenReady([services, decision, committed, mark, promise]() mutable {
    // Both outcomes end here: the promise completes only after `done`, thus after judgeFailure has
    // finished its own reload.
    auto finish = [mark, promise](const device::AsyncResult<void>& done) mutable {
      done.whenReady([mark, promise]() mutable {
        mark.reset();
        promise.complete();
      });
    };
    // An error does not prove that nothing was written, so the outcome is judged from the vault
    // before a message appears.
    if (committed.failure()) return finish(judgeFailure(services, decision, committed.failure()));
    const device::AsyncResult<void> reloaded = services->reload();
    reloaded.whenReady([services, decision, reloaded, finish]() mutable {
      if (reloaded.failure()) return finish(judgeFailure(services, decision, reloaded.failure()));
      const auto graph = services->graph();
      // The commit and the reload worked, yet zero or several heads are left. An exception made
      // here gives judgeFailure a reason to show.
      if (!graph || graph->heads(decision.objectId).size() != 1)
        return finish(
            judgeFailure(services, decision, std::make_exception_ptr(vardle::FormatError(kNotUniqueHead))));
      // Only the message depends on the view; the mark and the promise are settled either way.
      if (inspectionShown(services)) services->status(l10n::tr(kDocumentConflictDecided));
      finish(device::AsyncResult<void>::completed());
    });
  });
  return promise.result();
}

// What one inspection saw, kept unchanged through dialogs and commit. states[i] is the state of
// heads[i], and both follow the order of sortedHeads.
struct Inspection {
  std::string objectId;
  std::shared_ptr<const vardle::VaultGraph> graph;
  std::shared_ptr<const vardle::VaultWriter> writer;
  std::vector<RevisionStatePtr> heads;
  std::vector<Json> states;
};

device::AsyncResult<void> decide(const ConflictServicesPtr& services,
                                 const std::shared_ptr<Inspection>& inspection,
                                 const std::vector<std::string>& previews) {
  device::AsyncPromise<void> promise;
  DocumentConflictContent content;
  std::optional<Json> baseState;
  // Also fills baseState when the common base can be read; composing gets it later.
  content.baseLine = baseLine(*inspection->graph, inspection->heads, services->formatTime, &baseState);
  content.bodyHeight = conflictBodyHeight(services->windowHeight());
  // Composing needs the dialog as well as the call that writes its result, so the choice is
  // offered only with both hooks set.
  content.composable = static_cast<bool>(services->compose) && static_cast<bool>(services->resolveComposed);
  for (std::size_t i = 0; i < inspection->heads.size(); ++i) {
    const Json revision = inspection->heads[i]->revision();
    content.variants.push_back(ConflictVariant{
        .revisionHash = inspection->heads[i]->revisionHash(),
        .title = dataTitle(inspection->states[i]),
        .device = vardle::conflict_context::replicaLabel(revision),
        .time = revisionTime(revision, services->formatTime),
        .preview = i < previews.size() ? previews[i] : std::string(),
    });
  }
  const auto answer = services->ask(std::move(content));
  answer.whenReady([services, inspection, answer, baseState, promise]() mutable {
    // A failed or closed dialog, or a view that is gone, ends the flow before anything is written.
    if (answer.failure() || !answer.get() || !inspectionShown(services)) return promise.complete();
    Decision decision{.objectId = inspection->objectId,
                      .expectedHeads = hashesOf(inspection->heads),
                      .chosenRevision = std::nullopt,
                      .chosenState = Json(),
                      .writer = inspection->writer};
    // The answer has two meanings: a revision hash chooses that variant, an empty string asks for
    // composing.
    const std::string chosen = *answer.get();
    if (!chosen.empty()) {
      // The commit itself goes by the hash. The state is looked up for resolutionLanded, which
      // compares contents if the outcome has to be judged.
      for (std::size_t i = 0; i < inspection->heads.size(); ++i)
        if (inspection->heads[i]->revisionHash() == chosen) decision.chosenState = inspection->states[i];
      decision.chosenRevision = chosen;
      const auto done = commitDecision(services, decision);
      return done.whenReady([promise]() mutable { promise.complete(); });
    }
    if (!services->compose) return promise.complete();
    const auto composed = services->compose(inspection->states, baseState);
    composed.whenReady([services, decision, composed, promise]() mutable {
      if (composed.failure() || !composed.get() || !inspectionShown(services)) return promise.complete();
      // chosenRevision is still none here, which makes commitDecision write this state through
      // resolveComposed.
      decision.chosenState = *composed.get();
      const auto done = commitDecision(services, decision);
      done.whenReady([promise]() mutable { promise.complete(); });
    });
  });
  return promise.result();
}

// The field flow: a value per differing field, committed as one merged state.
device::AsyncResult<void> decideFields(const ConflictServicesPtr& services,
                                       const std::shared_ptr<Inspection>& inspection) {
  // Unlike the document flow it does not judge a failed commit from the vault: the error is
  // reported directly.
  device::AsyncPromise<void> promise;
  const auto answer = services->askFields(fieldRows(inspection->states), inspection->states.size());
  answer.whenReady([services, inspection, answer, promise]() mutable {
    if (answer.failure() || !answer.get() || !inspectionShown(services)) return promise.complete();
    auto failed = [services](const std::exception_ptr& failure) {
      if (inspectionShown(services))
        services->status(l10n::tr(kFieldResolutionFailed, {services->describe(failure)}));
    };
    // Held from before the merge; the early return below lets it go together with the scope.
    std::shared_ptr<void> mark = services->holdRunning();
    Json merged;
    try {
      // Nothing has been written yet, so an exception here only leads to a message and the
      // conflict remains as it was.
      merged = composeFields(inspection->states, *answer.get());
    } catch (const std::exception&) {
      failed(std::current_exception());
      return promise.complete();
    }
    const auto committed = services->resolveComposed(*inspection->writer, inspection->objectId, merged,
                                                     hashesOf(inspection->heads));
    committed.whenReady([services, committed, failed, mark, promise]() mutable {
      if (committed.failure()) {
        failed(committed.failure());
        return promise.complete();
      }
      const auto reloaded = services->reload();
      reloaded.whenReady([services, reloaded, failed, mark, promise]() mutable {
        // The commit had succeeded at this point, but a failed reload is still reported as a
        // failure, since the resolved state could not be read back.
        if (reloaded.failure())
          failed(reloaded.failure());
        else if (inspectionShown(services))
          services->status(l10n::tr(kFieldConflictResolved));
        mark.reset();
        promise.complete();
      });
    });
  });
  return promise.result();
}

// The trimmed title of a document state, "(ohne Titel)" when it has none.
std::string jointTitle(const Json& state) {
  std::string title = dataTitle(state);
  // Only spaces, tabs and line breaks are trimmed: in "  Plan \n" the first kept index is 2 and
  // the last is 5, so 4 characters, "Plan", remain. An empty or blank title has no such index and
  // must be handled before substr.
  const auto first = title.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return l10n::tr("(ohne Titel)");
  return title.substr(first, title.find_last_not_of(" \t\r\n") - first + 1);
}

// The joint flow: one side for all related documents.
device::AsyncResult<void> decideJointly(const ConflictServicesPtr& services,
                                        std::shared_ptr<const vardle::VaultGraph> graph,
                                        std::shared_ptr<const vardle::VaultWriter> writer,
                                        vardle::joint_conflict::JointConflict joint,
                                        const std::string& objectId) {
  // Shared because the preview callbacks fill it in one by one, possibly after this function has
  // returned.
  auto content = std::make_shared<JointConflictContent>();
  // The states of all sides in one flat list, side after side, in the same order as
  // content->sides.
  std::vector<Json> states;
  try {
    for (const std::string& id : joint.documentIds()) {
      const auto heads = graph->heads(id);
      content->documentTitles.push_back(heads.empty() ? l10n::tr("(ohne Titel)")
                                                      : jointTitle(heads.front()->state()));
    }
    content->resolvable = joint.resolvable();
    // If the conflict cannot be decided jointly, sides and states stay empty and the dialog opens
    // without waiting for previews.
    if (content->resolvable)
      for (const auto& side : joint.sides()) {
        content->sides.emplace_back();
        for (const auto& [id, hash] : side.sideHeads()) {
          // A hash that the graph does not know gives a null state and the placeholder title. It
          // still gets an entry in both lists, so that their positions keep matching.
          const vardle::RevisionStatePtr* found = graph->states().find(hash);
          const Json state = found ? (*found)->state() : Json();
          content->sides.back().push_back({jointTitle(state), std::string()});
          states.push_back(state);
        }
      }
  } catch (const std::exception&) {
    services->status(failureText(services, std::current_exception()));
    return device::AsyncResult<void>::completed();
  }
  // One preview per state on its own, so that every line is marked.
  auto pending = std::make_shared<std::size_t>(states.size());
  device::AsyncPromise<void> previewed;
  // Without states no callback would ever complete the promise, and the dialog would never open.
  if (states.empty()) previewed.complete();
  std::size_t at = 0;
  // `at` runs through the flat list alongside both loops: with two sides of two documents,
  // states[2] is the first document of the second side.
  for (std::size_t side = 0; side < content->sides.size(); ++side)
    for (std::size_t document = 0; document < content->sides[side].size(); ++document, ++at) {
      const auto preview = services->formatPreviews({states[at]});
      preview.whenReady([content, preview, side, document, pending, previewed]() mutable {
        // A failed or empty preview leaves the text empty but is still counted, so one bad
        // document does not hold back the dialog.
        if (!preview.failure() && !preview.get().empty())
          content->sides[side][document].preview = preview.get().front();
        if (--*pending == 0) previewed.complete();
      });
    }
  device::AsyncPromise<void> promise;
  previewed.result().whenReady([services, graph, writer, joint, objectId, content, promise]() mutable {
    if (!inspectionShown(services)) return promise.complete();
    const auto answer = services->askJoint(*content);
    answer.whenReady([services, graph, writer, joint, objectId, answer, promise]() mutable {
      if (answer.failure() || !answer.get() || !inspectionShown(services)) return promise.complete();
      std::shared_ptr<void> mark = services->holdRunning();
      // The expected heads cover every related document, not just the one opened, and come from
      // the graph captured before the dialog, so they describe what the user decided on.
      vardle::VaultWriter::ExpectedHeads expected;
      for (const std::string& id : joint.documentIds())
        expected[id] = hashesOf(graph->heads(id));
      const auto committed = services->resolveJoint(*writer, objectId, *answer.get(), std::move(expected));
      committed.whenReady([services, committed, mark, promise]() mutable {
        // Reloads after a failed commit too; below, the commit's error takes precedence over one
        // from the reload.
        const auto reloaded = services->reload();
        reloaded.whenReady([services, committed, reloaded, mark, promise]() mutable {
          if (inspectionShown(services)) {
            if (committed.failure())
              services->status(failureText(services, committed.failure()));
            else if (reloaded.failure())
              services->status(failureText(services, reloaded.failure()));
            else
              services->status(l10n::tr(kJointConflictDecided));
          }
          mark.reset();
          promise.complete();
        });
      });
    });
  });
  return promise.result();
}

// Steps 3 to 7 once the save succeeded.
device::AsyncResult<void> inspectSaved(const ConflictServicesPtr& services, const std::string& objectId) {
  const auto graph = services->graph();
  const auto writer = services->writer();
  // Both are needed: the graph to show the conflict and the writer to resolve it.
  if (!graph || !writer) {
    services->status(l10n::tr(kReadOnly));
    return device::AsyncResult<void>::completed();
  }
  // Asked before the object's own heads are looked at, so a document that belongs to a joint
  // conflict never reaches the dialog for a single one.
  if (auto joint = vardle::joint_conflict::jointConflictFor(*graph, objectId))
    return decideJointly(services, graph, writer, std::move(*joint), objectId);
  auto inspection = std::make_shared<Inspection>(Inspection{objectId, graph, writer, {}, {}});
  inspection->heads = sortedHeads(*graph, objectId);
  // With fewer than two heads there are no variants to choose between.
  if (inspection->heads.size() < 2) {
    services->status(l10n::tr(kNeedsJointResolution));
    return device::AsyncResult<void>::completed();
  }
  // All states are read before a dialog opens; if one cannot be read, the inspection ends with a
  // message instead of offering an incomplete choice.
  try {
    for (const RevisionStatePtr& head : inspection->heads)
      inspection->states.push_back(head->state());
  } catch (const std::exception&) {
    services->status(failureText(services, std::current_exception()));
    return device::AsyncResult<void>::completed();
  }
  // A single head that is not a document sends the whole object to the field flow.
  const bool documents = std::all_of(inspection->states.begin(), inspection->states.end(), [](const Json& s) {
    return s.isObject() && s["kind"].isString() && s["kind"].asString() == "document";
  });
  if (!documents) return decideFields(services, inspection);
  device::AsyncPromise<void> promise;
  const auto previews = services->formatPreviews(inspection->states);
  previews.whenReady([services, inspection, previews, promise]() mutable {
    if (!inspectionShown(services)) return promise.complete();
    // Here a failed request ends the inspection, whereas the joint flow goes on with an empty
    // preview.
    if (previews.failure()) {
      services->status(failureText(services, previews.failure()));
      return promise.complete();
    }
    const auto done = decide(services, inspection, previews.get());
    done.whenReady([promise]() mutable { promise.complete(); });
  });
  return promise.result();
}

}  // namespace

// Sorting by hash makes the numbering of the variants independent of the graph's order: heads "c1"
// and "a7" always appear as "a7", then "c1".
std::vector<RevisionStatePtr> sortedHeads(const vardle::VaultGraph& graph, const std::string& objectId) {
  std::vector<RevisionStatePtr> heads = graph.heads(objectId);
  std::sort(heads.begin(), heads.end(), [](const RevisionStatePtr& a, const RevisionStatePtr& b) {
    return a->revisionHash() < b->revisionHash();
  });
  return heads;
}

// Gives "?" for a missing, empty or non-text time, and also when formatTime returns nothing or
// just its input, so a raw time stamp never reaches the dialog.
std::string revisionTime(const Json& revision,
                         const std::function<std::string(const std::string&)>& formatTime) {
  const Json& authoredAt = revision.isObject() ? revision["authoredAt"] : Json();
  if (!authoredAt.isString() || authoredAt.asString().empty()) return "?";
  const std::string shown = formatTime(authoredAt.asString());
  return shown.empty() || shown == authoredAt.asString() ? std::string("?") : shown;
}

// The same "nicht eindeutig bestimmbar" line covers three cases: no common base, a base that is
// not in the graph, and a state that cannot be read. `baseState` may be null; it is written only
// on success, so otherwise the caller's optional stays as it was.
std::string baseLine(const vardle::VaultGraph& graph, const std::vector<RevisionStatePtr>& heads,
                     const std::function<std::string(const std::string&)>& formatTime,
                     std::optional<Json>* baseState) {
  const std::optional<std::string> base =
      vardle::conflict_context::commonBaseRevision(graph, hashesOf(heads));
  const RevisionStatePtr* found = base ? graph.states().find(*base) : nullptr;
  if (!found || !*found) return l10n::tr("Gemeinsame Basis: nicht eindeutig bestimmbar");
  Json state;
  try {
    state = (*found)->state();
  } catch (const std::exception&) {
    return l10n::tr("Gemeinsame Basis: nicht eindeutig bestimmbar");
  }
  if (baseState) *baseState = state;
  const Json revision = (*found)->revision();
  return l10n::tr("Gemeinsame Basis: „{0}“ vom {1} (Gerät {2})",
                  {dataTitle(state), revisionTime(revision, formatTime),
                   vardle::conflict_context::replicaLabel(revision)});
}

// Leaves 120 px of the window free within the limits 300 and 500: a height of 700 gives 500, 500
// gives 380, and 400 gives 300.
int conflictBodyHeight(int windowHeight) { return std::clamp(windowHeight - 120, 300, 500); }

// Ends at once, without a message, while an operation runs. Otherwise it saves before the graph is
// read, so the heads inspected are those after the save; a save that fails or answers false ends
// the inspection.
device::AsyncResult<void> inspectConflict(ConflictServicesPtr services, const std::string& objectId) {
  if (services->running()) return device::AsyncResult<void>::completed();
  device::AsyncPromise<void> promise;
  const device::AsyncResult<bool> saved = services->save();
  saved.whenReady([services, objectId, saved, promise]() mutable {
    if (saved.failure() || !saved.get() || !inspectionShown(services)) return promise.complete();
    const auto done = inspectSaved(services, objectId);
    done.whenReady([promise]() mutable { promise.complete(); });
  });
  return promise.result();
}

}  // namespace qavro::conflicts
