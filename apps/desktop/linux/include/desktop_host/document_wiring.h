#pragma once

// The window's documents: the save pipeline over the vault command bus, the
// journal worker and the lifecycle's reloads; new notes and meetings; the
// commands the documents own; and the document pane of the main view.
//
//   auto documents = std::make_shared<DocumentWiring>(context, lifecycle, commands);
//   deps.documents = documents->workflow();
//   areaHooks.pane = documents->paneFactory();   // the document area hosts the panes
//   auto* screen = new HomeScreen(std::move(deps), parent);
//   documents->attach(*screen);                   // before the first refresh
//   documents->showIn([] { return theDocumentArea; });
//
// Following the open vault: when another vault (or none) is published the
// documents of the previous one are closed (sessions disposed, second view
// emptied, undo forgotten); when new contents of the same vault are
// published (any reload: after a local write or a change from outside), the
// clean open documents follow their new single heads, in place when their
// text is unchanged, else opened anew at the same place.
//
// Commands: "document.create", "document.createMeeting", "document.saveNow",
// "document.exportDraft", "document.rename", "view.toggleDoneTasks",
// "edit.undo" and "edit.redo".
//
// What the panes read of the open vault: the targets of the "[[" and "@"
// menus (live documents by title, projects, topics, people and terms by
// name; made again only when the vault's contents are replaced), the people
// of the participant picker with their roles, and person names. An internal
// reference opens its document in the main view, or switches to the section
// of a person (3), project (4), topic (5) or term (6); a target with several
// heads reports "Das verlinkte Ziel hat einen offenen Konflikt.", a deleted
// one "Das verlinkte Ziel wurde gelöscht.", a deleted block "Der verlinkte
// Absatz wurde gelöscht. Er bleibt im Versionsverlauf des Dokuments
// erhalten.", any other id "Das verlinkte Ziel ist lokal nicht verfügbar."
// (a live block's document is not looked up). Web links reach the system's opener only
// after the panes' web-link check.
//
// Ownership: the home parts keep the wiring as long as the home screen
// lives; `detach` (teardown) drops the commands and the pane.
// Threads: user-interface thread only.

#include <functional>
#include <memory>

#include "desktop_app/app_root.h"
#include "desktop_document_list/structure_writes.h"
#include "desktop_document_pane/slash_menu.h"
#include "desktop_documents/commit_helpers.h"
#include "desktop_documents/document_pipeline.h"
#include "desktop_documents/list_edit_record.h"
#include "desktop_editor_integration/editor_host.h"
#include "desktop_editor_integration/reference_opening.h"
#include "desktop_home/command_table.h"
#include "desktop_home/document_views.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/wiring_census.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "document_formats/imported_note.h"
#include "vardle_editor_core/embed_display.h"

namespace vardle::editor {
class Block;
class BlockEditorView;
}  // namespace vardle::editor
namespace qavro::pane {
class DocumentPane;
}
namespace qavro::editor_integration {
class EditorHost;
}
namespace qavro::document_area {
class DocumentArea;
}

namespace qavro::people {
class CollectionOperations;
}

namespace qavro::host {

class AttachmentWiring;

class DocumentWiring : public std::enable_shared_from_this<DocumentWiring> {
 public:
  // `census` (may be null) records the hooks each part is built with.
  DocumentWiring(app::AppContext& context, std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                 std::shared_ptr<home::CommandTable> commands,
                 std::shared_ptr<WiringCensus> census = nullptr);
  ~DocumentWiring();
  DocumentWiring(const DocumentWiring&) = delete;
  DocumentWiring& operator=(const DocumentWiring&) = delete;

  std::shared_ptr<home::DocumentWorkflow> workflow() const;
  // The commit road of the document operations (see commit_helpers.h): over
  // the command bus and the vault worker, with the home screen's running
  // mark, status line, operation log and saving first.
  std::shared_ptr<documents::CommitHelpers> commitHelpers() const;
  // The editor host every editor of the window takes its delegate, texts,
  // look and key map from.
  std::shared_ptr<editor_integration::EditorHost> editorHost() const;
  // Attachments and images of the open document (attachment_wiring.h).
  std::shared_ptr<AttachmentWiring> attachments() const;
  // The panes' factory for the document area (main and second view).
  home::PaneFactory paneFactory();
  // The document area the documents show in (its main pane, second view and
  // narrow-list flag); null while it is not built.
  void showIn(std::function<document_area::DocumentArea*()> area);
  void attach(home::HomeScreen& screen);
  void detach();
  // Asked after a reminder was added from a task's pill line whether
  // system notices may show it; until set, they may not.
  void setNativeRemindersCheck(std::function<void(std::function<void(bool allowed)>)> check);

  // The main view's pane; null while no document is open.
  pane::DocumentPane* mainPane() const;
  // Gives the keyboard to the main view's block editor while it shows
  // `documentId` (whatever it shows when none is given) and is on screen;
  // false otherwise.
  bool focusDocumentText(const std::optional<std::string>& documentId = std::nullopt) const;
  // The panes on screen (main, then the second view's own); none while the
  // document area is not built.
  std::vector<home::DocumentPaneView*> panes() const;
  // The document area; null while it is not built.
  document_area::DocumentArea* area() const;
  // Opens a document of the open vault in the main view, at `blockId` when
  // given; completes when it is shown or the opening gave up.
  device::AsyncResult<void> open(const std::string& documentId, std::optional<std::string> blockId = {});
  // Closes the acting view's document (see DocumentPipeline::detachOpenDocument).
  device::AsyncResult<void> detachOpenDocument(const home::ActingSession& acting);
  // Adds a line to the panes' header above the title (after the lines added
  // before it); only lines added before `paneFactory` reach the panes.
  void addHeaderLine(std::function<QWidget*(const state::DocumentSessionPtr& session,
                                            const home::ActingSession& acting, QWidget* parent)>
                         line);
  // The last document of a vault that is being opened (see
  // OpenRequest::forOpeningVault).
  device::AsyncResult<void> reopen(const std::string& documentId);
  // The clean open documents follow their new single heads, as after a
  // reload; for an operation that reloaded while it held the running mark,
  // under which a document cannot be opened anew.
  void followHeads();
  // New notes and meetings, as the toolbar's buttons run them.
  device::AsyncResult<bool> createNote(bool meeting);
  // A captured meeting note (with its `when`, when given) or note titled
  // `title`, not opened: one empty paragraph.
  device::AsyncResult<bool> createCaptured(bool meeting, std::string title, vardle::Json when);
  // A note titled `title` with the blocks read from a file, opened in the
  // main view when `open`.
  device::AsyncResult<bool> createImported(std::string title,
                                           std::vector<html_note_import::ImportedBlock> blocks, bool open);
  // A new note filed under the project or topic `entityId` (its kind read
  // from the entity structure), opened in the main view; the entity becomes
  // a recent place through `rememberPlace`.
  device::AsyncResult<bool> createNoteIn(const std::string& entityId,
                                         std::function<void(const std::string&)> rememberPlace);
  // What the document list's structure writes use: the home screen's busy
  // and read-only marks, saving first, the command bus's commit, the
  // lifecycle's reload, the status line, and the main view opening its
  // document anew after that document's filing changed. Without `rememberPlace`.
  document_list::StructureWriteHooks structureWriteHooks();

  // What the people lend the documents: the participant picker's new
  // person (answers the saved id, or none), the name a person id is shown
  // with, and what a reference to a person opens (false: not handled, the
  // reference is reported as usual). Empty members keep the defaults.
  struct PeopleLinks {
    std::function<void(std::function<void(std::optional<std::string>)> done)> createPerson;
    std::function<std::string(const std::string& personId)> personName;
    std::function<bool(const std::string& personId)> openPerson;
  };
  void setPeople(PeopleLinks links);
  // What a task's pill line runs to file the task's results as knowledge;
  // until set, nothing.
  void setTaskResults(std::function<void(const std::string& documentId, const std::string& taskId)> file);
  // The projects, topics and terms operations, once the window has them
  // (the document list's structure menus and the filing dialog use them).
  void setCollections(std::weak_ptr<people::CollectionOperations> operations);
  std::shared_ptr<people::CollectionOperations> collections() const;
  // What every edit calls to tell background index work the user is active.
  void setSignalBusy(std::function<void()> signal);
  // What every committed transaction of a listened editor runs before it
  // marks its session dirty (the after-edit hooks); until set, nothing.
  void setAfterEdit(documents::AfterEditHook hook);
  // The term and person marks of the main editor: its decorations, a tap
  // and the hover cards, and the mentions loaded after every opening.
  // Until set (and after `setTermMarks({})`), none.
  struct TermMarkLinks {
    editor_integration::EditorServices services;  // the five mark slots
    std::function<void()> hideCard;
    std::function<void()> loadMentions;
  };
  void setTermMarks(TermMarkLinks links);
  // The editors' copy, cut and paste (their delegate's clipboard callbacks,
  // rich_clipboard_wiring.h); until set, nothing.
  void setRichClipboard(std::function<void(documents::DocumentEditor& editor, bool cut)> copy,
                        std::function<void(documents::DocumentEditor& editor)> paste);
  // The question a followed link to a document in the trash asks (restore
  // it?); empty: the deleted message.
  // Opens a web card of the main view's document (web_cards_wiring.cpp);
  // empty: opening a card does nothing.
  void setWebCardOpener(std::function<void(const std::string& blockId)> open);
  // How a web card shows in the editors; empty: its plain title.
  void setWebCardDisplay(
      std::function<std::optional<vardle::editor::EmbedDisplay>(const vardle::editor::Block& block)> display);
  // What a web card shows (the display set above); none without one.
  std::optional<vardle::editor::EmbedDisplay> webCardDisplay(const vardle::editor::Block& block) const;
  // How reference cards and web cards show, and what the editors build under
  // embed and attachment blocks (embeds_wiring.cpp); empty: the web card
  // display alone, and nothing under the blocks.
  void setEmbeds(
      std::function<std::optional<vardle::editor::EmbedDisplay>(const vardle::editor::Block& block)> display,
      std::function<QWidget*(QWidget* parent, const vardle::editor::Block& block)> accessory);
  // The controls under a web card (web_cards_wiring.cpp); empty: none.
  // `webCardAccessory` builds them for the main view's document.
  using WebCardAccessory =
      std::function<QWidget*(const home::ActingSession&, QWidget* parent, const vardle::editor::Block&)>;
  void setWebCardAccessory(WebCardAccessory accessory);
  QWidget* webCardAccessory(QWidget* parent, const vardle::editor::Block& block) const;
  void setRestoreOffer(std::function<void(const vardle::Json& headState)> offer);
  // The editor's "/" menu commands, format bar and selection toolbar
  // (menus_wiring.h); until set, the "/" menu holds its block entries only
  // and neither bar shows.
  struct MenuLinks {
    std::function<std::vector<pane::SlashItem>(const home::ActingSession&)> slashCommands;
    std::function<QWidget*(const state::DocumentSessionPtr&, const home::ActingSession&, QWidget* parent)>
        formatBar;
    std::function<QWidget*(const state::DocumentSessionPtr&, const home::ActingSession&,
                           vardle::editor::BlockEditorView*, QWidget* area)>
        selectionToolbar;
  };
  void setMenus(MenuLinks links);
  // The last list edit (list_edit_record.h): the window's Undo and Redo
  // step it first while it applies; until set, none. The list screens keep
  // their edits in it (`listEdits()->keep`).
  void setListEdits(std::shared_ptr<documents::ListEditRecord> record);
  std::shared_ptr<documents::ListEditRecord> listEdits() const;
  // The language chooser of a code block, opened by the editors' code block
  // accessory (code_language_choice.h); until set, none.
  void setCodeLanguageChooser(
      std::function<void(const home::ActingSession& acting, const std::string& blockId,
                         const std::optional<std::string>& detected)>
          choose);
  // Follows an internal reference as a click in an editor does (main view,
  // or the second view).
  void openReference(const std::string& targetId, bool inSecondView);
  // Shows the preview of a reference target over `place` (an open dialog);
  // a block's owner is `ownerHint` when it owns the block. "Das verlinkte
  // Ziel ist lokal nicht verfügbar." when the target resolves to nothing.
  void previewReference(QWidget* place, const std::string& targetId, std::optional<std::string> ownerHint);
  // What a reference target is (reference_opening.h: `resolve`); answers on
  // the user-interface thread, none when it resolves to nothing.
  void resolveReference(const std::string& targetId,
                        std::function<void(std::optional<editor_integration::ResolvedTarget>)> done);

  // The second view's own sessions: made by the save pipeline (see
  // DocumentPipeline::openSecondSession), then heard by a listener bound to
  // the session, so its edits mark it dirty, write its drafts and autosave
  // it; the listener's removal is stored as the session's `detach`.
  device::AsyncResult<documents::SecondSession> openSecondSession(const std::string& documentId);
  void attachSecondListener(const state::DocumentSessionPtr& session);
  // The main view's listener on a session handed to the main view.
  void attachMainListener(const state::DocumentSessionPtr& session);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qavro::host
