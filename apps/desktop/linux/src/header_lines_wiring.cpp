/*
 * Supplies two lines for the document header, one built from a document's origins and children,
 * the other from its also-in entries. The constructor registers both builders with DocumentWiring,
 * and attach later supplies the home screen they depend on. A builder returns nullptr while the
 * screen is not shown, or once the wiring is gone. Graph and read models are read anew for each
 * line.
 */
#include "desktop_host/header_lines_wiring.h"

#include "desktop_document_area/breadcrumb.h"
#include "desktop_host/document_wiring.h"
#include "desktop_state/read_models.h"
#include "desktop_ui/view_helpers.h"
#include "desktop_workflow/document_header.h"
#include "desktop_workflow/document_hierarchy.h"

namespace qavro::host {

struct HeaderLinesWiring::Parts {
  app::AppContext& context;
  std::weak_ptr<DocumentWiring> documents;
  QPointer<home::HomeScreen> screen;

  Parts(app::AppContext& context, std::weak_ptr<DocumentWiring> documents)
      : context(context), documents(std::move(documents)) {}

  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }

  // Reads screen->busy() without a check, so callers must have passed shown() first. The title and
  // name callbacks share ownership of the graph and keep using it even when the vault contents are
  // replaced later.
  workflow::HeaderLineActions actions(const std::shared_ptr<const vardle::VaultGraph>& graph,
                                      bool second) const {
    workflow::HeaderLineActions actions;
    actions.title = [graph](const std::string& id) { return ui::documentDisplayTitle(graph.get(), id); };
    actions.name = [graph](const std::string& id) { return workflow::taskFilterName(graph.get(), id); };
    // The view is fixed when the line is built: with second set a document opens through
    // openReference(id, true), otherwise through open. The cast to void gives both branches the
    // same type.
    actions.openDocument = [weak = documents, second](const std::string& id) {
      if (const auto live = weak.lock()) second ? live->openReference(id, true) : void(live->open(id));
    };
    actions.openEntity = [weak = documents](const std::string& id) {
      if (const auto live = weak.lock()) live->openReference(id, false);
    };
    actions.busy = screen->busy();
    return actions;
  }

  // The result refers into the session's document, or to the shared null value when there is no
  // "data", so it must not be kept beyond the call.
  static const vardle::Json& dataOf(const state::DocumentSessionPtr& session) {
    const vardle::Json& document = session->document();
    const vardle::Json* data = document.isObject() ? document.find("data") : nullptr;
    return data ? *data : vardle::Json::null();
  }

  std::shared_ptr<const vardle::VaultGraph> graph() const {
    const auto contents = context.container().read(state::read_models::vaultContentsProvider);
    return contents ? contents->graph : nullptr;
  }

  QWidget* hierarchy(const state::DocumentSessionPtr& session, const home::ActingSession& acting,
                     QWidget* parent) {
    const auto shared = graph();
    if (!shown() || !session || session->disposed() || !shared) return nullptr;
    const auto models = context.container().read(state::read_models::workerReadModelsProvider);
    // Without read models the line is still built, with origins but no children.
    const std::vector<std::string> children =
        models ? workflow::childDocuments(models->children, session->id()) : std::vector<std::string>{};
    return workflow::hierarchyLine(workflow::documentOrigins(dataOf(session), *shared), children,
                                   actions(shared, screen->onSecond(acting)), parent);
  }

  QWidget* alsoIn(const state::DocumentSessionPtr& session, const home::ActingSession& acting,
                  QWidget* parent) {
    const auto shared = graph();
    if (!shown() || !session || session->disposed() || !shared || !dataOf(session).isObject()) return nullptr;
    document_area::EntityMaps entities;
    if (const auto structure = context.container().read(state::read_models::entityStructureProvider)) {
      entities.kinds = structure->kinds;
      entities.parents = structure->parents;
    }
    // Without an entity structure the maps are empty here. The chain goes on as a set, so its
    // order and any duplicates are dropped.
    const std::vector<std::string> chain =
        document_area::entityChain(document_area::documentPlace(dataOf(session), entities), entities);
    return workflow::alsoInLine(
        workflow::alsoInEntries(dataOf(session), *shared, std::set<std::string>(chain.begin(), chain.end())),
        actions(shared, screen->onSecond(acting)), parent);
  }
};

HeaderLinesWiring::HeaderLinesWiring(app::AppContext& context,
                                     const std::shared_ptr<DocumentWiring>& documents)
    : parts_(std::make_shared<Parts>(context, documents)) {
  const std::weak_ptr<Parts> weak = parts_;
  // No screen is set yet at this point; shown() makes both builders return nullptr until attach
  // has run.
  documents->addHeaderLine([weak](const state::DocumentSessionPtr& session, const home::ActingSession& acting,
                                  QWidget* parent) -> QWidget* {
    const auto parts = weak.lock();
    return parts ? parts->hierarchy(session, acting, parent) : nullptr;
  });
  documents->addHeaderLine([weak](const state::DocumentSessionPtr& session, const home::ActingSession& acting,
                                  QWidget* parent) -> QWidget* {
    const auto parts = weak.lock();
    return parts ? parts->alsoIn(session, acting, parent) : nullptr;
  });
}

void HeaderLinesWiring::attach(home::HomeScreen& screen) { parts_->screen = &screen; }

}  // namespace qavro::host
