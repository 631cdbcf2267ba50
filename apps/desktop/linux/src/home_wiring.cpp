/*
 * Builds the home screen with everything around it in one factory, and answers the window's close
 * request. The factory first makes what the screen needs as dependencies (lifecycle, search,
 * documents, section contents, frame), then the screen, then the wirings that need a live screen,
 * and last the start panel. HomeParts holds what was built, and HomePartsKeeper, a child object of
 * the screen, takes it apart when the screen goes. Many callbacks are made before the thing they
 * call exists, so they look it up through weak or guarded pointers at call time and do nothing, or
 * give a fallback, when it is missing.
 */
#include "desktop_host/home_wiring.h"

#include <QDebug>
#include <QDesktopServices>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <string_view>

#include "desktop_device/shortcut_catalogue.h"
#include "desktop_device/storage_vault_migrator.h"
#include "desktop_document_area/document_area.h"
#include "desktop_document_list/entity_merge_flow.h"
#include "desktop_document_list/list_panel.h"
#include "desktop_document_list/structure_writes.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_documents/document_editor.h"
#include "desktop_frame/brand_frame.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/pick_one.h"
#include "desktop_home/qt_focus_tree.h"
#include "desktop_home/window_commands.h"
#include "desktop_home/window_helpers.h"
#include "desktop_host/after_edit_wiring.h"
#include "desktop_host/after_pending_paint.h"
#include "desktop_host/attachment_wiring.h"
#include "desktop_host/bench_wiring.h"
#include "desktop_host/block_commands_wiring.h"
#include "desktop_host/collection_dialog_wiring.h"
#include "desktop_host/collection_view_wiring.h"
#include "desktop_host/commands_wiring.h"
#include "desktop_host/conflicts_wiring.h"
#include "desktop_host/custom_types.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/early_load_wiring.h"
#include "desktop_host/editing_commands_wiring.h"
#include "desktop_host/embeds_wiring.h"
#include "desktop_host/entity_commands_wiring.h"
#include "desktop_host/filing_wiring.h"
#include "desktop_host/global_search_wiring.h"
#include "desktop_host/graph_section_wiring.h"
#include "desktop_host/header_lines_wiring.h"
#include "desktop_host/history_wiring.h"
#include "desktop_host/import_wiring.h"
#include "desktop_host/index_lifecycle_wiring.h"
#include "desktop_host/info_panel_wiring.h"
#include "desktop_host/link_dialog_wiring.h"
#include "desktop_host/list_actions_wiring.h"
#include "desktop_host/maintenance_wiring.h"
#include "desktop_host/menus_wiring.h"
#include "desktop_host/mirror_edits_wiring.h"
#include "desktop_host/note_export_wiring.h"
#include "desktop_host/operation_commands_wiring.h"
#include "desktop_host/people_view_wiring.h"
#include "desktop_host/people_wiring.h"
#include "desktop_host/quick_capture_wiring.h"
#include "desktop_host/quick_open_wiring.h"
#include "desktop_host/readable_export_wiring.h"
#include "desktop_host/reminders_wiring.h"
#include "desktop_host/rich_clipboard_wiring.h"
#include "desktop_host/search_commands_wiring.h"
#include "desktop_host/search_facets_wiring.h"
#include "desktop_host/search_wiring.h"
#include "desktop_host/semantic_home_wiring.h"
#include "desktop_host/settings_wiring.h"
#include "desktop_host/task_filter_commands.h"
#include "desktop_host/task_inline_wiring.h"
#include "desktop_host/task_results_wiring.h"
#include "desktop_host/task_section_wiring.h"
#include "desktop_host/templates_wiring.h"
#include "desktop_host/term_marks_wiring.h"
#include "desktop_host/term_mention_review_wiring.h"
#include "desktop_host/term_view_wiring.h"
#include "desktop_host/trash_wiring.h"
#include "desktop_host/web_cards_wiring.h"
#include "desktop_host/weekly_review_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_lifecycle/home_lifecycle_host.h"
#include "desktop_lifecycle/lifecycle_commands.h"
#include "desktop_lifecycle/real_services.h"
#include "desktop_people/people_operations.h"
#include "desktop_state/document_session.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/document_types.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {
namespace {

// What lives beside the home screen for as long as it does: the lifecycle
// with the home screen as its host, and the start panel in the frame's body. Owned by a child object of
// the home screen, which detaches the lifecycle from its host first.
struct HomeParts {
  // Shared with the screen and several wirings, so it can outlive this struct and, above all, the
  // host below.
  std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle;
  // The lifecycle knows the host only by the raw pointer given to attach(), so it has to be
  // detached before the host is destroyed.
  std::unique_ptr<lifecycle::HomeLifecycleHost> host;
  std::shared_ptr<DocumentWiring> documents;
  std::shared_ptr<TrashWiring> trash;
  std::shared_ptr<HistoryWiring> history;
  std::unique_ptr<HeaderLinesWiring> headerLines;
  std::shared_ptr<WindowReminders> reminders;
  std::unique_ptr<PeopleWiring> people;
  std::unique_ptr<CollectionDialogWiring> collections;
  // The rich clipboard's callback holds a raw pointer to this object, so richClipboard must be
  // released before it.
  std::unique_ptr<AfterEditWiring> afterEdit;
  std::unique_ptr<TermMarksWiring> termMarks;
  std::unique_ptr<LinkDialogWiring> linkDialogs;
  std::unique_ptr<RichClipboardWiring> richClipboard;
  std::unique_ptr<WebCardsWiring> webCards;
  std::unique_ptr<EmbedsWiring> embeds;
  std::unique_ptr<QuickCaptureWiring> quickCapture;
  std::unique_ptr<QuickOpenWiring> quickOpen;
  std::unique_ptr<ImportWiring> imports;
  std::unique_ptr<NoteExportWiring> noteExports;
  // The lifecycle's export rerun calls this object through a raw pointer, so it must stay in place
  // as long as the lifecycle can rerun a job.
  std::unique_ptr<ReadableExportWiring> readableExports;
  std::unique_ptr<TaskResultsWiring> taskResults;
  std::unique_ptr<BlockCommandsWiring> blockCommands;
  std::unique_ptr<MenusWiring> menus;
  std::unique_ptr<EditingCommandsWiring> editing;
  // Qt's parent widgets own the screen, the slot and the panel. The guarded pointers turn null
  // when the widget is deleted, which is what presentStart checks.
  QPointer<home::HomeScreen> screen;
  QPointer<QWidget> startSlot;
  QPointer<lifecycle::StartPanel> startPanel;
  // The commands of the home screen and the lifecycle in the window's table.
  std::vector<home::CommandTable::Registration> windowCommands;
  std::unique_ptr<lifecycle::LifecycleCommands> lifecycleCommands;
  std::unique_ptr<SettingsWiring> settings;
  std::unique_ptr<MaintenanceCommands> maintenanceCommands;
  std::unique_ptr<MirrorEditsWiring> mirrorEdits;
  std::unique_ptr<OperationCommandsWiring> operations;
  std::unique_ptr<EntityCommandsWiring> entityCommands;
  std::shared_ptr<IndexLifecycleWiring> index;
  std::unique_ptr<SemanticHomeWiring> semantic;
  std::unique_ptr<GraphSection> graph;
  std::unique_ptr<GlobalSearchSection> globalSearch;
  std::unique_ptr<SearchFacetsWiring> searchFacets;
  std::unique_ptr<PeopleViewSection> peopleView;
  std::unique_ptr<CollectionViewSection> projectsView;
  std::unique_ptr<CollectionViewSection> topicsView;
  std::unique_ptr<TermViewSection> termView;
  std::unique_ptr<TaskSection> tasks;
  std::unique_ptr<ConflictsWiring> conflicts;

  // Fills the start panel once the lifecycle has its host, then shows the
  // lifecycle's state in it.
  void presentStart() {
    // The frame may ask for the start panel while the factory is still at work, before host is set
    // or the slot is built. Such calls return without effect, and the factory calls this once more
    // at its end. The panel is made on the first call that gets through and only given new state
    // after that.
    if (!host || !screen || !startSlot) return;
    if (!startPanel) {
      startPanel = new lifecycle::StartPanel(lifecycle::startPanelActions(lifecycle, *host), startSlot);
      startSlot->layout()->addWidget(startPanel);
    }
    startPanel->present(lifecycle::startPanelState(*lifecycle, screen->busyShown()));
  }
};

// Ties the life of HomeParts to the screen through Qt's parent and child rule. It is not the only
// owner: the start panel's build function holds the parts too, which is why the destructor
// releases the wirings one by one instead of relying on the struct's own destruction.
class HomePartsKeeper final : public QObject {
 public:
  HomePartsKeeper(std::shared_ptr<HomeParts> parts, QObject* owner)
      : QObject(owner), parts_(std::move(parts)) {}
  // Qt deletes child objects from the base class destructors, so the HomeScreen part of the screen
  // is already gone when this runs as part of the screen's deletion. Steps added here must not
  // call into the screen.
  ~HomePartsKeeper() override {
    // This comes first so that the lifecycle cannot call a host whose screen is being taken down.
    if (parts_->lifecycle) parts_->lifecycle->attach(nullptr);
    // Must go before afterEdit, because its callback calls afterEdit through a raw pointer.
    parts_->richClipboard.reset();
    parts_->webCards.reset();
    parts_->embeds.reset();
    parts_->afterEdit.reset();
    parts_->termMarks.reset();
    parts_->linkDialogs.reset();
    // Documents and reminders are shared with other objects, so dropping this reference might not
    // end them. They are told to detach from the screen instead.
    if (parts_->documents) parts_->documents->detach();
    if (parts_->reminders) parts_->reminders->detach();
    parts_->quickCapture.reset();
    parts_->imports.reset();
    parts_->lifecycleCommands.reset();
    parts_->settings.reset();
    parts_->maintenanceCommands.reset();
    parts_->operations.reset();
    parts_->index.reset();
    parts_->windowCommands.clear();
  }

 private:
  std::shared_ptr<HomeParts> parts_;
};

// The label a command shows (its shortcut action's), else its id.
std::string commandLabel(const std::string& commandId) {
  for (const device::ShortcutAction& action : *device::shortcutActions())
    if (action.id == commandId) return action.label;
  return commandId;
}

// Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z anywhere in the window run "edit.undo" and
// "edit.redo" quietly through the registry (an editor or field that takes
// the keys itself goes first).
void installUndoKeys(home::HomeScreen& screen, const std::shared_ptr<home::CommandRunner>& commands) {
  const std::weak_ptr<home::CommandRunner> weak = commands;
  auto bind = [&screen, weak](const QKeySequence& keys, const char* commandId) {
    auto* shortcut = new QShortcut(keys, &screen);
    shortcut->setContext(Qt::WindowShortcut);
    // The lambda keeps commandId as a bare pointer, so bind must be given string literals or other
    // text that lives as long as the shortcut. The runner is held weakly, and a key pressed after
    // it is gone does nothing.
    QObject::connect(shortcut, &QShortcut::activated, &screen, [weak, commandId] {
      if (const auto runner = weak.lock()) runner->runQuietly(commandId);
    });
  };
  bind(QKeySequence(Qt::CTRL | Qt::Key_Z), "edit.undo");
  bind(QKeySequence(Qt::CTRL | Qt::Key_Y), "edit.redo");
  bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "edit.redo");
}

// Opens a document in the main view for as long as the wiring lives.
std::function<void(const std::string&)> opener(const std::shared_ptr<DocumentWiring>& documents) {
  return [weak = std::weak_ptr<DocumentWiring>(documents)](const std::string& documentId) {
    if (const auto live = weak.lock()) live->open(documentId);
  };
}

// What the document list asks of the window: opening a document, and the
// vault writes behind its menus and drag and drop.
// The command a shared document action of the list runs ("doc-share" ->
// "document.share"); none for "doc-open" and unknown values.
std::optional<std::string> listDocumentCommand(const std::string& value) {
  constexpr std::string_view prefix = "doc-";
  // Values without the prefix have no command here. "assign" is one of them, which is why
  // listOffers maps it to "document.assign" itself.
  if (!value.starts_with(prefix)) return std::nullopt;
  const std::string action = value.substr(prefix.size());
  for (const pane::DocumentAction& known : pane::documentActions())
    if (action == known.value) return std::string(known.command);
  return std::nullopt;
}

// The list's menu values the window runs: a document action runs only when
// its command is registered; its entry is shown disabled otherwise.
bool listOffers(const std::weak_ptr<home::CommandTable>& commands, const std::string& value) {
  const std::string command =
      value == "assign" ? std::string("document.assign") : listDocumentCommand(value).value_or(std::string());
  // No command means the value needs no handler from the table, so it is offered. "doc-open" takes
  // this way out: listDocumentCommand gives nothing for it and the string stays empty. "doc-share"
  // becomes "document.share" and is offered only if the table still exists and has that command.
  if (command.empty()) return true;
  const auto table = commands.lock();
  return table && table->has(command);
}

// Opens the document in the main view, then runs the command on it while it
// is still the open one.
void runOnDocument(const std::weak_ptr<DocumentWiring>& weak,
                   const std::weak_ptr<home::CommandTable>& commands, state::Container* container,
                   const std::string& documentId, std::string command) {
  const auto live = weak.lock();
  if (!live) return;
  // Opening is asynchronous, so the command waits for the result. The lambda captures the result
  // as well, in order to ask it for a failure; a document that failed to open drops the command
  // without a message.
  const device::AsyncResult<void> opened = live->open(documentId);
  opened.whenReady([opened, commands, container, documentId, command] {
    if (opened.failure()) return;
    // Another document may have become active while this one was opening. The command acts on
    // whatever is open, so it runs only if the active session still has the requested id.
    const state::DocumentSessionPtr active =
        container->read(state::document_session::documentSessionsProvider).active();
    const auto table = commands.lock();
    if (table && active && active->id() == documentId) table->run(command);
  });
}

document_list::ListPanelServices listServices(app::AppContext& context,
                                              std::shared_ptr<device::PreferencesController> preferences,
                                              const std::shared_ptr<DocumentWiring>& documents,
                                              const std::shared_ptr<home::CommandTable>& commandTable,
                                              const std::shared_ptr<WiringCensus>& census) {
  const workflow::RecentPlaces places = recentPlacesOf(context);
  // Kept for the census at the end of the callbacks: the hooks for sorting, structure, activity
  // order and the weekly review count as set only when there are preferences that can store the
  // choice.
  const bool storesChoices = preferences != nullptr;
  const std::weak_ptr<home::CommandTable> commands = commandTable;
  return document_list::ListPanelServices{
      .container = &context.container(),
      .ui = context.services().uiExecutor,
      .preferences = preferences,
      .callbacks =
          [open = opener(documents), weak = std::weak_ptr<DocumentWiring>(documents), places, commands,
           container = &context.container(), census, storesChoices, preferences,
           worker = context.services().vaultWorker](home::HomeScreen& home) {
            // Runs when a list is made for a home screen, not when the services are put together.
            // The wiring and the command table are therefore held weakly, while the container is a
            // raw pointer that has to outlive the list.
            document_list::ListCallbacks callbacks;
            callbacks.onOpen = open;
            callbacks.onOpenAt = [weak](const std::string& documentId, const std::string& blockId) {
              if (const auto live = weak.lock()) live->open(documentId, blockId);
            };
            callbacks.onAssign = [weak, commands, container](const std::string& documentId) {
              runOnDocument(weak, commands, container, documentId, "document.assign");
            };
            // The built-in types and the vault's own.
            auto types = std::make_shared<CachedDocumentTypes>(container);
            // This callback and the next two share one type lookup and ask it at each call instead
            // of keeping a copy of the types.
            callbacks.documentTypeLabel = [types](const std::optional<std::string>& type) {
              return ui::documentTypeLabel(type, types->now()).toStdString();
            };
            callbacks.documentTypeIcon = [types](const std::optional<std::string>& type) {
              // A document without a type gets the icon of "note". The label and base type
              // callbacks pass the missing type on as it is.
              return ui::documentTypeIcon(type.value_or("note"), types->now());
            };
            callbacks.baseTypeOf = [types](const std::optional<std::string>& type) {
              return home::baseTypeOf(type, types->now());
            };
            // The set is built up in layers. It starts from the inert actions, then gets those
            // that open or run something, and is then passed to StructureWrites, which returns the
            // set with the writes. Anything assigned to actions before that step is input to it,
            // so the order matters.
            document_list::StructureActions actions = document_list::inertActions();
            actions.recentPlaces = [places] { return places.list(); };
            actions.offers = [commands](const std::string& value) { return listOffers(commands, value); };
            actions.newNote = [weak, places](const std::string& entityId) {
              if (const auto live = weak.lock())
                live->createNoteIn(entityId, [places](const std::string& id) { places.remember(id); });
            };
            actions.runDocumentAction = [open, weak, commands, container](const std::string& documentId,
                                                                          const std::string& actionId,
                                                                          const QRect&) {
              // Has to be handled before the lookup, since listDocumentCommand gives no command
              // for it. An unknown value falls through both tests and does nothing.
              if (actionId == "doc-open") return open(documentId);
              if (const auto command = listDocumentCommand(actionId))
                runOnDocument(weak, commands, container, documentId, *command);
            };
            actions.assignDocument = [weak, commands, container](const std::string& documentId) {
              runOnDocument(weak, commands, container, documentId, "document.assign");
            };
            actions.openEntity = [weak, screen = QPointer<home::HomeScreen>(&home)](const std::string& kind,
                                                                                    const std::string& id) {
              if (const auto live = weak.lock(); live && screen) openCollection(*screen, *live, kind, id);
            };
            // The vault writes need the document wiring. If it is already gone the list still gets
            // its other actions, but no structure writes, collection actions or merge.
            if (const auto live = weak.lock()) {
              document_list::StructureWriteHooks hooks = live->structureWriteHooks();
              hooks.rememberPlace = [places](const std::string& id) { places.remember(id); };
              // Noted before the hooks are moved into StructureWrites, because the census has to
              // see which of them are set.
              census->note("structure-writes", hooksOf(hooks));
              const auto writes = document_list::StructureWrites::create(*container, std::move(hooks));
              actions = writes->actions(actions);
              addCollectionActions(
                  actions,
                  [weak]() -> std::shared_ptr<people::CollectionOperations> {
                    const auto documents = weak.lock();
                    return documents ? documents->collections() : nullptr;
                  },
                  home);
              // The action keeps its own copy of writes, since the local one ends with this block.
              actions.mergeEntity = [writes, container,
                                     screen = QPointer<home::HomeScreen>(&home)](const std::string& id) {
                if (screen) document_list::mergeEntityAsked(screen, *container, writes, id);
              };
            }
            // The finished actions must be in the callbacks before the two wiring calls below,
            // which get the callbacks as a whole. The census reads the slots after both, so that
            // it counts what they have set.
            callbacks.actions = std::move(actions);
            wireListActions(callbacks, home,
                            {.container = container,
                             .preferences = preferences,
                             .commands = commands,
                             .open = [weak](const std::string& documentId) {
                               const auto live = weak.lock();
                               return live ? live->open(documentId) : device::AsyncResult<void>::completed();
                             }});
            wireWeeklyReview(
                callbacks, home,
                {.container = container, .preferences = preferences, .commands = commands, .worker = worker});
            std::vector<HookSlot> slots = hooksOf(callbacks);
            // The list panel stores the view menu's choices in the preferences itself.
            for (HookSlot& slot : slots)
              if (slot.hook == "onSortChanged" || slot.hook == "onStructureChanged" ||
                  slot.hook == "onActivityOrderChanged" || slot.hook == "onWeekReviewed")
                slot.set = storesChoices;
            census->note("list", std::move(slots));
            return callbacks;
          },
      .now = {},
  };
}

// The reason the second view shows when the pipeline could not make a session.
std::optional<std::string> secondReason(documents::SecondSession::Obstacle obstacle) {
  using Obstacle = documents::SecondSession::Obstacle;
  using Draft = document_area::SessionObstacles::Draft;
  document_area::SessionObstacles obstacles;
  // Each obstacle sets the one flag that readOnlyReason reads for it. There is no default case, so
  // a compiler can warn when the enum gains a value; without a case of its own, that value would
  // reach readOnlyReason with no flag set.
  switch (obstacle) {
    case Obstacle::none:
      return std::nullopt;
    case Obstacle::blocked:
      obstacles.blocked = true;
      break;
    case Obstacle::conflict:
      // The obstacle only says that there is a conflict, not how many heads there are. The value 2
      // is the smallest number that is more than one.
      obstacles.heads = 2;
      break;
    case Obstacle::deleted:
      obstacles.deleted = true;
      break;
    case Obstacle::draftDiffers:
      obstacles.draft = Draft::differs;
      break;
    case Obstacle::draftUnreadable:
      obstacles.draft = Draft::unreadable;
      break;
    case Obstacle::newerEditor:
      obstacles.editorFails = true;
      break;
  }
  return document_area::readOnlyReason(obstacles);
}

// The second view's own sessions, made by the document pipeline.
device::AsyncResult<document_area::SecondOpening> openSecond(const std::weak_ptr<DocumentWiring>& weak,
                                                             const std::string& documentId) {
  // The caller gets a SecondOpening in every case and no failed result. With the wiring gone, or
  // when making the session fails, the session is null and a reason is given. Otherwise the
  // pipeline's session is passed on with the reason for its obstacle, which is empty for
  // Obstacle::none.
  const auto documents = weak.lock();
  if (!documents)
    return device::AsyncResult<document_area::SecondOpening>::completed(
        document_area::SecondOpening{nullptr, secondReason(documents::SecondSession::Obstacle::blocked)});
  device::AsyncPromise<document_area::SecondOpening> promise;
  const device::AsyncResult<documents::SecondSession> made = documents->openSecondSession(documentId);
  // The lambda captures made as well, because it needs the result object to tell failure from
  // success.
  made.whenReady([made, promise]() mutable {
    if (made.failure())
      return promise.complete(document_area::SecondOpening{
          nullptr, secondReason(documents::SecondSession::Obstacle::newerEditor)});
    const documents::SecondSession session = made.get();
    promise.complete(document_area::SecondOpening{session.session, secondReason(session.obstacle)});
  });
  return promise.result();
}

// What the document area asks of the window besides its list and panes.
document_area::DocumentAreaHooks areaHooks(app::AppContext& context, home::HomeScreen& home,
                                           const std::shared_ptr<DocumentWiring>& documents) {
  // The hooks can outlive both the wiring and the screen, so they hold the one weakly and the
  // other through a guarded pointer. Only blockOwner takes the context, by reference, and needs it
  // to live as long as the hooks.
  std::weak_ptr<DocumentWiring> weak = documents;
  QPointer<home::HomeScreen> screen(&home);
  document_area::DocumentAreaHooks hooks;
  // With the wiring gone the result is already completed, so a caller that waits for it goes on
  // instead of hanging.
  hooks.openDocument = [weak](const std::string& documentId, std::optional<std::string> blockId) {
    if (const auto live = weak.lock()) return live->open(documentId, std::move(blockId));
    return device::AsyncResult<void>::completed();
  };
  hooks.openSecondSession = [weak](const std::string& documentId) { return openSecond(weak, documentId); };
  hooks.attachSecondListener = [weak](const state::DocumentSessionPtr& session) {
    if (const auto live = weak.lock()) live->attachSecondListener(session);
  };
  hooks.attachMainListener = [weak](const state::DocumentSessionPtr& session) {
    if (const auto live = weak.lock()) live->attachMainListener(session);
  };
  hooks.pickDocument = [screen](const QString& title,
                                std::vector<document_area::PickerCandidate> candidates) {
    if (!screen) return device::AsyncResult<std::optional<std::string>>::completed(std::nullopt);
    return home::guardedAnswer(home::PickerGuard(*screen),
                               document_area::pickDocumentId(screen, title, std::move(candidates)));
  };
  hooks.openCollection = [screen](const std::string& kind, const std::string& id) {
    if (!screen || !screen->mounted()) return;
    // Every kind other than "project" is taken as a topic. The id is selected before the section
    // changes, so the section already has its selection when it is shown.
    if (kind == "project") {
      screen->setSelectedProjectId(id);
      screen->goToSection(state::section::kProjects);
    } else {
      screen->setSelectedTopicId(id);
      screen->goToSection(state::section::kTopics);
    }
  };
  hooks.attachFiles = [weak](std::vector<std::string> paths) {
    if (const auto live = weak.lock()) live->attachments()->attachDroppedFiles(std::move(paths));
  };
  hooks.backlinks = inspectorBacklinks(context.container(), [screen] {
    if (screen && screen->mounted()) screen->setState();
  });
  const InspectorBodies inspector = inspectorBodies(context, screen, weak);
  hooks.inspectorBody = inspector.body;
  hooks.inspectorBodyStamp = inspector.stamp;
  hooks.editorHost = documents->editorHost();
  hooks.openReferenceInSecondView =
      [weak = std::weak_ptr<DocumentWiring>(documents)](const std::string& targetId) {
        if (const auto live = weak.lock()) live->openReference(targetId, true);
      };
  // Looks the block up in a job that gets only the vault's folder and the block id. An empty
  // answer can mean that no vault is open, that the job failed or that it found no owner; the
  // caller cannot tell these apart.
  hooks.blockOwner = [&context](const std::string& blockId) {
    device::AsyncPromise<std::optional<std::string>> promise;
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    if (!vault) {
      promise.complete(std::nullopt);
      return promise.result();
    }
    jobs::runJob(
        context.services().uiExecutor,
        [folder = vault->directory(), blockId] { return jobs::blockOwner(folder, blockId); },
        jobs::JobDone<std::optional<std::string>>(
            [promise](vardle::worker::Outcome<std::optional<std::string>> owner) mutable {
              promise.complete(owner.ok() ? owner.get() : std::nullopt);
            }));
    return promise.result();
  };
  return hooks;
}

// The documents section's area in the frame's document pane: the document
// list, and the document pane of each view.
frame::DocumentContent documentContent(app::AppContext& context,
                                       const std::shared_ptr<home::CommandTable>& commands,
                                       const std::shared_ptr<device::PreferencesController>& preferences,
                                       const std::shared_ptr<DocumentWiring>& documents,
                                       const std::shared_ptr<WiringCensus>& census,
                                       const std::shared_ptr<HistoryWiring>& history) {
  // A shared cell with a guarded pointer inside. The shared part lets showIn, build and present
  // look at the same place although the area does not exist yet, and the guarded part turns null
  // when Qt deletes the area, so none of them can reach a dead widget.
  auto area = std::make_shared<QPointer<document_area::DocumentArea>>();
  documents->showIn([area]() -> document_area::DocumentArea* { return area->data(); });
  // The captures are evaluated now, not when build runs. The pane factory and the list services
  // are therefore made at this moment, and header lines have to be added to the documents before
  // this function is called.
  return frame::DocumentContent{
      .build = [area, &context, weakCommands = std::weak_ptr<home::CommandTable>(commands), preferences,
                weakDocuments = std::weak_ptr<DocumentWiring>(documents), pane = documents->paneFactory(),
                census, history,
                list = document_list::documentListFactory(
                    listServices(context, preferences, documents, commands, census))](
                   home::HomeScreen& home, QWidget* parent) -> QWidget* {
        const auto live = weakDocuments.lock();
        if (!live) return nullptr;
        // areaHooks must fill the inspector hooks first, because withHistoryTab wraps what it
        // finds there and handles only the history tab itself.
        document_area::DocumentAreaHooks hooks = areaHooks(context, home, live);
        history->withHistoryTab(hooks.inspectorBody, hooks.inspectorBodyStamp);
        hooks.list = list;
        hooks.pane = pane;
        // A timer of zero length runs the task on a later turn of the event loop. With the screen
        // as its context, Qt drops the task if the screen is deleted before then.
        hooks.afterFrame = [screen = QPointer<home::HomeScreen>(&home)](std::function<void()> task) {
          QTimer::singleShot(0, screen, std::move(task));
        };
        census->note("area", hooksOf(hooks));
        // The area gets a bare pointer to the table, which is null if the table is already gone,
        // and does not keep the table alive. The shared pointer here protects it only until build
        // returns.
        auto table = weakCommands.lock();
        *area = new document_area::DocumentArea(home, table.get(), preferences, std::move(hooks), parent);
        return area->data();
      },
      .present =
          [area](const home::Refresh& refresh) {
            // The frame may present before build has run or after the area was deleted; the
            // pointer is null in both cases.
            if (*area) (*area)->present(refresh);
          },
  };
}

}  // namespace

HostHome homeScreenContent() {
  auto tree = std::make_shared<home::QtFocusTree>();
  // Stands in for the screen in callbacks that are made before it exists. The factory fills the
  // cell right after constructing the screen; until then, and again once Qt has deleted the
  // screen, readers get null and have to check for it.
  auto built = std::make_shared<QPointer<home::HomeScreen>>();

  HostHome content;
  content.focusTree = tree;
  content.contentsLoads = std::make_shared<lifecycle::VaultContentsLoads>();
  content.factory = [tree, built, census = content.census, early = content.earlyLoad,
                     loads = content.contentsLoads](app::AppContext& context, QWidget* parent) -> QWidget* {
    // Filled bit by bit and handed to the HomeScreen further down. The frame is made from some of
    // these fields, so preferences, commands, search and the shortcut catalogue have to be set
    // before it.
    home::HomeDependencies deps;
    deps.container = &context.container();
    deps.deviceStore = context.services().deviceStore;
    deps.preferences = context.services().preferences;
    deps.channels = context.services().hostChannels;
    deps.focusTree = tree;
    // Callbacks stored inside the parts capture this pointer weakly. A strong capture there would
    // let the parts keep themselves alive for good.
    auto parts = std::make_shared<HomeParts>();
    // Comes first because the reminders, the search, the index and the documents are all
    // constructed with it. The early load is read from its holder here, at the time the factory
    // runs.
    parts->lifecycle = lifecycle::makeVaultLifecycle(lifecycle::RealServiceDependencies{
        .store = context.services().deviceStore,
        .loop = context.services().uiExecutor,
        .channels = context.services().hostChannels,
        .migrators = [] { return device::makeStorageVaultMigrator(); },
        .dialogParent = parent,
        .files = context.services().vaultFiles,
        .earlyLoad = *early,
        .contentsLoads = loads,
    });
    wireMaintenance(context, parts->lifecycle, [built]() -> home::HomeScreen* { return built->data(); });
    deps.lifecycle = parts->lifecycle;
    parts->reminders = std::make_shared<WindowReminders>(
        context, parts->lifecycle,
        [weak = std::weak_ptr<HomeParts>(parts)](const std::string& documentId, const std::string& blockId) {
          // The reminders are made before the document wiring, so the callback looks the documents
          // up through the parts when it is called. A reminder opened before they exist has no
          // effect.
          if (const auto live = weak.lock(); live && live->documents)
            live->documents->open(documentId, blockId);
        });
    deps.reminders = parts->reminders;
    // The capture panel's calls reach quick capture's wiring (set below, once the screen is built).
    census->note("reminders", {{"handleQuickCapture", true}});
    // One search for the home screen: the global query of the search state and
    // the index the lifecycle opens, checks, updates and swaps.
    // Publishing another index reloads all of the graph view's index edges.
    auto windowSearch = std::make_shared<WindowSearch>(context.container(), parts->lifecycle,
                                                       [weak = std::weak_ptr<HomeParts>(parts)] {
                                                         const auto live = weak.lock();
                                                         if (live && live->graph)
                                                           live->graph->noteIndexChanges(std::nullopt);
                                                       });
    // Similar passages: the semantic worker's syncs follow the index requests.
    parts->semantic = std::make_unique<SemanticHomeWiring>(
        context, [built]() -> home::HomeScreen* { return built->data(); }, parts->lifecycle);
    // The semantic wiring must exist by now: the index below takes its sync and busy hooks, and
    // the composed search its stop function and indicator.
    windowSearch->setSimilarPassages(parts->semantic->globalSimilar());
    parts->index = IndexLifecycleWiring::create(
        context, [built]() -> home::HomeScreen* { return built->data(); },
        IndexSearchScreens{.setStaleCount =
                               [weak = std::weak_ptr(windowSearch)](std::int64_t count) {
                                 if (const auto live = weak.lock()) live->setStaleDocumentCount(count);
                               },
                           .rerunQueries =
                               [weak = std::weak_ptr(windowSearch), parts = std::weak_ptr<HomeParts>(parts)] {
                                 if (const auto live = weak.lock()) live->rerunShownQuery();
                                 if (const auto home = parts.lock(); home && home->quickOpen)
                                   home->quickOpen->indexReplaced();
                               },
                           .indexReplaced =
                               [parts = std::weak_ptr<HomeParts>(parts)] {
                                 if (const auto home = parts.lock(); home && home->quickOpen)
                                   home->quickOpen->indexReplaced();
                               },
                           .noteGraphChanges =
                               [weak = std::weak_ptr<HomeParts>(parts)](
                                   const std::optional<std::vector<std::string>>& documentIds) {
                                 // The ids are passed on as they come, and an empty optional
                                 // stands for all documents, as in the window search above. The
                                 // graph section is made later than the index, so a report that
                                 // arrives before it is dropped.
                                 const auto live = weak.lock();
                                 if (live && live->graph) live->graph->noteIndexChanges(documentIds);
                               },
                           .scheduleSemanticSync = parts->semantic->scheduleSync(),
                           .markSemanticBusy = parts->semantic->markBusy(),
                           .hideTermHover =
                               [weak = std::weak_ptr<HomeParts>(parts)] {
                                 const auto live = weak.lock();
                                 // The term marks need a screen and are made long after the index.
                                 // Until then there is no card to hide.
                                 if (live && live->termMarks) live->termMarks->hideCard();
                               },
                           .reloadTermMentions =
                               [weak = std::weak_ptr<HomeParts>(parts)] {
                                 const auto live = weak.lock();
                                 if (live && live->termMarks) live->termMarks->reloadMentions();
                               },
                           .publish =
                               [weak = std::weak_ptr(windowSearch),
                                container = &context.container()](search::SharedSearchIndex index) {
                                 // The home's setter tells the graph first; once the home screen
                                 // is gone the holder still never keeps a withdrawn index.
                                 if (const auto live = weak.lock()) live->index().publish(index);
                                 // If the setter above has already stored this index the two are
                                 // equal, and a second set is avoided. If the window search is
                                 // gone they may differ, and the provider is then set directly,
                                 // which also covers an index being withdrawn.
                                 if (container->read(search::search_index_state::searchIndexProvider) !=
                                     index)
                                   container->notifier(search::search_index_state::searchIndexProvider)
                                       .set(std::move(index));
                               }});
    deps.search = composedSearch(windowSearch, parts->index->search(),
                                 {parts->semantic->stop(), parts->semantic->indicator()});
    census->note("index", parts->index->hookSlots());
    // The fallback for commands without a handler. The table is made before the screen, so the
    // cell can still be empty, and then the warning in the log is all that happens. With a live
    // screen the user also sees the command's label.
    auto commands = std::make_shared<home::CommandTable>([built](const std::string& commandId) {
      qWarning().noquote() << "No screen runs the command" << QString::fromStdString(commandId);
      if (home::HomeScreen* screen = built->data(); screen && screen->mounted() && !screen->disposed())
        screen->error(l10n::tr("{0}: gerade nicht verfügbar", {commandLabel(commandId)}));
    });
    // Every entry point runs commands through the registry; the table holds the screens' handlers.
    auto runner = std::make_shared<home::CommandRunner>();
    // The runner goes to the frame and the screen now, while wireCommands brings it together with
    // the table only after the screen is built.
    deps.commands = runner;
    std::vector<HookSlot> lifecycleSlots = hooksOf(parts->lifecycle->services());
    // The stage timings go to standard error only under the timing switch.
    for (HookSlot& slot : lifecycleSlots)
      if (slot.hook == "timing") slot.set = true;
    census->note("lifecycle", std::move(lifecycleSlots));
    parts->documents = std::make_shared<DocumentWiring>(context, parts->lifecycle, commands, census);
    // Before the panes' factory is made: the banner is one of their header lines.
    parts->trash = std::make_shared<TrashWiring>(context, parts->documents);
    parts->history = std::make_shared<HistoryWiring>(context, parts->documents);
    parts->trash->showHistoryWith(parts->history->opener());
    // Adds its header lines in its constructor, so like the trash banner it has to be made before
    // documentContent asks for the pane factory.
    parts->headerLines = std::make_unique<HeaderLinesWiring>(context, parts->documents);
    parts->documents->setRestoreOffer([trash = std::weak_ptr(parts->trash)](const vardle::Json& state) {
      if (const auto live = trash.lock()) live->offerRestoreDeleted(state);
    });
    parts->documents->setSignalBusy(parts->index->signalBusy());
    parts->documents->setNativeRemindersCheck(
        [weak = std::weak_ptr<WindowReminders>(parts->reminders)](std::function<void(bool)> done) {
          // The check must answer in every case, since the caller waits for done. With the
          // reminders gone it answers false, as if native reminders were not allowed.
          const auto live = weak.lock();
          if (!live) return done(false);
          live->allowNativeReminders(std::move(done));
        });
    deps.documents = parts->documents->workflow();
    deps.shortcutCatalogue = device::shortcutActions();
    frame::StartContent start{.build =
                                  [parts](QWidget* panelParent) {
                                    // Only an empty slot is made here, because the lifecycle has
                                    // no host yet from which the panel's actions could be built.
                                    // presentStart puts the panel into this layout later. This
                                    // function holds the parts strongly, while present holds them
                                    // weakly.
                                    auto* slot = new QWidget(panelParent);
                                    auto* layout = new QVBoxLayout(slot);
                                    layout->setContentsMargins(0, 0, 0, 0);
                                    parts->startSlot = slot;
                                    return slot;
                                  },
                              .present =
                                  [weak = std::weak_ptr<HomeParts>(parts)] {
                                    if (auto live = weak.lock()) live->presentStart();
                                  }};
    // The keys wait while an input method composes text in the open document's editor.
    std::function<bool()> composing = [container = &context.container()] {
      const state::DocumentSessionPtr active =
          container->read(state::document_session::documentSessionsProvider).active();
      documents::DocumentEditor* editor =
          active && !active->disposed() ? documents::editorOf(*active) : nullptr;
      return editor != nullptr && editor->controller().composingRegion().has_value();
    };
    // Null when the services hold no worker or one of another type. The result is a bare pointer,
    // so the services have to keep the worker alive for as long as the screen uses it.
    deps.vaultWorker = dynamic_cast<vault_worker::VaultWorkerClient*>(context.services().vaultWorker.get());
    parts->graph = std::make_unique<GraphSection>(GraphSectionServices{
        .loop = context.services().uiLoop,
        .vaultWorker = context.services().vaultWorker,
        .graphCacheFor = parts->lifecycle->services().graphCacheFor,
        .localState = parts->lifecycle->services().localState,
        .openDocument =
            [weak = std::weak_ptr<DocumentWiring>(parts->documents)](const std::string& id) {
              const auto live = weak.lock();
              return live ? live->open(id) : device::AsyncResult<void>::completed();
            },
        .focusDocumentText =
            [weak = std::weak_ptr<DocumentWiring>(parts->documents)](const std::string& id) {
              const auto live = weak.lock();
              return live && live->focusDocumentText(id);
            },
        .openWebLink =
            [](const std::string& address) {
              QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
            },
    });
    // The index lifecycle reports the documents its updates changed.
    census->note("graph", {{"indexChanges", true}});
    parts->tasks = std::make_unique<TaskSection>(TaskSectionServices{.container = &context.container(),
                                                                     .documents = parts->documents,
                                                                     .lifecycle = parts->lifecycle,
                                                                     .preferences = deps.preferences,
                                                                     .commands = commands,
                                                                     .now = {}});
    // A section has a screen only if it gets an entry here. The frame answers hasScreen from what
    // it is given, so the entries must be complete before the map is moved into it.
    frame::SectionScreens sections;
    sections.emplace(state::section::kGraph, parts->graph->content());
    parts->globalSearch = std::make_unique<GlobalSearchSection>(
        context.container(), windowSearch, parts->documents,
        [weak = std::weak_ptr<IndexLifecycleWiring>(parts->index)] {
          const auto live = weak.lock();
          return live ? live->lifecycle()->status() : search::IndexStatus{};
        });
    parts->searchFacets = std::make_unique<SearchFacetsWiring>(context.container(), windowSearch,
                                                               parts->documents, parts->lifecycle);
    // Both calls come before the frame's census entry, which asks the window search whether it
    // opens saved views.
    parts->searchFacets->attach(*parts->globalSearch);
    parts->searchFacets->offerSavedViews(*windowSearch);
    sections.emplace(state::section::kSearch, parts->globalSearch->content());
    // The section views are wired in two steps. Their contents are needed now, for the frame, but
    // the people and collection operations they work with depend on the screen, so attach follows
    // once that is built.
    parts->peopleView = std::make_unique<PeopleViewSection>(parts->index, parts->documents);
    parts->peopleView->showHistoryWith(parts->history->opener());
    sections.emplace(state::section::kPeople, parts->peopleView->content());
    parts->projectsView = std::make_unique<CollectionViewSection>("project", context, parts->documents);
    parts->projectsView->showHistoryWith(parts->history->opener());
    sections.emplace(state::section::kProjects, parts->projectsView->content());
    parts->topicsView = std::make_unique<CollectionViewSection>("topic", context, parts->documents);
    parts->topicsView->showHistoryWith(parts->history->opener());
    sections.emplace(state::section::kTopics, parts->topicsView->content());
    parts->termView = std::make_unique<TermViewSection>(parts->index, parts->documents);
    parts->termView->showHistoryWith(parts->history->opener());
    sections.emplace(state::section::kTerms, parts->termView->content());
    sections.emplace(state::section::kTasks, parts->tasks->content());
    parts->conflicts = std::make_unique<ConflictsWiring>(context, parts->documents, parts->lifecycle);
    sections.emplace(state::section::kConflicts, parts->conflicts->content());
    // Everything the frame takes has to be ready at this point. The call of documentContent among
    // the arguments also fixes the pane factory, and with it the header lines.
    deps.frame = std::make_shared<frame::BrandFrame>(
        deps.preferences, deps.commands, deps.search, deps.shortcutCatalogue, composing, std::move(start),
        documentContent(context, commands, deps.preferences, parts->documents, census, parts->history),
        std::move(sections), parts->trash->trashActions(), afterPendingPaint);
    // Sections without a screen have disabled entries and no navigation command.
    census->note("frame", {{"composing", static_cast<bool>(composing)},
                           {"afterPaint", true},
                           {"trash.history", true},
                           {"trash.restore", true},
                           {"section.tasks", deps.frame->hasScreen(state::section::kTasks)},
                           {"section.conflicts", deps.frame->hasScreen(state::section::kConflicts)},
                           {"section.people", deps.frame->hasScreen(state::section::kPeople)},
                           {"section.projects", deps.frame->hasScreen(state::section::kProjects)},
                           {"section.topics", deps.frame->hasScreen(state::section::kTopics)},
                           {"section.terms", deps.frame->hasScreen(state::section::kTerms)},
                           {"section.search", deps.frame->hasScreen(state::section::kSearch)},
                           {"savedViews", windowSearch->opensSavedViews()}});
    // The frame goes to the screen with the other dependencies. This weak reference lets the
    // collection dialogs ask later which sections have a screen, without keeping the frame alive.
    const std::weak_ptr<home::WindowFrame> shownFrame = deps.frame;
    // The search section's screen sets the search's field and jump hooks as
    // it is built: when the section is first shown, or once the window has
    // painted its first vault.
    const bool searchScreen = deps.frame->hasScreen(state::section::kSearch);
    deps.initialDeepLink = context.launch().initialLink;
    // One first frame for the window: the root's, which also tells the host.
    if (auto* root = qobject_cast<app::AppRoot*>(parent))
      deps.firstFrame = [root](QObject* screen, std::function<void()> afterFirstFrame) {
        // The connection ends itself after the first paint, so the callback runs at most once.
        // With the screen as receiver it also ends if the screen is deleted before the window has
        // painted.
        QObject::connect(root, &app::AppRoot::firstFramePainted, screen, std::move(afterFirstFrame),
                         Qt::SingleShotConnection);
      };
    // Under memory pressure the editors drop the image bytes they keep.
    deps.releaseImageCaches = [built] {
      if (home::HomeScreen* screen = built->data())
        for (auto* view : screen->findChildren<vardle::editor::BlockEditorView*>())
          view->assetCache().clear();
    };
    census->note("home", hooksOf(deps));
    // The parent widget owns the screen; the cell and the parts only watch it. While the
    // constructor runs the cell is still empty, so callbacks fired from inside it find no screen.
    // The wirings that take the screen by reference have to follow after this line.
    auto* screen = new home::HomeScreen(std::move(deps), parent);
    *built = screen;
    parts->screen = screen;
    windowSearch->attach(*screen);
    parts->searchFacets->attachHome(*screen);
    // The two section hooks are set by the search view itself, which may not be built yet. They
    // count as set if the view exists already or if the frame has a screen that will build it.
    census->note("search", {{"appendSimilar", true},
                            {"noteFullGraphChange", true},
                            {"focusField", windowSearch->hasSectionView() || searchScreen},
                            {"jumpToTop", windowSearch->hasSectionView() || searchScreen}});
    parts->documents->attach(*screen);
    parts->reminders->attach(*screen);
    wireForegroundReturn(*screen, parts->lifecycle, parts->reminders);
    parts->afterEdit =
        std::make_unique<AfterEditWiring>(context, *screen, parts->documents, *commands, census.get());
    parts->termMarks = std::make_unique<TermMarksWiring>(context, *screen, parts->documents, parts->index,
                                                         parts->lifecycle, *commands, census.get());
    parts->linkDialogs = std::make_unique<LinkDialogWiring>(context, *screen, parts->documents, *commands);
    parts->richClipboard = std::make_unique<RichClipboardWiring>(
        context, *screen, parts->documents, *commands,
        [afterEdit = parts->afterEdit.get()](
            documents::DocumentEditor& editor, const vardle::editor::DocPosition& start,
            const vardle::editor::DocPosition& end) { afterEdit->autoLinkBetween(editor, start, end); },
        census.get());
    parts->webCards = std::make_unique<WebCardsWiring>(context, *screen, parts->documents, *commands);
    parts->embeds = std::make_unique<EmbedsWiring>(context, *screen, parts->documents, census.get());
    keepStructureState(*screen, context.container(), context.services().preferences);
    // Has to precede the collection dialogs, the section views and the entity commands, which all
    // take its operations.
    parts->people = std::make_unique<PeopleWiring>(*screen, context.container(), parts->documents, commands,
                                                   census.get());
    parts->imports = std::make_unique<ImportWiring>(*screen, parts->documents, *commands,
                                                    context.services().uiExecutor, dialogImportChoosers());
    parts->noteExports = std::make_unique<NoteExportWiring>(
        *screen, *commands,
        NoteExportServices{.loop = context.services().uiExecutor,
                           .chooser = dialogFolderChooser(),
                           .fileManager = freedesktopFileManager(),
                           .shareFiles = noDesktopShareMenu,
                           .deviceStore = context.services().deviceStore,
                           .openWithSystem = openWithDesktop,
                           .preferences = context.services().preferences,
                           .localState = parts->lifecycle->services().localState});
    parts->readableExports = std::make_unique<ReadableExportWiring>(
        *screen, *commands,
        ReadableExportServices{
            .loop = context.services().uiExecutor,
            .chooser = dialogFolderChooser(),
            .openWithSystem =
                [](const std::string& path) {
                  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
                },
            .jobs = parts->lifecycle->services().jobs,
            .now = [clock = parts->lifecycle->services().clock] { return clock->wallNow(); }});
    // The lifecycle outlives this statement and may call back at any later time, so the lambda
    // must not capture a local; it goes straight to the export wiring owned by the parts.
    parts->lifecycle->setExportRerun(
        [exports = parts->readableExports.get()](const device::LedgerJob& job) { exports->resume(job); });
    parts->collections = std::make_unique<CollectionDialogWiring>(
        *screen, context, parts->people->operations(), parts->documents, *commands,
        [frame = shownFrame](int section) {
          const auto live = frame.lock();
          return live && live->hasScreen(section);
        },
        census.get());
    // The second step for the section views: people and collections both exist now, so their
    // operations can be handed over.
    parts->peopleView->attach(parts->people->operations(), census.get());
    parts->projectsView->attach(parts->collections->operations(), parts->people->operations(), census.get());
    parts->topicsView->attach(parts->collections->operations(), parts->people->operations(), census.get());
    parts->termView->useMentionCommands(parts->termMarks->mentionCommands());
    parts->termView->attach(
        parts->people->operations(),
        [preferences = context.services().preferences] {
          // Without preferences to ask, aliases are treated as links.
          return preferences ? preferences->state().values().aliasesAsLinks : true;
        },
        census.get());
    parts->quickCapture =
        std::make_unique<QuickCaptureWiring>(*screen, context.container(), parts->documents, parts->lifecycle,
                                             parts->reminders, *commands, census.get());
    parts->quickOpen = std::make_unique<QuickOpenWiring>(
        *screen, context.container(), parts->documents, *commands,
        [weak = std::weak_ptr<IndexLifecycleWiring>(parts->index)]() -> std::optional<std::string> {
          const auto live = weak.lock();
          return live ? search::indexStatusText(live->lifecycle()->status()) : std::nullopt;
        },
        [weak = std::weak_ptr(windowSearch)](std::vector<vardle::search_index::SearchHit> hits) {
          // With the window search gone the hits come back in the order they were given. The move
          // happens only in the first branch, so hits is still intact in the second.
          const auto live = weak.lock();
          return live ? live->rankHits(std::move(hits), false) : hits;
        },
        parts->index->signalBusy(), parts->semantic->quickSimilar());
    wireBench(context, *parts->lifecycle, *screen, parts->documents,
              [weak = std::weak_ptr<HomeParts>(parts)]() -> QuickOpenPanel* {
                const auto live = weak.lock();
                return live && live->quickOpen ? live->quickOpen->panel() : nullptr;
              });
    parts->host = std::make_unique<lifecycle::HomeLifecycleHost>(
        *screen, context.container(), parts->documents->workflow(), opener(parts->documents),
        [screen = QPointer<home::HomeScreen>(screen), weak = std::weak_ptr<HomeParts>(parts)] {
          // The lifecycle commands are made further down, after the lifecycle has its host. A
          // change reported in between finds none and only refreshes the screen.
          if (const auto live = weak.lock(); live && live->lifecycleCommands)
            live->lifecycleCommands->syncCancelCommand();
          if (screen) screen->setState();
        },
        commands);
    // Set before the host is attached, so that the lifecycle never works with a host that cannot
    // reopen a document.
    parts->host->setReopen([weak = std::weak_ptr<DocumentWiring>(parts->documents)](const std::string& id) {
      const auto live = weak.lock();
      return live ? live->reopen(id) : device::AsyncResult<void>::completed();
    });
    // From here on the lifecycle can call the host. It gets a raw pointer that the parts own, and
    // HomePartsKeeper takes it back before the host is destroyed.
    parts->lifecycle->attach(parts->host.get());
    parts->editing = std::make_unique<EditingCommandsWiring>(*screen, context, parts->documents,
                                                             parts->lifecycle, deps.preferences, *commands);
    // Needs the editing commands and the search facets to exist, because both supply facts about
    // commands.
    wireCommands(*screen, runner, commands, parts->lifecycle, census, parts->editing->commandFacts(),
                 parts->searchFacets->factsSource());
    parts->index->attach(*commands);
    // This assignment replaces the whole vector, so it must stay ahead of every push_back below;
    // registrations added earlier would be lost.
    parts->windowCommands = home::registerWindowCommands(*commands, *screen, *runner);
    parts->windowCommands.push_back(parts->graph->registerCommand(*commands, *screen));
    parts->windowCommands.push_back(wireFiling(*screen, context, parts->documents, *commands, census.get()));
    parts->taskResults = std::make_unique<TaskResultsWiring>(context, *screen, parts->documents,
                                                             parts->lifecycle, *commands, census.get());
    // Takes the services of the task results, which therefore have to be made first.
    parts->blockCommands = std::make_unique<BlockCommandsWiring>(
        *screen, parts->documents, *commands, parts->taskResults->services(),
        [clock = vardle::worker::systemClock()] { return i18n::localNow(*clock, i18n::systemLocalZone()); });
    parts->menus = std::make_unique<MenusWiring>(*screen, parts->documents, runner);
    // The two lines were registered before there was a screen and have returned nothing until now.
    parts->headerLines->attach(*screen);
    // The returned vector lives until the loop ends, so its elements can be moved out one by one.
    // They are kept in windowCommands, which HomePartsKeeper clears together with the other
    // wirings.
    for (home::CommandTable::Registration& registration :
         parts->trash->attach(*screen, *commands, census.get()))
      parts->windowCommands.push_back(std::move(registration));
    for (home::CommandTable::Registration& registration : parts->history->attach(*screen, *commands))
      parts->windowCommands.push_back(std::move(registration));
    for (home::CommandTable::Registration& registration :
         wireTemplates(*screen, context, parts->documents, parts->lifecycle, *commands, census.get()))
      parts->windowCommands.push_back(std::move(registration));
    installUndoKeys(*screen, runner);
    parts->lifecycleCommands = std::make_unique<lifecycle::LifecycleCommands>(*commands, parts->lifecycle);
    parts->settings = std::make_unique<SettingsWiring>(context, *screen, *commands, parts->reminders,
                                                       parts->semantic->similaritySearchSwitched(),
                                                       parts->documents, census);
    parts->maintenanceCommands = std::make_unique<MaintenanceCommands>(
        context, *commands, parts->lifecycle, [built]() -> home::HomeScreen* { return built->data(); },
        [weak = std::weak_ptr<DocumentWiring>(parts->documents)] {
          const auto live = weak.lock();
          return live ? live->workflow()->saveAll() : device::AsyncResult<bool>::completed(false);
        },
        IndexMaintenance{parts->index->stopForCleaning(), parts->index->scheduleAfterCleaning()});
    census->note("maintenance", {{"cleanLocalData.stopIndex", true}, {"cleanLocalData.scheduleIndex", true}});
    parts->mirrorEdits = std::make_unique<MirrorEditsWiring>(*screen, context, *commands, parts->documents,
                                                             parts->lifecycle, census.get());
    parts->operations = std::make_unique<OperationCommandsWiring>(
        *screen, *commands, parts->lifecycle, programOperationServices(context), census.get());
    parts->entityCommands = std::make_unique<EntityCommandsWiring>(
        *screen, context.container(), parts->documents, *commands,
        EntityCommandServices{
            .localNow =
                [clock = vardle::worker::systemClock()] {
                  return i18n::localNow(*clock, i18n::systemLocalZone());
                },
            .personName = [people = std::weak_ptr<people::PeopleOperations>(parts->people->operations())](
                              const std::string& id) -> std::string {
              // Once the people operations are gone the id itself stands in for the name, so the
              // caller still has something to show.
              const auto live = people.lock();
              return live ? live->personName(id) : id;
            },
            .showHistory = parts->history->opener(),
            .editAlias =
                [weak = std::weak_ptr<HomeParts>(parts)](const std::string& termId,
                                                         const std::string& aliasId) {
                  if (const auto live = weak.lock(); live && live->termView)
                    live->termView->editAliasExpansion(termId, aliasId);
                },
            .inspectConflict =
                [weak = std::weak_ptr<HomeParts>(parts)](const std::string& id) {
                  if (const auto live = weak.lock(); live && live->conflicts) live->conflicts->inspect(id);
                },
        });
    for (home::CommandTable::Registration& registration : registerTaskFilterCommands(*screen, *commands))
      parts->windowCommands.push_back(std::move(registration));
    for (home::CommandTable::Registration& registration :
         registerSearchCommands(*screen, *commands, *parts->searchFacets))
      parts->windowCommands.push_back(std::move(registration));
    parts->windowCommands.push_back(registerTermMentionReview(
        *screen, context.container(), parts->termMarks->mentionCommands(), *commands));
    parts->windowCommands.push_back(registerTaskBulkEdit(
        *screen, *commands,
        [weak = std::weak_ptr<HomeParts>(parts)](home::HomeScreen& home, auto ids, auto& action) {
          if (const auto live = weak.lock(); live && live->tasks)
            live->tasks->editSelected(home, std::move(ids), action);
        }));
    // Not a leak: the screen is the parent and deletes the keeper with its other children. From
    // here on the parts live at least as long as the screen.
    new HomePartsKeeper(parts, screen);
    // Makes up for requests of the frame that came before the host was set, when presentStart
    // returned early.
    parts->presentStart();
    // A vault folder named at launch opens after the start-up's own opening.
    // What no opening of the start took of its early load goes then.
    const std::optional<std::string> launchFolder = context.launch().vaultFolder;
    screen->firstFrameDone().whenReady(
        [weak = std::weak_ptr<HomeParts>(parts), folder = launchFolder, early = *early] {
          // The early load is released on both ways out. Without a launch folder, or with the
          // window already gone, that happens at once. Otherwise the release waits until the
          // opening of the folder is ready, whether it worked or not, because that opening may
          // still take from the load.
          const auto live = weak.lock();
          if (!folder || !live || !live->screen) return releaseEarlyLoad(early);
          live->lifecycle->openVaultAt(*folder).whenReady([early] { releaseEarlyLoad(early); });
        });
    return screen;
  };
  content.closeRequest = [built](std::function<void()> approve) {
    home::HomeScreen* screen = built->data();
    // Without a living screen nobody can be asked about open drafts, so the window may close at
    // once.
    if (screen == nullptr || screen->disposed()) return approve();
    const device::AsyncResult<home::QuitAnswer> answer = screen->quitRequested();
    // Approval is the only reply the window gets. For any answer other than exit nothing is
    // called, and the window simply stays open.
    answer.whenReady([answer, approve] {
      // A quit loop that failed lets the window close: its drafts are its own.
      if (answer.failure() || answer.get() == home::QuitAnswer::exit) approve();
    });
  };
  return content;
}

}  // namespace qavro::host
