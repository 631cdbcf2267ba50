#pragma once

// The second view beside the editor: the main view's document again
// (shared: a second editor on the main session's controller), another
// document in a session of its own (own), or a plain rendering of a document
// for which no session can be made, with the reason (read-only).
//
// The document sessions keep at most the main and the second session and
// never two for one document; the second view's document and block live in
// the home screen (navigation points record them) and are reached through
// `SecondViewHooks::place` and `setPlace`.
//
// Unsaved edits are never dropped: switching the view to another document
// and closing it save the own session first and keep it (with the texts
// "Die zweite Ansicht hat ungespeicherte Änderungen." and "Die zweite
// Ansicht bleibt offen: ihre Änderungen sind noch nicht gespeichert."); a
// drop of a session that is still dirty saves it first and keeps it when the
// save fails; a refresh after an outside change leaves a dirty session alone.
// A dropped session is disposed one frame later, so no view of the frame on
// screen is left on a disposed editor. Handing a session between the views
// moves the session object itself, editor, undo history and dirty flag
// included.
//
// Threads: user-interface thread only. Every asynchronous step checks
// `mounted` before it changes anything.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_state/document_session.h"

namespace qavro::document_area {

enum class SecondForm { none, shared, own, readOnly };

// The form of the panel, tested in this order: no document; the main
// document; the own session's document; else read-only.
SecondForm secondForm(const std::optional<std::string>& secondDocumentId,
                      const std::optional<std::string>& mainDocumentId,
                      const std::optional<std::string>& secondSessionId);

// What decides why no own session can be made, in test order.
struct SessionObstacles {
  bool blocked = false;  // busy, read-only vault, no vault session or no writer lock
  std::size_t heads = 1;
  bool deleted = false;  // the head state has `deletedAt`
  enum class Draft { none, same, differs, unreadable } draft = Draft::none;
  bool editorFails = false;  // building the editor from the head state failed
};
// The reason text, or none when an own session can be made.
std::optional<std::string> readOnlyReason(const SessionObstacles& obstacles);

// The subtitle line of each form.
std::string secondSubtitle(SecondForm form, bool blocked, const std::optional<std::string>& reason);

struct SecondPlace {
  std::optional<std::string> documentId;
  std::optional<std::string> blockId;
  friend bool operator==(const SecondPlace&, const SecondPlace&) = default;
};

// An own session of the document, or the reason why none can be made.
struct SecondOpening {
  state::DocumentSessionPtr session;
  std::optional<std::string> reason;
};

struct SecondViewHooks {
  std::function<SecondPlace()> place;
  std::function<void(SecondPlace)> setPlace;  // with a structural rebuild
  std::function<device::AsyncResult<SecondOpening>(const std::string& documentId)> openSession;
  std::function<device::AsyncResult<bool>(const state::DocumentSessionPtr&)> saveSession;
  // Installs the second view's editor listener on the session (storing its
  // `detach`); none: no listener.
  std::function<void(const state::DocumentSessionPtr&)> attachListener;
  // Installs the main view's listener instead (a session handed to the main view).
  std::function<void(const state::DocumentSessionPtr&)> attachMainListener;
  std::function<void(const std::string& message)> error;
  std::function<void(std::function<void()>)> afterFrame;
  std::function<bool()> mounted;
  std::function<void()> showDocuments;  // shows the documents section
  // The head of a document now: its head count, revision hash and deletion.
  struct Head {
    std::size_t count = 0;
    std::string revisionHash;
    bool deleted = false;
    bool vaultContents = true;
  };
  std::function<Head(const std::string& documentId)> head;
};

class SecondView {
 public:
  SecondView(state::DocumentSessionsController& sessions, SecondViewHooks hooks);

  const std::optional<std::string>& reason() const { return reason_; }
  SecondForm form() const;
  state::DocumentSessionPtr session() const { return sessions_.state().second(); }

  // Shows the document (optionally at a block) in the second view.
  device::AsyncResult<void> show(const std::string& documentId, std::optional<std::string> blockId = {});
  // Saves the own session and closes the view; stays open when the save fails.
  device::AsyncResult<void> close();
  // Clears the second session (disposed one frame later); unless `keepView`
  // the view closes too. A dirty session is saved first and kept (the drop
  // refused) when that fails; the result tells whether it was dropped.
  device::AsyncResult<bool> drop(bool keepView = false);
  // After an outside change: reopens a clean own session on the new head,
  // turns it read-only or closes the view. Nothing while it is dirty.
  device::AsyncResult<void> refreshIfMoved();

  // Session handover, done by whoever opens a document in the main view.
  // Both move the session object, so its editor, undo history and unsaved
  // edits go with it; the result is what the sessions holder dropped (for
  // the caller to save and dispose).
  //
  // The main view takes the second view's own session (which then shares it).
  std::vector<state::DocumentSessionPtr> handOverToMain();
  // The main view opens `next` while the second view shares the main
  // document: the previous main session becomes the second view's own.
  std::vector<state::DocumentSessionPtr> keepMainInSecond(const state::DocumentSessionPtr& next);

 private:
  device::AsyncResult<std::optional<std::string>> openOwn(const std::string& documentId);
  // Refuses (false) a session with unsaved edits.
  bool dropNow(bool keepView);
  bool mounted() const { return !hooks_.mounted || hooks_.mounted(); }
  std::optional<std::string> mainId() const;

  state::DocumentSessionsController& sessions_;
  SecondViewHooks hooks_;
  std::optional<std::string> reason_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::document_area
