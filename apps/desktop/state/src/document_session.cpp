/*
 * Keeps the open documents, at most an active one and a second one beside it. A `DocumentSession`
 * holds the document as it was opened together with its editor, and merges the two when the
 * current state is asked for. The controller sends every change of the open set through `set`,
 * which publishes the new list and returns the sessions that fell out of it without disposing
 * them, so the caller can finish with them first. The controller remembers those sessions until
 * they are disposed, and disposes what is left when it goes away itself.
 */
#include "desktop_state/document_session.h"

#include <algorithm>

#include "vardle_domain/errors.h"

namespace qavro::state {

using vardle::Json;

namespace {

using SessionMap = std::vector<std::pair<std::string, DocumentSessionPtr>>;

// Puts `session` under its id: replaces an entry with that id in place, else
// appends one.
void put(SessionMap& sessions, const DocumentSessionPtr& session) {
  const std::string& id = session->id();
  auto found =
      std::find_if(sessions.begin(), sessions.end(), [&](const auto& entry) { return entry.first == id; });
  if (found != sessions.end()) {
    found->second = session;
  } else {
    sessions.emplace_back(id, session);
  }
}

// Compares the session objects, not their ids, so a session replaced by another under the same id
// counts as dropped.
bool holds(const SessionMap& sessions, const DocumentSessionPtr& session) {
  return std::any_of(sessions.begin(), sessions.end(),
                     [&](const auto& entry) { return entry.second == session; });
}

std::optional<std::string> idOf(const DocumentSessionPtr& session) {
  if (!session) return std::nullopt;
  return session->id();
}

}  // namespace

DocumentSession::DocumentSession(Json document, std::optional<Json> draftMeeting, std::string title,
                                 std::shared_ptr<SessionEditor> editor,
                                 std::optional<std::string> revisionHash, vardle::worker::Instant openedAt,
                                 bool dirty)
    : revisionHash(std::move(revisionHash)),
      title(std::move(title)),
      draftMeeting(std::move(draftMeeting)),
      dirty(dirty),
      lastEditAt(openedAt),
      document_(std::move(document)),
      editor_(std::move(editor)) {
  if (!editor_) throw vardle::ArgumentError("Document session needs an editor");
}

// The reference points into the session's own document, so it must not be kept longer than the
// session. A document without a text id throws.
const std::string& DocumentSession::id() const {
  const Json* id = document_.isObject() ? document_.find("id") : nullptr;
  if (!id || !id->isString()) throw vardle::TypeError("Document has no text id");
  return id->asString();
}

// Takes the top-level fields from the opened document and rebuilds only `data`, which the editor
// derives from the opened data and `onlyBlocks`.
Json DocumentSession::currentState(const std::optional<std::set<std::string>>& onlyBlocks) const {
  const Json& openedData = document_["data"];
  if (!openedData.isObject()) throw vardle::TypeError("Document data is not an object");
  // Values are shared copy-on-write, so every copy below is independent of
  // the opened document.
  vardle::JsonObject state;
  for (const auto& [key, value] : document_.asObject()) {
    if (key != "data") state.set(key, value);
  }
  Json data = editor_->toStateData(openedData, onlyBlocks);
  // Title and draft meeting are kept outside the editor, so they are written last and replace what
  // it returned. Without a draft, the editor's meeting value stays as it is.
  data.mutableObject().set("title", title);
  if (draftMeeting) data.mutableObject().set("meeting", *draftMeeting);
  state.set("data", std::move(data));
  return Json(std::move(state));
}

namespace {

void cancelTimer(std::unique_ptr<SessionTimer>& timer) {
  if (timer) timer->cancel();
  timer.reset();
}

}  // namespace

void DocumentSession::cancelTimers() {
  cancelJournalTimer();
  cancelSaveTimers();
}

void DocumentSession::cancelSaveTimers() {
  cancelTimer(saveTimer);
  cancelTimer(maxSaveTimer);
}

void DocumentSession::cancelJournalTimer() { cancelTimer(journalTimer); }

void DocumentSession::dispose() {
  if (disposed_) return;
  disposed_ = true;
  cancelTimers();
  // The member is emptied before the call, so detaching cannot run twice, and it happens while the
  // editor has not yet been disposed.
  if (auto detachListener = std::exchange(detach, {})) detachListener();
  editor_->dispose();
}

DocumentSessionPtr DocumentSessions::find(const std::optional<std::string>& id) const {
  if (!id) return nullptr;
  for (const auto& [key, session] : sessions_) {
    if (key == *id) return session;
  }
  return nullptr;
}

std::vector<DocumentSessionPtr> DocumentSessionsController::activate(DocumentSessionPtr session,
                                                                     DocumentSessionPtr second) {
  if (!session) throw vardle::ArgumentError("No session to activate");
  // Passing no second session means keeping the one already shown, not closing it.
  if (!second) second = state().second();
  SessionMap sessions = state().sessions();
  // The second session goes in first. If both have the same id, the active one then replaces it,
  // and `set` clears the second id.
  if (second) put(sessions, second);
  put(sessions, session);
  return set(sessions, session->id(), idOf(second));
}

// Null closes the second view. A session with the active document's id takes the active entry's
// place instead of being shown twice.
std::vector<DocumentSessionPtr> DocumentSessionsController::showSecond(DocumentSessionPtr session) {
  SessionMap sessions = state().sessions();
  if (session) put(sessions, session);
  return set(sessions, state().activeId(), idOf(session));
}

// The second session stays second and is not promoted. With nothing active, no state is published.
std::vector<DocumentSessionPtr> DocumentSessionsController::closeActive() {
  if (!state().activeId()) return {};
  return set(state().sessions(), std::nullopt, state().secondId());
}

std::vector<DocumentSessionPtr> DocumentSessionsController::set(const SessionMap& sessions,
                                                                std::optional<std::string> activeId,
                                                                std::optional<std::string> secondId) {
  if (secondId == activeId) secondId.reset();
  SessionMap kept;
  for (const auto& entry : sessions) {
    // An empty optional equals no id, so a missing active or second id keeps no entry.
    if (entry.first == activeId || entry.first == secondId) kept.push_back(entry);
  }
  std::vector<DocumentSessionPtr> dropped;
  // This has to read the old state, so it comes before `setState`.
  for (const auto& [id, session] : state().sessions()) {
    if (!holds(kept, session)) dropped.push_back(session);
  }
  // Dropped sessions stay in `remembered_` until their caller has disposed them, so one that was
  // never finished is still taken down in `disposed`.
  std::erase_if(remembered_, [](const DocumentSessionPtr& session) { return session->disposed(); });
  for (const auto& [id, session] : kept) {
    if (std::find(remembered_.begin(), remembered_.end(), session) == remembered_.end())
      remembered_.push_back(session);
  }
  setState(DocumentSessions(std::move(kept), std::move(activeId), std::move(secondId)));
  return dropped;
}

void DocumentSessionsController::disposed() {
  auto sessions = std::move(remembered_);
  for (const auto& session : sessions)
    session->dispose();
}

namespace document_session {
const NotifierProvider<DocumentSessionsController> documentSessionsProvider(
    "documentSessionsProvider", [](BuildContext&) { return std::make_shared<DocumentSessionsController>(); });
}

}  // namespace qavro::state
