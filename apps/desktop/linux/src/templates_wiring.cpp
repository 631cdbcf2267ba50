/*
 * Builds one shared bundle of hooks through which template and document type operations act on the
 * window, then registers three acting commands that pass this bundle on. The hooks hold the screen
 * through a QPointer and the documents through a weak pointer, so a command that outlives either
 * one gets a fallback answer instead of a dangling object. The app context is held as a plain
 * pointer and has to outlive the bundle. Graph, session and writer are looked up when a hook runs,
 * so an operation works on the vault that is open at that moment.
 */
#include "desktop_host/templates_wiring.h"

#include <QPointer>
#include <QTimer>

#include "desktop_document_pane/new_document.h"
#include "desktop_host/commit_road.h"
#include "desktop_host/custom_types.h"
#include "desktop_host/maintenance_wiring.h"
#include "desktop_people/collection_operations.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_workflow/document_hierarchy.h"
#include "desktop_workflow/new_document_dialog.h"
#include "desktop_workflow/type_change.h"

namespace qavro::host {
namespace {

// Reads the graph afresh on every call, so the result follows vault changes. It is null without an
// open vault or without contents, and callers have to cope with that.
std::shared_ptr<const vardle::VaultGraph> templatesGraph(app::AppContext& context) {
  const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
  const auto contents = vault ? vault->sharedContents() : nullptr;
  return contents ? contents->graph : nullptr;
}

// What the template and type operations ask of the window; every hook
// finds the screen and the documents first and gives up once they are gone.
std::shared_ptr<const workflow::TemplateServices> templateServices(
    home::HomeScreen& screen, app::AppContext& context, const std::shared_ptr<DocumentWiring>& documents,
    std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle) {
  QPointer<home::HomeScreen> home(&screen);
  const std::weak_ptr<DocumentWiring> weak = documents;
  app::AppContext* app = &context;
  auto shown = [home] { return home && home->mounted() && !home->disposed(); };
  auto s = std::make_shared<workflow::TemplateServices>();
  s->place = home.data();
  s->shown = shown;
  // A screen that is gone counts as busy and, in the next hook, as read-only, so an operation that
  // asks first holds off.
  s->running = [home, shown] { return !shown() || home->busy(); };
  s->readOnly = [home, shown] { return !shown() || home->vaultReadOnly(); };
  s->save = [weak] {
    const auto live = weak.lock();
    // Without the documents the save answers false at once, so the caller can tell that nothing
    // was saved.
    return live ? live->workflow()->saveAll() : device::AsyncResult<bool>::completed(false);
  };
  s->writer = [home, shown]() -> std::shared_ptr<const vardle::VaultWriter> {
    return shown() ? home->writer() : nullptr;
  };
  s->graph = [app] { return templatesGraph(*app); };
  s->actingDocument = [home, shown](const home::ActingSession& acting) -> std::optional<std::string> {
    if (!shown()) return std::nullopt;
    const state::DocumentSessionPtr session = home->openSession(acting);
    if (!session || session->disposed()) return std::nullopt;
    return session->id();
  };
  s->holdRunning = [weak]() -> std::shared_ptr<void> {
    const auto live = weak.lock();
    // The caller gets an opaque handle to keep for as long as it works; null means there were no
    // documents left to hold.
    return live ? live->commitHelpers()->holdRunning() : nullptr;
  };
  s->commit = committingThrough(weak);
  s->reload = reloadingThrough(weak);
  s->schedulePack = schedulePackHook(std::move(lifecycle));
  s->publish = publishingThrough(weak);
  s->detach = [weak](const home::ActingSession& acting) {
    const auto live = weak.lock();
    return live ? live->detachOpenDocument(acting) : device::AsyncResult<void>::completed();
  };
  // The document closed for a change opens again where it was: an operation
  // bound to a session acts for the second view. The main view records no
  // navigation step for a document it does not show.
  s->open = [weak](const home::ActingSession& acting, const std::string& id) {
    const auto live = weak.lock();
    // A bound session goes through openReference and the returned result is already complete, so
    // it says nothing about when the document appears. An unbound session gets the result of open
    // itself and can wait for it.
    if (live && acting.bound()) live->openReference(id, true);
    if (!live || acting.bound()) return device::AsyncResult<void>::completed();
    return live->open(id);
  };
  s->focusEditor = [home, shown](const home::ActingSession& acting) {
    // The zero delay moves the focus change behind the events being handled now. The conditions
    // are checked when the timer fires, because by then the screen may have closed or something
    // else may have claimed the focus. With the screen as context object, Qt drops the call if the
    // screen is destroyed first.
    QTimer::singleShot(0, home.data(), [home, shown, acting] {
      if (!shown() || !home->focusUnclaimed()) return;
      if (QWidget* editor = home->editorFocus(acting)) editor->setFocus(Qt::OtherFocusReason);
    });
  };
  s->showDocumentSection = [home, shown] {
    if (shown()) home->setSection(state::section::kDocuments);
  };
  s->error = [home, shown](const std::string& message) {
    if (shown()) home->error(message);
  };
  s->describe = [home](std::exception_ptr failure) {
    // Asks just whether the screen exists, not whether it is mounted, so a failure can still be
    // put into words while the screen is closing.
    return home ? home->describeError(failure) : std::string("?");
  };
  s->customTypes = [app] {
    const auto graph = templatesGraph(*app);
    return graph ? vaultDocumentTypes(*graph) : ui::CustomDocumentTypes{};
  };
  s->projects = [home, shown] { return shown() ? home->projects() : std::vector<std::string>{}; };
  s->displayName = [app](const std::string& id) {
    const auto graph = templatesGraph(*app);
    return workflow::taskFilterName(graph.get(), id);
  };
  s->createProject = [weak](const std::string& name) {
    const auto live = weak.lock();
    const auto collections = live ? live->collections() : nullptr;
    return collections ? collections->createCollectionNamed("project", name)
                       : device::AsyncResult<std::optional<std::string>>::completed(std::nullopt);
  };
  s->workspaceZone = [home, shown] { return shown() ? home->workspaceTimeZone() : std::string("UTC"); };
  // The zone hook and the clock are copied out of s here, so both must be set before this line,
  // and replacing them later leaves this hook unchanged. Capturing s itself would make the bundle
  // own itself and keep it from being freed. Once the screen is gone, the zone hook answers UTC
  // and the day is reckoned in that zone.
  s->today = [zone = s->workspaceZone, clock = s->clock] { return pane::todayIn(clock->wallNow(), zone()); };
  return s;
}

}  // namespace

std::vector<home::CommandTable::Registration> wireTemplates(
    home::HomeScreen& screen, app::AppContext& context, const std::shared_ptr<DocumentWiring>& documents,
    std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle, home::CommandTable& table,
    WiringCensus* census) {
  const auto services = templateServices(screen, context, documents, std::move(lifecycle));
  // The census records whether a hook is filled, not whether it would succeed when called.
  if (census)
    census->note("templates", {{"save", bool(services->save)},
                               {"commit", bool(services->commit)},
                               {"reload", bool(services->reload)},
                               {"schedulePack", bool(services->schedulePack)},
                               {"publish", bool(services->publish)},
                               {"detach", bool(services->detach)},
                               {"open", bool(services->open)},
                               {"focusEditor", bool(services->focusEditor)},
                               {"createProject", bool(services->createProject)}});
  std::vector<home::CommandTable::Registration> registrations;
  registrations.push_back(table.addActing(
      "document.newFromTemplate",
      [services](const home::ActingSession& on) { workflow::newDocumentDialog(services, on); }));
  registrations.push_back(table.addActing("document.saveTemplate", [services](const home::ActingSession& on) {
    // Without a usable document for the acting session the command ends silently; changeType
    // follows the same rule, while newFromTemplate needs no open document.
    if (const std::optional<std::string> id = services->actingDocument(on))
      workflow::saveAsTemplate(services, on, *id);
  }));
  registrations.push_back(table.addActing("document.changeType", [services](const home::ActingSession& on) {
    if (const std::optional<std::string> id = services->actingDocument(on))
      workflow::changeDocumentType(services, on, *id);
  }));
  return registrations;
}

}  // namespace qavro::host
