#pragma once

// The open documents: one DocumentSession per document view (the main editor
// and the second view), held by `documentSessionsProvider`, which keeps at
// most those two alive and hands back the sessions it drops so that the
// caller disposes them. Sessions it still holds when the container goes away
// are disposed with it.
//
// Threads: user-interface thread only; the save pipeline's timers fire there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop_state/container.h"
#include "vardle_domain/json.h"
#include "vardle_worker/clock.h"

namespace qavro::state {

// What a session needs of the editable document that it holds.
class SessionEditor {
 public:
  virtual ~SessionEditor() = default;
  // The editor's document written back into `data` (a copy of the opened
  // state's `data` object): only the blocks of `onlyBlocks` when given.
  virtual vardle::Json toStateData(vardle::Json data,
                                   const std::optional<std::set<std::string>>& onlyBlocks) const = 0;
  // Removes the editor's own listeners and disposes its controller.
  virtual void dispose() = 0;
};

// A running timer of the save pipeline.
class SessionTimer {
 public:
  virtual ~SessionTimer() = default;
  virtual void cancel() = 0;
};

class DocumentSession {
 public:
  // `document` is the aggregate state as opened; only a save replaces it
  // (`adoptDocument`).
  // `openedAt` is the creation time (the first `lastEditAt`).
  DocumentSession(vardle::Json document, std::optional<vardle::Json> draftMeeting, std::string title,
                  std::shared_ptr<SessionEditor> editor, std::optional<std::string> revisionHash,
                  vardle::worker::Instant openedAt, bool dirty = false);
  DocumentSession(const DocumentSession&) = delete;
  DocumentSession& operator=(const DocumentSession&) = delete;
  ~DocumentSession() = default;

  const vardle::Json& document() const noexcept { return document_; }
  SessionEditor& editor() const noexcept { return *editor_; }
  // The document's `id`; TypeError when it has no text id.
  const std::string& id() const;
  bool disposed() const noexcept { return disposed_; }

  // The state to save or journal: every key of the opened document but
  // `data`, then `data` as the editor writes it back (only `onlyBlocks` when
  // given) with this session's `title` and, when present, a copy of
  // `draftMeeting` as `meeting`. TypeError "Document data is not an object"
  // when the opened document's `data` is not an object; the opened document
  // is never changed.
  vardle::Json currentState(const std::optional<std::set<std::string>>& onlyBlocks = std::nullopt) const;

  // The state the session is based on from now: a save adopts the head it
  // wrote (or the state it saved when the vault kept a conflict). The editor
  // is not touched.
  void adoptDocument(vardle::Json document) { document_ = std::move(document); }

  // Cancels the running timers and forgets them.
  void cancelTimers();
  // Cancels and forgets the two save timers (quiet time and maximum delay);
  // a pending draft timer stays armed.
  void cancelSaveTimers();
  // Cancels and forgets the draft timer.
  void cancelJournalTimer();
  // Once: cancels the timers, runs `detach` and disposes the editor. Later
  // calls do nothing.
  void dispose();

  // --- Edit and save state, written by the home screen and its save pipeline.
  std::optional<std::string> revisionHash;  // the head the edits are based on
  std::string title;
  std::optional<vardle::Json> draftMeeting;  // the meeting details being edited
  // Edits that no save holds yet: cleared once a save's full draft is on disk
  // (before its commit lands), set again when that commit fails.
  bool dirty = false;
  std::int64_t editEpoch = 0;
  vardle::worker::Instant lastEditAt;
  std::optional<std::int64_t> saveEpoch;       // the epoch `saveOperationId` was issued for
  std::optional<std::string> saveOperationId;  // reused by retries of one save
  std::function<void()> detach;                // removes this session's editor listener
  bool saveFailed = false;
  std::unique_ptr<SessionTimer> journalTimer;
  std::unique_ptr<SessionTimer> saveTimer;
  std::unique_ptr<SessionTimer> maxSaveTimer;

 private:
  vardle::Json document_;
  std::shared_ptr<SessionEditor> editor_;
  bool disposed_ = false;
};

using DocumentSessionPtr = std::shared_ptr<DocumentSession>;

// The sessions of the main editor and of the second view.
class DocumentSessions {
 public:
  DocumentSessions() = default;
  DocumentSessions(std::vector<std::pair<std::string, DocumentSessionPtr>> sessions,
                   std::optional<std::string> activeId, std::optional<std::string> secondId)
      : sessions_(std::move(sessions)), activeId_(std::move(activeId)), secondId_(std::move(secondId)) {}

  // In insertion order; only the active and the second session.
  const std::vector<std::pair<std::string, DocumentSessionPtr>>& sessions() const noexcept {
    return sessions_;
  }
  const std::optional<std::string>& activeId() const noexcept { return activeId_; }
  const std::optional<std::string>& secondId() const noexcept { return secondId_; }
  DocumentSessionPtr active() const { return find(activeId_); }
  DocumentSessionPtr second() const { return find(secondId_); }
  DocumentSessionPtr find(const std::optional<std::string>& id) const;

  // Same ids and the same session objects.
  friend bool operator==(const DocumentSessions&, const DocumentSessions&) = default;

 private:
  std::vector<std::pair<std::string, DocumentSessionPtr>> sessions_;
  std::optional<std::string> activeId_;
  std::optional<std::string> secondId_;
};

class DocumentSessionsController final : public Notifier<DocumentSessions> {
 public:
  DocumentSessionsController() : Notifier(DocumentSessions()) {}

  // Makes `session` the main editor's session and `second` (or, when none is
  // given, the current second session) the second view's. Returns every
  // session this drops, in the former order, for the caller to dispose: the
  // former main session unless it stays as the second one.
  std::vector<DocumentSessionPtr> activate(DocumentSessionPtr session, DocumentSessionPtr second = nullptr);
  // Shows `session` (none clears the view) in the second view; returns the
  // session this drops. Showing the active document there clears the view.
  std::vector<DocumentSessionPtr> showSecond(DocumentSessionPtr session);
  // Closes the main editor's session and returns it; the second one stays.
  // Nothing without an active session.
  std::vector<DocumentSessionPtr> closeActive();

 private:
  std::vector<DocumentSessionPtr> set(const std::vector<std::pair<std::string, DocumentSessionPtr>>& sessions,
                                      std::optional<std::string> activeId,
                                      std::optional<std::string> secondId);
  void disposed() override;

  // Every session the holder has held and not seen disposed yet.
  std::vector<DocumentSessionPtr> remembered_;
};

namespace document_session {
extern const NotifierProvider<DocumentSessionsController> documentSessionsProvider;
}

}  // namespace qavro::state
