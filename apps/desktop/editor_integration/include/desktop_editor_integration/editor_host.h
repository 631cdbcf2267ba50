#pragma once

// What every block editor of the window takes from the home screen: its
// delegate, its texts, its look and its key map. The main document pane,
// the shared second editor and the second view's own pane (and any later
// reader of stored pages) ask `EditorHost`; nobody else builds a delegate.
//
// Delegates:
//   - `editorDelegate()` is built on the first call and then returned as the
//     same object for the host's whole life. None of its callbacks holds a
//     document, an editor or a vault: each looks up the session it acts on
//     (`home::ActingSession::mainView()` resolved through the sources), the
//     vault folder and the services when it runs.
//   - `secondDelegate(session)` serves the second view's own session: one
//     cached pair (session, delegate), kept while the same session (by its
//     shared identity, never a raw address) is asked for; another session
//     replaces the pair. Its callbacks act bound to that session
//     (`home::ActingSession::on(session)`): once the session is disposed the
//     binding resolves to none and they do nothing, never falling back to the
//     main view's session. A reference clicked there opens in the main view.
//     A null session is the main view: its answer is `editorDelegate()`.
//     Web cards, decorations, their taps and hovers and the task accessory
//     beside the text are absent; task controls under the text are the task
//     accessory. Its image loader is the main delegate's very loader.
//   A callback whose service lives in `EditorServices` is present only when
//   its slot is filled; an absent callback leaves the editor's own plain
//   behaviour (its plain clipboard, its task chips, no embeds).
//
// Callbacks (main delegate / second view):
//   chooseCodeLanguage  services.chooseCodeLanguage with the block id
//   embedDisplay        services.embedDisplay, unbound
//   openReference       sources.openReference (the main view) with the id
//   openWebCard         services.openWebCard with the block id / absent
//   openWebLink         sources.openWebLink with the address once
//                       `web_link::normalizeWebLink` accepts it; else nothing
//   nextOccurrence      the open vault's rule (sources.nextOccurrence)
//   onTaskField         sources.taskField with the acting session
//   onTaskError         the status line: "Aufgabe konnte nicht geändert
//                       werden: {0}" with the failure described
//   loadImage           the image loader below (one object for both)
//   openAsset           services.openAssetMenu, unbound
//   inlineDecorations   services.termDecorations / absent
//   onDecorationTap     services.onTermTap / absent
//   taskControls        absent / services.taskAccessory
//   taskAccessory       services.taskAccessory / absent
//   blockAccessory      services.blockAccessory
//   onCopy, onPaste     services.richCopy / richPaste with the acting
//                       session's document editor; nothing without one
//   onDecorationHover   a list of term hits (a JSON array) shows the term
//                       card, a person mention (a JSON object) the person
//                       card, anything else hides the card / absent
//
// Image loader: without an open vault, a `hash` that is not 64 lower-case
// hex digits or a `length` that is not an integer from 0 to 8 MiB it
// answers none at once and composes no path; otherwise
// `sources.readImage` reads and verifies the bytes off the user-interface
// thread and answers with them, or none for a missing, damaged, changed or
// over-large asset. It never fails.
//
// Texts: `editorStrings()` is one shared object per interface language,
// rebuilt when the language changes. Look: `editorStyle(appearance)` is one
// shared object per appearance record, rebuilt when any field differs.
// Callers compare the shared objects they hold (which keeps them alive) to
// learn whether to hand an editor new ones. Key map: `editorShortcuts()`.
//
// Ownership: the window's wiring owns the host (shared); editors hold copies
// of the delegates. Threads: user-interface thread only, except what
// `sources.readImage` runs in its worker.

#include <QByteArray>
#include <QKeyCombination>
#include <QPointF>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_editor_integration/editor_look.h"
#include "desktop_home/acting_session.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "vardle_editor_ui/delegate.h"

class QWidget;

namespace vardle::editor {
class BlockEditorView;
}

namespace qavro::documents {
class DocumentEditor;
}

namespace qavro::editor_integration {

using ImageDone = std::function<void(std::optional<QByteArray> bytes)>;

// The services of the editor integration still to come, one named slot
// each. An empty slot leaves the matching callback absent.
struct EditorServices {
  // The code-language chooser for a code block (its id) and the language
  // detected for it when the block names none.
  std::function<void(const home::ActingSession&, const std::string& blockId,
                     const std::optional<std::string>& detectedLanguage)>
      chooseCodeLanguage;
  // How a "reference_embed" or "web_card" block shows.
  std::function<std::optional<vardle::editor::EmbedDisplay>(const vardle::editor::Block&)> embedDisplay;
  std::function<void(const std::string& blockId)> openWebCard;
  // Widgets built into rows; the editor owns what they return.
  std::function<QWidget*(const home::ActingSession&, QWidget* parent, const vardle::editor::Block&)>
      taskAccessory;
  std::function<QWidget*(const home::ActingSession&, QWidget* parent, const vardle::editor::Block&)>
      blockAccessory;
  // Term and person decorations of a block, and a tap on one.
  std::function<std::optional<std::vector<vardle::editor::InlineDecoration>>(const vardle::editor::Block&)>
      termDecorations;
  std::function<void(const vardle::editor::Block&, const vardle::editor::InlineDecoration&,
                     Qt::KeyboardModifiers modifiers)>
      onTermTap;
  // Hover cards at a global position: term hits (a JSON array), a person
  // mention (a JSON object); hiding any card.
  std::function<void(QPointF globalPoint, const vardle::Json& hits)> showTermHover;
  std::function<void(QPointF globalPoint, const vardle::Json& mention)> showPersonHover;
  std::function<void()> hideHover;
  // The rich clipboard on the acting session's document editor.
  std::function<void(documents::DocumentEditor& editor, bool cut)> richCopy;
  std::function<void(documents::DocumentEditor& editor)> richPaste;
  // The menu of an attachment or image asset (`hash`, `length`, `name`, ...).
  std::function<void(const vardle::Json& asset)> openAssetMenu;
};

// What the host looks up when a callback runs.
struct EditorHostSources {
  // The session an operation acts on (required).
  std::function<state::DocumentSessionPtr(const home::ActingSession&)> resolve;
  // The open vault's folder; none without a vault.
  std::function<std::optional<std::string>()> vaultRoot;
  std::function<void(const std::string& message)> error;
  // A failure in the user's words; empty: its message.
  std::function<std::string(std::exception_ptr failure)> describe;
  // Opens an internal reference's target in the main view.
  std::function<void(const std::string& targetId)> openReference;
  // Opens a web address that passed the web-link check.
  std::function<void(const std::string& address)> openWebLink;
  // The next occurrence of a recurring task in the open vault; empty: none,
  // so completing a recurring task is refused.
  vardle::editor::NextOccurrence nextOccurrence;
  // A task chip or status mark was clicked.
  std::function<void(const home::ActingSession&, const std::string& blockId, vardle::editor::TaskField field)>
      taskField;
  // Reads and verifies the image asset (vault folder, checked hash and
  // length) away from the user-interface thread; answers there.
  std::function<void(const std::string& root, const std::string& hash, std::int64_t length, ImageDone done)>
      readImage;
  // Whether the window's command table serves a command id; empty: none.
  std::function<bool(const std::string& commandId)> serves;
  // The interface language; empty: l10n::currentLanguage.
  std::function<l10n::AppLanguage()> language;
};

inline constexpr std::int64_t kLargestEditorImage = 8'388'608;

// 64 lower-case hex digits.
bool isAssetHash(const std::string& hash) noexcept;

class EditorHost {
 public:
  EditorHost(EditorHostSources sources, EditorServices services);
  EditorHost(const EditorHost&) = delete;
  EditorHost& operator=(const EditorHost&) = delete;
  ~EditorHost();

  const vardle::editor::EditorDelegate& editorDelegate();
  const vardle::editor::EditorDelegate& secondDelegate(const state::DocumentSessionPtr& session);

  const std::shared_ptr<const vardle::editor::EditorStrings>& editorStrings();
  const std::shared_ptr<const vardle::editor::EditorStyle>& editorStyle(const EditorAppearance& appearance);
  EditorKeyMap editorShortcuts() const;

  // How often a delegate, texts or a look was built (for tests and
  // benchmarks).
  int delegateBuilds() const noexcept { return delegateBuilds_; }
  int stringBuilds() const noexcept { return stringBuilds_; }
  int styleBuilds() const noexcept { return styleBuilds_; }

 private:
  struct ImageLoader;
  vardle::editor::EditorDelegate buildMain();
  vardle::editor::EditorDelegate buildSecond(const std::weak_ptr<state::DocumentSession>& session);
  l10n::AppLanguage language() const;

  std::shared_ptr<const EditorHostSources> sources_;
  std::shared_ptr<const EditorServices> services_;
  std::shared_ptr<ImageLoader> images_;
  std::optional<vardle::editor::EditorDelegate> main_;
  std::weak_ptr<state::DocumentSession> secondSession_;
  std::optional<vardle::editor::EditorDelegate> second_;
  std::optional<l10n::AppLanguage> stringsLanguage_;
  std::shared_ptr<const vardle::editor::EditorStrings> strings_;
  std::optional<EditorAppearance> styleKey_;
  std::shared_ptr<const vardle::editor::EditorStyle> style_;
  int delegateBuilds_ = 0;
  int stringBuilds_ = 0;
  int styleBuilds_ = 0;
};

// The texts and look one editor was last handed, held (so a rebuilt cache
// entry is never mistaken for the old one at a reused address).
class EditorLookHolder {
 public:
  // The look to build the editor with: the host's for the appearance at
  // `place`, remembered as handed over.
  const vardle::editor::EditorStyle& start(EditorHost& host, const QWidget* place);
  // Hands the editor the host's texts and its look for the appearance at
  // `place` where they differ from what it has.
  void apply(EditorHost& host, const QWidget* place, vardle::editor::BlockEditorView& editor);
  void reset();

 private:
  std::shared_ptr<const vardle::editor::EditorStyle> look_;
  std::shared_ptr<const vardle::editor::EditorStrings> texts_;
};

}  // namespace qavro::editor_integration
