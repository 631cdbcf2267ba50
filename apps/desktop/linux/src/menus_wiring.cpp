/*
 * Supplies the document area with slash commands, a format bar and a selection toolbar by giving
 * DocumentWiring three closures that forward to a shared State. State does not own the screen, the
 * documents or the runner, so it checks what it needs at each use and answers with an empty list,
 * null or no action when something is gone. Commands are looked up for the acting session and run
 * inside the runner's guarded call. MenusWiring owns State, and its destructor takes the closures
 * back.
 */
#include "desktop_host/menus_wiring.h"

#include <QPointer>

#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/format_bar.h"
#include "desktop_editor_integration/slash_commands.h"
#include "desktop_home/command_runner.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::host {

// Must be owned by a shared_ptr: the hooks it builds outlive the call that made them and hold the
// result of weak_from_this. On an object not owned that way the weak pointer would be empty and
// the hooks would do nothing.
struct MenusWiring::State : std::enable_shared_from_this<MenusWiring::State> {
  QPointer<home::HomeScreen> screen;
  std::weak_ptr<DocumentWiring> documents;
  std::weak_ptr<home::CommandRunner> runner;

  State(home::HomeScreen& s, std::shared_ptr<DocumentWiring> d, std::shared_ptr<home::CommandRunner> r)
      : screen(&s), documents(std::move(d)), runner(std::move(r)) {}

  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }

  void unavailable(const std::string& label) const {
    if (shown()) screen->error(l10n::tr("{0}: gerade nicht verfügbar", {label}));
  }

  // Runs `commandId` in the table of `acting`, inside the runner's boundary.
  void run(const std::string& commandId, const home::ActingSession& acting) const {
    const auto live = runner.lock();
    if (!live || !shown()) return;
    // The step captures locals by reference, so this relies on guarded running it before it
    // returns; a deferred step would read dead variables.
    live->guarded([&] {
      editor_integration::runListedCommand(live->commandsFor(acting), commandId,
                                           [this](const std::string& label) { unavailable(label); });
    });
  }

  // shown comes first because it also proves that the screen pointer is not null. Hooks ask this
  // at the moment of use, so a bar built earlier follows a later change to busy or read-only.
  bool writable() const { return shown() && !screen->busy() && !screen->readOnly(); }

  // Resolves the editor from whatever session is open for acting right now, so the result can
  // differ between two calls.
  documents::DocumentEditor* editorOf(const home::ActingSession& acting) const {
    if (!shown()) return nullptr;
    const state::DocumentSessionPtr session = screen->openSession(acting);
    // The qualified name is needed, as the member function of the same name hides the free one.
    return session && !session->disposed() ? documents::editorOf(*session) : nullptr;
  }

  // Starts from a session the caller already holds, with the same checks; used when a bar is being
  // built.
  documents::DocumentEditor* editorOfSession(const state::DocumentSessionPtr& session) const {
    return shown() && session && !session->disposed() ? documents::editorOf(*session) : nullptr;
  }

  editor_integration::FormatBarHooks barHooks(const home::ActingSession& acting,
                                              const documents::DocumentEditor& editor) const {
    // Held weakly so that a bar still on screen does not keep State alive after MenusWiring is
    // gone.
    const std::weak_ptr<const State> self = weak_from_this();
    return editor_integration::FormatBarHooks{
        .life = editor.lifeToken(),
        .writable =
            [self] {
              const auto state = self.lock();
              return state && state->writable();
            },
        .run =
            [self, acting](const std::string& commandId) {
              if (const auto state = self.lock()) state->run(commandId, acting);
            },
        .formatBlock =
            [self, acting, mine = &editor, life = editor.lifeToken()](
                const std::string& styleId, const std::optional<vardle::editor::DocSelection>& at) {
              const auto state = self.lock();
              // Only while the view still shows the bar's editor.
              documents::DocumentEditor* editor =
                  state && !life.expired() ? state->editorOf(acting) : nullptr;
              // The stored pointer is only compared, never dereferenced, as its editor may be
              // gone. The life token covers the case where a new editor has been allocated at the
              // same address, which the comparison alone would accept.
              if (!editor || editor != mine || !state->writable()) return;
              // The command receives only an id and no range, so the wanted selection has to be in
              // place before it runs. A styleId of "x" runs "format.style.x".
              if (at) editor->controller().select(*at);
              state->run("format.style." + styleId, acting);
            },
    };
  }

  QWidget* formatBar(const state::DocumentSessionPtr& session, const home::ActingSession& acting,
                     QWidget* parent) const {
    documents::DocumentEditor* editor = editorOfSession(session);
    // Null tells the caller that there is no bar to show, for instance because the session was
    // disposed in the meantime.
    if (!editor) return nullptr;
    return new editor_integration::EditorFormatBar(editor->controller(), barHooks(acting, *editor), parent);
  }

  QWidget* selectionToolbar(const state::DocumentSessionPtr& session, const home::ActingSession& acting,
                            vardle::editor::BlockEditorView* view, QWidget* area) const {
    documents::DocumentEditor* editor = editorOfSession(session);
    // The view must show this session's editor. Otherwise the toolbar would follow the selection
    // of one document while its commands went to another.
    if (!editor || !view || !area || &view->controller() != &editor->controller()) return nullptr;
    return new editor_integration::SelectionToolbar(*view, barHooks(acting, *editor), area);
  }

  std::vector<pane::SlashItem> slashCommands(const home::ActingSession& acting) const {
    const auto live = runner.lock();
    if (!live || !shown()) return {};
    const std::weak_ptr<const State> self = weak_from_this();
    editor_integration::SlashCommandHooks hooks{
        .guard =
            [self](const std::function<void()>& step) {
              const auto state = self.lock();
              // The runner is locked into r for the whole step, so it cannot be destroyed while
              // the step runs. If State or the runner is gone, the step is dropped.
              if (const auto r = state ? state->runner.lock() : nullptr) r->guarded(step);
            },
        .unavailable =
            [self](const std::string& label) {
              if (const auto state = self.lock()) state->unavailable(label);
            },
    };
    std::vector<pane::SlashItem> items;
    // The range expression is evaluated once, so hooks is moved only once. Entries are taken by
    // mutable reference because their texts and actions are moved into the pane's items.
    for (editor_integration::SlashCommandEntry& entry :
         editor_integration::slashCommandEntries(live->commandsFor(acting), std::move(hooks)))
      items.push_back(pane::SlashItem{std::move(entry.id), std::move(entry.label), std::move(entry.hint),
                                      std::move(entry.keywords), std::move(entry.action)});
    return items;
  }
};

// documents is copied into State and not moved, because the constructor body still uses it; it
// must not be null.
MenusWiring::MenusWiring(home::HomeScreen& screen, std::shared_ptr<DocumentWiring> documents,
                         std::shared_ptr<home::CommandRunner> runner)
    : state_(std::make_shared<State>(screen, documents, std::move(runner))) {
  // DocumentWiring stores these closures, so the weak pointer leaves MenusWiring as the only
  // lasting owner of State.
  const std::weak_ptr<State> weak = state_;
  documents->setMenus(DocumentWiring::MenuLinks{
      .slashCommands =
          [weak](const home::ActingSession& acting) {
            const auto state = weak.lock();
            return state ? state->slashCommands(acting) : std::vector<pane::SlashItem>{};
          },
      .formatBar = [weak](const state::DocumentSessionPtr& session, const home::ActingSession& acting,
                          QWidget* parent) -> QWidget* {
        const auto state = weak.lock();
        return state ? state->formatBar(session, acting, parent) : nullptr;
      },
      .selectionToolbar = [weak](const state::DocumentSessionPtr& session, const home::ActingSession& acting,
                                 vardle::editor::BlockEditorView* view, QWidget* area) -> QWidget* {
        const auto state = weak.lock();
        return state ? state->selectionToolbar(session, acting, view, area) : nullptr;
      },
  });
}

MenusWiring::~MenusWiring() {
  // Empty links replace the closures if the documents still exist. This clears whatever links are
  // set, so when one MenusWiring replaces another on the same documents, the old one must be
  // destroyed before the new one is built.
  if (const auto documents = state_->documents.lock()) documents->setMenus({});
}

}  // namespace qavro::host
