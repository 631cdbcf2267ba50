/*
 * Decides which document a command works on and whether a suspended sequence may go on. An unbound
 * ActingSession follows whatever is active at each resolve(), while a bound one keeps to its
 * document and is null once that is gone. ContinuationGuard notes session and writer at the start,
 * and current() later compares them with what is open by then.
 */
#include "desktop_home/acting_session.h"

namespace qavro::home {

ActingSession ActingSession::on(const state::DocumentSessionPtr& session) {
  ActingSession acting;
  if (session) {
    acting.session_ = session;
    acting.bound_ = true;
  }
  return acting;
}

state::DocumentSessionPtr ActingSession::resolve(const state::DocumentSessions& sessions) const {
  if (!bound_) return sessions.active();
  state::DocumentSessionPtr session = session_.lock();
  // No fallback to the active document: the command would change one it was not meant for.
  if (!session || session->disposed()) return nullptr;
  return session;
}

bool ActingSession::onSecond(const state::DocumentSessions& sessions) const {
  if (!bound_) return false;
  state::DocumentSessionPtr session = resolve(sessions);
  return session && session != sessions.active();
}

ContinuationGuard::ContinuationGuard(state::Alive home, const state::DocumentSessionPtr& session,
                                     const std::shared_ptr<const vardle::VaultWriter>& writer)
    : home_(std::move(home)),
      session_(session),
      hadSession_(session != nullptr),
      writer_(writer),
      hadWriter_(writer != nullptr) {}

bool ContinuationGuard::current(const state::DocumentSessionPtr& sessionNow,
                                const std::shared_ptr<const vardle::VaultWriter>& writerNow) const {
  if (!home_()) return false;
  state::DocumentSessionPtr session = session_.lock();
  // An expired pointer looks like none at all, so the flags tell "gone since" from "never there".
  if (hadSession_ && (!session || session->disposed() || session != sessionNow)) return false;
  if (!hadSession_ && sessionNow) return false;
  std::shared_ptr<const vardle::VaultWriter> writer = writer_.lock();
  if (hadWriter_ && (!writer || writer != writerNow)) return false;
  if (!hadWriter_ && writerNow) return false;
  return true;
}

}  // namespace qavro::home
