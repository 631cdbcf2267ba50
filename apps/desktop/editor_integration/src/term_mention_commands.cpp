/*
 * Carries out the commands on term mentions: open the term at the cursor, open a mention and if
 * confirmed turn it into a reference, and ignore a mention or lift that. Mentions handed in are
 * checked against the document's single head, because their offsets hold only for the revision
 * they came from. The work runs in asynchronous steps, and after each wait the state is checked
 * again. The returned results complete without an error on every path; what went wrong is told
 * through report() instead.
 */
#include "desktop_editor_integration/term_mention_commands.h"

#include <algorithm>
#include <utility>

#include "desktop_documents/document_editor.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/term_annotations.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::editor_integration {

namespace ed = vardle::editor;
using device::AsyncPromise;
using device::AsyncResult;
using typing::SharedMentionHit;
using typing::TermMentionHit;
using vardle::Json;

namespace {

documents::DocumentEditor* mentionEditorOf(const state::DocumentSessionPtr& session) {
  return session && !session->disposed() ? documents::editorOf(*session) : nullptr;
}

// The single head of an object, or null.
vardle::RevisionStatePtr soleHead(const std::shared_ptr<const state::VaultContents>& contents,
                                  const std::string& id) {
  // Several heads count as none, so no command works on a document without one clear state.
  if (!contents || !contents->graph) return nullptr;
  std::vector<vardle::RevisionStatePtr> heads = contents->graph->heads(id);
  return heads.size() == 1 ? heads.front() : nullptr;
}

}  // namespace

// One ignore decision on its way through the commit.
struct TermMentionCommands::IgnoreRun {
  TermMentionHit mention;
  std::string documentId;
  // The document state with the decision applied. It is what gets committed, and later what the
  // head is compared with if the commit reports a failure.
  Json changed;
  bool ignore = true;
  // Noted before the commit; only a document that was open then is opened again afterwards.
  bool openDocument = false;
  // Held from just before the commit until its outcome is settled, then reset.
  std::shared_ptr<void> running;
  AsyncPromise<void> done;
};

TermMentionCommands::TermMentionCommands(TermDecorations& marks, TermMentionSources sources)
    : marks_(marks), sources_(std::move(sources)) {}

// Waiting callbacks hold alive_ weakly and find it expired once the members are gone.
TermMentionCommands::~TermMentionCommands() { *alive_ = false; }

bool TermMentionCommands::mounted() const { return !sources_.mounted || sources_.mounted(); }

// A callback that is not set does not forbid writing.
bool TermMentionCommands::writable() const {
  return !(sources_.busy && sources_.busy()) && !(sources_.readOnly && sources_.readOnly());
}

// False once the document has a newer head, several heads or none.
bool TermMentionCommands::current(const TermMentionHit& mention) const {
  const vardle::RevisionStatePtr head = soleHead(sources_.contents(), mention.documentId);
  return head && head->revisionHash() == mention.revisionHash;
}

// Silent after unmounting, so late callbacks can call it without a check of their own.
void TermMentionCommands::report(const char* german) const {
  if (mounted()) sources_.error(l10n::tr(german));
}

// Uses the live mentions, so the offsets fit the text as edited, not as last indexed.
std::vector<SharedMentionHit> TermMentionCommands::termsAtSelection(
    const std::optional<ed::DocSelection>& selection) const {
  documents::DocumentEditor* editor = mentionEditorOf(sources_.session());
  if (!editor || !selection || selection->anchor.blockId != selection->extent.blockId) return {};
  const ed::Block* block = editor->document().maybeBlock(selection->extent.blockId);
  if (!block) return {};
  // A selection made backwards has its anchor behind its extent.
  const std::int64_t s = std::min(selection->anchor.offset, selection->extent.offset);
  const std::int64_t e = std::max(selection->anchor.offset, selection->extent.offset);
  std::vector<SharedMentionHit> found;
  for (const SharedMentionHit& hit : marks_.liveMentions(*block)) {
    // A caret counts at both ends: at offset 7 it finds hits at 4 to 7 and at 7 to 9. A selected
    // range must match a hit exactly.
    const bool at = selection->isCollapsed() ? hit->startOffset <= s && s <= hit->endOffset
                                             : hit->startOffset == s && hit->endOffset == e;
    if (at) found.push_back(hit);
  }
  return found;
}

void TermMentionCommands::openTermAtCursor(std::optional<ed::DocSelection> selection) {
  if (!selection)
    if (documents::DocumentEditor* editor = mentionEditorOf(sources_.session()))
      selection = editor->engine().selection();
  const std::vector<SharedMentionHit> found = termsAtSelection(selection);
  if (found.empty()) return report(kNoTermAtCursor);
  // Only a single, definite hit names one term to open; several hits, or one flagged ambiguous,
  // are reported instead.
  if (found.size() == 1 && !found.front()->ambiguous) return sources_.openReference(found.front()->termId);
  report(kAmbiguousTermAtCursor);
}

AsyncResult<void> TermMentionCommands::openTermMention(const TermMentionHit& mention,
                                                       const std::string& termId, bool confirm) {
  // Only linking writes; a plain opening goes ahead while busy or read-only.
  if (confirm && !writable()) return AsyncResult<void>::completed();
  // An outdated mention asks for a new index run, so that fresh hits can replace it.
  if (!current(mention)) {
    report(kStaleMention);
    if (sources_.scheduleIndex) sources_.scheduleIndex();
    return AsyncResult<void>::completed();
  }
  const state::DocumentSessionPtr before = sources_.session();
  AsyncPromise<void> done;
  const AsyncResult<void> opened = sources_.openDocument(mention.documentId, mention.blockId);
  opened.whenReady([this, alive = std::weak_ptr<bool>(alive_), before = std::weak_ptr(before), mention,
                    termId, confirm, done]() mutable {
    if (alive.expired() || !mounted()) return done.complete();
    const state::DocumentSessionPtr now = sources_.session();
    const bool sameDocument = now && now->id() == mention.documentId;
    // Success is judged by the session, not by the result of the opening. If the session is the
    // one from before and shows another document, nothing was opened.
    if (!now || (now == before.lock() && !sameDocument)) return done.complete();
    if (sources_.showDocuments) sources_.showDocuments();
    if (!confirm) return done.complete();
    linkOpened(mention, termId, std::move(done));
  });
  return done.result();
}

// Selects the mention and replaces it with a reference to the term, then saves. All checks come
// before the insertion, so a refusal leaves the text as it was.
void TermMentionCommands::linkOpened(const TermMentionHit& mention, const std::string& termId,
                                     AsyncPromise<void> done) {
  const state::DocumentSessionPtr session = sources_.session();
  documents::DocumentEditor* editor = mentionEditorOf(session);
  // Opening took time, so the revision is checked again. A dirty session would make the offsets
  // unreliable. The editor test stands before session->dirty because it also rules out a null
  // session.
  if (!current(mention) || !editor || session->dirty) {
    report(kMentionChanged);
    return done.complete();
  }
  const ed::Block* block = editor->document().maybeBlock(mention.blockId);
  const std::u16string text = block ? block->text() : std::u16string();
  // The range tests must come first, as substr throws for a start beyond the text. The comparison
  // then makes sure the place still reads as the alias.
  if (!block || mention.startOffset < 0 || mention.endOffset > static_cast<std::int64_t>(text.size()) ||
      mention.endOffset < mention.startOffset ||
      !equalFoldingCase(
          std::u16string_view(text).substr(static_cast<std::size_t>(mention.startOffset),
                                           static_cast<std::size_t>(mention.endOffset - mention.startOffset)),
          vardle::utf16::fromUtf8(mention.aliasText))) {
    report(kMentionNotInEditor);
    return done.complete();
  }
  // insertReference gets no range of its own; the selection tells it what to work on.
  editor->controller().select(
      ed::DocSelection{{mention.blockId, mention.startOffset}, {mention.blockId, mention.endOffset}});
  const vardle::RevisionStatePtr term = soleHead(sources_.contents(), termId);
  // `data`, `deletedAt` and `name` point into this copy, so it has to live until the insertion is
  // done.
  Json termState = term ? term->state() : Json();
  const Json* data = termState.isObject() ? termState.find("data") : nullptr;
  const Json* deletedAt = termState.isObject() ? termState.find("deletedAt") : nullptr;
  const Json* name = data && data->isObject() ? data->find("name") : nullptr;
  // The link text is the term's present name, not the one in the hit. A "deletedAt" that is null
  // means not deleted.
  if (!name || !name->isString() || (deletedAt && !deletedAt->isNull())) {
    report(kTermUnavailable);
    return done.complete();
  }
  try {
    const ed::TransactionPtr inserted = editor->controller().run([&](ed::EditorEngine& engine) {
      return ed::insertReference(engine, name->asString(), termId, "term");
    });
    if (!inserted) {
      report(kMentionNotLinkable);
      return done.complete();
    }
  } catch (const std::exception&) {
    report(kMentionLinkFailed);
    return done.complete();
  }
  const AsyncResult<bool> saved = sources_.save();
  saved.whenReady([this, alive = std::weak_ptr<bool>(alive_), saved, done]() mutable {
    if (alive.expired()) return done.complete();
    // failure() is asked before get(), and a save that ends in false counts as failed too.
    if (saved.failure() || !saved.get())
      report(kMentionLinkFailed);
    else
      report(kMentionLinked);
    done.complete();
  });
}

AsyncResult<void> TermMentionCommands::changeTermMentionIgnore(const TermMentionHit& mention,
                                                               const std::string& termId, bool ignore) {
  if (!writable()) return AsyncResult<void>::completed();
  auto run = std::make_shared<IgnoreRun>();
  run->mention = mention;
  // The caller's term replaces the one in the hit, so a decision can be made for one particular
  // term.
  run->mention.termId = termId;
  run->documentId = mention.documentId;
  run->ignore = ignore;
  // Open edits are saved first, since the decision is committed on top of the stored head. If that
  // save creates a new revision, commitIgnore() finds the mention outdated.
  const AsyncResult<bool> saved = sources_.save();
  saved.whenReady([this, alive = std::weak_ptr<bool>(alive_), saved, run] {
    if (alive.expired() || !mounted() || saved.failure() || !saved.get()) return run->done.complete();
    commitIgnore(run);
  });
  return run->done.result();
}

void TermMentionCommands::commitIgnore(const std::shared_ptr<IgnoreRun>& run) {
  const TermMentionHit& mention = run->mention;
  const vardle::RevisionStatePtr head = soleHead(sources_.contents(), mention.documentId);
  if (!current(mention) || !head || (sources_.hasWriter && !sources_.hasWriter())) {
    report(kStaleMention);
    if (sources_.scheduleIndex) sources_.scheduleIndex();
    return run->done.complete();
  }
  // Works on a copy of the head's state, which the annotation functions change in place.
  run->changed = head->state();
  const vardle::term_annotations::TermMention target{.aliasId = mention.aliasId,
                                                     .blockId = mention.blockId,
                                                     .end = mention.endOffset,
                                                     .expectedText = mention.aliasText,
                                                     .start = mention.startOffset,
                                                     .termId = mention.termId};
  try {
    const bool changed = run->ignore
                             ? vardle::term_annotations::ignoreTermMention(run->changed, target)
                             : vardle::term_annotations::restoreIgnoredTermMention(run->changed, target);
    // The decision already stands as wanted, so no empty revision is committed.
    if (!changed) return run->done.complete();
  } catch (const vardle::FormatError&) {
    report(kMentionNotUnique);
    return run->done.complete();
  }
  const state::DocumentSessionPtr open = sources_.session();
  run->openDocument = open && !open->disposed() && open->id() == mention.documentId;
  if (sources_.holdRunning) run->running = sources_.holdRunning();
  // The hash passed here was just confirmed by current() to be that of the single head.
  const AsyncResult<std::string> committed = sources_.commit(
      run->changed, mention.revisionHash, run->ignore ? "ignore_term_mention" : "restore_term_mention");
  committed.whenReady([this, alive = std::weak_ptr<bool>(alive_), committed, run] {
    if (alive.expired()) return run->done.complete();
    if (!committed.failure()) return judgeIgnore(run, true);
    // The reply may be lost while the commit landed: the head tells.
    const AsyncResult<void> reloaded = sources_.reload();
    reloaded.whenReady([this, alive, reloaded, run] {
      if (alive.expired()) return run->done.complete();
      bool saved = false;
      if (!reloaded.failure()) {
        // The same content in the head means the commit went through. A comparison that throws
        // counts as not saved.
        const vardle::RevisionStatePtr head = soleHead(sources_.contents(), run->documentId);
        try {
          saved = head && jobs::sameDraftContent(run->changed, head->state());
        } catch (const std::exception&) {
          saved = false;
        }
      }
      judgeIgnore(run, saved);
    });
  });
}

// Ends the run once it is known whether the decision was stored. The running hold is released
// first on both ways.
void TermMentionCommands::judgeIgnore(const std::shared_ptr<IgnoreRun>& run, bool saved) {
  if (!saved) {
    run->running.reset();
    report(kDecisionNotSaved);
    return run->done.complete();
  }
  const AsyncResult<void> reloaded = sources_.reload();
  reloaded.whenReady([this, alive = std::weak_ptr<bool>(alive_), reloaded, run] {
    // Released before the alive test, so the hold does not depend on this object.
    run->running.reset();
    if (alive.expired()) return run->done.complete();
    // The decision is stored by now; only showing it failed, hence the other message.
    if (reloaded.failure()) report(kDecisionSavedNotShown);
    const vardle::RevisionStatePtr head = soleHead(sources_.contents(), run->documentId);
    // A head still at the mention's revision means the reload brought nothing new to show, so the
    // document is not opened again.
    if (!run->openDocument || !mounted() || (head && head->revisionHash() == run->mention.revisionHash))
      return run->done.complete();
    const AsyncResult<void> reopened = sources_.openDocument(run->documentId, run->mention.blockId);
    reopened.whenReady([run] { run->done.complete(); });
  });
}

}  // namespace qavro::editor_integration
