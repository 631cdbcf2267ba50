#pragma once

// What an operation of the main window carries through its waits.
//
// ActingSession names the document session an operation acts on: a bound
// session (the second view's commands, listeners and saves) or the main view
// (everything else). An operation takes its value when it starts and hands it
// explicitly to every continuation, timer and callback it sets up; there is
// no ambient "current session", because operations interleave on the one
// user-interface thread and a guessed session saves the wrong document.
//
// ContinuationGuard answers, after a wait, whether the home screen, the
// session and the vault writer that the operation started with are still the
// current ones; a continuation does nothing when they are not.
//
// Threads: user-interface thread only.

#include <memory>

#include "desktop_state/container.h"
#include "desktop_state/document_session.h"

namespace vardle {
class VaultWriter;
}

namespace qavro::home {

class ActingSession {
 public:
  // The main view's session, whichever it is when asked.
  static ActingSession mainView() { return ActingSession(); }
  // `session` itself; a null session stands for the main view.
  static ActingSession on(const state::DocumentSessionPtr& session);

  // The session the operation acts on: the bound session while it is neither
  // destroyed nor released (none afterwards, so the operation stops instead
  // of touching a released editor); for the main view the active session of
  // `sessions`, or none.
  state::DocumentSessionPtr resolve(const state::DocumentSessions& sessions) const;

  // Whether the operation acts on the second view: it is bound to a live
  // session other than the active one.
  bool onSecond(const state::DocumentSessions& sessions) const;

  bool bound() const noexcept { return bound_; }

 private:
  ActingSession() = default;
  std::weak_ptr<state::DocumentSession> session_;
  bool bound_ = false;
};

// The life of one home screen: alive from construction until teardown.
class HomeLife {
 public:
  HomeLife() = default;
  HomeLife(const HomeLife&) = delete;
  HomeLife& operator=(const HomeLife&) = delete;
  ~HomeLife() { end(); }
  state::Alive token() const { return state::Alive(alive_); }
  void end() noexcept { *alive_ = false; }
  bool alive() const noexcept { return *alive_; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ContinuationGuard {
 public:
  // `session` is the session the operation acts on (may be null), `writer`
  // the open vault's writer (null when none or read-only).
  ContinuationGuard(state::Alive home, const state::DocumentSessionPtr& session,
                    const std::shared_ptr<const vardle::VaultWriter>& writer);

  // True while the home screen lives, `sessionNow` is the very session the
  // operation started with (and not released), and `writerNow` the very
  // writer. A writer that was replaced or closed, or a session that was
  // swapped, makes every later step of the operation a no-op.
  bool current(const state::DocumentSessionPtr& sessionNow,
               const std::shared_ptr<const vardle::VaultWriter>& writerNow) const;
  bool homeAlive() const { return home_(); }

 private:
  state::Alive home_;
  std::weak_ptr<state::DocumentSession> session_;
  bool hadSession_;
  std::weak_ptr<const vardle::VaultWriter> writer_;
  bool hadWriter_;
};

}  // namespace qavro::home
