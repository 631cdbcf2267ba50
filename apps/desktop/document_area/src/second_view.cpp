/*
 * Decides what the second view shows and manages the session behind it. The form is not stored but
 * worked out from the place, the main document and the second session. Opening, closing and
 * refreshing are asynchronous: unsaved edits are saved first, and after each wait the code checks
 * that the view still exists. Sessions pushed out by showSecond() are disposed here, while those
 * pushed out by activating a main session are returned to the caller. A second session with
 * unsaved edits is not dropped.
 */
#include "desktop_document_area/second_view.h"

#include "desktop_i18n/l10n.h"

namespace qavro::document_area {

using state::DocumentSessionPtr;

// Being the main document wins over having a session, so the same id in both views gives shared.
// Own needs a session for exactly this document; a session for another one gives readOnly.
SecondForm secondForm(const std::optional<std::string>& secondDocumentId,
                      const std::optional<std::string>& mainDocumentId,
                      const std::optional<std::string>& secondSessionId) {
  if (!secondDocumentId) return SecondForm::none;
  if (mainDocumentId && *secondDocumentId == *mainDocumentId) return SecondForm::shared;
  if (secondSessionId && *secondSessionId == *secondDocumentId) return SecondForm::own;
  return SecondForm::readOnly;
}

// The first obstacle found names the reason: two heads on a deleted document report the conflict,
// not the deletion. Zero heads also count as a conflict here.
std::optional<std::string> readOnlyReason(const SessionObstacles& o) {
  if (o.blocked) return l10n::tr("nur lesen");
  if (o.heads != 1) return l10n::tr("offener Konflikt – in der Hauptansicht lösen");
  if (o.deleted) return l10n::tr("gelöscht");
  if (o.draft == SessionObstacles::Draft::differs)
    return l10n::tr("lokaler Entwurf – in der Hauptansicht öffnen");
  if (o.draft == SessionObstacles::Draft::unreadable)
    return l10n::tr("Entwurf nicht lesbar – in der Hauptansicht öffnen");
  if (o.editorFails) return l10n::tr("braucht einen neueren Editor");
  return std::nullopt;
}

// The reason appears only in the read-only form, for example "Zweite Ansicht · nur lesen
// (gelöscht)". The blocked flag matters only in the shared form.
std::string secondSubtitle(SecondForm form, bool blocked, const std::optional<std::string>& reason) {
  switch (form) {
    case SecondForm::shared:
      return blocked ? l10n::tr("Zweite Ansicht · nur lesen")
                     : l10n::tr("Zweite Ansicht · dasselbe Dokument, bearbeitbar");
    case SecondForm::own:
      return l10n::tr("Zweite Ansicht · eigenes Dokument, bearbeitbar");
    case SecondForm::readOnly: {
      std::string text = l10n::tr("Zweite Ansicht · nur lesen");
      if (reason) text += " (" + *reason + ")";
      return text;
    }
    case SecondForm::none:
      break;
  }
  return {};
}

namespace {

// Calls `next` with whether the save succeeded (a failure counts as not).
void whenSaved(const device::AsyncResult<bool>& save, std::function<void(bool)> next) {
  // The failure is tested first so that get() is not called on a failed save.
  save.whenReady([save, next = std::move(next)] { next(!save.failure() && save.get()); });
}

void runDetach(const DocumentSessionPtr& session) {
  if (!session || !session->detach) return;
  // Taken out and cleared before the call, so a nested or repeated call finds nothing left to run.
  auto detach = std::move(session->detach);
  session->detach = nullptr;
  detach();
}

}  // namespace

SecondView::SecondView(state::DocumentSessionsController& sessions, SecondViewHooks hooks)
    : sessions_(sessions), hooks_(std::move(hooks)) {}

std::optional<std::string> SecondView::mainId() const {
  DocumentSessionPtr main = sessions_.state().active();
  return main ? std::optional<std::string>(main->id()) : std::nullopt;
}

SecondForm SecondView::form() const {
  DocumentSessionPtr second = session();
  return secondForm(hooks_.place().documentId, mainId(),
                    second ? std::optional<std::string>(second->id()) : std::nullopt);
}

device::AsyncResult<void> SecondView::show(const std::string& documentId,
                                           std::optional<std::string> blockId) {
  device::AsyncPromise<void> done;
  std::weak_ptr<bool> alive = alive_;
  // Fixed at the time of the call. The main view may change while the save runs; openOwn() checks
  // for that itself.
  const bool same = mainId() == documentId;
  // Last step of each successful path. The reason is stored before setPlace(), so it is ready when
  // the new place is reported.
  auto apply = [this, alive, done, documentId, blockId, same](std::optional<std::string> reason) mutable {
    if (alive.lock() && mounted()) {
      reason_ = same ? std::nullopt : std::move(reason);
      if (hooks_.showDocuments) hooks_.showDocuments();
      hooks_.setPlace(SecondPlace{documentId, blockId});
    }
    done.complete();
  };
  auto afterSave = [this, alive, done, documentId, same, apply](bool saved) mutable {
    if (!alive.lock()) return done.complete();
    if (!saved || !mounted()) {
      if (hooks_.error) hooks_.error(l10n::tr("Die zweite Ansicht hat ungespeicherte Änderungen."));
      return done.complete();
    }
    DocumentSessionPtr current = session();
    // Three cases follow. A document that neither view holds gets its own session. The main
    // document drops the second session and is shared. A document the second session already holds
    // only gets a new place, for example another block.
    if (!same && !(current && current->id() == documentId)) {
      auto opened = openOwn(documentId);
      opened.whenReady([opened, apply]() mutable { apply(opened.failure() ? std::nullopt : opened.get()); });
      return;
    }
    // The view is kept because apply() sets its new place right after.
    if (same && current && !dropNow(true)) {
      if (hooks_.error) hooks_.error(l10n::tr("Die zweite Ansicht hat ungespeicherte Änderungen."));
      return done.complete();
    }
    apply(std::nullopt);
  };
  DocumentSessionPtr second = session();
  // Saving is needed only when the second session holds a different document, since it is about to
  // be replaced.
  if (second && second->id() != documentId) {
    whenSaved(hooks_.saveSession(second), afterSave);
  } else {
    afterSave(true);
  }
  return done.result();
}

// Yields no value when the session was opened or no longer applies, and otherwise the text saying
// why the document can only be read.
device::AsyncResult<std::optional<std::string>> SecondView::openOwn(const std::string& documentId) {
  device::AsyncPromise<std::optional<std::string>> done;
  // The old session goes before the new one is requested, but the view keeps its place meanwhile.
  if (session() && !dropNow(true)) {
    done.complete(l10n::tr("Die zweite Ansicht hat ungespeicherte Änderungen."));
    return done.result();
  }
  std::weak_ptr<bool> alive = alive_;
  auto opening = hooks_.openSession(documentId);
  opening.whenReady([this, alive, done, opening]() mutable {
    if (opening.failure()) return done.complete(readOnlyReason({.editorFails = true}));
    SecondOpening opened = opening.get();
    // No one has taken over the new session yet, so it has to be disposed here.
    if (!alive.lock() || !mounted()) {
      if (opened.session) opened.session->dispose();
      return done.complete(std::nullopt);
    }
    if (!opened.session) return done.complete(opened.reason);
    // The main view opened the document meanwhile: its session would take
    // the main view's place under the same id, dropping its edits. The
    // second view shares it instead.
    if (mainId() == opened.session->id()) {
      opened.session->dispose();
      return done.complete(std::nullopt);
    }
    // The listener is attached before the session is shown.
    if (hooks_.attachListener) hooks_.attachListener(opened.session);
    for (const DocumentSessionPtr& dropped : sessions_.showSecond(opened.session))
      dropped->dispose();
    done.complete(std::nullopt);
  });
  return done.result();
}

// Returns false and changes nothing while the second session has unsaved edits. With no session it
// still succeeds, and with keepView false it clears reason and place.
bool SecondView::dropNow(bool keepView) {
  DocumentSessionPtr second = session();
  if (second && second->dirty) return false;
  for (const DocumentSessionPtr& dropped : sessions_.showSecond(nullptr)) {
    // Disposed after the frame on screen, which may still show its editor.
    auto dispose = [dropped] { dropped->dispose(); };
    hooks_.afterFrame ? hooks_.afterFrame(dispose) : dispose();
  }
  if (!keepView && mounted()) {
    reason_.reset();
    hooks_.setPlace(SecondPlace{});
  }
  return true;
}

device::AsyncResult<bool> SecondView::drop(bool keepView) {
  device::AsyncPromise<bool> done;
  DocumentSessionPtr second = session();
  if (!second || !second->dirty) {
    done.complete(dropNow(keepView));
    return done.result();
  }
  std::weak_ptr<bool> alive = alive_;
  whenSaved(hooks_.saveSession(second), [this, alive, done, keepView](bool saved) mutable {
    if (!alive.lock()) return done.complete(false);
    if (!saved) {
      if (hooks_.error) hooks_.error(l10n::tr("Die zweite Ansicht hat ungespeicherte Änderungen."));
      return done.complete(false);
    }
    // dropNow() looks at the dirty flag again, so an edit typed during the save gives false and
    // the session stays.
    done.complete(dropNow(keepView));
  });
  return done.result();
}

// Saves, then drops session and place. The result carries no success flag: on failure the view
// simply stays open and the error hook tells the user.
device::AsyncResult<void> SecondView::close() {
  device::AsyncPromise<void> done;
  std::weak_ptr<bool> alive = alive_;
  auto closeNow = [this, alive, done](bool saved) mutable {
    if (!alive.lock()) return done.complete();
    if (!saved || !mounted() || !dropNow(false)) {
      if (hooks_.error && mounted())
        hooks_.error(
            l10n::tr("Die zweite Ansicht bleibt offen: ihre Änderungen sind noch nicht gespeichert."));
    }
    done.complete();
  };
  if (DocumentSessionPtr second = session()) {
    whenSaved(hooks_.saveSession(second), closeNow);
  } else {
    // Shared and read-only views have no second session, so they close at once.
    closeNow(true);
  }
  return done.result();
}

device::AsyncResult<void> SecondView::refreshIfMoved() {
  device::AsyncPromise<void> done;
  const SecondPlace place = hooks_.place();
  DocumentSessionPtr second = session();
  // The main view looks after a shared document, and a session with unsaved edits is left as it
  // is.
  if (!place.documentId || place.documentId == mainId() || !mounted() || (second && second->dirty)) {
    done.complete();
    return done.result();
  }
  const SecondViewHooks::Head head = hooks_.head(*place.documentId);
  // Nothing is left to show, so the view closes.
  if (!head.vaultContents || head.count == 0) {
    dropNow(false);
    done.complete();
    return done.result();
  }
  // Only a live session at the single current revision can stay. If the head count goes from 1 to
  // 2, the session is dropped and opened again, which may give a read-only reason. Without a
  // session, each call tries to open one.
  if (second && head.count == 1 && second->revisionHash == head.revisionHash && !head.deleted) {
    done.complete();
    return done.result();
  }
  std::weak_ptr<bool> alive = alive_;
  auto opened = openOwn(*place.documentId);
  opened.whenReady([this, alive, done, opened, place]() mutable {
    if (alive.lock() && mounted()) {
      reason_ = opened.failure() ? std::nullopt : opened.get();
      // Sets the place noted at the start, so the block it names is kept.
      hooks_.setPlace(place);
    }
    done.complete();
  });
  return done.result();
}

// The same session object moves over, so its edits go with it. The second view's listener is
// removed before the main one is attached.
std::vector<DocumentSessionPtr> SecondView::handOverToMain() {
  DocumentSessionPtr second = session();
  if (!second) return {};
  runDetach(second);
  if (hooks_.attachMainListener) hooks_.attachMainListener(second);
  reason_.reset();
  return sessions_.activate(second);
}

// Moves the main session into the second slot and swaps its listener. The place is not set here,
// and form() gives own only once the place names that document. With no previous session, or the
// same one, this is a plain activation.
std::vector<DocumentSessionPtr> SecondView::keepMainInSecond(const DocumentSessionPtr& next) {
  DocumentSessionPtr previous = sessions_.state().active();
  if (!previous || previous == next) return sessions_.activate(next);
  runDetach(previous);
  if (hooks_.attachListener) hooks_.attachListener(previous);
  reason_.reset();
  return sessions_.activate(next, previous);
}

}  // namespace qavro::document_area
