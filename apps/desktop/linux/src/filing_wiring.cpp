/*
 * Registers the "document.assign" command together with the bundle of hooks that the filing dialog
 * works through. The bundle is built once, when the wiring runs, and the command's handler keeps
 * it alive; its hooks look up the screen, the session, the vault and the document wiring when they
 * are called. The screen is held by a QPointer and the document wiring by a weak pointer, so hooks
 * that find them gone answer with an empty or refusing value. The container is held as a plain
 * pointer and must outlive the registered command.
 */
#include "desktop_host/filing_wiring.h"

#include <QPointer>

#include "desktop_host/commit_road.h"
#include "desktop_people/collection_operations.h"
#include "desktop_state/document_session.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_workflow/filing_dialog.h"

namespace qavro::host {
namespace {

// What the filing dialog asks of the window, each hook finding the wiring
// first and giving up once it is gone.
std::shared_ptr<const workflow::FilingServices> filingServices(
    home::HomeScreen& screen, app::AppContext& context, const std::shared_ptr<DocumentWiring>& documents) {
  QPointer<home::HomeScreen> home(&screen);
  state::Container* container = &context.container();
  const std::weak_ptr<DocumentWiring> weak = documents;
  const document_list::StructureWriteHooks writes = documents->structureWriteHooks();
  const workflow::RecentPlaces places = recentPlacesOf(context);
  auto services = std::make_shared<workflow::FilingServices>();
  services->place = home.data();
  services->shown = [home] { return home && home->mounted() && !home->disposed(); };
  // A screen that is gone counts as refusing, just as it counts as not shown above, so neither
  // hook lets work start on a dead window.
  services->refused = [home] { return !home || home->busy() || home->vaultReadOnly(); };
  services->save = writes.save;
  services->writer = [home]() -> std::shared_ptr<const vardle::VaultWriter> {
    return home ? home->writer() : nullptr;
  };
  services->actingDocument = [container]() -> std::optional<std::string> {
    const state::DocumentSessionPtr active =
        container->read(state::document_session::documentSessionsProvider).active();
    // A disposed session can still be the active one for a moment, so it is treated like no
    // session at all.
    if (!active || active->disposed()) return std::nullopt;
    return active->id();
  };
  services->contents = [container]() -> std::shared_ptr<const state::VaultContents> {
    const state::VaultSessionPtr vault = container->read(state::vault_session::vaultSessionProvider);
    return vault ? vault->sharedContents() : nullptr;
  };
  services->liveDocuments = [container] {
    // Missing ids and an empty vault both come out as an empty list; the dialog cannot tell them
    // apart.
    const auto ids = container->read(state::read_models::documentCollectionsProvider).ids;
    return ids ? *ids : std::vector<std::string>{};
  };
  services->suggestions = [container, weak](const std::string& documentId) {
    // The local pointer keeps the wiring, and with it the helpers, alive for the whole call.
    // Without the wiring the suggestions are still asked for, with null helpers.
    const auto live = weak.lock();
    return workflow::filingSuggestionsFor(*container, live ? live->commitHelpers() : nullptr, documentId);
  };
  services->recentPlaces = [places] { return places.list(); };
  services->rememberPlace = [places](const std::string& id) { places.remember(id); };
  services->commit = committingThrough(weak);
  // Turns the callback style of the reload into an awaitable result. The callback holds its own
  // copy of the promise, since it may run after this lambda has returned.
  services->reload = [reload = writes.reload] {
    device::AsyncPromise<void> promise;
    reload([promise](vardle::worker::Outcome<documents::Nothing> done) mutable {
      if (!done.ok()) return promise.fail(done.error());
      promise.complete();
    });
    return promise.result();
  };
  services->openDocument = [weak](const std::string& documentId) {
    const auto live = weak.lock();
    // An already completed result lets a caller that waits for the opening go on instead of
    // hanging.
    return live ? live->open(documentId) : device::AsyncResult<void>::completed();
  };
  services->describe = writes.describe;
  services->createCollection = [weak](const std::string& kind, const std::string& name) {
    const auto live = weak.lock();
    const auto collections = live ? live->collections() : nullptr;
    return collections ? collections->createCollectionNamed(kind, name)
                       : device::AsyncResult<std::optional<std::string>>::completed(std::nullopt);
  };
  return services;
}

}  // namespace

workflow::RecentPlaces recentPlacesOf(app::AppContext& context) {
  return workflow::RecentPlaces(&context.container(), context.services().preferences);
}

home::CommandTable::Registration wireFiling(home::HomeScreen& screen, app::AppContext& context,
                                            const std::shared_ptr<DocumentWiring>& documents,
                                            home::CommandTable& table, WiringCensus* census) {
  auto services = filingServices(screen, context, documents);
  // The census is optional. A true entry says only that the hook is set, not that the wiring
  // behind it is still alive when called.
  if (census)
    census->note("filing", {{"save", bool(services->save)},
                            {"suggestions", bool(services->suggestions)},
                            {"rememberPlace", bool(services->rememberPlace)},
                            {"commit", bool(services->commit)},
                            {"reload", bool(services->reload)},
                            {"openDocument", bool(services->openDocument)},
                            {"createCollection", bool(services->createCollection)}});
  return table.add("document.assign", [services] { workflow::assignDocumentCollections(services); });
}

}  // namespace qavro::host
