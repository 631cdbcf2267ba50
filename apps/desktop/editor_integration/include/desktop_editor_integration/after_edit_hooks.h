#pragma once

// What runs after every committed edit of an editor of the window (the main
// view's and the second view's own session): four hooks, in this order,
// each deciding from the `Transaction` alone whether it is concerned.
//
//   hook                 preference        refuses    trigger
//   expandOnDelimiter    expandAliases     composing  one inserted " " "," ";" ":" "!" "?" ")"
//   typingShortcut       typingShortcuts   none       one ReplaceRuns of " ", "-" or "`" ending at
//                                                     offset 4 at most (an insertion unless composing)
//   autoLinkAfterTyping  -                 none,      one inserted " ", tab or U+00A0, or Enter
//                                          composing  right after the address (end offset >= 5)
//   slashAtParagraphStart -                -          one inserted "/", "@", or "[" after "["
//
// A *single insertion* is a transaction of exactly one `ReplaceRuns` that
// replaced nothing. No hook runs while the vault is read-only or a long
// operation runs; expansion, links and menus never run inside an input-method
// composition. A shortcut typed inside a composition applies once the
// composition has ended (its commit belongs to it: an edit of the same
// composing undo step), and not at all when another edit came first.
//
// Waiting: no hook edits inside the notification that reported the edit.
// Each one decides, then waits one turn of the event loop (`sources.later`)
// and, before its command, checks that the home screen is shown, that the
// editor is still alive and still the acting session's editor (a weak token
// of the editor; a disposed editor is never touched) and that the block's
// text, or the caret, is unchanged. The three that edit run one ordinary
// editor command each, with the undo group closed around it, so one undo
// takes back each change:
//   expandOnDelimiter    the trigger before the delimiter becomes the label (AliasExpansion)
//   typingShortcut       applyTypingShortcut: the prefix becomes a block type
//   autoLinkAfterTyping  autoLink: the address ending at the white space becomes a link
// `slashAtParagraphStart` opens the acting view's inline menu
// (`sources.openMenu`) when the caret is still right after the typed
// character, at the start of a block or after white space (the explicit
// set of vardle::text::isWhiteSpace, never an engine's default class).
//
// `autoLinkBetween` links the addresses inside a pasted range, block by
// block in document order, directly on the engine, then tells the
// controller's listeners.
//
// Threads: user-interface thread only. Ownership: the wiring owns the hooks;
// what waits holds only weak tokens of the hooks and of the editor.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_editor_integration/alias_expansion.h"
#include "desktop_home/acting_session.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/transaction.h"

namespace qavro::documents {
class DocumentEditor;
}

namespace qavro::editor_integration {

enum class InlineMenuKind { commands, links, people };

// The device preferences the hooks read at each use.
struct AfterEditPreferences {
  bool expandAliases = true;
  bool typingShortcuts = true;
};

struct AfterEditSources {
  // The document editor of the session `acting` names now; null without one
  // (required).
  std::function<documents::DocumentEditor*(const home::ActingSession&)> editorOf;
  // Runs the function after the current edit and its notifications, on a
  // later turn of the event loop (required).
  std::function<void(std::function<void()>)> later;
  std::function<bool()> mounted;        // the home screen is shown; empty: true
  std::function<bool()> busy;           // a long operation runs; empty: false
  std::function<bool()> vaultReadOnly;  // empty: false
  // Empty: everything on.
  std::function<AfterEditPreferences()> preferences;
  // Opens the acting view's inline menu at (block, start); false when the
  // view has no pane. Empty: no menu opens.
  std::function<bool(const home::ActingSession&, const std::string& blockId, std::int64_t start,
                     InlineMenuKind kind)>
      openMenu;
};

class AfterEditHooks {
 public:
  // `expansion` outlives the hooks.
  AfterEditHooks(AfterEditSources sources, AliasExpansion& expansion);
  AfterEditHooks(const AfterEditHooks&) = delete;
  AfterEditHooks& operator=(const AfterEditHooks&) = delete;
  ~AfterEditHooks();

  // The four hooks in their order for one committed transaction of `editor`.
  void afterEdit(documents::DocumentEditor& editor, const home::ActingSession& acting,
                 const vardle::editor::TransactionPtr& transaction);

  void expandOnDelimiter(documents::DocumentEditor& editor, const home::ActingSession& acting,
                         const vardle::editor::Transaction& transaction);
  void typingShortcut(documents::DocumentEditor& editor, const home::ActingSession& acting,
                      const vardle::editor::TransactionPtr& transaction);
  void autoLinkAfterTyping(documents::DocumentEditor& editor, const home::ActingSession& acting,
                           const vardle::editor::Transaction& transaction);
  void slashAtParagraphStart(documents::DocumentEditor& editor, const home::ActingSession& acting,
                             const vardle::editor::Transaction& transaction);
  void autoLinkBetween(documents::DocumentEditor& editor, const vardle::editor::DocPosition& start,
                       const vardle::editor::DocPosition& end);

  // Shortcuts waiting for a composition to end (for tests).
  std::size_t waitingShortcuts() const noexcept { return waiting_.size(); }

 private:
  struct Guard;
  Guard guard(documents::DocumentEditor& editor, const home::ActingSession& acting) const;
  bool writable() const;
  bool mounted() const;
  AfterEditPreferences preferences() const;
  void applyShortcut(documents::DocumentEditor& editor, const std::string& blockId, std::int64_t caret);
  void awaitComposition(documents::DocumentEditor& editor, const home::ActingSession& acting,
                        const std::string& blockId, std::int64_t caret, vardle::editor::TransactionPtr seen);

  AfterEditSources sources_;
  AliasExpansion& expansion_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Controller listeners of shortcuts waiting for a composition to end.
  struct Waiting;
  std::vector<std::shared_ptr<Waiting>> waiting_;
};

}  // namespace qavro::editor_integration
