#pragma once

// The shared door of every view onto one open document's engine.
//
// An `EditorController` wraps an `EditorEngine` in a change notifier: running
// a command, changing the selection, the composing region or the decoration
// revision through it notifies every listener once, after the engine has
// finished, so each view of the document rebuilds. It also carries what the
// views share: the input-method composing region, the internal clipboard,
// the newest transaction and a decoration revision, and it tracks which view
// is active. A view that loses the focus is handed the engine's selection
// through its deactivation callback, so every view keeps its own caret.
//
// The engine is owned elsewhere and must outlive the controller (or its
// `dispose`). A command that throws propagates without a notification (the
// engine has rolled its edit back). Views are identified by an address the
// view chooses (usually `this`); the controller never dereferences it.
//
// User-interface thread only; listeners run synchronously.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/fragment.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/transaction.h"

namespace vardle::editor {

struct TextRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct ComposingRegion {
  std::string blockId;
  TextRange range;  // never empty
  friend bool operator==(const ComposingRegion&, const ComposingRegion&) = default;
};

class EditorController {
 public:
  using Listener = std::function<void()>;
  using ListenerId = std::uint64_t;
  using ViewId = const void*;
  using DeactivationCallback = std::function<void(const std::optional<DocSelection>&)>;

  // Starts listening to the engine's transactions (to keep `lastTransaction`,
  // without notifying).
  explicit EditorController(EditorEngine& engine);
  EditorController(const EditorController&) = delete;
  EditorController& operator=(const EditorController&) = delete;
  ~EditorController();

  // Calls the command with the engine, notifies, and returns its result.
  template <typename Command>
  auto run(Command&& command) -> std::invoke_result_t<Command, EditorEngine&> {
    if constexpr (std::is_void_v<std::invoke_result_t<Command, EditorEngine&>>) {
      std::forward<Command>(command)(engine_);
      notify();
    } else {
      auto result = std::forward<Command>(command)(engine_);
      notify();
      return result;
    }
  }

  // `EditorEngine::select`, then notify.
  void select(const std::optional<DocSelection>& selection, bool keepGroup = false);
  // The region is set when both are given and the range is not empty, else
  // cleared; notifies only when it changed.
  void setComposing(const std::optional<std::string>& blockId, const std::optional<TextRange>& range);

  // Registers the view (replacing an earlier registration) and returns the
  // callback. No notification.
  DeactivationCallback attachView(ViewId view, DeactivationCallback onDeactivate);
  // Forgets the view; the active view is then none. No notification.
  void detachView(ViewId view);
  // Makes the view active: the view losing the focus gets the engine's
  // selection, the composing region is cleared, the view's own selection (if
  // given) is selected, and listeners are notified. Nothing happens for the
  // view that already is active.
  void activateView(ViewId view, const std::optional<DocSelection>& selection);
  ViewId activeView() const noexcept { return activeView_; }

  // Bumps the decoration revision and notifies.
  void refreshDecorations();
  // Stops listening to the engine and drops every listener; the controller
  // must not be used afterwards. Called by the destructor when needed.
  void dispose();

  ListenerId addListener(Listener listener);
  void removeListener(ListenerId id);

  EditorEngine& engine() noexcept { return engine_; }
  const TransactionPtr& lastTransaction() const noexcept { return lastTransaction_; }
  const std::optional<ComposingRegion>& composingRegion() const noexcept { return composingRegion_; }
  const std::optional<Fragment>& clipboard() const noexcept { return clipboard_; }
  void setClipboard(std::optional<Fragment> fragment) { clipboard_ = std::move(fragment); }
  std::int64_t decorationRevision() const noexcept { return decorationRevision_; }

 private:
  void notify();

  EditorEngine& engine_;
  std::optional<EditorEngine::ListenerId> engineListener_;
  TransactionPtr lastTransaction_;
  std::optional<ComposingRegion> composingRegion_;
  std::optional<Fragment> clipboard_;
  std::int64_t decorationRevision_ = 0;
  std::map<ViewId, DeactivationCallback> views_;
  ViewId activeView_ = nullptr;
  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId nextListenerId_ = 1;
};

}  // namespace vardle::editor
