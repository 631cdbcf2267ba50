#pragma once

// The command table's build snapshot and its shared predicates, shared by
// the files that state the table's rows.
//
// Threads: user-interface thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "desktop_home/command_host.h"
#include "vardle_domain/text_trim.h"

namespace qavro::home::command_rows {

// What a table's rows capture: the host, the acting session and the editor
// snapshot taken when the build started.
class CommandSnapshot {
 public:
  CommandSnapshot(std::shared_ptr<CommandHost> host, ActingSession acting)
      : host_(std::move(host)), acting_(acting) {
    vaultOpenAtBuild_ = host_->vaultOpen();
    const state::DocumentSessionPtr session = host_->session(acting_);
    if (!session) return;
    session_ = session;
    facts_ = host_->editorFacts(*session);
    if (facts_) editor_ = &session->editor();
    const vardle::Json& document = session->document();
    const vardle::Json* data = document.isObject() ? document.find("data") : nullptr;
    const vardle::Json* title = data && data->isObject() ? data->find("title") : nullptr;
    if (title && title->isString()) title_ = std::string(vardle::text::trimmed(title->asString()));
  }

  CommandHost& host() const { return *host_; }
  const std::shared_ptr<CommandHost>& sharedHost() const { return host_; }
  const ActingSession& acting() const { return acting_; }
  const std::optional<EditorFacts>& facts() const { return facts_; }
  const std::string& title() const { return title_; }
  bool vaultOpenAtBuild() const { return vaultOpenAtBuild_; }

  // --- Live state.
  bool busy() const { return host_->busy(); }
  bool writable() const { return !host_->busy() && !host_->vaultReadOnly(); }
  bool vaultOpen() const { return host_->vaultOpen(); }
  state::DocumentSessionPtr session() const {
    state::DocumentSessionPtr now = host_->session(acting_);
    return now && !now->disposed() ? now : nullptr;
  }
  bool documentLoaded() const {
    const state::DocumentSessionPtr now = session();
    return now && now->document().isObject();
  }
  bool editorShown() const {
    const state::DocumentSessionPtr now = session();
    return now && host_->editorFacts(*now).has_value();
  }
  // The acting editor now is E (both absent counts as the same).
  bool editorCurrent() const {
    const state::DocumentSessionPtr now = session();
    const state::SessionEditor* editorNow = now && host_->editorFacts(*now) ? &now->editor() : nullptr;
    if (editorNow != editor_) return false;
    return editor_ == nullptr || now == session_.lock();
  }
  bool selectionPresent() const { return facts_ && facts_->selection.has_value(); }
  bool caretIsTask() const { return facts_ && facts_->caretBlockType == std::optional<std::string>("task"); }
  // What the acting editor shows now (not at the build), none without one.
  std::optional<EditorFacts> liveFacts() const {
    const state::DocumentSessionPtr now = session();
    return now ? host_->editorFacts(*now) : std::nullopt;
  }
  // Makes S the selection of E again; false when E is gone or S no longer
  // lies in E's tree. True when the build had no selection to restore.
  bool selectAgain() const {
    if (!facts_ || !facts_->selection) return true;
    const state::DocumentSessionPtr now = session();
    if (!now || now != session_.lock() || !editorCurrent()) return false;
    return host_->selectAgain(*now, *facts_->selection);
  }

 private:
  std::shared_ptr<CommandHost> host_;
  ActingSession acting_;
  std::weak_ptr<state::DocumentSession> session_;
  const state::SessionEditor* editor_ = nullptr;
  std::optional<EditorFacts> facts_;
  bool vaultOpenAtBuild_ = false;
  std::string title_;
};

using RowCondition = bool (*)(const CommandSnapshot&);

// The table's shared predicates.
namespace shared {
inline bool always(const CommandSnapshot&) { return true; }
inline bool idle(const CommandSnapshot& s) { return !s.busy(); }
inline bool vaultOpen(const CommandSnapshot& s) { return s.vaultOpen(); }
inline bool vaultIdle(const CommandSnapshot& s) { return s.vaultOpen() && !s.busy(); }
inline bool vaultWritable(const CommandSnapshot& s) { return s.vaultOpen() && s.writable(); }
inline bool documentIdle(const CommandSnapshot& s) { return s.session() && !s.busy(); }
inline bool documentWritable(const CommandSnapshot& s) { return s.session() && s.writable(); }
inline bool documentExportable(const CommandSnapshot& s) {
  return !s.busy() && s.vaultOpen() && s.documentLoaded();
}
inline bool documentShown(const CommandSnapshot& s) { return s.vaultOpen() && s.documentLoaded(); }
inline bool documentAttachable(const CommandSnapshot& s) { return s.writable() && s.documentLoaded(); }
inline bool editorShown(const CommandSnapshot& s) { return s.editorShown(); }
inline bool selectionPresent(const CommandSnapshot& s) { return s.editorCurrent() && s.selectionPresent(); }
inline bool selectionWritable(const CommandSnapshot& s) { return selectionPresent(s) && s.writable(); }
inline bool caretWritable(const CommandSnapshot& s) {
  return selectionWritable(s) && s.facts()->selection->isCollapsed();
}
inline bool tableAtSelection(const CommandSnapshot& s) {
  return selectionWritable(s) && s.facts()->extentInTable;
}
inline bool taskAtCaret(const CommandSnapshot& s) {
  return s.editorCurrent() && s.caretIsTask() && s.writable();
}
inline bool quickInsertAllowed(const CommandSnapshot& s) { return s.editorCurrent() && s.writable(); }
inline bool clipboardReads(const CommandSnapshot& s) {
  return s.editorCurrent() && s.facts() && s.facts()->selection;
}
inline bool clipboardWrites(const CommandSnapshot& s) { return clipboardReads(s) && s.writable(); }
}  // namespace shared

// The conditions of the editing, view and cursor rows, added to `own`.
void addEditingConditions(std::unordered_map<std::string_view, RowCondition>& own);
// The rows of the meeting fields, the entities and the conflicts.
void addEntityConditions(std::unordered_map<std::string_view, RowCondition>& own);
// The rows that make the build's selection the editor's selection again
// before they act (and do nothing when it no longer lies in the document).
bool selectsAgainFirst(std::string_view id);
// The label of an editing row that depends on the build, none otherwise.
std::optional<std::string> editingRowLabel(std::string_view id, const CommandSnapshot& snapshot);

}  // namespace qavro::home::command_rows
