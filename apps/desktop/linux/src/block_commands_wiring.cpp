/*
 * Registers the home screen's mark, style, block and quick insert commands and runs them on the
 * editor of the view that triggered them. A command reaches the shared State through a weak
 * pointer, resolves the acting view to its session and editor, hands the editor's controller to a
 * block function and passes the outcome to settle, which restores the focus and shows a message.
 * Menus and dialogs answer later, so they keep a BlockEditorAtOpening that must still match the
 * acting view before anything is edited.
 */
#include "desktop_host/block_commands_wiring.h"

#include <QPointer>
#include <QVariant>

#include "desktop_document_pane/document_pane.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/block_commands.h"
#include "desktop_editor_integration/link_commands.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/attachment_wiring.h"
#include "desktop_host/document_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/quick_inserts.h"
#include "desktop_state/document_session.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/texts.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::host {

namespace {

namespace blocks = editor_integration;
using vardle::editor::DocPosition;
using vardle::editor::DocSelection;

// The height of the block actions menu's anchor at the caret.
constexpr double kBlockMenuAnchorHeight = 12;

// The style ids of the "format.style." commands.
constexpr const char* kBlockStyleIds[] = {"paragraph",     "heading1",      "heading2",  "heading3",
                                          "bulleted_list", "numbered_list", "todo_list", "quote",
                                          "callout",       "code_block"};

// The mark commands and the name each hands to the mark toggle.
constexpr std::pair<const char*, const char*> kBlockMarkCommands[] = {
    {"format.bold", "bold"},           {"format.italic", "italic"},
    {"format.underline", "underline"}, {"format.strike", "strikethrough"},
    {"format.code", "code"},
};

// The acting view's editor as a menu or dialog found it: the session (held
// weakly, so a closed document is seen as gone) and the editor's life mark.
struct BlockEditorAtOpening {
  // stillActing compares this by identity with the session the view shows now, so a different
  // session does not match even if it holds the same document.
  std::weak_ptr<state::DocumentSession> session;
  // Left empty when there was no editor at opening. An empty mark counts as expired, so
  // stillActing then gives null.
  std::weak_ptr<const bool> life;
};

}  // namespace

// Lives in a shared_ptr so that menu and dialog callbacks can take weak_from_this() and do nothing
// once the wiring is gone.
struct BlockCommandsWiring::State : std::enable_shared_from_this<BlockCommandsWiring::State> {
  QPointer<home::HomeScreen> screen;
  std::weak_ptr<DocumentWiring> documents;
  // A plain reference, so the table has to outlive this State; the block menu still asks it for
  // "link.copyBlock" long after construction.
  home::CommandTable& commands;
  // May be null. The menu's "extract" entry is then disabled, and choosing it does nothing.
  workflow::KnowledgeResultServicesPtr results;
  std::function<i18n::DateTime()> localNow;
  // The callbacks registered here hold State weakly. A strong pointer would let State keep itself
  // alive through its own registrations.
  std::vector<home::CommandTable::Registration> registrations;

  State(home::HomeScreen& s, std::shared_ptr<DocumentWiring> d, home::CommandTable& c,
        workflow::KnowledgeResultServicesPtr r, std::function<i18n::DateTime()> now)
      : screen(&s), documents(std::move(d)), commands(c), results(std::move(r)), localNow(std::move(now)) {}

  // The QPointer is tested first because it turns null when the screen is destroyed, and the other
  // two tests call into the screen.
  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }
  bool mayEdit() const { return shown() && !screen->readOnly(); }

  // Looks the session up again on each call instead of caching it. A hidden screen, a view without
  // a session and a disposed session all give null, so callers have one case to test.
  state::DocumentSessionPtr sessionOf(const home::ActingSession& acting) const {
    if (!shown()) return nullptr;
    const state::DocumentSessionPtr session = screen->openSession(acting);
    return session && !session->disposed() ? session : nullptr;
  }
  // The pointer is not owned. Commands fetch it for the one edit and do not keep it across a menu
  // or dialog.
  documents::DocumentEditor* editorOf(const home::ActingSession& acting) const {
    const state::DocumentSessionPtr session = sessionOf(acting);
    return session ? documents::editorOf(*session) : nullptr;
  }
  // The editor a menu or dialog was opened for, while the acting view still
  // shows it and the home screen is shown; null otherwise.
  documents::DocumentEditor* stillActing(const home::ActingSession& acting,
                                         const BlockEditorAtOpening& opened) const {
    if (!shown() || opened.life.expired()) return nullptr;
    const state::DocumentSessionPtr now = sessionOf(acting);
    // `now` is not null here, so a session that has died since opening, whose lock() gives null,
    // can never compare equal.
    if (!now || now != opened.session.lock()) return nullptr;
    return documents::editorOf(*now);
  }

  // The editor view that shows the session, if any.
  QWidget* editorViewOf(const state::DocumentSessionPtr& session) const {
    // The locked pointer keeps the document wiring alive while its panes are walked.
    const auto live = documents.lock();
    if (!live || !session) return nullptr;
    // The list holds the base type, so views that are not a DocumentPane are skipped. If several
    // panes show the same session, the first one in the list wins.
    for (home::DocumentPaneView* view : live->panes())
      if (auto* pane = dynamic_cast<pane::DocumentPane*>(view); pane && pane->session() == session)
        return pane->editor();
    return nullptr;
  }

  // Captures a copy of the QPointer rather than `this`, so the returned function stays valid
  // without State. It gives "?" once the screen is gone.
  blocks::FailureText describe() const {
    return [screen = screen](std::exception_ptr failure) {
      return screen ? screen->describeError(failure) : std::string("?");
    };
  }

  // Shows the outcome's text and gives the acting editor the focus when asked.
  void settle(const home::ActingSession& acting, const blocks::BlockEdit& outcome) {
    // An outcome that arrives when the screen is no longer shown is dropped whole, which also
    // keeps the error call below from using a null screen.
    if (!shown()) return;
    // The view is looked up from the acting session at this point. When no pane shows that
    // session, the focus stays where it is.
    if (outcome.focus)
      if (QWidget* view = editorViewOf(sessionOf(acting))) view->setFocus(Qt::OtherFocusReason);
    if (outcome.message) screen->error(*outcome.message);
  }

  // Follows the pattern of the other edits: on a read-only screen, or without an editor, the
  // command does nothing and shows no message.
  void toggleMark(const home::ActingSession& acting, const char* name) {
    documents::DocumentEditor* editor = mayEdit() ? editorOf(acting) : nullptr;
    if (!editor) return;
    settle(acting, blocks::toggleSelectedMark(editor->controller(), name, describe()));
  }

  void toggleHighlight(const home::ActingSession& acting) {
    documents::DocumentEditor* editor = mayEdit() ? editorOf(acting) : nullptr;
    if (!editor) return;
    settle(acting, blocks::toggleHighlight(editor->controller(), describe()));
  }

  // delta is -1 for up and 1 for down. The keyboard commands pass no `at`, while the block menu
  // passes a caret inside its own block.
  void move(const home::ActingSession& acting, std::int64_t delta, const std::optional<DocSelection>& at) {
    documents::DocumentEditor* editor = mayEdit() ? editorOf(acting) : nullptr;
    if (!editor) return;
    settle(acting, blocks::moveSelectedBlock(editor->controller(), delta, at, describe()));
  }

  // styleId comes from kBlockStyleIds for the registered commands, or straight from a menu entry's
  // value when chooseBlockAction passes it on.
  void format(const home::ActingSession& acting, const std::string& styleId,
              const std::optional<DocSelection>& at) {
    documents::DocumentEditor* editor = mayEdit() ? editorOf(acting) : nullptr;
    if (!editor) return;
    settle(acting, blocks::formatSelectedBlock(editor->controller(), styleId, at, describe()));
  }

  void insertBlock(const home::ActingSession& acting, bool table) {
    documents::DocumentEditor* editor = mayEdit() ? editorOf(acting) : nullptr;
    if (!editor) return;
    // Read here and handed over explicitly, as the insert functions take the place as an argument.
    // It may be empty when the editor has no selection.
    const std::optional<DocSelection> at = editor->engine().selection();
    settle(acting, table ? blocks::insertTableAt(editor->controller(), at)
                         : blocks::insertDividerAt(editor->controller(), at));
  }

  void insertText(const home::ActingSession& acting, const std::string& text,
                  const std::optional<DocSelection>& at) {
    // Tested apart from mayEdit() because the message below needs a live screen.
    if (!shown()) return;
    documents::DocumentEditor* editor = mayEdit() ? editorOf(acting) : nullptr;
    // A read-only screen yields no editor, so it ends in this message too, as does an editor
    // without a selection.
    if (!editor || !at) return screen->error(l10n::tr("Zuerst die Einfügestelle im Text wählen."));
    settle(acting, blocks::insertTextAt(editor->controller(), text, at));
  }

  // The title passes through two helpers, the first of which reads it from a JSON object with a
  // "title" key. Without a session the result is an empty string.
  std::string titleOf(const home::ActingSession& acting) const {
    const state::DocumentSessionPtr session = sessionOf(acting);
    if (!session) return {};
    return blocks::titleLineForInsert(
        blocks::documentTitleForInsert(vardle::Json::object({{"title", session->title}})));
  }

  void quickInsert(const home::ActingSession& acting, i18n::QuickInsert kind) {
    // Not guarded by mayEdit(), since this only reads the selection; insertText makes the edit
    // check and reports when there is no place to insert.
    documents::DocumentEditor* editor = editorOf(acting);
    const std::optional<DocSelection> at =
        editor ? editor->engine().selection() : std::optional<DocSelection>();
    insertText(acting, i18n::quickInsertText(kind, localNow(), titleOf(acting)), at);
  }

  void quickInsertDialog(const home::ActingSession& acting) {
    const state::DocumentSessionPtr session = sessionOf(acting);
    documents::DocumentEditor* editor = session ? documents::editorOf(*session) : nullptr;
    if (!shown()) return;
    // Taken before the dialog opens, so the text goes where the selection was then and not where
    // it is when the dialog answers.
    const std::optional<DocSelection> remembered =
        editor ? editor->engine().selection() : std::optional<DocSelection>();
    const BlockEditorAtOpening opened{session, editor ? editor->lifeToken() : std::weak_ptr<const bool>()};
    // The rows are built once, from the time and title at opening. A dialog left open keeps
    // offering those texts.
    blocks::showQuickInsertDialog(
        screen, blocks::quickInsertRows(localNow(), titleOf(acting)),
        [weak = weak_from_this(), acting, opened, remembered](std::optional<std::string> text) {
          const auto self = weak.lock();
          // An empty `text` inserts nothing and shows no message, unlike a chosen text that has no
          // place to go.
          if (!self || !text || !self->shown()) return;
          // Without an editor at opening there is no place to insert at (and
          // the status line says so); a dialog opened for another document
          // inserts nothing.
          if (!remembered) return self->insertText(acting, *text, std::nullopt);
          if (!self->stillActing(acting, opened)) return;
          self->insertText(acting, *text, remembered);
        });
  }

  void blockMenuAtCaret(const home::ActingSession& acting) {
    documents::DocumentEditor* editor = mayEdit() ? editorOf(acting) : nullptr;
    const vardle::editor::Block* block = editor ? editor->blockAt() : nullptr;
    if (block) blockActions(acting, block->id());
  }

  // Opens the menu only when the block's actions and a caret anchor are both known. Nothing is
  // changed here; the choice arrives later in chooseBlockAction.
  void blockActions(const home::ActingSession& acting, const std::string& blockId) {
    const state::DocumentSessionPtr session = mayEdit() ? sessionOf(acting) : nullptr;
    documents::DocumentEditor* editor = session ? documents::editorOf(*session) : nullptr;
    if (!editor) return;
    const std::optional<blocks::BlockActions> actions = blocks::blockActionsOf(editor->document(), blockId);
    const auto live = documents.lock();
    const std::shared_ptr<AttachmentWiring> attachments = live ? live->attachments() : nullptr;
    // The anchor comes from the attachment wiring, so without live document wiring there is no
    // anchor and no menu.
    const std::optional<QRect> anchor =
        attachments ? attachments->menuAtCaret(kBlockMenuAnchorHeight, acting) : std::nullopt;
    if (!actions || !anchor) return;
    QWidget* window = screen->window();
    // The anchor is in screen coordinates but the menu wants window ones. With the window's origin
    // at (100, 50), an anchor at (140, 90) becomes (40, 40); the size stays the same.
    const QRect local(window->mapFromGlobal(anchor->topLeft()), anchor->size());
    ui::MMenuEntries entries;
    for (const blocks::BlockActionEntry& entry : blocks::blockActionEntries()) {
      const std::string value = entry.value;
      // An entry with an empty value stands for a divider line.
      if (value.empty()) {
        entries.push_back(ui::MMenuDivider{});
        continue;
      }
      // Entries not named below, such as the block styles, stay enabled.
      bool enabled = true;
      if (value == "up") enabled = actions->canMoveUp;
      if (value == "down") enabled = actions->canMoveDown;
      // Depends on whether the command is registered at this moment, because choosing the entry
      // runs it by this name.
      if (value == "link") enabled = commands.has("link.copyBlock");
      if (value == "extract") enabled = results != nullptr;
      entries.push_back(ui::MMenuItem{.value = QString::fromStdString(value),
                                      .label = ui::trq(entry.label),
                                      .enabled = enabled,
                                      .key = QString::fromStdString("block-menu-" + value)});
    }
    const BlockEditorAtOpening opened{session, editor->lifeToken()};
    ui::showMMenu(window, local, std::move(entries), {},
                  [weak = weak_from_this(), acting, opened, blockId](const QVariant& value) {
                    const auto self = weak.lock();
                    // An invalid value means there is no choice to carry out.
                    if (!self || !value.isValid()) return;
                    self->chooseBlockAction(acting, opened, blockId, value.toString().toStdString());
                  });
  }

  // Handles "up", "down", "link" and "extract" by name and treats any other value as a style id
  // for format. A new menu entry that is not a style therefore needs its own branch before the
  // last line.
  void chooseBlockAction(const home::ActingSession& acting, const BlockEditorAtOpening& opened,
                         const std::string& blockId, const std::string& value) {
    // A document switched, closed or edited away under the menu takes no choice.
    documents::DocumentEditor* editor = stillActing(acting, opened);
    // The editor can still be the same one while the block itself was deleted under the open menu.
    if (!editor || !editor->document().isInTree(blockId)) return;
    // A caret at offset 0 of the menu's block, so the action hits that block even if the user's
    // caret has moved elsewhere.
    const DocSelection at = DocSelection::collapsed(DocPosition{blockId, 0});
    if (value == "up") return move(acting, -1, at);
    if (value == "down") return move(acting, 1, at);
    if (value == "link") {
      // The command receives only the acting view and no block id, so the caret must be in the
      // block before it runs.
      editor->controller().select(at);
      return commands.run("link.copyBlock", acting);
    }
    if (value == "extract") {
      if (!results) return;
      // A block without a parent is filed directly by its id. For a nested block the chooser opens
      // instead, and it is not given the block id.
      if (!editor->document().parentOf(blockId))
        return void(workflow::fileBlocks(results, {blockId}, {.mode = workflow::FilingMode::rootBlocks}));
      return void(workflow::chooseBlocks(results));
    }
    format(acting, value, at);
  }
};

BlockCommandsWiring::BlockCommandsWiring(home::HomeScreen& screen, std::shared_ptr<DocumentWiring> documents,
                                         home::CommandTable& commands,
                                         workflow::KnowledgeResultServicesPtr results,
                                         std::function<i18n::DateTime()> localNow)
    : state_(std::make_shared<State>(screen, std::move(documents), commands, std::move(results),
                                     std::move(localNow))) {
  // Captured by the registered callbacks in place of state_, which would form a cycle through
  // State::registrations.
  std::weak_ptr<State> weak = state_;
  // Wraps `run` so that it is called only while State lives; the locked pointer keeps State alive
  // until the command returns. The lambda captures by reference and is used only inside this
  // constructor.
  auto add = [&](std::string id, std::function<void(State&, const home::ActingSession&)> run) {
    state_->registrations.push_back(
        commands.addActing(std::move(id), [weak, run](const home::ActingSession& acting) {
          if (const auto state = weak.lock()) run(*state, acting);
        }));
  };
  // The init capture copies the pointer out of the structured binding. It points to a string
  // literal, so it stays valid for as long as the command exists.
  for (const auto& [id, name] : kBlockMarkCommands)
    add(id, [name = name](State& s, const home::ActingSession& acting) { s.toggleMark(acting, name); });
  add("format.highlight", [](State& s, const home::ActingSession& acting) { s.toggleHighlight(acting); });
  // "quote", for example, becomes the command "format.style.quote" and calls format with "quote"
  // and no fixed place.
  for (const char* style : kBlockStyleIds)
    add(std::string("format.style.") + style,
        [style](State& s, const home::ActingSession& acting) { s.format(acting, style, std::nullopt); });
  add("block.moveUp", [](State& s, const home::ActingSession& acting) { s.move(acting, -1, std::nullopt); });
  add("block.moveDown", [](State& s, const home::ActingSession& acting) { s.move(acting, 1, std::nullopt); });
  add("block.menu", [](State& s, const home::ActingSession& acting) { s.blockMenuAtCaret(acting); });
  add("block.insertTable", [](State& s, const home::ActingSession& acting) { s.insertBlock(acting, true); });
  add("block.insertDivider",
      [](State& s, const home::ActingSession& acting) { s.insertBlock(acting, false); });
  add("document.insertPlaceholder",
      [](State& s, const home::ActingSession& acting) { s.quickInsertDialog(acting); });
  // Each kind inserts its text directly at the caret, without the dialog that
  // "document.insertPlaceholder" opens.
  for (i18n::QuickInsert kind : i18n::allQuickInserts())
    add(std::string(i18n::quickInsertCommand(kind)),
        [kind](State& s, const home::ActingSession& acting) { s.quickInsert(acting, kind); });
}

// Releasing state_ is what silences command, menu and dialog callbacks that are still held
// elsewhere, since they have only weak pointers to it.
BlockCommandsWiring::~BlockCommandsWiring() = default;

}  // namespace qavro::host
